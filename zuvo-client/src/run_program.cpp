// Child processes with a deadline: posix_spawn, pipes for the captured streams, poll until done.
#include "run_program.hpp"

#include <zuvo/util/program_path.hpp>

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

extern char** environ;

namespace zuvo::client {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Owns the file actions of one spawn.
struct FileActions {
    posix_spawn_file_actions_t a;
    FileActions() { posix_spawn_file_actions_init(&a); }
    ~FileActions() { posix_spawn_file_actions_destroy(&a); }
};

// Leaves -1 behind, so a second call, or one for a pipe that was never opened, does nothing.
void close_fd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Reads both pipes until they close or the deadline passes; false on the deadline.
bool drain(int out_fd, int err_fd, ProgramOutput& result, std::size_t max_output,
           Clock::time_point deadline) {
    // Working copies: an entry set to -1 marks that stream as finished, while the descriptor
    // itself stays open for the caller to close.
    int fds[2] = {out_fd, err_fd};
    std::string* sinks[2] = {&result.out, &result.err};
    char buf[4096];
    while (fds[0] >= 0 || fds[1] >= 0) {
        // Worked out anew on each pass, so steady output or interrupted polls cannot stretch the
        // limit. Less than a whole millisecond truncates to 0 and counts as expired.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        // poll skips a negative descriptor and reports no events for it, so a finished or
        // uncaptured stream may stay in the array.
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        const int ready = ::poll(p, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0 || p[i].revents == 0)
                continue;
            const ssize_t n = ::read(fds[i], buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                fds[i] = -1; // end of this stream (or a read error)
                continue;
            }
            // Output past the cap is still read and then dropped, because a child facing a full
            // pipe would block instead of exiting. With a cap of 65536 and 65000 bytes held, a
            // read of 4096 appends 536.
            const std::size_t room = max_output - std::min(max_output, sinks[i]->size());
            sinks[i]->append(buf, std::min(room, static_cast<std::size_t>(n)));
        }
    }
    return true;
}

// Waits for `pid` until the deadline; false when it is still running then.
bool reap(pid_t pid, int& status, Clock::time_point deadline) {
    // The pause doubles from 0.5 ms up to 20 ms: a short program is noticed quickly, a long one
    // costs few wake-ups.
    auto pause = std::chrono::microseconds(500);
    while (true) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return true;
        if (done < 0 && errno != EINTR)
            return true; // not our child any more; nothing left to wait for
        // Tested after waitpid, so a child that has already ended is collected even when the
        // deadline has passed.
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
}

} // namespace

util::Result<ProgramOutput> run_program(const fs::path& program,
                                        const std::vector<std::string>& args,
                                        const RunOptions& options) {
    const std::string name = program.string();
    // With Streams::inherit both pairs stay at -1; drain then returns true at once and the whole
    // limit is left to reap.
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    FileActions actions;
    if (options.streams != Streams::inherit) {
        // Close-on-exec keeps the pipe ends themselves out of the started program; the duplicates
        // made below on 1 and 2 do not carry the flag.
        if (::pipe2(out_pipe, O_CLOEXEC) != 0)
            return util::Error::from_errno(errno).context("creating a pipe");
        if (options.streams == Streams::capture_both && ::pipe2(err_pipe, O_CLOEXEC) != 0) {
            // Saved first, since closing the other pipe may overwrite errno.
            const int err = errno;
            close_fd(out_pipe[0]);
            close_fd(out_pipe[1]);
            return util::Error::from_errno(err).context("creating a pipe");
        }
        posix_spawn_file_actions_addopen(&actions.a, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions.a, out_pipe[1], 1);
        if (err_pipe[1] >= 0)
            posix_spawn_file_actions_adddup2(&actions.a, err_pipe[1], 2);
        else
            posix_spawn_file_actions_addopen(&actions.a, 2, "/dev/null", O_WRONLY, 0);
    }
    // argv needs mutable character pointers, so it points into these copies, which must stay
    // unchanged until the spawn returns.
    std::vector<std::string> copies = args;
    std::string argv0 = name;
    std::vector<char*> argv{argv0.data()};
    for (auto& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // The name is taken as a path, with no search of PATH, and an error comes back as the return
    // value, not in errno.
    const int rc = ::posix_spawn(&pid, name.c_str(), &actions.a, nullptr, argv.data(), environ);
    // The parent's write ends must be closed before reading: while one is open, drain sees no end
    // of file and would run to the deadline.
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    if (rc != 0) {
        close_fd(out_pipe[0]);
        close_fd(err_pipe[0]);
        return util::Error::from_errno(rc).context(options.start_context.empty()
                                                       ? fmt::format("running {}", name)
                                                       : options.start_context);
    }

    ProgramOutput result;
    // One deadline covers reading and waiting: of a 5000 ms limit, 4000 ms spent in drain leave
    // about 1000 ms for reap.
    const auto deadline = Clock::now() + options.limit;
    bool finished = drain(out_pipe[0], err_pipe[0], result, options.max_output, deadline);
    close_fd(out_pipe[0]);
    close_fd(err_pipe[0]);
    int status = 0;
    if (finished)
        finished = reap(pid, status, deadline);
    if (!finished) {
        ::kill(pid, SIGKILL);
        // Waits without a limit, as SIGKILL cannot be caught or ignored; collecting the child
        // keeps it from staying a zombie.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return util::Error::msg(
            fmt::format("{} did not finish within {} ms", name, options.limit.count()));
    }
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

util::Result<ProgramOutput> run_with_limit(const fs::path& program,
                                           const std::vector<std::string>& args,
                                           std::chrono::milliseconds limit,
                                           std::size_t max_output) {
    // The empty last member leaves the start error with its default "running {program}" context.
    return run_program(program, args, RunOptions{limit, Streams::capture_out, max_output, {}});
}

util::Result<void> spawn_detached(const fs::path& program) {
    FileActions actions;
    posix_spawn_file_actions_addopen(&actions.a, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions.a, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions.a, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own: a hang-up of the installer's terminal does not reach the daemon.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::string name = program.string();
    char* argv[] = {name.data(), nullptr};
    pid_t pid = 0;
    // Only a failed start is reported; how the program fares afterwards is not seen here.
    const int rc = ::posix_spawn(&pid, name.c_str(), &actions.a, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return util::Error::from_errno(rc);
    return {};
}

std::optional<fs::path> find_in_path(std::string_view name, std::string_view path_value) {
    return util::find_program_in(name, path_value);
}

} // namespace zuvo::client
