// Opening and authenticating daemon connections.
#include "ws/client.hpp"

#include "discovery/tailscale.hpp"
#include "local/app_info.hpp"
#include "ws/address.hpp"
#include "ws/raw.hpp"
#include "ws/tunnel_peer.hpp"

#include <zuvo/util/async.hpp>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace zuvo::app::ws {

using namespace protocol;

std::string RedirectError::text() const {
    return fmt::format("redirected to leader at {}", leader_address);
}

ConnectError ConnectError::from(RedirectError r) {
    // The text is taken before `r` is moved from in the next line.
    ConnectError e(util::Error::msg(r.text()));
    e.redirect = std::move(r);
    return e;
}

// Boost's result finds this function by argument-dependent lookup when `value()` is called on a
// failed result. Only the inner error is thrown, so a caller that needs `redirect` or `refusal`
// must look at the ConnectError first.
void throw_exception_from_error(const ConnectError& e, const boost::source_location& loc) {
    util::throw_exception_from_error(e.error, loc);
}

// Keys are only ever added, so a host once remembered stays bound to TLS for the life of this
// object.
void TlsMemory::remember(const std::string& key) {
    std::lock_guard lock(mutex_);
    keys_.insert(key);
}

bool TlsMemory::knows(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return keys_.contains(key);
}

CircuitBreaker& ConnectEnv::circuit_breaker() const {
    return breaker ? *breaker : redirect_failures();
}

TlsMemory& ConnectEnv::tls_hosts() const {
    // One object shared by every environment without a memory of its own, so what one connection
    // learns holds for the others too.
    static TlsMemory process_wide;
    return tls_memory ? *tls_memory : process_wide;
}

std::chrono::steady_clock::time_point ConnectEnv::clock() const {
    return now ? now() : std::chrono::steady_clock::now();
}

ConnectEnv default_env() {
    ConnectEnv env;
    env.magicdns = [](std::string ip) {
        return discovery::magicdns_hostname_for_ip(std::move(ip));
    };
    // The peer path through the build's relay, with the process-wide endpoint.
    PeerSettings peer;
    // The relay URL is copied out before the next line moves `peer` into the connector; side
    // channels fall back to it when they are given none.
    env.default_relay_url = peer.default_relay_url;
    env.connect_peer = peer_connector(std::move(peer));
    return env;
}

ClientKind app_client_kind() {
    return ClientKind{ClientKind::App{"linux-x64", std::string(app_version)}};
}

