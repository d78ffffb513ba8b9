// Opening and authenticating daemon connections: ws/wss opening with the app's socket options,
// the `auth` handshake, the single-address attempt that reports redirects, and side channels.
#pragma once

#include "ws/breaker.hpp"
#include "ws/message.hpp"

#include <zuvo/protocol/messages/clients.hpp>
#include <zuvo/ws/messages.hpp>
#include <zuvo/ws/stream.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zuvo::app::ws {

using AuthInfo = zuvo::ws::AuthInfo;

// The daemon is not the leader and names it. `over_tls` tells whether the connection that
// carried the redirect ran over TLS; such a redirect is followed only over TLS.
struct RedirectError {
    std::string leader_address; // as the daemon sent it, unparsed
    bool over_tls = false;
    // "redirected to leader at {}"
    std::string text() const;
};

// An error of a connect step. A redirect is recognised by `redirect`, never by the text; a
// daemon that refused the token by `refusal` ("authentication failed: {reason}"): a refusal is
// no transient fault, the same token is refused again.
struct ConnectError {
    util::Error error;
    std::optional<RedirectError> redirect;
    std::optional<std::string> refusal;

    ConnectError() = default;
    ConnectError(util::Error e) : error(std::move(e)) {}
    static ConnectError from(RedirectError r);
    const std::string& message() const { return error.message(); }
};
[[noreturn]] void throw_exception_from_error(const ConnectError& e,
                                             const boost::source_location& loc);

template <class T> using ConnectResult = boost::system::result<T, ConnectError>;

// An authenticated connection: both halves and what the daemon said about itself.
struct Connection {
    SinkPtr sink;
    StreamPtr stream;
    AuthInfo info; // `info.tls`: the connection runs over TLS
    // It runs through the peer tunnel, which is encrypted end to end.
    bool tunnel = false;
    // Whether nobody on the way can read it: TLS or the tunnel.
    bool encrypted() const { return info.tls || tunnel; }
};

// Deadlines of opening and authenticating; tests shorten them.
struct Timings {
    std::chrono::steady_clock::duration open = std::chrono::seconds(8); // per scheme
    std::chrono::steady_clock::duration auth_send = std::chrono::seconds(8);
    std::chrono::steady_clock::duration auth_reply = std::chrono::seconds(8);
};

// Host and port keys ("host:port") that answered over TLS in this process; they are never
// tried over plain ws again.
class TlsMemory {
public:
    void remember(const std::string& key);
    bool knows(const std::string& key) const;

private:
    mutable std::mutex mutex_;
    std::set<std::string, std::less<>> keys_;
};

// The MagicDNS name of a Tailscale address, or none.
using MagicDnsLookup = std::function<asio::awaitable<std::optional<std::string>>(std::string)>;

// The peer path: (token, node id, client name, relay URL, prefer_leader) to an authenticated
// connection through the tunnel.
using PeerConnect = std::function<asio::awaitable<ConnectResult<Connection>>(
    std::string token, std::string node_id, std::optional<std::string> client_name,
    std::optional<std::string> relay_url, bool prefer_leader)>;

// What connecting depends on. `default_env()` is the program's: the compiled-in public roots,
// the `tailscale` program for MagicDNS names, the peer path through the build's relay, the
// process-wide breaker and TLS memory.
struct ConnectEnv {
    zuvo::ws::TrustRoots trust = zuvo::ws::TrustRoots::builtin();
    Timings timings;
    MagicDnsLookup magicdns;  // none: no names are looked up
    PeerConnect connect_peer; // none: the peer path is not available
    std::optional<std::string> default_relay_url;
    CircuitBreaker* breaker = nullptr;                          // none: the process-wide breaker
    TlsMemory* tls_memory = nullptr;                            // none: the process-wide memory
    std::function<std::chrono::steady_clock::time_point()> now; // none: the steady clock

    CircuitBreaker& circuit_breaker() const;
    TlsMemory& tls_hosts() const;
    std::chrono::steady_clock::time_point clock() const;
};
ConnectEnv default_env();

// The app's description of itself in `auth`: kind "app", platform "linux-x64", its version.
protocol::ClientKind app_client_kind();

// One scheme attempt of `open_ws`.
struct OpenAttempt {
    bool tls = false;
    std::string url;                     // what the log shows
    std::string dial_host;               // what is connected to
    std::optional<std::string> tls_host; // the name checked against the certificate
};

// The attempts of one opening, in order: ws then wss, or wss then ws when `use_tls`; only wss
// when TLS is required (`use_tls`) or the host answered over TLS before, so a TLS daemon is
// never silently reached without it. A Tailscale address with a MagicDNS name is dialled by
// its address and checked against the name.
std::vector<OpenAttempt> plan_open(const std::string& host, std::uint16_t port, bool use_tls,
                                   bool tls_known, const std::optional<std::string>& magic_name);

// Socket settings of every app connection, direct or through the relay: no Nagle delay,
// keep-alive after 30 s idle, a 60 s limit on unacknowledged data. A socket option that cannot
// be set is only logged at debug level.
zuvo::ws::SocketOptions client_socket_options();

// Socket and WebSocket settings of every direct app connection: those of
// `client_socket_options`, 256 MiB messages, a 128 KiB write buffer.
void configure_client_socket(zuvo::ws::Options& options);

struct OpenedWs {
    zuvo::ws::Stream stream;
    bool tls = false;
};

// Opens a WebSocket to the daemon's client endpoint, trying the schemes of `plan_open`.
// Error: "failed to connect to daemon at {}:{} (tried ws and wss)" (or "(tried wss only)")
// over the last attempt's error.
asio::awaitable<ConnectResult<OpenedWs>> open_ws(const ConnectEnv& env, std::string host,
                                                 std::uint16_t port, bool use_tls);

// Sends `auth` and judges the one reply. On success both halves come back with the daemon's
// description; a redirect is a `RedirectError`; on any failure both halves are dropped.
asio::awaitable<ConnectResult<Connection>>
auth_handshake(const ConnectEnv& env, std::optional<std::string> client_name, SinkPtr sink,
               StreamPtr stream, const std::string& token, bool prefer_leader, bool tls);

// One attempt at one address: open, authenticate; a redirect is reported, not followed.
asio::awaitable<ConnectResult<Connection>>
connect_and_auth_with_redirect(const ConnectEnv& env, std::optional<std::string> client_name,
                               std::string host, std::string token, std::uint16_t port,
                               bool use_tls, bool prefer_leader);

// A direct authenticated connection without leader preference.
asio::awaitable<ConnectResult<Connection>>
connect_and_auth(const ConnectEnv& env, std::string token, std::string host, std::uint16_t port,
                 std::optional<std::string> client_name, bool use_tls);

// A short-lived extra connection to "peer:{id}", "tunnel:{id}" or a host and port text.
asio::awaitable<ConnectResult<Connection>>
connect_side_channel(const ConnectEnv& env, std::string token, std::string target,
                     std::optional<std::string> client_name, std::optional<std::string> relay_url,
                     bool use_tls);

// Text from outside with control characters and non-ASCII bytes shown as \xNN, for error
// texts and logs.
std::string printable(std::string_view s);

} // namespace zuvo::app::ws
