// What the project, file, git and task commands share: one request and the wait for the reply
// that belongs to it, the time text, byte-limited shortening and the comparison of paths.
#pragma once

#include "commands/session.hpp"
#include "connection/connect.hpp"

#include <zuvo/protocol/messages.hpp>
#include <zuvo/protocol/requests.hpp>
#include <zuvo/protocol/timestamp.hpp>

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace zuvo::client {

// Sends `request`, then waits for the first message `accept` takes. Notices are printed and
// other messages dropped meanwhile. An `error` reply ends the wait as the failure "error: {}";
// a `redirect` ends it as a failure naming the leader (the request was not served here).
boost::asio::awaitable<util::Result<protocol::ServerMessage>>
request_reply_fn(connect::Connection& c, const protocol::ClientMessage& request, Console& console,
                 std::function<bool(const protocol::ServerMessage&)> accept);

// The same for any callable. Callers pass named values: g++ 12 may destroy temporaries of a
// co_await expression twice. (Not a coroutine: its frame would hold a reference to the caller's
// callable in a type of this header.)
template <class Accept>
boost::asio::awaitable<util::Result<protocol::ServerMessage>>
request_reply(connect::Connection& c, const protocol::ClientMessage& request, Console& console,
              const Accept& accept) {
    return request_reply_fn(c, request, console,
                            [&accept](const protocol::ServerMessage& m) { return accept(m); });
}

// Whether `m` is a `T` for which `pred` holds.
template <class T, class Pred> bool reply_is(const protocol::ServerMessage& m, Pred pred) {
    auto* r = protocol::get_if<T>(&m);
    return r != nullptr && pred(*r);
}
// Accepts any message of the listed kinds (replies that name nothing to compare).
template <class... T> auto any_of() {
    return
        [](const protocol::ServerMessage& m) { return (protocol::holds_alternative<T>(m) || ...); };
}

// "2025-03-04 17:05:09 UTC": the time in UTC, fractions of a second dropped.
std::string utc_text(const protocol::Timestamp& t);

// `text` whole when it has at most `max` bytes; otherwise its first `keep` bytes, moved back to
// a character boundary, followed by "...".
std::string shorten_bytes(std::string_view text, std::size_t max, std::size_t keep);

// Whether two project-relative paths name the same entry once empty and "." segments and
// leading, trailing or doubled slashes are set aside ("./src/" and "src" do).
bool same_project_path(std::string_view a, std::string_view b);

} // namespace zuvo::client
