/*
 * Exercises parsing, formatting and generation of UUIDs. Accepted spellings must lead to the same
 * lower-case hyphenated text, and rejected ones to an exact error message. Generated values are
 * formatted and parsed again, which ties the three operations together.
 */
#include <zuvo/protocol/uuid.hpp>

#include <gtest/gtest.h>

#include <set>
#include <string>

using zuvo::protocol::new_uuid_v4;
using zuvo::protocol::parse_uuid;
using zuvo::protocol::ReadErrorKind;
using zuvo::protocol::Uuid;

namespace uuid_test {

constexpr const char *canonical = "01234567-89ab-cdef-0123-456789abcdef";
// Common start of the bad-character messages. Cases append the offending character in backquotes
// and its position.
const std::string bad_char = "invalid character: expected an optional prefix of `urn:uuid:` "
                             "followed by [0-9a-fA-F-], found ";

} // namespace
using namespace uuid_test;

// The forms are hyphenated, plain 32 digits, braced and urn-prefixed. Upper and lower case digits
// may be mixed within one text.
TEST(ParseUuid, AcceptsTheFourFormsInEitherCase) {
    const char *forms[] = {
        "01234567-89ab-cdef-0123-456789abcdef",
        "01234567-89AB-CDEF-0123-456789ABCDEF",
        "0123456789abcdef0123456789ABCDEF",
        "{01234567-89ab-cdef-0123-456789abcdef}",
        "urn:uuid:01234567-89Ab-cdef-0123-456789abcdef",
    };
    for (const char *text : forms) {
        SCOPED_TRACE(text);
        auto r = parse_uuid(text);
        ASSERT_TRUE(r.has_value()) << r.error().message;
        // The first and last byte show that a wrapper was stripped at the right places; the
        // comparison with canonical then covers the bytes between and the lower-case output.
        EXPECT_EQ(r->bytes[0], 0x01);
        EXPECT_EQ(r->bytes[15], 0xef);
        EXPECT_EQ(r->to_string(), canonical);
    }
}

