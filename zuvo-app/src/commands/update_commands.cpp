#include "commands/update_commands.hpp"

#include "commands/payload.hpp"
#include "commands/secret_transport.hpp"
#include "commands/session_commands.hpp"
#include "local/app_info.hpp"
#include "local/app_update.hpp"
#include "local/artifacts.hpp"
#include "local/local_file.hpp"
#include "ws/event_sink.hpp"
#include "ws/output_decoder.hpp"

#include <zuvo/protocol/base64_bytes.hpp>
#include <zuvo/protocol/requests.hpp>
#include <zuvo/util/async.hpp>
#include <zuvo/util/file_name.hpp>
#include <zuvo/util/http.hpp>
#include <zuvo/util/release_key.hpp>
#include <zuvo/util/remote_update.hpp>
#include <zuvo/util/sha256.hpp>

#include <boost/json/object.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::app::commands {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace http = util::http;
namespace req = protocol::request;
namespace ru = util::remote_update;

// Each body builds its message in a local before awaiting the send: g++ 12 may destroy the
// temporaries of a co_await expression twice. Blocking work, too, is made before it is awaited,
// so that no lambda is held in a command's coroutine frame.

namespace {

// The size ceiling of a node's artifact over HTTP; tests lower it.
std::atomic<std::uint64_t> http_artifact_ceiling{ru::size_ceiling};

std::string whole_chain(const util::Error& e) {
    return fmt::format("{}", fmt::join(e.chain(), ": "));
}

boost::json::value path_text(const fs::path& p) {
    return boost::json::value(ws::utf8_lossy(p.string()));
}

util::Result<fs::path> artifact_dir(const CommandContext& ctx, bool create) {
    auto dir = resolve_artifact_dir(*ctx.host);
    if (!dir || !create)
        return dir;
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec)
        return util::Error::msg(
            fmt::format("create dir {} failed: {}", dir->string(), ec.message()));
    return dir;
}

// Renames `from` in `dir` to `name`, or its first free numbered form: a file the app did not
// create is never replaced. The final path.
util::Result<fs::path> rename_into_place(const fs::path& dir, const fs::path& from,
                                         const std::string& name) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return util::Error::from_errno(errno);
    auto named = rename_unique(fd, from.filename().string(), name);
    ::close(fd);
    if (!named)
        return named.error();
    return dir / *named;
}

// The "http(s)://address" of a direct connection; nothing for the peer tunnel and relays.
std::optional<std::string> http_base_of(const ConnectionFacts& facts) {
    for (std::string_view prefix : {"peer:", "tunnel:"})
        if (facts.address.starts_with(prefix) && facts.address.size() > prefix.size())
            return std::nullopt;
    return (facts.use_tls ? "https://" : "http://") + facts.address;
}

