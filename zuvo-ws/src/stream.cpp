// The WebSocket stream over Boost.Beast: the only source of the library that includes Beast's
// WebSocket and TLS code (their implementation is compiled once, in beast_impl.cpp).
#include <zuvo/ws/stream.hpp>

#include <zuvo/util/http.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <fmt/format.h>

#include <openssl/ssl.h>

#include <netinet/in.h>
#include <netinet/tcp.h>

namespace zuvo::ws {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;

namespace {
// Makes an awaited operation hand back its error code in a tuple instead of throwing it, which is
// why results here are unpacked as [ec, n] or [ec].
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

bool is_timeout(const error_code& ec) {
    return ec == beast::error::timeout;
}

std::string describe(const error_code& ec) {
    return is_timeout(ec) ? "timed out" : ec.message();
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Trust roots

TrustRoots TrustRoots::system_store() {
    // With pem_ left empty, open() finds no PEM text and falls back to set_default_verify_paths.
    return {};
}

TrustRoots TrustRoots::builtin() {
    TrustRoots t;
    t.pem_ = util::http::builtin_roots_pem();
    return t;
}

std::optional<std::string_view> TrustRoots::pem() const {
    return pem_;
}

// ---------------------------------------------------------------------------------------------
// The stream

struct Stream::Impl {
    virtual ~Impl() = default;
    virtual asio::awaitable<error_code> write_text(std::string_view text) = 0;
    virtual asio::awaitable<error_code> write_binary(std::string_view bytes) = 0;
    virtual asio::awaitable<error_code> control(bool ping, std::string_view payload) = 0;
    // Reads one message into `out`; the flag says whether it was text.
    virtual asio::awaitable<std::pair<error_code, bool>> read_message(std::string& out) = 0;
    virtual asio::awaitable<void> close() = 0;
    virtual beast::tcp_stream& lowest() = 0;
    // The largest message accepted.
    virtual std::uint64_t read_limit() = 0;
    virtual void on_pong(std::function<void(std::string_view)> observer) = 0;

    bool tls = false;
};

namespace {

// One body serves plain and TLS connections: Next is the layer under the WebSocket, and the
// virtual calls hide from Stream which one it holds.
template <class Next> struct StreamImpl final : Stream::Impl {
    template <class... Args>
    explicit StreamImpl(Args&&... args) : ws(std::forward<Args>(args)...) {}

    asio::awaitable<error_code> write_text(std::string_view text) override {
        // The text or binary mode stays set on ws between messages, so each write picks its own
        // before sending.
        ws.text(true);
        auto [ec, n] = co_await ws.async_write(asio::buffer(text.data(), text.size()), use_tuple);
        co_return ec;
    }
    asio::awaitable<error_code> write_binary(std::string_view bytes) override {
        ws.binary(true);
        auto [ec, n] = co_await ws.async_write(asio::buffer(bytes.data(), bytes.size()), use_tuple);
        co_return ec;
    }
    asio::awaitable<error_code> control(bool ping, std::string_view payload) override {
        // A WebSocket control frame carries at most 125 bytes, which is the capacity of ping_data.
        // A longer payload is turned away here as message_size, since building the fixed buffer
        // from it would throw instead of giving an error code.
        if (payload.size() > websocket::ping_data::static_capacity)
            co_return error_code(boost::system::errc::message_size,
                                 boost::system::generic_category());
        websocket::ping_data data(payload.begin(), payload.end());
        auto [ec] = ping ? co_await ws.async_ping(data, use_tuple)
                         : co_await ws.async_pong(data, use_tuple);
        co_return ec;
    }
    // A message that fits the first read is copied out of the scratch buffer. A longer one is
    // read straight into `out`, which the frame header sizes, so that a single-frame message is
    // allocated once and never copied (a fragmented one grows frame by frame).
    asio::awaitable<std::pair<error_code, bool>> read_message(std::string& out) override {
        out.clear();
        // Allocated by the first read and kept for later ones, so a stream that is never read does
        // not pay for the 64 KiB.
        if (!scratch)
            scratch = std::make_unique<char[]>(scratch_size);
        auto [ec, first] = co_await ws.async_read_some(asio::buffer(scratch.get(), scratch_size),
                                                       use_tuple);
        // A 10-byte message is normally done after one read and ends here. On an error, out gets
        // the bytes that came with it.
        if (ec || ws.is_message_done()) {
            out.assign(scratch.get(), first);
            co_return std::pair{ec, ws.got_text()};
        }
        std::size_t size = first;
        // For a single-frame message of 200,000 bytes whose first read brings 65,536, the hint is
        // the remaining 134,464, so the reserve covers the whole message in one allocation.
        out.reserve(size + ws.read_size_hint(scratch_size));
        out.assign(scratch.get(), size);
        while (!ws.is_message_done()) {
            const std::size_t want = ws.read_size_hint(scratch_size);
            // size counts the bytes received, while out.size() may run ahead of it to give the
            // next read room. Growing only when short avoids filling the same tail again after a
            // partial read.
            if (out.size() < size + want)
                out.resize(size + want);
            auto [read_ec, n] =
                co_await ws.async_read_some(asio::buffer(out.data() + size, want), use_tuple);
            size += n;
            if (read_ec) {
                ec = read_ec;
                break;
            }
        }
        // Cuts off the room no read filled, also after an error, so out does not end in padding
        // that was never received.
        out.resize(size);
        co_return std::pair{ec, ws.got_text()};
    }
    asio::awaitable<void> close() override {
        co_await ws.async_close(websocket::close_code::normal, use_tuple);
    }
    beast::tcp_stream& lowest() override { return beast::get_lowest_layer(ws); }
    std::uint64_t read_limit() override { return ws.read_message_max(); }

    static constexpr std::size_t scratch_size = 64 * 1024;
    void on_pong(std::function<void(std::string_view)> observer) override {
        // An empty observer removes the callback; without this test a pong would call an empty
        // std::function, which throws.
        if (!observer)
            return ws.control_callback();
        // Beast runs this callback from inside a read, so pongs are noticed only while something
        // is reading the stream. Pings and close frames reach it too and are filtered out.
        ws.control_callback([observer = std::move(observer)](websocket::frame_type kind,
                                                             beast::string_view payload) {
            if (kind == websocket::frame_type::pong)
                observer(std::string_view(payload.data(), payload.size()));
        });
    }

    websocket::stream<Next> ws;
    std::shared_ptr<ssl::context> tls_context; // outlives the stream's TLS state
    std::unique_ptr<char[]> scratch;           // the first read of each message
};

using PlainImpl = StreamImpl<beast::tcp_stream>;
using TlsImpl = StreamImpl<beast::ssl_stream<beast::tcp_stream>>;

std::string strip_brackets(std::string_view host) {
    // Turns "[::1]" into "::1", the form make_address and the resolver take. The length test also
    // keeps front() and back() off an empty string.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return std::string(host);
}

// The host as a URL and a Host header write it: an IPv6 address in brackets, also when it
// was typed without them.
std::string url_host(std::string_view host) {
    if (host.find(':') != std::string_view::npos && !host.starts_with('['))
        return "[" + std::string(host) + "]";
    return std::string(host);
}

bool is_ip_literal(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// A plain HTTP upgrade answered by a TLS endpoint fails while the response is parsed.
bool looks_like_tls_only(const error_code& ec) {
    // Comparing categories accepts whichever HTTP parse error the answer provoked, not one code.
    // end_of_stream shares that category but means the peer closed without answering, so it is
    // left out.
    return ec.category() ==
               beast::http::make_error_code(beast::http::error::bad_version).category() &&
           ec != beast::http::error::end_of_stream;
}

OpenError open_error(const error_code& ec) { return OpenError{describe(ec), is_timeout(ec)}; }

// Must run before the handshake, which builds the upgrade request. The decorator takes its own
// copy of the agent because it is called later; options left unset keep Beast's defaults.
template <class Impl> void configure(Impl& impl, const Options& o) {
    if (!o.user_agent.empty())
        impl.ws.set_option(
            websocket::stream_base::decorator([agent = o.user_agent](websocket::request_type& req) {
                req.set(beast::http::field::user_agent, agent);
            }));
    if (o.max_message_size)
        impl.ws.read_message_max(*o.max_message_size);
    if (o.write_buffer_bytes)
        impl.ws.write_buffer_bytes(*o.write_buffer_bytes);
}

// Asks `peer` once more in plain HTTP and tells whether the first bytes of its answer are a
// TLS record header (alert or handshake, protocol major version 3), as a TLS-only server sends.
asio::awaitable<bool> answers_with_tls_record(const tcp::endpoint& peer,
                                              const std::string& host_header,
                                              Clock::time_point deadline) {
    beast::tcp_stream probe(co_await asio::this_coro::executor);
    // The probe shares the deadline of the open that failed, so it can use only the time left
    // over.
    probe.expires_at(deadline);
    if (auto [ec] = co_await probe.async_connect(peer, use_tuple); ec)
        co_return false;
    const std::string request = "GET /ws HTTP/1.1\r\nHost: " + host_header + "\r\n\r\n";
    if (auto [ec, n] = co_await asio::async_write(probe, asio::buffer(request), use_tuple); ec)
        co_return false;
    unsigned char head[3];
    std::size_t got = 0;
    while (got < sizeof head) {
        auto [ec, n] = co_await probe.async_read_some(asio::buffer(head + got, sizeof head - got),
                                                      use_tuple);
        // Counted before the error test, as TCP may deliver the three bytes in pieces; fewer than
        // three at the end means no.
        got += n;
        if (ec)
            break;
    }
    // An alert starting 15 03 gives true, while "HTTP" starts with 0x48 and an SSH banner with
    // 0x53, both above 0x17.
    co_return got == sizeof head && head[0] >= 0x14 && head[0] <= 0x17 && head[1] == 0x03;
}

// Resolves under the deadline: a timer cancels the lookup when it passes first.
asio::awaitable<std::pair<error_code, tcp::resolver::results_type>>
resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline) {
    // A literal address needs no lookup; the resolver would start a thread for getaddrinfo.
    error_code not_literal;
    const auto literal = asio::ip::make_address(host, not_literal);
    if (!not_literal)
        co_return std::pair{error_code{},
                            tcp::resolver::results_type::create(tcp::endpoint(literal, port), host,
                                                                std::to_string(port))};
    auto ex = co_await asio::this_coro::executor;
    tcp::resolver resolver(ex);
    asio::steady_timer timer(ex, deadline);
    timer.async_wait([&resolver](error_code ec) {
        if (!ec)
            resolver.cancel();
    });
    auto [ec, endpoints] = co_await resolver.async_resolve(host, std::to_string(port), use_tuple);
    // The timer's cancel shows up as operation_aborted; renaming it makes is_timeout() hold, so
    // the caller gets a timed-out OpenError rather than a cancelled lookup.
    if (ec == asio::error::operation_aborted)
        ec = beast::error::timeout;
    timer.cancel();
    co_return std::pair{ec, std::move(endpoints)};
}

} // namespace

Stream::Stream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;
Stream::~Stream() = default;

// A stream built here has transport_ and no impl_, while open() gives one with impl_ alone; the
// methods below pick the side that is set.
Stream Stream::over(std::unique_ptr<MessageTransport> transport) {
    Stream s;
    s.transport_ = std::move(transport);
    return s;
}

bool Stream::tls() const {
    return transport_ ? transport_->tls() : impl_->tls;
}
void Stream::expires_after(Clock::duration d) {
    if (transport_)
        return transport_->expires_after(d);
    // The expiry sits on the TCP layer, so it also bounds the TLS and WebSocket operations that
    // run over it, and it lasts until it is set again. An operation that overruns fails with
    // beast::error::timeout.
    impl_->lowest().expires_after(d);
}
void Stream::expires_never() {
    if (transport_)
        return transport_->expires_never();
    impl_->lowest().expires_never();
}
asio::awaitable<void> Stream::close() {
    if (transport_) {
        co_await transport_->close();
        co_return;
    }
    co_await impl_->close();
}

asio::awaitable<std::optional<WriteError>> Stream::write_text(std::string_view text) {
    if (transport_)
        co_return co_await transport_->write_text(text);
    // The error code tests true on failure, so an empty optional is the sign of success. The
    // timeout flag lets callers such as authenticate() tell a slow peer from a broken connection.
    if (auto ec = co_await impl_->write_text(text))
        co_return WriteError{describe(ec), is_timeout(ec)};
    co_return std::nullopt;
}

asio::awaitable<std::optional<WriteError>> Stream::write_binary(std::string_view bytes) {
    if (transport_)
        co_return co_await transport_->write_binary(bytes);
    if (auto ec = co_await impl_->write_binary(bytes))
        co_return WriteError{describe(ec), is_timeout(ec)};
    co_return std::nullopt;
}

asio::awaitable<std::optional<WriteError>> Stream::ping(std::string_view payload) {
    if (transport_)
        co_return co_await transport_->control(true, payload);
    if (auto ec = co_await impl_->control(true, payload))
        co_return WriteError{describe(ec), is_timeout(ec)};
    co_return std::nullopt;
}

asio::awaitable<std::optional<WriteError>> Stream::pong(std::string_view payload) {
    if (transport_)
        co_return co_await transport_->control(false, payload);
    if (auto ec = co_await impl_->control(false, payload))
        co_return WriteError{describe(ec), is_timeout(ec)};
    co_return std::nullopt;
}

void Stream::on_pong(std::function<void(std::string_view)> observer) {
    if (impl_)
        impl_->on_pong(std::move(observer));
}

asio::awaitable<Frame> Stream::read_frame() {
    if (transport_)
        co_return co_await transport_->read_frame();
    std::string data;
    auto [ec, is_text] = co_await impl_->read_message(data);
    if (ec) {
        if (ec == websocket::error::closed)
            co_return Frame{Frame::Kind::closed, {}};
        // The end of a connection without a close frame looks different on each layer: eof or
        // reset from TCP, end_of_stream from Beast's HTTP code, stream_truncated when TLS ends
        // without its closing alert. They all become ended.
        if (ec == asio::error::eof || ec == beast::http::error::end_of_stream ||
            ec == ssl::error::stream_truncated || ec == asio::error::connection_reset)
            co_return Frame{Frame::Kind::ended, {}};
        if (is_timeout(ec))
            co_return Frame{Frame::Kind::timed_out, describe(ec)};
        if (ec == websocket::error::message_too_big)
            co_return Frame{Frame::Kind::error,
                            fmt::format("The WebSocket message exceeded the locally configured "
                                        "limit of {} bytes",
                                        impl_->read_limit())};
        co_return Frame{Frame::Kind::error, describe(ec)};
    }
    co_return Frame{is_text ? Frame::Kind::text : Frame::Kind::binary, std::move(data)};
}

std::string url(bool tls, std::string_view host, std::uint16_t port) {
    return std::string(tls ? "wss" : "ws") + "://" + url_host(host) + ":" + std::to_string(port) +
           "/ws";
}

// Goes through lookup, TCP connect, TLS when asked for, then the WebSocket upgrade on /ws. One
// absolute deadline covers them all: with 5 s to open and 2 s spent on the lookup, 3 s are left
// for the rest. Failures of these steps come back as OpenError.
asio::awaitable<boost::system::result<Stream, OpenError>> open(std::string host, std::uint16_t port,
                                                               bool tls, Options options) {
    auto ex = co_await asio::this_coro::executor;
    const auto deadline = Clock::now() + options.open_deadline;
    const std::string dial_host = strip_brackets(host);
    auto resolved = co_await resolve(dial_host, port, deadline);
    if (resolved.first)
        co_return open_error(resolved.first);
    // A named copy: clang 14 lets no lambda refer to a structured binding.
    const auto endpoints = std::move(resolved.second);

    auto connect_tcp = [&](beast::tcp_stream& layer) -> asio::awaitable<error_code> {
        // Set once for the connect, this expiry also holds for the handshakes that follow. It is
        // still in force on the stream open() returns, so the caller sets a new one or calls
        // expires_never() before longer use.
        layer.expires_at(deadline);
        auto [ec, ep] = co_await layer.async_connect(endpoints, use_tuple);
        // Options go on only after the connect, because async_connect over several endpoints opens
        // a fresh socket for each try.
        if (!ec)
            set_socket_options(layer.socket().native_handle(), options.socket);
        co_return ec;
    };
    const std::string host_header = url_host(host) + ":" + std::to_string(port);

    if (!tls) {
        auto impl = std::make_unique<PlainImpl>(ex);
        configure(*impl, options);
        if (auto ec = co_await connect_tcp(beast::get_lowest_layer(impl->ws)))
            co_return open_error(ec);
        error_code peer_ec;
        // Taken while the socket is still connected; after a failed handshake it may no longer
        // know its peer. The error code overload keeps a failure here from throwing, and no probe
        // is made then.
        const auto peer = beast::get_lowest_layer(impl->ws).socket().remote_endpoint(peer_ec);
        auto [ec] = co_await impl->ws.async_handshake(host_header, "/ws", use_tuple);
        if (ec) {
            auto e = open_error(ec);
            // An answer that is not HTTP comes from a TLS endpoint only when it is a TLS record;
            // an SSH banner or any other service on the port is a plain failure.
            if (looks_like_tls_only(ec) && !peer_ec)
                e.tls_only = co_await answers_with_tls_record(peer, host_header, deadline);
            co_return e;
        }
        co_return Stream(std::move(impl));
    }

    // The daemon's certificate is checked against the chosen roots and the TLS host name (or
    // address); names are also sent for virtual hosting, addresses are not.
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    // PEM text replaces the system store instead of adding to it.
    if (auto pem = options.trust.pem()) {
        error_code ec;
        ctx->add_certificate_authority(asio::buffer(pem->data(), pem->size()), ec);
        if (ec)
            co_return OpenError{"cannot load the trusted certificates: " + ec.message()};
    } else {
        ctx->set_default_verify_paths();
    }
    // Without verify_peer the handshake would go on whatever certificate the server shows.
    ctx->set_verify_mode(ssl::verify_peer);
    SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
    auto impl = std::make_unique<TlsImpl>(ex, *ctx);
    impl->tls_context = ctx;
    impl->tls = true;
    configure(*impl, options);
    // tls_host changes only the name checked and sent in the TLS handshake; the address dialled
    // and the Host header still follow host.
    const std::string tls_host = options.tls_host ? strip_brackets(*options.tls_host) : dial_host;
    auto& tls_stream = impl->ws.next_layer();
    if (!is_ip_literal(tls_host))
        SSL_set_tlsext_host_name(tls_stream.native_handle(), tls_host.c_str());
    // This check and the name above must be in place before async_handshake, since the handshake
    // sends the one and runs the other.
    tls_stream.set_verify_callback(ssl::host_name_verification(tls_host));
    if (auto ec = co_await connect_tcp(beast::get_lowest_layer(impl->ws)))
        co_return open_error(ec);
    if (auto [ec] = co_await tls_stream.async_handshake(ssl::stream_base::client, use_tuple); ec)
        co_return open_error(ec);
    auto [ec] = co_await impl->ws.async_handshake(host_header, "/ws", use_tuple);
    if (ec)
        co_return open_error(ec);
    co_return Stream(std::move(impl));
}

} // namespace zuvo::ws
