// Running tests that touch the machine's own daemon folders inside a private mount namespace:
// this test program runs again under `unshare -m`, with empty tmpfs folders mounted over
// /usr/local/bin and /etc/systemd/system, and only the tests of a given filter. Those tests skip
// anywhere else, and check before they touch anything that the folders really are private.
// Where the machine allows it the namespace has its own process list too (`unshare -p` with a
// fresh /proc): the daemon's processes are found by their executable's path, and without it a
// test would see, and might stop, a daemon of that path started by another test or by the user.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zuvo::app::testing::isolation {

// Set, to the outer test's folder, only in the program run inside the namespace.
inline constexpr const char* folder_variable = "ZUVO_TEST_ISOLATED_DIR";
inline constexpr std::array<const char*, 2> private_folders{"/usr/local/bin",
                                                            "/etc/systemd/system"};
using Folders = std::span<const char* const>;

// Set to "1" inside the namespace when it also has a private process list.
inline constexpr const char* pids_variable = "ZUVO_TEST_ISOLATED_PIDS";

inline bool private_mounts_available() {
    return std::system("unshare -m true >/dev/null 2>&1") == 0;
}

inline bool private_pids_available() {
    return std::system("unshare -m -p -f --mount-proc true >/dev/null 2>&1") == 0;
}

// True inside a namespace whose process list holds only the processes started there.
inline bool private_pids() {
    const char* v = std::getenv(pids_variable);
    return v != nullptr && std::string(v) == "1";
}

// True inside the namespace: the variable is set and every private folder is a tmpfs.
inline bool inside(Folders folders = private_folders) {
    if (std::getenv(folder_variable) == nullptr)
        return false;
    for (const char* folder : folders) {
        struct statfs s {};
        if (::statfs(folder, &s) != 0 || s.f_type != 0x01021994 /* TMPFS_MAGIC */)
            return false;
    }
    return true;
}

inline std::filesystem::path folder() {
    return std::getenv(folder_variable);
}

struct Run {
    int status = -1;
    std::string output;
};

// Runs this program's tests matching `filter` inside a fresh namespace with `folders` private;
// `dir` holds the script and the output.
inline Run run_inside(const std::filesystem::path& dir, const std::string& filter,
                      Folders folders = private_folders) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto script = dir / "isolated.sh";
    const auto out = dir / "isolated.out";
    const bool pids = private_pids_available();
    {
        std::ofstream s(script);
        s << "set -e\n";
        for (const char* folder : folders)
            s << "mount -t tmpfs zuvo-test '" << folder << "'\n";
        // No exec: the shell stays the namespace's first process, which the kernel treats
        // apart (signals, orphans), and the test program runs as an ordinary child of it.
        s << folder_variable << "='" << dir.string() << "' " << pids_variable << "='"
          << (pids ? 1 : 0) << "' '" << self.string() << "' --gtest_filter='" << filter << "' >'"
          << out.string() << "' 2>&1\n";
    }
    const std::string unshare = pids ? "unshare -m -p -f --mount-proc sh '" : "unshare -m sh '";
    // Sharing the machine's process list, two such runs at once would see each other's
    // daemons: they take turns, by a lock on this program's own file.
    const int turn = pids ? -1 : ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (turn >= 0)
        ::flock(turn, LOCK_EX);
    const int status = std::system((unshare + script.string() + "'").c_str());
    if (turn >= 0)
        ::close(turn);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

} // namespace zuvo::app::testing::isolation
