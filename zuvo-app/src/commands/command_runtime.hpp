#pragma once
// The threads on which command tasks run: one io_context, run by a small pool of threads from
// start-up until the window loop ends. Blocking work moves on to util::blocking_pool().

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace zuvo::app {

class CommandRuntime {
public:
    explicit CommandRuntime(unsigned threads = 2);
    ~CommandRuntime();
    CommandRuntime(const CommandRuntime&) = delete;
    CommandRuntime& operator=(const CommandRuntime&) = delete;

    boost::asio::any_io_executor executor();

    // Lets the tasks that are ending finish (at most `drain`: the loop runs until it has no
    // work left), then stops the loop and joins its threads; tasks still waiting are dropped.
    // Idempotent.
    void stop(std::chrono::steady_clock::duration drain = std::chrono::seconds(1));

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable ended_;
    std::size_t threads_ended_ = 0; // threads whose loop ran out of work
};

} // namespace zuvo::app
