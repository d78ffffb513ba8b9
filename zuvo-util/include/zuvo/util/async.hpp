// Small async primitives: blocking work on a separate pool, a deadline on an awaited operation,
// and a background task whose result can be awaited with a time limit.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace zuvo::util {

namespace asio = boost::asio;

// The process-wide pool for blocking work (files, HTTP transfers, child processes).
asio::thread_pool& blocking_pool();

// Runs `fn(cancelled)` on the blocking pool and resumes the caller on its own executor with the
// result. Cancelling the awaiting coroutine sets `cancelled`, which `fn` is expected to poll; the
// await ends when `fn` returns. Exceptions thrown by `fn` are rethrown in the caller.
namespace detail {

template <class R> asio::awaitable<R> unwrap_blocking(asio::awaitable<std::optional<R>> op) {
    std::optional<R> r = co_await std::move(op);
    co_return std::move(*r);
}

} // namespace detail

// (Not a coroutine itself: a coroutine's frame would hold `fn`, often a lambda of the caller's
// file, in a type of this header.)
template <class Fn>
auto run_blocking(Fn fn) -> asio::awaitable<std::invoke_result_t<Fn&, const std::atomic<bool>&>> {
    using R = std::invoke_result_t<Fn&, const std::atomic<bool>&>;
    auto initiate = [](auto handler, Fn fn) {
        auto flag = std::make_shared<std::atomic<bool>>(false);
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected())
            slot.assign([flag](asio::cancellation_type) { flag->store(true); });
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(blocking_pool(), [handler = std::move(handler), fn = std::move(fn), flag,
                                     work = std::move(work)]() mutable {
            std::exception_ptr error;
            std::optional<R> result;
            try {
                result.emplace(fn(*flag));
            } catch (...) {
                error = std::current_exception();
            }
            auto ex = work.get_executor();
            asio::dispatch(
                ex, [handler = std::move(handler), error, result = std::move(result)]() mutable {
                    auto slot = asio::get_associated_cancellation_slot(handler);
                    if (slot.is_connected())
                        slot.clear();
                    std::move(handler)(error, std::move(result));
                });
        });
    };
    return detail::unwrap_blocking<R>(
        asio::async_initiate<const asio::use_awaitable_t<>,
                             void(std::exception_ptr, std::optional<R>)>(
            initiate, asio::use_awaitable, std::move(fn)));
}

namespace detail {

template <class T> struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};

// Never throws: `||` waits for the first operation that succeeds, so an operation that failed
// early would otherwise be reported only when the deadline fired.
template <class T> asio::awaitable<Outcome<T>> guarded(asio::awaitable<T> op) {
    Outcome<T> out;
    try {
        out.value.emplace(co_await std::move(op));
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

inline asio::awaitable<Outcome<bool>> guarded_void(asio::awaitable<void> op) {
    Outcome<bool> out;
    try {
        co_await std::move(op);
        out.value.emplace(true);
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

} // namespace detail

// Awaits `op` for at most `limit`. On time-out the operation is cancelled (its pending await sees
// the cancellation) and the result is empty. An exception of `op` is rethrown.
template <class T>
asio::awaitable<std::optional<T>> with_deadline(asio::awaitable<T> op,
                                                std::chrono::steady_clock::duration limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto r = co_await (detail::guarded(std::move(op)) ||
                       timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (r.index() == 1)
        co_return std::nullopt;
    auto& outcome = std::get<0>(r);
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(outcome.value);
}

// The same for an operation without a result: true when it finished in time.
inline asio::awaitable<bool> with_deadline(asio::awaitable<void> op,
                                           std::chrono::steady_clock::duration limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto r = co_await (detail::guarded_void(std::move(op)) ||
                       timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (r.index() == 1)
        co_return false;
    if (std::get<0>(r).error)
        std::rethrow_exception(std::get<0>(r).error);
    co_return true;
}

// A task started now that runs on its own; its result is collected later with a time limit
// (for example a version check started at program start and reported at the end).
template <class T> class BackgroundTask {
public:
    static BackgroundTask spawn(asio::any_io_executor ex, asio::awaitable<T> task) {
        auto state = std::make_shared<State>(ex);
        auto wrap = [](asio::awaitable<T> t) -> asio::awaitable<std::optional<T>> {
            co_return co_await std::move(t);
        };
        asio::co_spawn(ex, wrap(std::move(task)),
                       asio::bind_cancellation_slot(
                           state->signal.slot(), [state](std::exception_ptr e, std::optional<T> v) {
                               state->done.try_send(boost::system::error_code{}, e, std::move(v));
                           }));
        return BackgroundTask(std::move(state));
    }

    // Waits at most `limit` for the task. Empty when it has not finished by then (it keeps
    // running). The result is handed out once; an exception of the task is rethrown here.
    asio::awaitable<std::optional<T>> wait_for(std::chrono::steady_clock::duration limit) {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer timer(co_await asio::this_coro::executor, limit);
        auto r = co_await (state_->done.async_receive(asio::as_tuple(asio::use_awaitable)) ||
                           timer.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (r.index() == 1)
            co_return std::nullopt;
        auto& [ec, error, value] = std::get<0>(r);
        if (ec)
            co_return std::nullopt;
        if (error)
            std::rethrow_exception(error);
        co_return std::move(value);
    }

    // Cancels the task at its current await. Safe from any thread.
    void abort() {
        asio::post(state_->executor,
                   [state = state_] { state->signal.emit(asio::cancellation_type::terminal); });
    }

private:
    struct State {
        explicit State(asio::any_io_executor ex) : executor(ex), done(ex, 1) {}
        asio::any_io_executor executor;
        asio::cancellation_signal signal;
        asio::experimental::concurrent_channel<void(boost::system::error_code, std::exception_ptr,
                                                    std::optional<T>)>
            done;
    };

    explicit BackgroundTask(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

} // namespace zuvo::util
