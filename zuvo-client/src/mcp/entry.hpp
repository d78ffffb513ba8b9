// Starting the MCP servers from the command line: `zuvo team mcp` and `zuvo chat mcp`.
#pragma once

#include "grammar/cli.hpp"

#include <zuvo/util/error.hpp>

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <ostream>

namespace zuvo::client::mcp {

bool is_server_command(const Commands& command);

// Runs the server the command names (none for other commands): no profile is consulted and
// nothing is connected at start; the exit status is 0 when standard input ends.
boost::asio::awaitable<std::optional<util::Result<int>>> run_server_command(const Cli& cli,
                                                                            std::ostream& err);

} // namespace zuvo::client::mcp
