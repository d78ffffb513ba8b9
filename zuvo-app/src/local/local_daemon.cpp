/*
 * Finds, starts, stops and configures the daemon on this machine, through systemd when its unit is
 * installed and otherwise as a process of the app's own. Without a unit, whether it runs is read
 * from the proc folder, by the file each process executes. The systemctl queries and the version
 * check go through run_program, which captures output under a deadline; steps that need root go
 * through run_elevated_script. The places and the record of the started daemon are shared state,
 * each behind its own mutex, and where both are held the places lock is taken first.
 */
#include "local/local_daemon.hpp"

#include "local/elevated.hpp"
#include "local/local_file.hpp"

#include <zuvo/util/program_path.hpp>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zuvo::app {

namespace fs = std::filesystem;
using util::Error;

namespace {

std::mutex places_mutex;
LocalDaemonPlaces& places_slot() {
    static LocalDaemonPlaces places;
    return places;
}

// The daemon this app started itself: its process id and a pidfd opened at the spawn, which
// names that very process even once its id is free again; cleared when it is reaped.
struct ManagedDaemon {
    // 0 stands for no managed daemon.
    pid_t pid = 0;
    // -1 when there is no daemon or when pidfd_open failed; terminate then signals by process id.
    int pidfd = -1;
};
std::mutex managed_mutex;
ManagedDaemon managed;

// The caller must hold managed_mutex. The daemon itself is not touched, only the descriptor and
// the record.
void forget_managed_locked() {
    if (managed.pidfd >= 0)
        ::close(managed.pidfd);
    managed = {};
}

// The waiter thread of an older daemon may get here after a newer one was recorded; comparing the
// id keeps it from closing the newer one's pidfd.
void forget_managed(pid_t pid) {
    std::lock_guard lock(managed_mutex);
    if (managed.pid == pid)
        forget_managed_locked();
}

// SIGTERM to `pid`, through the pidfd when it is the daemon we started.
int terminate(pid_t pid) {
    std::lock_guard lock(managed_mutex);
    // Both ways return 0, or -1 with errno set, so stop_processes can read errno without knowing
    // which one was used.
    if (pid == managed.pid && managed.pidfd >= 0)
        return static_cast<int>(
            ::syscall(SYS_pidfd_send_signal, managed.pidfd, SIGTERM, nullptr, 0));
    return ::kill(pid, SIGTERM);
}

// The host's search path without its relative entries.
std::string path_value(const Host& host) {
    if (auto p = host.env("PATH"))
        return util::absolute_entries(*p);
    return "/usr/local/bin:/usr/bin:/bin";
}

// The environment of a child: this process's own, with the host's PATH.
std::vector<std::string> child_environment(const Host& host) {
    std::vector<std::string> env;
    // The inherited PATH is left out before the new one is added, so the child sees exactly one
    // PATH entry.
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "PATH=", 5) != 0)
            env.emplace_back(*e);
    env.push_back("PATH=" + path_value(host));
    return env;
}

// The result points into the strings of items, which must outlive it and stay unchanged while it
// is used. The closing null marks the end of the array for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& items) {
    std::vector<char*> out;
    for (auto& s : items)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The condition is tested before the deadline, so it runs at least once even with a limit of 0.
// The call can overrun the limit by one poll pause and the time the condition itself takes.
bool wait_until(std::chrono::milliseconds limit, std::chrono::milliseconds poll,
                const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(poll);
    }
}

// Turns a non-zero exit into an error that carries systemctl's own message, or the exit status
// when it printed none. args must not be empty, as the error names its first entry, for example
// "systemctl start failed: ...".
util::Result<void> systemctl(const Host& host, const std::vector<std::string>& args) {
    auto r = run_program(host, "systemctl", args, quick_run_limit);
    if (!r)
        return r.error().context("systemctl could not be started");
    if (r->status != 0) {
        std::string text = r->err;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        if (text.empty())
            text = fmt::format("exit status {}", r->status);
        return Error::msg(fmt::format("systemctl {} failed: {}", args.front(), text));
    }
    return {};
}

