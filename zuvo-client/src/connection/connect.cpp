// The daemon connection over Boost.Beast: the only source of the tool that includes Beast's
// WebSocket and TLS code.
#include "connection/connect.hpp"

#include "daemon_config.hpp"
#include "utf8.hpp"

#include <zuvo/protocol/binary.hpp>
#include <zuvo/util/env_compat.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <netinet/in.h>
#include <netinet/tcp.h>

namespace zuvo::client::connect {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;
using namespace protocol;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// ---------------------------------------------------------------------------------------------
// Addresses and settings

namespace {

std::optional<std::uint16_t> parse_port(std::string_view s) {
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
        if (v > 65535)
            return std::nullopt;
    }
    return static_cast<std::uint16_t>(v);
}

std::string_view trim(std::string_view s) {
    const auto ws = " \t\r\n\v\f";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos)
        return {};
    const auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

} // namespace

std::optional<std::pair<std::string, std::uint16_t>> parse_host_port(std::string_view text) {
    text = trim(text);
    if (text.empty())
        return std::nullopt;
    if (text.front() == '[') {
        const auto pos = text.rfind("]:");
        if (pos != std::string_view::npos) {
            auto port = parse_port(text.substr(pos + 2));
            if (!port)
                return std::nullopt;
            return std::pair{std::string(text.substr(0, pos)) + "]", *port};
        }
        if (text.back() == ']')
            return std::pair{std::string(text), default_port};
        return std::nullopt;
    }
    const auto pos = text.rfind(':');
    if (pos == std::string_view::npos)
        return std::pair{std::string(text), default_port};
    auto port = parse_port(text.substr(pos + 1));
    if (!port)
        return std::nullopt;
    return std::pair{std::string(text.substr(0, pos)), *port};
}

std::optional<std::pair<std::string, std::uint16_t>> daemon_socket_from_env() {
    auto raw = util::env_compat::var("DAEMON_SOCKET");
    if (!raw)
        return std::nullopt;
    auto parsed = parse_host_port(*raw);
    if (!parsed)
        return std::nullopt;
    const auto& host = parsed->first;
    if (host == "0.0.0.0" || host == "::" || host == "[::]") {
        spdlog::warn("ZUVO_DAEMON_SOCKET holds a wildcard bind address, not a dialable one; "
                     "ignoring it socket={}",
                     *raw);
        return std::nullopt;
    }
    return parsed;
}

EffectiveConn resolve_effective_conn(const ConnFlags& flags,
                                     const std::optional<ProfileConn>& profile) {
    const auto socket = daemon_socket_from_env();
    EffectiveConn c;
    if (flags.host)
        c.host = *flags.host;
    else if (socket)
        c.host = socket->first;
    else if (profile && profile->host)
        c.host = *profile->host;
    else
        c.host = "127.0.0.1";

    if (flags.port)
        c.port = *flags.port;
    else if (socket)
        c.port = socket->second;
    else if (profile && profile->port)
        c.port = *profile->port;

    c.tls = flags.tls || (profile && profile->tls.value_or(false));
    if (flags.nodes)
        c.nodes = flags.nodes;
    else if (profile && profile->nodes)
        c.nodes = profile->nodes;
    if (profile)
        c.token = profile->token;
    return c;
}

std::string missing_token_report(std::string_view command) {
    return fmt::format("error: --token (or KEPMAR_TOKEN/ZUVO_TOKEN env var) is required for {}\n"
                       "       (no token found in the active profile or the local zuvod config)\n"
                       "       Save one: zuvo profile add <name> --token <token> --host <host>\n",
                       command);
}

std::optional<std::string> resolve_token(const std::optional<std::string>& flag_token,
                                         const std::optional<std::string>& profile_token) {
    if (flag_token)
        return flag_token;
    if (profile_token)
        return profile_token;
    auto path = daemon_config_path();
    if (!path)
        return std::nullopt;
    auto config = load_daemon_config(*path);
    if (!config)
        return std::nullopt;
    return daemon_config_token(*config);
}

// ---------------------------------------------------------------------------------------------
// The WebSocket stream

struct Connection::Impl {
    virtual ~Impl() = default;
    virtual asio::awaitable<error_code> write_text(const std::string& text) = 0;
    // Reads one message into `buffer`; the flag says whether it was text.
    virtual asio::awaitable<std::pair<error_code, bool>> read_message() = 0;
    virtual void clear_deadline() = 0;

    bool tls = false;
    beast::flat_buffer buffer;
};

