// The two halves of a daemon connection as the app uses them: a sink that takes WebSocket
// messages and a stream that yields them. A direct WebSocket and the peer tunnel both provide
// this pair, so the handshake, the writer task and the side channels work on either.
#pragma once

#include <zuvo/util/error.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zuvo::ws {
class Stream;
}

namespace zuvo::app::ws {

namespace asio = boost::asio;

struct CloseFrame {
    std::uint16_t code = 1000;
    std::string reason;
    // Declared here, not after WsMessage, so WsMessage's defaulted comparison can use it.
    friend bool operator==(const CloseFrame&, const CloseFrame&) = default;
};

// One WebSocket message: text (UTF-8), binary, ping, pong, close, or a raw frame.
struct WsMessage {
    enum class Kind { text, binary, ping, pong, close, frame };
    Kind kind = Kind::text;
    std::string data;
    std::optional<CloseFrame> close; // for `close` only; none: a close without code

    static WsMessage text(std::string s) { return {Kind::text, std::move(s), {}}; }
    static WsMessage binary(std::string s) { return {Kind::binary, std::move(s), {}}; }
    static WsMessage ping(std::string s = {}) { return {Kind::ping, std::move(s), {}}; }
    static WsMessage pong(std::string s = {}) { return {Kind::pong, std::move(s), {}}; }
    static WsMessage closing(std::optional<CloseFrame> c = CloseFrame{}) {
        return {Kind::close, {}, std::move(c)};
    }
    friend bool operator==(const WsMessage&, const WsMessage&) = default;
};

// The sending half. Used by one task at a time; errors are WebSocket errors.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Waits until the sink can take one message.
    virtual asio::awaitable<util::Result<void>> ready() = 0;
    // Hands over one message.
    virtual asio::awaitable<util::Result<void>> send(WsMessage m) = 0;
    // Waits until everything handed over is written.
    virtual asio::awaitable<util::Result<void>> flush() = 0;
    virtual asio::awaitable<util::Result<void>> close() = 0;
};

// The receiving half: the next message, a read error, or none at the end.
class MessageStream {
public:
    virtual ~MessageStream() = default;
    virtual asio::awaitable<std::optional<util::Result<WsMessage>>> next() = 0;
    // A stream whose transport takes pongs underneath instead of yielding them as messages
    // tells `observer` of each one as it arrives (during `next`); an empty observer stops that.
    // Streams that yield pongs never call it.
    virtual void observe_pongs(std::function<void()> observer) { (void)observer; }
};

using SinkPtr = std::unique_ptr<MessageSink>;
using StreamPtr = std::unique_ptr<MessageStream>;

// Splits an open WebSocket into its two halves. The socket closes (without a closing
// handshake) when both halves are gone.
std::pair<SinkPtr, StreamPtr> split(zuvo::ws::Stream stream);

} // namespace zuvo::app::ws
