// The one place that runs a command and prints its failure. Command bodies are added as they
// land; until then a command is listed as unavailable and fails before any token is resolved or
// any connection is made.
#include "dispatch.hpp"

#include <zuvo/util/error.hpp>

#include <ostream>
#include <stdexcept>

namespace zuvo::client {

namespace {

// Commands whose bodies have not landed. An entry names a top-level command (covering all of
// its subcommands) or one subcommand path such as "team ls"; remove entries as bodies land.
constexpr std::string_view unavailable_commands[] = {
    "new",      "ls",          "send",     "attach",  "kill",    "cluster-status",
    "adopt",    "guide",       "ps",       "version", "install", "rename-node",
    "update",   "update-node", "discover", "daemon",  "cert",    "open",
    "tag",      "team",        "chat",     "export",  "logs",    "clients",
    "internal", "project",     "task",     "file",    "git",     "profile",
};

bool listed(std::string_view path) {
    for (std::string_view entry : unavailable_commands)
        if (path == entry || (path.size() > entry.size() && path.substr(0, entry.size()) == entry &&
                              path[entry.size()] == ' '))
            return true;
    return false;
}

} // namespace

bool command_available(const Commands &command) {
    return !listed(command_path(command));
}

int dispatch(const Cli &cli, std::ostream &out, std::ostream &err) {
    if (!command_available(cli.command)) {
        err << util::Error::msg("this command is not available in this build").report();
        return 1;
    }
    // Command bodies are called from here as they land, each taken off the list above.
    throw std::logic_error("no body for the available command " + command_path(cli.command));
}

} // namespace zuvo::client
