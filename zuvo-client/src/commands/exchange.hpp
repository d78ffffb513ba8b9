// The common shape of a daemon command: send one request, then wait for its reply or `error`.
// Only a reply that belongs to the request is taken; notices are printed and other pushes
// dropped while waiting.
#pragma once

#include "commands/session.hpp"
#include "connection/connect.hpp"

#include <zuvo/protocol/messages.hpp>
#include <zuvo/protocol/requests.hpp>
#include <zuvo/util/terminal_text.hpp>

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <string>

namespace zuvo::client {

// The reply `Reply` to a request, or the daemon's error text.
template <class Reply> struct Exchange {
    std::optional<Reply> reply;
    std::optional<std::string> daemon_error;
};

template <class Reply>
boost::asio::awaitable<util::Result<Exchange<Reply>>>
exchange_with(connect::Connection& c, protocol::ClientMessage request, Console& console,
              std::function<bool(const Reply&)> accept, connect::ReplyWait how) {
    using protocol::ServerMessage;
    if (auto sent = co_await c.send(request); !sent)
        co_return sent.error();
    std::function<bool(const ServerMessage&)> test = [&](const ServerMessage& m) {
        if (protocol::holds_alternative<protocol::msg::Error>(m))
            return true;
        auto* r = protocol::get_if<Reply>(&m);
        return r != nullptr && accept(*r);
    };
    auto reply =
        co_await connect::within_reply_limit(c, how, connect::recv_response(c, test, console.err));
    if (!reply)
        co_return reply.error();
    Exchange<Reply> out;
    if (auto* e = protocol::get_if<protocol::msg::Error>(&*reply))
        out.daemon_error = e->message;
    else
        out.reply = std::move(protocol::get<Reply>(*reply));
    co_return out;
}

// (Not a coroutine: its frame would hold `accept`, a lambda of the caller's file, in a type of
// this header.)
template <class Reply, class Accept>
boost::asio::awaitable<util::Result<Exchange<Reply>>>
exchange(connect::Connection& c, protocol::ClientMessage request, Console& console, Accept accept,
         connect::ReplyWait how = connect::ReplyWait::at_once) {
    return exchange_with<Reply>(c, std::move(request), console,
                                std::function<bool(const Reply&)>(std::move(accept)), how);
}

template <class Reply>
boost::asio::awaitable<util::Result<Exchange<Reply>>>
exchange(connect::Connection& c, protocol::ClientMessage request, Console& console) {
    return exchange_with<Reply>(
        c, std::move(request), console, [](const Reply&) { return true; },
        connect::ReplyWait::at_once);
}

// The failure of a command whose request the daemon answered with `error`.
inline util::Error daemon_error(const std::string& message) {
    return util::Error::msg(fmt::format("error: {}", message));
}

} // namespace zuvo::client
