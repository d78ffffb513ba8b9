// Update downloads: the update HTTP client, address and size helpers, and the verified artifact
// download into memory or into a folder.
#pragma once

#include <zuvo/protocol/updates.hpp>
#include <zuvo/util/error.hpp>
#include <zuvo/util/http.hpp>
#include <zuvo/util/sha256.hpp>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::util::remote_update {

// Ceiling on an artifact's declared size and on the bytes received for it.
inline constexpr std::uint64_t size_ceiling = 536870912;
// First capacity of an in-memory download; the buffer grows past it as needed.
inline constexpr std::uint64_t max_initial_reserve = 67108864;
// A progress report follows once more than this many bytes arrived since the last one.
inline constexpr std::uint64_t progress_step = 999999;
inline constexpr std::string_view user_agent = "zuvo-self-update/0.1.0";
// Time limit of a manifest request, body included.
inline constexpr http::Milliseconds manifest_time_limit{std::chrono::seconds(20)};
// How much of an unreadable manifest body its error shows, in characters.
inline constexpr std::size_t manifest_excerpt_chars = 200;
// The longest version a manifest may give, in characters.
inline constexpr std::size_t max_version_chars = 64;

struct ClientTimeouts {
    http::Milliseconds request{std::chrono::seconds(600)};
    http::Milliseconds connect{std::chrono::seconds(10)};
};

// The update client: user agent, optional bearer token (sensitive header), time limits.
Result<http::Client> build_client(const std::optional<std::string>& token,
                                  const ClientTimeouts& timeouts = {});
// The same from a given base (tests pass one that trusts their own CA).
Result<http::Client> build_client(http::ClientBuilder base, const std::optional<std::string>& token,
                                  const ClientTimeouts& timeouts = {});

Result<void> validate_size(std::uint64_t size);

// The download address of an artifact: its own address when absolute, else relative to the
// manifest's folder. No normalisation.
std::string resolve_artifact_url(std::string_view manifest_url, std::string_view artifact_url);

std::string_view current_platform_string();

// The fields of a manifest artifact that a download and its release check need.
struct ArtifactRef {
    std::string url;                        // absolute, or relative to the manifest's folder
    std::string filename;                   // the name to store it under
    std::string sha256;                     // hexadecimal digest, either letter case
    std::uint64_t size = 0;                 // declared size in bytes
    std::optional<std::string> signature{}; // the publisher's, base64 Ed25519 over the statement
    // What the release statement names besides the above: the artifact's kind and platform and
    // the manifest's version.
    protocol::RemoteArtifactKind kind = protocol::RemoteArtifactKind::daemon;
    std::string platform{};
    std::string version{};

    static ArtifactRef of(const protocol::RemoteArtifact& a, std::string_view manifest_version) {
        return {a.url,       a.filename, a.sha256,   a.size,
                a.signature, a.kind,     a.platform, std::string(manifest_version)};
    }
};

// What a release signature signs: the UTF-8 text "zuvo-release-v1\n{kind}\n{platform}\n
// {version}\n{filename}\n{size}\n{sha256}\n" of the artifact, its fields as the manifest gives
// them. Signing the statement, not the bare bytes, ties the bytes to their kind, platform,
// version and name: a signed old build cannot be offered as a newer version, nor the tool as
// the daemon.
std::string release_statement(const ArtifactRef& artifact);

// True when two hexadecimal digests are the same, letters compared without ASCII case.
bool same_digest(std::string_view a, std::string_view b);

// A hexadecimal digest as it is shown and recorded: its letters in lower case.
std::string lower_digest(std::string_view digest);

// True when both absolute http(s) addresses have the same scheme, host and port (a missing
// port is the scheme's own); the update token goes only to the manifest's own origin.
bool same_origin(std::string_view a, std::string_view b);

// The host (and port) of an address, as an update's source is shown to the user: no scheme,
// user-info part or path.
std::string source_host(std::string_view url);

// An address fit for logs and error texts: the user-info part and every query value are
// replaced by "***", since either may carry a credential.
std::string redact_url(std::string_view url);

// Whether `version` is a version both programs accept from a manifest: 1 to 64 of the
// characters 0-9, A-Z, a-z, ".", "+" and "-". Any other text (spaces of any kind, line breaks,
// controls, format characters) could pass for another version or lay out its own lines and
// paragraphs where the version is shown.
bool plain_version(std::string_view version);

// Refuses a manifest whose version is not plain_version, naming it with every character
// outside that set written as "\u{..}".
Result<void> check_manifest_version(std::string_view version);

