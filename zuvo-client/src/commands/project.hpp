// Bodies of the project subcommands: list, create, show, change and delete projects.
#pragma once

#include "commands/session.hpp"
#include "connection/connect.hpp"
#include "grammar/cli.hpp"

#include <boost/asio/awaitable.hpp>

namespace zuvo::client {

// Runs one project subcommand on the open connection.
boost::asio::awaitable<BodyResult>
run_project_command(const ProjectAction& action, connect::Connection& connection, Console& console);

} // namespace zuvo::client
