// Keep-alive judgement and the Pong record.
#include "ws/keepalive.hpp"

#include <boost/json/object.hpp>
#include <spdlog/spdlog.h>

namespace zuvo::app::ws {

Keepalive::Keepalive(AppState& state, EventSink& sink, std::function<std::uint64_t()> now_ms,
                     std::chrono::steady_clock::time_point start)
    : state_(state), sink_(sink), now_ms_(std::move(now_ms)), start_(start) {}

std::chrono::steady_clock::time_point Keepalive::next_tick() const {
    // Counted from the start, not from the last tick, so delays do not add up: after two ticks the
    // next is due at start + 45 s.
    return start_ + tick_period * static_cast<std::int64_t>(ticks_ + 1);
}

void Keepalive::on_tick() {
    ++ticks_;
    const auto now = static_cast<std::int64_t>(now_ms_());
    const auto last = static_cast<std::int64_t>(state_.last_pong_ms.load());
    // Signed, so a clock set back gives a negative gap, not a huge one; with no Pong time recorded
    // (0) the gap counts as 0 and is not stale.
    const std::int64_t gap = last > 0 ? now - last : 0;
    last_gap_ms_ = gap;
    if (gap > stale_after_ms) {
        state_.stale.store(true);
        spdlog::warn("ws: pong gap exceeds threshold - connection stale (holding) gap_ms={}", gap);
        sink_.emit("zuvo:connection-stale",
                   boost::json::object{{"seconds", static_cast<std::uint64_t>(gap / 1000)}});
        return;
    }
    // Reads and clears the flag in one step, so a Pong recorded at the same moment cannot report
    // the same recovery twice.
    if (state_.stale.exchange(false)) {
        spdlog::info("ws: pong resumed - connection fresh again gap_ms={}", gap);
        sink_.emit("zuvo:connection-fresh", boost::json::object{});
    }
}

void record_pong(AppState& state, EventSink& sink, std::uint64_t now_ms) {
    // Stored before the flag is cleared; otherwise a tick in between could judge the old time and
    // mark the connection stale again.
    state.last_pong_ms.store(now_ms);
    if (state.stale.exchange(false)) {
        spdlog::info("ws reader: pong resumed - connection fresh again");
        sink.emit("zuvo:connection-fresh", boost::json::object{});
    }
}

} // namespace zuvo::app::ws
