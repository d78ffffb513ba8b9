/*
 * Opens an authenticated connection to a node through the peer tunnel. An attempt takes the shared
 * endpoint from a cell, which binds it on first use, settles the node's address and relay, then
 * dials, opens one stream and authenticates, with a time limit on each of these last three steps.
 * The first failure ends the attempt and is returned as its error. The connector at the end wraps
 * this path in a callable whose attempts hold their settings and cell themselves.
 */
#include "ws/tunnel_peer.hpp"

#include "ws/tunnel_stream.hpp"

#include <zuvo/tunnel/message_adapter.hpp>
#include <zuvo/util/async.hpp>
#include <zuvo/util/http.hpp>

#include <spdlog/spdlog.h>

namespace zuvo::app::ws {

using util::Error;

namespace {

// The process's cell, never emptied once bound while the process runs.
PeerEndpointCell& process_cell() {
    // Never deleted, so no destructor runs at exit while a coroutine or thread may still be using
    // the mutex or the endpoint.
    static PeerEndpointCell& cell = *new PeerEndpointCell;
    return cell;
}

std::shared_ptr<tunnel::PeerTransport> transport_of(const PeerSettings& s) {
    if (s.transport)
        return s.transport;
    // The relay's certificate must chain to the public roots compiled into the program.
    static const auto ours = tunnel::relay_transport(relay_transport_options());
    return ours;
}

} // namespace

tunnel::RelayTransportOptions relay_transport_options(std::optional<std::string> trust_pem) {
    tunnel::RelayTransportOptions o;
    // Only a missing value selects the built-in roots; a present but empty string is passed on as
    // it is.
    o.trust_pem = trust_pem ? std::move(*trust_pem) : std::string(util::http::builtin_roots_pem());
    o.socket = client_socket_options();
    return o;
}

util::Result<std::shared_ptr<tunnel::PeerEndpoint>>
PeerEndpointCell::get(const PeerSettings& settings) {
    // The lock spans both the check and the bind, so a second caller waits and then finds the
    // endpoint the first one bound. From then on the settings passed in are not looked at: another
    // relay or transport there changes nothing for this cell.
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

// `settings` and `cell` are references used across suspensions, so the caller must keep both alive
// until the result arrives; `request` lives in the coroutine's own frame.
asio::awaitable<ConnectResult<Connection>> connect_peer(PeerRequest request,
                                                        const PeerSettings& settings,
                                                        PeerEndpointCell& cell) {
    // The endpoint. Binding does no I/O in our transport, so it needs no deadline.
    auto endpoint = cell.get(settings);
    if (!endpoint)
        co_return ConnectError(endpoint.error());

    // The node's address, with the caller's relay or the default one.
    std::optional<std::string_view> relay;
    if (request.relay_url)
        relay = *request.relay_url;
    else if (settings.default_relay_url)
        relay = *settings.default_relay_url;
    auto addr = tunnel::endpoint_addr(request.node_id, relay);
    if (!addr)
        co_return ConnectError(addr.error());
    // The endpoint may have been bound with other settings, so it can have a relay when these name
    // none. Past this check at least one of the two exists, which the dereference below relies on.
    if (!addr->relay && !(*endpoint)->relay())
        co_return ConnectError(Error::msg("no tunnel relay is configured"));
    const auto& via = addr->relay ? *addr->relay : *(*endpoint)->relay();
    spdlog::info("ws: connecting through the peer tunnel to {} via {} (prefer_leader={})",
                 addr->id.to_string(), printable(via.text), request.prefer_leader);

    // The limit starts afresh for each step: at the default 8 s, connect, stream open and
    // authentication may take 24 s together.
    const auto step = settings.step_timeout;
    auto connected =
        co_await util::with_deadline((*endpoint)->connect(*addr, tunnel::tunnel_alpn), step);
    // An empty outer optional means the deadline passed; a filled one holds the step's own result
    // or error.
    if (!connected)
        co_return ConnectError(Error::msg("tunnel connect timed out"));
    if (!*connected) {
        // Built before co_return: g++ 12 mishandles some temporaries there.
        Error e = connected->error().context("tunnel connect failed");
        co_return ConnectError(std::move(e));
    }
    auto conn = std::move(**connected);

    auto opened = co_await util::with_deadline(conn->open_bi(), step);
    if (!opened)
        co_return ConnectError(Error::msg("tunnel stream open timed out"));
    if (!*opened) {
        Error e = opened->error().context("tunnel stream open failed");
        co_return ConnectError(std::move(e));
    }
    // The stream halves keep the connection; the pump tasks own them from here on.
    conn.reset();
    auto [sink, stream] = split(tunnel::MessageTunnel::create(std::move((*opened)->recv),
                                                              std::move((*opened)->send)));

    // The handshake's own limits are those of the step, which ends first.
    ConnectEnv auth_env;
    auth_env.timings.auth_send = step;
    auth_env.timings.auth_reply = step;
    auto handshake = auth_handshake(auth_env, std::move(request.client_name), std::move(sink),
                                    std::move(stream), request.token, request.prefer_leader, false);
    auto authed = co_await util::with_deadline(std::move(handshake), step);
    if (!authed)
        co_return ConnectError(Error::msg("tunnel auth timed out"));
    if (*authed) {
        spdlog::debug("ws: authenticated through the peer tunnel to {}", addr->id.to_string());
        (*authed)->tunnel = true;
    }
    co_return std::move(*authed);
}

asio::awaitable<ConnectResult<Connection>> connect_peer(PeerRequest request,
                                                        const PeerSettings& settings) {
    co_return co_await connect_peer(std::move(request), settings, process_cell());
}

namespace {

// By-value parameters: the attempt keeps what it needs whatever happens to the connector.
asio::awaitable<ConnectResult<Connection>>
peer_attempt(std::shared_ptr<const PeerSettings> settings,
             std::shared_ptr<PeerEndpointCell> cell, PeerRequest request) {
    co_return co_await connect_peer(std::move(request), *settings, cell ? *cell : process_cell());
}

} // namespace

PeerConnect peer_connector(PeerSettings settings, std::shared_ptr<PeerEndpointCell> cell) {
    auto shared = std::make_shared<const PeerSettings>(std::move(settings));
    // Not itself a coroutine: captures belong to the closure object, and a suspended coroutine
    // would lose them if the connector were destroyed. Copies of both pointers go to
    // `peer_attempt`, whose frame holds them until the attempt ends.
    return [shared, cell](std::string token, std::string node_id,
                          std::optional<std::string> client_name,
                          std::optional<std::string> relay_url, bool prefer_leader) {
        return peer_attempt(shared, cell,
                            PeerRequest{std::move(token), std::move(node_id),
                                        std::move(client_name), std::move(relay_url),
                                        prefer_leader});
    };
}

} // namespace zuvo::app::ws
