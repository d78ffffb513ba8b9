// Connect-to-authenticated time on loopback against the fake daemon (Node with `ws`): the
// desktop app's path (open_ws with its socket options, split, auth handshake) beside the
// command-line tool's (the shared stream's open and `auth` exchange with the tool's options),
// and the bare WebSocket opening to the same daemon as the anchor. Each iteration opens,
// authenticates and drops one connection.
#include "ws/client.hpp"

#include <zuvo/ws/messages.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// One fake daemon on 127.0.0.1 that answers every `auth` at once, for the whole run.
struct Daemon {
    fs::path dir;
    pid_t pid = -1;
    std::uint16_t port = 0;

    Daemon() {
        char templ[] = "/tmp/zuvo-connect-bench-XXXXXX";
        dir = ::mkdtemp(templ);
        std::ofstream(dir / "scenario.json")
            << R"({"rules": [{"on": "auth", "reply": [{"send": {"type": "auth_result",)"
               R"( "success": true, "daemon_version": "1.14.2"}}]}], "default": [],)"
               R"( "deadline_ms": 3600000})";
        std::vector<std::string> args{ZUVO_NODE,    ZUVO_FAKE_DAEMON,
                                      "--scenario", (dir / "scenario.json").string(),
                                      "--log",      "/dev/null"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        if (::posix_spawn(&pid, ZUVO_NODE, &fa, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start node");
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        std::string line;
        char ch;
        while (::read(out[0], &ch, 1) == 1 && ch != '\n')
            line += ch;
        ::close(out[0]);
        unsigned p = 0;
        if (std::sscanf(line.c_str(), "PORT %u", &p) != 1)
            throw std::runtime_error("fake daemon did not start");
        port = static_cast<std::uint16_t>(p);
    }
    ~Daemon() {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        fs::remove_all(dir);
    }
};

Daemon& daemon() {
    static Daemon d;
    return d;
}

template <class F> void run_once(asio::io_context& io, F make) {
    io.restart();
    asio::co_spawn(io, make(), [](std::exception_ptr e) {
        if (e)
            std::rethrow_exception(e);
    });
    io.run();
}

void BM_AppConnectAndAuth(benchmark::State& state) {
    spdlog::set_level(spdlog::level::warn);
    asio::io_context io;
    zuvo::app::ws::ConnectEnv env; // the compiled-in public roots; ws needs none of them
    const auto port = daemon().port;
    for (auto _ : state) {
        run_once(io, [&]() -> asio::awaitable<void> {
            auto c = co_await zuvo::app::ws::connect_and_auth(env, "t0k", "127.0.0.1", port,
                                                              std::string("bench"), false);
            if (!c)
                throw std::runtime_error(c.error().error.joined());
        });
    }
}
BENCHMARK(BM_AppConnectAndAuth)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ToolConnectAndAuth(benchmark::State& state) {
    asio::io_context io;
    const auto port = daemon().port;
    for (auto _ : state) {
        run_once(io, [&]() -> asio::awaitable<void> {
            zuvo::ws::Options o;
            o.trust = zuvo::ws::TrustRoots::system_store();
            o.user_agent = "zuvo-cli";
            auto s = co_await zuvo::ws::open("127.0.0.1", port, false, o);
            if (!s)
                throw std::runtime_error(s.error().text);
            zuvo::protocol::request::Auth auth;
            auth.token = "t0k";
            auth.client_kind =
                zuvo::protocol::ClientKind{zuvo::protocol::ClientKind::Cli{"linux-x64"}};
            auto r = co_await zuvo::ws::authenticate(*s, std::move(auth));
            if (!r)
                throw std::runtime_error(r.error().error.message());
        });
    }
}
BENCHMARK(BM_ToolConnectAndAuth)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The anchor: the WebSocket opening alone (TCP connect and upgrade, no `auth`), then close.
void BM_UpgradeOnly(benchmark::State& state) {
    asio::io_context io;
    const auto port = daemon().port;
    for (auto _ : state) {
        run_once(io, [&]() -> asio::awaitable<void> {
            zuvo::ws::Options o; // named: g++ 12 mishandles brace temporaries in co_await
            auto s = co_await zuvo::ws::open("127.0.0.1", port, false, o);
            if (!s)
                throw std::runtime_error(s.error().text);
        });
    }
}
BENCHMARK(BM_UpgradeOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
