// Whole-file writes of the app's own JSON files: a temporary file beside the target and a
// rename, one lock per file so a read-change-write never interleaves with another, and an
// unreadable file moved aside instead of being overwritten.
#pragma once

#include <zuvo/util/error.hpp>
#include <zuvo/util/file_name.hpp>

#include <boost/json/value.hpp>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zuvo::app {

// Replaces `path` with `text`: written to a fresh temporary file in the same folder (created
// with `mode` before the file-creation mask), flushed, then renamed over the target. A reader
// sees the old file or the new one, never a part. The temporary file is removed on failure.
util::Result<void> replace_file(const std::filesystem::path& path, std::string_view text,
                                mode_t mode);

// Numbered names and the rename to the first free one.
using util::numbered_name;
using util::rename_unique;

// Renames an unreadable file to "<name>.corrupt-<YYYYMMDDTHHMMSSZ>" (a counter is added when
// that name is taken) and returns the new path.
util::Result<std::filesystem::path> move_aside(const std::filesystem::path& path,
                                               std::chrono::system_clock::time_point now);

// Creates `dir` and its missing ancestors, each new one with `mode` before the file-creation
// mask; folders that exist are left as they are.
util::Result<void> create_dirs(const std::filesystem::path& dir, mode_t mode);

// Creates `dir` as `create_dirs` does with 0700, then closes it to others when it exists open
// and belongs to this user (a folder that holds tokens or logs).
util::Result<void> create_private_dirs(const std::filesystem::path& dir);

// The lock of one file, by its path as given; the same path always gives the same mutex.
std::mutex& file_lock(const std::filesystem::path& path);

// JSON with a line feed and two spaces of indentation per level, "key": value pairs, `[]` and
// `{}` for empty containers, and no trailing line feed.
std::string pretty_json(const boost::json::value& v);

// Reads a whole file; an error carries the system's text.
util::Result<std::string> read_file(const std::filesystem::path& path);

} // namespace zuvo::app
