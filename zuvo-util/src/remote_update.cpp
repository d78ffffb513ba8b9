// The update client, the manifest address and size helpers, and verified artifact downloads.
#include <zuvo/util/remote_update.hpp>

#include <zuvo/protocol/wire.hpp>
#include <zuvo/util/file_name.hpp>
#include <zuvo/util/release_key.hpp>
#include <zuvo/util/version.hpp>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

namespace zuvo::util::remote_update {

namespace fs = std::filesystem;

// Fetches an update manifest over HTTP, then downloads the artifacts it names and decides whether
// they may be installed. A download runs through stream_artifact, which resolves the address
// against the manifest's, feeds chunks to an ArtifactStream that counts, hashes and forwards them,
// and compares the digest once the body has ended. download_artifact collects the chunks in
// memory, download_artifact_to in a partial file that is renamed at the end. Complete data is
// judged by check_release; check_signed_install puts the version rules before it and afterwards
// records an accepted signed version in a JSON file of floors, one per artifact kind.
Result<http::Client> build_client(const std::optional<std::string>& token,
                                  const ClientTimeouts& timeouts) {
    return build_client(http::client_builder(), token, timeouts);
}

Result<http::Client> build_client(http::ClientBuilder base, const std::optional<std::string>& token,
                                  const ClientTimeouts& timeouts) {
    std::vector<http::Header> headers{{"User-Agent", std::string(user_agent), false}};
    if (token) {
        // A line break inside the token would end the header early and start another one, so such
        // a value is refused before the client sees it. The error text leaves the token out.
        std::string value = "Bearer " + *token;
        // Header values may hold tab, visible ASCII and any byte from 128 up; nothing else.
        for (unsigned char c : value)
            if ((c < 0x20 && c != '\t') || c == 0x7f)
                return Error::msg(
                    "invalid bearer token (cannot encode as header): failed to parse header value");
        // The true flag marks the header as sensitive, which is what lets stream_artifact leave it
        // out for another origin.
        headers.push_back({"Authorization", std::move(value), true});
    }
    auto client = base.default_headers(std::move(headers))
                      .timeout(timeouts.request)
                      .connect_timeout(timeouts.connect)
                      .build();
    if (!client)
        return std::move(client).error().context("failed to build HTTP client");
    return client;
}

// The bound is inclusive. This judges only the declared size; ArtifactStream::on_chunk applies the
// same ceiling to the bytes that really arrive.
Result<void> validate_size(std::uint64_t size) {
    if (size > size_ceiling)
        return Error::msg(fmt::format("artifact size {} exceeds remote-update ceiling of {} bytes",
                                      size, size_ceiling));
    return {};
}

std::string resolve_artifact_url(std::string_view manifest_url, std::string_view artifact_url) {
    if (artifact_url.starts_with("http://") || artifact_url.starts_with("https://"))
        return std::string(artifact_url);
    auto slash = manifest_url.rfind('/');
    if (slash == std::string_view::npos || slash == 0)
        return std::string(artifact_url);
    return fmt::format("{}/{}", manifest_url.substr(0, slash), artifact_url);
}

std::string_view current_platform_string() {
    return "linux-x64";
}

namespace {

// Folds only A to Z, by hand, so the result does not depend on the locale as tolower would.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// Filled by origin_of in a form that can be compared member by member: scheme and host in lower
// case, the port never empty, an IPv6 host still in its brackets.
struct Origin {
    std::string scheme, host, port;
};

// The authority of an address ("host" or "host:port"), without its user-info part.
std::string_view authority_of(std::string_view url) {
    const auto scheme = url.find("://");
    auto rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    rest = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos)
        rest.remove_prefix(at + 1);
    return rest;
}

// Gives nullopt for an address without "://", a scheme other than http and https, an unclosed
// bracket or an empty host.
std::optional<Origin> origin_of(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos)
        return std::nullopt;
    Origin o;
    for (const char c : url.substr(0, colon))
        o.scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (o.scheme != "http" && o.scheme != "https")
        return std::nullopt;
    const std::string_view authority = authority_of(url);
    std::string_view host = authority, port;
    // An IPv6 host holds colons itself, so its port is looked for only after the bracket: in
    // "[::1]:8443" the bracket closes at index 4, the host is the first 5 characters and the port
    // starts at index 6.
    if (authority.starts_with('[')) {
        const auto end = authority.find(']');
        if (end == std::string_view::npos)
            return std::nullopt;
        host = authority.substr(0, end + 1);
        if (end + 1 < authority.size() && authority[end + 1] == ':')
            port = authority.substr(end + 2);
    } else if (const auto c = authority.rfind(':'); c != std::string_view::npos) {
        host = authority.substr(0, c);
        port = authority.substr(c + 1);
    }
    for (const char c : host)
        o.host += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    o.port = port.empty() ? (o.scheme == "https" ? "443" : "80") : std::string(port);
    if (o.host.empty())
        return std::nullopt;
    return o;
}

