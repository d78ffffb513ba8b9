// Frame reader and writer over byte streams, and the in-memory duplex.
#include <zuvo/tunnel/stream.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <deque>
#include <mutex>

namespace zuvo::tunnel {

namespace {
constexpr std::size_t small_payload = 16 * 1024;
// Serves both as the size of the read buffer and as the limit from which a payload remainder
// bypasses that buffer.
constexpr std::size_t read_chunk = 64 * 1024;
} // namespace

asio::awaitable<IoResult<void>> FrameWriter::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        auto n = co_await stream_->write_some({bytes.data(), bytes.size()});
        if (!n)
            co_return n.error();
        if (*n == 0)
            co_return IoError{IoErrorKind::write_zero, "failed to write whole buffer"};
        // The clamp matters because remove_prefix with more than the view's size is undefined
        // behaviour.
        bytes.remove_prefix(std::min(*n, bytes.size()));
    }
    co_return IoResult<void>{};
}

// The header is encoded before anything is written, so a frame that cannot be encoded leaves the
// stream untouched. A payload of 16,384 bytes is still joined to its header; one of 16,385 goes
// out separately after it.
asio::awaitable<IoResult<void>> FrameWriter::write_frame(const Frame& f) {
    auto header = encode_header(f);
    if (!header)
        co_return header.error();
    const std::string_view payload = payload_of(f);
    if (payload.size() <= small_payload) {
        // A small frame goes out as one write: fewer records on an encrypted stream.
        small_.assign(header->data(), header->size());
        small_.append(payload);
        co_return co_await write_all(small_);
    }
    if (auto r = co_await write_all({header->data(), header->size()}); !r)
        co_return r;
    co_return co_await write_all(payload);
}

// The buffer is sized once and keeps that size, since pending_ points into it between calls.
FrameReader::FrameReader(std::unique_ptr<RecvStream> s) : stream_(std::move(s)) {
    buffer_.resize(read_chunk);
}

// Returns a frame, an error, or an empty optional when the stream ends and the decoder has no
// complaint about it. One read may bring several frames, so decoding what is pending comes before
// any new read.
asio::awaitable<IoResult<std::optional<Frame>>> FrameReader::read_frame() {
    for (;;) {
        auto step = decoder_.decode(pending_);
        if (auto* f = std::get_if<Frame>(&step))
            co_return std::optional<Frame>(std::move(*f));
        if (auto* e = std::get_if<IoError>(&step))
            co_return std::move(*e);
        // Tested after decoding, so frames that were already buffered can still be returned once
        // the stream is gone.
        if (!stream_)
            co_return IoError{IoErrorKind::broken_pipe, "tunnel stream released"};
        // The rest of a large payload is read straight into it, in reads that grow with what
        // has arrived.
        if (decoder_.payload_remaining() >= read_chunk) {
            // One direct read is limited to 16 MiB. With 200 KiB outstanding and 150 KiB received,
            // the remaining 50 KiB is below read_chunk and the next turn uses buffer_ instead.
            auto room = decoder_.payload_space(std::size_t(16) << 20);
            auto n = co_await stream_->read_some(room);
            const std::size_t got = n ? *n : 0;
            // Committed before the error check, so payload_space is paired with a commit even when
            // the read fails and got is 0.
            auto done = decoder_.commit_payload(got);
            if (!n)
                co_return n.error();
            if (got == 0) {
                if (auto e = decoder_.end())
                    co_return std::move(*e);
                co_return std::optional<Frame>{};
            }
            if (auto* f = std::get_if<Frame>(&done))
                co_return std::optional<Frame>(std::move(*f));
            if (auto* e = std::get_if<IoError>(&done))
                co_return std::move(*e);
            continue;
        }
        auto n = co_await stream_->read_some({buffer_.data(), buffer_.size()});
        if (!n)
            co_return n.error();
        if (*n == 0) {
            if (auto e = decoder_.end())
                co_return std::move(*e);
            co_return std::optional<Frame>{};
        }
        // This overwrites the old view, so it relies on decode having used up pending_ whenever it
        // gives neither a frame nor an error.
        pending_ = std::string_view(buffer_.data(), *n);
    }
}

// ---------------------------------------------------------------------------------------------
// In-memory duplex

namespace {

using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// One direction: a bounded byte queue. Waiting uses one-slot channels as wake-up tokens; a
// token sent while nobody waits is kept, so no wake-up is lost.
struct Pipe {
    explicit Pipe(asio::any_io_executor ex, std::size_t cap)
        : ex(ex), capacity(cap), readable(ex, 1), writable(ex, 1) {}
    asio::any_io_executor ex;
    std::size_t capacity;
    // Guards bytes, finished and reader_gone. The channels are awaited without it.
    std::mutex mutex;
    std::deque<char> bytes;
    bool finished = false;    // the writer finished or is gone
    bool reader_gone = false; // writes fail from now on
    Signal readable, writable;

