/*
 * Collects events from any thread and hands them to the page in batches, one batch at a time. The
 * emit calls turn each event into text and queue it; a flush on the main loop builds a batch and
 * delivers it, and the page's answer either frees the batch and schedules the next or keeps it for
 * another try. The byte count covers the queue and the current batch, and decides when readers are
 * held. One mutex guards this state; delivery and reader callbacks run outside it, so they may
 * call back in.
 */
#include "shell/event_batcher.hpp"

#include <boost/json/serialize.hpp>

namespace zuvo::app {

namespace {

// The length in UTF-16 code units of valid UTF-8: one per character, two for a character
// beyond the basic plane (a four-byte sequence).
std::size_t utf16_length(const std::string& s) {
    // Continuation bytes (10xxxxxx) add nothing: C3 A9 counts 1, while F0 9F 98 80 counts 1 for
    // its lead byte and 1 more for the surrogate pair.
    std::size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80)
            ++n;
        if (c >= 0xF0)
            ++n;
    }
    return n;
}

} // namespace

EventBatcher::EventBatcher(Post post, Deliver deliver, Limits limits)
    : post_(std::move(post)), deliver_(std::move(deliver)), limits_(limits) {}

void EventBatcher::emit(std::string name, boost::json::value payload) {
    std::string text = "[";
    text += boost::json::serialize(boost::json::value(name));
    text += ',';
    text += boost::json::serialize(payload);
    text += ']';
    push({std::move(text)});
}

void EventBatcher::emit_output(std::string session_id, std::uint64_t seq, std::string data) {
    // A page string cannot carry NUL through the plain path: such text goes as JSON.
    if (data.find('\0') != std::string::npos)
        return EventSink::emit_output(std::move(session_id), seq, std::move(data));
    push({std::move(session_id), seq, std::move(data), true});
}

void EventBatcher::emit_lines(std::string name, boost::json::value payload, std::string_view key,
                              std::vector<std::string> lines) {
    // Lines are told apart by line feeds, and a page string cannot carry NUL: lines holding
    // either go as JSON. No lines at all go as JSON too (nothing to gain).
    std::size_t size = 0;
    for (const auto& l : lines) {
        if (l.find_first_of(std::string_view("\n\0", 2)) != std::string::npos)
            return EventSink::emit_lines(std::move(name), std::move(payload), key, std::move(lines));
        size += l.size() + 1;
    }
    if (lines.empty())
        return EventSink::emit_lines(std::move(name), std::move(payload), key, std::move(lines));
    Event e;
    e.text = "[";
    e.text += boost::json::serialize(boost::json::value(name));
    e.text += ',';
    e.text += boost::json::serialize(payload);
    e.text += ',';
    e.text += boost::json::serialize(boost::json::value(key));
    e.text += ']';
    e.data.reserve(size);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != 0)
            e.data += '\n';
        e.data += lines[i];
    }
    // A count above zero is how flush() knows that this event has text beside the JSON. It also
    // tells one empty line (count 1, length 0) from no lines.
    e.lines = lines.size();
    push(std::move(e));
}

void EventBatcher::push(Event e) {
    std::lock_guard lock(mu_);
    if (closed_)
        return;
    waiting_bytes_ += e.bytes();
    queue_.push_back(std::move(e));
    // With a flush pending or a batch in flight nothing is posted: that flush, or finished(),
    // takes care of this event.
    if (!scheduled_ && !in_flight_)
        schedule_locked(0);
}

void EventBatcher::when_ready(std::function<void()> ready) {
    {
        std::lock_guard lock(mu_);
        // Below the limit, or after close(), `ready` runs at once on the caller's thread;
        // otherwise it is kept until enough bytes have drained.
        if (!closed_ && waiting_bytes_ >= limits_.waiting_bytes) {
            waiters_.push_back(std::move(ready));
            return;
        }
    }
    ready();
}

void EventBatcher::drop_waiting() {
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard lock(mu_);
        // Only the queued bytes are taken off; a batch in flight stays counted until finished()
        // subtracts it.
        for (const auto& e : queue_)
            waiting_bytes_ -= e.bytes();
        queue_.clear();
        // The retry already posted still runs; it then finds no refused batch and sends whatever
        // is queued by that time.
        if (retry_ && !in_flight_) {
            waiting_bytes_ -= batch_bytes_;
            batch_ = {};
            batch_bytes_ = 0;
            retry_ = false;
        }
        if (waiting_bytes_ < limits_.waiting_bytes)
            ready.swap(waiters_);
    }
    for (auto& fn : ready)
        fn();
}

