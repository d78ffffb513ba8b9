// The sealed records of an encrypted tunnel stream (see secure.hpp for their format), without
// I/O: the sealer that writes them and the reader that opens them from the bytes received.
#pragma once

#include <zuvo/tunnel/frame.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuvo::tunnel::secure {

using Key = std::array<unsigned char, 32>;

inline constexpr std::size_t max_record_plaintext = 16384;
inline constexpr std::size_t record_header_size = 3;
inline constexpr std::size_t record_tag_size = 16;
inline constexpr unsigned char data_record = 0;
inline constexpr unsigned char end_record = 1;

// One direction's AEAD state: the key and the record counter.
class Sealer {
public:
    // Throws std::runtime_error when the cipher cannot be set up.
    Sealer(const Key& key, bool encrypt);
    Sealer(Sealer&&) noexcept;
    Sealer& operator=(Sealer&&) noexcept;
    ~Sealer();

    // Appends the record (header, ciphertext, tag) of `plain` (at most max_record_plaintext
    // bytes) to `out`; false when it cannot, and then `out` is as it was.
    bool seal(unsigned char type, std::string_view plain, std::string& out);

    // Opens one record's body (ciphertext and tag) into `dst` (room for `plain_len` bytes);
    // false when it fails authentication, and then `dst` holds nothing to be used.
    bool open(const unsigned char* header, const unsigned char* body, std::size_t plain_len,
              char* dst);

private:
    bool next_iv(std::array<unsigned char, 12>& iv);

    struct Context;
    std::unique_ptr<Context> ctx_;
    std::uint64_t counter_ = 0;
};

// Opens the records of one direction from the bytes received, in the order they came.
class RecordReader {
public:
    explicit RecordReader(const Key& key);

    enum class Status {
        data,      // `size` bytes of plaintext were given
        need_more, // nothing was given: received() must bring more bytes first
        ended,     // the end record was opened; nothing follows
        failed,    // the stream is not valid (error()); nothing follows
    };
    struct Step {
        Status status;
        std::size_t size = 0;
    };

    // Opens as many buffered records as fit into `into` (not empty); a record larger than
    // `into` is opened aside and handed out in parts.
    Step read(std::span<char> into);

    // Where the next bytes from below go: never empty, always room for the rest of a record.
    std::span<char> space();
    // Counts `n` bytes written into space(); 0 means the stream below ended.
    void received(std::size_t n);
    // The stream below failed: every later step fails with `e`.
    void fail(IoError e) { failed_ = std::move(e); }

    // The reason of a failed step.
    const IoError& error() const { return *failed_; }

private:
    std::size_t take_plain(std::span<char> into);
    // The type and plaintext length of the record at the front when it is buffered whole;
    // none when more bytes are needed; an error for a header no sender writes.
    IoResult<std::optional<std::pair<unsigned char, std::size_t>>> whole_record() const;

    static constexpr std::size_t raw_capacity = 96 * 1024; // several whole records
    Sealer sealer_;
    std::unique_ptr<char[]> raw_; // raw_capacity bytes, not cleared first
    std::size_t start_ = 0, end_ = 0; // the buffered bytes not yet opened
    std::string plain_;               // a record opened aside, handed out from plain_pos_
    std::size_t plain_pos_ = 0;
    bool ended_ = false;
    std::optional<IoError> failed_;
};

} // namespace zuvo::tunnel::secure
