#include "app_logging.hpp"

#include <fmt/format.h>
#include <spdlog/async.h>
#include <spdlog/cfg/env.h>
#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <system_error>

namespace zuvo::app {

namespace {

std::string utc_date(std::chrono::system_clock::time_point t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// Writes each record to the file of its UTC day; a new file at each change of date; old
// files are kept. spdlog's own daily sink names files differently and rotates by local time.
class DailyUtcFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    DailyUtcFileSink(std::filesystem::path dir, std::string prefix)
        : dir_(std::move(dir)), prefix_(std::move(prefix)) {
        open(std::chrono::system_clock::now()); // throws when the file cannot be opened
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (utc_date(msg.time) != date_)
            open(msg.time);
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        file_.write(formatted);
    }
    void flush_() override { file_.flush(); }

private:
    void open(std::chrono::system_clock::time_point t) {
        date_ = utc_date(t);
        file_.open((dir_ / (prefix_ + "." + date_)).string(), false);
    }

    std::filesystem::path dir_;
    std::string prefix_;
    std::string date_;
    spdlog::details::file_helper file_;
};

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v)
        return std::nullopt;
    return std::string(v);
}

} // namespace

std::filesystem::path log_directory() {
    if (auto data = env("XDG_DATA_HOME"); data && std::filesystem::path(*data).is_absolute())
        return std::filesystem::path(*data) / "zuvo";
    if (auto home = env("HOME"))
        return std::filesystem::path(*home) / ".local" / "share" / "zuvo";
    std::error_code ec;
    auto tmp = std::filesystem::temp_directory_path(ec);
    return (ec ? std::filesystem::path("/tmp") : tmp) / "zuvo-logs";
}

std::optional<std::string> init_logging() {
    const auto dir = log_directory();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec); // a failure shows when the file is opened
    std::shared_ptr<DailyUtcFileSink> sink;
    try {
        sink = std::make_shared<DailyUtcFileSink>(dir, "zuvo-app.log");
    } catch (const std::exception& e) {
        return fmt::format("failed to open the log file in {}: {}", dir.string(), e.what());
    }
    // One writer thread; when its queue is full the oldest record gives way, so that no log
    // call ever waits for the disk.
    spdlog::init_thread_pool(8192, 1);
    auto logger = std::make_shared<spdlog::async_logger>(
        "zuvo_app", sink, spdlog::thread_pool(), spdlog::async_overflow_policy::overrun_oldest);
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %l %n: %v", spdlog::pattern_time_type::utc);
    logger->flush_on(spdlog::level::info);
    spdlog::set_default_logger(logger);
    spdlog::set_level(spdlog::level::info);
    spdlog::cfg::load_env_levels();
    spdlog::info("logging initialized - log dir: {}", dir.string());
    return std::nullopt;
}

} // namespace zuvo::app
