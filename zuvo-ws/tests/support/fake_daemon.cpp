// Starts the fake daemon with posix_spawn and reads the port it prints.
#include "support/fake_daemon.hpp"

#include "support/support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

extern char** environ;

namespace zuvo::ws {
// pem_ is a view into the string owned_ holds. Keeping that string behind a shared pointer fixes
// its address, so the view still holds when t is moved or copied.
TrustRoots TestTrust::only(std::string pem) {
    TrustRoots t;
    t.owned_ = std::make_shared<const std::string>(std::move(pem));
    t.pem_ = *t.owned_;
    return t;
}
} // namespace zuvo::ws

namespace zuvo::test {

FakeDaemon::FakeDaemon(const std::filesystem::path& dir, const std::string& scenario,
                       const std::filesystem::path& cert_dir)
    : dir_(dir) {
    write_file(dir / "scenario.json", scenario);
    std::vector<std::string> args{ZUVO_NODE,    ZUVO_FAKE_DAEMON,
                                  "--scenario", (dir / "scenario.json").string(),
                                  "--log",      (dir / "daemon.log").string()};
    if (!cert_dir.empty())
        args.insert(args.end(), {"--tls", "--cert", (cert_dir / "server.pem").string(), "--key",
                                 (cert_dir / "server.key").string()});
    // posix_spawn wants mutable char pointers and a closing null. They point into args, so args
    // must not change from here to the spawn.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    // O_CLOEXEC closes both pipe ends in the child except the copy dup2 makes as its stdout, so no
    // stray write end there holds the pipe open.
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const std::string errors = (dir / "daemon.err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, ZUVO_NODE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start node");
    }
    pid_ = pid;
    std::string line;
    char ch;
    // Reads byte by byte up to the newline. If the daemon dies before printing one, the read
    // returns 0 and the partial line ends up in the exception below.
    while (::read(out[0], &ch, 1) == 1 && ch != '\n')
        line += ch;
    ::close(out[0]);
    unsigned port = 0;
    if (std::sscanf(line.c_str(), "PORT %u", &port) != 1)
        throw std::runtime_error("fake daemon did not start: " + line + "\n" + this->errors());
    port_ = static_cast<std::uint16_t>(port);
}

int FakeDaemon::finish() {
    if (pid_ <= 0)
        return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // Follows the shell: an exit code as it is, a signal as 128 plus its number, so SIGTERM (15)
    // gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

FakeDaemon::~FakeDaemon() {
    // finish() sets pid_ to -1 after reaping, which keeps this from signalling a process that has
    // since got the same id.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string FakeDaemon::log() const {
    return read_file(dir_ / "daemon.log");
}
std::string FakeDaemon::errors() const {
    return read_file(dir_ / "daemon.err");
}

} // namespace zuvo::test
