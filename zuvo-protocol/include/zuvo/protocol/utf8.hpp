// UTF-8 validation for text about to go out in a WebSocket text frame.
#pragma once

#include <cstddef>
#include <string_view>

namespace zuvo::protocol {

// The offset of the first byte that does not start or continue a well-formed UTF-8 sequence
// (overlong forms, surrogates and code points above U+10FFFF are not well-formed), or npos.
std::size_t find_invalid_utf8(std::string_view s) noexcept;

inline bool is_valid_utf8(std::string_view s) noexcept {
    return find_invalid_utf8(s) == std::string_view::npos;
}

} // namespace zuvo::protocol
