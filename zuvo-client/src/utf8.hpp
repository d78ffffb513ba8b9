// UTF-8 checks and lossy decoding of bytes that come from the operating system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zuvo::client {

bool is_valid_utf8(std::string_view bytes);

// Replaces every invalid sequence (each maximal invalid subpart) with U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// `text` without white space (space, tab, line feed, carriage return, form feed, vertical tab)
// at either end.
std::string_view trim(std::string_view text);

// Number of characters (code points) of valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

// Pads valid UTF-8 text with spaces on the right to `width` characters; never cuts it.
std::string pad_right(std::string_view text, std::size_t width);

} // namespace zuvo::client
