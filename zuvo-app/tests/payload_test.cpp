// The size ceilings of the page's base64 payloads: the decoded length comes from the text's
// length and its last two characters, so the limits are tested at their exact boundary lengths
// on texts that are never written (mapped pages nobody touches), and the note upload through
// its command on both sides of its limit.
#include "command_fixture.hpp"
#include "commands/payload.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <string>

namespace zuvo::app::commands {
namespace payload_test {

// A text of `length` characters whose last characters are `tail`; the rest is never touched.
class MappedText {
public:
    MappedText(std::size_t length, std::string_view tail) : length_(length) {
        data_ = static_cast<char*>(::mmap(nullptr, length, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
        if (data_ == MAP_FAILED) {
            data_ = nullptr;
            return;
        }
        tail.copy(data_ + length - tail.size(), tail.size());
    }
    ~MappedText() {
        if (data_ != nullptr)
            ::munmap(data_, length_);
    }
    std::string_view text() const { return {data_, length_}; }
    bool ok() const { return data_ != nullptr; }

private:
    char* data_ = nullptr;
    std::size_t length_;
};

TEST(PayloadSize, DecodedLengthCountsPaddingAndShortGroups) {
    const struct {
        std::string_view text;
        std::uint64_t decoded;
    } cases[] = {{"", 0},         {"QQ==", 1}, {"QUI=", 2}, {"QUJD", 3},
                 {"QUJDRA==", 4}, {"QQ", 1},   {"QUI", 2},  {"Q", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(base64_decoded_length(c.text), c.decoded) << c.text;
}

// Each limit: the longest text that decodes to the limit is let through, the shortest one
// more refused, with the text that names the decoded size.
TEST(PayloadSize, EachLimitIsExactAtBothSides) {
    const struct {
        const char* what;
        std::uint64_t limit;
    } limits[] = {{"note", note_payload_limit},
                  {"artifact", artifact_payload_limit},
                  {"file", local_file_payload_limit}};
    EXPECT_EQ(note_payload_limit, 26214400u);
    EXPECT_EQ(artifact_payload_limit, 536870912u);
    EXPECT_EQ(local_file_payload_limit, 512u * 1024 * 1024);
    for (const auto& l : limits) {
        SCOPED_TRACE(l.what);
        // The limit's canonical text: full groups, then one or two pad characters as needed.
        const std::uint64_t groups = (l.limit + 2) / 3;
        const std::string tail = l.limit % 3 == 0 ? "AA" : l.limit % 3 == 2 ? "A=" : "==";
        const MappedText at(groups * 4, tail);
        ASSERT_TRUE(at.ok());
        ASSERT_EQ(base64_decoded_length(at.text()), l.limit);
        EXPECT_TRUE(check_payload_size(at.text(), l.limit, l.what));
        // One byte more: one pad character fewer, or a whole group more.
        const MappedText over(l.limit % 3 == 0 ? groups * 4 + 4 : groups * 4,
                              l.limit % 3 == 0   ? "=="
                              : l.limit % 3 == 2 ? "AA"
                                                 : "A=");
        ASSERT_TRUE(over.ok());
        ASSERT_EQ(base64_decoded_length(over.text()), l.limit + 1);
        const auto refused = check_payload_size(over.text(), l.limit, l.what);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(),
                  fmt::format("{} too large ({} bytes; max {})", l.what, l.limit + 1, l.limit));
    }
}

class NotePayloadTest : public fixture::CommandFixture {};

// Refused by its length before it is decoded or sent; the limit itself goes out.
TEST_F(NotePayloadTest, ANoteUploadIsRefusedOneByteOverItsLimit) {
    connect();
    auto upload = [&](std::size_t bytes) {
        // 'A's decode to zero bytes; the text is canonical for any length divisible by 3.
        std::string text((bytes + 2) / 3 * 4, 'A');
        if (bytes % 3 == 1)
            text.replace(text.size() - 2, 2, "==");
        else if (bytes % 3 == 2)
            text.back() = '=';
        return call("upload_note",
                    R"({"path":"big.bin","requestId":"r","dataBase64":")" + text + R"("})");
    };
    const auto over = upload(note_payload_limit + 1);
    ASSERT_FALSE(over.ok);
    EXPECT_EQ(fixture::failure_text(over), "note too large (26214401 bytes; max 26214400)");
    EXPECT_TRUE(conn->sent.empty());
    EXPECT_TRUE(upload(note_payload_limit).ok);
    ASSERT_EQ(conn->sent.size(), 1u);
}

} // namespace payload_test
} // namespace zuvo::app::commands
