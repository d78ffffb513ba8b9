/*
 * Runs a Node script as a child process and blocks until it prints its port; the destructor stops
 * the child and reaps it.
 */
#include "support/relay.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

extern char** environ;

namespace zuvo::tunnel::test {

Relay::Relay(const std::filesystem::path& cert_dir, std::vector<std::string> extra) {
    int in_pipe[2];
    int out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copies, so the child keeps just these two pipe ends; an
    // inherited in_pipe[1] would stop its stdin from ever reaching end of file.
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    std::vector<std::string> args = {ZUVO_NODE, ZUVO_TEST_RELAY, cert_dir.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // argv borrows the strings' buffers, so args must stay unchanged until the spawn.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, ZUVO_NODE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    if (rc != 0)
        throw std::runtime_error("cannot start node");
    pid_ = pid;
    stdin_fd_ = in_pipe[1];
    std::string line;
    char ch;
    // Stops at the line feed, or at end of file if the child exits first, as the parent's
    // out_pipe[1] is already closed.
    while (::read(out_pipe[0], &ch, 1) == 1 && ch != '\n')
        line += ch;
    ::close(out_pipe[0]);
    int port = 0;
    // {"port":4433} yields 4433; an empty line converts nothing and throws.
    if (std::sscanf(line.c_str(), "{\"port\":%d}", &port) != 1)
        throw std::runtime_error("test relay did not start: " + line);
    port_ = static_cast<std::uint16_t>(port);
}

Relay::~Relay() {
    if (stdin_fd_ >= 0)
        ::close(stdin_fd_);
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

} // namespace zuvo::tunnel::test
