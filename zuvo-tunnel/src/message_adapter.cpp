// The WebSocket-message view of a pumped stream pair.
#include <zuvo/tunnel/message_adapter.hpp>

namespace zuvo::tunnel {

// Lets a caller exchange WebSocket messages over a tunnel whose pump carries frames.
// MessageTunnel::create starts the pump and wraps its two ends: the sink converts each message to
// a frame and queues it, and the stream converts each arriving frame back. The two directions work
// independently, and a sink whose tunnel is gone reports the error made here.
IoError tunnel_closed() {
    return IoError{IoErrorKind::broken_pipe, "tunnel closed"};
}

// Gives nothing for a message kind that has no frame counterpart. A Close keeps only its kind,
// since frame::Close has no payload.
std::optional<Frame> to_frame(Message m) {
    return std::visit(
        [](auto&& v) -> std::optional<Frame> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, message::Text>)
                return frame::Text{std::move(v.text)};
            else if constexpr (std::is_same_v<T, message::Binary>)
                return frame::Binary{std::move(v.bytes)};
            else if constexpr (std::is_same_v<T, message::Ping>)
                return frame::Ping{std::move(v.bytes)};
            else if constexpr (std::is_same_v<T, message::Pong>)
                return frame::Pong{std::move(v.bytes)};
            else if constexpr (std::is_same_v<T, message::Close>)
                return frame::Close{};
            else
                return std::nullopt;
        },
        std::move(m));
}

Message to_message(Frame f) {
    return std::visit(
        [](auto&& v) -> Message {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, frame::Text>)
                return message::Text{std::move(v.text)};
            else if constexpr (std::is_same_v<T, frame::Binary>)
                return message::Binary{std::move(v.bytes)};
            else if constexpr (std::is_same_v<T, frame::Ping>)
                return message::Ping{std::move(v.bytes)};
            else if constexpr (std::is_same_v<T, frame::Pong>)
                return message::Pong{std::move(v.bytes)};
            else
                return message::Close{};
        },
        std::move(f));
}

asio::awaitable<IoResult<void>> MessageSink::send(Message m) {
    if (out_.closed())
        co_return tunnel_closed();
    auto f = to_frame(std::move(m));
    // A message without a frame is dropped and counts as sent; a closed tunnel was already
    // reported above.
    if (!f)
        co_return IoResult<void>{};
    if (!co_await out_.send(std::move(*f)))
        co_return tunnel_closed();
    co_return IoResult<void>{};
}

// Nothing means the stream has ended, an error means reading failed, and otherwise there is a
// message. The outer optional must be tested before the result inside it.
asio::awaitable<std::optional<IoResult<Message>>> MessageStream::next() {
    auto item = co_await in_.next();
    if (!item)
        co_return std::nullopt;
    if (!*item)
        co_return IoResult<Message>(item->error());
    co_return IoResult<Message>(to_message(std::move(**item)));
}

MessageTunnel MessageTunnel::create(std::unique_ptr<RecvStream> recv,
                                    std::unique_ptr<SendStream> send) {
    // The pump takes over both streams here, so its tasks are started before the caller has the
    // tunnel.
    auto ends = spawn_pump(std::move(recv), std::move(send));
    return MessageTunnel{MessageSink(std::move(ends.outgoing)),
                         MessageStream(std::move(ends.incoming))};
}

} // namespace zuvo::tunnel
