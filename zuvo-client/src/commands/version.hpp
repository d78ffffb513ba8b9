// `zuvo version` and `zuvo daemon get-token | get-config | status`: local reports on the tool
// and the daemon installed on this machine.
#pragma once

#include "config_files.hpp"
#include "grammar/cli.hpp"

#include <zuvo/util/error.hpp>

#include <chrono>
#include <filesystem>
#include <iosfwd>

namespace zuvo::client {

// Where the local daemon is looked for; tests point every part elsewhere.
struct LocalDaemonProbe {
    std::filesystem::path daemon_executable = "/usr/local/bin/zuvod";
    // Finds the daemon configuration, and PATH for `pgrep`.
    Environment env = Environment::process();
    // How long another program may run.
    std::chrono::milliseconds run_limit{5000};
};

// The tool's version, platform and, when installed, the local daemon's version. Never fails.
void run_version(std::ostream &out, const LocalDaemonProbe &probe = {});

util::Result<void> run_daemon_action(DaemonAction action, std::ostream &out,
                                     const LocalDaemonProbe &probe = {});

} // namespace zuvo::client
