// The team MCP server (`zuvo team mcp`): thirteen tools with which the agents of a team see
// the team, talk to it and distribute work, each call on a daemon connection of its own.
#pragma once

#include "mcp/server.hpp"

#include <zuvo/protocol/team.hpp>
#include <zuvo/protocol/uuid.hpp>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace zuvo::client::mcp {

// Who is calling, from the environment the daemon gave the agent; read at every call.
struct TeamIdentity {
    protocol::Uuid team_id;
    protocol::Uuid session_id;
    std::string role;
};

util::Result<TeamIdentity> resolve_identity();

// Argument readers of the team tools.
util::Result<std::optional<protocol::ModelTier>> tier_arg(const boost::json::value& args);
util::Result<std::optional<protocol::TeamPermissionMode>>
permission_arg(const boost::json::value& args);
// "timeout_seconds" in milliseconds: negative as 0, saturating at 2^64-1.
std::optional<std::uint64_t> timeout_ms_arg(const boost::json::value& args);
// From "agent" and "model": a model alone means claude; neither means no agent.
util::Result<std::optional<protocol::TeamAgent>> agent_arg(const boost::json::value& args);

// The catalogue, the same for every caller.
boost::json::array tool_definitions();

boost::asio::awaitable<ToolResult> handle_tool_call(const std::string& name,
                                                    const boost::json::value& args,
                                                    const Settings& settings);

// Serves the team tools on standard input and output.
boost::asio::awaitable<util::Result<void>> run(Settings settings);

} // namespace zuvo::client::mcp