namespace {

template <class Stream> struct StreamImpl final : Connection::Impl {
    template <class... Args> explicit StreamImpl(Args&&... args) : ws(std::forward<Args>(args)...) {}

    asio::awaitable<error_code> write_text(const std::string& text) override {
        ws.text(true);
        auto [ec, n] = co_await ws.async_write(asio::buffer(text), use_tuple);
        co_return ec;
    }
    asio::awaitable<std::pair<error_code, bool>> read_message() override {
        buffer.clear();
        auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
        co_return std::pair{ec, ws.got_text()};
    }
    void clear_deadline() override { beast::get_lowest_layer(ws).expires_never(); }

    websocket::stream<Stream> ws;
    std::shared_ptr<ssl::context> tls_context; // outlives the stream's TLS state
};

using PlainImpl = StreamImpl<beast::tcp_stream>;
using TlsImpl = StreamImpl<beast::ssl_stream<beast::tcp_stream>>;

std::string strip_brackets(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

bool is_ip_literal(const std::string& host) {
    error_code ec;
    asio::ip::make_address(strip_brackets(host), ec);
    return !ec;
}

// Notices a dead daemon while a command waits: idle 30 s, then a probe every 10 s, 3 probes.
void set_keepalive(tcp::socket& s) {
    error_code ec;
    s.set_option(asio::socket_base::keep_alive(true), ec);
    const int fd = s.native_handle();
    int idle = 30, interval = 10, count = 3;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

std::string describe(const error_code& ec) {
    if (ec == beast::error::timeout)
        return "timed out";
    return ec.message();
}

// A plain HTTP upgrade answered by a TLS endpoint fails while the response is parsed.
bool looks_like_tls_only(const error_code& ec) {
    return ec.category() == beast::http::make_error_code(beast::http::error::bad_version).category() &&
           ec != beast::http::error::end_of_stream;
}

struct OpenError {
    error_code ec;
    std::string text;
};

template <class Impl>
asio::awaitable<std::optional<OpenError>> handshake(Impl& impl, const std::string& host,
                                                     std::uint16_t port) {
    impl.ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
        req.set(beast::http::field::user_agent, "zuvo-cli");
    }));
    const std::string host_header = host + ":" + std::to_string(port);
    auto [ec] = co_await impl.ws.async_handshake(host_header, "/ws", use_tuple);
    if (ec)
        co_return OpenError{ec, describe(ec)};
    co_return std::nullopt;
}

asio::awaitable<Result<std::unique_ptr<Connection::Impl>>>
open_stream(const std::string& host, std::uint16_t port, bool tls, const Limits& limits,
            error_code* failure) {
    auto ex = co_await asio::this_coro::executor;
    tcp::resolver resolver(ex);
    const std::string dial_host = strip_brackets(host);
    auto [rec, endpoints] =
        co_await resolver.async_resolve(dial_host, std::to_string(port), use_tuple);
    if (rec) {
        *failure = rec;
        co_return Error::msg(describe(rec));
    }

    auto connect_tcp = [&](beast::tcp_stream& layer) -> asio::awaitable<error_code> {
        layer.expires_after(limits.connect);
        auto [ec, ep] = co_await layer.async_connect(endpoints, use_tuple);
        if (!ec)
            set_keepalive(layer.socket());
        co_return ec;
    };

    if (!tls) {
        auto impl = std::make_unique<PlainImpl>(ex);
        if (auto ec = co_await connect_tcp(beast::get_lowest_layer(impl->ws))) {
            *failure = ec;
            co_return Error::msg(describe(ec));
        }
        if (auto e = co_await handshake(*impl, host, port)) {
            *failure = e->ec;
            co_return Error::msg(e->text);
        }
        co_return std::unique_ptr<Connection::Impl>(std::move(impl));
    }

    // The daemon's certificate is checked against the system's trust store (which honours
    // SSL_CERT_FILE) and the dialled host name or address.
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    ctx->set_default_verify_paths();
    ctx->set_verify_mode(ssl::verify_peer);
    SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
    auto impl = std::make_unique<TlsImpl>(ex, *ctx);
    impl->tls_context = ctx;
    impl->tls = true;
    auto& tls_stream = impl->ws.next_layer();
    if (!is_ip_literal(host))
        SSL_set_tlsext_host_name(tls_stream.native_handle(), dial_host.c_str());
    tls_stream.set_verify_callback(ssl::host_name_verification(dial_host));
    if (auto ec = co_await connect_tcp(beast::get_lowest_layer(impl->ws))) {
        *failure = ec;
        co_return Error::msg(describe(ec));
    }
    auto [hec] = co_await tls_stream.async_handshake(ssl::stream_base::client, use_tuple);
    if (hec) {
        *failure = hec;
        co_return Error::msg(describe(hec));
    }
    if (auto e = co_await handshake(*impl, host, port)) {
        *failure = e->ec;
        co_return Error::msg(e->text);
    }
    co_return std::unique_ptr<Connection::Impl>(std::move(impl));
}

