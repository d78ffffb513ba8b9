// The version command and the local daemon's token, configuration and status.
#include "commands/version.hpp"

#include "daemon_config.hpp"
#include "run_program.hpp"
#include "utf8.hpp"

#include <zuvo/util/remote_update.hpp>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <sys/stat.h>

#include <ostream>

namespace zuvo::client {

namespace fs = std::filesystem;

namespace {

// Reports on the tool and the local daemon by looking from outside: stat on files, a run of the
// daemon's executable with --version, a pgrep run and a read of its configuration file. Both entry
// points take the places to look from the LocalDaemonProbe and print to the given stream. They
// differ in how they fail: run_version and the status action leave out or reword what they can't
// learn about the executable, while the token and configuration actions return the error.
bool metadata_readable(const fs::path &p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// The daemon's own "--version" text, trimmed; empty when it printed nothing.
util::Result<std::string> daemon_version(const LocalDaemonProbe &probe) {
    // The limit keeps a hanging executable from blocking the command. The exit status is not
    // looked at, so whatever was printed counts as the version.
    auto ran = run_with_limit(probe.daemon_executable, {"--version"}, probe.run_limit);
    if (!ran)
        return std::move(ran).error();
    return std::string(trim(decode_utf8_lossy(ran->out)));
}

bool daemon_running(const LocalDaemonProbe &probe) {
    const auto path = probe.env.var("PATH");
    const auto pgrep = find_in_path("pgrep", path.value_or(""));
    // A missing pgrep, a failed run and no match all give false, so "no" in the status can also
    // mean that nothing could be found out.
    if (!pgrep)
        return false;
    // With -x the whole process name must match, and pgrep exits with 0 only when it found at
    // least one process.
    auto ran = run_with_limit(*pgrep, {"-x", "zuvod"}, probe.run_limit);
    return ran && ran->exit_status == 0;
}

} // namespace

void run_version(std::ostream &out, const LocalDaemonProbe &probe) {
    out << fmt::format("zuvo (CLI):    v{}\n", zuvo_version);
    out << fmt::format("platform:      {}\n", util::remote_update::current_platform_string());
    if (!metadata_readable(probe.daemon_executable))
        return;
    auto version = daemon_version(probe);
    // A daemon that can't be asked is only logged, and the lines already printed stand as the
    // report.
    if (!version) {
        spdlog::debug("could not read local zuvod version: {}", version.error().joined());
        return;
    }
    if (!version->empty())
        out << fmt::format("zuvod (local): {}\n", *version);
}

util::Result<void> run_daemon_action(DaemonAction action, std::ostream &out,
                                     const LocalDaemonProbe &probe) {
    // The path is worked out before the action is chosen, so even status fails when no
    // configuration path can be determined.
    auto path = daemon_config_path(probe.env);
    if (!path)
        return std::move(path).error();

    switch (action) {
    case DaemonAction::get_token: {
        auto config = load_daemon_config(*path);
        if (!config)
            return std::move(config).error();
        auto token = daemon_config_token(*config);
        if (!token)
            return util::Error::msg(fmt::format("no token configured in {}", path->string()));
        out << *token << '\n';
        return {};
    }
    case DaemonAction::get_config: {
        auto text = read_text_file(*path);
        if (!text)
            return std::move(text).error();
        // The text goes out unparsed and without an added line break, so a file with broken TOML
        // can still be shown.
        out << *text;
        return {};
    }
    case DaemonAction::status: {
        const bool installed = metadata_readable(probe.daemon_executable);
        out << fmt::format("Installed:    {}\n", installed ? "yes" : "no");
        if (installed) {
            out << fmt::format("Binary:       {}\n", probe.daemon_executable.string());
            if (auto version = daemon_version(probe); version && !version->empty())
                out << fmt::format("Version:      {}\n", *version);
        }
        out << fmt::format("Config:       {}\n",
                           metadata_readable(*path) ? path->string() : "not found");
        out << fmt::format("Running:      {}\n", daemon_running(probe) ? "yes" : "no");
        return {};
    }
    }
    // Each case above returns, so only a value that none of them names gets here.
    return {};
}

} // namespace zuvo::client