std::string printable(std::string_view s) {
    std::string out;
    // Iterating as unsigned char makes bytes of 0x80 and above compare as large values. Each byte
    // is escaped separately, so a two-byte UTF-8 letter such as C3 A9 comes out as \xc3\xa9.
    for (unsigned char c : s) {
        if (c < 0x20 || c >= 0x7F)
            out += fmt::format("\\x{:02x}", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Opening

std::vector<OpenAttempt> plan_open(const std::string& host, std::uint16_t port, bool use_tls,
                                   bool tls_known, const std::optional<std::string>& magic_name) {
    // Only the URL and the certificate name use the MagicDNS name; the dialled host remains the
    // address.
    auto wss = OpenAttempt{true, zuvo::ws::url(true, magic_name ? *magic_name : host, port), host,
                           magic_name};
    auto ws = OpenAttempt{false, zuvo::ws::url(false, host, port), host, std::nullopt};
    // Either condition leaves a single attempt, so a failing wss is final and there is no fallback
    // to plain ws.
    if (use_tls || tls_known)
        return {wss};
    // Plain ws goes first, and wss is tried only if that opening fails.
    return {ws, wss};
}

zuvo::ws::SocketOptions client_socket_options() {
    zuvo::ws::SocketOptions o;
    o.no_delay = true;
    o.user_timeout = std::chrono::milliseconds(60'000);
    o.on_option_failure = [](std::string_view option, std::error_code ec) {
        // Any option other than the two named ones is logged as keepalive.
        const char* what = option == "TCP_NODELAY"        ? "TCP_NODELAY"
                           : option == "TCP_USER_TIMEOUT" ? "TCP_USER_TIMEOUT"
                                                          : "TCP keepalive";
        spdlog::debug("ws: failed to set {} on client socket error={}", what, ec.message());
    };
    return o;
}

void configure_client_socket(zuvo::ws::Options& o) {
    o.socket = client_socket_options();
    o.max_message_size = 268'435'456;
    o.write_buffer_bytes = 131'072;
}


asio::awaitable<ConnectResult<OpenedWs>> open_ws(const ConnectEnv& env, std::string host,
                                                 std::uint16_t port, bool use_tls) {
    // The host has not been checked yet, so it is escaped here; this text becomes the context of
    // every error below.
    const auto where = fmt::format("failed to connect to daemon at {}:{}", printable(host), port);
    // Must come before `plan_open`, which puts the host into a URL.
    if (!is_valid_url_host(host))
        co_return ConnectError(
            util::Error::msg(fmt::format("invalid daemon host \"{}\"", printable(host)))
                .context(where));

    std::optional<std::string> magic_name;
    if (env.magicdns && discovery::is_tailscale_address(host)) {
        magic_name = co_await env.magicdns(host);
        // A looked-up name also ends up in a URL. One that does not fit is dropped, and the
        // opening goes on as if there were no name.
        if (magic_name && !is_valid_url_host(*magic_name))
            magic_name.reset();
        if (magic_name)
            spdlog::debug("ws: resolved tailscale ip {} to MagicDNS {} for TLS", host, *magic_name);
    }
    // The key uses the host as given, not the MagicDNS name, so the same address finds its entry
    // whatever the lookup returns.
    const auto key = fmt::format("{}:{}", host, port);
    const bool tls_known = env.tls_hosts().knows(key);
    const auto plan = plan_open(host, port, use_tls, tls_known, magic_name);

    // Overwritten by each failed attempt, so after ws and wss have both failed the error tells of
    // wss.
    util::Error last;
    for (const auto& attempt : plan) {
        const char* scheme = attempt.tls ? "wss" : "ws";
        spdlog::info("ws: connecting to {}", attempt.url);
        zuvo::ws::Options options;
        options.trust = env.trust;
        // The deadline applies to each attempt: with the default 8 s, ws followed by wss can take
        // about 16 s, plus the name lookup.
        options.open_deadline = env.timings.open;
        options.tls_host = attempt.tls_host;
        configure_client_socket(options);
        auto opened = co_await zuvo::ws::open(attempt.dial_host, port, attempt.tls, options);
        if (opened) {
            spdlog::debug("ws: connected to {}", attempt.url);
            // The opening deadline ends with the opening: the handshake has deadlines of its
            // own, and a connection then stays open for as long as it is used.
            opened->expires_never();
            // Remembered as soon as the opening succeeds, before authentication. From then on
            // `plan_open` offers only wss for this key, even if the token is refused.
            if (attempt.tls)
                env.tls_hosts().remember(key);
            co_return OpenedWs{std::move(*opened), attempt.tls};
        }
        if (opened.error().timed_out) {
            spdlog::debug("ws: {} connect to {}:{} timed out", scheme, host, port);
            last = util::Error::msg(fmt::format("{} connect timed out", scheme));
        } else {
            spdlog::debug("ws: {} connect to {}:{} failed: {}", scheme, host, port,
                          opened.error().text);
            last = util::Error::msg(opened.error().text);
        }
    }
    co_return ConnectError(std::move(last).context(
        fmt::format("{} ({})", where, plan.size() == 2 ? "tried ws and wss" : "tried wss only")));
}

// ---------------------------------------------------------------------------------------------
// Authentication

asio::awaitable<ConnectResult<Connection>>
auth_handshake(const ConnectEnv& env, std::optional<std::string> client_name, SinkPtr sink,
               StreamPtr stream, const std::string& token, bool prefer_leader, bool tls) {
    // `env` and `token` are references held across the waits below, so the caller must keep both
    // alive until this coroutine has finished.
    request::Auth auth;
    auth.token = token;
    auth.client_name = std::move(client_name);
    auth.prefer_leader = prefer_leader;
    auth.client_kind = app_client_kind();
    const ClientMessage request{std::move(auth)};

    // The result has two layers: an empty outer one means the deadline passed, an error inside
    // means the sending itself failed.
    auto sent = co_await util::with_deadline(send_msg_raw(*sink, request), env.timings.auth_send);
    if (!sent)
        co_return ConnectError(util::Error::msg("auth send timed out"));
    if (!*sent)
        co_return ConnectError(std::move(sent->error()));

    // Here there are three layers, checked from the outside in: deadline passed, receive error,
    // and an empty message when the stream ended. Only after all three checks may `***reply` be
    // read.
    auto reply = co_await util::with_deadline(recv_server_msg_raw(*stream), env.timings.auth_reply);
    if (!reply)
        co_return ConnectError(util::Error::msg("timed out waiting for auth result"));
    if (!*reply)
        co_return ConnectError(std::move(reply->error()));
    if (!**reply)
        co_return ConnectError(util::Error::msg("connection closed before auth result"));

    // The debug rendering of an unexpected reply shows secret fields as "***".
    auto judged = zuvo::ws::judge_auth_reply(***reply, tls);
    if (!judged) {
        ConnectError e(std::move(judged.error()));
        // Only an AuthResult that says no sets `refusal`. Other rejected replies leave it empty,
        // so callers can tell a refused token from an unexpected answer.
        if (auto* a = protocol::get_if<protocol::msg::AuthResult>(&***reply); a && !a->success)
            e.refusal = e.message();
        co_return e;
    }
    if (auto* r = std::get_if<zuvo::ws::Redirect>(&*judged)) {
        spdlog::info("ws: received redirect to {}", printable(r->leader_address));
        // `tls` records how this connection ran, because that limits how the redirect may be
        // followed.
        co_return ConnectError::from(RedirectError{r->leader_address, tls});
    }
    // `tunnel` keeps its default of false, so `encrypted()` depends on the TLS flag alone unless
    // the caller sets it.
    co_return Connection{std::move(sink), std::move(stream), std::get<AuthInfo>(*judged)};
}

asio::awaitable<ConnectResult<Connection>>
connect_and_auth_with_redirect(const ConnectEnv& env, std::optional<std::string> client_name,
                               std::string host, std::string token, std::uint16_t port,
                               bool use_tls, bool prefer_leader) {
    spdlog::info("ws: connecting (with redirect, prefer_leader={}) to {}:{}", prefer_leader,
                 printable(host), port);
    auto opened = co_await open_ws(env, host, port, use_tls);
    if (!opened)
        co_return std::move(opened.error());
    // Only the stream is moved out of `opened`; its `tls` flag is still read in the call below.
    auto [sink, stream] = split(std::move(opened->stream));
    // `token` is passed by reference but lives in this coroutine's frame, which stays suspended
    // until the handshake is over.
    co_return co_await auth_handshake(env, std::move(client_name), std::move(sink),
                                      std::move(stream), token, prefer_leader, opened->tls);
}

asio::awaitable<ConnectResult<Connection>>
connect_and_auth(const ConnectEnv& env, std::string token, std::string host, std::uint16_t port,
                 std::optional<std::string> client_name, bool use_tls) {
    auto opened = co_await open_ws(env, host, port, use_tls);
    if (!opened)
        co_return std::move(opened.error());
    auto [sink, stream] = split(std::move(opened->stream));
    // The false means no leader is asked for. Should the daemon redirect anyway, the caller gets
    // it as an error with `redirect` set.
    co_return co_await auth_handshake(env, std::move(client_name), std::move(sink),
                                      std::move(stream), token, false, opened->tls);
}

asio::awaitable<ConnectResult<Connection>>
connect_side_channel(const ConnectEnv& env, std::string token, std::string target,
                     std::optional<std::string> client_name, std::optional<std::string> relay_url,
                     bool use_tls) {
    std::optional<std::string> node_id;
    // The size test demands at least one character after the prefix; a bare "peer:" goes on to be
    // read as an address.
    if (target.starts_with("peer:") && target.size() > 5)
        node_id = target.substr(5);
    else if (target.starts_with("tunnel:") && target.size() > 7)
        node_id = target.substr(7);
    if (node_id) {
        if (!env.connect_peer)
            co_return ConnectError(util::Error::msg("peer connections are not available"));
        // The caller's relay wins over the environment's default. `use_tls` plays no part on this
        // path, and the last argument asks for no leader preference.
        co_return co_await env.connect_peer(std::move(token), std::move(*node_id),
                                            std::move(client_name),
                                            relay_url ? relay_url : env.default_relay_url, false);
    }
    auto hp = parse_host_port(target);
    if (!hp)
        co_return ConnectError(util::Error::msg("invalid address: " + printable(target)));
    // A scheme written in the target is gone after parsing, so `use_tls` and the TLS memory decide
    // which attempts are made.
    co_return co_await connect_and_auth(env, std::move(token), hp->first, hp->second,
                                        std::move(client_name), use_tls);
}

} // namespace zuvo::app::ws
