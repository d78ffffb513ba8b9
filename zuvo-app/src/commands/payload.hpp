// Size ceilings of the base64 payloads the page hands to commands, checked on the text's length
// before anything is decoded, so an oversized payload costs no second copy of itself.
#pragma once

#include <zuvo/util/error.hpp>

#include <cstdint>
#include <string_view>

namespace zuvo::app::commands {

// A note's upload: the limit of the file uploads.
inline constexpr std::uint64_t note_payload_limit = 26214400;
// A client artifact handed over by the page: the ceiling of an update's artifact.
inline constexpr std::uint64_t artifact_payload_limit = 536870912;
// A file the page saves to this machine or stages for the clipboard: 512 MiB.
inline constexpr std::uint64_t local_file_payload_limit = 512ull * 1024 * 1024;

// The length that a base64 text decodes to, padding counted, from its length and its last two
// characters alone.
std::uint64_t base64_decoded_length(std::string_view text);

// Refuses a payload that decodes to more than `limit` bytes: "{what} too large ({} bytes; max
// {})".
util::Result<void> check_payload_size(std::string_view text, std::uint64_t limit,
                                      std::string_view what);

} // namespace zuvo::app::commands
