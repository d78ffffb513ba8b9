#pragma once
// The desktop app's process-wide logging: the daily UTC files of app_log in the private log
// folder, behind a writer thread so that a log call never waits for the disk. The level filter
// comes from SPDLOG_LEVEL (as for the command-line tool); "info" when unset or unreadable.

#include "local/host.hpp"

#include <optional>
#include <string>

namespace zuvo::app {

// Prepares the log folder, opens today's file and installs the process-wide logger. Returns
// the error text when the folder or the file cannot be used; the caller stops before any
// window.
std::optional<std::string> init_logging(const Host& host);

} // namespace zuvo::app
