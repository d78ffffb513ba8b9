#include "local/daemon_update.hpp"

#include "local/app_update.hpp"
#include "local/artifacts.hpp"
#include "local/elevated.hpp"
#include "local/local_daemon.hpp"
#include "local/local_file.hpp"

#include <zuvo/util/async.hpp>
#include <zuvo/util/release_key.hpp>
#include <zuvo/util/sha256.hpp>
#include <zuvo/util/terminal_text.hpp>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::app {

namespace fs = std::filesystem;
namespace ru = util::remote_update;
using util::Error;

namespace {

std::mutex base_mutex;
std::optional<util::http::ClientBuilder>& base_slot() {
    static std::optional<util::http::ClientBuilder> base;
    return base;
}

// A daemon that outlives the stop is killed and given this long to go.
constexpr std::chrono::milliseconds kill_pause{800};

std::string os_text(int err) {
    return std::strerror(err);
}

bool permission_error(int err) {
    return err == EACCES || err == EPERM;
}

// Writes `bytes` to the open file `fd`, makes it 0755 and flushes it; the errno of the failing
// step and its text, or nothing.
struct WriteFailure {
    int err = 0;
    bool chmod = false;
};
std::optional<WriteFailure> fill_executable(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return WriteFailure{errno};
        done += static_cast<std::size_t>(n);
    }
    // The creation mode went through the umask; the new build must be runnable by all.
    if (::fchmod(fd, 0755) != 0)
        return WriteFailure{errno, true};
    if (::fsync(fd) != 0)
        return WriteFailure{errno};
    return std::nullopt;
}

Error staged_write_error(const fs::path& staged, const WriteFailure& f) {
    if (f.chmod)
        return Error::msg(fmt::format("marking staged binary executable: {}", os_text(f.err)));
    return Error::msg(
        fmt::format("writing staged binary to {}: {}", staged.string(), os_text(f.err)));
}

// Creates `path` afresh (whatever stood there is unlinked, never followed) as an executable copy
// of `bytes`. A file that failed half-way is removed.
util::Result<void> write_staged(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return Error::msg(
            fmt::format("writing staged binary to {}: {}", path.string(), os_text(errno)));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0)
        return Error::msg(
            fmt::format("writing staged binary to {}: {}", path.string(), os_text(errno)));
    auto failed = fill_executable(fd, bytes);
    if (::close(fd) != 0 && !failed)
        failed = WriteFailure{errno};
    if (failed) {
        ::unlink(path.c_str());
        return staged_write_error(path, *failed);
    }
    return {};
}

