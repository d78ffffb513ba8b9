// The send queues and their writer over an in-memory sink.
#include "ws/priority_sink.hpp"

#include "ws/support/memory.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include <sstream>

namespace zuvo::app::ws {
namespace priority_sink_test {

using namespace std::chrono_literals;
using namespace testing;
namespace asio = boost::asio;

// The timer runs on the calling coroutine's own executor, so the writer and other coroutines on
// the io_context make progress during the wait. A blocking sleep would stop the one thread they
// all share.
asio::awaitable<void> pause(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

// Runs `body` on a fresh io_context until everything on it has ended.
void run_test(const std::function<asio::awaitable<void>(asio::io_context&)>& body) {
    asio::io_context io;
    // An exception rethrown from this completion handler leaves through io.run(), so a body that
    // throws fails its test instead of ending silently. The body's closure belongs to the caller
    // and outlives io.run(), so the coroutine may use its captures throughout.
    asio::co_spawn(io, body(io), [](std::exception_ptr e) {
        if (e)
            std::rethrow_exception(e);
    });
    io.run();
}

std::vector<std::string> texts(const SinkLog& log) {
    std::vector<std::string> out;
    for (const auto& m : log.sent)
        out.push_back(m.data);
    return out;
}

// With the writer stuck on "first", three normal messages and then a ping pile up behind it. After
// the release the writer takes the ping before n1, although it was queued last, while the normal
// ones keep their order.
TEST(PrioritySink, PriorityMessageOvertakesQueuedNormalOnes) {
    auto log = std::make_shared<SinkLog>();
    run_test([&](asio::io_context& io) -> asio::awaitable<void> {
        auto [sink, writer] =
            PrioritySink::spawn(io.get_executor(), std::make_unique<RecordingSink>(log));
        // Set before the first send, so the writer is sure to block inside the sink and what
        // follows stays in the queues.
        log->held = true;
        EXPECT_TRUE(co_await sink->send_normal(WsMessage::text("first")));
        co_await pause(10ms); // the writer holds "first" in the sink
        for (const char* t : {"n1", "n2", "n3"})
            EXPECT_TRUE(co_await sink->send_normal(WsMessage::text(t)));
        EXPECT_TRUE(co_await sink->send_priority(WsMessage::ping("p")));
        log->release();
        co_await pause(20ms);
        writer.abort();
    });
    EXPECT_EQ(texts(*log), (std::vector<std::string>{"first", "p", "n1", "n2", "n3"}));
    EXPECT_EQ(log->sent[1].kind, WsMessage::Kind::ping);
}

// The counts add up as 1 held message, 256 that fill the normal queue, the one that waited and 1
// priority message, 259 in all.
TEST(PrioritySink, FullNormalQueueMakesTheSenderWaitWhilePriorityStillPasses) {
    auto log = std::make_shared<SinkLog>();
    bool extra_sent = false;
    run_test([&](asio::io_context& io) -> asio::awaitable<void> {
        auto [sink, writer] =
            PrioritySink::spawn(io.get_executor(), std::make_unique<RecordingSink>(log));
        log->held = true;
        co_await sink->send_normal(WsMessage::text("held"));
        // Lets the writer take "held" out of the queue, so the 256 sends below start from an empty
        // one and fill it exactly.
        co_await pause(10ms);
        for (int i = 0; i < 256; ++i)
            EXPECT_TRUE(co_await sink->send_normal(WsMessage::text(std::to_string(i))));
        // The 257th waits for room instead of failing or growing the queue.
        asio::co_spawn(
            io,
            [&, s = sink]() -> asio::awaitable<void> {
                // This coroutine has its own copy of the sink handle, so the queues stay alive
                // while it waits. The flag it sets lives outside run_test and outlasts it.
                EXPECT_TRUE(co_await s->send_normal(WsMessage::text("257th")));
                extra_sent = true;
            },
            asio::detached);
        co_await pause(30ms);
        EXPECT_FALSE(extra_sent);
        EXPECT_TRUE(co_await sink->send_priority(WsMessage::text("key")));
        log->release();
        co_await pause(50ms);
        // Draining the queue made room, so the waiting send completed by itself, with no retry by
        // the caller.
        EXPECT_TRUE(extra_sent);
        writer.abort();
    });
    ASSERT_EQ(log->sent.size(), 259u);
    EXPECT_EQ(log->sent[1].data, "key");
    EXPECT_EQ(log->sent.back().data, "257th");
}

TEST(PrioritySink, SenderOnAFullQueueGivesUpAfterItsLimit) {
    auto log = std::make_shared<SinkLog>();
    run_test([&](asio::io_context& io) -> asio::awaitable<void> {
        // Small limits make the case quick: the normal queue is full after "a" and "b", and a
        // sender waits at most 50ms.
        auto [sink, writer] = PrioritySink::spawn(
            io.get_executor(), std::make_unique<RecordingSink>(log), QueueLimits{2, 2, 50ms});
        log->held = true;
        co_await sink->send_normal(WsMessage::text("held"));
        co_await pause(10ms);
        EXPECT_TRUE(co_await sink->send_normal(WsMessage::text("a")));
        EXPECT_TRUE(co_await sink->send_normal(WsMessage::text("b")));
        auto r = co_await sink->send_normal(WsMessage::text("c"));
        EXPECT_FALSE(r);
        // The message gives the limit in whole seconds, so 50ms reads as "0 s".
        EXPECT_EQ(r ? std::string("sent") : r.error().message(),
                  "ws send queue full: the connection took no message for 0 s");
        log->release();
        co_await pause(20ms);
        writer.abort();
    });
    // "c" is absent even after the release: a send that gave up leaves nothing behind in the
    // queue.
    EXPECT_EQ(texts(*log), (std::vector<std::string>{"held", "a", "b"}));
}

TEST(PrioritySink, SendFailureEndsTheWriterWithOneWarning) {
    auto log = std::make_shared<SinkLog>();
    log->fail = true;
    std::ostringstream captured;
    auto logger = std::make_shared<spdlog::logger>(
        "capture", std::make_shared<spdlog::sinks::ostream_sink_st>(captured));
    logger->set_level(spdlog::level::debug);
    // Level and text only, without a timestamp, so the captured output can be compared exactly.
    // The debug level above is needed for the writer's exit line.
    logger->set_pattern("%l %v");
    auto previous = spdlog::default_logger();
    // The default logger is global to the process. The previous one has to come back before
    // `captured` goes out of scope, or later tests would log into a destroyed stream.
    spdlog::set_default_logger(logger);
    run_test([&](asio::io_context& io) -> asio::awaitable<void> {
        auto [sink, writer] =
            PrioritySink::spawn(io.get_executor(), std::make_unique<RecordingSink>(log));
        // Succeeds although the sink fails: the result tells only that the message was queued. The
        // write error ends the writer and shows up at the next send.
        EXPECT_TRUE(co_await sink->send_priority(WsMessage::pong()));
        co_await pause(10ms);
        auto r = co_await send_client_msg(*sink, protocol::request::ListSessions{});
        EXPECT_FALSE(r);
        EXPECT_EQ(r ? std::string("sent") : r.error().message(), "ws writer task gone");
        auto ended = co_await writer.wait_for(1s);
        EXPECT_EQ(ended, true);
    });
    spdlog::set_default_logger(previous);
    EXPECT_EQ(captured.str(), "warning ws writer: send failed (priority) error=broken pipe\n"
                              "debug ws writer task exiting\n");
}

// Priority messages already queued still go out when the handle is dropped, which lets a close
// frame be sent last; normal ones are discarded.
TEST(PrioritySink, LastReferenceGoneEndsTheWriterWithoutSendingTheNormalQueue) {
    auto log = std::make_shared<SinkLog>();
    run_test([&](asio::io_context& io) -> asio::awaitable<void> {
        auto [sink, writer] =
            PrioritySink::spawn(io.get_executor(), std::make_unique<RecordingSink>(log));
        log->held = true;
        co_await sink->send_normal(WsMessage::text("held"));
        co_await pause(10ms);
        co_await sink->send_normal(WsMessage::text("dropped"));
        co_await send_client_msg_priority(*sink, protocol::request::ListSessions{});
        // Dropped before the release, so the writer finds the handle gone as soon as it returns
        // from sending "held".
        sink.reset();
        log->release();
        EXPECT_EQ(co_await writer.wait_for(1s), true);
    });
    EXPECT_EQ(texts(*log), (std::vector<std::string>{"held", R"({"type":"list_sessions"})"}));
}

TEST(PrioritySink, AbortedWriterFailsLaterSends) {
    auto log = std::make_shared<SinkLog>();
    run_test([&](asio::io_context& io) -> asio::awaitable<void> {
        auto [sink, writer] =
            PrioritySink::spawn(io.get_executor(), std::make_unique<RecordingSink>(log));
        writer.abort();
        // Gives the cancelled writer a turn to end; the send after it then fails with the same
        // text as after a write error.
        co_await pause(10ms);
        auto r = co_await sink->send_priority(WsMessage::ping());
        EXPECT_FALSE(r);
        EXPECT_EQ(r ? std::string("sent") : r.error().message(), "ws writer task gone");
    });
    EXPECT_TRUE(log->sent.empty());
}

} // namespace
} // namespace zuvo::app::ws
