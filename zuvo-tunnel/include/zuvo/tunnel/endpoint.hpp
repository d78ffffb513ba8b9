// The peer endpoint: this process's identity on the peer transport (an Ed25519 key whose public
// half is the endpoint id), the address of a node's endpoint, and the transport interface that
// dials an endpoint by its id through a relay server and opens one bidirectional stream.
#pragma once

#include <zuvo/tunnel/stream.hpp>

#include <zuvo/util/error.hpp>
#include <zuvo/ws/socket_options.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::tunnel {

// The protocol the application dials; a node's endpoint also accepts `peer_alpn`.
inline constexpr std::string_view tunnel_alpn = "zuvo/tunnel/1";
inline constexpr std::string_view peer_alpn = "zuvo/peer/1";

using Signature = std::array<unsigned char, 64>;

// An endpoint id: an Ed25519 public key, written as 64 lower-case hexadecimal digits.
class PublicKey {
public:
    // Exactly 64 hexadecimal digits (either case) of a valid key; the error is the reason.
    static boost::system::result<PublicKey, std::string> parse(std::string_view text);
    static PublicKey from_bytes(const std::array<unsigned char, 32>& b) { return PublicKey(b); }

    std::string to_string() const;
    const std::array<unsigned char, 32>& bytes() const { return bytes_; }
    bool verify(std::string_view message, const Signature& sig) const;

    friend bool operator==(const PublicKey&, const PublicKey&) = default;

private:
    explicit PublicKey(const std::array<unsigned char, 32>& b) : bytes_(b) {}
    std::array<unsigned char, 32> bytes_{};
};

// An Ed25519 secret key. It lives only in memory and is wiped when destroyed; it has no text
// form, so it cannot end up in a log.
class SecretKey {
public:
    explicit SecretKey(const std::array<unsigned char, 32>& seed);
    SecretKey(const SecretKey&) = default;
    SecretKey& operator=(const SecretKey&) = default;
    ~SecretKey();

    PublicKey public_key() const;
    Signature sign(std::string_view message) const;

private:
    std::array<unsigned char, 32> seed_{};
};

// A new secret key from 32 bytes of the cryptographically secure random generator.
SecretKey generate_secret();

// A relay server's address: "https://host[:port][/]", the port 443 when not given.
struct RelayUrl {
    std::string text;
    std::string host; // an IPv6 address without its brackets
    std::uint16_t port = 443;

    static boost::system::result<RelayUrl, std::string> parse(std::string_view text);
    friend bool operator==(const RelayUrl&, const RelayUrl&) = default;
};

// The relay the build names by default; none when the build setting is empty.
std::optional<std::string_view> default_relay_url();

// Where to dial a node: its endpoint id and the relay it is reachable through. No direct
// socket addresses: every peer connection goes through a relay.
struct EndpointAddr {
    PublicKey id;
    std::optional<RelayUrl> relay;
};

// The node id is trimmed; errors: "invalid tunnel endpoint id: {reason}", "invalid tunnel relay
// URL" (over the reason).
util::Result<EndpointAddr> endpoint_addr(std::string_view node_id,
                                         std::optional<std::string_view> relay_url);

// The two halves of one stream.
struct BiStream {
    std::unique_ptr<RecvStream> recv;
    std::unique_ptr<SendStream> send;
};

// A connection to an endpoint whose id was proven.
class PeerConnection {
public:
    virtual ~PeerConnection() = default;
    // The connection's one bidirectional stream; the connection lasts as long as its halves.
    virtual asio::awaitable<util::Result<BiStream>> open_bi() = 0;
    virtual const PublicKey& remote_id() const = 0;
};

// An accepted connection: the protocol the dialer asked for and its stream.
struct IncomingConnection {
    std::string alpn;
    BiStream stream;
};

// A bound endpoint. Cheap to share; every caller holds its own reference.
class PeerEndpoint {
public:
    virtual ~PeerEndpoint() = default;
    virtual const PublicKey& id() const = 0;
    // The relay it was bound with, if any.
    virtual const std::optional<RelayUrl>& relay() const = 0;
    // Dials `to` (through its relay, or this endpoint's when it names none) with `alpn`; the
    // connection is returned only once the other side proved it holds the key of `to.id`.
    virtual asio::awaitable<util::Result<std::unique_ptr<PeerConnection>>>
    connect(const EndpointAddr& to, std::string_view alpn) = 0;
    // Waits for the next incoming connection (only for an endpoint bound with accepted
    // protocols).
    virtual asio::awaitable<util::Result<IncomingConnection>> accept() = 0;
};

// A peer transport: binds endpoints.
class PeerTransport {
public:
    virtual ~PeerTransport() = default;
    // `relay`: the one relay of the endpoint, or none for the transport's default. `alpns`:
    // the protocols accepted from others; empty: the endpoint accepts no connections.
    virtual util::Result<std::shared_ptr<PeerEndpoint>>
    bind(SecretKey key, std::optional<RelayUrl> relay, std::vector<std::string> alpns) = 0;
};

// Our transport: TLS over TCP to the relay, a hello naming the endpoint id and protocol, the
// dialer's nonce signed by the listener, then the byte stream. It speaks our own relay protocol
// and does not interoperate with any other relay.
struct RelayTransportOptions {
    // The certificates the relay's must chain to (PEM); none: the system's store.
    std::optional<std::string> trust_pem;
    // Bounds reaching the relay, the hello and the key proof together.
    std::chrono::steady_clock::duration handshake_deadline = std::chrono::seconds(8);
    // The relay used when a bind names none; none: no relay (dials then fail).
    std::optional<RelayUrl> default_relay;
    // The options of the socket to the relay (keep-alive is always on).
    zuvo::ws::SocketOptions socket = [] {
        zuvo::ws::SocketOptions o;
        o.no_delay = true;
        return o;
    }();
};
std::shared_ptr<PeerTransport> relay_transport(RelayTransportOptions options);

// Binds an endpoint; with `accept`, it accepts "zuvo/tunnel/1" and "zuvo/peer/1". Errors:
// "invalid tunnel relay URL", "failed to bind peer endpoint" (each over the reason).
util::Result<std::shared_ptr<PeerEndpoint>> bind_endpoint(PeerTransport& transport, SecretKey key,
                                                          std::optional<std::string_view> relay_url,
                                                          bool accept);

} // namespace zuvo::tunnel