util::Result<void> wait_running(const Host& host, const LocalDaemonPlaces& places, bool unit) {
    if (wait_until(places.start_limit, places.poll,
                   [&] { return daemon_running(host, places, unit); }))
        return {};
    return Error::msg(
        fmt::format("the daemon did not report running within {} s",
                    std::chrono::duration_cast<std::chrono::seconds>(places.start_limit).count()));
}

// Returns once the signals are sent, not once the processes have ended; a caller that needs them
// gone has to wait for that itself. A process that ended between the scan and the signal gives
// ESRCH and counts as stopped.
util::Result<void> stop_processes(const LocalDaemonPlaces& places) {
    // Only processes that run the daemon's file now: a process we started that runs something
    // else, or an id that another process took, is not signalled.
    const std::vector<int> pids = daemon_pids(places);
    for (const int pid : pids)
        if (terminate(pid) != 0 && errno != ESRCH)
            return Error::msg(fmt::format("could not stop the daemon (process {}): {}", pid,
                                          std::strerror(errno)));
    return {};
}

} // namespace

const LocalDaemonPlaces& local_daemon_places() {
    std::lock_guard lock(places_mutex);
    return places_slot();
}

void set_local_daemon_places_for_tests(LocalDaemonPlaces places) {
    std::lock_guard lock(places_mutex);
    places_slot() = std::move(places);
    std::lock_guard managed_lock(managed_mutex);
    // A daemon started under the old places may go on running; from here on it is no longer
    // treated as the app's own.
    forget_managed_locked();
}

std::optional<fs::path> find_program(const Host& host, const std::string& name) {
    // These are looked up only in the system folders of the places, so a file of the same name
    // earlier in the user's PATH cannot take their place.
    if (name == "pkexec" || name == "sudo" || name == "systemctl")
        return util::find_program_in(name, local_daemon_places().system_bin);
    return util::find_program_in(name, path_value(host));
}

