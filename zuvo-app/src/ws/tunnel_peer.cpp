#include "ws/tunnel_peer.hpp"

#include "app_info.hpp"
#include "ws/tunnel_stream.hpp"

#include <zuvo/tunnel/message_adapter.hpp>
#include <zuvo/util/async.hpp>
#include <zuvo/util/http.hpp>

#include <fmt/format.h>

namespace zuvo::app {

using util::Error;

namespace {

// The process's cell, never emptied once bound while the process runs.
PeerEndpointCell& process_cell() {
    static PeerEndpointCell& cell = *new PeerEndpointCell;
    return cell;
}

std::shared_ptr<tunnel::PeerTransport> transport_of(const PeerSettings& s) {
    if (s.transport)
        return s.transport;
    // The relay's certificate must chain to the public roots compiled into the program.
    static const auto ours = [] {
        tunnel::RelayTransportOptions o;
        o.trust_pem = std::string(util::http::builtin_roots_pem());
        return tunnel::relay_transport(std::move(o));
    }();
    return ours;
}

} // namespace

util::Result<std::shared_ptr<tunnel::PeerEndpoint>>
PeerEndpointCell::get(const PeerSettings& settings) {
    std::lock_guard lock(mutex_);
    if (endpoint_)
        return endpoint_;
    std::optional<std::string_view> relay;
    if (settings.default_relay_url)
        relay = *settings.default_relay_url;
    auto bound =
        tunnel::bind_endpoint(*transport_of(settings), tunnel::generate_secret(), relay, false);
    if (!bound)
        return bound.error().context("failed to bind tunnel dialer endpoint");
    endpoint_ = *bound;
    return endpoint_;
}

util::Result<std::shared_ptr<tunnel::PeerEndpoint>> peer_endpoint(const PeerSettings& settings) {
    return process_cell().get(settings);
}

asio::awaitable<util::Result<ws::AuthInfo>> default_peer_handshake(ws::Stream& s,
                                                                  const PeerRequest& r) {
    protocol::request::Auth auth;
    auth.token = r.token;
    auth.client_name = r.client_name;
    auth.prefer_leader = r.prefer_leader;
    auth.client_kind = protocol::ClientKind{
        protocol::ClientKind::App{"linux-x64", std::string(app_version)}};
    // Named arguments, not temporaries: g++ 12 destroys some temporaries of a co_await
    // expression twice.
    const ws::AuthWaits waits;
    const ws::BinaryDecoder binary;
    auto reply = co_await ws::authenticate(s, std::move(auth), waits, binary);
    if (!reply)
        co_return std::move(reply.error().error);
    if (auto* redirect = std::get_if<ws::Redirect>(&*reply))
        co_return Error::msg(fmt::format("redirected to leader at {}", redirect->leader_address));
    co_return std::get<ws::AuthInfo>(std::move(*reply));
}

asio::awaitable<util::Result<PeerLink>> connect_peer(PeerRequest request,
                                                     const PeerSettings& settings,
                                                     PeerEndpointCell& cell,
                                                     PeerHandshake handshake) {
    // The endpoint. Binding does no I/O in our transport, so it needs no deadline.
    auto endpoint = cell.get(settings);
    if (!endpoint)
        co_return endpoint.error();

    // The node's address, with the caller's relay or the default one.
    std::optional<std::string_view> relay;
    if (request.relay_url)
        relay = *request.relay_url;
    else if (settings.default_relay_url)
        relay = *settings.default_relay_url;
    auto addr = tunnel::endpoint_addr(request.node_id, relay);
    if (!addr)
        co_return addr.error();
    if (!addr->relay && !(*endpoint)->relay())
        co_return Error::msg("no tunnel relay is configured");

    const auto step = settings.step_timeout;
    auto connected =
        co_await util::with_deadline((*endpoint)->connect(*addr, tunnel::tunnel_alpn), step);
    if (!connected)
        co_return Error::msg("tunnel connect timed out");
    if (!*connected) {
        // Built before co_return: g++ 12 mishandles some temporaries there.
        Error e = connected->error().context("tunnel connect failed");
        co_return e;
    }
    auto conn = std::move(**connected);

    auto opened = co_await util::with_deadline(conn->open_bi(), step);
    if (!opened)
        co_return Error::msg("tunnel stream open timed out");
    if (!*opened) {
        Error e = opened->error().context("tunnel stream open failed");
        co_return e;
    }
    // The stream halves keep the connection; the pump tasks own them from here on.
    conn.reset();
    auto tunnel = tunnel::MessageTunnel::create(std::move((*opened)->recv),
                                                std::move((*opened)->send));
    ws::Stream stream = tunnel_stream(std::move(tunnel));

    auto authed = co_await util::with_deadline(handshake(stream, request), step);
    if (!authed)
        co_return Error::msg("tunnel auth timed out");
    if (!*authed)
        co_return authed->error();
    co_return PeerLink{std::move(stream), std::move(**authed)};
}

// The callers below pass named objects, not temporaries: g++ 12 destroys some temporaries of a
// co_await expression twice.
asio::awaitable<util::Result<PeerLink>> connect_peer(PeerRequest request,
                                                     const PeerSettings& settings,
                                                     PeerEndpointCell& cell) {
    PeerHandshake handshake = default_peer_handshake;
    co_return co_await connect_peer(std::move(request), settings, cell, std::move(handshake));
}

asio::awaitable<util::Result<PeerLink>> connect_peer(PeerRequest request,
                                                     const PeerSettings& settings) {
    co_return co_await connect_peer(std::move(request), settings, process_cell());
}

} // namespace zuvo::app
