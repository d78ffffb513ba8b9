// Running fixed shell text as root. The text is a constant of its caller and reaches the shell as
// the argument of `sh -c`, never as a file that the user's other programs could rewrite while
// the elevation prompt waits; what varies reaches it as positional arguments ("$1", ...), never
// spliced into it. Every program it runs comes as an argument too: its absolute path in the
// system folders of the places (so tests hand it recording fakes). A file it installs or runs
// reaches it as bytes on its standard input, never as a path it would follow: the app reads the
// file it checked through a descriptor, and root writes exactly those bytes into a fresh folder
// only root can write and checks them there against the SHA-256 the app verified, so that what
// root installs or runs is what was checked.
#pragma once

#include "local/host.hpp"
#include "local/local_daemon.hpp"

#include <zuvo/util/error.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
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
// run it without a word), writing `input` to its standard input, within `limit` (the places'
// password limit when none). Nothing when neither is there.
std::optional<ElevatedRun> run_elevated(const Host& host, std::string_view text,
                                        std::string_view name, const std::vector<std::string>& args,
                                        const std::string& input = {},
                                        std::optional<std::chrono::milliseconds> limit = {});

// One file root takes on its standard input: its name in root's fresh folder (one safe
// component), its bytes and the SHA-256 they must have there.
struct CheckedPart {
    std::string name;
    std::string_view bytes;
    std::string sha256;
};

// What root's step exits with when a file it took does not have its SHA-256.
inline constexpr int checked_copy_mismatch_status = 3;

// The text that makes a fresh folder only root can write (mktemp under the places' root
// staging folder, removed when the text ends), reads each part from standard input into it
// (exactly its size, with `head -c`, so nothing else reaches it and nothing is read past it),
// checks each copy's SHA-256 there and only then runs `action`. In `action`, "$dir" names the
// folder, "$copy" the first part's copy, "$install" the install program, and "$@" the caller's
// own arguments; standard input goes on after the parts' bytes (the user secret of an install).
std::string checked_copy_text(std::string_view action);

// The arguments that come first for checked_copy_text: the programs it runs, the staging
// folder and each part's size, SHA-256 (any letter case) and name.
util::Result<std::vector<std::string>> checked_copy_args(const std::vector<CheckedPart>& parts);

// The standard input for checked_copy_text: the parts' bytes in order, then `then`.
std::string checked_copy_input(const std::vector<CheckedPart>& parts, std::string_view then = {});

// A file read for root: its bytes and their SHA-256, or why it could not be. `changed` tells a
// file that is no longer what was checked (a link or another kind of file in its place, another
// size or digest) from one that could not be read at all.
struct FileBytes {
    std::string bytes;
    std::string sha256;
    std::string error;
    bool changed = false;
    bool ok() const { return error.empty(); }
};

// Reads the file at `path` through a descriptor opened without following a link; it must be a
// regular file, of `size` bytes when given (else of at most `max_size`), and with `sha256`
// when given. `check` is asked about the open descriptor before it is read: a text refuses it.
FileBytes read_file_for_root(const std::filesystem::path& path,
                             std::optional<std::uint64_t> size = std::nullopt,
                             std::string_view sha256 = {},
                             const std::function<std::optional<std::string>(int)>& check = {});

// Why root may not run the file open at `fd`, found at `path`: unless the file and every
// folder above it are owned by root and not writable by group or others (a root-owned folder
// with the sticky bit counts as closed, as every entry below it must be root's too), a text
// that says which one is open. Nothing when root may run it.
std::optional<std::string> root_run_refusal(int fd, const std::filesystem::path& path);

} // namespace zuvo::app
