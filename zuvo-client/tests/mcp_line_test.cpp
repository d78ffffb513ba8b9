// The MCP servers' line bound at its edge: a line of exactly the limit is served, one byte more
// is refused, and the line after a refused one is read whole.
#include "mcp/line_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace zuvo::client::mcp {
namespace mcp_line_test {

struct Fed {
    std::string input;
    std::size_t pos = 0;
    // Reads of an odd size, so that lines straddle the reader's buffer.
    ReadFn fn() {
        return [this](char* buffer, std::size_t size) -> std::ptrdiff_t {
            const std::size_t n = std::min({size, std::size_t{7001}, input.size() - pos});
            std::memcpy(buffer, input.data() + pos, n);
            pos += n;
            return static_cast<std::ptrdiff_t>(n);
        };
    }
};

struct EdgeCase {
    std::size_t length;
    bool newline;
    LineEvent::Kind expected;
};

class McpLineEdge : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(McpLineEdge, DefaultLimitIsSixteenMebibytes) {
    const EdgeCase c = GetParam();
    Fed fed;
    fed.input = "{\"a\":1}\n" + std::string(c.length, 'x') + (c.newline ? "\n" : "");
    if (c.newline)
        fed.input += "{\"b\":2}\n";
    LineReader reader(fed.fn());
    LineEvent first = reader.next();
    ASSERT_EQ(first.kind, LineEvent::Kind::line);
    EXPECT_EQ(first.text, "{\"a\":1}");
    LineEvent edge = reader.next();
    ASSERT_EQ(edge.kind, c.expected);
    if (c.expected == LineEvent::Kind::line) {
        EXPECT_EQ(edge.text.size(), c.length);
        EXPECT_EQ(edge.text.find_first_not_of('x'), std::string_view::npos);
    }
    if (c.newline) {
        LineEvent after = reader.next();
        ASSERT_EQ(after.kind, LineEvent::Kind::line);
        EXPECT_EQ(after.text, "{\"b\":2}");
    }
    EXPECT_EQ(reader.next().kind, LineEvent::Kind::end);
}

constexpr std::size_t limit = std::size_t{16} * 1024 * 1024;

INSTANTIATE_TEST_SUITE_P(Edges, McpLineEdge,
                         ::testing::Values(EdgeCase{limit - 1, true, LineEvent::Kind::line},
                                           EdgeCase{limit, true, LineEvent::Kind::line},
                                           EdgeCase{limit + 1, true, LineEvent::Kind::too_long},
                                           EdgeCase{limit, false, LineEvent::Kind::line},
                                           EdgeCase{limit + 1, false, LineEvent::Kind::too_long}));

} // namespace
} // namespace zuvo::client::mcp
