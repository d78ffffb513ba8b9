// Bodies of the task subcommands: list, create, show, change, move, delete, cancel and trigger
// scheduled tasks.
#pragma once

#include "commands/session.hpp"
#include "connection/connect.hpp"
#include "grammar/cli.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

namespace zuvo::client {

// `text` as one word of a POSIX shell: in single quotes, each ' written as '\''.
std::string shell_quote(std::string_view text);

// Runs one task subcommand on the open connection.
boost::asio::awaitable<BodyResult>
run_task_command(const TaskAction& action, connect::Connection& connection, Console& console);

} // namespace zuvo::client
