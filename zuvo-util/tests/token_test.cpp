/*
 * Checks the form and freshness of generated tokens, and SHA-256 and hex output against known
 * values.
 */
#include <zuvo/util/sha256.hpp>
#include <zuvo/util/token.hpp>

#include <gtest/gtest.h>

#include <set>

namespace token_test {

TEST(TokenTest, SixtyFourLowerHexCharactersAndFreshEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        std::string t = zuvo::util::generate_token();
        ASSERT_EQ(t.size(), 64u);
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 8u);
}

TEST(Sha256Test, KnownDigestsAcrossChunks) {
    // Finishing without any update gives the digest of the empty text.
    zuvo::util::Sha256 empty;
    EXPECT_EQ(empty.finish_hex(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    zuvo::util::Sha256 abc;
    abc.update("a");
    abc.update("bc");
    EXPECT_EQ(abc.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The explicit length is needed because the text starts with a zero byte; 0x0f must keep its
    // leading zero.
    EXPECT_EQ(zuvo::util::to_hex(std::string_view("\x00\x0f\xf0\xff", 4)), "000ff0ff");
}

} // namespace
