// Running tests that touch the machine's own daemon folders inside a private mount namespace:
// this test program runs again under `unshare -m`, with empty tmpfs folders mounted over
// /usr/local/bin and /etc/systemd/system, and only the tests of a given filter. Those tests skip
// anywhere else, and check before they touch anything that the folders really are private.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>

#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zuvo::app::testing::isolation {

// Set, to the outer test's folder, only in the program run inside the namespace.
inline constexpr const char* folder_variable = "ZUVO_TEST_ISOLATED_DIR";
inline constexpr std::array<const char*, 2> private_folders{"/usr/local/bin",
                                                            "/etc/systemd/system"};
using Folders = std::span<const char* const>;

inline bool private_mounts_available() {
    return std::system("unshare -m true >/dev/null 2>&1") == 0;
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
    {
        std::ofstream s(script);
        s << "set -e\n";
        for (const char* folder : folders)
            s << "mount -t tmpfs zuvo-test '" << folder << "'\n";
        s << folder_variable << "='" << dir.string() << "' exec '" << self.string()
          << "' --gtest_filter='" << filter << "' >'" << out.string() << "' 2>&1\n";
    }
    const int status = std::system(("unshare -m sh '" + script.string() + "'").c_str());
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

} // namespace zuvo::app::testing::isolation
