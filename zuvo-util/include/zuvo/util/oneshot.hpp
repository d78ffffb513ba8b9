// A one-shot reply channel: one sender, one receiver, at most one value. A sender dropped
// without sending wakes the receiver with "closed", so a waiter never hangs on a sender that
// was replaced or forgotten.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <optional>
#include <utility>

namespace zuvo::util {

namespace detail {
template <class T>
using OneshotChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                                          std::optional<T>)>;
}

// The sending half. Movable, not copyable; safe to use from any thread.
template <class T> class OneshotSender {
public:
    OneshotSender() = default;
    explicit OneshotSender(std::shared_ptr<detail::OneshotChannel<T>> ch) : ch_(std::move(ch)) {}
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept {
        if (this != &other) {
            close();
            ch_ = std::move(other.ch_);
        }
        return *this;
    }
    ~OneshotSender() { close(); }

    // Delivers the value; false when this sender was already used or moved from.
    bool send(T value) {
        if (!ch_)
            return false;
        const bool ok =
            ch_->try_send(boost::system::error_code{}, std::optional<T>(std::move(value)));
        ch_.reset(); // a sent value stays buffered for the receiver; nothing is closed
        return ok;
    }

    bool is_open() const { return ch_ != nullptr; }

private:
    void close() {
        if (ch_) {
            ch_->close();
            ch_.reset();
        }
    }
    std::shared_ptr<detail::OneshotChannel<T>> ch_;
};

// The receiving half.
template <class T> class OneshotReceiver {
public:
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotChannel<T>> ch) : ch_(std::move(ch)) {}

    // The value, or nothing when the sender was dropped without sending.
    boost::asio::awaitable<std::optional<T>> receive() {
        auto [ec, value] =
            co_await ch_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec)
            co_return std::nullopt;
        co_return std::move(value);
    }

private:
    std::shared_ptr<detail::OneshotChannel<T>> ch_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot(boost::asio::any_io_executor ex) {
    auto ch = std::make_shared<detail::OneshotChannel<T>>(ex, 1);
    return {OneshotSender<T>(ch), OneshotReceiver<T>(ch)};
}

} // namespace zuvo::util
