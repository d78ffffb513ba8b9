// An in-memory message sink and stream for tests that need no socket: the stream yields
// scripted items (then ends, or hangs until cancelled); the sink records what it is given and
// can be held shut or made to fail.
#pragma once

#include "ws/message.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <vector>

namespace zuvo::app::testing {

using ws::WsMessage;

struct ScriptItem {
    std::optional<util::Result<WsMessage>> item; // none: the end of the stream
    std::chrono::milliseconds delay{0};          // waited before the item is given
};

class ScriptedStream final : public ws::MessageStream {
public:
    ScriptedStream(std::deque<ScriptItem> script, bool hang_at_end)
        : script_(std::move(script)), hang_(hang_at_end) {}

    boost::asio::awaitable<std::optional<util::Result<WsMessage>>> next() override {
        auto ex = co_await boost::asio::this_coro::executor;
        if (script_.empty()) {
            if (hang_) {
                boost::asio::steady_timer forever(ex, std::chrono::hours(24));
                co_await forever.async_wait(boost::asio::use_awaitable); // ends by cancellation
            }
            co_return std::nullopt;
        }
        auto s = std::move(script_.front());
        script_.pop_front();
        if (s.delay.count() > 0) {
            boost::asio::steady_timer t(ex, s.delay);
            co_await t.async_wait(boost::asio::use_awaitable);
        }
        co_return std::move(s.item);
    }

private:
    std::deque<ScriptItem> script_;
    bool hang_;
};

inline ScriptItem text(std::string s, std::chrono::milliseconds delay = {}) {
    return {util::Result<WsMessage>(WsMessage::text(std::move(s))), delay};
}
inline ScriptItem msg(WsMessage m) {
    return {util::Result<WsMessage>(std::move(m)), {}};
}

// What a recording sink saw, shared with the test after the sink was moved away.
struct SinkLog {
    std::vector<WsMessage> sent;
    bool closed = false;
    bool held = false; // sends wait until released
    bool fail = false; // sends fail
    bool hang = false; // sends never complete (until cancelled)
    std::shared_ptr<boost::asio::steady_timer> gate;
    void release() {
        held = false;
        if (gate)
            gate->cancel();
    }
};

class RecordingSink final : public ws::MessageSink {
public:
    explicit RecordingSink(std::shared_ptr<SinkLog> log) : log_(std::move(log)) {}

    boost::asio::awaitable<util::Result<void>> ready() override { co_return util::Result<void>{}; }
    boost::asio::awaitable<util::Result<void>> send(WsMessage m) override {
        auto ex = co_await boost::asio::this_coro::executor;
        while (log_->held || log_->hang) {
            log_->gate = std::make_shared<boost::asio::steady_timer>(ex, std::chrono::hours(24));
            auto gate = log_->gate;
            co_await gate->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
            // The timer ends here, with its io_context still alive, not with the log.
            if (log_->gate == gate)
                log_->gate.reset();
            auto cs = co_await boost::asio::this_coro::cancellation_state;
            if (cs.cancelled() != boost::asio::cancellation_type::none)
                co_return util::Error::msg("cancelled");
        }
        if (log_->fail)
            co_return util::Error::msg("broken pipe");
        log_->sent.push_back(std::move(m));
        co_return util::Result<void>{};
    }
    boost::asio::awaitable<util::Result<void>> flush() override { co_return util::Result<void>{}; }
    boost::asio::awaitable<util::Result<void>> close() override {
        log_->closed = true;
        co_return util::Result<void>{};
    }

private:
    std::shared_ptr<SinkLog> log_;
};

} // namespace zuvo::app::testing
