// The raw request and reply primitives of a connection before (or without) its writer and
// reader tasks.
#include "ws/raw.hpp"

#include <zuvo/ws/messages.hpp>

#include <zuvo/util/async.hpp>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace zuvo::app::ws {

using namespace protocol;
using Clock = std::chrono::steady_clock;

// The message is serialized before the sink is touched, so one that cannot be written sends
// nothing and its error does not get the send context.
asio::awaitable<util::Result<void>> send_msg_raw(MessageSink& sink, const ClientMessage& m) {
    auto text = serialize(m);
    if (!text)
        co_return zuvo::ws::unsendable(text.error());
    // One result is carried through ready, send and flush; the first failure skips the later steps
    // and reaches the shared error return.
    auto step = co_await sink.ready();
    if (step)
        step = co_await sink.send(WsMessage::text(std::move(*text)));
    if (step)
        step = co_await sink.flush();
    if (!step)
        co_return std::move(step.error()).context("websocket send error");
    co_return util::Result<void>{};
}

namespace {

// The next message the server layer reads, with an optional limit on the wait.
asio::awaitable<util::Result<std::optional<ServerMessage>>>
read_one(MessageStream& stream, bool skip_pushes, std::optional<Clock::duration> idle) {
    using Kind = WsMessage::Kind;
    for (;;) {
        std::optional<util::Result<WsMessage>> item;
        if (idle) {
            const auto now = Clock::now();
            // Cut to what the clock can still represent, so adding it to the current time cannot
            // overflow even for the largest idle. A zero or negative idle gives a zero wait.
            const auto limit = saturating_deadline(now, *idle) - now;
            auto waited = co_await util::with_deadline(stream.next(), limit);
            if (!waited)
                co_return util::Error::msg(fmt::format(
                    "no message from the daemon for {} s; gave up waiting for its reply",
                    std::chrono::duration_cast<std::chrono::seconds>(*idle).count()));
            item = std::move(*waited);
        } else {
            item = co_await stream.next();
        }
        // Three layers: an empty item means the stream ended, an error inside it means reading
        // failed, otherwise it holds a message. An end and a close frame give the same empty
        // result.
        if (!item)
            co_return std::optional<ServerMessage>{};
        if (!*item)
            co_return util::Error::msg(fmt::format("websocket error: {}", item->error().message()));
        auto& msg = **item;
        switch (msg.kind) {
        case Kind::close:
            co_return std::optional<ServerMessage>{};
        case Kind::text: {
            auto parsed = from_str<ServerMessage>(msg.data);
            if (!parsed)
                co_return util::Error(parsed.error()).context("invalid server message");
            // Parsing comes first, so an unreadable message ends the wait with an error even when
            // pushes are being skipped.
            if (skip_pushes && is_unsolicited_push(*parsed)) {
                spdlog::debug("recv_response: skipping unsolicited push");
                continue;
            }
            co_return std::optional<ServerMessage>(std::move(*parsed));
        }
        default:
            continue; // binary, ping, pong and raw frames carry no reply here
        }
    }
}

} // namespace

asio::awaitable<util::Result<std::optional<ServerMessage>>>
recv_server_msg_raw(MessageStream& stream) {
    co_return co_await read_one(stream, false, std::nullopt);
}

asio::awaitable<util::Result<std::optional<ServerMessage>>> recv_response(MessageStream& stream,
                                                                          Clock::duration idle) {
    co_return co_await read_one(stream, true, idle);
}

// recv_response drops these types even when they answer the request, so a caller expecting one of
// them has to read with recv_server_msg_raw.
bool is_unsolicited_push(const ServerMessage& m) {
    return protocol::holds_alternative<msg::SessionList>(m) ||
           protocol::holds_alternative<msg::ClusterStatus>(m) ||
           protocol::holds_alternative<msg::ClusterConfig>(m) ||
           protocol::holds_alternative<msg::ClusterActionAck>(m);
}

// The test subtracts because the sum itself could overflow. On a clock ending at 100, now 90 and d
// 20 give 90 > 80, so the end is returned; d 10 gives exactly 100. Returning early for a negative
// d also keeps the subtraction in range.
Clock::time_point saturating_deadline(Clock::time_point now, Clock::duration d) {
    if (d <= Clock::duration::zero())
        return now;
    if (now.time_since_epoch() > Clock::duration::max() - d)
        return Clock::time_point::max();
    return now + d;
}

} // namespace zuvo::app::ws
