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
    if (auto r = install_staged_binary_elevated(host, staged, target, sha256_of(bytes), bytes.size());
        !r)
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

// A build staged or kept for the swap: where it lies, and in a private folder its digest and
// size, which the elevated step checks.
struct Build {
    fs::path file;
    std::string sha256{};
    std::uint64_t size = 0;
};

struct Staged {
    Build file;   // the new daemon
    Build backup; // a copy or second name of the daemon in place, to put back
    // A copy or second name of the tool in place before the update, to put back with the
    // daemon; none when there was no tool.
    std::optional<Build> tool_backup;
    // Staged in a private folder (the daemon's folder is not this user's): put in place and
    // back through elevation, which checks each against its SHA-256 here.
    fs::path folder;
    void discard() const {
        ::unlink(file.file.c_str());
        ::unlink(backup.file.c_str());
        if (tool_backup)
            ::unlink(tool_backup->file.c_str());
        if (!folder.empty())
            ::rmdir(folder.c_str());
    }
};

// A second name `kept` for `installed`, beside it.
util::Result<void> keep_by_link(const fs::path& installed, const fs::path& kept,
                                std::string_view what) {
    if ((::unlink(kept.c_str()) != 0 && errno != ENOENT) ||
        ::link(installed.c_str(), kept.c_str()) != 0)
        return Error::msg(
            fmt::format("keeping the previous {} as {}: {}", what, kept.string(), os_text(errno)));
    return {};
}

// A copy of `installed` at `kept`, with its digest and size.
util::Result<Build> keep_by_copy(const fs::path& installed, const fs::path& kept,
                                 std::string_view what) {
    auto old = read_file(installed);
    if (!old)
        return Error::msg(
            fmt::format("keeping a copy of the previous {}: {}", what, old.error().message()));
    const std::vector<std::uint8_t> bytes(old->begin(), old->end());
    if (auto w = write_staged(kept, bytes); !w)
        return w.error();
    return Build{kept, sha256_of(bytes), bytes.size()};
}

// Stages the new daemon before anything is stopped, and keeps the daemon and the tool in place:
// beside them with second names when this user may write that folder, else in a private folder
// of its own with copies of them. A place that cannot take them fails here, with the daemon
// untouched.
util::Result<Staged> stage_daemon(const Host& host, const fs::path& daemon,
                                  const std::vector<std::uint8_t>& bytes) {
    const auto folder = daemon.parent_path();
    const auto tool = folder / "zuvo";
    const bool has_tool = ::access(tool.c_str(), F_OK) == 0;
    if (!listed_unwritable(folder) && ::access(folder.c_str(), W_OK) == 0) {
        Staged s{{folder / (daemon.filename().string() + ".new")},
                 {folder / (daemon.filename().string() + ".old")},
                 std::nullopt,
                 {}};
        if (auto w = write_staged(s.file.file, bytes); !w)
            return w.error();
        if (auto k = keep_by_link(daemon, s.backup.file, "daemon"); !k) {
            ::unlink(s.file.file.c_str());
            return k.error();
        }
        if (has_tool) {
            s.tool_backup = Build{folder / "zuvo.old"};
            if (auto k = keep_by_link(tool, s.tool_backup->file, "command-line tool"); !k) {
                s.tool_backup.reset();
                s.discard();
                return k.error();
            }
        }
        return s;
    }
    std::string made = (temp_root(host) / "zuvo-update-XXXXXX").string();
    if (::mkdtemp(made.data()) == nullptr)
        return Error::msg(
            fmt::format("making a private folder for the new daemon: {}", os_text(errno)));
    Staged s{{fs::path(made) / daemon.filename(), sha256_of(bytes), bytes.size()},
             {fs::path(made) / (daemon.filename().string() + ".old")},
             std::nullopt,
             made};
    if (auto w = write_staged(s.file.file, bytes); !w) {
        s.discard();
        return w.error();
    }
    auto kept = keep_by_copy(daemon, s.backup.file, "daemon");
    if (!kept) {
        s.discard();
        return kept.error();
    }
    s.backup = std::move(*kept);
    if (has_tool) {
        auto kept_tool = keep_by_copy(tool, fs::path(made) / "zuvo.old", "command-line tool");
        if (!kept_tool) {
            s.discard();
            return kept_tool.error();
        }
        s.tool_backup = std::move(*kept_tool);
    }
    return s;
}

