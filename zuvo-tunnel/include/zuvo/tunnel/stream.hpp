// The two halves of a peer stream as the tunnel sees them, the frame reader and writer over
// them, and an in-memory duplex for tests and benchmarks.
#pragma once

#include <zuvo/tunnel/frame.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace zuvo::tunnel {

namespace asio = boost::asio;

// The receiving half: ordered, reliable bytes; 0 bytes read means the peer finished.
class RecvStream {
public:
    virtual ~RecvStream() = default;
    virtual asio::awaitable<IoResult<std::size_t>> read_some(std::span<char> into) = 0;
    // Where tasks that use this half run (a strand where the transport needs one).
    virtual asio::any_io_executor executor() const = 0;
};

// The sending half. `finish` tells the peer that nothing more follows.
class SendStream {
public:
    virtual ~SendStream() = default;
    virtual asio::awaitable<IoResult<std::size_t>> write_some(std::span<const char> bytes) = 0;
    virtual asio::awaitable<IoResult<void>> finish() = 0;
    virtual asio::any_io_executor executor() const = 0;
};

// Writes whole frames to a send stream, each write repeated until all its bytes are taken.
class FrameWriter {
public:
    explicit FrameWriter(std::unique_ptr<SendStream> s) : stream_(std::move(s)) {}
    // Nothing is written when the frame is over the limit. No flush of its own.
    asio::awaitable<IoResult<void>> write_frame(const Frame& f);
    asio::awaitable<IoResult<void>> finish() { return stream_->finish(); }
    SendStream& stream() { return *stream_; }

private:
    asio::awaitable<IoResult<void>> write_all(std::string_view bytes);
    std::unique_ptr<SendStream> stream_;
    std::string small_; // header and a small payload go out in one write
};

// Reads frames from a receive stream.
class FrameReader {
public:
    explicit FrameReader(std::unique_ptr<RecvStream> s);
    // The next frame; none at a clean end of the stream (directly after a complete frame).
    asio::awaitable<IoResult<std::optional<Frame>>> read_frame();
    // Lets go of the stream.
    void reset() { stream_.reset(); }

private:
    std::unique_ptr<RecvStream> stream_;
    FrameDecoder decoder_;
    std::string buffer_;
    std::string_view pending_;
};

struct StreamPair {
    std::unique_ptr<RecvStream> recv;
    std::unique_ptr<SendStream> send;
};

// Two connected stream pairs in memory: what one side's send writes, the other side's recv
// reads. Each direction holds at most `capacity` bytes in flight. Thread-safe.
std::pair<StreamPair, StreamPair> memory_duplex(asio::any_io_executor ex,
                                                std::size_t capacity = 64 * 1024);

} // namespace zuvo::tunnel
