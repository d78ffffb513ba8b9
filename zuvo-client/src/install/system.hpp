// What the installer and the certificate command reach of the machine: the environment, the
// terminal, outside programs found on PATH, and the fixed system folders (under a root prefix
// that only tests set).
#pragma once

#include "config_files.hpp"
#include "run_program.hpp"
#include "utf8.hpp"

#include <zuvo/util/error.hpp>

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::client::install {

// Time limits of the outside programs.
struct Limits {
    std::chrono::milliseconds query{10'000}; // hostname, which, getent, tailscale version/status
    std::chrono::milliseconds systemctl{90'000}; // daemon-reload, enable, start, restart
    std::chrono::milliseconds cert{300'000};     // tailscale cert (talks to the certificate issuer)
};

struct System {
    std::ostream& out;
    std::istream& in;
    // Whether `in` is the terminal, so that secret answers are read without echo.
    bool in_is_terminal = false;
    Environment env = Environment::process();
    // Prefix of the fixed system paths (/usr/local/bin, /etc/systemd/system, the fixed Tailscale
    // locations). Empty on a real run; tests point it at a temporary folder.
    std::filesystem::path root;
    Limits limits;

    // The fixed absolute path `p` under the root prefix.
    std::filesystem::path system_path(std::string_view p) const;

    // `name` (a bare program name) found on PATH, or `name` itself when it holds a "/".
    std::optional<std::filesystem::path> find_program(std::string_view name) const;

    // Runs the program `name` found on PATH; a program that is not found fails like one that
    // cannot be started (the system error "No such file or directory").
    util::Result<ProgramOutput> run(std::string_view name, const std::vector<std::string>& args,
                                    RunOptions options) const;
};

using client::trim;

// The variable `suffix` under the system's two prefixes (KEPMAR_ first, then ZUVO_).
std::optional<std::string> prefixed_var(const Environment& env, std::string_view suffix);

} // namespace zuvo::client::install
