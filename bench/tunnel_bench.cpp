// Tunnel throughput beside a direct connection, both over one loopback TCP connection:
//   BM_Tunnel: messages through the tunnel (message adapter, pump, frame writer) and read back
//              as frames at the far end;
//   BM_SealedTunnel: the same with the end-to-end encryption of the peer path on both ends
//              (records sealed and opened with AES-256-GCM);
//   BM_RelayTunnel: the whole peer path: through the test relay (a Node process, TLS on both
//              legs) with the sealed stream;
//   BM_Direct: the same payloads written straight to the socket and read back.
// Each reports bytes per second for the message size in its argument.
#include <zuvo/tunnel/message_adapter.hpp>
#include <zuvo/tunnel/secure.hpp>

#include "support/relay.hpp"
#include "support/support.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <memory>
#include <optional>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace zuvo::tunnel;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr int messages_per_round = 256;

class TcpRecv final : public RecvStream {
public:
    explicit TcpRecv(std::shared_ptr<tcp::socket> s) : s_(std::move(s)) {}
    asio::awaitable<IoResult<std::size_t>> read_some(std::span<char> into) override {
        auto [ec, n] = co_await s_->async_read_some(asio::buffer(into.data(), into.size()), use_tuple);
        if (ec == asio::error::eof)
            co_return std::size_t{0};
        if (ec)
            co_return IoError{IoErrorKind::other, ec.message()};
        co_return n;
    }
    asio::any_io_executor executor() const override { return s_->get_executor(); }

private:
    std::shared_ptr<tcp::socket> s_;
};

class TcpSend final : public SendStream {
public:
    explicit TcpSend(std::shared_ptr<tcp::socket> s) : s_(std::move(s)) {}
    asio::awaitable<IoResult<std::size_t>> write_some(std::span<const char> b) override {
        auto [ec, n] = co_await s_->async_write_some(asio::buffer(b.data(), b.size()), use_tuple);
        if (ec)
            co_return IoError{IoErrorKind::other, ec.message()};
        co_return n;
    }
    asio::awaitable<IoResult<void>> finish() override {
        boost::system::error_code ec;
        s_->shutdown(tcp::socket::shutdown_send, ec);
        co_return IoResult<void>{};
    }
    asio::any_io_executor executor() const override { return s_->get_executor(); }

private:
    std::shared_ptr<tcp::socket> s_;
};

// A connected pair of loopback sockets.
std::pair<std::shared_ptr<tcp::socket>, std::shared_ptr<tcp::socket>> socket_pair(asio::io_context& io) {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto a = std::make_shared<tcp::socket>(io);
    auto b = std::make_shared<tcp::socket>(io);
    a->connect(acceptor.local_endpoint());
    acceptor.accept(*b);
    a->set_option(tcp::no_delay(true));
    return {a, b};
}

// Runs the io_context until `done` holds (the pump's tasks keep it busy for good).
template <class Done> void run_until(asio::io_context& io, Done done) {
    io.restart();
    while (!done() && io.run_one()) {
    }
}

