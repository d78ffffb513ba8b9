#include "ws/event_sink.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace zuvo::app {

EventSink::~EventSink() = default;

void EventSink::wait_ready() {
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    when_ready([gate] {
        std::lock_guard lock(gate->m);
        gate->open = true;
        gate->cv.notify_all();
    });
    std::unique_lock lock(gate->m);
    gate->cv.wait(lock, [&] { return gate->open; });
}

} // namespace zuvo::app
