// The two bounded send queues and their single writer.
#include "ws/priority_sink.hpp"

#include <zuvo/ws/messages.hpp>

#include <boost/asio/co_spawn.hpp>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace zuvo::app::ws {

namespace {
using Queue = asio::experimental::concurrent_channel<void(boost::system::error_code, WsMessage)>;
using Bell = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Named rather than a brace temporary inside co_await expressions, which g++ 12 mishandles.
const boost::system::error_code no_error;
} // namespace

struct PrioritySink::Shared {
    Shared(asio::any_io_executor ex, const QueueLimits& l)
        : priority(ex, l.priority), normal(ex, l.normal), bell(ex, 1) {}
    Queue priority;
    Queue normal;
    // Rung after every message put on a queue and when the last sender is gone: the writer
    // sleeps on it while both queues are empty.
    Bell bell;
    std::atomic<bool> senders_gone{false};

    void ring() { bell.try_send(boost::system::error_code{}); }
};

namespace {

// Takes the next message, priority first; none when the priority queue reports that every
// sender is gone (messages still on the normal queue are then discarded).
std::optional<std::pair<WsMessage, bool>> take(PrioritySink::Shared& s) {
    std::optional<std::pair<WsMessage, bool>> out;
    auto into = [&](bool priority) {
        return [&out, priority](boost::system::error_code ec, WsMessage m) {
            if (!ec)
                out.emplace(std::move(m), priority);
        };
    };
    if (s.priority.try_receive(into(true)))
        return out;
    if (s.senders_gone.load())
        return std::nullopt;
    s.normal.try_receive(into(false));
    return out;
}

asio::awaitable<bool> writer(std::shared_ptr<PrioritySink::Shared> s, SinkPtr sink) {
    bool ended_by_itself = true;
    for (;;) {
        auto next = take(*s);
        if (!next) {
            if (s->senders_gone.load())
                break;
            auto [ec] = co_await s->bell.async_receive(use_tuple);
            if (ec) {
                ended_by_itself = false; // aborted
                break;
            }
            continue;
        }
        auto& [m, priority] = *next;
        auto step = co_await sink->ready();
        if (step)
            step = co_await sink->send(std::move(m));
        if (step)
            step = co_await sink->flush();
        if (!step) {
            auto cs = co_await asio::this_coro::cancellation_state;
            if (cs.cancelled() != asio::cancellation_type::none) {
                ended_by_itself = false;
                break;
            }
            spdlog::warn("ws writer: send failed ({}) error={}", priority ? "priority" : "normal",
                         step.error().message());
            break;
        }
    }
    if (ended_by_itself)
        spdlog::debug("ws writer task exiting");
    // Every later send fails with "ws writer task gone"; queued messages are discarded.
    s->priority.close();
    s->normal.close();
    co_return ended_by_itself;
}

util::Result<void> writer_gone(boost::system::error_code ec) {
    return util::Error::system(ec).context("ws writer task gone");
}

} // namespace

std::pair<std::shared_ptr<PrioritySink>, PrioritySink::WriterTask>
PrioritySink::spawn(asio::any_io_executor ex, SinkPtr sink, QueueLimits limits) {
    auto shared = std::make_shared<Shared>(ex, limits);
    auto task = WriterTask::spawn(ex, writer(shared, std::move(sink)));
    return {std::shared_ptr<PrioritySink>(new PrioritySink(shared, limits)), std::move(task)};
}

PrioritySink::~PrioritySink() {
    shared_->senders_gone.store(true);
    shared_->ring();
}

asio::awaitable<util::Result<void>> PrioritySink::send_priority(WsMessage m) {
    auto [ec] = co_await shared_->priority.async_send(no_error, std::move(m), use_tuple);
    if (ec)
        co_return writer_gone(ec);
    shared_->ring();
    co_return util::Result<void>{};
}

asio::awaitable<util::Result<void>> PrioritySink::send_normal(WsMessage m) {
    boost::system::error_code ec;
    if (limits_.normal_wait) {
        // A full queue makes the sender wait, but not without end.
        auto sent = co_await util::with_deadline(
            shared_->normal.async_send(no_error, std::move(m), use_tuple), *limits_.normal_wait);
        if (!sent)
            co_return util::Error::msg(fmt::format(
                "ws send queue full: the connection took no message for {} s",
                std::chrono::duration_cast<std::chrono::seconds>(*limits_.normal_wait).count()));
        ec = std::get<0>(*sent);
    } else {
        std::tie(ec) = co_await shared_->normal.async_send(no_error, std::move(m), use_tuple);
    }
    if (ec)
        co_return writer_gone(ec);
    shared_->ring();
    co_return util::Result<void>{};
}

asio::awaitable<util::Result<void>> send_client_msg(PrioritySink& sink,
                                                    const protocol::ClientMessage& m) {
    auto text = protocol::serialize(m);
    if (!text)
        co_return zuvo::ws::unsendable(text.error());
    co_return co_await sink.send_normal(WsMessage::text(std::move(*text)));
}

asio::awaitable<util::Result<void>> send_client_msg_priority(PrioritySink& sink,
                                                             const protocol::ClientMessage& m) {
    auto text = protocol::serialize(m);
    if (!text)
        co_return zuvo::ws::unsendable(text.error());
    co_return co_await sink.send_priority(WsMessage::text(std::move(*text)));
}

} // namespace zuvo::app::ws
