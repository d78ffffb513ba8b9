// Bodies of the commands that work on this machine only: facts about the app, its log and
// folders, the per-project interface state, and the front end's diagnostics answer.
#pragma once

#include "commands/dispatcher.hpp"
#include "local/project_data.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::app::commands {

using Task = boost::asio::awaitable<CommandReply>;

// Answer at once.
CommandReply get_app_artifact_kind(const CommandContext& ctx);
CommandReply get_app_platform(const CommandContext& ctx);
CommandReply get_app_build_date(const CommandContext& ctx);
CommandReply get_app_version(const CommandContext& ctx);

// App log, diagnostics and folders.
Task read_app_log_cmd(CommandContext ctx, std::optional<std::uint32_t> limit);
Task clear_app_log_cmd(CommandContext ctx);
Task open_config_folder_cmd(CommandContext ctx);
Task open_log_folder_cmd(CommandContext ctx);
Task send_frontend_diagnostics_response_cmd(CommandContext ctx, std::string request_id,
                                            std::vector<std::string> lines,
                                            std::optional<std::string> error);

// Project interface state.
Task forget_project_usage_cmd(CommandContext ctx, std::string project_id);
Task record_project_usage_cmd(CommandContext ctx, std::string project_id);
Task load_project_usage_cmd(CommandContext ctx);
Task save_project_runners_cmd(CommandContext ctx, std::string project_id,
                              std::vector<ProjectRunnerEntry> entries);
Task load_project_runners_cmd(CommandContext ctx, std::string project_id);
Task save_project_command_usage_cmd(CommandContext ctx, std::string project_id,
                                    std::vector<ProjectCommandUsageEntry> entries);
Task load_project_command_usage_cmd(CommandContext ctx, std::string project_id);

} // namespace zuvo::app::commands
