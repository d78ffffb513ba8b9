// The peer path to a node: the process's one peer endpoint, and `connect_peer`, which dials a
// node by its endpoint id through a relay, opens the tunnel and authenticates over it exactly
// as over a direct WebSocket.
#pragma once

#include <zuvo/tunnel/endpoint.hpp>
#include <zuvo/util/error.hpp>
#include <zuvo/ws/messages.hpp>
#include <zuvo/ws/stream.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zuvo::app {

namespace asio = boost::asio;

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

// The authentication run over the tunnel; by default the `auth` exchange with this app's
// client description, a redirect being an error "redirected to leader at {}".
using PeerHandshake = std::function<asio::awaitable<util::Result<ws::AuthInfo>>(
    ws::Stream&, const PeerRequest&)>;
asio::awaitable<util::Result<ws::AuthInfo>> default_peer_handshake(ws::Stream& s,
                                                                  const PeerRequest& r);

struct PeerLink {
    ws::Stream stream;
    ws::AuthInfo auth;
};

// Dials the node, opens one stream, and authenticates over it. Errors: those of the endpoint
// and the address, "tunnel connect timed out" / "tunnel connect failed", "tunnel stream open
// timed out" / "tunnel stream open failed", "tunnel auth timed out", and the handshake's own.
asio::awaitable<util::Result<PeerLink>> connect_peer(PeerRequest request,
                                                     const PeerSettings& settings,
                                                     PeerEndpointCell& cell,
                                                     PeerHandshake handshake);
// The same with the default handshake.
asio::awaitable<util::Result<PeerLink>> connect_peer(PeerRequest request,
                                                     const PeerSettings& settings,
                                                     PeerEndpointCell& cell);
// The same with the process-wide endpoint.
asio::awaitable<util::Result<PeerLink>> connect_peer(PeerRequest request,
                                                     const PeerSettings& settings);

} // namespace zuvo::app