// Rounds of messages from `near` through a tunnel, read back as frames from `other`.
void pump_rounds(benchmark::State& state, asio::io_context& io, BiStream near, BiStream other) {
    const auto size = static_cast<std::size_t>(state.range(0));
    auto tunnel = std::make_unique<MessageTunnel>(
        MessageTunnel::create(std::move(near.recv), std::move(near.send)));
    FrameReader far(std::move(other.recv));
    const Message payload = message::Binary{std::string(size, 'x')};
    for (auto _ : state) {
        int received = 0;
        bool ok = true;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                for (int i = 0; i < messages_per_round; ++i)
                    co_await tunnel->sink.send(payload);
            },
            asio::detached);
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                for (int i = 0; i < messages_per_round; ++i) {
                    auto f = co_await far.read_frame();
                    ok = ok && f && *f;
                    ++received;
                }
            },
            asio::detached);
        run_until(io, [&] { return received == messages_per_round || !ok; });
        if (!ok) {
            state.SkipWithError("tunnel read failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * messages_per_round * static_cast<int64_t>(size));
}

void run_tunnel(benchmark::State& state, bool sealed) {
    asio::io_context io;
    const auto sockets = socket_pair(io);
    BiStream near{std::make_unique<TcpRecv>(sockets.first), std::make_unique<TcpSend>(sockets.first)};
    BiStream other{std::make_unique<TcpRecv>(sockets.second),
                   std::make_unique<TcpSend>(sockets.second)};
    if (sealed) {
        secure::Key k1{}, k2{};
        k1.fill(1);
        k2.fill(2);
        near = secure::seal(std::move(near), k1, k2);
        other = secure::seal(std::move(other), k2, k1);
    }
    pump_rounds(state, io, std::move(near), std::move(other));
}

// The whole peer path: our relay transport through the test relay (Node, TLS on both legs)
// with the sealed stream on top.
void BM_RelayTunnel(benchmark::State& state) {
    zuvo::test::TempDir tmp;
    const auto ca = zuvo::test::make_test_ca(tmp.path());
    zuvo::tunnel::test::Relay relay(tmp.path());
    RelayTransportOptions o;
    o.trust_pem = ca;
    auto transport = relay_transport(o);
    auto listener = bind_endpoint(*transport, generate_secret(), relay.url(), true).value();
    auto dialer = bind_endpoint(*transport, generate_secret(), relay.url(), false).value();
    asio::io_context io;
    std::optional<BiStream> near, other;
    bool failed = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto in = co_await listener->accept();
            if (in)
                other = std::move(in->stream);
            else
                failed = true;
        },
        asio::detached);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto addr = endpoint_addr(listener->id().to_string(), std::nullopt).value();
            auto c = co_await dialer->connect(addr, tunnel_alpn);
            if (!c) {
                failed = true;
                co_return;
            }
            auto bi = co_await (*c)->open_bi();
            if (bi)
                near = std::move(*bi);
            else
                failed = true;
        },
        asio::detached);
    run_until(io, [&] { return failed || (near && other); });
    if (failed || !near || !other) {
        state.SkipWithError("no connection through the relay");
        return;
    }
    pump_rounds(state, io, std::move(*near), std::move(*other));
}

void BM_Tunnel(benchmark::State& state) {
    run_tunnel(state, false);
}

void BM_SealedTunnel(benchmark::State& state) {
    run_tunnel(state, true);
}

void BM_Direct(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    asio::io_context io;
    // Named, not bound: clang 14 cannot capture structured bindings in lambdas.
    const auto sockets = socket_pair(io);
    const auto& a = sockets.first;
    const auto& b = sockets.second;
    const std::string payload(size, 'x');
    std::string in(size, '\0');
    for (auto _ : state) {
        int received = 0;
        bool ok = true;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                for (int i = 0; i < messages_per_round; ++i)
                    co_await asio::async_write(*a, asio::buffer(payload), use_tuple);
            },
            asio::detached);
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                for (int i = 0; i < messages_per_round; ++i) {
                    auto [ec, n] = co_await asio::async_read(*b, asio::buffer(in), use_tuple);
                    ok = ok && !ec;
                    ++received;
                }
            },
            asio::detached);
        run_until(io, [&] { return received == messages_per_round; });
        if (!ok)
            state.SkipWithError("direct read failed");
    }
    state.SetBytesProcessed(state.iterations() * messages_per_round * static_cast<int64_t>(size));
}

} // namespace

BENCHMARK(BM_Tunnel)->Arg(128)->Arg(4096)->Arg(64 * 1024)->Arg(1024 * 1024);
BENCHMARK(BM_SealedTunnel)->Arg(128)->Arg(4096)->Arg(64 * 1024)->Arg(1024 * 1024);
// Real time: most of the work happens in the relay process.
BENCHMARK(BM_RelayTunnel)->Arg(128)->Arg(4096)->Arg(64 * 1024)->Arg(1024 * 1024)->UseRealTime();
BENCHMARK(BM_Direct)->Arg(128)->Arg(4096)->Arg(64 * 1024)->Arg(1024 * 1024);
