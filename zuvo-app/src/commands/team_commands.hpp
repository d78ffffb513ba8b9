// Bodies of the agent-team commands: each checks its arguments in a fixed order, queues one
// request on the live connection and answers null at once; the daemon's answers arrive as
// events. None of them logs: team messages and instructions never reach a log record.
#pragma once

#include "commands/dispatcher.hpp"

#include <zuvo/protocol/requests/team.hpp>
#include <zuvo/protocol/team.hpp>

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zuvo::app::commands {

using TeamCommand = boost::asio::awaitable<CommandReply>;
using TeamArgs = std::optional<std::vector<std::string>>;
using OptText = std::optional<std::string>;

TeamCommand create_team_cmd(CommandContext ctx, std::string name, std::string working_dir,
                            TeamArgs arguments, OptText project_id,
                            std::optional<protocol::TeamAgent> agent, OptText permission_mode,
                            OptText node_id);
TeamCommand spawn_worker_cmd(CommandContext ctx, std::string team_id, std::string working_dir,
                             TeamArgs arguments, OptText name,
                             std::optional<protocol::TeamAgent> agent, OptText role, OptText tier);
TeamCommand update_team_cmd(CommandContext ctx, std::string team_id, OptText name,
                            OptText leader_instructions, OptText worker_instructions,
                            OptText permission_mode, OptText summary);
TeamCommand list_teams_cmd(CommandContext ctx);
// delete_team, get_team and get_team_messages: the request R, whose only field is the team.
template <class R> TeamCommand team_only_cmd(CommandContext ctx, std::string team_id);
TeamCommand relay_team_message_cmd(CommandContext ctx, std::string team_id,
                                   std::string from_session_id, OptText to_session_id,
                                   std::string payload);
TeamCommand report_worker_result_cmd(CommandContext ctx, std::string team_id,
                                     std::string worker_session_id, bool success, OptText result);
TeamCommand list_agent_models_cmd(CommandContext ctx, OptText provider,
                                  std::optional<bool> refresh);

} // namespace zuvo::app::commands
