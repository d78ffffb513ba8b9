// The peer path to a node: the process's one peer endpoint, and `connect_peer`, which dials a
// node by its endpoint id through a relay, opens the tunnel and authenticates over it exactly
// as over a direct WebSocket.
#pragma once

#include "ws/client.hpp"

#include <zuvo/tunnel/endpoint.hpp>
#include <zuvo/util/error.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zuvo::app::ws {

// How the peer path is set up. Without a relay (none here, none in the node's record or the
// settings) the peer path is not tried.
struct PeerSettings {
    // The transport; none: our relay transport, trusting the roots compiled into the program.
    std::shared_ptr<tunnel::PeerTransport> transport;
    // The relay of the app's own endpoint and of nodes that name none: the build's setting.
    std::optional<std::string> default_relay_url = [] {
        auto u = tunnel::default_relay_url();
        return u ? std::optional<std::string>(*u) : std::nullopt;
    }();
    // The limit of each timed step: connect, stream open, authentication.
    std::chrono::steady_clock::duration step_timeout = std::chrono::seconds(8);
};

// The app's relay transport settings: the relay's certificate must chain to `trust_pem` (none:
// the public roots compiled into the program), and its socket has the options of every daemon
// connection.
tunnel::RelayTransportOptions relay_transport_options(std::optional<std::string> trust_pem = {});

// A once-bound endpoint. The first successful bind stays for the life of the cell (the
// process, for the app's own); a failed bind leaves it empty and the next call binds again,
// with a new key. Concurrent callers never bind two endpoints.
class PeerEndpointCell {
public:
    util::Result<std::shared_ptr<tunnel::PeerEndpoint>> get(const PeerSettings& settings);

private:
    std::mutex mutex_; // held only while binding, which does no I/O
    std::shared_ptr<tunnel::PeerEndpoint> endpoint_;
};

// The process-wide endpoint; error: "failed to bind tunnel dialer endpoint" over the cause.
util::Result<std::shared_ptr<tunnel::PeerEndpoint>> peer_endpoint(const PeerSettings& settings);

struct PeerRequest {
    std::string token;
    std::string node_id;
    std::optional<std::string> client_name;
    std::optional<std::string> relay_url; // replaces the default relay for this node
    bool prefer_leader = false;
};

// Dials the node, opens one stream, and runs `auth_handshake` over it (not over TLS: the
// tunnel's own encryption is not the daemon's, so `info.tls` is false and `tunnel` is set).
// The connection is used exactly like a direct one. Errors: those of the endpoint and the
// address, "no tunnel relay is configured", "tunnel connect timed out" / "tunnel connect
// failed", "tunnel stream open timed out" / "tunnel stream open failed", "tunnel auth timed
// out", and the handshake's own (a redirect included).
asio::awaitable<ConnectResult<Connection>> connect_peer(PeerRequest request,
                                                        const PeerSettings& settings,
                                                        PeerEndpointCell& cell);
// The same with the process-wide endpoint.
asio::awaitable<ConnectResult<Connection>> connect_peer(PeerRequest request,
                                                        const PeerSettings& settings);

// The peer path of `ConnectEnv` with these settings and the endpoint of `cell` (none: the
// process-wide endpoint).
PeerConnect peer_connector(PeerSettings settings,
                           std::shared_ptr<PeerEndpointCell> cell = nullptr);

} // namespace zuvo::app::ws
