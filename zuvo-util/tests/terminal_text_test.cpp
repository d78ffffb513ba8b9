// Escaping of control characters in text from outside.
#include <zuvo/util/terminal_text.hpp>

#include <gtest/gtest.h>

namespace zuvo::util {
namespace terminal_text_test {

TEST(Printable, EscapesControlsButKeepsText) {
    EXPECT_EQ(printable("a\x1b]52;c;eA==\x07z"), "a\\u{1b}]52;c;eA==\\u{7}z");
    EXPECT_EQ(printable("over\rwrite\nnext\ttab\x7f"), "over\\u{d}write\nnext\ttab\\u{7f}");
    // U+00A0 lies just past the C1 controls.
    EXPECT_EQ(printable("C1 \xc2\x9b and \xc2\xa0 kept, \xc3\xa9 and \xff too"),
              "C1 \\u{9b} and \xc2\xa0 kept, \xc3\xa9 and \xff too");
    EXPECT_EQ(printable_line("a\nb\tc"), "a\\u{a}b\\u{9}c");
}

} // namespace
} // namespace zuvo::util
