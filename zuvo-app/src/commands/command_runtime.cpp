#include "commands/command_runtime.hpp"

#include <spdlog/spdlog.h>

#include <exception>

namespace zuvo::app {

CommandRuntime::CommandRuntime(unsigned threads)
    : io_(static_cast<int>(threads)), work_(io_.get_executor()) {
    for (unsigned i = 0; i < threads; ++i)
        threads_.emplace_back([this] {
            // A handler that throws is a bug: it is logged and the thread goes on serving.
            for (bool serving = true; serving;) {
                try {
                    io_.run();
                    serving = false;
                } catch (const std::exception& e) {
                    spdlog::error("runtime: a task handler failed: {}", e.what());
                } catch (...) {
                    spdlog::error("runtime: a task handler failed");
                }
            }
            {
                std::lock_guard lock(mutex_);
                ++threads_ended_;
            }
            ended_.notify_all();
        });
}

CommandRuntime::~CommandRuntime() {
    stop();
}

boost::asio::any_io_executor CommandRuntime::executor() {
    return io_.get_executor();
}

void CommandRuntime::stop(std::chrono::steady_clock::duration drain) {
    work_.reset();
    {
        // A task dropped with the loop may tear down what another one still uses, so those
        // that are about to end get the chance first.
        std::unique_lock lock(mutex_);
        ended_.wait_for(lock, drain, [this] { return threads_ended_ >= threads_.size(); });
    }
    io_.stop();
    for (auto& t : threads_)
        if (t.joinable())
            t.join();
    threads_.clear();
}

} // namespace zuvo::app
