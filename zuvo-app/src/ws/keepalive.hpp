// The keep-alive judgement of a live connection, without I/O: every tick compares the time
// since the last Pong with the threshold, marks the connection stale (keeping it open) or fresh
// again, and tells the user interface once per change back to fresh. The task that drives it
// sends the Ping after each tick.
#pragma once

#include "state/state.hpp"
#include "ws/event_sink.hpp"

#include <chrono>
#include <cstdint>
#include <functional>

namespace zuvo::app::ws {

class Keepalive {
public:
    static constexpr std::chrono::seconds tick_period{15};
    static constexpr std::int64_t stale_after_ms = 30'000; // a longer gap is stale

    // `now_ms`: wall-clock milliseconds since the UNIX epoch (0 before the epoch).
    Keepalive(AppState& state, EventSink& sink, std::function<std::uint64_t()> now_ms,
              std::chrono::steady_clock::time_point start);

    // When the next tick is due: a fixed grid from the start, the first tick one period after
    // it. A late driver takes missed ticks back to back.
    std::chrono::steady_clock::time_point next_tick() const;

    // Judges one tick: "zuvo:connection-stale" {"seconds"} at every tick over the threshold,
    // "zuvo:connection-fresh" {} at the first tick within it after a stale one.
    void on_tick();

    // The gap judged by the last tick (negative when the clock went back).
    std::int64_t last_gap_ms() const { return last_gap_ms_; }

private:
    AppState& state_;
    EventSink& sink_;
    std::function<std::uint64_t()> now_ms_;
    std::chrono::steady_clock::time_point start_;
    std::uint64_t ticks_ = 0;
    std::int64_t last_gap_ms_ = 0;
};

// The reader's half, on every Pong: records its time and, when the connection was stale, says
// "zuvo:connection-fresh" (once: whichever of the two sees the flag first reports it).
void record_pong(AppState& state, EventSink& sink, std::uint64_t now_ms);

} // namespace zuvo::app::ws
