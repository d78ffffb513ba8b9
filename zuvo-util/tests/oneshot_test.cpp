/*
 * Exercises a channel that carries one value from a sender to a waiting coroutine. The cases cover
 * a value sent from another thread, one sent before the wait, a sender that goes away and a wait
 * cut off by a deadline. An empty result stands for a closed channel or a passed deadline.
 */
#include <zuvo/util/async.hpp>
#include <zuvo/util/oneshot.hpp>

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace asio = boost::asio;
using namespace std::chrono_literals;
using zuvo::util::make_oneshot;
using zuvo::util::OneshotSender;

namespace oneshot_test {

template <class F> void run(F body) {
    asio::io_context io;
    std::exception_ptr error;
    asio::co_spawn(io, body(io.get_executor()), [&](std::exception_ptr e) { error = e; });
    io.run();
    if (error)
        std::rethrow_exception(error);
}

TEST(Oneshot, ValueSentFromAnotherThreadArrives) {
    run([](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto [tx, rx] = make_oneshot<std::string>(ex);
        // The thread owns the sender; `mutable` is needed because a captured tx would otherwise be
        // const.
        std::thread t([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send("done")); });
        auto v = co_await rx.receive();
        // Joined only after the receive, since joining first would block the loop's thread; a
        // std::thread destroyed unjoined ends the program.
        t.join();
        EXPECT_EQ(v, std::optional<std::string>("done"));
    });
}

TEST(Oneshot, ValueSentBeforeTheWaitStillArrives) {
    run([](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto [tx, rx] = make_oneshot<int>(ex);
        EXPECT_TRUE(tx.send(7));
        EXPECT_FALSE(tx.send(8)); // one value only
        EXPECT_EQ(co_await rx.receive(), std::optional<int>(7));
    });
}

TEST(Oneshot, DroppedOrReplacedSenderReadsAsClosed) {
    run([](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto [tx, rx] = make_oneshot<int>(ex);
        { auto gone = std::move(tx); }
        // The inner scope destroyed the sender before this wait began, so the closing must be
        // remembered.
        EXPECT_EQ(co_await rx.receive(), std::nullopt);

        // A slot that takes a newer sender drops the older one: its waiter sees "closed".
        auto [old_tx, old_rx] = make_oneshot<int>(ex);
        auto [new_tx, new_rx] = make_oneshot<int>(ex);
        OneshotSender<int> slot = std::move(old_tx);
        // Move assignment has to close the channel the slot held before taking over the new one.
        slot = std::move(new_tx);
        EXPECT_EQ(co_await old_rx.receive(), std::nullopt);
        slot.send(3);
        EXPECT_EQ(co_await new_rx.receive(), std::optional<int>(3));
    });
}

TEST(Oneshot, WaitWithDeadlineEndsEmptyWhenNothingIsSent) {
    run([](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto [tx, rx] = make_oneshot<int>(ex);
        auto r = co_await zuvo::util::with_deadline(rx.receive(), 20ms);
        EXPECT_FALSE(r.has_value());
        // The sender was alive throughout, so the empty result came from the deadline, and an
        // abandoned wait leaves the channel open.
        EXPECT_TRUE(tx.is_open());
    });
}

} // namespace
