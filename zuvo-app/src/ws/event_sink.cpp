#include "ws/event_sink.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>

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
    auto& fields = payload.as_object();
    std::vector<std::pair<std::string, boost::json::value>> members;
    members.reserve(fields.size() + 1);
    for (auto& [k, v] : fields)
        members.emplace_back(std::string(k), std::move(v));
    members.emplace_back(std::string(key), std::move(list));
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    boost::json::object event;
    event.reserve(members.size());
    for (auto& [k, v] : members)
        event.emplace(k, std::move(v));
    emit(std::move(name), std::move(event));
}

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