// Fetches and reads the manifest at `manifest_url` within `limit` (body included); a manifest
// whose version is not plain_version is refused.
boost::asio::awaitable<Result<protocol::RemoteUpdateManifest>>
fetch_manifest(http::Client client, std::string manifest_url,
               http::Milliseconds limit = manifest_time_limit);

// The first artifact of the manifest with this kind and exactly this platform text, or none.
const protocol::RemoteArtifact* find_artifact(const protocol::RemoteUpdateManifest& manifest,
                                              protocol::RemoteArtifactKind kind,
                                              std::string_view platform);

// Called with (bytes received so far, declared size), on the thread that reads the body,
// between chunks.
using Progress = std::function<void(std::uint64_t received, std::uint64_t total)>;
// Receives every body chunk in order; its error ends the download unchanged.
using ChunkSink = std::function<Result<void>(std::string_view chunk)>;

// The per-chunk checks of a download, free of I/O: ceiling, digest, sink, progress.
class ArtifactStream {
public:
    ArtifactStream(const ArtifactRef& artifact, const Progress* progress, const ChunkSink* sink)
        : artifact_(artifact), progress_(progress), sink_(sink) {}

    Result<void> on_chunk(std::string_view chunk);
    // After the last chunk: the digest check.
    Result<void> finish();

private:
    const ArtifactRef& artifact_;
    const Progress* progress_;
    const ChunkSink* sink_;
    Sha256 digest_;
    std::uint64_t received_ = 0;
    std::uint64_t last_report_ = 0;
};

// Fetches the artifact and hands its body to `sink`, checking the declared size, the received
// size and the SHA-256 digest. The client's token goes with the request only when the artifact's
// address has the manifest's origin.
boost::asio::awaitable<Result<void>> stream_artifact(http::Client client, std::string manifest_url,
                                                     ArtifactRef artifact, Progress progress,
                                                     ChunkSink sink);

boost::asio::awaitable<Result<std::vector<std::uint8_t>>>
download_artifact(http::Client client, std::string manifest_url, ArtifactRef artifact,
                  Progress progress = {});

// Downloads into `dest_dir`/`filename` through a partial file created afresh ("<filename>.partial"
// or a numbered form of it; a file already there is never opened), renamed into place only after
// the digest matched, to the first free name of `filename` and its numbered forms (nothing is
// replaced). Returns the final path.
boost::asio::awaitable<Result<std::filesystem::path>>
download_artifact_to(http::Client client, std::string manifest_url, ArtifactRef artifact,
                     std::filesystem::path dest_dir, Progress progress = {});

// Checks `data` against the artifact's SHA-256 and size and, with a pinned release key, its
// signature over the release statement, before the bytes: true when signed, false without a
// key (the artifact is unsigned). An error names what failed.
Result<bool> check_release(const ArtifactRef& artifact, std::string_view data);

// The file that keeps, for each kind, the highest version whose release signature verified:
// "release-floors.json" in a program's own configuration folder.
std::filesystem::path release_floors_file(const std::filesystem::path& config_dir);

// The floor kept for `kind` in `floors` (a missing or unreadable file keeps none).
std::optional<std::string> release_floor(const std::filesystem::path& floors,
                                         protocol::RemoteArtifactKind kind);

// With a pinned release key, refuses an artifact whose version is not newer than `running`
// (the version installed now; none when unknown) or lies below the floor kept for its kind in
// `floors` (none: no floor kept). Without a key nothing is refused: an unsigned update is the
// user's choice, an older one included.
Result<void> check_release_version(const ArtifactRef& artifact,
                                   std::optional<std::string_view> running,
                                   const std::optional<std::filesystem::path>& floors);

// Keeps `version` as the floor of `kind` unless a higher one is kept: the file is written whole
// (a temporary file in its folder, mode 0600, renamed over it), its folder made 0700 when new.
Result<void> raise_release_floor(const std::filesystem::path& floors,
                                 protocol::RemoteArtifactKind kind, std::string_view version);

// check_release_version, then check_release on the downloaded bytes and, when signed, the new
// floor: what every signed install goes through. True when signed.
Result<bool> check_signed_install(const ArtifactRef& artifact, std::string_view data,
                                  std::optional<std::string_view> running,
                                  const std::optional<std::filesystem::path>& floors);

// Refuses a file name that is not one safe path component.
Result<void> check_artifact_filename(std::string_view name);

} // namespace zuvo::util::remote_update
