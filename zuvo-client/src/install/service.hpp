// The daemon's systemd unit: its text, writing and enabling it, and starting the daemon (by
// systemd, else directly).
#pragma once

#include "install/system.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::client::install {

inline constexpr std::string_view unit_file = "/etc/systemd/system/zuvod.service";

// The executable path as one quoted word of a unit's command line: backslash, double quote and
// control characters escaped, "%" and "$" doubled so that systemd takes them literally.
std::string unit_quoted_path(std::string_view path);

// The unit text for the daemon at `executable` (made absolute; bytes that are not UTF-8 become
// U+FFFD).
std::string unit_text(const std::filesystem::path& executable);

// Runs `systemctl` with `args`; fails with "running systemctl {args}" over the system error
// when it cannot start, or "systemctl {args} failed: {first line of its error output}".
util::Result<void> systemctl(const System& sys, const std::vector<std::string>& args);

// Writes the unit, reloads systemd and enables the unit; prints the manual recipe instead when
// the unit cannot be written. Returns whether the unit is enabled. Prints nothing with `json`.
bool install_unit(const System& sys, const std::filesystem::path& executable, bool json);

// Starts the daemon through systemd when `enabled`, falling back to starting `executable`
// directly. Fails only when the direct start fails ("starting daemon at {}").
util::Result<void> start_daemon(const System& sys, bool enabled,
                                const std::filesystem::path& executable);

} // namespace zuvo::client::install
