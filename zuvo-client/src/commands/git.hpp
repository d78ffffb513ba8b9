// Bodies of the git subcommands: status, diff, stage, unstage, commit, pull and push.
#pragma once

#include "commands/session.hpp"
#include "connection/connect.hpp"
#include "grammar/cli.hpp"

#include <boost/asio/awaitable.hpp>

namespace zuvo::client {

// Runs one git subcommand on the open connection.
boost::asio::awaitable<BodyResult>
run_git_command(const GitOpsAction& action, connect::Connection& connection, Console& console);

} // namespace zuvo::client
