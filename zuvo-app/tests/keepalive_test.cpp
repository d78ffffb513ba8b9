#include "ws/keepalive.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace zuvo::app::ws {
namespace keepalive_test {

struct RecordingSink : EventSink {
    std::vector<std::string> events;
    void emit(std::string name, boost::json::value payload) override {
        events.push_back(name + " " + boost::json::serialize(payload));
    }
    void when_ready(std::function<void()> ready) override { ready(); }
};

class KeepaliveTest : public ::testing::Test {
protected:
    AppState state{{}};
    RecordingSink sink;
    std::uint64_t now = 1'000'000;
    std::chrono::steady_clock::time_point start{};
    Keepalive k{state, sink, [this] { return now; }, start};
};

TEST_F(KeepaliveTest, StaleAtEveryLateTickFreshOnce) {
    state.last_pong_ms = now;
    now += 15'000;
    k.on_tick(); // pongs arrive: nothing
    now += 15'000;
    k.on_tick(); // exactly 30 s: still fresh
    EXPECT_TRUE(sink.events.empty());
    now += 10'500;
    k.on_tick();
    now += 15'000;
    k.on_tick();
    EXPECT_EQ(sink.events, (std::vector<std::string>{R"(zuvo:connection-stale {"seconds":40})",
                                                     R"(zuvo:connection-stale {"seconds":55})"}));
    EXPECT_TRUE(state.stale.load());
    // A Pong while stale: one fresh event from the reader; the next tick says nothing.
    sink.events.clear();
    record_pong(state, sink, now);
    record_pong(state, sink, now + 1);
    now += 15'000;
    k.on_tick();
    EXPECT_EQ(sink.events, std::vector<std::string>{"zuvo:connection-fresh {}"});
    EXPECT_EQ(state.last_pong_ms.load(), now - 15'000 + 1);
}

TEST_F(KeepaliveTest, InheritedStaleClearsAtTheFirstTickAndClockEdgesCountAsFresh) {
    state.stale = true;
    state.last_pong_ms = now; // connect stored a fresh time
    now += 15'000;
    k.on_tick();
    EXPECT_EQ(sink.events, std::vector<std::string>{"zuvo:connection-fresh {}"});
    // The clock goes back an hour while stale: negative gap, fresh again.
    state.stale = true;
    sink.events.clear();
    now -= 3'600'000;
    k.on_tick();
    EXPECT_LT(k.last_gap_ms(), 0);
    EXPECT_EQ(sink.events, std::vector<std::string>{"zuvo:connection-fresh {}"});
    // No Pong time recorded: gap 0.
    state.last_pong_ms = 0;
    sink.events.clear();
    now += 99'000'000;
    k.on_tick();
    EXPECT_EQ(k.last_gap_ms(), 0);
    EXPECT_TRUE(sink.events.empty());
}

TEST_F(KeepaliveTest, TicksFollowAFixedGrid) {
    EXPECT_EQ(k.next_tick(), start + std::chrono::seconds(15));
    k.on_tick();
    k.on_tick();
    EXPECT_EQ(k.next_tick(), start + std::chrono::seconds(45));
}

} // namespace
} // namespace zuvo::app::ws