// A result means that the program ran and ended in time, whatever its exit status, so callers must
// look at status too. Errors are left for a program that was not found, a pipe or start that
// failed, and a run past its deadline.
util::Result<RunOutput> run_program(const Host& host, const std::string& program,
                                    const std::vector<std::string>& args,
                                    std::chrono::milliseconds limit, const std::string& input) {
    const auto path = find_program(host, program);
    if (!path)
        return Error::msg(fmt::format("{}: not found", program));
    int in[2], out[2], err[2];
    // Close-on-exec keeps these ends out of the child and of programs other threads start
    // meanwhile. A copy of the input's write end held elsewhere would keep the child from ever
    // seeing the end of its input.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return Error::from_errno(errno);
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]), ::close(in[1]);
        return Error::from_errno(errno);
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
        return Error::from_errno(errno);
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // dup2 clears close-on-exec on the copy, so only descriptors 0, 1 and 2 of the pipes survive
    // in the child.
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    // A group of its own, so that a run past its deadline is ended with whatever it started.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's own process id the id of its group, which the kill of -pid at the
    // end relies on.
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<std::string> argv_s{program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    auto argv = pointers(argv_s);
    auto env_s = child_environment(host);
    auto envp = pointers(env_s);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, path->c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]), ::close(out[1]), ::close(err[1]);
    if (rc != 0) {
        ::close(in[1]), ::close(out[0]), ::close(err[0]);
        return Error::from_errno(rc).context(fmt::format("failed to run {}", path->string()));
    }
    // Writing to a child that has closed its input would otherwise end the whole app by SIGPIPE;
    // with the signal ignored, write fails with EPIPE instead. The setting holds for the entire
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    // Standard input is written as the child takes it, beside reading its outputs, so that a
    // child that reads nothing cannot hold the run past its deadline.
    ::fcntl(in[1], F_SETFL, ::fcntl(in[1], F_GETFL) | O_NONBLOCK);
    std::size_t written = 0;
    // With nothing to write, the child gets end of file at once. poll skips an entry whose
    // descriptor is negative, which is also how finished pipes drop out of the loop.
    if (input.empty()) {
        ::close(in[1]);
        in[1] = -1;
    }
    RunOutput result;
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool late = false;
    // Goes on until both outputs reach end of file and the input is written or dropped. A process
    // the child left behind with an output still open therefore holds the run until the deadline.
    while (fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        // The cap keeps the value within int for long limits: a run of 150 s polls for at most 60
        // s at a time, and the time left is worked out anew on each pass.
        const int n_ready =
            ::poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), 60000)));
        if (n_ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const auto n = ::write(fds[2].fd, input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            if (n < 0 && errno == EAGAIN)
                continue;
            // Closing after the last byte tells the child that its input is complete. A write that
            // fails because the child stopped reading also ends the input, but does not fail the
            // run.
            if (n <= 0 || written == input.size()) {
                ::close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up can arrive while bytes are still in the pipe, so it leads to a read as
            // well; the descriptor is closed only when read returns no more data.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const auto n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0)
            ::close(f.fd);
    int status = 0;
    if (!late) {
        // The outputs closed; the child still gets until the deadline to end.
        late = !wait_until(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::max(deadline - std::chrono::steady_clock::now(),
                                        std::chrono::steady_clock::duration::zero())),
                           std::chrono::milliseconds(5), [&] {
                               const auto r = ::waitpid(pid, &status, WNOHANG);
                               return r == pid || (r < 0 && errno != EINTR);
                           });
        if (!late) {
            // A child ended by a signal gets -1, so a check for a status other than 0 catches it
            // too.
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return result;
        }
    }
    ::kill(-pid, SIGKILL);
    // The killed child is still reaped, so that it leaves no zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return Error::msg(fmt::format("{} did not finish within {} s and was stopped", program,
                                  std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
}

// Both paths stand unquoted in ExecStart, so they must hold no spaces. unit_config_path reads the
// configuration back from the text after " --config ", so the two have to change together.
std::string daemon_unit_text(const LocalDaemonPlaces& places) {
    return fmt::format("[Unit]\nDescription=Zuvo Daemon\nAfter=network-online.target\n"
                       "Wants=network-online.target\n\n[Service]\nType=simple\n"
                       "ExecStart={} --config {}\nRestart=always\nRestartSec=2s\nUser=root\n"
                       "Nice=-10\nIOSchedulingClass=best-effort\nIOSchedulingPriority=0\n"
                       "CPUWeight=10000\nIOWeight=10000\nOOMScoreAdjust=-900\nDelegate=yes\n"
                       "MemoryMin=256M\nMemoryLow=512M\n\n[Install]\nWantedBy=multi-user.target\n",
                       places.daemon.string(), places.root_config.string());
}

// Returns what the script printed on standard output. Any exit status but 0 becomes an error, with
// the script's standard error as its text when there is some.
util::Result<std::string> run_elevated_script(const Host& host, std::string_view script,
                                              std::string_view name,
                                              const std::vector<std::string>& args,
                                              const std::string& input) {
    auto run = run_elevated(host, script, name, args, input);
    if (!run)
        return Error::msg("neither pkexec nor sudo is available; run the app from a terminal "
                          "with sudo");
    auto& r = run->output;
    if (!r)
        return r.error().context("failed to launch elevation helper");
    // pkexec answers 126 when the authorisation was dismissed and 127 when it was refused.
    if (r->status == 126 || r->status == 127)
        return Error::msg("administrator authorisation was refused or dismissed");
    if (r->status != 0) {
        std::string text = r->err.empty() ? fmt::format("exit status {}", r->status) : r->err;
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return Error::msg(text);
    }
    return std::move(r->out);
}

// Folders are compared as whole paths: an entry /etc/a does not cover /etc/a/b.
bool listed_unwritable(const fs::path& folder) {
    const auto& listed = local_daemon_places().unwritable;
    return std::find(listed.begin(), listed.end(), folder) != listed.end();
}

// as_root, when set, overrides the effective user id.
bool running_as_root() {
    return local_daemon_places().as_root.value_or(::geteuid() == 0);
}

// Matches the exe link of each numbered folder against the daemon's file, so a process name plays
// no part. Processes whose link cannot be read, such as those of another user or one that has just
// ended, are left out. A proc folder that cannot be opened gives an empty list.
std::vector<int> daemon_pids(const LocalDaemonPlaces& places) {
    std::vector<int> pids;
    std::error_code ec;
    // The kernel shows the file with links resolved, so a daemon path that goes through a symbolic
    // link would match no process.
    const auto want = places.daemon.string();
    for (fs::directory_iterator it(places.proc, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        std::error_code rl;
        auto exe = fs::read_symlink(it->path() / "exe", rl).string();
        if (rl)
            continue;
        // A replaced executable still running shows as "<path> (deleted)".
        if (constexpr std::string_view deleted = " (deleted)";
            exe.size() > deleted.size() && exe.ends_with(deleted))
            exe.resize(exe.size() - deleted.size());
        if (exe == want)
            pids.push_back(std::stoi(name));
    }
    return pids;
}

// The file check comes first as it starts no program; systemctl then also finds a unit installed
// in another folder. A systemctl that is absent or too slow counts as no unit.
bool daemon_unit_installed(const Host& host, const LocalDaemonPlaces& places) {
    if (host.path_exists(places.unit))
        return true;
    auto r = run_program(host, "systemctl", {"list-unit-files", "zuvod.service", "--no-legend"},
                         quick_run_limit);
    return r && r->out.find("zuvod.service") != std::string::npos;
}

bool daemon_running(const Host& host, const LocalDaemonPlaces& places, bool unit) {
    if (unit) {
        auto r = run_program(host, "systemctl", {"is-active", "zuvod"}, quick_run_limit);
        // The match is on the start of the word: "inactive" fails, and so does "activating", which
        // parts from "active" at the sixth letter. A unit still starting is therefore not yet
        // running.
        return r && r->out.starts_with("active");
    }
    return !daemon_pids(places).empty();
}

// Takes the last word printed, so "zuvod 1.2.3" gives "1.2.3". A failed run or empty output gives
// nothing.
std::optional<std::string> daemon_version(const fs::path& daemon) {
    Host host = Host::system();
    std::optional<std::string> word;
    // The run is given 1.5 s; a daemon that hangs is killed.
    auto r = run_program(host, daemon.string(), {"--version"}, std::chrono::milliseconds(1500));
    if (!r || r->status != 0)
        return std::nullopt;
    std::istringstream words(r->out);
    std::string w;
    while (words >> w)
        word = w;
    return word;
}

// Without a unit there is nothing to switch, so this succeeds without asking for a password.
util::Result<void> set_daemon_autostart(const Host& host, bool enable) {
    const auto& places = local_daemon_places();
    if (!daemon_unit_installed(host, places))
        return {};
    auto systemctl = system_program("systemctl");
    if (!systemctl)
        return systemctl.error();
    // The name fills $0, which makes systemctl $1 and the verb $2. exec puts systemctl in the
    // shell's place, so its exit status is the one that comes back.
    auto r = run_elevated_script(host, "exec \"$1\" \"$2\" zuvod\n", "zuvo-autostart",
                                 {*systemctl, enable ? "enable" : "disable"});
    if (!r)
        return r.error();
    return {};
}

// With a unit, systemd owns the process and this only asks for the start and waits. Without one,
// the daemon becomes a child of the app in its own session, and success means that a process
// running its file was seen before the limit.
util::Result<void> start_local_daemon(const Host& host) {
    // A copy, so that the polls below keep to the same places even when the slot is replaced
    // meanwhile.
    const auto places = local_daemon_places();
    if (daemon_unit_installed(host, places)) {
        if (auto r = systemctl(host, {"start", "zuvod"}); !r)
            return r;
        return wait_running(host, places, true);
    }
    if (!host.path_exists(places.daemon))
        return Error::msg("daemon binary not found - run Install first");
    std::vector<std::string> argv_s{places.daemon.string()};
    auto argv = pointers(argv_s);
    auto env_s = child_environment(host);
    auto envp = pointers(env_s);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The daemon outlives this call, so it must not keep the app's terminal or pipes open.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // In a session of its own, the daemon does not get the Ctrl-C or hang-up of the terminal the
    // app was started from.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, places.daemon.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return Error::msg(fmt::format("failed to start daemon: {}", std::strerror(rc)));
    {
        // Until it is reaped below, the child's id cannot be taken by another process.
        std::lock_guard lock(managed_mutex);
        // Closes the pidfd of an earlier daemon, which the assignment below would otherwise leak.
        forget_managed_locked();
        managed = {pid, static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};
    }
    // The child is reaped when it ends, so that it never lingers as a zombie; its id is then
    // forgotten, as another process may take it.
    auto reaped = std::make_shared<std::atomic<int>>(-2);
    std::thread([pid, reaped] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        forget_managed(pid);
        reaped->store(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }).detach();
    // An exit ends the wait too, so a daemon that fails at once is reported without sitting out
    // the limit. The scan counts any process that runs the daemon's file, not just this child.
    const bool up = wait_until(places.start_limit, places.poll, [&] {
        return reaped->load() != -2 || !daemon_pids(places).empty();
    });
    // Looked at before up, which is also true when the wait ended because the child exited.
    if (reaped->load() != -2) {
        return Error::msg(
            fmt::format("the daemon exited right after starting (status {})", reaped->load()));
    }
    if (!up)
        return Error::msg(fmt::format(
            "the daemon did not report running within {} s",
            std::chrono::duration_cast<std::chrono::seconds>(places.start_limit).count()));
    return {};
}

util::Result<void> stop_local_daemon(const Host& host) {
    const auto places = local_daemon_places();
    if (daemon_unit_installed(host, places))
        return systemctl(host, {"stop", "zuvod"});
    return stop_processes(places);
}

util::Result<void> restart_local_daemon(const Host& host) {
    const auto places = local_daemon_places();
    if (daemon_unit_installed(host, places)) {
        if (auto r = systemctl(host, {"restart", "zuvod"}); !r)
            return r;
        return wait_running(host, places, true);
    }
    if (auto r = stop_processes(places); !r)
        return r;
    // SIGTERM only asks the daemon to end. Without this wait, the scan in start_local_daemon could
    // take the old process for the new one. The outcome is not used: after 3 s the start goes
    // ahead either way.
    wait_until(std::chrono::milliseconds(3000), places.poll,
               [&] { return daemon_pids(places).empty(); });
    return start_local_daemon(host);
}

namespace {

// The configuration the unit's `--config` names, if the unit names one.
std::optional<fs::path> unit_config_path(const LocalDaemonPlaces& places) {
    // A unit that is absent or cannot be read gives no lines, and so no path.
    std::ifstream unit(places.unit);
    std::string line;
    while (std::getline(unit, line)) {
        if (!line.starts_with("ExecStart="))
            continue;
        const auto at = line.find(" --config ");
        // The first ExecStart line without a --config ends the search; later lines are not looked
        // at.
        if (at == std::string::npos)
            break;
        // 10 is the length of " --config " with both spaces. From "ExecStart=/opt/zuvod --config
        // /etc/z.toml -v" this keeps "/etc/z.toml", as the text is cut at the next space.
        auto rest = line.substr(at + 10);
        if (const auto sp = rest.find(' '); sp != std::string::npos)
            rest.resize(sp);
        if (!rest.empty())
            return fs::path(rest);
    }
    return std::nullopt;
}

// `path` lies in `folder` or below it, also once links are resolved.
bool lies_in(const fs::path& path, const fs::path& folder) {
    // Seen from /home/u, /home/u/a/b is "a/b" and lies inside, while /home/u2/b is "../u2/b" and
    // does not, though the texts begin alike. The folder itself gives "." and counts as inside.
    const auto inside = [](const fs::path& p, const fs::path& f) {
        const auto rel = p.lexically_normal().lexically_relative(f.lexically_normal());
        return !rel.empty() && *rel.begin() != "..";
    };
    std::error_code a, b;
    // weakly_canonical resolves the part that exists and keeps the rest, so a file not yet created
    // can be judged too. If either path cannot be resolved, the comparison as written decides
    // alone.
    const auto real_path = fs::weakly_canonical(path, a);
    const auto real_folder = fs::weakly_canonical(folder, b);
    return inside(path, folder) || (!a && !b && inside(real_path, real_folder));
}

// Whether a step as root may touch the configuration at `path`: only the one the unit names,
// and never in this user's own folders, where a link could lead root to any file of its own.
std::optional<std::string> root_config_refusal(const Host& host, const fs::path& path) {
    const auto named = unit_config_path(local_daemon_places());
    if (!named || named->lexically_normal() != path.lexically_normal())
        return fmt::format("{} is not the configuration the daemon's service names",
                           path.string());
    // The host's home, the HOME variable and the config folder can each point elsewhere, for
    // example when XDG_CONFIG_HOME lies outside the home folder, so all of them are checked.
    std::vector<fs::path> own;
    if (auto home = host.home())
        own.push_back(*home);
    if (auto home = host.env("HOME"); home && !home->empty())
        own.push_back(*home);
    if (auto dir = config_dir(host))
        own.push_back(*dir);
    for (const auto& folder : own)
        if (lies_in(path, folder))
            return fmt::format("{} lies in your own folders", path.string());
    return std::nullopt;
}

// A file this user may not read: as access() says, or, for tests that run as root as an
// ordinary user, one that others may not read.
bool closed_to_user(const fs::path& path) {
    // Only a refused permission counts as closed. A missing file gives ENOENT and so false, which
    // lets the reader report it as not found instead of asking for a password.
    if (::access(path.c_str(), R_OK) != 0)
        return errno == EACCES;
    struct stat st {};
    // An unset as_root does not equal false, so this branch needs it to be set explicitly.
    return local_daemon_places().as_root == false && ::geteuid() == 0 &&
           ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IROTH) == 0;
}

} // namespace

// The path the installed unit names wins over the user's own config.toml. Nothing comes back when
// there is neither such a unit nor a config folder.
std::optional<fs::path> local_daemon_config_path(const Host& host) {
    if (auto named = unit_config_path(local_daemon_places()))
        return named;
    if (auto dir = config_dir(host))
        return *dir / "config.toml";
    return std::nullopt;
}

util::Result<std::string> read_local_daemon_config(const Host& host, const fs::path& path) {
    if (!closed_to_user(path))
        if (auto text = read_file(path); text)
            return text;
    // Only a file that exists but is closed to this user (root's, beside the service) is read
    // as root, and only the one the unit names outside this user's folders.
    if (!closed_to_user(path))
        return Error::msg("daemon config not found - is zuvod installed and configured?");
    if (auto refusal = root_config_refusal(host, path))
        return Error::msg(fmt::format(
            "the daemon's configuration is not readable, and it is not read as root: {}",
            *refusal));
    auto cat = system_program("cat");
    if (!cat)
        return cat.error().context("could not read the daemon's configuration as root");
    // The "--" ends the options of cat, so a path that begins with a dash is still taken as a
    // file.
    auto elevated = run_elevated_script(host, "exec \"$1\" -- \"$2\"\n", "zuvo-read-config",
                                        {*cat, path.string()});
    if (!elevated)
        return elevated.error().context("could not read the daemon's configuration as root");
    return elevated;
}

// Whether the folder can be written decides between a direct replacement and the root step, as the
// new file is made beside the old one. A folder the places list as unwritable takes the root step
// even when access would allow writing.
util::Result<void> write_local_daemon_config(const Host& host, const fs::path& path,
                                             const std::string& text) {
    if (!listed_unwritable(path.parent_path()) && ::access(path.parent_path().c_str(), W_OK) == 0)
        return replace_file(path, text, 0600);
    if (auto refusal = root_config_refusal(host, path))
        return Error::msg(fmt::format(
            "the daemon's configuration is not writable, and it is not written as root: {}",
            *refusal));
    // A root-owned file: the new text reaches the root step on its standard input (never in a
    // file the user's other programs could change meanwhile, nor on a command line, which every
    // user can read), which writes it beside the file and renames it over it.
    std::vector<std::string> args;
    // The order fixes the script's arguments: cat is $1, chmod $2, mv $3, and the path added after
    // the loop $4.
    for (const char* name : {"cat", "chmod", "mv"}) {
        auto p = system_program(name);
        if (!p)
            return p.error().context("could not write the daemon's configuration as root");
        args.push_back(std::move(*p));
    }
    args.push_back(path.string());
    // set -e stops at the first failure, so a copy cut short by an error is not moved over the
    // file in use. The umask closes the new file to others before its first byte is written, and a
    // rename within one folder swaps it in as a whole, so the daemon reads either the old text or
    // the new.
    auto r = run_elevated_script(host, R"(set -eu
next=$4.zuvo-new
umask 077
"$1" > "$next"
"$2" 600 -- "$next"
"$3" -f -- "$next" "$4"
)",
                                 "zuvo-write-config", args, text);
    if (!r)
        return r.error().context("could not write the daemon's configuration as root");
    return {};
}

} // namespace zuvo::app