// Every byte outside the unreserved set as %XX, so a segment stays one segment.
std::string percent_encoded(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string trimmed_base(std::string_view base) {
    while (base.ends_with('/'))
        base.remove_suffix(1);
    return std::string(base);
}

void emit(const CommandContext& ctx, std::string name, boost::json::object payload) {
    if (ctx.events)
        ctx.events->emit(std::move(name), std::move(payload));
}

// A staged installer from a manifest, with what the confirmation of an unsigned one names.
boost::json::object staged_answer(const fs::path& p, const VerifiedArtifacts::Facts& f) {
    return {{"path", path_text(p)},
            {"sha256", f.sha256},
            {"source", f.source},
            {"signed", f.signed_release}};
}

// The connected node's address, as the source of what it sent.
std::string node_source(const CommandContext& ctx) {
    auto conn = ctx.state->require_connection();
    return conn ? (*conn)->facts().address : std::string();
}

// A file written by a download: its descriptor, closed on every way out.
struct OutFile {
    int fd = -1;
    ~OutFile() {
        if (fd >= 0)
            ::close(fd);
    }
    util::Result<void> write(std::string_view data) {
        while (!data.empty()) {
            const ssize_t n = ::write(fd, data.data(), data.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return util::Error::msg(
                    fmt::format("write chunk failed: {}", std::strerror(errno)));
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }
};

// Opens this app's own file `p` to append to it (never a link).
util::Result<void> open_append(OutFile& f, const fs::path& p) {
    f.fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (f.fd < 0)
        return util::Error::msg(
            fmt::format("open {} failed: {}", p.string(), std::strerror(errno)));
    return {};
}

// Appends the whole of `from` to `to`.
util::Result<void> append_file(const fs::path& from, const fs::path& to) {
    std::ifstream in(from, std::ios::binary);
    OutFile out;
    if (auto r = open_append(out, to); !r)
        return r;
    char buf[64 * 1024];
    while (in) {
        in.read(buf, sizeof buf);
        if (auto r = out.write(std::string_view(buf, static_cast<std::size_t>(in.gcount()))); !r)
            return r;
    }
    if (in.bad())
        return util::Error::msg(fmt::format("read {} failed", from.string()));
    return {};
}

} // namespace

// Named, not anonymous: a download is held in the frame of a command's coroutine.
namespace update_detail {
struct HttpDownload {
    fs::path dir;
    std::string filename;
    std::string url;
    std::string token;
    std::string expected;
};
} // namespace update_detail
using update_detail::HttpDownload;

namespace {

// The whole HTTP download on the blocking side of the loop: resume from the partial file this
// app created for it, fetch, check the digest, move into place. The final path, or the failure
// text. Files of the same names that the app did not create are neither opened nor removed.
asio::awaitable<util::Result<fs::path>> fetch_over_http(const CommandContext& ctx, HttpDownload d) {
    VerifiedArtifacts& record = ctx.state->verified_artifacts;
    const std::optional<fs::path> kept = record.partial(d.filename, d.expected);
    // What is already on disk counts towards the digest when the server resumes.
    auto prior = co_await util::run_blocking([&](const std::atomic<bool>&) {
        std::pair<std::uint64_t, util::Sha256> out{0, util::Sha256{}};
        struct stat st {};
        if (!kept || ::lstat(kept->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
            return out;
        std::ifstream in(*kept, std::ios::binary);
        char buf[64 * 1024];
        std::uint64_t n = 0;
        while (in) {
            in.read(buf, sizeof buf);
            out.second.update(std::string_view(buf, static_cast<std::size_t>(in.gcount())));
            n += static_cast<std::uint64_t>(in.gcount());
        }
        if (in.bad())
            return std::pair<std::uint64_t, util::Sha256>{0, util::Sha256{}};
        out.first = n;
        return out;
    });
    const std::uint64_t ceiling = http_artifact_ceiling.load();
    const std::uint64_t offset = prior.first > ceiling ? 0 : prior.first;
    util::Sha256 continued = std::move(prior.second);
    util::Sha256 fresh;

    std::vector<http::Header> headers{{"User-Agent", std::string(ru::user_agent), false},
                                      {"Authorization", "Bearer " + d.token, true}};
    if (offset != 0)
        headers.push_back({"Range", fmt::format("bytes={}-", offset), false});
    auto client = http::client_builder()
                      .default_headers(std::move(headers))
                      .timeout(std::chrono::seconds(600))
                      .connect_timeout(std::chrono::seconds(10))
                      .build();
    if (!client)
        co_return util::Error::msg("client build failed: " + whole_chain(client.error()));

    // A fresh download goes to a partial file created afresh and recorded as this app's; a
    // resumed body to a file of its own until the status shows whether the server resumed.
    fs::path partial, resumed;
    OutFile out;
    if (offset == 0) {
        if (kept)
            ::unlink(kept->c_str());
        record.drop_partial(d.filename, d.expected);
        auto made = util::create_unique(d.dir, d.filename + ".partial", 0666);
        if (!made)
            co_return made.error();
        out.fd = made->first;
        partial = made->second;
        record.keep_partial(d.filename, d.expected, partial);
    } else {
        partial = *kept;
        auto made = util::create_unique(d.dir, d.filename + ".partial.resume", 0666);
        if (!made)
            co_return made.error();
        out.fd = made->first;
        resumed = made->second;
    }
    // Bytes of this response's body, and what the file will hold before them: the part already
    // here when the server resumes, nothing when it sends the whole file again. The whole size
    // is known once the response's head tells the body's length (0: not told).
    std::uint64_t received = 0;
    std::uint64_t base = offset;
    std::uint64_t total = offset;
    std::uint64_t reported = 0;
    http::RequestOptions options;
    options.on_head = [&](long status, std::optional<std::uint64_t> length) {
        base = status == 206 ? offset : 0;
        total = length ? base + *length : 0;
    };
    auto progress = [&] {
        reported = received;
        emit(ctx, "zuvo:client-artifact-progress",
             boost::json::object{{"offset", base + received}, {"total_size", total}});
    };
    auto on_chunk = [&](std::string_view chunk) -> util::Result<void> {
        // The whole file counts: the part already on disk and this body.
        const std::uint64_t whole = base + received;
        if (whole > ceiling || chunk.size() > ceiling - whole)
            return util::Error::msg(
                fmt::format("artifact exceeds the ceiling of {} bytes", ceiling));
        continued.update(chunk);
        fresh.update(chunk);
        if (auto r = out.write(chunk); !r)
            return r;
        received += chunk.size();
        if (received - reported >= 1000000)
            progress();
        return {};
    };
    auto got = co_await client->get(d.url, std::move(options), on_chunk);
    ::close(std::exchange(out.fd, -1));
    auto drop_resumed = [&] {
        if (!resumed.empty())
            ::unlink(resumed.c_str());
    };
    auto drop_partial = [&] {
        ::unlink(partial.c_str());
        record.drop_partial(d.filename, d.expected);
    };
    if (!got) {
        drop_resumed();
        const auto& f = got.error();
        if (f.stage == http::Failure::Stage::send)
            co_return util::Error::msg("http request failed: " + whole_chain(f.error));
        if (f.stage == http::Failure::Stage::body)
            co_return util::Error::msg("read chunk failed: " + whole_chain(f.error));
        if (f.stage == http::Failure::Stage::handler)
            drop_partial();
        co_return f.error;
    }
    if (got->status < 200 || got->status > 299) {
        drop_resumed();
        co_return util::Error::msg(
            fmt::format("http {}: {}", http::status_text(got->status), got->body));
    }
    auto settled =
        co_await util::run_blocking([&](const std::atomic<bool>&) -> util::Result<std::string> {
            if (offset == 0)
                return fresh.finish_hex();
            if (got->status == 206) {
                auto r = append_file(resumed, partial);
                drop_resumed();
                if (!r)
                    return r.error();
                return continued.finish_hex();
            }
            // The server sent the whole file again: it replaces the partial one (this app's).
            if (::rename(resumed.c_str(), partial.c_str()) != 0) {
                const int err = errno;
                drop_resumed();
                return util::Error::msg(
                    fmt::format("open {} failed: {}", partial.string(), std::strerror(err)));
            }
            return fresh.finish_hex();
        });
    if (!settled)
        co_return settled.error();
    if (*settled != d.expected) {
        drop_partial();
        co_return util::Error::msg(
            fmt::format("sha256 mismatch (expected {}, got {})", d.expected, *settled));
    }
    if (received != reported)
        progress();
    auto placed = rename_into_place(d.dir, partial, d.filename);
    if (!placed)
        co_return util::Error::msg("rename to final failed: " + placed.error().message());
    record.drop_partial(d.filename, d.expected);
    co_return *placed;
}

} // namespace

void set_http_artifact_ceiling_for_tests(std::optional<std::uint64_t> bytes) {
    http_artifact_ceiling = bytes.value_or(ru::size_ceiling);
}

UpdateTask request_client_artifact_list_cmd(CommandContext ctx) {
    protocol::ClientMessage m = req::ListClientArtifacts{};
    co_return co_await send_request(ctx, std::move(m));
}

UpdateTask download_client_artifact_ws_cmd(CommandContext ctx, std::string kind,
                                           std::string platform) {
    auto k = protocol::enum_from_text<protocol::ClientArtifactKind>(kind);
    if (!k)
        co_return CommandReply::failure(fmt::format("unknown client artifact kind: {}", kind));
    // Chunks are taken only for a download asked for, so the record comes before the request.
    ctx.state->artifact_downloads.expect(kind);
    protocol::ClientMessage m = req::DownloadClientArtifact{*k, std::move(platform)};
    auto sent = co_await send_request(ctx, std::move(m));
    if (!sent.ok)
        ctx.state->artifact_downloads.finish(kind);
    co_return sent;
}

UpdateTask save_client_artifact_cmd(CommandContext ctx, std::string data_b64, std::string sha256,
                                    std::string filename) {
    if (auto ok = check_artifact_filename(filename); !ok)
        co_return CommandReply::failure(ok.error().message());
    if (auto fits = check_payload_size(data_b64, artifact_payload_limit, "artifact"); !fits)
        co_return CommandReply::failure(fits.error().message());
    auto work = util::run_blocking([&](const std::atomic<bool>&) -> util::Result<fs::path> {
        auto data = protocol::base64::decode(data_b64);
        if (!data)
            return util::Error::msg("base64 decode error: " + data.error().message);
        util::Sha256 digest;
        digest.update(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
        const auto got = digest.finish_hex();
        if (got != sha256)
            return util::Error::msg(
                fmt::format("sha256 mismatch (expected {}, got {})", sha256, got));
        auto dir = artifact_dir(ctx, true);
        if (!dir)
            return dir.error();
        // Written under a fresh name of its own (a file already there is never opened), then
        // moved to a free name: nothing of the user's is replaced or truncated.
        auto made = util::create_unique(*dir, filename + ".partial", 0666);
        if (!made)
            return util::Error::msg(fmt::format("write {} failed: {}",
                                                (*dir / (filename + ".partial")).string(),
                                                made.error().message()));
        const fs::path temp = made->second;
        OutFile out;
        out.fd = made->first;
        if (auto w = out.write(
                std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
            !w) {
            ::unlink(temp.c_str());
            return util::Error::msg(
                fmt::format("write {} failed: {}", temp.string(), w.error().message()));
        }
        auto placed = rename_into_place(*dir, temp, filename);
        if (!placed) {
            ::unlink(temp.c_str());
            return util::Error::msg(fmt::format("write {} failed: {}", (*dir / filename).string(),
                                                placed.error().message()));
        }
        return *placed;
    });
    auto r = co_await std::move(work);
    if (!r)
        co_return CommandReply::failure(r.error().message());
    ctx.state->verified_artifacts.add(*r, sha256, filename, node_source(ctx));
    co_return CommandReply::success(path_text(*r));
}

UpdateTask staged_artifact_path_cmd(CommandContext ctx, std::string filename,
                                    std::string expected_sha256) {
    if (auto ok = check_artifact_filename(filename); !ok)
        co_return CommandReply::failure(ok.error().message());
    // Only what this app staged itself counts, found through its record.
    auto work = util::run_blocking([&](const std::atomic<bool>&) {
        return ctx.state->verified_artifacts.staged(filename, expected_sha256);
    });
    auto found = co_await std::move(work);
    if (!found)
        co_return CommandReply::success(nullptr);
    co_return CommandReply::success(path_text(*found));
}

UpdateTask get_active_connection_info_cmd(CommandContext ctx) {
    auto conn = ctx.state->require_connection();
    if (!conn)
        co_return CommandReply::success(nullptr);
    const ConnectionFacts facts = (*conn)->facts();
    boost::json::object info;
    info["address"] = facts.address;
    info["use_tls"] = facts.use_tls;
    // The HTTP download carries the connection's token: offered only where the token may go
    // (TLS or loopback), so that the page streams over the connection otherwise.
    if (auto base = http_base_of(facts); base && protects_secrets(facts))
        info["http_base"] = *base;
    else
        info["http_base"] = nullptr;
    co_return CommandReply::success(std::move(info));
}

UpdateTask download_client_artifact_http_cmd(CommandContext ctx, std::string base_url,
                                             std::string /*page_token*/, std::string kind,
                                             std::string platform, std::string expected_sha256,
                                             std::string filename) {
    if (auto ok = check_artifact_filename(filename); !ok)
        co_return CommandReply::failure(ok.error().message());
    if (!protocol::enum_from_text<protocol::ClientArtifactKind>(kind))
        co_return CommandReply::failure(fmt::format("unknown client artifact kind: {}", kind));
    if (platform.empty())
        co_return CommandReply::failure("client artifact platform is empty");
    auto conn = ctx.state->require_connection();
    if (!conn)
        co_return CommandReply::failure(conn.error().message());
    const ConnectionFacts facts = (*conn)->facts();
    // The connection's token goes only to the connection's own address, and never in the
    // clear to another machine.
    const auto base = http_base_of(facts);
    if (!base)
        co_return CommandReply::failure(
            fmt::format("the connection to {} has no HTTP address", facts.address));
    if (trimmed_base(base_url) != trimmed_base(*base))
        co_return CommandReply::failure(
            fmt::format("refusing to download from {}: not the active connection's address {}",
                        trimmed_base(base_url), *base));
    if (!protects_secrets(facts))
        co_return CommandReply::failure(fmt::format(
            "refusing to send the connection's token over plain http to {}", facts.address));
    auto dir = artifact_dir(ctx, true);
    if (!dir)
        co_return CommandReply::failure(dir.error().message());
    auto work = util::run_blocking([&](const std::atomic<bool>&) {
        return ctx.state->verified_artifacts.staged(filename, expected_sha256);
    });
    auto staged = co_await std::move(work);
    if (staged)
        co_return CommandReply::success(path_text(*staged));
    HttpDownload d{*dir, filename,
                   fmt::format("{}/clients/{}/{}", trimmed_base(*base), percent_encoded(kind),
                               percent_encoded(platform)),
                   facts.token, expected_sha256};
    auto got = co_await fetch_over_http(ctx, std::move(d));
    if (!got)
        co_return CommandReply::failure(got.error().message());
    ctx.state->verified_artifacts.add(*got, expected_sha256, filename, facts.address);
    co_return CommandReply::success(path_text(*got));
}

UpdateTask update_app_from_url_cmd(CommandContext ctx, std::string manifest_url,
                                   std::optional<std::string> token) {
    const std::string platform(ru::current_platform_string());
    auto client = ru::build_client(token);
    if (!client)
        co_return CommandReply::failure("build http client failed: " + whole_chain(client.error()));
    auto manifest = co_await ru::fetch_manifest(*client, manifest_url);
    if (!manifest)
        co_return CommandReply::failure("manifest fetch failed: " + whole_chain(manifest.error()));
    const auto* found =
        ru::find_artifact(*manifest, protocol::RemoteArtifactKind::app_installer, platform);
    if (!found)
        co_return CommandReply::failure(
            fmt::format("remote manifest (v{}) has no app_installer artifact for platform {}",
                        manifest->version, platform));
    const auto artifact = ru::ArtifactRef::of(*found, manifest->version);
    if (auto ok = ru::check_artifact_filename(artifact.filename); !ok)
        co_return CommandReply::failure("download failed: " + whole_chain(ok.error()));
    if (util::release_public_key() && !artifact.signature)
        co_return CommandReply::failure(
            fmt::format("refusing the update from {}: {}: the manifest gives no release signature",
                        origin_host(manifest_url), artifact.filename));
    // A signed release never goes back: not to this app's version or an older one, nor below a
    // version verified here before.
    const auto floors = release_floors_path(*ctx.host);
    if (auto newer = ru::check_release_version(artifact, app_version, floors); !newer)
        co_return CommandReply::failure(fmt::format(
            "refusing the update from {}: {}", origin_host(manifest_url), newer.error().joined()));
    auto dir = artifact_dir(ctx, false);
    if (!dir)
        co_return CommandReply::failure(dir.error().message());
    // A manifest's digest may be written in either case; the record keeps it in lower case.
    const std::string digest = ru::lower_digest(artifact.sha256);
    auto work = util::run_blocking([&](const std::atomic<bool>&) {
        return ctx.state->verified_artifacts.staged(artifact.filename, digest);
    });
    auto staged = co_await std::move(work);
    if (staged) {
        const auto facts = ctx.state->verified_artifacts.facts_of(*staged);
        if (facts && (facts->signed_release || !util::release_public_key()))
            co_return CommandReply::success(staged_answer(*staged, *facts));
    }
    ru::Progress progress = [events = ctx.events, name = artifact.filename](std::uint64_t received,
                                                                            std::uint64_t total) {
        if (events)
            events->emit("zuvo:remote-update-progress", boost::json::object{{"filename", name},
                                                                            {"offset", received},
                                                                            {"total_size", total}});
    };
    auto got = co_await ru::download_artifact_to(*client, manifest_url, artifact, *dir,
                                                 std::move(progress));
    if (!got)
        co_return CommandReply::failure("download failed: " + whole_chain(got.error()));
    // With a pinned key the publisher's signature decides; without one the update is unsigned
    // and waits for the user's confirmation. The file is read once: its SHA-256, its size and
    // the signed statement are checked on the same bytes.
    auto check = util::run_blocking([&](const std::atomic<bool>&) -> util::Result<bool> {
        auto bytes = read_file(*got);
        if (!bytes)
            return bytes.error();
        return ru::check_signed_install(artifact, *bytes, app_version, floors);
    });
    auto checked = co_await std::move(check);
    if (!checked) {
        ::unlink(got->c_str());
        co_return CommandReply::failure(fmt::format("refusing the update from {}: {}",
                                                    origin_host(manifest_url),
                                                    checked.error().joined()));
    }
    const bool signed_release = *checked;
    const VerifiedArtifacts::Facts facts{digest, origin_host(manifest_url), signed_release};
    ctx.state->verified_artifacts.add(*got, digest, artifact.filename, facts.source,
                                      signed_release);
    co_return CommandReply::success(staged_answer(*got, facts));
}

// The refusal of a node's update that no signed manifest entry vouches for.
static CommandReply node_update_refusal(const std::string& from, const std::string& why) {
    return CommandReply::failure(fmt::format("refusing the update from {}: {}", from, why));
}

UpdateTask vouch_for_staged_update_cmd(CommandContext ctx, std::string path,
                                       std::optional<std::string> manifest_url,
                                       std::optional<std::string> token) {
    const auto facts = ctx.state->verified_artifacts.facts_of(path);
    if (!facts)
        co_return CommandReply::failure(
            fmt::format("refusing {}: not an update this app downloaded and verified", path));
    // Without a pinned key there is nothing to check a signature with: the update stays
    // unsigned and waits for the user's confirmation.
    if (facts->signed_release || !util::release_public_key())
        co_return CommandReply::success(staged_answer(path, *facts));
    const std::string from = facts->source.empty() ? "the connected node" : facts->source;
    if (!manifest_url || manifest_url->empty())
        co_return node_update_refusal(
            from,
            fmt::format(
                "a node's update carries no release signature, and no update source is set whose "
                "signed manifest could vouch for its SHA-256 {}",
                facts->sha256));
    auto client = ru::build_client(token);
    if (!client)
        co_return CommandReply::failure("build http client failed: " + whole_chain(client.error()));
    auto manifest = co_await ru::fetch_manifest(*client, *manifest_url);
    if (!manifest)
        co_return node_update_refusal(from, whole_chain(manifest.error()));
    const auto entry =
        std::find_if(manifest->artifacts.begin(), manifest->artifacts.end(), [&](const auto& a) {
            return a.kind == protocol::RemoteArtifactKind::app_installer &&
                   ru::same_digest(a.sha256, facts->sha256);
        });
    if (entry == manifest->artifacts.end())
        co_return node_update_refusal(
            from, fmt::format("the manifest of {} lists no app installer with its SHA-256 {}",
                              origin_host(*manifest_url), facts->sha256));
    // The signature is checked over the bytes whose digest is the record's, so what is applied
    // later (a private copy checked against that digest) is what the publisher signed.
    const auto artifact = ru::ArtifactRef::of(*entry, manifest->version);
    const auto floors = release_floors_path(*ctx.host);
    auto check = util::run_blocking([&](const std::atomic<bool>&) -> util::Result<bool> {
        auto bytes = read_file(path);
        if (!bytes)
            return bytes.error();
        util::Sha256 digest;
        digest.update(*bytes);
        if (digest.finish_hex() != facts->sha256)
            return util::Error::msg(
                fmt::format("{} does not match its verified sha256", ws::utf8_lossy(path)));
        return ru::check_signed_install(artifact, *bytes, app_version, floors);
    });
    auto checked = co_await std::move(check);
    if (!checked)
        co_return node_update_refusal(from, checked.error().joined());
    ctx.state->verified_artifacts.mark_signed(path, facts->sha256);
    co_return CommandReply::success(staged_answer(
        path, VerifiedArtifacts::Facts{facts->sha256, origin_host(*manifest_url), true}));
}

UpdateTask apply_client_update_cmd(CommandContext ctx, std::string path,
                                   std::optional<std::string> confirmed_unsigned) {
    // Only an installer this app downloaded and verified is applied, and only while its bytes
    // still have that digest.
    const auto facts = ctx.state->verified_artifacts.facts_of(path);
    if (!facts)
        co_return CommandReply::failure(fmt::format(
            "refusing to apply {}: not an update this app downloaded and verified", path));
    // A digest from the sender proves no origin: with a pinned key only a signed release is
    // installed; without one an unsigned update only once the user confirmed that digest.
    if (!facts->signed_release) {
        if (util::release_public_key())
            co_return CommandReply::failure(fmt::format(
                "refusing to apply {}: its release signature was not verified (an update from a "
                "node is installed only when a signed manifest entry gives its SHA-256 {})",
                path, facts->sha256));
        if (confirmed_unsigned != facts->sha256)
            co_return CommandReply::failure(fmt::format(
                "refusing to apply {}: an unsigned update is installed only after you confirm "
                "it (SHA-256 {})",
                path, facts->sha256));
    }
    const auto digest = facts->sha256;
    const AppUpdateSeams seams = app_update_seams();
    auto work = util::run_blocking(
        [&](const std::atomic<bool>&) { return apply_app_update(*ctx.host, path, digest, seams); });
    auto failed = co_await std::move(work);
    spdlog::warn("apply_client_update: the update was not applied: {}", failed.joined());
    co_return CommandReply::failure(failed.joined());
}

} // namespace zuvo::app::commands
