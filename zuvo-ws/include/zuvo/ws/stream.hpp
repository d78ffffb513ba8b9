// One WebSocket connection to a daemon's client endpoint, over TCP or TLS, as both programs open
// it: resolve and connect under one deadline, TCP keep-alive, TLS with host-name verification
// against the trust roots the caller chooses, then the upgrade. Beast stays inside the library.
#pragma once

#include "zuvo/ws/socket_options.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace zuvo::ws {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// The certificates wss trusts. Programs choose between the system's store and the public roots
// compiled into the utility library; tests may trust their own CA (see tests/support).
class TrustRoots {
public:
    // The system's store, which honours SSL_CERT_FILE and SSL_CERT_DIR.
    static TrustRoots system_store();
    // Exactly the public roots compiled into the program.
    static TrustRoots builtin();

    // The PEM bundle to trust; none for the system's store.
    std::optional<std::string_view> pem() const;

private:
    friend struct TestTrust; // defined only in test builds
    std::optional<std::string_view> pem_;
    std::shared_ptr<const std::string> owned_; // storage of a bundle that is not static
};

// How a connection is opened: the policies that differ between the programs.
struct Options {
    TrustRoots trust = TrustRoots::system_store();
    // Bounds resolving, connecting, the TLS handshake and the upgrade together.
    Clock::duration open_deadline = std::chrono::seconds(30);
    // The name sent in the TLS handshake and checked against the certificate; none: the host.
    std::optional<std::string> tls_host;
    // The User-Agent header of the upgrade request; empty: none of our own.
    std::string user_agent;
    // Largest incoming message; none: the WebSocket client's default.
    std::optional<std::uint64_t> max_message_size;
    // Outgoing frames are collected up to this size before they are written; none: default.
    std::optional<std::size_t> write_buffer_bytes;
    // Socket options beyond keep-alive.
    SocketOptions socket;
};

// One frame as it arrived, or how reading ended.
struct Frame {
    enum class Kind { text, binary, closed, ended, timed_out, error };
    Kind kind = Kind::ended;
    // The frame's bytes; for `timed_out` and `error` the client's error text.
    std::string data;
};

// Why a connection could not be opened.
struct OpenError {
    std::string text; // the client's error text ("timed out" when the deadline passed)
    bool timed_out = false;
    bool tls_only = false; // a plain upgrade was answered by a TLS endpoint
};

// Why a write failed.
struct WriteError {
    std::string text; // the client's error text ("timed out" when a deadline passed)
    bool timed_out = false;
};

// A message connection that is not a WebSocket over TCP (the peer tunnel, for one): a Stream
// made with `Stream::over` forwards every operation to it, so requests, server messages and the
// `auth` exchange run over it unchanged.
class MessageTransport {
public:
    virtual ~MessageTransport() = default;
    virtual bool tls() const = 0;
    virtual asio::awaitable<std::optional<WriteError>> write_text(std::string_view text) = 0;
    // Binary messages and pings; a transport that cannot carry them says so instead of sending.
    virtual asio::awaitable<std::optional<WriteError>> write_binary(std::string_view bytes) {
        co_return WriteError{"this connection carries no binary messages"};
    }
    virtual asio::awaitable<std::optional<WriteError>> control(bool ping, std::string_view payload) {
        co_return WriteError{"this connection carries no pings"};
    }
    virtual asio::awaitable<Frame> read_frame() = 0;
    virtual asio::awaitable<void> close() = 0;
    virtual void expires_after(Clock::duration d) = 0;
    virtual void expires_never() = 0;
};

// An open WebSocket connection. One read and one write may be outstanding at a time.
class Stream {
public:
    struct Impl;
    explicit Stream(std::unique_ptr<Impl> impl);
    static Stream over(std::unique_ptr<MessageTransport> transport);
    Stream(Stream&&) noexcept;
    Stream& operator=(Stream&&) noexcept;
    ~Stream();

    // Whether the connection runs over TLS.
    bool tls() const;
    // Sends one text frame.
    asio::awaitable<std::optional<WriteError>> write_text(std::string_view text);
    // Sends one binary message.
    asio::awaitable<std::optional<WriteError>> write_binary(std::string_view bytes);
    // Sends a ping or a pong control frame (payload of at most 125 bytes).
    asio::awaitable<std::optional<WriteError>> ping(std::string_view payload);
    asio::awaitable<std::optional<WriteError>> pong(std::string_view payload);
    // Reads the next text or binary message (pings are answered underneath).
    asio::awaitable<Frame> read_frame();
    // Tells `observer` of every pong that arrives while a read is in progress (pongs are not
    // frames of their own); an empty one stops that. A stream over another transport never calls
    // it.
    void on_pong(std::function<void(std::string_view payload)> observer);
    // Sends a close frame with code 1000 and waits for the peer's; errors are ignored.
    asio::awaitable<void> close();
    // A deadline for every operation from now on; when it passes the connection is closed and
    // the pending operation reports `timed_out`. `open` leaves its own deadline in force.
    void expires_after(Clock::duration d);
    void expires_never();

private:
    Stream() = default;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<MessageTransport> transport_; // set instead of impl_ by `over`
};

// "ws://host:port/ws" or "wss://host:port/ws"; an IPv6 host is written in brackets, whether
// or not it came with them.
std::string url(bool tls, std::string_view host, std::uint16_t port);

// Opens ws or wss to `host` (a name, an IPv4 address, or an IPv6 address, bare or in brackets).
asio::awaitable<boost::system::result<Stream, OpenError>> open(std::string host, std::uint16_t port,
                                                               bool tls, Options options);

} // namespace zuvo::ws
