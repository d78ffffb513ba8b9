// The fake daemon as a child process, started with posix_spawn; its port is the first line
// it prints, control answers are the lines after it.
#include "ws/support/daemon.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Starts helper processes and sockets for the connection tests. The FakeDaemon constructor writes
// the scenario, launches the daemon through spawn() and blocks until its port line arrives on a
// pipe; command() then uses the same pipe for answers. stop() and finish() reap the child and
// reset pid_, so each process is waited for once. The remaining helpers create certificates, read
// files and provide loopback ports that refuse or never answer.
extern char** environ;

namespace zuvo::ws {
// owned_ has to be filled first, because pem_ is taken from the string it holds.
TrustRoots TestTrust::only(std::string pem) {
    TrustRoots t;
    t.owned_ = std::make_shared<const std::string>(std::move(pem));
    t.pem_ = *t.owned_;
    return t;
}
} // namespace zuvo::ws

namespace zuvo::app::testing {

namespace {

// A negative descriptor connects that stream to /dev/null, and standard error goes to the file
// `err`. args[0] must be a path, since posix_spawn does not search PATH. The caller has to wait
// for the returned pid.
int spawn(const std::vector<std::string>& args, int in_fd, int out_fd, const std::string& err) {
    // argv needs writable char pointers. They point into this copy, which must stay unchanged
    // until the child has started.
    std::vector<std::string> store = args;
    std::vector<char*> argv;
    for (auto& a : store)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the new descriptor, so the child keeps 0 and 1 while the
    // O_CLOEXEC pipe ends close at exec.
    if (in_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, hence the test of rc.
    const int rc = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

// Reads byte by byte so that nothing after the newline is taken from the pipe and lost to the next
// call. End of file or an error also ends the line, which may then be empty.
std::string read_line(int fd) {
    std::string line;
    char ch;
    while (::read(fd, &ch, 1) == 1 && ch != '\n')
        line += ch;
    return line;
}

// Blocks until the child ends. Death by a signal gives 128 plus its number, as in a shell:
// SIGTERM, 15, gives 143.
int wait_status(int pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

sockaddr_in loopback(const std::string& host, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 ||
        (ntohl(a.sin_addr.s_addr) >> 24) != 127)
        throw std::runtime_error("not a loopback address: " + host);
    return a;
}

} // namespace

boost::asio::io_context& test_io() {
    static boost::asio::io_context io;
    return io;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, not
// an error.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

FakeDaemon::FakeDaemon(const std::filesystem::path& dir, const std::string& scenario,
                       DaemonOptions options)
    : dir_(dir), host_(options.host) {
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon starts.
    std::ofstream(dir / "scenario.json") << scenario;
    std::vector<std::string> args{ZUVO_NODE,    ZUVO_FAKE_DAEMON,
                                  "--scenario", (dir / "scenario.json").string(),
                                  "--log",      (dir / "daemon.log").string(),
                                  "--host",     options.host,
                                  "--port",     std::to_string(options.port)};
    if (!options.cert_dir.empty())
        args.insert(args.end(), {"--tls", "--cert", (options.cert_dir / "server.pem").string(),
                                 "--key", (options.cert_dir / "server.key").string()});
    // Without control both ends stay -1: the child reads /dev/null, and command() refuses to
    // write.
    int in[2] = {-1, -1};
    if (options.control) {
        args.push_back("--control");
        if (::pipe2(in, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
    }
    // Close-on-exec keeps these ends out of other children, where a stray write end would hold
    // back end of file.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // The parent then closes its copies of the child's ends. Otherwise read_line would wait
    // forever on a daemon that died before printing.
    pid_ = spawn(args, in[0], out[1], (dir / "daemon.err").string());
    ::close(out[1]);
    if (in[0] >= 0)
        ::close(in[0]);
    stdin_ = in[1];
    stdout_ = out[0];
    const auto line = read_line(stdout_);
    unsigned port = 0;
    // A line such as "PORT 40123" gives the port. Anything else, also the empty line of a daemon
    // that exited early, becomes an exception with its error output.
    if (std::sscanf(line.c_str(), "PORT %u", &port) != 1)
        throw std::runtime_error("fake daemon did not start: " + line + "\n" + errors());
    port_ = static_cast<std::uint16_t>(port);
}

FakeDaemon::~FakeDaemon() {
    stop();
    if (stdin_ >= 0)
        ::close(stdin_);
    if (stdout_ >= 0)
        ::close(stdout_);
}

std::string FakeDaemon::address() const {
    return host_ + ":" + std::to_string(port_);
}

// One line out, one line back, so `json` must contain no line break. A partial write counts as a
// failure.
std::string FakeDaemon::command(const std::string& json) {
    const std::string line = json + "\n";
    if (stdin_ < 0 ||
        ::write(stdin_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("the fake daemon takes no commands");
    return read_line(stdout_);
}

// A child that has already exited keeps its pid until it is waited for, so the signal cannot hit
// another process and the status is still its own. A second call returns -1.
int FakeDaemon::stop() {
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, SIGTERM);
    const int status = wait_status(pid_);
    pid_ = -1;
    return status;
}

int FakeDaemon::finish() {
    if (pid_ <= 0)
        return -1;
    // It ends by itself once every listed connection ended; a test never waits without end.
    for (int i = 0; i < 3000; ++i) {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs and its pid once it has been
        // reaped.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        ::usleep(10'000);
    }
    ::kill(pid_, SIGKILL);
    wait_status(pid_);
    pid_ = -1;
    return -1;
}

std::string FakeDaemon::log() const {
    return read_file(dir_ / "daemon.log");
}
std::string FakeDaemon::errors() const {
    return read_file(dir_ / "daemon.err");
}

// The script's error output goes beside `dir`, so the parent folder must already exist.
std::string make_test_ca(const std::filesystem::path& dir) {
    const int pid = spawn({"/bin/sh", ZUVO_MAKE_TEST_CA, dir.string()}, -1, -1,
                          (dir.parent_path() / "make-ca.err").string());
    if (wait_status(pid) != 0)
        throw std::runtime_error("make-test-ca.sh failed");
    return read_file(dir / "ca.pem");
}

// Binding to port 0 lets the kernel choose a free port, and getsockname reads it back. The socket
// never listens and is closed before the return.
std::uint16_t closed_port(const std::string& host) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto a = loopback(host, 0);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

// accept is never called, so a client's connection stays in the backlog unanswered.
SilentListener::SilentListener(const std::string& host) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto a = loopback(host, 0);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("listen failed");
    port_ = ntohs(a.sin_port);
}

SilentListener::~SilentListener() {
    ::close(fd_);
}

} // namespace zuvo::app::testing
