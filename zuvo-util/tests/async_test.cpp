/*
 * Exercises deadlines, blocking work on another thread and background tasks, each inside a
 * coroutine driven by a private io_context. Short timers stand for work that finishes and long
 * ones for work that has to be cancelled. Elapsed-time limits lie well below the long timers, so a
 * call that sits out the full wait fails the test.
 */
#include <zuvo/util/async.hpp>

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace asio = boost::asio;
using namespace std::chrono_literals;
using zuvo::util::BackgroundTask;
using zuvo::util::run_blocking;
using zuvo::util::with_deadline;

namespace async_test {

// Runs `body` to its end on a fresh io_context and rethrows what it threw.
template <class F> void run(F body) {
    // io.run() blocks until the coroutine is done, so the reference to `error` stays valid and is
    // read only after the handler has set it.
    asio::io_context io;
    std::exception_ptr error;
    asio::co_spawn(io, body(), [&](std::exception_ptr e) { error = e; });
    io.run();
    if (error)
        std::rethrow_exception(error);
}

// Waits for d and gives value; a cancelled wait sets the flag, if one is given, and throws. The
// flag must outlive the coroutine.
asio::awaitable<int> sleep_then(std::chrono::milliseconds d, int value, bool *cancelled = nullptr) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    // as_tuple turns cancellation into an error code, which leaves room to set the flag before
    // throwing.
    auto [ec] = co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted && cancelled)
        *cancelled = true;
    if (ec)
        throw std::runtime_error("cancelled");
    co_return value;
}

asio::awaitable<int> fail_now() {
    throw std::runtime_error("boom");
    // Never reached, but the co_return makes this a coroutine, so the throw happens when it is
    // awaited and not at the call.
    co_return 0;
}

TEST(AsyncTest, DeadlineGivesResultOrCancelsTheOperation) {
    run([]() -> asio::awaitable<void> {
        auto fast = co_await with_deadline(sleep_then(1ms, 7), 5s);
        EXPECT_EQ(fast, std::optional<int>(7));

        bool cancelled = false;
        auto start = std::chrono::steady_clock::now();
        auto slow = co_await with_deadline(sleep_then(10s, 1, &cancelled), 20ms);
        EXPECT_FALSE(slow.has_value());
        // Checked straight after the await: the operation must have seen its cancellation before
        // with_deadline returned.
        EXPECT_TRUE(cancelled);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

        // For an operation without a value, the result is a bool that tells whether it finished in
        // time.
        bool finished = co_await with_deadline(
            []() -> asio::awaitable<void> { co_await sleep_then(1ms, 0); }(), 5s);
        EXPECT_TRUE(finished);
    });
}

TEST(AsyncTest, DeadlineRethrowsAnEarlyFailureInsteadOfWaiting) {
    run([]() -> asio::awaitable<void> {
        auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(co_await with_deadline(fail_now(), 30s), std::runtime_error);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    });
}

TEST(AsyncTest, BlockingWorkRunsOffTheLoopAndSeesCancellation) {
    run([]() -> asio::awaitable<void> {
        auto caller = std::this_thread::get_id();
        auto worker = co_await run_blocking(
            [](const std::atomic<bool> &) { return std::this_thread::get_id(); });
        EXPECT_NE(worker, caller);
        // After the await the coroutine must be back on the thread that runs the loop.
        EXPECT_EQ(std::this_thread::get_id(), caller);

        // A blocking loop that polls its flag ends once the deadline cancels the await.
        auto polled = [](const std::atomic<bool> &cancelled) {
            // The 10 s limit of its own keeps the test from hanging should the flag never be set;
            // the 5 s check below would then fail.
            auto until = std::chrono::steady_clock::now() + 10s;
            while (!cancelled.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(1ms);
            return cancelled.load();
        };
        auto start = std::chrono::steady_clock::now();
        auto r = co_await with_deadline(run_blocking(polled), 20ms);
        EXPECT_FALSE(r.has_value());
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

        // An exception thrown on the worker comes out of the co_await with its type kept.
        EXPECT_THROW(co_await run_blocking(
                         [](const std::atomic<bool> &) -> int { throw std::logic_error("x"); }),
                     std::logic_error);
    });
}

TEST(AsyncTest, BackgroundTaskResultWithTimeLimit) {
    run([]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;

        auto quick = BackgroundTask<int>::spawn(ex, sleep_then(1ms, 5));
        co_await sleep_then(20ms, 0); // the task finishes while nobody waits
        EXPECT_EQ(co_await quick.wait_for(1s), std::optional<int>(5));

        auto slow = BackgroundTask<int>::spawn(ex, sleep_then(200ms, 9));
        EXPECT_EQ(co_await slow.wait_for(10ms), std::nullopt); // not yet; it keeps running
        // The wait that ran out after 10 ms must neither cancel the task nor use up its result.
        EXPECT_EQ(co_await slow.wait_for(5s), std::optional<int>(9));

        bool cancelled = false;
        auto aborted = BackgroundTask<int>::spawn(ex, sleep_then(10s, 1, &cancelled));
        aborted.abort();
        // The error is the one sleep_then throws on cancellation, carried out through wait_for.
        EXPECT_THROW(co_await aborted.wait_for(5s), std::runtime_error);
        EXPECT_TRUE(cancelled);
    });
}

} // namespace
