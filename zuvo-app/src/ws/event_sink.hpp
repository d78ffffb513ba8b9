#pragma once
// The one way for events to reach the page: named "zuvo:" events with a JSON payload.

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::app {

class EventSink {
public:
    virtual ~EventSink();

    // Queues the event `name` (for example "zuvo:session-output") for the page. Safe from any
    // thread; never blocks. After the page is gone, events are dropped.
    virtual void emit(std::string name, boost::json::value payload) = 0;

    // Terminal output of a session: the event "zuvo:output" {data, seq, session_id}. A sink
    // may carry the text beside its other events rather than inside their JSON; this one
    // emits it as that event.
    virtual void emit_output(std::string session_id, std::uint64_t seq, std::string data);

    // The event `name` whose `payload` (an object) also holds the list of strings `lines`
    // under `key`. A sink may carry the lines beside the JSON as plain text; this one puts
    // them into the payload, the keys in ascending order.
    virtual void emit_lines(std::string name, boost::json::value payload, std::string_view key,
                            std::vector<std::string> lines);

    // Calls `ready` exactly once, from any thread, as soon as the bytes waiting for the page
    // are below the sink's limit (at once, on this thread, when they already are). A reader
    // that produces events asks before each read, so a slow page slows the socket.
    virtual void when_ready(std::function<void()> ready) = 0;

    // Drops the events that wait for the page and were not handed to it yet, and lets waiting
    // readers go on. A sink that keeps nothing waiting does nothing.
    virtual void drop_waiting() {}

    // Blocks the calling thread until `when_ready` would call back. Never on the main thread.
    void wait_ready();
};

} // namespace zuvo::app
