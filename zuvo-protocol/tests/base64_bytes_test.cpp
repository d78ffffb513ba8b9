/*
 * Checks base64 decoding and encoding for the standard alphabet with required padding. Fixed
 * tables pin the decoded bytes and the exact error texts, including the offset of the fault. Round
 * trips then encode pseudo-random data and decode it again, over short lengths and long ones. One
 * test swaps single characters in a long text and works out the expected bytes bit by bit,
 * independently of the decoder.
 */
#include <zuvo/protocol/base64_bytes.hpp>

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace b64 = zuvo::protocol::base64;
using zuvo::protocol::Bytes;
using zuvo::protocol::ReadErrorKind;

namespace base64_bytes_test {

Bytes bytes_of(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// A long valid prefix puts the fault past the fast main loop's first groups.
const std::string long_prefix(400, 'A');

} // namespace
using namespace base64_bytes_test;

TEST(Base64Decode, AcceptsCanonicalText) {
    struct Case {
        const char *name;
        std::string text;
        Bytes expected;
    };
    // Example for QQ==: Q is 16, or 010000, so two of them give 010000010000; the first eight bits
    // are 65 and the last four are zero filler. For +/+/ the values 62, 63, 62, 63 join into fb ff
    // bf.
    const Case cases[] = {
        {"empty", "", {}},
        {"one byte", "QQ==", {65}},
        {"two bytes", "QUI=", bytes_of("AB")},
        {"three bytes", "QUJD", bytes_of("ABC")},
        {"several groups", "QUJDREVGRw==", bytes_of("ABCDEFG")},
        {"plus and slash", "+/+/", {0xfb, 0xff, 0xbf}},
        {"all bits", "////", {0xff, 0xff, 0xff}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = b64::decode(c.text);
        ASSERT_TRUE(r.has_value()) << r.error().message;
        EXPECT_EQ(*r, c.expected);
    }
}

// Bits that do not fit into a whole byte must be zero. R is 17, or 010001, so in QR== the filler
// is 0001 and the text is refused, though QQ== passes. Missing pads are an error too, not a
// shorter way to write the same bytes.
TEST(Base64Decode, RefusesWithTheFirstFaultsText) {
    struct Case {
        const char *name;
        std::string text;
        std::string expected;
    };
    // The fault named is not simply the leftmost: in "Q!QQ\n" the trailing line feed at offset 4
    // comes before the ! at offset 1. A pad followed by more text is itself the invalid symbol.
    // Byte values print as unsigned, so 0xc3 shows as 195. The prefix holds 100 whole groups of
    // four, which makes the expected offsets 400 plus the place in the tail.
    const Case cases[] = {
        {"padding missing", "QQ", "Invalid padding"},
        {"padding short", "QQ=", "Invalid padding"},
        {"three symbols unpadded", "QUJ", "Invalid padding"},
        {"bits set after one byte", "QR==", "Invalid last symbol 82, offset 1."},
        {"bits set after two bytes", "QUJ=", "Invalid last symbol 74, offset 2."},
        {"bits set in a later group", "QUJDQR==", "Invalid last symbol 82, offset 5."},
        {"symbol outside alphabet", "QQ!=", "Invalid symbol 33, offset 2."},
        {"line feed inside", "QQ\n=", "Invalid symbol 10, offset 2."},
        {"space inside", "QU JD", "Invalid symbol 32, offset 2."},
        {"url-safe alphabet", "-_-_", "Invalid symbol 45, offset 0."},
        {"single symbol", "Q", "Invalid input length: 1"},
        {"single trailing symbol", "QUJDR", "Invalid input length: 5"},
        {"pad after a single symbol", "QUJDQ===", "Invalid symbol 61, offset 5."},
        {"pad in a middle group", "QQ==QQ==", "Invalid symbol 61, offset 2."},
        {"surplus pad", "QQQ==", "Invalid symbol 61, offset 3."},
        {"only pads", "====", "Invalid symbol 61, offset 0."},
        {"symbol after pad names the pad", "QQ=!", "Invalid symbol 61, offset 2."},
        {"symbol after pad, alphabet", "QQ=Q", "Invalid symbol 61, offset 2."},
        {"stray trailing byte wins", "Q!QQ\n", "Invalid symbol 10, offset 4."},
        {"data prefix", "data:QQ==", "Invalid symbol 58, offset 4."},
        {"non-ascii byte", "QQ\xc3\xa9", "Invalid symbol 195, offset 2."},
        {"NUL byte", std::string("QQ\0=", 4), "Invalid symbol 0, offset 2."},
        {"fault deep in main loop", long_prefix + "QQ!=QUJD", "Invalid symbol 33, offset 402."},
        {"fault in last group after long text",
         long_prefix + "QR==", "Invalid last symbol 82, offset 401."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = b64::decode(c.text);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, ReadErrorKind::custom);
        EXPECT_EQ(r.error().message, c.expected);
    }
}

TEST(Base64Encode, WritesPaddedStandardText) {
    EXPECT_EQ(b64::encode(Bytes{}), "");
    EXPECT_EQ(b64::encode(Bytes{65}), "QQ==");
    EXPECT_EQ(b64::encode(bytes_of("AB")), "QUI=");
    EXPECT_EQ(b64::encode(Bytes{0xfb, 0xff, 0xbf}), "+/+/");

    // Text already in the string must stay, with the encoding added behind it.
    std::string out = "x:";
    b64::encode_append(out, bytes_of("ABCD"));
    EXPECT_EQ(out, "x:QUJDRA==");
}

TEST(Base64RoundTrip, EveryLengthAndRandomData) {
    // A fixed seed gives the same data on every run, so a failure can be repeated.
    std::mt19937 rng(12345);
    // Lengths 0 to 40 cover the three possible remainders by 3, and so no pad, one pad and two
    // pads.
    for (std::size_t len = 0; len <= 40; ++len) {
        for (int round = 0; round < 8; ++round) {
            Bytes data(len);
            for (auto &b : data)
                b = static_cast<std::uint8_t>(rng());
            SCOPED_TRACE(len);
            const std::string text = b64::encode(data);
            // Integer division rounds up to whole groups before multiplying: 4 bytes give 6 / 3 =
            // 2 groups, or 8 characters, and 0 bytes give 0.
            EXPECT_EQ(text.size(), (len + 2) / 3 * 4);
            auto back = b64::decode(text);
            ASSERT_TRUE(back.has_value()) << back.error().message;
            EXPECT_EQ(*back, data);
        }
    }
}

// Long texts go through the wide decoding steps: every byte value at places inside and between
// steps decodes as the plain rules say, or is refused at its offset.
TEST(Base64Decode, EveryByteValueInsideLongText) {
    std::mt19937 rng(777);
    // 300 bytes divide evenly by 3, so the text has 400 symbols and no padding. Any replaced
    // symbol therefore has six data bits, and no filler rule can refuse it.
    Bytes data(300);
    for (auto &b : data)
        b = static_cast<std::uint8_t>(rng());
    const std::string text = b64::encode(data);
    const std::string symbols =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t at : {0u, 1u, 7u, 31u, 32u, 33u, 63u, 200u, 351u, 395u}) {
        for (int value = 0; value < 256; ++value) {
            std::string t = text;
            t[at] = static_cast<char>(value);
            SCOPED_TRACE(testing::Message() << "offset " << at << ", byte " << value);
            auto r = b64::decode(t);
            // The index in the alphabet is the symbol's six-bit value. The pad character is not in
            // this string, so it counts as invalid at these offsets.
            const auto symbol = symbols.find(static_cast<char>(value));
            if (symbol == std::string::npos) {
                ASSERT_FALSE(r.has_value());
                EXPECT_EQ(r.error().message, "Invalid symbol " + std::to_string(value) +
                                                 ", offset " + std::to_string(at) + ".");
                continue;
            }
            ASSERT_TRUE(r.has_value()) << r.error().message;
            // The symbol's six bits replace those of the original one.
            const std::size_t bit = at * 6;
            Bytes want = data;
            // Goes from the symbol's highest bit to its lowest, matching the mask, which counts
            // from the top of the byte. Both branches are needed, as the old bit may be set or
            // clear.
            for (int k = 0; k < 6; ++k) {
                const std::size_t b = bit + static_cast<std::size_t>(k);
                const auto mask = static_cast<std::uint8_t>(0x80u >> (b % 8));
                if ((symbol >> (5 - k)) & 1)
                    want[b / 8] |= mask;
                else
                    want[b / 8] &= static_cast<std::uint8_t>(~mask);
            }
            EXPECT_EQ(*r, want);
        }
    }
}

TEST(Base64RoundTrip, LongTexts) {
    std::mt19937 rng(99);
    // The run from 30 to 36 bytes gives texts of 40 to 48 characters with every kind of ending;
    // the larger sizes repeat the check over many more groups.
    for (std::size_t len : {30u, 31u, 32u, 33u, 34u, 35u, 36u, 48u, 96u, 97u, 98u, 1000u, 65537u}) {
        Bytes data(len);
        for (auto &b : data)
            b = static_cast<std::uint8_t>(rng());
        SCOPED_TRACE(len);
        auto back = b64::decode(b64::encode(data));
        ASSERT_TRUE(back.has_value()) << back.error().message;
        EXPECT_EQ(*back, data);
    }
}

