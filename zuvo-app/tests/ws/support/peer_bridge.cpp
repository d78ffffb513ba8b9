/*
 * Accepts tunnels and pairs each with a new WebSocket to the daemon, copying messages both ways.
 * The constructor binds the endpoint, queues the accept loop and then starts the one thread that
 * runs the io_context. Each accepted tunnel gets its own `carry`, which reads the app's side and
 * spawns `daemon_to_app` for the other. One thread runs these coroutines, so they share the
 * WebSocket without a strand.
 */
#include "ws/support/peer_bridge.hpp"

#include <zuvo/tunnel/message_adapter.hpp>
#include <zuvo/ws/stream.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/this_coro.hpp>

namespace zuvo::app::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;
namespace message = tunnel::message;

namespace {

// Daemon to app: every message into the tunnel; the daemon's end becomes a Close.
asio::awaitable<void> daemon_to_app(std::shared_ptr<zuvo::ws::Stream> ws,
                                    std::shared_ptr<tunnel::MessageSink> sink) {
    for (;;) {
        auto f = co_await ws->read_frame();
        // Close is the default, so a frame that is neither text nor binary goes on as a Close and
        // ends this direction.
        tunnel::Message m = message::Close{};
        if (f.kind == zuvo::ws::Frame::Kind::text)
            m = message::Text{std::move(f.data)};
        else if (f.kind == zuvo::ws::Frame::Kind::binary)
            m = message::Binary{std::move(f.data)};
        // Read before `m` is moved into send, because its content may be gone afterwards.
        const bool last = std::holds_alternative<message::Close>(m);
        if (!co_await sink->send(std::move(m)) || last)
            co_return;
    }
}

// App to daemon, until the app closes or goes away; then the WebSocket is closed.
asio::awaitable<void> carry(tunnel::IncomingConnection in, std::string host, std::uint16_t port) {
    auto t = tunnel::MessageTunnel::create(std::move(in.stream.recv), std::move(in.stream.send));
    auto sink = std::make_shared<tunnel::MessageSink>(std::move(t.sink));
    zuvo::ws::Options o;
    o.open_deadline = 5s;
    auto opened = co_await zuvo::ws::open(host, port, false, o);
    if (!opened)
        co_return; // the tunnel ends: the app sees its connection close
    auto ws = std::make_shared<zuvo::ws::Stream>(std::move(*opened));
    // Nothing waits for this direction, so it holds its own references to the WebSocket and the
    // sink and can outlast `carry`.
    asio::co_spawn(co_await asio::this_coro::executor, daemon_to_app(ws, sink), asio::detached);
    for (;;) {
        auto m = co_await t.stream.next();
        if (!m || !*m)
            break;
        if (auto* text = std::get_if<message::Text>(&**m))
            co_await ws->write_text(text->text);
        else if (auto* bin = std::get_if<message::Binary>(&**m))
            co_await ws->write_binary(bin->bytes);
        else if (std::holds_alternative<message::Close>(**m))
            break;
        // Pings were answered by the pump; pongs need nothing.
    }
    ws->expires_after(2s);
    co_await ws->close();
}

} // namespace

PeerBridge::PeerBridge(const std::string& ca_pem, const std::string& relay_url,
                       std::string daemon_host, std::uint16_t daemon_port)
    : host_(std::move(daemon_host)), port_(daemon_port) {
    tunnel::RelayTransportOptions o;
    o.trust_pem = ca_pem;
    o.handshake_deadline = 5s;
    auto transport = tunnel::relay_transport(o);
    endpoint_ = tunnel::bind_endpoint(*transport, tunnel::generate_secret(), relay_url, true).value();
    // Takes the bridge as a parameter instead of capturing it: parameters are copied into the
    // coroutine's frame, while captures would stay in the lambda object, which is gone once the
    // constructor returns.
    auto serve = [](PeerBridge* self) -> asio::awaitable<void> {
        for (;;) {
            auto in = co_await self->endpoint_->accept();
            if (!in)
                co_return;
            ++self->accepted_;
            asio::co_spawn(self->io_,
                           carry(std::move(*in), self->host_, self->port_),
                           asio::detached);
        }
    };
    asio::co_spawn(io_, serve(this), asio::detached);
    thread_ = std::thread([this] {
        // Keeps run() from returning when the accept loop has ended and no work is left, so the
        // thread lasts until the destructor's stop().
        auto work = asio::make_work_guard(io_);
        io_.run();
    });
}

PeerBridge::~PeerBridge() {
    // Tunnels still open are dropped with the loop.
    io_.stop();
    thread_.join();
}

std::string PeerBridge::id() const {
    return endpoint_->id().to_string();
}

} // namespace zuvo::app::testing
