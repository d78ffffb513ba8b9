// The subnet sweep over 254 loopback addresses (127.0.0.1 to 127.0.0.254, the daemon port on
// each) with fake daemons (Node with `ws`) on three of them: the sweep's wall time beside one
// probe of one of those daemons in the same run, and the most descriptors the process held
// open while sweeping (sampled every millisecond).
#include "discovery/scan.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

// Handed to posix_spawn below, so that node starts with the same environment as the benchmark
// itself.
extern char** environ;

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace zuvo::app::discovery;

// Each object owns one node child and one scratch directory. The constructor returns only after
// the child has printed its PORT line, so a probe may connect as soon as the object exists.
struct Daemon {
    fs::path dir;
    pid_t pid = -1;

    Daemon(const std::string& host, std::uint16_t port) {
        char templ[] = "/tmp/zuvo-discovery-bench-XXXXXX";
        dir = ::mkdtemp(templ);
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // node is started with the path. The scripted answer refuses the login but still gives a
        // version and a node name, here the host address.
        std::ofstream(dir / "scenario.json")
            << R"({"rules": [{"on": "auth", "reply": [{"send": {"type": "auth_result",)"
               R"( "success": false, "daemon_version": "1.14.2", "node_name": ")"
            << host << R"("}}]}], "default": [], "deadline_ms": 3600000})";
        std::vector<std::string> args{ZUVO_NODE,    ZUVO_FAKE_DAEMON,
                                      "--scenario", (dir / "scenario.json").string(),
                                      "--host",     host,
                                      "--port",     std::to_string(port),
                                      "--log",      "/dev/null"};
        // The pointers lead into the strings of `args`, which must stay unchanged until the spawn;
        // posix_spawn needs the closing null.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        // Close-on-exec keeps both pipe ends out of the children. The copy that adddup2 puts on
        // descriptor 1 does not carry the flag, so the child keeps just its stdout.
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        if (::posix_spawn(&pid, ZUVO_NODE, &fa, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start node");
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        // Reads byte by byte up to the newline. A child that exits early ends the loop too, since
        // the parent has already closed its own write end; the line then fails the PORT check.
        std::string line;
        char ch;
        while (::read(out[0], &ch, 1) == 1 && ch != '\n')
            line += ch;
        ::close(out[0]);
        if (line.rfind("PORT ", 0) != 0)
            throw std::runtime_error("fake daemon did not start on " + host);
    }
    // Waiting after the signal reaps the child and makes sure it is gone before its directory is
    // removed.
    ~Daemon() {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        fs::remove_all(dir);
    }
};

// A port that is free on 127.0.0.1 right now.
std::uint16_t free_port() {
    asio::io_context io;
    // Port 0 lets the kernel choose. The acceptor closes on return, which leaves the number for
    // the daemons to bind.
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

// The count includes the descriptor that the directory iterator itself holds, in the baseline and
// in the samples alike.
std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// Runs one coroutine to its end and hands back its value. The restart is needed because an
// io_context that ran out of work stays stopped; the optional spares T a default constructor.
template <class T> T run(asio::io_context& io, asio::awaitable<T> a) {
    io.restart();
    std::optional<T> out;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(a)); },
        [](std::exception_ptr e) {
            // Thrown from the handler, the exception leaves io.run(), so the optional is read only
            // when it holds a value.
            if (e)
                std::rethrow_exception(e);
        });
    io.run();
    return std::move(*out);
}

double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

} // namespace

int main() {
    spdlog::set_level(spdlog::level::warn);
    const auto port = free_port();
    Daemon a("127.0.0.10", port), b("127.0.0.100", port), c("127.0.0.200", port);
    std::vector<std::string> addresses;
    for (int h = 1; h <= 254; ++h)
        addresses.push_back("127.0.0." + std::to_string(h) + ":" + std::to_string(port));

    asio::io_context io;
    // Taken after the io_context exists, so the context's own descriptors belong to the baseline.
    const std::size_t before = open_descriptors();
    for (int round = 0; round < 3; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        auto one = run(io, probe_address("127.0.0.100:" + std::to_string(port)));
        const double probe_ms = ms_since(t0);

        std::atomic<bool> sweeping{true};
        std::atomic<std::size_t> peak{0};
        // Only this thread writes `peak`, so a plain load, max and store is enough.
        std::thread sampler([&] {
            while (sweeping) {
                peak = std::max(peak.load(), open_descriptors());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        t0 = std::chrono::steady_clock::now();
        auto found = run(io, scan_addresses(addresses, "subnet"));
        const double sweep_ms = ms_since(t0);
        // The flag must fall before the join, or the sampler would never end; after the join
        // `peak` is final.
        sweeping = false;
        sampler.join();

        std::size_t daemons = 0;
        for (const auto& n : found)
            daemons += n.is_zuvo_daemon;
        // The factor is sweep time over probe time: a 5 ms probe and a 15 ms sweep print 3.00x.
        std::printf("round %d: one probe %.1f ms (daemon %s); sweep of 254 %.1f ms (%.2fx), "
                    "%zu found, %zu daemons; descriptors before %zu, peak during sweep %zu "
                    "(bound %zu probes)\n",
                    round + 1, probe_ms, one.is_zuvo_daemon ? "yes" : "no", sweep_ms,
                    sweep_ms / probe_ms, found.size(), daemons, before, peak.load(), probe_width);
    }
    return 0;
}