TEST(ParseUuid, DescribesTheFirstFault) {
    struct Case {
        const char *name;
        std::string text;
        std::string expected;
    };
    // Positions are one-based and count from the start of the whole text, so after the nine
    // characters of `urn:uuid:` the z is at 10. A bad character is reported before any group
    // fault, and the group count before group lengths. Text with neither hyphens nor wrapper is
    // measured against 32. The length given for the last group is the whole text minus 24, wrapper
    // included: a braced text of 37 characters reports 13 although that group has 11 digits.
    const Case cases[] = {
        {"letter", "x", bad_char + "`x` at 1"},
        {"blank", " ", bad_char + "` ` at 1"},
        {"position counts the brace", "{0123456g-89ab-cdef-0123-456789abcdef}",
         bad_char + "`g` at 9"},
        {"position counts the urn prefix", "urn:uuid:z", bad_char + "`z` at 10"},
        {"upper-case prefix is no wrapper", "URN:UUID:01234567-89ab-cdef-0123-456789abcdef",
         bad_char + "`U` at 1"},
        {"multi-byte character printed whole", "0123\xc3\xa9", bad_char + "`\xc3\xa9` at 5"},
        {"unclosed brace", "{01234567-89ab-cdef-0123-456789abcdef", bad_char + "`{` at 1"},
        {"too short", "abc", "invalid length: expected length 32 for simple format, found 3"},
        {"empty", "", "invalid length: expected length 32 for simple format, found 0"},
        {"33 digits", "0123456789abcdef0123456789abcdef0",
         "invalid length: expected length 32 for simple format, found 33"},
        {"two groups", "0123-4567", "invalid group count: expected 5, found 2"},
        {"empty braces", "{}", "invalid group count: expected 5, found 1"},
        {"bare urn prefix", "urn:uuid:", "invalid group count: expected 5, found 1"},
        {"braced simple form", "{0123456789abcdef0123456789abcdef}",
         "invalid group count: expected 5, found 1"},
        {"six groups", "01234567-89ab-cdef-0123-4567-89abcdef",
         "invalid group count: expected 5, found 6"},
        {"first group short", "0123456-89ab-cdef-0123-456789abcdef",
         "invalid group length in group 0: expected 8, found 7"},
        {"third group long", "01234567-89ab-cdef0-123-456789abcdef",
         "invalid group length in group 2: expected 4, found 5"},
        {"last group short", "01234567-89ab-cdef-0123-456789abcde",
         "invalid group length in group 4: expected 12, found 11"},
        {"last group short, braced: whole text minus 24", "{01234567-89ab-cdef-0123-456789abcde}",
         "invalid group length in group 4: expected 12, found 13"},
        // Each form at exactly its length with a wrong last character, and one character longer.
        {"simple form, wrong last", "0123456789abcdef0123456789abcdeg", bad_char + "`g` at 32"},
        {"hyphenated, wrong last", "01234567-89ab-cdef-0123-456789abcdeg", bad_char + "`g` at 36"},
        {"hyphenated, one more", "01234567-89ab-cdef-0123-456789abcdef0",
         "invalid group length in group 4: expected 12, found 13"},
        {"braces, wrong closer", "{01234567-89ab-cdef-0123-456789abcdef)", bad_char + "`{` at 1"},
        {"braces, digit for closer", "{01234567-89ab-cdef-0123-456789abcdef0",
         bad_char + "`{` at 1"},
        {"braces, one more digit", "{01234567-89ab-cdef-0123-456789abcdef0}",
         "invalid group length in group 4: expected 12, found 15"},
        {"braces, closer twice", "{01234567-89ab-cdef-0123-456789abcdef}}", bad_char + "`}` at 38"},
        {"urn, wrong last", "urn:uuid:01234567-89ab-cdef-0123-456789abcdeg", bad_char + "`g` at 45"},
        {"urn, one more", "urn:uuid:01234567-89ab-cdef-0123-456789abcdef0",
         "invalid group length in group 4: expected 12, found 22"},
        {"urn, brace after", "urn:uuid:01234567-89ab-cdef-0123-456789abcdef}",
         bad_char + "`}` at 46"},
        {"last group short, urn: whole text minus 24",
         "urn:uuid:01234567-89ab-cdef-0123-456789abcde",
         "invalid group length in group 4: expected 12, found 20"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parse_uuid(c.text);
        // Must stop the test on failure, because the next lines read error(), which is there only
        // when parsing failed.
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, ReadErrorKind::custom);
        EXPECT_EQ(r.error().message, c.expected);
    }
}

TEST(Uuid, WritesLowerCaseAndAppends) {
    // A default-constructed Uuid has to be nil, with no bytes left unset.
    Uuid u;
    EXPECT_TRUE(u.is_nil());
    EXPECT_EQ(u.to_string(), "00000000-0000-0000-0000-000000000000");
    // Changing just the last byte shows that is_nil looks to the end of the array, and 0xAB has to
    // come out as lower-case "ab".
    u.bytes[15] = 0xAB;
    EXPECT_FALSE(u.is_nil());
    std::string out = "id=";
    // append_to has to keep what the string already holds, hence the "id=" in front.
    u.append_to(out);
    EXPECT_EQ(out, "id=00000000-0000-0000-0000-0000000000ab");
}

TEST(Uuid, NewV4IsRandomWithVersionAndVariantBits) {
    std::set<Uuid> seen;
    for (int i = 0; i < 64; ++i) {
        const Uuid u = new_uuid_v4();
        // The version sits in the high four bits of byte 6, so that byte ranges from 0x40 to 0x4f.
        EXPECT_EQ(u.bytes[6] >> 4, 4);
        // The variant is the top two bits of byte 8, binary 10, so that byte ranges from 0x80 to
        // 0xbf.
        EXPECT_EQ(u.bytes[8] >> 6, 2);
        auto back = parse_uuid(u.to_string());
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, u);
        seen.insert(u);
    }
    // A set drops duplicates, so 64 entries mean that no value came twice. With 122 random bits a
    // chance collision is negligible.
    EXPECT_EQ(seen.size(), 64u);
}