// Puts each build in its place: a rename beside it, or one elevated install of them all.
util::Result<void> put_in_place(const Host& host, const Staged& staged,
                                const std::vector<std::pair<const Build*, fs::path>>& moves) {
    if (!staged.folder.empty()) {
        std::vector<StagedInstall> files;
        for (const auto& [from, to] : moves)
            files.push_back({from->file, to, from->sha256, from->size});
        return install_staged_elevated(host, files);
    }
    for (const auto& [from, to] : moves)
        if (::rename(from->file.c_str(), to.c_str()) != 0)
            return Error::msg(fmt::format("{}: {}", to.string(), os_text(errno)));
    return {};
}

// What the daemon's and the tool's files say their versions are.
std::string versions_text(const fs::path& daemon) {
    const auto tool = daemon.parent_path() / "zuvo";
    const auto version = [](const fs::path& p) {
        auto v = daemon_version(p);
        return v ? "version " + util::printable_line(*v) : std::string("an unknown version");
    };
    return fmt::format("the daemon is at {} and the command-line tool at {}", version(daemon),
                       version(tool));
}

// What put_back did: whether it put everything back, and the text that says so.
struct PutBack {
    bool ok = true;
    std::string text;
};

// Puts the kept builds back after the new daemon did not come to run: the daemon's too unless
// `daemon_too` is false (it was never replaced), and the tool's. The text says what was put
// back, or what could not be.
PutBack put_back(const Host& host, const Staged& staged, const fs::path& daemon,
                 bool daemon_too) {
    std::vector<std::pair<const Build*, fs::path>> moves;
    if (daemon_too)
        moves.push_back({&staged.backup, daemon});
    if (staged.tool_backup)
        moves.push_back({&*staged.tool_backup, daemon.parent_path() / "zuvo"});
    if (moves.empty())
        return {};
    const auto what = daemon_too && staged.tool_backup ? "daemon and command-line tool"
                      : daemon_too                     ? "daemon"
                                                       : "command-line tool";
    if (auto back = put_in_place(host, staged, moves); !back)
        return {false, fmt::format("; the previous {} could not be put back: {}", what,
                                   back.error().message())};
    return {true, fmt::format("; the previous {} {} put back", what,
                              daemon_too && staged.tool_backup ? "were" : "was")};
}

