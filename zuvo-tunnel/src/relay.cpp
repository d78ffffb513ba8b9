// Our peer transport: every connection goes through a relay server over TLS on TCP.
//
//   dialer   -> relay: "DIAL <endpoint id> <alpn>\n"     relay -> dialer:   "OK\n" or "ERR <why>\n"
//   listener -> relay: "LISTEN <endpoint id>\n"          relay -> listener: "CHALLENGE <nonce>\n"
//   listener -> relay: "PROOF <signature>\n"            relay -> listener: "CONNECT <alpn>\n"
//
// (nonce and signature in hex; the listener signs the listen proof text, so nobody registers
// an id whose key it does not hold.)
// After pairing the relay copies bytes both ways (and an end of stream), and the two ends talk
// directly: the dialer sends a 32-byte nonce and its X25519 key share, the listener answers
// with its own key share and the Ed25519 signature of the proof text over its id, the
// protocol, the nonce and both shares. The dialer sends nothing else until the signature
// checks out against the id it dialed, so nothing (a daemon token least of all) reaches an
// endpoint that does not hold the key. From then on both directions are encrypted with keys
// from the two shares (secure.hpp), so the relay copies only ciphertext. This is our own relay
// protocol; it does not interoperate with any other relay.
#include <zuvo/tunnel/endpoint.hpp>
#include <zuvo/tunnel/secure.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>

