// The pump: two tasks per stream pair that move frames between the peer stream's halves and
// two bounded in-memory channels of 16 entries each.
//
//   sending:   FrameSender -> outgoing channel -> writer task -> FrameWriter -> send stream
//   receiving: recv stream -> FrameReader -> reader task -> incoming channel -> IncomingFrames
//
// The reader answers every Ping with a Pong of the same bytes and still delivers the Ping. The
// writer writes a Close frame and finishes the send stream once every sending end is closed,
// unless a Close frame went out already (then it finishes right after it).
#pragma once

#include <zuvo/tunnel/stream.hpp>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <atomic>
#include <memory>
#include <optional>

namespace zuvo::tunnel {

inline constexpr std::size_t pump_channel_capacity = 16;

namespace detail {
// An outgoing entry: a frame, or none when one sending end lets go.
using OutChannel = asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                              std::optional<Frame>)>;
// An incoming entry: a frame or an error, or none when the reader task has ended.
using InChannel = asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                             std::optional<IoResult<Frame>>)>;
// Set once the pump's execution context begins to shut down (its pending tasks are being
// destroyed): from then on the ends' destructors start and complete nothing on it, since the
// strands and tasks they would reach may be gone already.
using ShutdownFlag = std::shared_ptr<const std::atomic<bool>>;
} // namespace detail

// A sending end of the outgoing channel. The channel ends for the writer once every sending end
// is closed (explicitly or by destruction); frames queued before that are still written.
class FrameSender {
public:
    FrameSender(std::shared_ptr<detail::OutChannel> ch, detail::ShutdownFlag shutdown)
        : ch_(std::move(ch)), shutdown_(std::move(shutdown)) {}
    FrameSender(FrameSender&&) noexcept = default;
    FrameSender& operator=(FrameSender&&) = delete;
    ~FrameSender();

    // Waits for room and queues `f`; false when the writer is gone (or this end was closed).
    asio::awaitable<bool> send(Frame f);
    // Lets go of this end: waits for room for the marker that tells the writer.
    asio::awaitable<void> close();
    bool closed() const { return !ch_; }

private:
    std::shared_ptr<detail::OutChannel> ch_;
    detail::ShutdownFlag shutdown_;
};

// The receiving end of the incoming channel. Dropping it stops the reader task, even while it
// waits for bytes, so a tunnel nobody reads any more lets go of its stream.
class IncomingFrames {
public:
    IncomingFrames(std::shared_ptr<detail::InChannel> ch,
                   std::shared_ptr<asio::cancellation_signal> stop_reader,
                   detail::ShutdownFlag shutdown)
        : ch_(std::move(ch)), stop_reader_(std::move(stop_reader)), shutdown_(std::move(shutdown)) {}
    IncomingFrames(IncomingFrames&&) noexcept = default;
    IncomingFrames& operator=(IncomingFrames&&) = delete;
    ~IncomingFrames();

    // The next frame or error; none once the reader task has ended and everything it
    // delivered was taken.
    asio::awaitable<std::optional<IoResult<Frame>>> next();

private:
    std::shared_ptr<detail::InChannel> ch_;
    std::shared_ptr<asio::cancellation_signal> stop_reader_;
    detail::ShutdownFlag shutdown_;
    bool ended_ = false;
};

struct PumpEnds {
    FrameSender outgoing;
    IncomingFrames incoming;
};

// Starts the reader and writer tasks, detached, on the executor of the receive stream. They
// own the stream halves and end by themselves.
PumpEnds spawn_pump(std::unique_ptr<RecvStream> recv, std::unique_ptr<SendStream> send);

} // namespace zuvo::tunnel
