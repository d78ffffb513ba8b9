// The circuit breaker of redirect targets: a leader address that failed three times, each
// failure less than 60 s after the one before, is not dialled again until 60 s have passed
// since its last failure. Time is passed in, so tests drive it without waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace zuvo::app::ws {

class CircuitBreaker {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds window{60};
    static constexpr std::uint32_t threshold = 3;

    void record_failure(std::string_view target, Clock::time_point now);
    void record_success(std::string_view target);
    bool is_broken(std::string_view target, Clock::time_point now) const;
    // The failures of the current streak (0 without an entry).
    std::uint32_t failures(std::string_view target) const;

private:
    struct Entry {
        std::uint32_t count = 0;
        Clock::time_point last_failure;
    };
    // Whether less than the window (in whole seconds) lies between `since` and `now`.
    static bool within_window(Clock::time_point since, Clock::time_point now);

    mutable std::mutex mutex_; // held for one map operation, never across a wait
    std::map<std::string, Entry, std::less<>> entries_;
};

// The process-wide breaker every race shares.
CircuitBreaker& redirect_failures();

void record_redirect_target_failure(std::string_view target);
void record_redirect_target_success(std::string_view target);
bool redirect_target_is_circuit_broken(std::string_view target);

} // namespace zuvo::app::ws
