/*
 * Checks UTF-8 validation with byte sequences on both sides of the limits of the well-formed
 * ranges. A table pairs each text with the offset expected for its first fault. One loop passes
 * each text to both find_invalid_utf8 and is_valid_utf8, so the two functions have to agree.
 */
#include <zuvo/protocol/utf8.hpp>

#include <gtest/gtest.h>

#include <string>

namespace zuvo::protocol {
namespace utf8_test {

constexpr auto npos = std::string_view::npos;

TEST(Utf8, WellFormedSequencesAtTheirLimits) {
    struct Case {
        const char* name;
        std::string text;
        // Offset of the first byte of the bad sequence, not of the byte that breaks it: in "a",
        // E2, 82, "z" the fault shows at offset 3, but 1 is expected. npos stands for valid text.
        std::size_t invalid_at;
    };
    // Overlong rows encode a value that fits in fewer bytes: C1 BF would decode to U+007F, E0 9F
    // BF to U+07FF. F4 90 80 80 would be U+110000, one past the last code point.
    const Case cases[] = {
        {"empty", "", npos},
        {"ascii", "plain text, sixteen+ bytes long", npos},
        {"two bytes, lowest", "\xc2\x80", npos},
        {"two bytes, overlong", "\xc1\xbf", 0},
        {"three bytes after E0, lowest", "\xe0\xa0\x80", npos},
        {"three bytes after E0, overlong", "\xe0\x9f\xbf", 0},
        {"last before surrogates", "\xed\x9f\xbf", npos},
        {"surrogate", "\xed\xa0\x80", 0},
        {"after surrogates", "\xee\x80\x80", npos},
        {"four bytes after F0, lowest", "\xf0\x90\x80\x80", npos},
        {"four bytes after F0, overlong", "\xf0\x8f\xbf\xbf", 0},
        {"highest code point", "\xf4\x8f\xbf\xbf", npos},
        {"above the highest", "\xf4\x90\x80\x80", 0},
        {"lead F5", "\xf5\x80\x80\x80", 0},
        {"lone continuation", "ab\x80", 2},
        {"cut off at the end", "abc\xe2\x82", 3},
        {"cut off by ASCII", "a\xe2\x82z", 1},
        {"bad third byte", "\xe2\x82\x41", 0},
        {"bad fourth byte", "\xf0\x9f\x98\x41", 0},
        // The eight-byte ASCII step must stop at the first non-ASCII byte of a block.
        {"after one block", "01234567\xff", 8},
        {"end of second block", "0123456789abcde\xff", 15},
        {"valid after blocks", "0123456789abcdef\xc3\xa9", npos},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_invalid_utf8(c.text), c.invalid_at);
        EXPECT_EQ(is_valid_utf8(c.text), c.invalid_at == npos);
    }
}

} // namespace
} // namespace zuvo::protocol
