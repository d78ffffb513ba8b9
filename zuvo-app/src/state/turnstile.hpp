// One command at a time: a queue of waiters that are let through in arrival order. The reply
// slots that carry no request identity are used through one, so a second request never
// replaces the first one's waiter.
#pragma once

#include <zuvo/util/oneshot.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace zuvo::app {

class Turnstile {
public:
    // Held while it is a command's turn; the next waiter goes through when it is destroyed.
    class Turn {
    public:
        explicit Turn(Turnstile* t) : t_(t) {}
        Turn(Turn&& o) noexcept : t_(std::exchange(o.t_, nullptr)) {}
        Turn& operator=(Turn&&) = delete;
        ~Turn() {
            if (t_)
                t_->leave();
        }

    private:
        Turnstile* t_;
    };

    // Waits until every earlier caller has left. A caller must not be cancelled while it
    // waits here (its turn would pass to nobody); commands are never cancelled.
    boost::asio::awaitable<Turn> enter() {
        auto ex = co_await boost::asio::this_coro::executor;
        std::optional<util::OneshotReceiver<bool>> wait;
        {
            std::lock_guard lock(mutex_);
            if (!busy_) {
                busy_ = true;
                co_return Turn(this);
            }
            auto [tx, rx] = util::make_oneshot<bool>(ex);
            waiters_.push_back(std::move(tx));
            wait.emplace(std::move(rx));
        }
        co_await wait->receive();
        co_return Turn(this);
    }

private:
    // Hands the turn to the first waiter, or marks the turnstile free.
    void leave() {
        std::optional<util::OneshotSender<bool>> next;
        {
            std::lock_guard lock(mutex_);
            if (waiters_.empty()) {
                busy_ = false;
                return;
            }
            next.emplace(std::move(waiters_.front()));
            waiters_.pop_front();
        }
        next->send(true);
    }

    std::mutex mutex_;
    bool busy_ = false;
    std::deque<util::OneshotSender<bool>> waiters_;
};

} // namespace zuvo::app
