// Self-replacement: rename into place, then hand over to the service manager or re-execute.
#include <zuvo/util/program_path.hpp>
#include <zuvo/util/self_replace.hpp>

#include <fmt/format.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

extern char **environ;

namespace zuvo::util::self_replace {

namespace {

// This process's arguments after the program name, read from the kernel's copy so that the
// library needs nothing from main(). Empty arguments are kept.
std::vector<std::string> current_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        args.emplace_back(all, start, end - start);
        start = end + 1;
    }
    if (!args.empty())
        args.erase(args.begin());
    return args;
}

std::vector<std::filesystem::path> &system_bin() {
    static std::vector<std::filesystem::path> dirs{"/usr/bin", "/bin"};
    return dirs;
}

// Starts systemctl without waiting for it; true when it started. systemctl is taken from the
// system's own folders, never from the search path.
bool start_service_restart(const std::string &service) {
    const auto systemctl = find_program_in("systemctl", system_bin());
    if (!systemctl)
        return false;
    std::string unit = service + ".service";
    const char *argv[] = {"systemctl", "--no-block", "restart", unit.c_str(), nullptr};
    pid_t pid = 0;
    return ::posix_spawn(&pid, systemctl->c_str(), nullptr, nullptr,
                         const_cast<char *const *>(argv), environ) == 0;
}

// Replaces the process image with `target`, given `args` after the program name; returns only
// when that failed, with the error number.
int exec_with(const std::filesystem::path &target, const std::vector<std::string> &args) {
    std::fflush(nullptr);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(target.c_str()));
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(target.c_str(), argv.data());
    return errno;
}

} // namespace

void set_system_bin_for_tests(std::vector<std::filesystem::path> dirs) {
    system_bin() = std::move(dirs);
}

Error restart(const std::filesystem::path &target) {
    return Error::from_errno(exec_with(target, current_arguments()))
        .context(fmt::format("exec {}", target.string()));
}

Error replace_and_restart(const std::filesystem::path &target, const std::filesystem::path &staged,
                          const std::optional<std::string> &service) {
    struct stat st {};
    if (::stat(staged.c_str(), &st) != 0)
        return Error::from_errno(errno).context(
            fmt::format("staged executable {}", staged.string()));
    if (!S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
        return Error::msg(fmt::format("staged file {} is not an executable file", staged.string()));

    // Read before the rename so a failure below leaves nothing half done.
    const std::vector<std::string> args = current_arguments();

    if (::rename(staged.c_str(), target.c_str()) != 0)
        return Error::from_errno(errno).context(
            fmt::format("replacing {} with {}", target.string(), staged.string()));

    std::fflush(nullptr);
    if (service && std::getenv("INVOCATION_ID") != nullptr && start_service_restart(*service))
        std::_Exit(0);

    const int err = exec_with(target, args);
    std::string line =
        fmt::format("self_replace: exec failed for {}: {}\n", target.string(), std::strerror(err));
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace zuvo::util::self_replace
