// A daemon connection over the peer tunnel, seen as the same `ws::Stream` a direct WebSocket
// gives: requests, server messages and the `auth` exchange run over it unchanged.
#pragma once

#include <zuvo/tunnel/message_adapter.hpp>
#include <zuvo/ws/stream.hpp>

#include <memory>

namespace zuvo::app {

namespace asio = boost::asio;

// Text frames, binary frames and the end of the connection map one to one; pings and pongs
// stay below (the tunnel's pump answers pings). Deadlines close the tunnel when they pass.
class TunnelTransport final : public ws::MessageTransport {
public:
    explicit TunnelTransport(tunnel::MessageTunnel t);

    bool tls() const override { return false; }
    asio::awaitable<std::optional<ws::WriteError>> write_text(std::string_view text) override;
    asio::awaitable<ws::Frame> read_frame() override;
    // Sends Close and waits (within the deadline in force, else 5 s) for the daemon's.
    asio::awaitable<void> close() override;
    void expires_after(ws::Clock::duration d) override { deadline_ = ws::Clock::now() + d; }
    void expires_never() override { deadline_.reset(); }

private:
    // Time left before the deadline (none: no deadline); zero once it has passed.
    std::optional<ws::Clock::duration> remaining() const;
    asio::awaitable<void> expire();

    tunnel::MessageSink sink_;
    tunnel::MessageStream stream_;
    std::optional<ws::Clock::time_point> deadline_;
    bool expired_ = false;
};

// Wraps a tunnel as a stream.
ws::Stream tunnel_stream(tunnel::MessageTunnel t);

} // namespace zuvo::app
