// The artifact folder and the assembly of artifacts that a daemon sends in chunks: only for a
// download the app asked for, each chunk is appended to a "<name>.partial" file the download
// created, and only a file whose SHA-256 matches is renamed to its name, never over a file.
#pragma once

#include "local/host.hpp"

#include <zuvo/util/error.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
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
// else ~/Downloads when that folder exists, else the app's cache folder ($XDG_CACHE_HOME/zuvo
// when absolute, else ~/.cache/zuvo); "resolve download dir: …" when there is none.
util::Result<std::filesystem::path> resolve_artifact_dir(const Host& host);

// The folder a file download goes to: the user's download folder, else ~/Downloads (made when
// missing); "resolve download dir: …" without a home folder.
util::Result<std::filesystem::path> resolve_download_dir(const Host& host);

// The host (and port) of an address, without user information: what the user is shown as the
// source of an update from a manifest.
std::string origin_host(std::string_view url);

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

// The SHA-256 of a regular file's whole content, 64 lower-case hex digits.
util::Result<std::string> file_sha256(const std::filesystem::path& path);

// The path as text when the file there has exactly the digest `expected`, else nothing.
std::optional<std::string> verified_path(const std::filesystem::path& path,
                                         std::string_view expected);

// The app's own record of the artifacts it downloaded and verified (the name they were asked
// under, where they lie, their digest) and of the partial downloads it created. An update is
// applied only from a recorded artifact, and only while its content still has that digest; a
// staged artifact is found through this record, never by hashing the user's other files; and
// only a partial file recorded here is resumed or removed.
class VerifiedArtifacts {
public:
    // What the record knows of one artifact: its digest, where it came from (a node's address
    // or a manifest's host) and whether its release signature verified.
    struct Facts {
        std::string sha256;
        std::string source;
        bool signed_release = false;
    };
    void add(const std::filesystem::path& path, std::string sha256, std::string name = {},
             std::string source = {}, bool signed_release = false);
    // Records that the artifact at `path` is a signed release, when its digest is `sha256`.
    void mark_signed(const std::filesystem::path& path, std::string_view sha256);
    std::optional<std::string> sha256_of(const std::filesystem::path& path) const;
    std::optional<Facts> facts_of(const std::filesystem::path& path) const;
    // The artifact recorded under `name` with exactly the digest `sha256` whose file still has
    // that digest; its path.
    std::optional<std::filesystem::path> staged(std::string_view name,
                                                std::string_view sha256) const;

    // The partial file this app created for the download of `name` with `sha256`.
    void keep_partial(std::string_view name, std::string_view sha256, std::filesystem::path p);
    std::optional<std::filesystem::path> partial(std::string_view name,
                                                 std::string_view sha256) const;
    void drop_partial(std::string_view name, std::string_view sha256);

private:
    struct Entry {
        std::string name;
        Facts facts;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
    std::map<std::string, std::filesystem::path, std::less<>> partials_;
};

// One chunked download the app asked for: the partial file it created, once it has.
struct ArtifactDownload {
    std::optional<std::filesystem::path> partial;
};

// The chunked downloads the app asked a daemon for, by artifact kind ("cli", …). Chunks of a
// kind nobody asked for are refused, so a daemon cannot write files on its own.
class ArtifactDownloads {
public:
    // Expects the chunks of one download of `kind` (a fresh one when one was expected).
    void expect(std::string kind);
    // The download of `kind`, or none when none was asked for.
    std::optional<ArtifactDownload> find(std::string_view kind) const;
    // Keeps what the download of `kind` has made so far, when it is still expected.
    void update(std::string_view kind, ArtifactDownload download);
    // The download of `kind` is over.
    void finish(std::string_view kind);

private:
    mutable std::mutex mutex_;
    std::map<std::string, ArtifactDownload, std::less<>> downloads_;
};

// Stores one chunk of `download` in `dir`. Nothing for an ordinary chunk, the final path for
// the last one. A chunk at offset 0 starts a fresh partial file, created exclusively (a
// numbered name when "<name>.partial" is taken: a file the app did not create is never
// opened); later chunks go to that file, must start where its bytes end and stay within the
// declared size, which may not pass the update size ceiling. The verified file is renamed to the
// first free name of `filename` and its numbered forms. On failure the partial file is removed,
// except after a failed rename, which leaves the verified file in place.
util::Result<std::optional<std::filesystem::path>>
write_artifact_chunk(const std::filesystem::path& dir, ArtifactDownload& download,
                     const ArtifactChunk& chunk);

} // namespace zuvo::app
