// The pump's reader and writer tasks.
#include <zuvo/tunnel/pump.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zuvo::tunnel {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

bool shutting_down(const detail::ShutdownFlag& f) {
    return f && f->load();
}

// Raises the flag of its execution context when that context shuts down. Registered when the
// first pump of the context starts, so after the strands its streams use, and services shut
// down in the reverse order: the flag is up before any strand or task goes.
class ShutdownService final : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;
    explicit ShutdownService(asio::execution_context& ctx) : service(ctx) {}
    std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);

private:
    void shutdown() override { flag->store(true); }
};

detail::ShutdownFlag shutdown_flag(const asio::any_io_executor& ex) {
    auto& ctx = asio::query(ex, asio::execution::context);
    if (!asio::has_service<ShutdownService>(ctx))
        (void)asio::make_strand(ex); // the strand service first, so it shuts down after ours
    return asio::use_service<ShutdownService>(ctx).flag;
}

} // namespace

FrameSender::~FrameSender() {
    if (!ch_ || shutting_down(shutdown_))
        return;
    // Dropped without close: queue the marker right away when there is room, otherwise on a
    // task of its own, so the writer still learns of it after the frames ahead of it.
    if (ch_->try_send(boost::system::error_code{}, std::optional<Frame>{}))
        return;
    auto ch = std::move(ch_);
    auto ex = ch->get_executor();
    asio::co_spawn(
        ex,
        [ch]() -> asio::awaitable<void> {
            co_await ch->async_send(boost::system::error_code{}, std::optional<Frame>{},
                                    use_tuple);
        },
        asio::detached);
}

asio::awaitable<bool> FrameSender::send(Frame f) {
    if (!ch_ || !ch_->is_open())
        co_return false;
    // Named, not a temporary: g++ 12 destroys some temporaries of a co_await expression twice.
    std::optional<Frame> item(std::move(f));
    auto [ec] = co_await ch_->async_send(boost::system::error_code{}, std::move(item), use_tuple);
    co_return !ec;
}

asio::awaitable<void> FrameSender::close() {
    if (!ch_)
        co_return;
    auto ch = std::move(ch_);
    co_await ch->async_send(boost::system::error_code{}, std::optional<Frame>{}, use_tuple);
}

IncomingFrames::~IncomingFrames() {
    if (!ch_ || shutting_down(shutdown_))
        return;
    ch_->close();
    // The signal belongs to the reader task's executor: emit it there.
    asio::post(ch_->get_executor(), [stop = std::move(stop_reader_)] {
        stop->emit(asio::cancellation_type::terminal);
    });
}

asio::awaitable<std::optional<IoResult<Frame>>> IncomingFrames::next() {
    if (ended_ || !ch_)
        co_return std::nullopt;
    auto [ec, item] = co_await ch_->async_receive(use_tuple);
    if (ec || !item) {
        ended_ = true;
        co_return std::nullopt;
    }
    co_return std::move(item);
}

namespace {

// Delivers one entry upward; false when the consumer is gone.
asio::awaitable<bool> deliver(detail::InChannel& ch, std::optional<IoResult<Frame>> item) {
    auto [ec] = co_await ch.async_send(boost::system::error_code{}, std::move(item), use_tuple);
    co_return !ec;
}

asio::awaitable<void> reader_task(FrameReader reader, std::shared_ptr<detail::InChannel> in,
                                  FrameSender pongs, std::shared_ptr<asio::cancellation_signal>) {
    // A stop request ends the pending read; the steps after it (telling the writer) still run.
    co_await asio::this_coro::throw_if_cancelled(false);
    for (;;) {
        auto r = co_await reader.read_frame();
        if (!r) {
            IoResult<Frame> failure(r.error());
            co_await deliver(*in, std::move(failure));
            break;
        }
        if (!*r)
            break; // clean end
        Frame f = std::move(**r);
        if (auto* ping = std::get_if<frame::Ping>(&f)) {
            Frame pong = frame::Pong{ping->bytes};
            co_await pongs.send(std::move(pong)); // a closed writer is no reason to stop
        }
        const bool is_close = std::holds_alternative<frame::Close>(f);
        IoResult<Frame> item(std::move(f));
        if (!co_await deliver(*in, std::move(item)))
            break;
        if (is_close)
            break;
    }
    reader.reset();
    co_await pongs.close();
    co_await deliver(*in, std::nullopt);
}

asio::awaitable<void> writer_task(FrameWriter writer, std::shared_ptr<detail::OutChannel> out) {
    int open_ends = 2; // the tunnel's and the reader task's
    for (;;) {
        auto [ec, item] = co_await out->async_receive(use_tuple);
        if (ec)
            break;
        if (!item) {
            if (--open_ends > 0)
                continue;
            // Every sending end let go without a Close: say goodbye ourselves.
            const Frame close = frame::Close{};
            co_await writer.write_frame(close);
            co_await writer.finish();
            break;
        }
        if (!co_await writer.write_frame(*item))
            break; // the stream failed: no Close, no finish, queued frames dropped
        if (std::holds_alternative<frame::Close>(*item)) {
            co_await writer.finish();
            break;
        }
    }
    out->close(); // senders now fail: the tunnel is closed
}

} // namespace

PumpEnds spawn_pump(std::unique_ptr<RecvStream> recv, std::unique_ptr<SendStream> send) {
    auto ex = recv->executor();
    auto send_ex = send->executor();
    auto in = std::make_shared<detail::InChannel>(ex, pump_channel_capacity);
    auto out = std::make_shared<detail::OutChannel>(ex, pump_channel_capacity);
    asio::co_spawn(send_ex, writer_task(FrameWriter(std::move(send)), out),
                   asio::detached);
    auto stop = std::make_shared<asio::cancellation_signal>();
    const auto flag = shutdown_flag(ex);
    asio::co_spawn(ex, reader_task(FrameReader(std::move(recv)), in, FrameSender(out, flag), stop),
                   asio::bind_cancellation_slot(stop->slot(), asio::detached));
    return PumpEnds{FrameSender(out, flag), IncomingFrames(in, stop, flag)};
}

} // namespace zuvo::tunnel
