/*
 * Checks when repeated failures mark a target as broken and when that ends. Times are passed in as
 * offsets from a fixed point, so no test sleeps. Each test has its own breaker, and the order of
 * its recorded calls matters.
 */
#include "ws/breaker.hpp"

#include <gtest/gtest.h>

namespace zuvo::app::ws {
namespace breaker_test {

using namespace std::chrono_literals;
using Clock = CircuitBreaker::Clock;

const Clock::time_point t0{};

TEST(CircuitBreaker, StreakCountsFailuresLessThanAWindowApart) {
    CircuitBreaker b;
    b.record_failure("T", t0);
    b.record_failure("T", t0 + 50s);
    b.record_failure("T", t0 + 100s);
    // The streak spans 100 s yet counts three, because each gap is measured from the failure
    // before it, here 50 s.
    EXPECT_EQ(b.failures("T"), 3u);
    EXPECT_TRUE(b.is_broken("T", t0 + 120s));
    EXPECT_TRUE(b.is_broken("T", t0 + 159s + 999ms)); // 59.9 s counts as within the window
    EXPECT_FALSE(b.is_broken("T", t0 + 160s));
    EXPECT_FALSE(b.is_broken("other", t0 + 120s));
}

TEST(CircuitBreaker, GapOfAWindowStartsANewStreak) {
    CircuitBreaker b;
    b.record_failure("T", t0);
    b.record_failure("T", t0 + 60s);
    // A gap of exactly 60 s restarts the count at one, so two more failures are needed to break.
    EXPECT_EQ(b.failures("T"), 1u);
    b.record_failure("T", t0 + 61s);
    b.record_failure("T", t0 + 62s);
    EXPECT_TRUE(b.is_broken("T", t0 + 62s));
}

TEST(CircuitBreaker, ThirdFailureBreaksAndSuccessForgets) {
    CircuitBreaker b;
    b.record_failure("T", t0);
    b.record_failure("T", t0 + 2s);
    EXPECT_FALSE(b.is_broken("T", t0 + 2s));
    b.record_failure("T", t0 + 3s);
    EXPECT_TRUE(b.is_broken("T", t0 + 3s));
    b.record_success("T");
    EXPECT_FALSE(b.is_broken("T", t0 + 3s));
    b.record_failure("T", t0 + 4s);
    EXPECT_EQ(b.failures("T"), 1u);
    b.record_success("never-failed"); // changes nothing
    EXPECT_EQ(b.failures("T"), 1u);
}

} // namespace
} // namespace zuvo::app::ws