    // A failed try_send is ignored: if the slot is full, a token is already there. Tokens may be
    // stale, so a woken side checks the state again.
    static void wake(Signal& s) { s.try_send(boost::system::error_code{}); }
};

class PipeRecv final : public RecvStream {
public:
    explicit PipeRecv(std::shared_ptr<Pipe> p) : pipe_(std::move(p)) {}
    // A writer may be waiting on a full queue that nobody will drain now; the token lets it wake
    // and see reader_gone.
    ~PipeRecv() override {
        std::lock_guard lock(pipe_->mutex);
        pipe_->reader_gone = true;
        Pipe::wake(pipe_->writable);
    }
    asio::awaitable<IoResult<std::size_t>> read_some(std::span<char> into) override {
        for (;;) {
            {
                // The inner block releases the lock before the await below; holding it across a
                // suspension would block the other end.
                std::lock_guard lock(pipe_->mutex);
                // Checked before finished, so bytes queued before the writer ended are still
                // delivered. With 10 bytes queued and room for 4, 4 are returned and 6 stay.
                if (!pipe_->bytes.empty()) {
                    const std::size_t n = std::min(into.size(), pipe_->bytes.size());
                    std::copy_n(pipe_->bytes.begin(), n, into.begin());
                    pipe_->bytes.erase(pipe_->bytes.begin(), pipe_->bytes.begin() + n);
                    Pipe::wake(pipe_->writable);
                    co_return n;
                }
                if (pipe_->finished)
                    co_return std::size_t{0};
            }
            // as_tuple delivers a channel failure as a value, which becomes an IoError, rather
            // than as an exception.
            auto [ec] = co_await pipe_->readable.async_receive(asio::as_tuple(asio::use_awaitable));
            if (ec)
                co_return IoError{IoErrorKind::other, ec.message()};
        }
    }
    asio::any_io_executor executor() const override { return pipe_->ex; }

private:
    std::shared_ptr<Pipe> pipe_;
};

class PipeSend final : public SendStream {
public:
    explicit PipeSend(std::shared_ptr<Pipe> p) : pipe_(std::move(p)) {}
    // Dropping the writer looks the same to the reader as finish: the queued bytes, then 0.
    ~PipeSend() override { mark_finished(); }
    asio::awaitable<IoResult<std::size_t>> write_some(std::span<const char> in) override {
        for (;;) {
            {
                std::lock_guard lock(pipe_->mutex);
                if (pipe_->reader_gone)
                    co_return IoError{IoErrorKind::broken_pipe, "stream closed by peer"};
                if (pipe_->finished)
                    co_return IoError{IoErrorKind::broken_pipe, "stream already finished"};
                // Cannot wrap around, because an insert never exceeds the room. With capacity 8
                // and 6 bytes queued, a write of 5 takes 2 and leaves 3 to the caller.
                const std::size_t room = pipe_->capacity - pipe_->bytes.size();
                if (room > 0) {
                    const std::size_t n = std::min(room, in.size());
                    pipe_->bytes.insert(pipe_->bytes.end(), in.begin(), in.begin() + n);
                    Pipe::wake(pipe_->readable);
                    co_return n;
                }
            }
            auto [ec] = co_await pipe_->writable.async_receive(asio::as_tuple(asio::use_awaitable));
            if (ec)
                co_return IoError{IoErrorKind::other, ec.message()};
        }
    }
    asio::awaitable<IoResult<void>> finish() override {
        mark_finished();
        co_return IoResult<void>{};
    }
    asio::any_io_executor executor() const override { return pipe_->ex; }

private:
    void mark_finished() {
        std::lock_guard lock(pipe_->mutex);
        pipe_->finished = true;
        Pipe::wake(pipe_->readable);
    }
    std::shared_ptr<Pipe> pipe_;
};

} // namespace

// The pipes are crossed: a writes into ab, which b reads, and b writes into ba, which a reads. The
// capacity applies to each direction separately, and a pipe lives until both of its ends are
// destroyed.
std::pair<StreamPair, StreamPair> memory_duplex(asio::any_io_executor ex, std::size_t capacity) {
    auto ab = std::make_shared<Pipe>(ex, capacity);
    auto ba = std::make_shared<Pipe>(ex, capacity);
    StreamPair a{std::make_unique<PipeRecv>(ba), std::make_unique<PipeSend>(ab)};
    StreamPair b{std::make_unique<PipeRecv>(ab), std::make_unique<PipeSend>(ba)};
    return {std::move(a), std::move(b)};
}

} // namespace zuvo::tunnel
