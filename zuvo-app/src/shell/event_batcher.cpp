#include "shell/event_batcher.hpp"

#include <boost/json/serialize.hpp>

namespace zuvo::app {

EventBatcher::EventBatcher(Post post, Deliver deliver, Limits limits)
    : post_(std::move(post)), deliver_(std::move(deliver)), limits_(limits) {}

void EventBatcher::emit(std::string name, boost::json::value payload) {
    std::string text = "[";
    text += boost::json::serialize(boost::json::value(name));
    text += ',';
    text += boost::json::serialize(payload);
    text += ']';
    std::lock_guard lock(mu_);
    if (closed_)
        return;
    waiting_bytes_ += text.size();
    queue_.push_back({std::move(text)});
    if (!scheduled_ && !in_flight_)
        schedule_locked(0);
}

void EventBatcher::when_ready(std::function<void()> ready) {
    {
        std::lock_guard lock(mu_);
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
        for (const auto& e : queue_)
            waiting_bytes_ -= e.text.size();
        queue_.clear();
        if (retry_ && !in_flight_) {
            waiting_bytes_ -= batch_bytes_;
            batch_.clear();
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
        batch_.clear();
        batch_bytes_ = 0;
        waiting_bytes_ = 0;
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
        batch_.clear();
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
    post_([this] { flush(); }, delay_ms);
}

void EventBatcher::flush() {
    unsigned epoch = 0;
    {
        std::lock_guard lock(mu_);
        scheduled_ = false;
        if (closed_ || in_flight_)
            return;
        if (!retry_) {
            if (queue_.empty())
                return;
            // Everything queued up to the batch size; always at least one event.
            batch_ = "[";
            batch_bytes_ = 0;
            while (!queue_.empty() && (batch_bytes_ == 0 || batch_.size() < limits_.batch_bytes)) {
                if (batch_bytes_ != 0)
                    batch_ += ',';
                batch_ += queue_.front().text;
                batch_bytes_ += queue_.front().text.size();
                queue_.pop_front();
            }
            batch_ += ']';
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
        if (epoch != epoch_)
            return; // the page that got it is gone
        in_flight_ = false;
        if (closed_)
            return;
        if (!taken) {
            retry_ = true;
            schedule_locked(limits_.retry_ms);
            return;
        }
        waiting_bytes_ -= batch_bytes_;
        batch_.clear();
        batch_bytes_ = 0;
        if (waiting_bytes_ < limits_.waiting_bytes)
            ready.swap(waiters_);
        if (!queue_.empty())
            schedule_locked(0);
    }
    for (auto& fn : ready)
        fn();
}

} // namespace zuvo::app