namespace zuvo::tunnel {

namespace {

namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;
using util::Error;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t max_line = 256;

using Nonce = std::array<unsigned char, 32>;

// The dialer's opening after pairing: its nonce and key share.
struct DialerHello {
    Nonce nonce{};
    secure::Share share{};
};
// The listener's answer: its key share and the signature of the proof text.
struct ListenerHello {
    secure::Share share{};
    Signature sig{};
};

template <class T> void append_bytes(std::string& t, const T& bytes) {
    t.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// What the listener signs (and the salt of the keys): a fixed label, the protocol, its own id,
// the dialer's nonce and both key shares.
std::string proof_text(std::string_view alpn, const PublicKey& id, const DialerHello& d,
                       const secure::Share& listener_share) {
    std::string t = "zuvo tunnel proof v2\n";
    t.append(alpn);
    t += '\n';
    append_bytes(t, id.bytes());
    append_bytes(t, d.nonce);
    append_bytes(t, d.share);
    append_bytes(t, listener_share);
    return t;
}

// What a listener signs for the relay: a fixed label, its id and the relay's nonce.
std::string listen_proof_text(const PublicKey& id, std::string_view nonce) {
    std::string t = "zuvo relay listen v1\n";
    t.append(reinterpret_cast<const char*>(id.bytes().data()), id.bytes().size());
    t.append(nonce);
    return t;
}

std::string to_hex(const unsigned char* p, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Exactly 64 hexadecimal digits as 32 bytes; none otherwise.
std::optional<std::string> nonce_from_hex(std::string_view hex) {
    auto value = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    if (hex.size() != 64)
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < 64; i += 2) {
        const int hi = value(hex[i]), lo = value(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi << 4 | lo);
    }
    return out;
}

// One TLS connection to the relay, shared by the two stream halves; it closes when both are
// gone. Every operation on it runs on its strand.
struct Conn {
    Conn(asio::any_io_executor strand, std::shared_ptr<ssl::context> c)
        : ex(strand), ctx(std::move(c)), stream(strand, *ctx) {}
    asio::any_io_executor ex;
    std::shared_ptr<ssl::context> ctx; // outlives the stream's TLS state
    ssl::stream<tcp::socket> stream;
};

bool is_end(const error_code& ec) {
    return ec == asio::error::eof || ec == ssl::error::stream_truncated;
}

class TlsRecv final : public RecvStream {
public:
    explicit TlsRecv(std::shared_ptr<Conn> c) : c_(std::move(c)) {}
    asio::awaitable<IoResult<std::size_t>> read_some(std::span<char> into) override {
        auto [ec, n] = co_await c_->stream.async_read_some(asio::buffer(into.data(), into.size()),
                                                            use_tuple);
        if (ec && is_end(ec))
            co_return std::size_t{0};
        if (ec)
            co_return IoError{ec == asio::error::connection_reset ? IoErrorKind::broken_pipe
                                                                  : IoErrorKind::other,
                              ec.message()};
        co_return n;
    }
    asio::any_io_executor executor() const override { return c_->ex; }

private:
    std::shared_ptr<Conn> c_;
};

class TlsSend final : public SendStream {
public:
    explicit TlsSend(std::shared_ptr<Conn> c) : c_(std::move(c)) {}
    asio::awaitable<IoResult<std::size_t>> write_some(std::span<const char> b) override {
        auto [ec, n] =
            co_await c_->stream.async_write_some(asio::buffer(b.data(), b.size()), use_tuple);
        if (ec)
            co_return IoError{ec == asio::error::broken_pipe || ec == asio::error::connection_reset
                                  ? IoErrorKind::broken_pipe
                                  : IoErrorKind::other,
                              ec.message()};
        co_return n;
    }
    // Ends our direction at the TCP level; the relay passes the end on to the other side,
    // which may go on sending.
    asio::awaitable<IoResult<void>> finish() override {
        error_code ec;
        c_->stream.lowest_layer().shutdown(tcp::socket::shutdown_send, ec);
        if (ec)
            co_return IoError{IoErrorKind::other, ec.message()};
        co_return IoResult<void>{};
    }
    asio::any_io_executor executor() const override { return c_->ex; }

private:
    std::shared_ptr<Conn> c_;
};

BiStream halves(const std::shared_ptr<Conn>& c) {
    return BiStream{std::make_unique<TlsRecv>(c), std::make_unique<TlsSend>(c)};
}

// A dialed connection whose key proof and key agreement are done.
struct Dialed {
    std::shared_ptr<Conn> conn;
    secure::SessionKeys keys;
};

class RelayConnection final : public PeerConnection {
public:
    RelayConnection(PublicKey remote, Dialed d) : remote_(remote), dialed_(std::move(d)) {}
    asio::awaitable<util::Result<BiStream>> open_bi() override {
        if (!dialed_.conn)
            co_return Error::msg("a tunnel connection carries only one stream");
        auto s = secure::seal(halves(dialed_.conn), dialed_.keys.dialer_to_listener,
                              dialed_.keys.listener_to_dialer);
        dialed_.conn.reset();                 // the halves keep the connection
        dialed_.keys = secure::SessionKeys{}; // the sealed halves hold them now
        co_return s;
    }
    const PublicKey& remote_id() const override { return remote_; }

private:
    PublicKey remote_;
    Dialed dialed_;
};

// Closes the connection when the deadline passes, which ends every pending operation on it.
class Deadline {
public:
    Deadline(const std::shared_ptr<Conn>& c, std::chrono::steady_clock::duration d)
        : timer_(c->ex, d), fired_(std::make_shared<bool>(false)) {
        timer_.async_wait([c, fired = fired_](error_code ec) {
            if (ec)
                return;
            *fired = true;
            error_code ignored;
            c->stream.lowest_layer().close(ignored);
        });
    }
    ~Deadline() { timer_.cancel(); }
    bool fired() const { return *fired_; }

private:
    asio::steady_timer timer_;
    std::shared_ptr<bool> fired_;
};

asio::awaitable<error_code> write_text(Conn& c, const std::string& text) {
    auto [ec, n] = co_await asio::async_write(c.stream, asio::buffer(text), use_tuple);
    co_return ec;
}

// One line from the relay, read a byte at a time so nothing after it is taken from the stream.
asio::awaitable<util::Result<std::string>> read_line(Conn& c) {
    std::string line;
    char ch = 0;
    while (line.size() <= max_line) {
        auto [ec, n] = co_await asio::async_read(c.stream, asio::buffer(&ch, 1), use_tuple);
        if (ec)
            co_return Error::msg(is_end(ec) ? "the relay closed the connection" : ec.message());
        if (ch == '\n')
            co_return line;
        line += ch;
    }
    co_return Error::msg("the relay sent an overlong line");
}

class RelayEndpoint final : public PeerEndpoint {
public:
    RelayEndpoint(SecretKey key, std::optional<RelayUrl> relay, std::vector<std::string> alpns,
                  std::shared_ptr<ssl::context> ctx, std::chrono::steady_clock::duration deadline,
                  zuvo::ws::SocketOptions socket)
        : key_(std::move(key)), id_(key_.public_key()), relay_(std::move(relay)),
          alpns_(std::move(alpns)), ctx_(std::move(ctx)), deadline_(deadline),
          socket_(std::move(socket)) {}

    const PublicKey& id() const override { return id_; }
    const std::optional<RelayUrl>& relay() const override { return relay_; }

    asio::awaitable<util::Result<std::unique_ptr<PeerConnection>>>
    connect(const EndpointAddr& to, std::string_view alpn) override {
        const auto& relay = to.relay ? to.relay : relay_;
        if (!relay)
            co_return Error::msg("no relay server to reach the endpoint through");
        auto strand = asio::make_strand(co_await asio::this_coro::executor);
        // Values are named before each co_await: g++ 12 destroys some temporaries of a co_await
        // expression twice.
        std::string protocol(alpn);
        auto r = co_await asio::co_spawn(strand, dial(*relay, to.id, std::move(protocol)),
                                         asio::use_awaitable);
        if (!r)
            co_return r.error();
        co_return std::unique_ptr<PeerConnection>(
            std::make_unique<RelayConnection>(to.id, std::move(*r)));
    }

    asio::awaitable<util::Result<IncomingConnection>> accept() override {
        if (alpns_.empty())
            co_return Error::msg("this endpoint accepts no connections");
        if (!relay_)
            co_return Error::msg("no relay server to be reached through");
        auto strand = asio::make_strand(co_await asio::this_coro::executor);
        co_return co_await asio::co_spawn(strand, listen(*relay_), asio::use_awaitable);
    }

private:
    // TCP, TLS with the relay's certificate checked, then our hello line.
    asio::awaitable<util::Result<std::shared_ptr<Conn>>> reach(const RelayUrl& relay,
                                                               const std::string& hello) {
        auto ex = co_await asio::this_coro::executor;
        auto c = std::make_shared<Conn>(ex, ctx_);
        Deadline deadline(c, deadline_);
        auto failed = [&](std::string what) {
            return Error::msg(deadline.fired() ? "timed out" : std::move(what))
                .context(fmt::format("cannot reach the relay {}", relay.text));
        };
        tcp::resolver resolver(ex);
        const std::string port = std::to_string(relay.port);
        auto [rec, endpoints] = co_await resolver.async_resolve(relay.host, port, use_tuple);
        if (rec)
            co_return failed(rec.message());
        auto [cec, ep] = co_await asio::async_connect(c->stream.lowest_layer(), endpoints, use_tuple);
        if (cec)
            co_return failed(cec.message());
        zuvo::ws::set_socket_options(c->stream.next_layer().native_handle(), socket_);
        error_code not_address;
        asio::ip::make_address(relay.host, not_address);
        if (not_address) // names are sent for virtual hosting, addresses are not
            SSL_set_tlsext_host_name(c->stream.native_handle(), relay.host.c_str());
        c->stream.set_verify_mode(ssl::verify_peer);
        c->stream.set_verify_callback(ssl::host_name_verification(relay.host));
        if (auto [ec] = co_await c->stream.async_handshake(ssl::stream_base::client, use_tuple); ec)
            co_return failed(ec.message());
        if (auto ec = co_await write_text(*c, hello))
            co_return failed(ec.message());
        co_return c;
    }

    asio::awaitable<util::Result<Dialed>> dial(RelayUrl relay, PublicKey to, std::string alpn) {
        const std::string hello = fmt::format("DIAL {} {}\n", to.to_string(), alpn);
        auto reached = co_await reach(relay, hello);
        if (!reached)
            co_return reached.error();
        auto c = std::move(*reached);
        Deadline deadline(c, deadline_);
        auto timed = [&](Error e) { return deadline.fired() ? Error::msg("timed out") : e; };
        auto answer = co_await read_line(*c);
        if (!answer)
            co_return timed(answer.error()).context("relay hello failed");
        if (answer->rfind("ERR ", 0) == 0)
            co_return Error::msg(answer->substr(4)).context("the relay refused the connection");
        if (*answer != "OK")
            co_return Error::msg("unexpected relay answer").context("relay hello failed");

        auto share = secure::KeyShare::generate();
        if (!share)
            co_return share.error().context("endpoint proof failed");
        DialerHello mine;
        mine.share = share->share();
        if (RAND_bytes(mine.nonce.data(), static_cast<int>(mine.nonce.size())) != 1)
            co_return Error::msg("the random generator failed");
        const std::array<asio::const_buffer, 2> out = {asio::buffer(mine.nonce),
                                                       asio::buffer(mine.share)};
        auto [wec, wn] = co_await asio::async_write(c->stream, out, use_tuple);
        if (wec)
            co_return timed(Error::msg(wec.message())).context("endpoint proof failed");
        ListenerHello theirs;
        const std::array<asio::mutable_buffer, 2> in = {asio::buffer(theirs.share),
                                                        asio::buffer(theirs.sig)};
        auto [rec, rn] = co_await asio::async_read(c->stream, in, use_tuple);
        if (rec)
            co_return timed(Error::msg(is_end(rec) ? "the endpoint closed the connection"
                                                   : rec.message()))
                .context("endpoint proof failed");
        const auto transcript = proof_text(alpn, to, mine, theirs.share);
        if (!to.verify(transcript, theirs.sig))
            co_return Error::msg("the endpoint did not prove that it holds the key of its id");
        auto keys = share->agree(theirs.share, transcript);
        if (!keys)
            co_return keys.error().context("endpoint proof failed");
        co_return Dialed{std::move(c), std::move(*keys)};
    }

    // Answers the relay's challenge with the signature that shows we hold our id's key.
    asio::awaitable<util::Result<void>> prove_listener(Conn& c) {
        auto challenge = co_await read_line(c);
        if (!challenge)
            co_return challenge.error().context("the relay's challenge failed");
        if (challenge->rfind("ERR ", 0) == 0)
            co_return Error::msg(challenge->substr(4)).context("the relay refused to listen");
        std::optional<std::string> nonce;
        if (challenge->rfind("CHALLENGE ", 0) == 0)
            nonce = nonce_from_hex(std::string_view(*challenge).substr(10));
        if (!nonce)
            co_return Error::msg("unexpected relay message").context("the relay's challenge failed");
        const Signature sig = key_.sign(listen_proof_text(id_, *nonce));
        const std::string proof = "PROOF " + to_hex(sig.data(), sig.size()) + "\n";
        if (auto ec = co_await write_text(c, proof))
            co_return Error::msg(ec.message()).context("the relay's challenge failed");
        co_return util::Result<void>{};
    }

    asio::awaitable<util::Result<IncomingConnection>> listen(RelayUrl relay) {
        for (;;) {
            const std::string hello = fmt::format("LISTEN {}\n", id_.to_string());
            auto reached = co_await reach(relay, hello);
            if (!reached)
                co_return reached.error();
            auto c = std::move(*reached);
            if (auto proven = co_await prove_listener(*c); !proven)
                co_return proven.error();
            // Waiting for a dialer has no deadline: keep-alive notices a dead relay.
            auto line = co_await read_line(*c);
            if (!line)
                co_return line.error().context("waiting at the relay failed");
            if (line->rfind("ERR ", 0) == 0)
                co_return Error::msg(line->substr(4)).context("the relay refused to listen");
            if (line->rfind("CONNECT ", 0) != 0)
                co_return Error::msg("unexpected relay message").context("waiting at the relay failed");
            const std::string alpn = line->substr(8);
            if (std::find(alpns_.begin(), alpns_.end(), alpn) == alpns_.end())
                continue; // a protocol we do not speak: drop it and wait for the next dialer
            Deadline deadline(c, deadline_);
            DialerHello theirs;
            const std::array<asio::mutable_buffer, 2> in = {asio::buffer(theirs.nonce),
                                                            asio::buffer(theirs.share)};
            auto [rec, rn] = co_await asio::async_read(c->stream, in, use_tuple);
            if (rec)
                continue; // the dialer went away before its hello
            auto share = secure::KeyShare::generate();
            if (!share)
                co_return share.error();
            const auto transcript = proof_text(alpn, id_, theirs, share->share());
            auto keys = share->agree(theirs.share, transcript);
            if (!keys)
                continue; // a share that gives no secret: drop this dialer
            ListenerHello mine{share->share(), key_.sign(transcript)};
            const std::array<asio::const_buffer, 2> out = {asio::buffer(mine.share),
                                                           asio::buffer(mine.sig)};
            auto [wec, wn] = co_await asio::async_write(c->stream, out, use_tuple);
            if (wec)
                continue;
            co_return IncomingConnection{alpn, secure::seal(halves(c), keys->listener_to_dialer,
                                                            keys->dialer_to_listener)};
        }
    }

    SecretKey key_;
    PublicKey id_;
    std::optional<RelayUrl> relay_;
    std::vector<std::string> alpns_;
    std::shared_ptr<ssl::context> ctx_;
    std::chrono::steady_clock::duration deadline_;
    zuvo::ws::SocketOptions socket_;
};

class RelayTransport final : public PeerTransport {
public:
    explicit RelayTransport(RelayTransportOptions o) : options_(std::move(o)) {}

    util::Result<std::shared_ptr<PeerEndpoint>> bind(SecretKey key, std::optional<RelayUrl> relay,
                                                     std::vector<std::string> alpns) override {
        auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
        if (options_.trust_pem) {
            error_code ec;
            ctx->add_certificate_authority(asio::buffer(*options_.trust_pem), ec);
            if (ec)
                return Error::msg(ec.message()).context("cannot load the trusted certificates");
        } else {
            ctx->set_default_verify_paths();
        }
        SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
        if (!relay)
            relay = options_.default_relay;
        return std::shared_ptr<PeerEndpoint>(std::make_shared<RelayEndpoint>(
            std::move(key), std::move(relay), std::move(alpns), std::move(ctx),
            options_.handshake_deadline, options_.socket));
    }

private:
    RelayTransportOptions options_;
};

} // namespace

std::shared_ptr<PeerTransport> relay_transport(RelayTransportOptions options) {
    return std::make_shared<RelayTransport>(std::move(options));
}

} // namespace zuvo::tunnel
