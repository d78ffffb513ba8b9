// The tunnel's frame format: every WebSocket message travels over the peer stream as one frame
// of a kind byte (0 Text, 1 Binary, 2 Ping, 3 Pong, 4 Close), a 32-bit little-endian payload
// length and the payload. No magic, version or checksum; frames follow each other directly.
//
// This header holds the frame type, the I/O error type of the tunnel, and the sans-I/O encoder
// and decoder; the async reader and writer over byte streams are in stream.hpp.
#pragma once

#include <boost/assert/source_location.hpp>
#include <boost/system/result.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace zuvo::tunnel {

// The largest payload, inclusive, for writing and reading alike (256 MiB).
inline constexpr std::uint64_t frame_limit = 0x10000000;
// Size of kind byte plus length.
inline constexpr std::size_t frame_header_size = 5;

// What went wrong on a byte stream, in the categories callers act on.
enum class IoErrorKind {
    other,
    invalid_input,  // asked to write something the format cannot carry
    invalid_data,   // the bytes read are not a valid frame
    unexpected_eof, // the stream ended inside a frame
    write_zero,     // a write accepted no bytes
    broken_pipe,    // the other side is gone
    timed_out,
};

struct IoError {
    IoErrorKind kind = IoErrorKind::other;
    std::string text;
    friend bool operator==(const IoError&, const IoError&) = default;
};

// Throws std::runtime_error with the text; reached only through result::value().
[[noreturn]] void throw_exception_from_error(const IoError& e, const boost::source_location& loc);

template <class T> using IoResult = boost::system::result<T, IoError>;

namespace frame {
struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
};
struct Binary {
    std::string bytes;
    friend bool operator==(const Binary&, const Binary&) = default;
};
struct Ping {
    std::string bytes;
    friend bool operator==(const Ping&, const Ping&) = default;
};
struct Pong {
    std::string bytes;
    friend bool operator==(const Pong&, const Pong&) = default;
};
struct Close {
    friend bool operator==(const Close&, const Close&) = default;
};
} // namespace frame

// One frame; the alternative's index is its kind byte.
using Frame = std::variant<frame::Text, frame::Binary, frame::Ping, frame::Pong, frame::Close>;

// The payload a frame carries on the wire (empty for Close).
std::string_view payload_of(const Frame& f);

// The five header bytes of `f`, or the invalid-input error "tunnel frame of {} bytes exceeds
// limit" when its payload is longer than `frame_limit`.
IoResult<std::array<char, frame_header_size>> encode_header(const Frame& f);

// "tunnel frame of {n} bytes exceeds limit"
std::string over_limit_text(std::uint64_t n);

// Turns bytes into frames, whatever pieces they arrive in. The payload buffer starts at no more
// than 64 KiB and grows only with the bytes received, so a large length field by itself commits
// little memory. After an error the decoder stays failed.
class FrameDecoder {
public:
    struct NeedMore {};
    using Step = std::variant<NeedMore, Frame, IoError>;

    // Consumes bytes from the front of `in` until a frame is complete (returned), the input is
    // used up (NeedMore), or the bytes are not a valid frame (the error).
    Step decode(std::string_view& in);

    // The stream ended: none at a frame boundary (a clean end), otherwise the unexpected-end
    // error of where it stopped.
    std::optional<IoError> end() const;

    // Bytes of the current payload still to come; 0 outside a payload.
    std::size_t payload_remaining() const {
        return state_ == State::payload ? length_ - received_ : 0;
    }
    // While a payload is being read: room at its end for more of its bytes, to read into
    // directly (saves a copy for large payloads). The room is at most `max`, and at most what
    // has arrived so far (64 KiB at first), so memory still grows only with the data. Follow
    // with `commit_payload` of the bytes actually read.
    std::span<char> payload_space(std::size_t max);
    Step commit_payload(std::size_t n);

    // Whether the decoder sits at a frame boundary.
    bool at_boundary() const { return state_ == State::kind; }

private:
    enum class State { kind, length, payload, failed };
    Step finish_frame();

    State state_ = State::kind;
    std::uint8_t kind_ = 0;
    std::uint8_t length_bytes_[4] = {};
    std::size_t length_have_ = 0;
    std::uint32_t length_ = 0;
    std::string payload_;     // the payload's bytes, then room handed out by payload_space
    std::size_t received_ = 0; // bytes of the payload received so far
    std::size_t filling_ = 0; // bytes handed out by payload_space, not yet committed
};

// The UTF-8 check of Text payloads: none when valid, else the error text ("invalid utf-8
// sequence of {n} bytes from index {i}" or "incomplete utf-8 byte sequence from index {i}").
std::optional<std::string> utf8_error(std::string_view s);

} // namespace zuvo::tunnel
