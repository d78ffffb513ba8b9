/*
 * Checks how decode_frame splits a binary message into a kind byte, a 16-byte session id, an
 * 8-byte big-endian sequence number and the payload. The test frames come from one helper and are
 * then patched at fixed offsets.
 */
#include <zuvo/protocol/binary.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

using zuvo::protocol::decode_frame;

namespace binary_test {

// Bytes 1 to 16 become a1 to b0, so a shifted id is noticed; the rest stays zero. Size 0 gives an
// empty vector.
std::vector<std::uint8_t> frame(std::uint8_t kind, std::size_t size) {
    std::vector<std::uint8_t> f(size, 0);
    if (!f.empty())
        f[0] = kind;
    for (std::size_t i = 1; i < size && i < 17; ++i)
        f[i] = static_cast<std::uint8_t>(0xa0 + i);
    return f;
}

} // namespace
using namespace binary_test;

TEST(DecodeFrame, RejectsShortEmptyAndUnknownKinds) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // The 40-byte frames are long enough, so only their kind can cause the refusal.
    const Case cases[] = {
        {"empty", {}},
        {"24 bytes", frame(1, 24)},
        {"kind 0", frame(0, 40)},
        {"kind 3", frame(3, 40)},
        {"kind 0 short", frame(0, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decode_frame(c.bytes).has_value());
    }
}

TEST(DecodeFrame, Exactly25BytesHasEmptyPayload) {
    auto f = decode_frame(frame(1, 25));
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->kind, 1);
    EXPECT_TRUE(f->data.empty());
}

TEST(DecodeFrame, LayoutIsKindIdBigEndianSequencePayload) {
    auto bytes = frame(2, 28);
    // The sequence number fills bytes 17 to 24, so byte 23 counts in units of 256.
    bytes[23] = 0x01; // 00 00 00 00 00 00 01 00
    bytes[25] = 'a';
    bytes[26] = 'b';
    bytes[27] = 0xff;
    auto f = decode_frame(bytes);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->kind, 2);
    EXPECT_EQ(f->seq, 256u);
    EXPECT_EQ(f->session_id.bytes[0], 0xa1);
    EXPECT_EQ(f->session_id.bytes[15], 0xb0);
    EXPECT_EQ(f->data, (std::vector<std::uint8_t>{'a', 'b', 0xff}));
}

TEST(DecodeFrame, SequenceNumberUsesEveryByteInOrder) {
    // Eight different bytes: a swapped, dropped or repeated byte changes the value.
    auto bytes = frame(1, 25);
    const std::uint8_t seq[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    // Offset 17 is the kind byte plus 16 id bytes.
    std::copy(std::begin(seq), std::end(seq), bytes.begin() + 17);
    auto f = decode_frame(bytes);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->seq, 0x0123456789abcdefull);
    EXPECT_EQ(f->session_id.bytes[15], 0xb0); // the id ends where the sequence number starts
}
