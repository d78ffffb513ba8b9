// The direct WebSocket as a message sink and stream over one shared connection: one read and
// one write may be outstanding at a time, and each half is used by one task.
#include "ws/message.hpp"

#include <zuvo/ws/stream.hpp>

namespace zuvo::app::ws {

namespace {

using Kind = WsMessage::Kind;
constexpr auto close_wait = std::chrono::seconds(5);

util::Error write_error(const zuvo::ws::WriteError& e) {
    return util::Error::msg(e.text);
}

class DirectSink final : public MessageSink {
public:
    explicit DirectSink(std::shared_ptr<zuvo::ws::Stream> s) : stream_(std::move(s)) {}

    asio::awaitable<util::Result<void>> ready() override { co_return util::Result<void>{}; }

    // Beast writes each message whole, so handing over already writes it.
    asio::awaitable<util::Result<void>> send(WsMessage m) override {
        std::optional<zuvo::ws::WriteError> failure;
        switch (m.kind) {
        case Kind::text:
            failure = co_await stream_->write_text(m.data);
            break;
        case Kind::binary:
        case Kind::frame:
            failure = co_await stream_->write_binary(m.data);
            break;
        case Kind::ping:
            failure = co_await stream_->ping(m.data);
            break;
        case Kind::pong:
            failure = co_await stream_->pong(m.data);
            break;
        case Kind::close:
            co_await close_bounded();
            break;
        }
        if (failure)
            co_return write_error(*failure);
        co_return util::Result<void>{};
    }

    asio::awaitable<util::Result<void>> flush() override { co_return util::Result<void>{}; }

    asio::awaitable<util::Result<void>> close() override {
        co_await close_bounded();
        co_return util::Result<void>{};
    }

private:
    // The closing handshake waits for the daemon's close frame, but not without end.
    asio::awaitable<void> close_bounded() {
        stream_->expires_after(close_wait);
        co_await stream_->close();
    }

    std::shared_ptr<zuvo::ws::Stream> stream_;
};

class DirectStream final : public MessageStream {
public:
    explicit DirectStream(std::shared_ptr<zuvo::ws::Stream> s) : stream_(std::move(s)) {}

    asio::awaitable<std::optional<util::Result<WsMessage>>> next() override {
        using FK = zuvo::ws::Frame::Kind;
        if (ended_)
            co_return std::nullopt;
        auto f = co_await stream_->read_frame();
        switch (f.kind) {
        case FK::text:
            co_return util::Result<WsMessage>(WsMessage::text(std::move(f.data)));
        case FK::binary:
            co_return util::Result<WsMessage>(WsMessage::binary(std::move(f.data)));
        case FK::closed:
            // The close frame is the last message; the stream ends after it.
            ended_ = true;
            co_return util::Result<WsMessage>(WsMessage::closing(std::nullopt));
        case FK::ended:
            ended_ = true;
            co_return std::nullopt;
        case FK::timed_out:
        case FK::error:
            ended_ = true;
            co_return util::Result<WsMessage>(util::Error::msg(std::move(f.data)));
        }
        co_return std::nullopt;
    }

    void observe_pongs(std::function<void()> observer) override {
        if (!observer)
            return stream_->on_pong({});
        stream_->on_pong([observer = std::move(observer)](std::string_view) { observer(); });
    }

private:
    std::shared_ptr<zuvo::ws::Stream> stream_;
    bool ended_ = false;
};

} // namespace

std::pair<SinkPtr, StreamPtr> split(zuvo::ws::Stream stream) {
    auto shared = std::make_shared<zuvo::ws::Stream>(std::move(stream));
    return {std::make_unique<DirectSink>(shared), std::make_unique<DirectStream>(shared)};
}

} // namespace zuvo::app::ws
