// What the hook commands read besides the daemon: the hook payload on standard input and the
// agent's transcript (one JSON value per line).
#pragma once

#include <zuvo/util/error.hpp>

#include <boost/json/value.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace zuvo::client::hooks {

// The payload on file descriptor `fd`: none when it is a terminal, when reading fails or
// passes `limit`, when the text is not UTF-8, or when it is not one JSON value.
std::optional<boost::json::value> read_hook_payload(int fd, std::chrono::milliseconds limit);

// The payload's `transcript_path` when it is a string, trimmed; none when empty.
std::optional<std::string> transcript_path_of(const std::optional<boost::json::value>& payload);

// The longest transcript line that is looked at; longer lines are skipped like unreadable ones.
inline constexpr std::size_t max_transcript_line = 32u << 20;

// The text of the last assistant line of the transcript at `path`, or none. Lines that are not
// UTF-8 or not JSON are skipped; a read error ends the scan with the text kept so far. Memory
// stays bounded by one line whatever the file's size.
util::Result<std::optional<std::string>>
extract_last_assistant_message(const std::filesystem::path& path,
                               std::size_t max_line = max_transcript_line);

// The text one transcript line gives, if any.
std::optional<std::string> assistant_text(std::string_view line);

} // namespace zuvo::client::hooks
