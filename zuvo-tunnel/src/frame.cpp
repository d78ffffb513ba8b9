// The frame encoder and decoder. The UTF-8 check is our own because its error texts name the
// position and length of the first bad sequence, which no library at hand reports.
#include <zuvo/tunnel/frame.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace zuvo::tunnel {

// Turns frames into wire bytes and rebuilds them from input that may be cut anywhere. A frame is
// one tag byte, four length bytes and the payload; encode_header yields the first five and
// payload_of the rest. The decoder keeps its place between calls, going from tag to length to
// payload and back. Payload bytes come in through decode, or straight into the decoder's buffer
// through payload_space and then commit_payload; both ways end in finish_frame. An error from
// decoding is final: the decoder stays failed.
void throw_exception_from_error(const IoError& e, const boost::source_location&) {
    // Only the text goes into the exception; a caller that needs the kind has to read it from the
    // IoError.
    throw std::runtime_error(e.text);
}

std::string over_limit_text(std::uint64_t n) {
    return fmt::format("tunnel frame of {} bytes exceeds limit", n);
}

// The view points into the frame and must not outlive it. Binary, Ping and Pong share the last
// branch.
std::string_view payload_of(const Frame& f) {
    return std::visit(
        [](const auto& v) -> std::string_view {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, frame::Text>)
                return v.text;
            else if constexpr (std::is_same_v<T, frame::Close>)
                return {};
            else
                return v.bytes;
        },
        f);
}

IoResult<std::array<char, frame_header_size>> encode_header(const Frame& f) {
    const std::uint64_t n = payload_of(f).size();
    if (n > frame_limit)
        return IoError{IoErrorKind::invalid_input, over_limit_text(n)};
    std::array<char, frame_header_size> h;
    // The variant index is the tag on the wire, so the order of Frame's alternatives has to match
    // the cases in finish_frame.
    h[0] = static_cast<char>(f.index());
    // Lowest byte first: 300 is 0x12c and goes out as 2c 01 00 00.
    for (int i = 0; i < 4; ++i)
        h[1 + i] = static_cast<char>((n >> (8 * i)) & 0xff);
    return h;
}

// Takes bytes off the front of the input and stops after one frame, leaving the rest for the next
// call. A frame of length 0 completes with its fourth length byte, without asking for more.
FrameDecoder::Step FrameDecoder::decode(std::string_view& in) {
    for (;;) {
        switch (state_) {
        case State::failed:
            return IoError{IoErrorKind::other, "tunnel frame reader failed earlier"};
        case State::kind:
            if (in.empty())
                return NeedMore{};
            kind_ = static_cast<std::uint8_t>(in.front());
            in.remove_prefix(1);
            length_have_ = 0;
            state_ = State::length;
            break;
        case State::length: {
            const std::size_t take = std::min(in.size(), 4 - length_have_);
            std::copy_n(in.data(), take, reinterpret_cast<char*>(length_bytes_) + length_have_);
            in.remove_prefix(take);
            length_have_ += take;
            if (length_have_ < 4)
                return NeedMore{};
            length_ = std::uint32_t(length_bytes_[0]) | std::uint32_t(length_bytes_[1]) << 8 |
                      std::uint32_t(length_bytes_[2]) << 16 | std::uint32_t(length_bytes_[3]) << 24;
            if (length_ > frame_limit) {
                state_ = State::failed;
                return IoError{IoErrorKind::invalid_data, over_limit_text(length_)};
            }
            // The string may have been moved into the last frame, so its content is unspecified
            // until cleared. Reserving at most 64 KiB keeps a header that announces a large
            // payload from claiming that memory before the bytes arrive.
            payload_.clear();
            payload_.shrink_to_fit();
            payload_.reserve(std::min<std::size_t>(length_, 65536));
            received_ = 0;
            state_ = State::payload;
            break;
        }
        case State::payload: {
            const std::size_t take = std::min(in.size(), length_ - received_);
            payload_.resize(received_); // drops room handed out before, if any
            payload_.append(in.data(), take);
            in.remove_prefix(take);
            received_ = payload_.size();
            if (received_ < length_)
                return NeedMore{};
            return finish_frame();
        }
        }
    }
}

std::span<char> FrameDecoder::payload_space(std::size_t max) {
    if (state_ != State::payload)
        return {};
    const std::size_t have = received_;
    // The room at most doubles a payload already past 64 KiB: with a long frame and a large max,
    // full reads get 65536, 65536, then 131072 bytes.
    const std::size_t n = std::min({max, length_ - have, std::max<std::size_t>(65536, have)});
    // Room handed out before and not filled stays, so small reads do not clear it again.
    if (payload_.size() < have + n)
        payload_.resize(have + n);
    filling_ = n;
    return {payload_.data() + have, n};
}

