/*
 * Supplies the parts of an event sink that need no knowledge of the page: the default output and
 * line events each build one JSON object and hand it to the virtual `emit`, and `wait_ready` turns
 * the callback of `when_ready` into a blocking wait.
 */
#include "ws/event_sink.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <zuvo/protocol/value_writer.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace zuvo::app {

EventSink::~EventSink() = default;

void EventSink::emit_output(std::string session_id, std::uint64_t seq, std::string data) {
    boost::json::object event;
    event.reserve(3);
    event.emplace("data", std::move(data));
    event.emplace("seq", seq);
    event.emplace("session_id", std::move(session_id));
    emit("zuvo:output", std::move(event));
}

void EventSink::emit_lines(std::string name, boost::json::value payload, std::string_view key,
                           std::vector<std::string> lines) {
    boost::json::array list;
    list.reserve(lines.size());
    for (auto& l : lines)
        list.emplace_back(std::move(l));
    // The keys stay owned by `payload` until the sorted object has copied them.
    auto& fields = payload.as_object();
    zuvo::protocol::detail::ValueMembers members;
    members.reserve(fields.size() + 1);
    for (auto& [k, v] : fields)
        members.emplace_back(k, std::move(v));
    members.emplace_back(key, std::move(list));
    auto event = zuvo::protocol::detail::sorted_object(members);
    emit(std::move(name), std::move(event));
}

void EventSink::wait_ready() {
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
    };
    // Shared with the callback, which may still be releasing the mutex on another thread when this
    // function returns.
    auto gate = std::make_shared<Gate>();
    // The mutex must not be held here: `when_ready` may call back at once on this thread.
    when_ready([gate] {
        std::lock_guard lock(gate->m);
        gate->open = true;
        gate->cv.notify_all();
    });
    std::unique_lock lock(gate->m);
    // The flag covers a callback that ran before the wait began.
    gate->cv.wait(lock, [&] { return gate->open; });
}

} // namespace zuvo::app
