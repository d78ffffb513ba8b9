// The service unit of the command-line installer and the start with its direct fallback.
#include "install/service.hpp"

#include "install/files.hpp"
#include "utf8.hpp"

#include <fmt/format.h>

#include <ostream>

namespace zuvo::client::install {

namespace fs = std::filesystem;

// Builds the unit, registers it with systemd and starts the daemon. `unit_text` makes the path
// absolute and passes it through `unit_quoted_path`, `install_unit` writes the result and enables
// it, and `start_daemon` uses what that returned to choose between systemd and a direct start.
// Calls to systemd go through `systemctl`, which turns a failed exit into a one-line error.
// Trouble with the unit is printed as advice rather than returned, so only a failed direct start
// reaches the caller as an error.
std::string unit_quoted_path(std::string_view path) {
    std::string out = "\"";
    for (const char c : path) {
        // Compared as unsigned, since bytes of multibyte UTF-8 characters can be negative as plain
        // char and would then pass for control characters. They are copied unchanged.
        const auto u = static_cast<unsigned char>(c);
        // For example, /opt/a b%c$d becomes "/opt/a b%%c$$d", and a tab becomes \x09; the space
        // needs only the surrounding quotes.
        if (c == '\\' || c == '"')
            out += {'\\', c};
        else if (c == '%' || c == '$')
            out += {c, c};
        else if (u < 0x20 || u == 0x7f)
            out += fmt::format("\\x{:02x}", u);
        else
            out += c;
    }
    return out + '"';
}

std::string unit_text(const fs::path& executable) {
    // systemd needs an absolute command path; a directory typed as relative is taken from here.
    std::error_code ec;
    fs::path absolute = fs::absolute(executable, ec);
    // Without a usable current folder the path is kept as it was given.
    if (ec)
        absolute = executable;
    return fmt::format("[Unit]\n"
                       "Description=Zuvo Daemon\n"
                       "After=network.target\n"
                       "\n"
                       "[Service]\n"
                       "ExecStart={}\n"
                       "Restart=always\n"
                       "RestartSec=5\n"
                       "StandardOutput=journal\n"
                       "StandardError=journal\n"
                       "Nice=-10\n"
                       "IOSchedulingClass=best-effort\n"
                       "IOSchedulingPriority=0\n"
                       "CPUWeight=10000\n"
                       "IOWeight=10000\n"
                       "OOMScoreAdjust=-900\n"
                       "Delegate=yes\n"
                       "MemoryMin=256M\n"
                       "MemoryLow=512M\n"
                       "\n"
                       "[Install]\n"
                       "WantedBy=multi-user.target\n",
                       unit_quoted_path(decode_utf8_lossy(absolute.string())));
}

// The joined arguments are only for messages; the program receives them as separate words.
util::Result<void> systemctl(const System& sys, const std::vector<std::string>& args) {
    const std::string joined = fmt::format("{}", fmt::join(args, " "));
    auto ran = sys.run("systemctl", args,
                       RunOptions{.limit = sys.limits.systemctl,
                                  .streams = Streams::capture_both,
                                  .start_context = fmt::format("running systemctl {}", joined)});
    if (!ran)
        return std::move(ran).error();
    if (ran->exit_status == 0)
        return {};
    const std::string err = decode_utf8_lossy(ran->err);
    // Trimmed before the cut, so leading blank lines do not yield an empty first line. Silent
    // failures read "unknown error".
    std::string_view first = trim(err);
    first = first.substr(0, first.find('\n'));
    if (first.empty())
        first = "unknown error";
    return util::Error::msg(fmt::format("systemctl {} failed: {}", joined, trim(first)));
}

bool install_unit(const System& sys, const fs::path& executable, bool json) {
    const std::string text = unit_text(executable);
    const fs::path path = sys.system_path(unit_file);
    // The recipe quotes 'EOF' so that the shell leaves "$" and backslashes in the unit alone, and
    // the text's own final line break puts the closing EOF on a line by itself.
    if (!write_whole(path, text, 0644)) {
        if (!json)
            sys.out << fmt::format("\nTo install as a system service, run as root:\n"
                                   "  sudo tee {} <<'EOF'\n"
                                   "{}"
                                   "EOF\n"
                                   "  sudo systemctl enable --now zuvod\n",
                                   path.string(), text);
        return false;
    }
    if (!json)
        sys.out << fmt::format("Wrote systemd unit to {}\n", path.string());
    (void)systemctl(sys, {"daemon-reload"});
    // This result alone decides the return value; a failed daemon-reload just before it is passed
    // over.
    auto enabled = systemctl(sys, {"enable", "zuvod"});
    if (!json) {
        if (enabled)
            sys.out << "  Enabled zuvod to start on boot\n";
        else
            sys.out << fmt::format("  Could not enable zuvod automatically: {}\n"
                                   "  Run: sudo systemctl enable --now zuvod\n",
                                   enabled.error().message());
    }
    return enabled.has_value();
}

util::Result<void> start_daemon(const System& sys, bool enabled, const fs::path& executable) {
    if (enabled) {
        auto started = systemctl(sys, {"start", "zuvod"});
        if (started) {
            sys.out << "Daemon started (systemd unit zuvod.service).\n";
            return {};
        }
        // A failed start through systemd is reported and then falls through to the direct start.
        sys.out << fmt::format("systemctl start zuvod failed: {}\n", started.error().message());
    }
    sys.out << fmt::format("Starting {}...\n", executable.string());
    // Flushed so that this line is out before the daemon process begins.
    sys.out.flush();
    if (auto r = spawn_detached(executable); !r)
        return std::move(r).error().context(
            fmt::format("starting daemon at {}", executable.string()));
    sys.out << "Daemon started.\n";
    return {};
}

} // namespace zuvo::client::install
