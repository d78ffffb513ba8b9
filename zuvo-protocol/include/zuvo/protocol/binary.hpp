// Binary output frames: kind, 16-byte session id, big-endian sequence number, payload.
#pragma once

#include <zuvo/protocol/base64_bytes.hpp>
#include <zuvo/protocol/uuid.hpp>

#include <cstdint>
#include <optional>
#include <span>

namespace zuvo::protocol {

struct BinaryFrame {
    std::uint8_t kind = 0; // 1 terminal output, 2 decoded but unused
    Uuid session_id;
    std::uint64_t seq = 0;
    Bytes data; // the payload, copied once out of the frame

    friend bool operator==(const BinaryFrame&, const BinaryFrame&) = default;
};

inline constexpr std::size_t binary_frame_header_size = 25;

// Decodes one binary frame; none when it is shorter than 25 bytes or its kind is not 1 or 2.
std::optional<BinaryFrame> decode_frame(std::span<const std::uint8_t> frame);

} // namespace zuvo::protocol
