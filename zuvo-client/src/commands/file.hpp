// Bodies of the file subcommands: list, read, write, create, move, copy and delete entries of
// a project's working directory.
#pragma once

#include "commands/session.hpp"
#include "connection/connect.hpp"
#include "grammar/cli.hpp"

#include <boost/asio/awaitable.hpp>

#include <istream>
#include <string>

namespace zuvo::client {

// The whole of `in` as UTF-8 text; an error when it cannot be read or is not valid UTF-8.
util::Result<std::string> read_utf8_input(std::istream& in);

// Runs one file subcommand on the open connection; `write` reads `console.in`.
boost::asio::awaitable<BodyResult>
run_file_command(const FileAction& action, connect::Connection& connection, Console& console);

} // namespace zuvo::client