void EventBatcher::restart() {
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard lock(mu_);
        ++epoch_;
        queue_.clear();
        batch_ = {};
        batch_bytes_ = 0;
        waiting_bytes_ = 0;
        // scheduled_ keeps its value: a flush posted before the restart still comes, and clearing
        // the flag would post a second one.
        in_flight_ = false;
        retry_ = false;
        ready.swap(waiters_);
    }
    for (auto& fn : ready)
        fn();
}

void EventBatcher::close() {
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        queue_.clear();
        batch_ = {};
        waiting_bytes_ = 0;
        ready.swap(waiters_);
    }
    for (auto& fn : ready)
        fn();
}

std::size_t EventBatcher::waiting_bytes() const {
    std::lock_guard lock(mu_);
    return waiting_bytes_;
}

void EventBatcher::schedule_locked(unsigned delay_ms) {
    scheduled_ = true;
    // Runs with mu_ held, and flush() locks mu_ too, so post_ must queue the call and never run it
    // on the spot.
    post_([this] { flush(); }, delay_ms);
}

void EventBatcher::flush() {
    unsigned epoch = 0;
    {
        std::lock_guard lock(mu_);
        scheduled_ = false;
        if (closed_ || in_flight_)
            return;
        // A refused batch is sent again unchanged and ahead of the queue, which keeps the events
        // in order.
        if (!retry_) {
            if (queue_.empty())
                return;
            // Everything queued up to the batch size; always at least one event.
            batch_ = {};
            batch_bytes_ = 0;
            std::string json = "[";
            bool only_output = true;
            // The first event is taken whatever its size. With a limit of 100 and events of 60
            // bytes, the second is taken too (60 + 1 is below 100) and the third is not (120 + 2).
            std::size_t count = 0;
            std::size_t outputs = 0;
            // The size is counted as the JSON text of the events, brackets and commas too.
            while (!queue_.empty() && (count == 0 || batch_bytes_ + count < limits_.batch_bytes)) {
                Event& e = queue_.front();
                if (count++ != 0)
                    json += ',';
                batch_bytes_ += e.bytes();
                if (e.output) {
                    // Output events are numbered on their own: output, named event, output gives
                    // [0,["name",payload],1]. Events with lines do not advance this number, though
                    // their text shares `out` and `meta` in queue order.
                    json += std::to_string(outputs++);
                    batch_.meta += e.text;
                    batch_.meta += ' ';
                    batch_.meta += std::to_string(e.seq);
                    batch_.meta += ' ';
                    batch_.meta += std::to_string(utf16_length(e.data));
                    batch_.meta += '\n';
                    batch_.out += e.data;
                } else {
                    json += e.text;
                    only_output = false;
                    if (e.lines != 0) {
                        batch_.meta += std::to_string(e.lines);
                        batch_.meta += ' ';
                        batch_.meta += std::to_string(utf16_length(e.data));
                        batch_.meta += '\n';
                        batch_.out += e.data;
                    }
                }
                queue_.pop_front();
            }
            json += ']';
            // A batch of output alone leaves `json` empty, since its indexes would only count up
            // from 0.
            if (!only_output)
                batch_.json = std::move(json);
        }
        retry_ = false;
        in_flight_ = true;
        epoch = epoch_;
    }
    // batch_ is not touched by anyone else while a batch is in flight (`restart` runs on the
    // main loop, as this does).
    deliver_(batch_, [this, epoch](bool taken) { finished(taken, epoch); });
}

void EventBatcher::finished(bool taken, unsigned epoch) {
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard lock(mu_);
        // Tested before in_flight_ is cleared: a late answer of the old page must not mark the new
        // page's batch as finished.
        if (epoch != epoch_)
            return; // the page that got it is gone
        in_flight_ = false;
        if (closed_)
            return;
        if (!taken) {
            // The batch stays in batch_ and in waiting_bytes_, so a page that keeps refusing also
            // keeps the readers held once the limit is reached.
            retry_ = true;
            schedule_locked(limits_.retry_ms);
            return;
        }
        waiting_bytes_ -= batch_bytes_;
        batch_ = {};
        batch_bytes_ = 0;
        // All waiting readers are released together, not one for each freed share of bytes.
        if (waiting_bytes_ < limits_.waiting_bytes)
            ready.swap(waiters_);
        if (!queue_.empty())
            schedule_locked(0);
    }
    for (auto& fn : ready)
        fn();
}

} // namespace zuvo::app
