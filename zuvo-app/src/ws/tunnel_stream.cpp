/*
 * Adapts a tunnel's message sink and stream to the two interfaces the rest of the program reads
 * and writes through. `split` gives the app separate halves, which convert between its messages
 * and the tunnel's, while `tunnel_stream` gives the connection library one object that does both
 * under a shared deadline. In that object, a read or write that runs out of time marks the whole
 * transport expired and closes its sink, and later calls then report a timeout without touching
 * the tunnel. Pings from the peer are not passed on by either form.
 */
#include "ws/tunnel_stream.hpp"

#include <zuvo/util/async.hpp>

namespace zuvo::app::ws {

using zuvo::ws::Frame;
using zuvo::ws::WriteError;
namespace message = tunnel::message;

// ---------------------------------------------------------------------------------------------
// The app's halves

namespace {

class TunnelSink final : public MessageSink {
public:
    explicit TunnelSink(tunnel::MessageSink s) : sink_(std::move(s)) {}

    // Succeeds at once whatever the tunnel's state, so a broken tunnel shows up only in `send` or
    // `close`.
    asio::awaitable<util::Result<void>> ready() override { co_return util::Result<void>{}; }

    asio::awaitable<util::Result<void>> send(WsMessage m) override {
        tunnel::Message out = to_tunnel(std::move(m));
        auto r = co_await sink_.send(std::move(out));
        if (!r)
            co_return util::Error::msg(r.error().text);
        co_return util::Result<void>{};
    }

    // Queued messages are written by the pump's writer; there is nothing to wait for here.
    asio::awaitable<util::Result<void>> flush() override { co_return util::Result<void>{}; }

    // Close goes out after everything queued; the writer then finishes the stream.
    asio::awaitable<util::Result<void>> close() override {
        tunnel::Message bye = message::Close{message::CloseReason{}};
        auto r = co_await sink_.send(std::move(bye));
        // Runs even when the close message could not be sent, so the sink is closed either way;
        // the send's error is reported afterwards.
        co_await sink_.close();
        if (!r)
            co_return util::Error::msg(r.error().text);
        co_return util::Result<void>{};
    }

private:
    static tunnel::Message to_tunnel(WsMessage m) {
        using Kind = WsMessage::Kind;
        switch (m.kind) {
        case Kind::text:
            return message::Text{std::move(m.data)};
        case Kind::binary:
            return message::Binary{std::move(m.data)};
        case Kind::ping:
            return message::Ping{std::move(m.data)};
        case Kind::pong:
            return message::Pong{std::move(m.data)};
        case Kind::close:
            // A code and reason are carried over only when the message has them; otherwise the
            // close goes out without any.
            if (m.close)
                return message::Close{message::CloseReason{m.close->code, m.close->reason}};
            return message::Close{};
        case Kind::frame:
            break;
        }
        // Reached by `Kind::frame` alone among the listed kinds; the data is passed on unchanged.
        return message::RawFrame{std::move(m.data)};
    }

    tunnel::MessageSink sink_;
};

class TunnelMessages final : public MessageStream {
public:
    explicit TunnelMessages(tunnel::MessageStream s) : stream_(std::move(s)) {}

