// A daemon connection over the peer tunnel, in the two forms a direct WebSocket has: the app's
// message sink and stream (`split`), and a `zuvo::ws::Stream` on which requests, server
// messages and the `auth` exchange of the connection library run unchanged.
#pragma once

#include "ws/message.hpp"

#include <zuvo/tunnel/message_adapter.hpp>
#include <zuvo/ws/stream.hpp>

#include <memory>
#include <utility>

namespace zuvo::app::ws {

// The tunnel as the app's two halves. Every message kind maps to the frame of the same kind
// (a close code and reason are not carried; a raw frame is dropped). Received pings are not
// yielded: the tunnel's pump has answered them already. Pongs are, so the reader sees them as
// it sees a direct WebSocket's.
std::pair<SinkPtr, StreamPtr> split(tunnel::MessageTunnel t);

// Text frames, binary frames and the end of the connection map one to one. Pings and pongs
// can be sent; received ones stay below, as on a direct WebSocket (the tunnel's pump answers
// pings). Deadlines close the tunnel when they pass.
class TunnelTransport final : public zuvo::ws::MessageTransport {
public:
    using WriteResult = std::optional<zuvo::ws::WriteError>;

    explicit TunnelTransport(tunnel::MessageTunnel t);

    bool tls() const override { return false; }
    asio::awaitable<WriteResult> write_text(std::string_view text) override;
    asio::awaitable<WriteResult> write_binary(std::string_view bytes) override;
    // Control payloads are limited to 125 bytes, as on a WebSocket.
    asio::awaitable<WriteResult> control(bool ping, std::string_view payload) override;
    asio::awaitable<zuvo::ws::Frame> read_frame() override;
    // Sends Close and waits (within the deadline in force, else 5 s) for the daemon's.
    asio::awaitable<void> close() override;
    void expires_after(zuvo::ws::Clock::duration d) override {
        deadline_ = zuvo::ws::Clock::now() + d;
    }
    void expires_never() override { deadline_.reset(); }

private:
    // Time left before the deadline (none: no deadline); zero once it has passed.
    std::optional<zuvo::ws::Clock::duration> remaining() const;
    asio::awaitable<void> expire();
    asio::awaitable<WriteResult> write(tunnel::Message m);

    tunnel::MessageSink sink_;
    tunnel::MessageStream stream_;
    std::optional<zuvo::ws::Clock::time_point> deadline_;
    bool expired_ = false;
};

// Wraps a tunnel as a stream.
zuvo::ws::Stream tunnel_stream(tunnel::MessageTunnel t);

} // namespace zuvo::app::ws
