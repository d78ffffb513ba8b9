// Byte fields: strict standard base64 with canonical padding.
#pragma once

#include <zuvo/protocol/error.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::protocol {

using Bytes = std::vector<std::uint8_t>;

namespace base64 {

// Padded standard base64 of `data`; the empty input gives the empty text.
std::string encode(std::span<const std::uint8_t> data);
void encode_append(std::string& out, std::span<const std::uint8_t> data);

// Strict decode: standard alphabet only, padding required and canonical, zero leftover bits.
// On failure the error (kind custom) carries the decoder's description, for example
// "Invalid symbol 33, offset 2.".
Result<Bytes> decode(std::string_view text);

} // namespace base64
} // namespace zuvo::protocol
