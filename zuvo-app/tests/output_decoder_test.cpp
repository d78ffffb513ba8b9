#include "ws/output_decoder.hpp"

#include <gtest/gtest.h>

namespace zuvo::app::ws {
namespace output_decoder_test {

const protocol::Uuid a = *protocol::parse_uuid("6f1c2a4e-0000-4000-8000-000000000001");
const protocol::Uuid b = *protocol::parse_uuid("6f1c2a4e-0000-4000-8000-000000000002");
const std::string fffd = "\xEF\xBF\xBD";

TEST(Utf8Lossy, InvalidBytesBecomeReplacementCharacters) {
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"ascii", "plain", "plain"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"stray continuation", "a\x80z", "a" + fffd + "z"},
        {"overlong", "\xC0\xAF", fffd + fffd},
        {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"above the range", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"truncated then ascii: one replacement", "\xE2\x82z", fffd + "z"},
        {"incomplete end", "x\xF0\x9F\x98", "x" + fffd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8_lossy(c.in), c.out);
    }
}

TEST(OutputDecoder, ASplitCharacterAppearsWholeInTheNextFrame) {
    const std::string euro = "\xE2\x82\xAC";
    // Every split point of a four-byte character, across two and three frames.
    const std::string smile = "\xF0\x9F\x98\x80";
    for (std::size_t cut = 1; cut < smile.size(); ++cut) {
        OutputDecoder d;
        SCOPED_TRACE(cut);
        EXPECT_EQ(d.decode(a, 1, "x" + smile.substr(0, cut)), "x");
        EXPECT_EQ(d.carried(a), cut);
        EXPECT_EQ(d.decode(a, 2, smile.substr(cut) + "y"), smile + "y");
        EXPECT_EQ(d.carried(a), 0u);
    }
    OutputDecoder d;
    EXPECT_EQ(d.decode(a, 1, "\xE2"), "");
    EXPECT_EQ(d.decode(a, 2, "\x82"), ""); // still incomplete
    EXPECT_EQ(d.decode(a, 3, "\xAC!"), euro + "!");
    // Sessions keep their own carry.
    EXPECT_EQ(d.decode(a, 4, "\xE2\x82"), "");
    EXPECT_EQ(d.decode(b, 1, "\xAC"), fffd);
    EXPECT_EQ(d.decode(a, 5, "\xAC"), euro);
}

TEST(OutputDecoder, BrokenCarryAndBreaksInTheStream) {
    OutputDecoder d;
    // The next frame does not continue the character: the carried bytes are invalid.
    EXPECT_EQ(d.decode(a, 1, "\xE2\x82"), "");
    EXPECT_EQ(d.decode(a, 2, "A\xE2"), fffd + "A");
    EXPECT_EQ(d.carried(a), 1u);
    // A frame that does not follow (a repeat or a restarted stream) never joins the carry.
    EXPECT_EQ(d.decode(a, 2, "\x82\xAC"), fffd + fffd + fffd);
    // Unnumbered frames follow each other.
    EXPECT_EQ(d.decode(b, 0, "\xC3"), "");
    EXPECT_EQ(d.decode(b, 0, "\xA9"), "\xC3\xA9");
    // A reset forgets the carry.
    EXPECT_EQ(d.decode(a, 10, "\xC3"), "");
    d.reset(a);
    EXPECT_EQ(d.carried(a), 0u);
    EXPECT_EQ(d.decode(a, 11, "ok"), "ok");
    EXPECT_EQ(d.decode(a, 12, ""), "");
}

} // namespace
} // namespace zuvo::app::ws
