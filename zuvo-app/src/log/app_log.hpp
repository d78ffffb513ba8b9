// The app's own log: the folder it lives in, the daily file writer (one file per UTC date,
// "zuvo-app.log.YYYY-MM-DD"), and reading, clearing and showing those files.
#pragma once

#include "local/host.hpp"

#include <zuvo/util/error.hpp>

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::app {

inline constexpr std::string_view app_log_prefix = "zuvo-app.log.";

// The folder the log files go to, created private (0700) when missing: the per-user data
// folder, or, without a home folder, a per-user folder under the temporary directory
// ("zuvo-logs-<uid>", 0700, owned by this user; a fresh random one when that name is taken by
// something else). Fails only when no usable folder can be made.
util::Result<std::filesystem::path> prepare_log_dir(const Host& host);

// Appends each record to the file of its UTC date in `dir`, starting a new file when the date
// changes; old files are never removed. Files are created 0600. The clock is injectable.
class DailyFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    DailyFileSink(std::filesystem::path dir, Clock clock);
    ~DailyFileSink() override;

    // Opens today's file now, so that a folder that cannot be written is found at start-up.
    util::Result<void> open_now();

    // The file name for a moment: "zuvo-app.log." and its UTC date.
    static std::string file_name(std::chrono::system_clock::time_point t);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    util::Result<void> open_for(std::chrono::system_clock::time_point t);

    std::filesystem::path dir_;
    Clock clock_;
    std::string current_name_;
    std::FILE* file_ = nullptr;
};

// The newest `limit` lines (500 when none) of the log files in the data folder, oldest first.
// An error's outermost line is the text the user interface shows.
util::Result<std::vector<std::string>> read_app_log(const Host& host,
                                                    std::optional<std::uint32_t> limit);
// The lines a daemon's request may have: the number it asked for (500 when none), at most 500.
constexpr std::uint32_t daemon_log_lines(std::optional<std::uint32_t> asked) {
    return asked && *asked < 500 ? *asked : 500;
}
// What a daemon that asks for the log gets: `read_app_log` of today's file only (UTC), at most
// `daemon_log_lines(limit)` lines. Any daemon may ask, so it reads no further back.
util::Result<std::vector<std::string>> read_app_log_for_daemon(const Host& host,
                                                               std::optional<std::uint32_t> limit);
// Deletes the log files of the data folder.
util::Result<void> clear_app_log(const Host& host);

enum class Folder { config, log };
// Creates the folder when missing, asks the desktop to show it ("xdg-open", else "open") and
// answers its path.
util::Result<std::string> open_folder(const Host& host, Folder which);

} // namespace zuvo::app
