// The chat MCP server (`zuvo chat mcp`): three tools with which the agent of one native chat
// names the chat and reads the files and folders attached to it from other nodes.
#pragma once

#include "mcp/server.hpp"

#include <zuvo/protocol/uuid.hpp>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <string>

namespace zuvo::client::chat_mcp {

using mcp::Settings;
using mcp::ToolResult;

boost::json::array tool_definitions();

// The chat's id from the environment, read at every call.
util::Result<protocol::Uuid> resolve_chat_id();

// The title to send: "title" trimmed of white space, 1 to 64 characters, no control character.
util::Result<std::string> requested_title(const boost::json::value& args);

boost::asio::awaitable<ToolResult> handle_tool_call(const std::string& name,
                                                    const boost::json::value& args,
                                                    const Settings& settings);

// Serves the chat tools on standard input and output.
boost::asio::awaitable<util::Result<void>> run(Settings settings);

} // namespace zuvo::client::chat_mcp