// Stops the daemon, puts the staged build in its place and starts it. When that or the start
// fails, the previous builds of the daemon and the tool are put back and the daemon is started
// again; the text then says which version each has.
util::Result<void> swap_daemon(const Host& host, const LocalDaemonPlaces& places,
                               const Staged& staged) {
    const auto& daemon = places.daemon;
    auto stopped = stop_local_daemon(host);
    kill_survivors(places);
    if (!stopped && daemon_running(host, places, daemon_unit_installed(host, places))) {
        const auto back = put_back(host, staged, daemon, false);
        staged.discard();
        return Error::msg(fmt::format("the daemon could not be stopped: {}{}; {}",
                                      stopped.error().joined(), back.text, versions_text(daemon)));
    }
    if (auto placed = put_in_place(host, staged, {{&staged.file, daemon}}); !placed) {
        const auto back = put_back(host, staged, daemon, false);
        staged.discard();
        auto again = start_local_daemon(host);
        return Error::msg(fmt::format(
            "replacing {} (permission denied? the daemon may live in a system directory): "
            "{}{}{}; {}",
            daemon.string(), placed.error().message(), back.text,
            again ? std::string("; the previous daemon was started again")
                  : fmt::format("; the previous daemon did not start again: {}",
                                again.error().joined()),
            versions_text(daemon)));
    }
    auto started = start_local_daemon(host);
    if (started) {
        staged.discard();
        return {};
    }
    spdlog::warn("update_local_daemon_from_url: the new daemon did not start; putting back the "
                 "previous daemon and tool");
    (void)stop_local_daemon(host);
    kill_survivors(places);
    const auto back = put_back(host, staged, daemon, true);
    staged.discard();
    if (!back.ok)
        return Error::msg(
            fmt::format("{}{}; {}", started.error().joined(), back.text, versions_text(daemon)));
    auto again = start_local_daemon(host);
    return Error::msg(fmt::format(
        "{}{}{}; {}", started.error().joined(), back.text,
        again ? std::string(" and the daemon was started again")
              : fmt::format(" but the daemon did not start: {}", again.error().joined()),
        versions_text(daemon)));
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

namespace {

// Root's step for staged files: each comes as bytes on standard input and is checked in root's
// own folder; its arguments after the parts are pairs of a copy's name and its target.
constexpr std::string_view install_copies_action = R"(while [ "$#" -gt 0 ]; do
    "$install" -m 0755 -- "$dir/$1" "$2"
    shift 2
done
)";

// The terminal command that finishes an update by hand: root copies exactly the staged size,
// checks the copy's SHA-256 and only then installs it.
std::string terminal_install_command(const std::vector<StagedInstall>& files) {
    constexpr std::string_view script =
        R"(f=$(mktemp) && head -c "$2" -- "$1" > "$f" && echo "$3  $f" | sha256sum -c --quiet - )"
        R"(&& install -m 0755 -- "$f" "$4"; r=$?; rm -f -- "$f"; exit $r)";
    std::string out;
    for (const auto& f : files) {
        if (!out.empty())
            out += " && ";
        out += fmt::format("sudo sh -c {} sh {} {} {} {}", shell_word(std::string(script)),
                           shell_word(f.staged.string()), f.size,
                           ru::lower_digest(f.sha256), shell_word(f.target.string()));
    }
    return out;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

util::Result<void> install_staged_elevated(const Host& host,
                                           const std::vector<StagedInstall>& files) {
    // Each staged file is read through a descriptor, never followed as a link, and must still
    // be the regular file of the size and digest it had; root gets those very bytes.
    std::vector<FileBytes> read;
    for (const auto& f : files) {
        auto bytes = read_file_for_root(f.staged, f.size, f.sha256);
        if (!bytes.ok()) {
            if (!bytes.changed)
                return Error::msg(fmt::format("failed to read the staged {}: {}",
                                              f.staged.string(), bytes.error));
            ::unlink(f.staged.c_str());
            return Error::msg(fmt::format("{} changed after it was checked ({}); it was removed "
                                          "and nothing was installed",
                                          f.staged.string(), bytes.error));
        }
        read.push_back(std::move(bytes));
    }
    // Elevation always asks: pkexec, else sudo with an askpass program. `sudo -n` is never
    // tried, as it would install without a word while sudo's credentials are cached.
    std::string last_error;
    std::vector<CheckedPart> parts;
    std::vector<std::string> pairs;
    for (std::size_t i = 0; i < files.size(); ++i) {
        parts.push_back({files[i].target.filename().string(), read[i].bytes, read[i].sha256});
        pairs.insert(pairs.end(), {parts.back().name, files[i].target.string()});
    }
    if (!elevation_program(host)) {
        // Nothing to ask with: the text below says how to finish from a terminal.
    } else if (auto args = checked_copy_args(parts); !args) {
        last_error = args.error().message();
    } else {
        args->insert(args->end(), pairs.begin(), pairs.end());
        if (auto run = run_elevated(host, checked_copy_text(install_copies_action),
                                    "zuvo-install-update", *args, checked_copy_input(parts))) {
            auto& r = run->output;
            if (!r) {
                last_error =
                    fmt::format("failed to launch {}: {}", run->program, r.error().message());
            } else if (r->status == 0) {
                return {};
            } else if (r->status == checked_copy_mismatch_status &&
                       r->err.find("does not match its verified sha256") != std::string::npos) {
                for (const auto& f : files)
                    ::unlink(f.staged.c_str());
                return Error::msg(fmt::format("{} changed after it was checked ({}); it was "
                                              "removed and nothing was installed",
                                              files.front().staged.string(), trimmed(r->err)));
            } else {
                last_error = trimmed(r->err);
            }
        }
    }
    std::string text = fmt::format(
        "{} is not writable and no elevation prompt was available. Finish the update from a "
        "terminal: {}",
        files.front().target.string(), terminal_install_command(files));
    if (!last_error.empty())
        text += fmt::format(" (last error: {})", last_error);
    return Error::msg(std::move(text));
}

util::Result<void> install_staged_binary_elevated(const Host& host, const fs::path& staged,
                                                  const fs::path& target, std::string_view sha256,
                                                  std::uint64_t size) {
    return install_staged_elevated(host, {{staged, target, std::string(sha256), size}});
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