    // Gives a message, an error, or nothing at the end. An error or a close is handed over once
    // and sets `ended_`, so the following call returns nothing without reading the tunnel again.
    asio::awaitable<std::optional<util::Result<WsMessage>>> next() override {
        while (!ended_) {
            auto item = co_await stream_.next();
            if (!item) {
                ended_ = true;
                break;
            }
            if (!*item) {
                ended_ = true;
                co_return util::Result<WsMessage>(util::Error::msg(item->error().text));
            }
            auto& m = **item;
            if (auto* t = std::get_if<message::Text>(&m))
                co_return util::Result<WsMessage>(WsMessage::text(std::move(t->text)));
            if (auto* b = std::get_if<message::Binary>(&m))
                co_return util::Result<WsMessage>(WsMessage::binary(std::move(b->bytes)));
            if (auto* p = std::get_if<message::Pong>(&m))
                co_return util::Result<WsMessage>(WsMessage::pong(std::move(p->bytes)));
            if (std::holds_alternative<message::Close>(m)) {
                // The close is the last message, as on a direct WebSocket.
                ended_ = true;
                // The peer's code and reason are not passed on: the caller learns only that the
                // connection closed.
                co_return util::Result<WsMessage>(WsMessage::closing(std::nullopt));
            }
            // A ping: the pump has answered it.
        }
        co_return std::nullopt;
    }

private:
    tunnel::MessageStream stream_;
    bool ended_ = false;
};

} // namespace

std::pair<SinkPtr, StreamPtr> split(tunnel::MessageTunnel t) {
    return {std::make_unique<TunnelSink>(std::move(t.sink)),
            std::make_unique<TunnelMessages>(std::move(t.stream))};
}

// ---------------------------------------------------------------------------------------------
// The connection library's stream

TunnelTransport::TunnelTransport(tunnel::MessageTunnel t)
    : sink_(std::move(t.sink)), stream_(std::move(t.stream)) {}

// None means no limit. A deadline already passed gives zero, not a negative time: 2 s ahead gives
// 2 s, 3 s ago gives 0.
std::optional<zuvo::ws::Clock::duration> TunnelTransport::remaining() const {
    if (!deadline_)
        return std::nullopt;
    const auto now = zuvo::ws::Clock::now();
    return *deadline_ > now ? *deadline_ - now : zuvo::ws::Clock::duration::zero();
}

asio::awaitable<void> TunnelTransport::expire() {
    // Set before the await, so a read or write that starts while the sink is still closing already
    // sees the timeout.
    expired_ = true;
    co_await sink_.close();
}

asio::awaitable<TunnelTransport::WriteResult> TunnelTransport::write(tunnel::Message m) {
    if (expired_)
        co_return WriteError{"timed out", true};
    auto send = sink_.send(std::move(m));
    // Stays empty only when the deadline cut the send short; without a deadline it is always
    // filled.
    std::optional<tunnel::IoResult<void>> r;
    if (auto left = remaining())
        r = co_await util::with_deadline(std::move(send), *left);
    else
        r = co_await std::move(send);
    if (!r) {
        co_await expire();
        co_return WriteError{"timed out", true};
    }
    // A failed send, unlike a timeout, does not expire the transport, so reads can still go on.
    if (!*r)
        co_return WriteError{r->error().text, false};
    co_return std::nullopt;
}

asio::awaitable<TunnelTransport::WriteResult> TunnelTransport::write_text(std::string_view text) {
    // The copy is made when the coroutine first runs, not when it is called, so the caller's text
    // must stay valid until the result is awaited.
    tunnel::Message m = message::Text{std::string(text)};
    co_return co_await write(std::move(m));
}

asio::awaitable<TunnelTransport::WriteResult>
TunnelTransport::write_binary(std::string_view bytes) {
    tunnel::Message m = message::Binary{std::string(bytes)};
    co_return co_await write(std::move(m));
}

asio::awaitable<TunnelTransport::WriteResult> TunnelTransport::control(bool ping,
                                                                      std::string_view payload) {
    // WebSocket's limit for control frames: 125 bytes pass, 126 are refused before anything
    // reaches the tunnel.
    if (payload.size() > 125)
        co_return WriteError{"control frame payload over 125 bytes", false};
    tunnel::Message m = ping ? tunnel::Message(message::Ping{std::string(payload)})
                             : tunnel::Message(message::Pong{std::string(payload)});
    co_return co_await write(std::move(m));
}

asio::awaitable<Frame> TunnelTransport::read_frame() {
    for (;;) {
        if (expired_)
            co_return Frame{Frame::Kind::timed_out, "timed out"};
        auto next = stream_.next();
        // Three layers, checked from the outside in: empty when the deadline passed, then empty
        // when the stream ended, then a message or an error.
        std::optional<std::optional<tunnel::IoResult<tunnel::Message>>> item;
        // Worked out again on each round, so skipped pings and pongs do not extend the wait: with
        // 5 s left and a ping after 2 s, the next wait is 3 s.
        if (auto left = remaining())
            item = co_await util::with_deadline(std::move(next), *left);
        else
            item = co_await std::move(next);
        if (!item) {
            co_await expire();
            co_return Frame{Frame::Kind::timed_out, "timed out"};
        }
        if (!*item)
            co_return Frame{Frame::Kind::ended, {}};
        if (!**item)
            co_return Frame{Frame::Kind::error, (**item).error().text};
        auto& m = ***item;
        if (auto* t = std::get_if<message::Text>(&m))
            co_return Frame{Frame::Kind::text, std::move(t->text)};
        if (auto* b = std::get_if<message::Binary>(&m))
            co_return Frame{Frame::Kind::binary, std::move(b->bytes)};
        if (std::holds_alternative<message::Close>(m))
            co_return Frame{Frame::Kind::closed, {}};
        // Ping and Pong: the pump has answered pings already.
    }
}

asio::awaitable<void> TunnelTransport::close() {
    if (expired_)
        co_return;
    // 1000 is WebSocket's code for a normal closure.
    tunnel::Message bye = message::Close{message::CloseReason{1000, {}}};
    if (!co_await sink_.send(std::move(bye)))
        co_return;
    // Bounds the wait for the peer's answer; a deadline already set is kept, even if it is longer
    // or shorter than 5 s.
    if (!deadline_)
        expires_after(std::chrono::seconds(5));
    // Text and binary messages still arriving are discarded; the peer's close, the end of the
    // stream, an error or a timeout stops the loop.
    for (;;) {
        auto f = co_await read_frame();
        if (f.kind != Frame::Kind::text && f.kind != Frame::Kind::binary)
            break;
    }
}

zuvo::ws::Stream tunnel_stream(tunnel::MessageTunnel t) {
    return zuvo::ws::Stream::over(std::make_unique<TunnelTransport>(std::move(t)));
}

} // namespace zuvo::app::ws
