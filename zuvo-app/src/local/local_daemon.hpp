// The node daemon installed on this machine: where it lies, whether it runs, the service
// manager's unit, the programs run to control it (argument vectors, no shell), elevation
// through pkexec or sudo, and its configuration file. Blocking calls; the commands run them on
// the blocking pool.
#pragma once

#include "local/daemon_files.hpp"
#include "local/host.hpp"

#include <zuvo/util/error.hpp>
#include <zuvo/util/test_seam.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::app {

// The fixed places of an installed daemon; tests point them into their own folder.
struct LocalDaemonPlaces {
    std::filesystem::path daemon = "/usr/local/bin/zuvod";
    std::filesystem::path unit = "/etc/systemd/system/zuvod.service";
    std::filesystem::path root_config = "/root/.config/zuvo/config.toml";
    std::filesystem::path proc = "/proc";
    // How long a start may take to report the daemon running, and how often it is asked.
    std::chrono::milliseconds start_limit{10000};
    std::chrono::milliseconds poll{100};
    // The only folders where pkexec, sudo and systemctl are looked up (never the search path,
    // which may name a folder of the user's).
    std::vector<std::filesystem::path> system_bin{"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
    // Folders taken as not writable by this user whatever their modes say: how an ordinary
    // user sees the system's folders, for tests, which run as root. Empty in use.
    std::vector<std::filesystem::path> unwritable;
    // Where a step run as root makes its fresh private folder (mktemp, mode 0700, owned by
    // root), into which it copies and checks what it installs.
    std::filesystem::path root_staging = "/var/tmp";
    // Whether this app runs as root (none: as the process says); tests, which run as root, take
    // the ordinary user's path with false.
    std::optional<bool> as_root;
    // How long a run through an elevation program may wait for its password.
    std::chrono::milliseconds password_limit{5 * 60 * 1000};
};

// Whether this app runs as root, as the places take it.
bool running_as_root();
// Whether the places list `folder` as not writable by this user.
bool listed_unwritable(const std::filesystem::path& folder);

const LocalDaemonPlaces& local_daemon_places();
ZUVO_TEST_SEAM void set_local_daemon_places_for_tests(LocalDaemonPlaces places);

struct RunOutput {
    int status = -1; // -1 when it ended by a signal
    std::string out;
    std::string err;
};

// How long a run of another program may take: a service manager's or a tool's answer, and a
// run where the user types a password (pkexec, `sudo -A`).
inline constexpr std::chrono::milliseconds quick_run_limit{15000};
inline constexpr std::chrono::milliseconds password_run_limit{5 * 60 * 1000};

// Runs the program that `find_program` finds for `program` with `args`, writing `input` to its
// standard input, and waits for it until `limit`; then its process group is killed and the run
// fails. The child's PATH is the host's, without its relative entries.
util::Result<RunOutput> run_program(const Host& host, const std::string& program,
                                    const std::vector<std::string>& args,
                                    std::chrono::milliseconds limit, const std::string& input = {});

// pkexec, sudo and systemctl in the places' system folders only; any other program in the
// absolute folders of the host's PATH (an absolute path as it is). Nothing when not found.
std::optional<std::filesystem::path> find_program(const Host& host, const std::string& name);

// The service unit's text and the script that installs it.
std::string daemon_unit_text(const LocalDaemonPlaces& places);

// Runs the fixed shell text `script` as root with `args` as its positional arguments and
// `input` on its standard input (see local/elevated.hpp); its standard output, or an error whose
// text says what failed (a refused authorisation included). `name` is the shell's $0.
util::Result<std::string> run_elevated_script(const Host& host, std::string_view script,
                                              std::string_view name,
                                              const std::vector<std::string>& args,
                                              const std::string& input = {});

// The ids of the processes whose executable is the daemon's file, read from /proc/<pid>/exe.
std::vector<int> daemon_pids(const LocalDaemonPlaces& places);

// True when the service manager has the daemon's unit: its file exists, or `systemctl
// list-unit-files` lists it.
bool daemon_unit_installed(const Host& host, const LocalDaemonPlaces& places);

// True when the daemon runs: `systemctl is-active zuvod` says active for a unit, else a
// process of the daemon's file exists.
bool daemon_running(const Host& host, const LocalDaemonPlaces& places, bool unit);

// The version word the daemon prints for --version (within 1.5 s), or nothing.
std::optional<std::string> daemon_version(const std::filesystem::path& daemon);

// Start, stop and restart through the service manager when the unit exists, else directly
// (the daemon's file started without arguments; stopped by TERM to the processes of its file).
// A start or restart waits for the daemon to report running within the start limit.
util::Result<void> start_local_daemon(const Host& host);
util::Result<void> stop_local_daemon(const Host& host);
util::Result<void> restart_local_daemon(const Host& host);
// Enables or disables the unit's start at boot (nothing to do without a unit).
util::Result<void> set_daemon_autostart(const Host& host, bool enable);

// The configuration file the daemon reads: the unit's `--config`, else the user's own
// config.toml. Nothing when neither can be formed.
std::optional<std::filesystem::path> local_daemon_config_path(const Host& host);
// Reads it, through elevation when the file is not readable by this user.
util::Result<std::string> read_local_daemon_config(const Host& host,
                                                   const std::filesystem::path& path);
// Replaces it with `text` (temporary file with mode 0600, then renamed), through elevation
// when the folder is not writable by this user.
util::Result<void> write_local_daemon_config(const Host& host, const std::filesystem::path& path,
                                             const std::string& text);

} // namespace zuvo::app
