// The operating-system boundary of the app's local files and facts: environment, home folder,
// file checks, starting a program, the clock. Tests pass a fake; the app uses Host::system().
#pragma once

#include <zuvo/util/error.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zuvo::app {

struct Host {
    // One environment variable, or nothing when it is unset.
    std::function<std::optional<std::string>(std::string_view name)> env;
    // The user's home folder, or nothing when none can be found.
    std::function<std::optional<std::filesystem::path>()> home;
    // True when the path's metadata can be read.
    std::function<bool(const std::filesystem::path&)> path_exists;
    // Starts `program` with one argument and does not wait for it.
    std::function<util::Result<void>(const std::string& program, const std::string& arg)>
        spawn_detached;
    std::function<std::chrono::system_clock::time_point()> now;

    // The real machine: the process environment, $HOME or the password database, a program
    // started from the absolute folders of the search path, the system clock.
    static Host system();
};

// A setting of the system by suffix: KEPMAR_<suffix> when set (even empty), else ZUVO_<suffix>.
// A value that is not UTF-8 counts as unset.
std::optional<std::string> setting(const Host& host, std::string_view suffix);

// The per-user folders of the project identity ("com", "zuvo", "Zuvo"): on Linux
// $XDG_DATA_HOME/zuvo (else ~/.local/share/zuvo) and $XDG_CONFIG_HOME/zuvo (else ~/.config/zuvo);
// an XDG variable counts only when it holds an absolute path. Nothing without a home folder.
std::optional<std::filesystem::path> data_dir(const Host& host);
std::optional<std::filesystem::path> config_dir(const Host& host);

// Milliseconds since the UNIX epoch of the host's clock.
std::uint64_t now_ms(const Host& host);

} // namespace zuvo::app
