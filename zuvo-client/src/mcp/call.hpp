// What every MCP tool call shares: its own daemon connection, the wait for the reply, and
// the argument readers of plain members.
#pragma once

#include "connection/connect.hpp"
#include "mcp/server.hpp"

#include <zuvo/protocol/messages.hpp>
#include <zuvo/protocol/requests.hpp>

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::client::mcp {

// An authenticated connection for one call; "connecting to zuvo daemon" with the cause.
boost::asio::awaitable<util::Result<connect::Connection>> open(const Settings& settings);

// Reads until a `Reply` that `accept` takes, or an `error` message (its text is the failure).
// Every other message is passed over; a read failure ends the wait.
template <class Reply, class Accept>
boost::asio::awaitable<util::Result<Reply>> await_reply(connect::Connection& c, Accept accept) {
    for (;;) {
        auto m = co_await c.recv();
        if (!m)
            co_return m.error();
        if (auto* e = protocol::get_if<protocol::msg::Error>(&*m))
            co_return util::Error::msg(e->message);
        if (auto* r = protocol::get_if<Reply>(&*m); r && accept(*r))
            co_return std::move(*r);
    }
}

// Sends `request`, then waits as `await_reply` does.
template <class Reply, class Accept>
boost::asio::awaitable<util::Result<Reply>> exchange(connect::Connection& c,
                                                     const protocol::ClientMessage& request,
                                                     Accept accept,
                                                     connect::ReplyWait how =
                                                         connect::ReplyWait::at_once) {
    if (auto sent = co_await c.send(request); !sent)
        co_return sent.error();
    co_return co_await connect::within_reply_limit(c, how, await_reply<Reply>(c, accept));
}

// A copy of the member when it is a string (the empty one included).
std::optional<std::string> str_arg(const boost::json::value& args, std::string_view name);
// The member when it is JSON true or false.
std::optional<bool> flag_arg(const boost::json::value& args, std::string_view name);
// The member when it is a number written as an integer from 0 to 2^64-1.
std::optional<std::uint64_t> counter_arg(const boost::json::value& args, std::string_view name);
// The string elements that hold a UUID, in order, when the member is an array.
std::optional<std::vector<protocol::Uuid>> uuid_list_arg(const boost::json::value& args,
                                                         std::string_view name);
// The member as a UUID when it is a string that reads as one.
std::optional<protocol::Uuid> uuid_arg(const boost::json::value& args, std::string_view name);

// Text forms of tool results: members of every object in ascending key order.
std::string compact_text(const boost::json::value& v);
std::string indented_text(const boost::json::value& v);

} // namespace zuvo::client::mcp
