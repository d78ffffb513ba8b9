/*
 * Serves one io_context from a fixed group of threads until stop() or destruction ends and joins
 * them.
 */
#include "command_runtime.hpp"

#include <spdlog/spdlog.h>

#include <exception>

namespace zuvo::app {

CommandRuntime::CommandRuntime(unsigned threads)
    : io_(static_cast<int>(threads)), work_(io_.get_executor()) {
    for (unsigned i = 0; i < threads; ++i)
        threads_.emplace_back([this] {
            // A handler that throws is a bug: it is logged and the thread goes on serving.
            for (;;) {
                // The try sits inside the loop because an exception leaves run() without stopping
                // the context, so run() can simply be entered again.
                try {
                    io_.run();
                    return;
                } catch (const std::exception& e) {
                    spdlog::error("runtime: a task handler failed: {}", e.what());
                } catch (...) {
                    spdlog::error("runtime: a task handler failed");
                }
            }
        });
}

CommandRuntime::~CommandRuntime() {
    stop();
}

boost::asio::any_io_executor CommandRuntime::executor() {
    return io_.get_executor();
}

void CommandRuntime::stop() {
    // Handlers still queued are dropped. A second call finds no threads, so the destructor may
    // follow an explicit stop().
    work_.reset();
    io_.stop();
    for (auto& t : threads_)
        if (t.joinable())
            t.join();
    threads_.clear();
}

} // namespace zuvo::app
