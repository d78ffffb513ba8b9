/*
 * Fills the Host boundary with the real process environment, password database, file status,
 * program start and wall clock. The functions after it take whichever Host they are given and
 * reach the machine only through its members, so a fake host changes their answers without
 * touching the process. The data and config folders share one helper, which prefers an absolute
 * XDG variable and otherwise builds on the host's home folder.
 */
#include "local/host.hpp"

#include <zuvo/util/env_compat.hpp>
#include <zuvo/util/program_path.hpp>

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zuvo::app {

namespace fs = std::filesystem;

namespace {

// An empty HOME counts as unset, and the password entry of the real user id then decides.
std::optional<fs::path> system_home() {
    if (const char* h = std::getenv("HOME"); h && *h)
        return fs::path(h);
    // The strings in pw point into this buffer, so it must live until the path is built from
    // pw_dir.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry; only found tells the two apart.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return fs::path(found->pw_dir);
    return std::nullopt;
}

util::Result<void> spawn(const std::string& program, const std::string& arg) {
    // A double fork would hide the child from us; instead the child is reaped by a detached
    // waiter thread so no zombie is left behind.
    // The program is looked up in the absolute folders of PATH only, and that file is started.
    const char* search = std::getenv("PATH");
    const auto found =
        util::find_program_in(program, search ? search : "/usr/local/bin:/usr/bin:/bin");
    if (!found)
        return util::Error::from_errno(ENOENT);
    // argv[0] keeps the name as given, while the file started is the one found above.
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(arg.c_str()),
                            nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, found->c_str(), nullptr, nullptr, argv.data(), environ);
    // posix_spawn returns its error number and does not promise to set errno, so rc is what gets
    // converted.
    if (rc != 0)
        return util::Error::from_errno(rc);
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

// With XDG_DATA_HOME=/data the result is /data/zuvo. With a relative value such as "data" the
// variable is ignored, and a home of /home/u gives /home/u/.local/share/zuvo.
std::optional<fs::path> xdg_or_home(const Host& host, std::string_view var,
                                    std::string_view home_rel) {
    if (auto v = host.env(var); v && fs::path(*v).is_absolute())
        return fs::path(*v) / "zuvo";
    auto home = host.home();
    if (!home)
        return std::nullopt;
    return *home / fs::path(home_rel) / "zuvo";
}

} // namespace

Host Host::system() {
    Host h;
    h.env = [](std::string_view name) -> std::optional<std::string> {
        const char* v = std::getenv(std::string(name).c_str());
        if (!v)
            return std::nullopt;
        return std::string(v);
    };
    h.home = system_home;
    // status follows links, so a dangling link counts as missing.
    h.path_exists = [](const fs::path& p) {
        std::error_code ec;
        (void)fs::status(p, ec);
        return !ec;
    };
    h.spawn_detached = spawn;
    h.now = [] { return std::chrono::system_clock::now(); };
    return h;
}

std::optional<std::string> setting(const Host& host, std::string_view suffix) {
    for (auto prefix : {util::env_compat::first_prefix, util::env_compat::second_prefix}) {
        auto v = host.env(std::string(prefix) + std::string(suffix));
        if (!v)
            continue;
        // A value under the first prefix that is not UTF-8 ends the search; the second prefix is
        // not asked.
        if (!util::env_compat::is_utf8(*v))
            return std::nullopt;
        return v;
    }
    return std::nullopt;
}

std::optional<fs::path> data_dir(const Host& host) {
    return xdg_or_home(host, "XDG_DATA_HOME", ".local/share");
}

std::optional<fs::path> config_dir(const Host& host) {
    return xdg_or_home(host, "XDG_CONFIG_HOME", ".config");
}

// A clock set before 1970 gives 0, as a cast of -1 to unsigned would give a huge time.
std::uint64_t now_ms(const Host& host) {
    const auto d = host.now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

} // namespace zuvo::app
