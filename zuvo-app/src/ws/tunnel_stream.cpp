#include "ws/tunnel_stream.hpp"

#include <zuvo/util/async.hpp>

namespace zuvo::app {

using ws::Frame;

TunnelTransport::TunnelTransport(tunnel::MessageTunnel t)
    : sink_(std::move(t.sink)), stream_(std::move(t.stream)) {}

std::optional<ws::Clock::duration> TunnelTransport::remaining() const {
    if (!deadline_)
        return std::nullopt;
    const auto now = ws::Clock::now();
    return *deadline_ > now ? *deadline_ - now : ws::Clock::duration::zero();
}

asio::awaitable<void> TunnelTransport::expire() {
    expired_ = true;
    co_await sink_.close();
}

asio::awaitable<std::optional<ws::WriteError>> TunnelTransport::write_text(std::string_view text) {
    if (expired_)
        co_return ws::WriteError{"timed out", true};
    tunnel::Message m = tunnel::message::Text{std::string(text)};
    auto send = sink_.send(std::move(m));
    std::optional<tunnel::IoResult<void>> r;
    if (auto left = remaining())
        r = co_await util::with_deadline(std::move(send), *left);
    else
        r = co_await std::move(send);
    if (!r) {
        co_await expire();
        co_return ws::WriteError{"timed out", true};
    }
    if (!*r)
        co_return ws::WriteError{r->error().text, false};
    co_return std::nullopt;
}

asio::awaitable<Frame> TunnelTransport::read_frame() {
    for (;;) {
        if (expired_)
            co_return Frame{Frame::Kind::timed_out, "timed out"};
        auto next = stream_.next();
        std::optional<std::optional<tunnel::IoResult<tunnel::Message>>> item;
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
        if (auto* t = std::get_if<tunnel::message::Text>(&m))
            co_return Frame{Frame::Kind::text, std::move(t->text)};
        if (auto* b = std::get_if<tunnel::message::Binary>(&m))
            co_return Frame{Frame::Kind::binary, std::move(b->bytes)};
        if (std::holds_alternative<tunnel::message::Close>(m))
            co_return Frame{Frame::Kind::closed, {}};
        // Ping and Pong: the pump has answered pings already.
    }
}

asio::awaitable<void> TunnelTransport::close() {
    if (expired_)
        co_return;
    tunnel::Message bye = tunnel::message::Close{tunnel::message::CloseReason{1000, {}}};
    if (!co_await sink_.send(std::move(bye)))
        co_return;
    if (!deadline_)
        expires_after(std::chrono::seconds(5));
    for (;;) {
        auto f = co_await read_frame();
        if (f.kind != Frame::Kind::text && f.kind != Frame::Kind::binary)
            break;
    }
}

ws::Stream tunnel_stream(tunnel::MessageTunnel t) {
    return ws::Stream::over(std::make_unique<TunnelTransport>(std::move(t)));
}

} // namespace zuvo::app
