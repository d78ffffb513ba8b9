// Child processes with a deadline: posix_spawn, a pipe for standard output, poll until done.
#include "run_program.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char **environ;

namespace zuvo::client {

namespace fs = std::filesystem;

util::Result<ProgramOutput> run_with_limit(const fs::path &program,
                                           const std::vector<std::string> &args,
                                           std::chrono::milliseconds limit,
                                           std::size_t max_output) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return util::Error::from_errno(errno).context("creating a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv;
    std::string name = program.string();
    argv.push_back(name.data());
    std::vector<std::string> copies = args;
    for (auto &a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, name.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        return util::Error::from_errno(rc).context(fmt::format("running {}", name));
    }

    ProgramOutput result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool timed_out = false;
    char buf[4096];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{pipe_fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            timed_out = true;
            break;
        }
        const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // end of output (or a read error): collect the exit status
        const std::size_t room = max_output - std::min(max_output, result.out.size());
        result.out.append(buf, std::min(room, static_cast<std::size_t>(n)));
    }
    ::close(pipe_fds[0]);

    int status = 0;
    if (!timed_out) {
        // The output closed; the program is ending. Wait for it, within the same deadline.
        while (true) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid)
                break;
            if (done < 0 && errno != EINTR)
                return util::Error::from_errno(errno).context(fmt::format("running {}", name));
            if (std::chrono::steady_clock::now() >= deadline) {
                timed_out = true;
                break;
            }
            ::usleep(1000);
        }
    }
    if (timed_out) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return util::Error::msg(fmt::format("{} did not finish within {} ms", name, limit.count()));
    }
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::optional<fs::path> find_in_path(std::string_view name, std::string_view path_value) {
    while (true) {
        const auto colon = path_value.find(':');
        std::string_view dir = path_value.substr(0, colon);
        if (!dir.empty()) {
            fs::path candidate = fs::path(dir) / name;
            if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate))
                return candidate;
        }
        if (colon == std::string_view::npos)
            return std::nullopt;
        path_value.remove_prefix(colon + 1);
    }
}

} // namespace zuvo::client