// Must follow a payload_space call that gave room. The count is capped at that room, which is then
// used up, so a repeated commit adds nothing.
FrameDecoder::Step FrameDecoder::commit_payload(std::size_t n) {
    received_ += std::min(n, filling_);
    filling_ = 0;
    if (received_ < length_)
        return NeedMore{};
    payload_.resize(received_);
    return finish_frame();
}

FrameDecoder::Step FrameDecoder::finish_frame() {
    state_ = State::kind;
    // The kind is judged only once the whole frame has been read.
    switch (kind_) {
    case 0:
        if (auto bad = utf8_error(payload_)) {
            state_ = State::failed;
            return IoError{IoErrorKind::invalid_data, *bad};
        }
        return Frame{frame::Text{std::move(payload_)}};
    case 1:
        return Frame{frame::Binary{std::move(payload_)}};
    case 2:
        return Frame{frame::Ping{std::move(payload_)}};
    case 3:
        return Frame{frame::Pong{std::move(payload_)}};
    case 4:
        payload_.clear(); // a Close carries nothing; stray bytes are dropped
        return Frame{frame::Close{}};
    default:
        state_ = State::failed;
        return IoError{IoErrorKind::invalid_data, fmt::format("unknown tunnel frame tag {}", kind_)};
    }
}

std::optional<IoError> FrameDecoder::end() const {
    switch (state_) {
    // Only the gap between two frames is a clean end; a lone tag byte has already moved the state
    // on to length.
    case State::kind:
        return std::nullopt;
    case State::length:
        return IoError{IoErrorKind::unexpected_eof, "failed to fill whole buffer"};
    case State::payload:
        return IoError{IoErrorKind::unexpected_eof, "tunnel frame truncated mid-payload"};
    case State::failed:
        break;
    }
    return IoError{IoErrorKind::other, "tunnel frame reader failed earlier"};
}

// Gives nothing for well-formed text, the empty string included. For e2 82 28 it reports 2 bytes
// from index 0, the part that was good before the mismatch; e2 82 alone is incomplete.
std::optional<std::string> utf8_error(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    auto invalid = [&](std::size_t len) {
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", len, i);
    };
    auto incomplete = [&] { return fmt::format("incomplete utf-8 byte sequence from index {}", i); };
    auto cont = [](unsigned char c) { return (c & 0xc0) == 0x80; };
    while (i < n) {
        // Skip plain ASCII eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t w;
            std::copy_n(p + i, 8, reinterpret_cast<unsigned char*>(&w));
            // The mask tests the top bit of each byte, so byte order does not matter. On a hit i
            // stays put, and the code below steps to the exact byte.
            if (w & 0x8080808080808080ull)
                break;
            i += 8;
        }
        // The skip can end exactly at n, where p[i] would be past the end.
        if (i >= n)
            break;
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        // The gaps are deliberate: 80 to bf cannot lead, c0 and c1 would be overlong, and f5
        // upwards lies beyond U+10FFFF.
        int width = b >= 0xc2 && b <= 0xdf ? 2 : b >= 0xe0 && b <= 0xef ? 3 : b >= 0xf0 && b <= 0xf4 ? 4 : 0;
        if (width == 0)
            return invalid(1);
        // The first continuation byte has a narrower range after some lead bytes.
        unsigned char lo = 0x80, hi = 0xbf;
        // The e0 and f0 bounds shut out overlong forms, ed shuts out surrogates (ed a0 80 would be
        // U+D800), and f4 shuts out values above U+10FFFF.
        if (b == 0xe0)
            lo = 0xa0;
        else if (b == 0xed)
            hi = 0x9f;
        else if (b == 0xf0)
            lo = 0x90;
        else if (b == 0xf4)
            hi = 0x8f;
        if (i + 1 >= n)
            return incomplete();
        if (p[i + 1] < lo || p[i + 1] > hi)
            return invalid(1);
        for (int k = 2; k < width; ++k) {
            if (i + k >= n)
                return incomplete();
            if (!cont(p[i + k]))
                return invalid(static_cast<std::size_t>(k));
        }
        i += static_cast<std::size_t>(width);
    }
    return std::nullopt;
}

} // namespace zuvo::tunnel