std::string sha256_of(const std::vector<std::uint8_t>& bytes) {
    util::Sha256 digest;
    digest.update(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return digest.finish_hex();
}

// A path as a word that a POSIX shell reads back unchanged.
std::string shell_word(const std::string& s) {
    const bool plain =
        !s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN"
                                          "OPQRSTUVWXYZ0123456789/._-+:@%=,") == std::string::npos;
    if (plain)
        return s;
    std::string out = "'";
    for (const char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A folder the places name as not this user's, whatever its modes say.
bool listed_unwritable(const fs::path& folder) {
    const auto& listed = local_daemon_places().unwritable;
    return std::find(listed.begin(), listed.end(), folder) != listed.end();
}

fs::path temp_root(const Host& host) {
    if (auto t = host.env("TMPDIR"); t && !t->empty())
        return *t;
    return "/tmp";
}

// Stages the tool in a private folder of its own and installs it with elevation; the staged
// file stays when that fails, for the terminal command of the error text.
util::Result<void> replace_cli_elevated(const Host& host, const fs::path& target,
                                        const std::vector<std::uint8_t>& bytes) {
    std::string folder = (temp_root(host) / "zuvo-update-XXXXXX").string();
    const auto staged_name = target.filename().string() + ".zuvo-update";
    if (::mkdtemp(folder.data()) == nullptr)
        return Error::msg(fmt::format("writing staged binary to {}: {}",
                                      (fs::path(folder) / staged_name).string(), os_text(errno)));
    const fs::path staged = fs::path(folder) / staged_name;
    if (auto w = write_staged(staged, bytes); !w) {
        ::rmdir(folder.c_str());
        return w;
    }
    if (auto r = install_staged_binary_elevated(host, staged, target, sha256_of(bytes)); !r)
        return r;
    ::unlink(staged.c_str());
    ::rmdir(folder.c_str());
    return {};
}

void kill_survivors(const LocalDaemonPlaces& places) {
    const auto pids = daemon_pids(places);
    if (pids.empty())
        return;
    for (const int pid : pids)
        ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(kill_pause);
}

struct Staged {
    fs::path file;   // the new build
    fs::path backup; // a copy or second name of the build in place, to put back
    // Staged in a private folder (the daemon's folder is not this user's): put in place and
    // back through elevation, which checks each against its SHA-256 here.
    fs::path folder;
    std::string file_sha256{}, backup_sha256{};
    void discard() const {
        ::unlink(file.c_str());
        ::unlink(backup.c_str());
        if (!folder.empty())
            ::rmdir(folder.c_str());
    }
};

// Stages the new daemon before anything is stopped: beside the old one with a second name of
// the old one when this user may write that folder, else in a private folder of its own with a
// copy of the old one. A place that cannot take them fails here, with the daemon untouched.
util::Result<Staged> stage_daemon(const Host& host, const fs::path& daemon,
                                  const std::vector<std::uint8_t>& bytes) {
    if (!listed_unwritable(daemon.parent_path()) &&
        ::access(daemon.parent_path().c_str(), W_OK) == 0) {
        const Staged s{daemon.parent_path() / (daemon.filename().string() + ".new"),
                       daemon.parent_path() / (daemon.filename().string() + ".old"),
                       {}};
        if (auto w = write_staged(s.file, bytes); !w)
            return w.error();
        if ((::unlink(s.backup.c_str()) != 0 && errno != ENOENT) ||
            ::link(daemon.c_str(), s.backup.c_str()) != 0) {
            const int err = errno;
            ::unlink(s.file.c_str());
            return Error::msg(fmt::format("keeping the previous daemon as {}: {}",
                                          s.backup.string(), os_text(err)));
        }
        return s;
    }
    std::string folder = (temp_root(host) / "zuvo-update-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr)
        return Error::msg(
            fmt::format("making a private folder for the new daemon: {}", os_text(errno)));
    Staged s{fs::path(folder) / daemon.filename(),
             fs::path(folder) / (daemon.filename().string() + ".old"), folder};
    auto old = read_file(daemon);
    if (!old) {
        s.discard();
        return Error::msg(
            fmt::format("keeping a copy of the previous daemon: {}", old.error().message()));
    }
    const std::vector<std::uint8_t> old_bytes(old->begin(), old->end());
    if (auto w = write_staged(s.file, bytes); !w) {
        s.discard();
        return w.error();
    }
    if (auto w = write_staged(s.backup, old_bytes); !w) {
        s.discard();
        return w.error();
    }
    s.file_sha256 = sha256_of(bytes);
    s.backup_sha256 = sha256_of(old_bytes);
    return s;
}

// Puts `from` in the daemon's place: a rename beside it, or the elevated install.
util::Result<void> put_in_place(const Host& host, const Staged& staged, const fs::path& from,
                                const fs::path& daemon) {
    if (!staged.folder.empty())
        return install_staged_binary_elevated(
            host, from, daemon, from == staged.file ? staged.file_sha256 : staged.backup_sha256);
    if (::rename(from.c_str(), daemon.c_str()) != 0)
        return Error::msg(os_text(errno));
    return {};
}

// Stops the daemon, puts the staged build in its place and starts it. When that or the start
// fails, the previous build is put back and started again.
util::Result<void> swap_daemon(const Host& host, const LocalDaemonPlaces& places,
                               const Staged& staged) {
    const auto& daemon = places.daemon;
    auto stopped = stop_local_daemon(host);
    kill_survivors(places);
    if (!stopped && daemon_running(host, places, daemon_unit_installed(host, places))) {
        staged.discard();
        return Error::msg(
            fmt::format("the daemon could not be stopped: {}", stopped.error().joined()));
    }
    if (auto placed = put_in_place(host, staged, staged.file, daemon); !placed) {
        staged.discard();
        auto again = start_local_daemon(host);
        return Error::msg(fmt::format(
            "replacing {} (permission denied? the daemon may live in a system directory): {}{}",
            daemon.string(), placed.error().message(),
            again ? std::string("; the previous daemon was started again")
                  : fmt::format("; the previous daemon did not start again: {}",
                                again.error().joined())));
    }
    auto started = start_local_daemon(host);
    if (started) {
        staged.discard();
        return {};
    }
    spdlog::warn("update_local_daemon_from_url: the new daemon did not start; putting back the "
                 "previous one");
    (void)stop_local_daemon(host);
    kill_survivors(places);
    if (auto back = put_in_place(host, staged, staged.backup, daemon); !back) {
        staged.discard();
        return Error::msg(fmt::format("{}; the previous daemon could not be put back: {}",
                                      started.error().joined(), back.error().message()));
    }
    staged.discard();
    auto again = start_local_daemon(host);
    return Error::msg(
        fmt::format("{}; the previous daemon was put back{}", started.error().joined(),
                    again ? std::string(" and started again")
                          : fmt::format(" but did not start: {}", again.error().joined())));
}

} // namespace

util::http::ClientBuilder update_client_base() {
    std::lock_guard lock(base_mutex);
    return base_slot().value_or(util::http::client_builder());
}

void set_update_client_base_for_tests(std::optional<util::http::ClientBuilder> base) {
    std::lock_guard lock(base_mutex);
    base_slot() = std::move(base);
}

util::Result<void> install_staged_binary_elevated(const Host& host, const fs::path& staged,
                                                  const fs::path& target, std::string_view sha256) {
    // Elevation always asks: pkexec, else sudo with an askpass program. `sudo -n` is never
    // tried, as it would install without a word while sudo's credentials are cached. Root
    // installs a copy in a folder of its own, checked there against the digest of the bytes
    // staged: the staged file lies in a folder the user's other programs may write.
    std::string last_error;
    if (!elevation_program(host)) {
        // Nothing to ask with: the text below says how to finish from a terminal.
    } else if (auto args = checked_copy_args(staged, sha256, target.filename().string()); !args) {
        last_error = args.error().message();
    } else {
        args->push_back(target.string());
        if (auto run =
                run_elevated(host, checked_copy_text(R"("$install" -m 0755 -- "$copy" "$1")"),
                             "zuvo-install-update", *args)) {
            auto& r = run->output;
            if (!r) {
                last_error =
                    fmt::format("failed to launch {}: {}", run->program, r.error().message());
            } else if (r->status == 0) {
                return {};
            } else {
                last_error = r->err;
                const auto first = last_error.find_first_not_of(" \t\r\n");
                last_error = first == std::string::npos
                                 ? std::string()
                                 : last_error.substr(first, last_error.find_last_not_of(" \t\r\n") -
                                                                first + 1);
            }
        }
    }
    std::string text = fmt::format(
        "{} is not writable and no elevation prompt was available. Finish the update from a "
        "terminal: sudo install -m 0755 {} {}",
        target.string(), shell_word(staged.string()), shell_word(target.string()));
    if (!last_error.empty())
        text += fmt::format(" (last error: {})", last_error);
    return Error::msg(std::move(text));
}

util::Result<void> replace_cli_binary(const Host& host, const fs::path& target,
                                      const std::vector<std::uint8_t>& bytes) {
    if (listed_unwritable(target.parent_path()))
        return replace_cli_elevated(host, target, bytes);
    // A fresh name nobody can predict, in the target's own folder so the rename stays on one
    // file system.
    std::string temp =
        (target.parent_path() / ("." + target.filename().string() + ".zuvo-update-XXXXXX"))
            .string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (permission_error(err))
            return replace_cli_elevated(host, target, bytes);
        return Error::msg(fmt::format("replacing {}: {}", target.string(), os_text(err)));
    }
    auto failed = fill_executable(fd, bytes);
    if (::close(fd) != 0 && !failed)
        failed = WriteFailure{errno};
    if (!failed && ::rename(temp.c_str(), target.c_str()) != 0)
        failed = WriteFailure{errno};
    if (failed) {
        ::unlink(temp.c_str());
        if (failed->chmod)
            return staged_write_error(temp, *failed);
        return Error::msg(fmt::format("replacing {}: {}", target.string(), os_text(failed->err)));
    }
    return {};
}

namespace {

// The manifest, read through the update client, with the daemon's and the tool's artifacts for
// this machine.
struct DaemonManifest {
    protocol::RemoteUpdateManifest manifest;
    ru::ArtifactRef daemon, cli;
};

boost::asio::awaitable<util::Result<DaemonManifest>>
fetch_daemon_manifest(const util::http::Client& client, const std::string& manifest_url) {
    const std::string platform(ru::current_platform_string());
    auto manifest = co_await ru::fetch_manifest(client, manifest_url);
    if (!manifest)
        co_return Error::msg("manifest fetch failed: " + manifest.error().joined());
    const auto* daemon =
        ru::find_artifact(*manifest, protocol::RemoteArtifactKind::daemon, platform);
    if (!daemon)
        co_return Error::msg(
            fmt::format("remote manifest (v{}) has no daemon artifact for platform {}",
                        manifest->version, platform));
    const auto* cli = ru::find_artifact(*manifest, protocol::RemoteArtifactKind::cli, platform);
    if (!cli)
        co_return Error::msg(fmt::format(
            "CLI update failed: remote manifest (v{}) has no CLI artifact for platform {}",
            manifest->version, platform));
    DaemonManifest out{*manifest, ru::ArtifactRef::of(*daemon, manifest->version),
                       ru::ArtifactRef::of(*cli, manifest->version)};
    co_return out;
}

} // namespace

boost::asio::awaitable<util::Result<DaemonUpdateOffer>>
read_local_daemon_update(std::string manifest_url, std::optional<std::string> token) {
    auto client = ru::build_client(update_client_base(), token);
    if (!client)
        co_return Error::msg("build http client failed: " + client.error().joined());
    auto found = co_await fetch_daemon_manifest(*client, manifest_url);
    if (!found)
        co_return found.error();
    DaemonUpdateOffer offer;
    offer.version = found->manifest.version;
    offer.source = origin_host(manifest_url);
    const bool pinned = util::release_public_key().has_value();
    for (const auto& [kind, a] :
         {std::pair{"daemon", &found->daemon}, std::pair{"cli", &found->cli}}) {
        // With a pinned key an artifact without a signature could never be installed.
        if (pinned && !a->signature)
            co_return Error::msg(
                fmt::format("refusing the update from {}: {} carries no release signature",
                            offer.source, util::printable_line(a->filename)));
        offer.artifacts.push_back({kind, a->filename, ru::lower_digest(a->sha256), a->size});
    }
    offer.signature_unchecked = pinned;
    co_return offer;
}

boost::asio::awaitable<util::Result<fs::path>>
update_local_daemon_from_url(Host host, std::string manifest_url, std::optional<std::string> token,
                             ConfirmedDigests confirmed_unsigned, DaemonUpdateProgress progress) {
    const LocalDaemonPlaces places = local_daemon_places();
    const fs::path daemon = places.daemon;
    if (!host.path_exists(daemon))
        co_return Error::msg("could not locate the local zuvod daemon binary - run Install first");
    spdlog::info("update_local_daemon_from_url: manifest {}", ru::redact_url(manifest_url));

    auto client = ru::build_client(update_client_base(), token);
    if (!client)
        co_return Error::msg("build http client failed: " + client.error().joined());
    auto found = co_await fetch_daemon_manifest(*client, manifest_url);
    if (!found)
        co_return found.error();
    const std::string source = origin_host(manifest_url);
    for (const auto& confirmed : confirmed_unsigned)
        if (confirmed.first != "daemon" && confirmed.first != "cli")
            co_return Error::msg(fmt::format("the confirmation names an unknown part: {}",
                                             util::printable_line(confirmed.first)));
    // A signed release never goes back: each build must be newer than the one installed now
    // (when it tells its version) and not below a version verified here before.
    const auto floors = release_floors_path(host);
    using Installed = std::pair<std::optional<std::string>, std::optional<std::string>>;
    auto ask_versions = util::run_blocking([&](const std::atomic<bool>&) {
        if (!util::release_public_key())
            return Installed{};
        return Installed{daemon_version(daemon), daemon_version(daemon.parent_path() / "zuvo")};
    });
    const Installed installed = co_await std::move(ask_versions);
    auto running = [&](const ru::ArtifactRef& a) -> std::optional<std::string_view> {
        const auto& v =
            a.kind == protocol::RemoteArtifactKind::daemon ? installed.first : installed.second;
        return v ? std::optional<std::string_view>(*v) : std::nullopt;
    };
    for (const auto* a : {&found->daemon, &found->cli})
        if (auto newer = ru::check_release_version(*a, running(*a), floors); !newer)
            co_return Error::msg("refusing the update: " + newer.error().joined());

    auto download =
        [&](const ru::ArtifactRef& a,
            std::string part) -> boost::asio::awaitable<util::Result<std::vector<std::uint8_t>>> {
        ru::Progress report;
        if (progress)
            report = [progress, name = a.filename](std::uint64_t got, std::uint64_t total) {
                progress(name, got, total);
            };
        auto bytes = co_await ru::download_artifact(*client, manifest_url, a, std::move(report));
        if (!bytes)
            co_return bytes;
        // With a pinned release key the signature decides; without one the update is unsigned
        // and these bytes are installed only when the user confirmed their own digest.
        const std::string_view body(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        auto checked = ru::check_signed_install(a, body, running(a), floors);
        if (!checked)
            co_return std::move(checked).error().context("refusing the update");
        if (!*checked) {
            util::Sha256 digest;
            digest.update(body);
            const auto got = digest.finish_hex();
            // Each part only with the digest confirmed for that part: a manifest read again
            // cannot swap the daemon's and the tool's builds.
            const auto confirmed = confirmed_unsigned.find(part);
            if (confirmed == confirmed_unsigned.end() || !ru::same_digest(confirmed->second, got))
                co_return Error::msg(
                    fmt::format("refusing the update from {}: {} is unsigned and its SHA-256 {} is "
                                "not the one you confirmed for the {}",
                                source, util::printable_line(a.filename), got,
                                part == "daemon" ? "daemon" : "command-line tool"));
        }
        co_return bytes;
    };

    auto daemon_bytes = co_await download(found->daemon, "daemon");
    if (!daemon_bytes)
        co_return Error::msg("download failed: " + daemon_bytes.error().joined());
    auto cli_bytes = co_await download(found->cli, "cli");
    if (!cli_bytes)
        co_return Error::msg("CLI update failed: download failed: " + cli_bytes.error().joined());

    // Both builds are here and verified; only now does anything on disk change.
    const std::string version = found->manifest.version;
    co_return co_await util::run_blocking([&](const std::atomic<bool>&) -> util::Result<fs::path> {
        auto staged = stage_daemon(host, daemon, *daemon_bytes);
        if (!staged)
            return staged.error();
        if (auto cli = replace_cli_binary(host, daemon.parent_path() / "zuvo", *cli_bytes); !cli) {
            staged->discard();
            return Error::msg("CLI update failed: " + cli.error().message());
        }
        if (auto swapped = swap_daemon(host, places, *staged); !swapped)
            return swapped.error();
        spdlog::info("update_local_daemon_from_url: daemon and tool updated to v{}", version);
        return daemon;
    });
}

} // namespace zuvo::app
