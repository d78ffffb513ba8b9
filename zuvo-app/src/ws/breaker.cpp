// The redirect-target circuit breaker.
#include "ws/breaker.hpp"

namespace zuvo::app::ws {

bool CircuitBreaker::within_window(Clock::time_point since, Clock::time_point now) {
    // Whole seconds: 59.9 s still counts as within the window.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - since);
    // The cast cuts towards zero, so exactly 60 s is outside. A `since` later than `now` gives a
    // negative span and counts as inside.
    return elapsed < window;
}

void CircuitBreaker::record_failure(std::string_view target, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(target);
    // A new entry starts at 0 with the current time, so the branch below finds it within the
    // window and raises it to 1.
    if (it == entries_.end())
        it = entries_.emplace(std::string(target), Entry{0, now}).first;
    auto& e = it->second;
    if (within_window(e.last_failure, now)) {
        // Stopping at the maximum prevents a wrap to 0, which would close the breaker.
        if (e.count < UINT32_MAX)
            ++e.count;
    } else {
        e.count = 1;
    }
    // Each failure restarts the window: failures at 0, 50 and 100 s make a streak of 3.
    e.last_failure = now;
}

void CircuitBreaker::record_success(std::string_view target) {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(target); it != entries_.end())
        entries_.erase(it);
}

bool CircuitBreaker::is_broken(std::string_view target, Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(target);
    return it != entries_.end() && within_window(it->second.last_failure, now) &&
           it->second.count >= threshold;
}

// Takes no time, so an expired streak is still reported until the next failure or success.
std::uint32_t CircuitBreaker::failures(std::string_view target) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(target);
    return it == entries_.end() ? 0 : it->second.count;
}

CircuitBreaker& redirect_failures() {
    // Built on first use; the language makes that initialisation thread-safe.
    static CircuitBreaker breaker;
    return breaker;
}

void record_redirect_target_failure(std::string_view target) {
    redirect_failures().record_failure(target, CircuitBreaker::Clock::now());
}
void record_redirect_target_success(std::string_view target) {
    redirect_failures().record_success(target);
}
bool redirect_target_is_circuit_broken(std::string_view target) {
    return redirect_failures().is_broken(target, CircuitBreaker::Clock::now());
}

} // namespace zuvo::app::ws
