#pragma once
// The event queue behind the window's event sink, free of GTK so that tests can drive it with
// a fake main loop. Events from any thread are queued; one flush per main-loop turn hands the
// queued events to the page as one batch; the next batch waits until the page has taken the
// last one; and while too many bytes wait, readers are held back.

#include "ws/event_sink.hpp"

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zuvo::app {

class EventBatcher final : public EventSink {
public:
    // Runs `fn` on the main loop: after `delay_ms` milliseconds, or when idle for 0.
    using Post = std::function<void(std::function<void()> fn, unsigned delay_ms)>;
    // A batch for the page. Terminal output travels as plain text beside the JSON, so the
    // page neither parses nor unescapes it: `out` is the text of every output event, one after
    // another, and `meta` has a line "session-id seq length" per output event (the length in
    // UTF-16 code units, as the page counts). `json` is the JSON text of the events in order,
    // [name, payload] pairs with an output event standing as its index; it is empty when the
    // batch holds output only. An event whose list of lines travels beside the JSON too stands
    // as [name, payload, key]: its lines follow in `out`, joined by line feeds, and its line
    // in `meta` is "count length" (the number of lines, then the text's length).
    struct Batch {
        std::string json;
        std::string meta;
        std::string out;
    };
    // Hands a batch to the page, on the main loop. `done(true)` once the page has taken it,
    // `done(false)` when the page was not ready (the batch is offered again later).
    using Deliver = std::function<void(const Batch& batch, std::function<void(bool)> done)>;

    struct Limits {
        std::size_t waiting_bytes = 8u << 20; // readers wait at or above this
        std::size_t batch_bytes = 1u << 20;   // a batch stops growing past this
        unsigned retry_ms = 50;               // delay before a batch the page refused
    };

    EventBatcher(Post post, Deliver deliver, Limits limits);
    EventBatcher(Post post, Deliver deliver)
        : EventBatcher(std::move(post), std::move(deliver), Limits{}) {}

    void emit(std::string name, boost::json::value payload) override;
    void emit_output(std::string session_id, std::uint64_t seq, std::string data) override;
    void emit_lines(std::string name, boost::json::value payload, std::string_view key,
                    std::vector<std::string> lines) override;
    void when_ready(std::function<void()> ready) override;

    // Drops the queued events and a refused batch (not the one in flight) and releases the
    // waiting readers.
    void drop_waiting() override;

    // A new page replaces the old one (its web process ended and it is loaded again): every
    // event, the batch in flight included, is dropped, the old page's answer for that batch is
    // ignored, and waiting readers go on. Later events go to the new page. On the main loop.
    void restart();

    // Drops what waits, releases every waiting reader, and drops later events: the page is gone.
    void close();

    std::size_t waiting_bytes() const;

private:
    struct Event {
        std::string text; // ["name",payload(,key)], or the session id of an output event
        std::uint64_t seq = 0;
        std::string data{}; // an output event's text, or the lines carried beside the JSON
        bool output = false;
        std::size_t lines = 0; // the number of lines in `data`, for an event with lines
        std::size_t bytes() const { return text.size() + data.size(); }
    };

    void push(Event e);
    void flush(); // main loop
    void finished(bool taken, unsigned epoch);
    void schedule_locked(unsigned delay_ms); // with mu_ held

    const Post post_;
    const Deliver deliver_;
    const Limits limits_;

    mutable std::mutex mu_;
    std::deque<Event> queue_;
    std::size_t waiting_bytes_ = 0; // queued plus in flight
    bool scheduled_ = false;
    bool in_flight_ = false;
    bool closed_ = false;
    Batch batch_; // the batch in flight, or refused and offered again first
    std::size_t batch_bytes_ = 0;
    bool retry_ = false;
    unsigned epoch_ = 0; // counts restarts: an answer of an older page is ignored
    std::vector<std::function<void()>> waiters_;
};

} // namespace zuvo::app
