// Every log line while alive, at every level, as "level text" lines; safe to read while other
// threads log.
#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>

namespace zuvo::app::testing {

// Swaps spdlog's default logger for one that writes into a string, and puts the previous one back
// on destruction. Each message is formatted with the pattern and appended to the sink's text,
// which text() returns as a copy. Captures must end in reverse order of their start, since each
// restores the logger it found.
class CapturedLog {
public:
    CapturedLog() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
        auto logger = std::make_shared<spdlog::logger>("capture", sink_);
        logger->set_level(spdlog::level::trace);
        logger->set_pattern("%l %v");
        spdlog::set_default_logger(logger);
    }
    ~CapturedLog() { spdlog::set_default_logger(previous_); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::string text() const { return sink_->text(); }

private:
    class Sink final : public spdlog::sinks::base_sink<std::mutex> {
    public:
        // Takes the mutex that base_sink holds while it calls sink_it_, so a copy never contains
        // half a line.
        std::string text() {
            std::lock_guard lock(mutex_);
            return text_;
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            spdlog::memory_buf_t line;
            formatter_->format(msg, line);
            text_.append(line.data(), line.size());
        }
        void flush_() override {}

    private:
        std::string text_;
    };

    std::shared_ptr<Sink> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

} // namespace zuvo::app::testing