// Control characters written as \u{..} so an error text stays on one line and inert.
std::string escape_controls(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f)
            out += fmt::format("\\u{{{:x}}}", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

} // namespace

// Keeps an explicit port and the letter case as given.
std::string source_host(std::string_view url) {
    return std::string(authority_of(url));
}

bool same_digest(std::string_view a, std::string_view b) {
    return equals_ignoring_ascii_case(a, b);
}

std::string lower_digest(std::string_view digest) {
    std::string out(digest);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// An address origin_of cannot read matches nothing, not even itself, so in doubt stream_artifact
// sends its request without the token.
bool same_origin(std::string_view a, std::string_view b) {
    const auto x = origin_of(a), y = origin_of(b);
    return x && y && x->scheme == y->scheme && x->host == y->host && x->port == y->port;
}

std::string redact_url(std::string_view url) {
    std::string out;
    std::string_view rest = url;
    if (auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
        out.append(rest.substr(0, scheme_end + 3));
        rest.remove_prefix(scheme_end + 3);
        const auto authority_end = std::min(rest.find_first_of("/?#"), rest.size());
        const auto at = rest.substr(0, authority_end).rfind('@');
        if (at != std::string_view::npos) {
            out += "***";
            // Removes up to the "@" but not the sign itself, so the output still shows that user
            // info was present.
            rest.remove_prefix(at);
        }
    }
    const auto query = rest.find('?');
    if (query == std::string_view::npos)
        return out.append(rest);
    out.append(rest.substr(0, query + 1));
    rest.remove_prefix(query + 1);
    const auto fragment = std::min(rest.find('#'), rest.size());
    std::string_view params = rest.substr(0, fragment);
    bool first = true;
    while (true) {
        // With no "&" left, amp becomes the size of params, which marks the last item and ends the
        // loop. Empty items keep their separators: "a=1&&b" gives "a=***&&***".
        const auto amp = std::min(params.find('&'), params.size());
        std::string_view item = params.substr(0, amp);
        if (!first)
            out += '&';
        first = false;
        if (!item.empty()) {
            const auto eq = item.find('=');
            // A bare item may be a credential itself.
            out += eq == std::string_view::npos ? std::string("***")
                                                : std::string(item.substr(0, eq + 1)) + "***";
        }
        if (amp == params.size())
            break;
        params.remove_prefix(amp + 1);
    }
    return out.append(rest.substr(fragment));
}

namespace {

// The length of the UTF-8 sequence that begins `text` (not empty), or 0 when none does.
std::size_t utf8_sequence(std::string_view text) {
    // The top bits of the first byte give the length: 0xE2 & 0xF0 is 0xE0, so three bytes. A
    // continuation byte in first place matches no pattern and gives 0. Reading text[0] is why the
    // caller must not pass empty text.
    const auto b = static_cast<unsigned char>(text[0]);
    const std::size_t len = b < 0x80             ? 1
                            : (b & 0xE0) == 0xC0 ? 2
                            : (b & 0xF0) == 0xE0 ? 3
                            : (b & 0xF8) == 0xF0 ? 4
                                                 : 0;
    if (len == 0 || len > text.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80)
            return 0;
    return len;
}

// The first `count` characters of `text`, bytes that are not UTF-8 each read as U+FFFD.
std::string leading_chars(std::string_view text, std::size_t count) {
    std::string out;
    std::size_t i = 0;
    // n counts characters while i counts bytes, so a sequence is never cut in half. An invalid
    // byte uses up one character and one byte, and reading resumes right after it.
    for (std::size_t n = 0; n < count && i < text.size(); ++n) {
        if (const std::size_t len = utf8_sequence(text.substr(i))) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

bool version_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           c == '.' || c == '+' || c == '-';
}

} // namespace

// The limit is compared with bytes, which equals characters here because the allowed ones are all
// ASCII.
bool plain_version(std::string_view version) {
    return !version.empty() && version.size() <= max_version_chars &&
           std::all_of(version.begin(), version.end(), version_char);
}

Result<void> check_manifest_version(std::string_view version) {
    if (plain_version(version))
        return {};
    // Shown inert: the allowed characters as they are, every other one as its code point (a
    // byte that is not UTF-8 as U+FFFD), the first 64 characters only.
    std::string shown;
    std::size_t i = 0;
    for (std::size_t n = 0; i < version.size() && n < max_version_chars; ++n) {
        const std::size_t len = utf8_sequence(version.substr(i));
        if (len == 1 && version_char(version[i])) {
            shown += version[i++];
            continue;
        }
        std::uint32_t cp = 0xFFFD;
        if (len != 0) {
            cp = static_cast<unsigned char>(version[i]) & (len == 1 ? 0x7F : 0x3F >> (len - 1));
            for (std::size_t k = 1; k < len; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(version[i + k]) & 0x3F);
        }
        shown += fmt::format("\\u{{{:x}}}", cp);
        i += len == 0 ? 1 : len;
    }
    // Bytes left over mean the loop stopped at the character limit, so the ellipsis marks a
    // shortened version.
    if (i < version.size())
        shown += "\u2026";
    return Error::msg(fmt::format("refusing the manifest: its version \"{}\" is not 1 to {} of the "
                                  "characters 0-9, A-Z, a-z, \".\", \"+\" and \"-\"",
                                  shown, max_version_chars));
}

// The by-value parameters live in the coroutine's frame and stay valid across co_await; as
// references or views they could dangle once the caller moves on.
boost::asio::awaitable<Result<protocol::RemoteUpdateManifest>>
fetch_manifest(http::Client client, std::string manifest_url, http::Milliseconds limit) {
    // This function's own messages use the redacted address; only the request gets the full one,
    // since a query may carry a credential.
    const std::string shown = redact_url(manifest_url);
    spdlog::info("fetching remote update manifest url={}", escape_controls(shown));

    http::RequestOptions options;
    options.timeout = limit;
    auto response = co_await client.get(manifest_url, options);
    if (!response) {
        auto failure = response.error();
        if (failure.stage == http::Failure::Stage::body)
            co_return std::move(failure.error)
                .context(fmt::format("reading manifest body from {}", shown));
        co_return std::move(failure.error).context(fmt::format("fetching manifest from {}", shown));
    }
    if (response->status < 200 || response->status > 299)
        co_return Error::msg(fmt::format("manifest fetch failed: HTTP {}: {}",
                                         http::status_text(response->status), response->body));

    auto manifest = protocol::from_str<protocol::RemoteUpdateManifest>(response->body);
    if (!manifest) {
        std::string excerpt;
        protocol::detail::append_quoted_debug(
            excerpt, leading_chars(response->body, manifest_excerpt_chars));
        co_return Error(manifest.error())
            .context(fmt::format("parsing manifest body as JSON (first 200 bytes: {})", excerpt));
    }
    // Checked before anything uses the version, which is why the log line below can print it
    // without escaping.
    if (auto plain = check_manifest_version(manifest->version); !plain)
        co_return std::move(plain).error();
    spdlog::info("remote manifest received version={} artifacts={}", manifest->version,
                 manifest->artifacts.size());
    co_return std::move(*manifest);
}

// The first match wins and the platform must match exactly. The pointer leads into the manifest,
// so it is valid only while that lives and its artifact list is unchanged; nullptr means no match.
const protocol::RemoteArtifact* find_artifact(const protocol::RemoteUpdateManifest& manifest,
                                              protocol::RemoteArtifactKind kind,
                                              std::string_view platform) {
    for (const auto& a : manifest.artifacts)
        if (a.kind == kind && a.platform == platform)
            return &a;
    return nullptr;
}

Result<void> ArtifactStream::on_chunk(std::string_view chunk) {
    const std::uint64_t n = chunk.size();
    // The sum stops at the largest value instead of wrapping: a wrapped count would be small again
    // and slip under the ceiling.
    received_ = received_ > std::numeric_limits<std::uint64_t>::max() - n
                    ? std::numeric_limits<std::uint64_t>::max()
                    : received_ + n;
    // The chunk that crosses the ceiling is refused before it is hashed or reaches the sink.
    if (received_ > size_ceiling)
        return Error::msg(fmt::format("artifact body exceeded {} bytes - refusing", size_ceiling));
    digest_.update(chunk);
    // Both the pointer and the callable behind it are tested, so a sink is optional, as is
    // progress below.
    if (sink_ != nullptr && *sink_)
        if (auto r = (*sink_)(chunk); !r)
            return r;
    // Reports come once more than progress_step bytes have arrived since the last one, and also
    // when the count equals the declared size, so a short last stretch is still reported.
    if (progress_ != nullptr && *progress_ &&
        (received_ - last_report_ > progress_step || received_ == artifact_.size)) {
        last_report_ = received_;
        (*progress_)(received_, artifact_.size);
    }
    return {};
}

// Call it after the last chunk. Letter case is ignored because a manifest may write its digest in
// capitals.
Result<void> ArtifactStream::finish() {
    std::string actual = digest_.finish_hex();
    if (!equals_ignoring_ascii_case(actual, artifact_.sha256))
        return Error::msg(fmt::format("sha256 mismatch for {} (expected {}, got {})",
                                      artifact_.filename, artifact_.sha256, actual));
    return {};
}

// The sink receives bytes before the digest is known, so a caller must not use what it collected
// until this has succeeded.
boost::asio::awaitable<Result<void>> stream_artifact(http::Client client, std::string manifest_url,
                                                     ArtifactRef artifact, Progress progress,
                                                     ChunkSink sink) {
    if (auto r = validate_size(artifact.size); !r)
        co_return r;
    const std::string url = resolve_artifact_url(manifest_url, artifact.url);
    const std::string shown = redact_url(url);
    spdlog::info("downloading remote update artifact url={} filename={} expected_size={}",
                 escape_controls(shown), escape_controls(artifact.filename), artifact.size);

    // The stream keeps pointers to progress and sink, and the handler below refers to the stream.
    // All three live in this coroutine's frame, so they outlast the request.
    ArtifactStream stream(artifact, &progress, &sink);
    http::ChunkHandler on_chunk = [&stream](std::string_view chunk) {
        return stream.on_chunk(chunk);
    };
    // The token is the manifest's host's: an artifact elsewhere is asked for without it.
    http::RequestOptions options;
    options.omit_sensitive_headers = !same_origin(manifest_url, url);
    auto response = co_await client.get(url, std::move(options), std::move(on_chunk));
    if (!response) {
        auto failure = response.error();
        switch (failure.stage) {
        case http::Failure::Stage::send:
            co_return std::move(failure.error)
                .context(fmt::format("fetching artifact from {}", shown));
        case http::Failure::Stage::body:
            co_return std::move(failure.error)
                .context(fmt::format("reading artifact chunk from {}", shown));
        // The handler's error comes from ArtifactStream::on_chunk or the sink and already says
        // what went wrong, so it gets no network context.
        case http::Failure::Stage::handler:
            co_return std::move(failure.error);
        }
    }
    // Tested before the digest, or an error page from the server would be reported as a sha256
    // mismatch.
    if (response->status < 200 || response->status > 299)
        co_return Error::msg(fmt::format("artifact fetch failed: HTTP {}: {}",
                                         http::status_text(response->status), response->body));
    co_return stream.finish();
}

boost::asio::awaitable<Result<std::vector<std::uint8_t>>>
download_artifact(http::Client client, std::string manifest_url, ArtifactRef artifact,
                  Progress progress) {
    std::vector<std::uint8_t> buffer;
    // The declared size is only the manifest's word, so the memory taken up front is capped; a
    // larger body makes the buffer grow as it arrives.
    buffer.reserve(static_cast<std::size_t>(std::min(artifact.size, max_initial_reserve)));
    ChunkSink sink = [&buffer](std::string_view chunk) -> Result<void> {
        buffer.insert(buffer.end(), chunk.begin(), chunk.end());
        return {};
    };
    auto r = co_await stream_artifact(std::move(client), std::move(manifest_url),
                                      std::move(artifact), std::move(progress), std::move(sink));
    if (!r)
        co_return std::move(r).error();
    co_return std::move(buffer);
}

// This text must equal byte for byte what the publisher signed, so a change to the field order,
// line breaks or digest's letter case breaks existing signatures. The address is not part of it,
// so an artifact can move without being signed again.
std::string release_statement(const ArtifactRef& artifact) {
    return fmt::format("zuvo-release-v1\n{}\n{}\n{}\n{}\n{}\n{}\n",
                       protocol::enum_text(artifact.kind), artifact.platform, artifact.version,
                       artifact.filename, artifact.size, artifact.sha256);
}

// True means the signature was verified, false that there is no release key and only size and
// digest were compared. Callers must tell the two apart; a refusal is an error.
Result<bool> check_release(const ArtifactRef& artifact, std::string_view data) {
    const std::string name = escape_controls(artifact.filename);
    const auto key = release_public_key();
    // The statement first: with a key, nothing about the bytes counts until the publisher's
    // signature says which bytes these must be.
    if (key) {
        if (!artifact.signature)
            return Error::msg(fmt::format("{}: the manifest gives no release signature", name));
        if (auto r =
                verify_release_signature(release_statement(artifact), *artifact.signature, *key);
            !r)
            return std::move(r).error().context(name);
    }
    if (data.size() != artifact.size)
        return Error::msg(fmt::format("{}: {} bytes, not the {} bytes the manifest gives", name,
                                      data.size(), artifact.size));
    Sha256 digest;
    digest.update(data);
    const std::string got = digest.finish_hex();
    if (!equals_ignoring_ascii_case(got, artifact.sha256))
        return Error::msg(fmt::format("sha256 mismatch for {} (expected {}, got {})", name,
                                      escape_controls(artifact.sha256), got));
    return key.has_value();
}

namespace {

// A missing file, text that is not JSON and JSON that is not an object all give nullopt:
// release_floor then reports no floor, and raise_release_floor starts from an empty object.
std::optional<boost::json::object> read_floors(const fs::path& floors) {
    std::ifstream in(floors, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    boost::system::error_code ec;
    auto v = boost::json::parse(text, ec);
    if (ec || !v.is_object())
        return std::nullopt;
    return std::move(v.as_object());
}

} // namespace

fs::path release_floors_file(const fs::path& config_dir) {
    return config_dir / "release-floors.json";
}

std::optional<std::string> release_floor(const fs::path& floors,
                                         protocol::RemoteArtifactKind kind) {
    const auto all = read_floors(floors);
    if (!all)
        return std::nullopt;
    const auto* v = all->if_contains(protocol::enum_text(kind));
    if (v == nullptr || !v->is_string())
        return std::nullopt;
    return std::string(v->as_string());
}

// Applies only when there is a release key. The two limits differ: the version must be newer than
// the running one but may equal the floor. With both at 1.4.0, 1.4.0 fails the first test, while
// with no running version it passes and 1.3.9 is refused.
Result<void> check_release_version(const ArtifactRef& artifact,
                                   std::optional<std::string_view> running,
                                   const std::optional<fs::path>& floors) {
    if (!release_public_key())
        return {};
    const std::string version = escape_controls(artifact.version);
    if (running && !semver_is_newer(artifact.version, *running))
        return Error::msg(
            fmt::format("{}: version {} is not newer than the installed {}; a signed release "
                        "never goes back",
                        escape_controls(artifact.filename), version, escape_controls(*running)));
    if (floors)
        if (const auto floor = release_floor(*floors, artifact.kind);
            floor && semver_is_newer(*floor, artifact.version))
            return Error::msg(fmt::format(
                "{}: version {} is older than {}, a signed release installed here before",
                escape_controls(artifact.filename), version, escape_controls(*floor)));
    return {};
}

Result<void> raise_release_floor(const fs::path& floors, protocol::RemoteArtifactKind kind,
                                 std::string_view version) {
    // The whole object is read and written back, so the floors of other kinds survive.
    auto all = read_floors(floors).value_or(boost::json::object{});
    const auto key = protocol::enum_text(kind);
    // A stored version that is not older stays and counts as success, so a floor never moves down
    // here.
    if (const auto* v = all.if_contains(key);
        v && v->is_string() && !semver_is_newer(version, v->as_string()))
        return {};
    all[key] = version;
    const std::string text = boost::json::serialize(all) + "\n";
    const fs::path dir = floors.parent_path();
    std::error_code ec;
    // Only a folder created here gets mode 0700; an existing one keeps its own.
    if (!fs::is_directory(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec)
            return Error::system(ec).context(fmt::format("creating {}", dir.string()));
        ::chmod(dir.c_str(), 0700);
    }
    // The temporary file sits in the target's folder because rename cannot cross file systems.
    // mkostemp writes the chosen name over the X characters, so the string must be mutable.
    std::string temp = (dir / ("." + floors.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return Error::from_errno(errno).context(fmt::format("writing {}", floors.string()));
    // Takes the error number as an argument because close and unlink may overwrite errno.
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return Error::from_errno(err).context(fmt::format("writing {}", floors.string()));
    };
    if (::fchmod(fd, 0600) != 0)
        return fail(errno);
    // write may accept only part of the text, so the loop goes on with the rest and retries after
    // a signal.
    for (std::string_view rest = text; !rest.empty();) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(errno);
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Flushed before the rename, or a crash could leave the final name on incomplete contents.
    if (::fsync(fd) != 0)
        return fail(errno);
    // Does not go through fail, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return Error::from_errno(err).context(fmt::format("writing {}", floors.string()));
    }
    // The rename swaps the file in one step, so a reader finds either the old floors or the
    // complete new ones.
    if (::rename(temp.c_str(), floors.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return Error::from_errno(err).context(fmt::format("writing {}", floors.string()));
    }
    return {};
}

Result<bool> check_signed_install(const ArtifactRef& artifact, std::string_view data,
                                  std::optional<std::string_view> running,
                                  const std::optional<fs::path>& floors) {
    if (auto r = check_release_version(artifact, running, floors); !r)
        return std::move(r).error();
    auto checked = check_release(artifact, data);
    if (!checked || !*checked || !floors)
        return checked;
    // Reached only for a verified signature. Nothing is installed here, so the floor rises before
    // the caller installs, and a floor that cannot be stored turns the acceptance into an error.
    if (auto r = raise_release_floor(*floors, artifact.kind, artifact.version); !r)
        return std::move(r).error().context("keeping the release's version as the floor");
    return true;
}

// The name is later joined to a folder, so separators and the two directory names are refused to
// keep the result inside it.
Result<void> check_artifact_filename(std::string_view name) {
    if (name.empty())
        return Error::msg("artifact has empty filename");
    // Comes first so that the messages below can print the name unescaped.
    if (std::any_of(name.begin(), name.end(),
                    [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
        return Error::msg(fmt::format("rejecting artifact filename with control characters: {}",
                                      escape_controls(name)));
    if (name.find_first_of("/\\") != std::string_view::npos)
        return Error::msg(fmt::format("rejecting artifact filename with path separator: {}", name));
    if (name == "." || name == "..")
        return Error::msg(
            fmt::format("rejecting artifact filename that names a directory: {}", name));
    return {};
}

namespace {

// The partial file of one download; removed unless it was renamed into place.
class PartialFile {
public:
    explicit PartialFile(fs::path dir) : dir_(std::move(dir)) {}
    // Covers every early return of download_artifact_to, so a failed or mismatching download
    // leaves no partial file.
    ~PartialFile() {
        close_fd();
        if (created_)
            ::unlink(path_.c_str());
    }

    // Creates a fresh partial file for `name` in the folder: a file already there (the user's,
    // or a link planted under that name) is never opened.
    Result<void> create(const std::string& name) {
        auto made = create_unique(dir_, name + ".partial", 0644);
        if (!made)
            return std::move(made).error();
        fd_ = made->first;
        path_ = made->second;
        // Set only after success, so the destructor never unlinks a file this object did not make.
        created_ = true;
        return {};
    }

    Result<void> write(std::string_view chunk) {
        while (!chunk.empty()) {
            ssize_t n = ::write(fd_, chunk.data(), chunk.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return Error::from_errno(errno).context(fmt::format("writing {}", path_.string()));
            }
            chunk.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    // Flushes to disk and closes.
    Result<void> finish() {
        if (::fsync(fd_) != 0) {
            int err = errno;
            close_fd();
            return Error::from_errno(err).context(fmt::format("writing {}", path_.string()));
        }
        int rc = ::close(fd_);
        // Cleared before the result is looked at: even a failed close may have released the
        // number, and closing it again could hit another open file.
        fd_ = -1;
        if (rc != 0)
            return Error::from_errno(errno).context(fmt::format("writing {}", path_.string()));
        return {};
    }

    // Renames the file to `name` or its first free numbered form; the final path.
    Result<fs::path> rename_to(const std::string& name) {
        const int dir = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0)
            return Error::from_errno(errno).context(fmt::format("open {}", dir_.string()));
        auto named = rename_unique(dir, path_.filename().string(), name);
        ::close(dir);
        if (!named)
            return std::move(named).error().context(
                fmt::format("rename {} -> {}", path_.string(), (dir_ / name).string()));
        // The old name is no longer ours after the rename; left set, the destructor would unlink
        // whatever stands there.
        created_ = false;
        return dir_ / *named;
    }

private:
    void close_fd() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    fs::path dir_;
    fs::path path_;
    // -1 means that no file is open.
    int fd_ = -1;
    bool created_ = false;
};

} // namespace

boost::asio::awaitable<Result<fs::path>>
download_artifact_to(http::Client client, std::string manifest_url, ArtifactRef artifact,
                     fs::path dest_dir, Progress progress) {
    // Name and size are checked before the folder is created, so a refused artifact leaves nothing
    // on disk.
    if (auto r = check_artifact_filename(artifact.filename); !r)
        co_return std::move(r).error();
    if (auto r = validate_size(artifact.size); !r)
        co_return std::move(r).error();

    std::error_code ec;
    fs::create_directories(dest_dir, ec);
    if (ec)
        co_return Error::system(ec).context(fmt::format("create_dir_all {}", dest_dir.string()));

    // Copied because the artifact is moved into stream_artifact before the final rename needs its
    // name.
    const std::string name = artifact.filename;
    PartialFile partial(dest_dir);
    if (auto r = partial.create(name); !r)
        co_return std::move(r).error();

    ChunkSink sink = [&partial](std::string_view chunk) { return partial.write(chunk); };
    auto stream = stream_artifact(std::move(client), std::move(manifest_url), std::move(artifact),
                                  std::move(progress), std::move(sink));
    if (auto r = co_await std::move(stream); !r)
        co_return std::move(r).error();
    // Runs after the digest has matched and before the rename, so the final name appears only on
    // verified data that was flushed to disk.
    if (auto r = partial.finish(); !r)
        co_return std::move(r).error();
    auto placed = partial.rename_to(name);
    if (!placed)
        co_return std::move(placed).error();
    co_return Result<fs::path>(Result<fs::path>::in_place_value, std::move(*placed));
}

} // namespace zuvo::util::remote_update
