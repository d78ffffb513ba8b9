// Server messages and requests over a daemon connection, and the `auth` exchange that opens it.
#pragma once

#include <zuvo/ws/stream.hpp>

#include <zuvo/protocol/messages.hpp>
#include <zuvo/protocol/requests.hpp>
#include <zuvo/util/error.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zuvo::ws {

// Sends one request as one text frame; a failure has the context "websocket send error". A
// request the writer refuses (a text that is not valid UTF-8) is not sent and fails with the
// context "request not sent".
asio::awaitable<util::Result<void>> send(Stream& s, const protocol::ClientMessage& m);

// The error of a request the writer refuses (text that is not UTF-8): it is never sent.
util::Error unsendable(const protocol::ReadError& e);

// Turns a binary frame into the server message it stands for, or none to skip it.
using BinaryDecoder = std::function<std::optional<protocol::ServerMessage>(std::string_view)>;

// Why receiving stopped without a message.
struct ReceiveError {
    enum class Kind { closed, timed_out, failed };
    Kind kind = Kind::failed;
    // "connection closed by server", "websocket error: {}" or "invalid server message".
    util::Error error;
};

// Offered a text frame before it is parsed: the message that stands for it, or none to parse
// it as usual (a reader that handles a long reply piece by piece).
using TextDecoder = std::function<std::optional<protocol::ServerMessage>(std::string_view)>;

// Reads frames until one yields a server message: text frames go to `text_first`, then are
// parsed; binary frames go to `binary` (skipped without one). An unparsable text frame ends the
// wait.
asio::awaitable<boost::system::result<protocol::ServerMessage, ReceiveError>>
receive(Stream& s, const BinaryDecoder& binary = {}, const TextDecoder& text_first = {});

// What a successful `auth` leaves: the daemon's own description, and whether the connection
// runs over TLS (which the daemon does not say).
struct AuthInfo {
    std::optional<std::string> daemon_version;
    std::optional<std::string> platform;
    std::optional<std::string> peer_token;
    std::optional<std::string> cluster_token;
    std::optional<std::string> connection_id;
    bool adoption_mode = false;
    bool tls = false;
    friend bool operator==(const AuthInfo&, const AuthInfo&) = default;
};

// The daemon is not the cluster leader and names it (the address as sent, unparsed).
struct Redirect {
    std::string leader_address;
};

using AuthReply = std::variant<AuthInfo, Redirect>;

// The decision on the first message after `auth`: accepted, redirected, or an error
// ("authentication failed: {}", "unexpected server response: {}").
util::Result<AuthReply> judge_auth_reply(const protocol::ServerMessage& m, bool tls);

// Deadlines of the exchange; none leaves whatever deadline the stream has in force.
struct AuthWaits {
    std::optional<Clock::duration> send;
    std::optional<Clock::duration> reply;
};

struct AuthError {
    enum class Kind { send_timed_out, reply_timed_out, closed, failed };
    Kind kind = Kind::failed;
    // "auth send timed out", "timed out waiting for auth result", "connection closed before
    // auth result", or the error itself.
    util::Error error;
    // The send or receive error underneath, where there is one.
    std::optional<util::Error> transport;
};

// Sends `request`, reads exactly one server message (binary frames through `binary`) and judges
// it. Deadlines set here are lifted again on success.
asio::awaitable<boost::system::result<AuthReply, AuthError>>
authenticate(Stream& s, protocol::request::Auth request, AuthWaits waits = {},
             BinaryDecoder binary = {});

} // namespace zuvo::ws