std::string url_of(bool tls, const std::string& host, std::uint16_t port) {
    return fmt::format("{}://{}:{}/ws", tls ? "wss" : "ws", host, port);
}

// A daemon answer to "auth" that names the cluster leader.
struct Redirected {
    std::string leader_address;
};

struct AttemptError {
    Error error;
    std::optional<Redirected> redirect{};
    bool over_tls = false; // the redirecting daemon was reached over TLS
};

asio::awaitable<boost::system::result<Connected, AttemptError>>
connect_and_auth_inner(const std::string& host, const std::string& token, std::uint16_t port,
                       bool tls, bool follow_redirect, const Limits& limits) {
    const std::string url = url_of(tls, host, port);
    error_code failure;
    auto stream = co_await open_stream(host, port, tls, limits, &failure);
    if (!stream) {
        if (tls || !looks_like_tls_only(failure))
            co_return AttemptError{std::move(stream.error()).context(
                fmt::format("failed to connect to daemon at {}", url))};
        const std::string wss = url_of(true, host, port);
        spdlog::info("daemon appears to be TLS-only, retrying over wss url={}", wss);
        stream = co_await open_stream(host, port, true, limits, &failure);
        if (!stream)
            co_return AttemptError{std::move(stream.error()).context(fmt::format(
                "daemon at {}:{} speaks TLS but the wss retry failed (hint: connect via the "
                "hostname on the node's certificate, e.g. its Tailscale MagicDNS name, not a "
                "bare IP)",
                host, port))};
    }
    Connection conn(std::move(*stream));

    request::Auth auth;
    auth.token = token;
    auth.prefer_leader = false;
    auth.client_kind = ClientKind{ClientKind::Cli{"linux-x64"}};
    if (auto sent = co_await conn.send(ClientMessage{std::move(auth)}); !sent)
        co_return AttemptError{sent.error()};

    auto reply = co_await conn.recv();
    if (!reply)
        co_return AttemptError{reply.error()};
    if (auto* a = std::get_if<msg::AuthResult>(&*reply)) {
        if (!a->success)
            co_return AttemptError{
                Error::msg(fmt::format("authentication failed: {}", a->message.value_or("unknown")))};
        conn.clear_deadline();
        co_return Connected{std::move(conn),
                            AuthInfo{a->daemon_version, a->platform, a->peer_token, a->adoption_mode}};
    }
    if (auto* r = std::get_if<msg::Redirect>(&*reply); r && follow_redirect)
        co_return AttemptError{
            Error::msg(fmt::format("redirected to leader at {}", r->leader_address)),
            Redirected{r->leader_address}, conn.tls()};
    co_return AttemptError{
        Error::msg(fmt::format("unexpected server response: {}", debug_string(*reply)))};
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Connection

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

bool Connection::tls() const { return impl_->tls; }
void Connection::clear_deadline() { impl_->clear_deadline(); }

asio::awaitable<Result<void>> Connection::send(const ClientMessage& m) {
    const std::string text = serialize(m);
    if (auto ec = co_await impl_->write_text(text))
        co_return Error::msg(describe(ec)).context("websocket send error");
    co_return Result<void>{};
}

asio::awaitable<Frame> Connection::read_frame() {
    auto [ec, is_text] = co_await impl_->read_message();
    if (ec) {
        if (ec == websocket::error::closed)
            co_return Frame{Frame::Kind::closed, {}};
        if (ec == asio::error::eof || ec == beast::http::error::end_of_stream ||
            ec == ssl::error::stream_truncated || ec == asio::error::connection_reset)
            co_return Frame{Frame::Kind::ended, {}};
        co_return Frame{Frame::Kind::error, describe(ec)};
    }
    const auto data = impl_->buffer.cdata();
    co_return Frame{is_text ? Frame::Kind::text : Frame::Kind::binary,
                    std::string(static_cast<const char*>(data.data()), data.size())};
}

std::optional<ServerMessage> output_from_binary(std::string_view bytes) {
    auto frame = decode_frame({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    if (!frame || frame->kind != 1)
        return std::nullopt;
    msg::Output out;
    out.session_id = frame->session_id;
    out.seq = frame->seq;
    out.data = decode_utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(frame->data.data()), frame->data.size()));
    return ServerMessage{std::move(out)};
}

asio::awaitable<Result<ServerMessage>> Connection::recv() {
    for (;;) {
        auto frame = co_await read_frame();
        switch (frame.kind) {
        case Frame::Kind::closed:
        case Frame::Kind::ended:
            co_return Error::msg("connection closed by server");
        case Frame::Kind::error:
            co_return Error::msg(fmt::format("websocket error: {}", frame.data));
        case Frame::Kind::text: {
            auto m = from_str<ServerMessage>(frame.data);
            if (!m)
                co_return Error(m.error()).context("invalid server message");
            co_return std::move(*m);
        }
        case Frame::Kind::binary:
            if (auto m = output_from_binary(frame.data))
                co_return std::move(*m);
            break; // kind 2 and undecodable frames are skipped
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Entry points

asio::awaitable<Result<Connected>> connect_and_auth_full(std::string host, std::uint16_t port,
                                                         std::string token, bool tls,
                                                         Limits limits) {
    auto r = co_await connect_and_auth_inner(host, token, port, tls, false, limits);
    if (!r)
        co_return std::move(r.error().error);
    co_return std::move(*r);
}

asio::awaitable<Result<ConnectedAny>> try_connect_any(std::vector<std::string> nodes,
                                                      std::string token, bool tls,
                                                      Limits limits) {
    // Each queued address keeps whether it must be dialled over TLS: a leader named by a
    // daemon reached over TLS is only dialled over TLS.
    std::vector<std::pair<std::string, bool>> queue;
    for (auto& n : nodes)
        queue.emplace_back(std::move(n), tls);
    std::vector<std::string> tried;
    std::vector<std::string> report;
    auto was_tried = [&](const std::string& s) {
        return std::find(tried.begin(), tried.end(), s) != tried.end();
    };
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const auto [address, use_tls] = queue[i];
        auto parsed = parse_host_port(address);
        if (!parsed) {
            if (!was_tried(address)) {
                tried.push_back(address);
                report.push_back(fmt::format("{}: invalid address format", address));
            }
            continue;
        }
        const std::string label = fmt::format("{}:{}", parsed->first, parsed->second);
        if (was_tried(address) || was_tried(label))
            continue;
        tried.push_back(address);
        if (label != address)
            tried.push_back(label);

        auto r = co_await connect_and_auth_inner(parsed->first, token, parsed->second, use_tls,
                                                 true, limits);
        if (r)
            co_return ConnectedAny{std::move(r->connection), address, std::move(r->auth)};
        const AttemptError err = r.error();
        if (err.redirect) {
            const auto& leader = err.redirect->leader_address;
            const bool queued = std::any_of(queue.begin(), queue.end(),
                                            [&](const auto& q) { return q.first == leader; });
            if (!queued)
                queue.emplace_back(leader, use_tls || err.over_tls);
            report.push_back(fmt::format("{}: redirected to {}", address, leader));
        } else {
            report.push_back(fmt::format("{}: {}", address, err.error.message()));
        }
    }
    std::string lines;
    for (std::size_t i = 0; i < report.size(); ++i) {
        if (i)
            lines += '\n';
        lines += "  - " + report[i];
    }
    co_return Error::msg(fmt::format("failed to connect to any cluster node.\nTried:\n{}", lines));
}

asio::awaitable<Result<ServerMessage>>
recv_response(Connection& c, const std::function<bool(const ServerMessage&)>& accept,
              std::ostream& err) {
    for (;;) {
        auto m = co_await c.recv();
        if (!m)
            co_return m;
        if (auto* n = std::get_if<msg::ClientNotice>(&*m)) {
            print_client_notice(n->notice, err);
            continue;
        }
        if (accept(*m))
            co_return m;
        spdlog::debug("recv_response: dropping unsolicited push while awaiting reply skipped={}",
                      debug_string(*m));
    }
}

void print_client_notice(const ClientNotice& n, std::ostream& err) {
    const std::string_view level = n.level == ClientNoticeLevel::info ? "info" : "warning";
    if (n.session_id)
        err << '[' << level << "] " << n.message << " [" << n.session_id->to_string() << "]\n";
    else
        err << '[' << level << "] " << n.message << '\n';
    if (n.detail)
        err << std::string(10, ' ') << *n.detail << '\n';
    err.flush();
}

void print_connection_status(const AuthInfo& auth, const std::optional<std::string>& address,
                             std::ostream& err) {
    if (!auth.daemon_version || !auth.platform)
        return;
    if (address)
        err << "Connected to " << *address << " - zuvod v" << *auth.daemon_version << " ("
            << *auth.platform << ")\n";
    else
        err << "Connected to zuvod v" << *auth.daemon_version << " (" << *auth.platform << ")\n";
    err.flush();
}

} // namespace zuvo::client::connect
