// Fuzzes the MCP line reader: the input, handed over in chunks of sizes the input itself picks,
// splits into the same lines as a plain split at every newline; lines over the limit are
// reported as such and never held; the trim keeps a valid line valid and leaves no space at
// its ends.
#include "mcp/line_reader.hpp"

#include <zuvo/protocol/utf8.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t limit = 64;

struct Expected {
    std::string text;
    bool too_long;
};

std::vector<Expected> plain_split(std::string_view data) {
    std::vector<Expected> out;
    while (!data.empty()) {
        const std::size_t nl = data.find('\n');
        std::string_view line = data.substr(0, nl);
        data.remove_prefix(nl == std::string_view::npos ? data.size() : nl + 1);
        if (line.size() > limit) {
            out.push_back({"", true});
            continue;
        }
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out.push_back({std::string(line), false});
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the chunk sizes the reads hand over.
    const std::size_t step = data[0] % 17 + 1;
    const std::string_view input(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::size_t pos = 0;
    std::size_t calls = 0;
    zuvo::client::mcp::LineReader reader(
        [&](char *buffer, std::size_t room) -> std::ptrdiff_t {
            ++calls;
            // Every third call is interrupted, as a signal would.
            if (calls % 3 == 0)
                return -4; // EINTR
            const std::size_t n = std::min({room, step, input.size() - pos});
            std::copy_n(input.data() + pos, n, buffer);
            pos += n;
            return static_cast<std::ptrdiff_t>(n);
        },
        limit);
    using Kind = zuvo::client::mcp::LineEvent::Kind;
    const auto expected = plain_split(input);
    std::size_t i = 0;
    for (;;) {
        const auto event = reader.next();
        if (event.kind == Kind::end)
            break;
        if (event.kind == Kind::error || i >= expected.size())
            __builtin_trap();
        const bool too_long = event.kind == Kind::too_long;
        if (too_long != expected[i].too_long || (!too_long && event.text != expected[i].text))
            __builtin_trap();
        if (!too_long && zuvo::protocol::is_valid_utf8(event.text)) {
            const auto trimmed = zuvo::client::mcp::trim_unicode_space(event.text);
            if (!zuvo::protocol::is_valid_utf8(trimmed) ||
                zuvo::client::mcp::trim_unicode_space(trimmed) != trimmed)
                __builtin_trap();
        }
        ++i;
    }
    if (i != expected.size() || reader.next().kind != Kind::end)
        __builtin_trap();
    return 0;
}
