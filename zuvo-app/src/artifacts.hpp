// The artifact folder and the assembly of artifacts that a daemon sends in chunks: each chunk is
// appended to "<name>.partial" and only a file whose SHA-256 matches is renamed to its name.
#pragma once

#include "host.hpp"

#include <zuvo/util/error.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zuvo::app {

// The download folder named in the user's user-dirs.dirs ("$HOME/…" or an absolute path), if
// any; the file is read from $XDG_CONFIG_HOME when that is absolute, else ~/.config.
std::optional<std::filesystem::path> xdg_download_dir(const Host& host,
                                                      const std::filesystem::path& home);

// The folder downloads and artifacts go to: the user's download folder (XDG user directories),
// else ~/Downloads, else the app's cache folder; "resolve download dir: …" when there is none.
util::Result<std::filesystem::path> resolve_artifact_dir(const Host& host);

// Refuses a file name from outside that is not one plain component: empty, ".", "..", a
// separator, NUL or another control character.
util::Result<void> check_artifact_filename(std::string_view name);

struct ArtifactChunk {
    std::string_view filename;
    std::uint64_t offset = 0;
    std::uint64_t total_size = 0;
    std::span<const std::uint8_t> data;
    std::string_view sha256; // of the whole file, lower-case hex
    bool last = false;
};

// Stores one chunk in `dir`. Nothing for an ordinary chunk, the final path for the last one.
// A chunk must start where the bytes written so far end (offset 0 starts afresh) and stay
// within the declared size; the partial file is opened without following links and removed on
// every failure once it has been named.
util::Result<std::optional<std::filesystem::path>>
write_artifact_chunk(const std::filesystem::path& dir, const ArtifactChunk& chunk);

} // namespace zuvo::app
