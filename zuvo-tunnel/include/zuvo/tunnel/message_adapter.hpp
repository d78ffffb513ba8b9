// WebSocket messages over a pumped peer stream: what a direct WebSocket gives (a sink and a
// stream of messages), so the layers above cannot tell the two apart.
//
//   Text, Binary, Ping, Pong  <->  the frame of the same kind and bytes
//   Close (code, reason)       ->  Close frame (code and reason dropped); received: Close
//   a raw frame message        ->  nothing (accepted and dropped)
#pragma once

#include <zuvo/tunnel/pump.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace zuvo::tunnel {

namespace message {
struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
};
struct Binary {
    std::string bytes;
    friend bool operator==(const Binary&, const Binary&) = default;
};
struct Ping {
    std::string bytes;
    friend bool operator==(const Ping&, const Ping&) = default;
};
struct Pong {
    std::string bytes;
    friend bool operator==(const Pong&, const Pong&) = default;
};
struct CloseReason {
    std::uint16_t code = 1000;
    std::string reason;
    friend bool operator==(const CloseReason&, const CloseReason&) = default;
};
struct Close {
    std::optional<CloseReason> reason;
    friend bool operator==(const Close&, const Close&) = default;
};
// A WebSocket frame below the message level; the tunnel has no use for one.
struct RawFrame {
    std::string bytes;
    friend bool operator==(const RawFrame&, const RawFrame&) = default;
};
} // namespace message

using Message = std::variant<message::Text, message::Binary, message::Ping, message::Pong,
                             message::Close, message::RawFrame>;

// The "tunnel closed" broken-pipe error of a sink whose writer is gone.
IoError tunnel_closed();

// The sending half: messages into the outgoing channel.
class MessageSink {
public:
    explicit MessageSink(FrameSender s) : out_(std::move(s)) {}
    // Waits for room (16 frames may be queued) and queues the message; a message counts as sent
    // once it is queued. Fails with `tunnel_closed()` when the writer is gone.
    asio::awaitable<IoResult<void>> send(Message m);
    // Always succeeds: the pump's writer does the writing.
    IoResult<void> flush() { return {}; }
    // Closes this sending end (not the tunnel: the writer finishes once the reader ended too,
    // or after a Close message).
    asio::awaitable<void> close() { co_await out_.close(); }

private:
    FrameSender out_;
};

// The receiving half: messages out of the incoming channel.
class MessageStream {
public:
    explicit MessageStream(IncomingFrames in) : in_(std::move(in)) {}
    // The next message or I/O error; none at the end of the stream.
    asio::awaitable<std::optional<IoResult<Message>>> next();

private:
    IncomingFrames in_;
};

// A pumped stream pair as a WebSocket message sink and stream. The halves share nothing but
// the channels, so they may be used from different tasks without a lock.
struct MessageTunnel {
    MessageSink sink;
    MessageStream stream;

    // Starts the pump over the two stream halves.
    static MessageTunnel create(std::unique_ptr<RecvStream> recv, std::unique_ptr<SendStream> send);
};

// The frame a message travels as; none for a raw frame.
std::optional<Frame> to_frame(Message m);
// The message a received frame stands for.
Message to_message(Frame f);

} // namespace zuvo::tunnel
