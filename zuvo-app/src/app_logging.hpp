#pragma once
// The desktop app's file logging: one file per UTC day, "zuvo-app.log.YYYY-MM-DD", in the
// per-user data folder, written by a background thread so that a log call never waits for
// the disk. The level filter comes from SPDLOG_LEVEL (as for the command-line tool).

#include <filesystem>
#include <optional>
#include <string>

namespace zuvo::app {

// $XDG_DATA_HOME/zuvo, else ~/.local/share/zuvo, else <temp>/zuvo-logs when there is no home.
std::filesystem::path log_directory();

// Creates the log folder and installs the process-wide logger. Returns the error text when
// the day's log file cannot be opened; the caller stops before any window.
std::optional<std::string> init_logging();

} // namespace zuvo::app
