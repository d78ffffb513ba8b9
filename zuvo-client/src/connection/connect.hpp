// The daemon connection of one invocation: address and token resolution, ws/wss with the
// TLS-only retry, the auth exchange, the multi-node walk with leader redirects, and the
// send/receive primitives every command uses.
#pragma once

#include <zuvo/protocol/messages.hpp>
#include <zuvo/protocol/requests.hpp>
#include <zuvo/util/error.hpp>
#include <zuvo/ws/messages.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace zuvo::client::connect {

namespace asio = boost::asio;
using util::Error;
using util::Result;

inline constexpr std::uint16_t default_port = 9178;

// The resolved connection settings of one invocation.
struct EffectiveConn {
    std::string host;
    std::optional<std::vector<std::string>> nodes;
    std::optional<std::string> token; // the profile's token; the flag token is not kept here
    std::uint16_t port = default_port;
    bool tls = false;
};

// What a successful authentication leaves for the tool.
using AuthInfo = ws::AuthInfo;

// "host:port", "[v6]:port", "host" (port 9178); none when the port is not a u16.
std::optional<std::pair<std::string, std::uint16_t>> parse_host_port(std::string_view text);

// The daemon address from the DAEMON_SOCKET setting; wildcard bind addresses are ignored.
std::optional<std::pair<std::string, std::uint16_t>> daemon_socket_from_env();

// What the command line gives for the connection (after environment bindings).
struct ConnFlags {
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    bool tls = false;
    std::optional<std::vector<std::string>> nodes;
};

// What the effective profile gives.
struct ProfileConn {
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<bool> tls;
    std::optional<std::vector<std::string>> nodes;
    std::optional<std::string> token;
};

EffectiveConn resolve_effective_conn(const ConnFlags& flags, const std::optional<ProfileConn>& profile);

// The three lines printed when no token is found anywhere.
std::string missing_token_report(std::string_view command);

// Flag token, else profile token, else the local daemon configuration's `token`; none when
// there is none (the caller prints `missing_token_report` and exits with status 1).
std::optional<std::string> resolve_token(const std::optional<std::string>& flag_token,
                                         const std::optional<std::string>& profile_token);

// Time limits; tests shorten them.
struct Limits {
    std::chrono::steady_clock::duration connect = std::chrono::seconds(30);
    // How long a request whose reply is due at once waits for it: a daemon that accepted the
    // request and never answers ends the command instead of holding it for ever.
    std::chrono::steady_clock::duration reply = std::chrono::seconds(30);
    // Largest message accepted: a long session's transcript or list comes as one message.
    std::uint64_t max_message = 256 * 1024 * 1024;
};

// One frame as it arrived, or how the stream ended.
using Frame = ws::Frame;

// One authenticated WebSocket connection. Used by one task in strict request-reply order.
class Connection {
public:
    explicit Connection(ws::Stream stream,
                        std::chrono::steady_clock::duration reply_limit = Limits{}.reply)
        : stream_(std::move(stream)), reply_limit_(reply_limit) {}

    // Sends one request as one text frame.
    asio::awaitable<Result<void>> send(const protocol::ClientMessage& m);
    // Reads frames until one yields a server message (binary output frames included).
    asio::awaitable<Result<protocol::ServerMessage>> recv();
    // Offers each text frame to `reader` before reading it as a server message; a message it
    // returns stands for the frame. An empty reader ends this.
    void read_text_first(ws::TextDecoder reader) { text_first_ = std::move(reader); }
    // Reads the next frame without interpreting it (the output stream does its own reading).
    asio::awaitable<Frame> read_frame();
    // Whether the connection runs over TLS.
    bool tls() const;
    // Ends the deadline that bounds connecting and authenticating.
    void clear_deadline();
    // Bounds every read and write from now on; an operation past it fails as timed out.
    void set_deadline(std::chrono::steady_clock::duration d);
    // How long a reply that is due at once may take (see `Limits::reply`).
    std::chrono::steady_clock::duration reply_limit() const { return reply_limit_; }

private:
    ws::Stream stream_;
    std::chrono::steady_clock::duration reply_limit_;
    std::optional<std::chrono::steady_clock::duration> deadline_;
    ws::TextDecoder text_first_;
};

struct Connected {
    Connection connection;
    AuthInfo auth;
};

// Single-node connect: a `redirect` answer is an unexpected response.
asio::awaitable<Result<Connected>> connect_and_auth_full(std::string host, std::uint16_t port,
                                                         std::string token, bool tls,
                                                         Limits limits = {});

struct ConnectedAny {
    Connection connection;
    std::string address;
    AuthInfo auth;
};

// Multi-node connect: walks the nodes in order, queueing leaders named by redirects.
asio::awaitable<Result<ConnectedAny>> try_connect_any(std::vector<std::string> nodes,
                                                      std::string token, bool tls,
                                                      Limits limits = {});

// The `output` message a terminal-output frame stands for; none for other binary frames.
std::optional<protocol::ServerMessage> output_from_binary(std::string_view bytes);

// How long a request waits for its reply: `at_once` for a reply the daemon sends as soon as it
// has handled the request (bounded by the connection's reply limit), `daemon_paced` for one that
// comes when the work it waits for ends (a team wait or handoff, bounded by the daemon's own
// time-out), which only a dead peer ends early.
enum class ReplyWait { at_once, daemon_paced };

// Runs `wait` under the connection's reply limit when the reply is due at once.
template <class T>
boost::asio::awaitable<T> within_reply_limit(Connection& c, ReplyWait how,
                                             boost::asio::awaitable<T> wait) {
    if (how == ReplyWait::at_once)
        c.set_deadline(c.reply_limit());
    auto result = co_await std::move(wait);
    if (how == ReplyWait::at_once)
        c.clear_deadline();
    co_return result;
}

// Waits for the reply the test accepts: notices are printed to `err`, other pushes dropped.
asio::awaitable<Result<protocol::ServerMessage>>
recv_response(Connection& c, const std::function<bool(const protocol::ServerMessage&)>& accept,
              std::ostream& err);

void print_client_notice(const protocol::ClientNotice& n, std::ostream& err);
void print_connection_status(const AuthInfo& auth, const std::optional<std::string>& address,
                             std::ostream& err);

} // namespace zuvo::client::connect
