// What the connection tests share: the fake daemon (testing/fake-daemon) as a child process on
// any loopback address, with its control channel; a test CA; loopback addresses where nothing
// listens or nothing answers; running a coroutine to its end.
#pragma once

#include "support.hpp"
#include "ws/breaker.hpp"
#include "ws/client.hpp"

#include <zuvo/protocol/messages.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zuvo::ws {
// Test builds only: trust exactly the certificates of `pem`.
struct TestTrust {
    static TrustRoots only(std::string pem);
};
} // namespace zuvo::ws

namespace zuvo::app::testing {

struct DaemonOptions {
    std::string host = "127.0.0.1";
    std::filesystem::path cert_dir{}; // serves wss with its server.pem and server.key
    bool control = false;
    std::uint16_t port = 0; // 0: any free port
};

class FakeDaemon {
public:
    FakeDaemon(const std::filesystem::path& dir, const std::string& scenario,
               DaemonOptions options = {});
    ~FakeDaemon();
    FakeDaemon(const FakeDaemon&) = delete;
    FakeDaemon& operator=(const FakeDaemon&) = delete;

    std::uint16_t port() const { return port_; }
    // "host:port"
    std::string address() const;
    // Sends one control command (JSON) and returns its answer line ("DONE n" or "ERR ...").
    std::string command(const std::string& json);
    // Stops it (SIGTERM) unless it ended by itself; its exit status (0: every expectation met).
    int stop();
    // Waits until it exits by itself (at most 30 s; then it is killed and -1 returned).
    int finish();
    // The frames it received, one JSON line each (complete after stop or finish).
    std::string log() const;
    std::string errors() const;

private:
    std::filesystem::path dir_;
    std::string host_;
    int pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::uint16_t port_ = 0;
};

// Makes a throw-away CA with server certificates for 127.0.0.1 and localhost in `dir`;
// returns the CA certificate.
std::string make_test_ca(const std::filesystem::path& dir);

// A port on `host` where nothing listens (connections are refused).
std::uint16_t closed_port(const std::string& host);

// A socket on `host` that accepts TCP connections (through the kernel's backlog) and never
// answers: the WebSocket upgrade waits until a deadline.
class SilentListener {
public:
    explicit SilentListener(const std::string& host);
    ~SilentListener();
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// The io_context of `run`: it lives until the end of the program, so a result that holds a
// connection may outlive the call.
boost::asio::io_context& test_io();

// Runs one coroutine to its end.
template <class T> T run(boost::asio::awaitable<T> a) {
    auto& io = test_io();
    io.restart();
    std::optional<T> out;
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(a)); },
        [](std::exception_ptr e) {
            if (e)
                std::rethrow_exception(e);
        });
    io.run();
    return std::move(*out);
}

std::string read_file(const std::filesystem::path& p);

// The wire tag of a message.
inline std::string tag_of(const protocol::ServerMessage& m) {
    return std::string(protocol::server_message_tags.at(protocol::message_index(m)));
}

// A test of connections to fake daemons: a private folder, the connection's circuit breaker and
// TLS memory, and deadlines of 3 s.
class DaemonTest : public ::testing::Test {
protected:
    DaemonTest() {
        using std::chrono::seconds;
        env.timings = ws::Timings{seconds(3), seconds(3), seconds(3)};
        env.breaker = &breaker;
        env.tls_memory = &tls_memory;
    }
    // A fake daemon serving `scenario`, in a folder of its own.
    std::unique_ptr<FakeDaemon> daemon(const std::string& scenario, DaemonOptions o = {}) {
        return std::make_unique<FakeDaemon>(tmp / ("d" + std::to_string(++daemons)), scenario, o);
    }

    TempDir tmp;
    ws::CircuitBreaker breaker;
    ws::TlsMemory tls_memory;
    ws::ConnectEnv env;
    int daemons = 0;
};

} // namespace zuvo::app::testing
