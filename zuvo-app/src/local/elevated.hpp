// Running fixed shell text as root. The text is a constant of its caller and reaches the shell as
// the argument of `sh -c`, never as a file that the user's other programs could rewrite while
// the elevation prompt waits; what varies reaches it as positional arguments ("$1", ...), never
// spliced into it. Every program it runs comes as an argument too: its absolute path in the
// system folders of the places (so tests hand it recording fakes), and a file it installs is
// first copied into a fresh folder only root can write and checked there against the SHA-256 the
// app verified, so that what root installs is what was checked.
#pragma once

#include "local/host.hpp"
#include "local/local_daemon.hpp"

#include <zuvo/util/error.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::app {

// The shell that runs the text, started by the elevation program.
inline constexpr const char* elevated_shell = "/bin/sh";

// The absolute path of `name` in the places' system folders, or an error naming it.
util::Result<std::string> system_program(const std::string& name);

// One run through an elevation program: which one ("pkexec" or "sudo"), and how it went (the
// error when it could not be started).
struct ElevatedRun {
    std::string program;
    util::Result<RunOutput> output;
};

// The elevation program run_elevated would use ("pkexec" or "sudo"), or nothing.
std::optional<std::string> elevation_program(const Host& host);

// Runs `/bin/sh -c <text> <name> <args...>` as root through pkexec, else through `sudo -A` when
// SUDO_ASKPASS is set (so that elevation always asks: a sudo whose credentials are cached would
// run it without a word), writing `input` to its standard input. Nothing when neither is there.
std::optional<ElevatedRun> run_elevated(const Host& host, std::string_view text,
                                        std::string_view name, const std::vector<std::string>& args,
                                        const std::string& input = {},
                                        std::chrono::milliseconds limit = password_run_limit);

// The text that copies the file "$file" into a fresh folder only root can write (made with
// mktemp under the places' root staging folder, removed when the text ends), checks its SHA-256
// there against "$want" and only then runs `action`, in which "$copy" names the checked copy,
// "$install" the install program, and "$@" the caller's own arguments.
std::string checked_copy_text(std::string_view action);

// The arguments that come first for checked_copy_text: the programs it runs, the staging
// folder, the file, its SHA-256 (any letter case) and the copy's name (one safe component).
util::Result<std::vector<std::string>> checked_copy_args(const std::filesystem::path& file,
                                                         std::string_view sha256,
                                                         const std::string& copy_name);

} // namespace zuvo::app
