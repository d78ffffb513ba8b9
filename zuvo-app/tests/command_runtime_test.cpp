#include "commands/command_runtime.hpp"
#include "commands/dispatcher.hpp"
#include "support.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

namespace zuvo::app {
namespace command_runtime_test {

// Task commands run on the runtime's threads: the caller returns at once and the answer comes
// from elsewhere; a handler that throws does not take a thread down with it.
TEST(CommandRuntime, TasksAnswerFromItsThreadsAndSurviveAThrowingHandler) {
    CommandRuntime runtime(2);
    boost::asio::post(runtime.executor(), [] { throw std::runtime_error("a bug"); });
    boost::asio::post(runtime.executor(), [] { throw std::runtime_error("another bug"); });

    testing::FakeHost fake;
    commands::Dispatcher dispatcher(runtime.executor(),
                                    {std::make_shared<AppState>(std::vector<ConnectionProfile>{}),
                                     std::make_shared<const Host>(fake.host())});
    std::promise<std::pair<CommandReply, std::thread::id>> answered;
    dispatcher.invoke("git_status", boost::json::object{}, [&](CommandReply r) {
        answered.set_value({std::move(r), std::this_thread::get_id()});
    });
    auto future = answered.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "no thread left to run the task";
    auto [reply, thread] = future.get();
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(reply.value, "invalid args `projectId` for command `git_status`: command git_status "
                           "missing required key projectId");
    runtime.stop();
    runtime.stop(); // a second stop is harmless
}

// Stopping lets a task that is about to end finish first; one that would wait longer than the
// drain limit is dropped and the stop does not wait for it.
TEST(CommandRuntime, StopLetsEndingTasksFinishWithinTheDrainLimit) {
    std::atomic<bool> short_done = false, long_done = false;
    CommandRuntime runtime(2);
    boost::asio::steady_timer soon(runtime.executor(), std::chrono::milliseconds(50));
    boost::asio::steady_timer late(runtime.executor(), std::chrono::minutes(10));
    soon.async_wait([&](boost::system::error_code ec) { short_done = !ec; });
    late.async_wait([&](boost::system::error_code ec) { long_done = !ec; });
    const auto start = std::chrono::steady_clock::now();
    runtime.stop(std::chrono::milliseconds(500));
    EXPECT_TRUE(short_done);
    EXPECT_FALSE(long_done);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

} // namespace
} // namespace zuvo::app
