#include "log/app_logging.hpp"

#include "log/app_log.hpp"

#include <fmt/format.h>
#include <spdlog/async.h>
#include <spdlog/cfg/env.h>
#include <spdlog/spdlog.h>

namespace zuvo::app {

std::optional<std::string> init_logging(const Host& host) {
    auto dir = prepare_log_dir(host);
    if (!dir)
        return fmt::format("failed to open the log file: {}", fmt::join(dir.error().chain(), ": "));
    auto sink = std::make_shared<DailyFileSink>(*dir, host.now);
    if (auto opened = sink->open_now(); !opened)
        return fmt::format("failed to open the log file in {}: {}", dir->string(),
                           fmt::join(opened.error().chain(), ": "));
    // One writer thread for the life of the process; when its queue is full the oldest record
    // gives way, so that no log call ever waits for the disk.
    spdlog::init_thread_pool(8192, 1);
    auto logger = std::make_shared<spdlog::async_logger>(
        "zuvo_app", sink, spdlog::thread_pool(), spdlog::async_overflow_policy::overrun_oldest);
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %l %n: %v", spdlog::pattern_time_type::utc);
    logger->flush_on(spdlog::level::info);
    spdlog::set_default_logger(logger);
    spdlog::set_level(spdlog::level::info);
    spdlog::cfg::load_env_levels();
    spdlog::info("logging initialized - log dir: {}", dir->string());
    return std::nullopt;
}

} // namespace zuvo::app
