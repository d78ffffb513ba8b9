// Bodies of the project and git commands. Listing requests and every git request are queued
// and answered null at once (the daemon's answers arrive as events); creating, changing and
// deleting a project wait for the daemon's verdict and follow one leader redirect.
#pragma once

#include "commands/dispatcher.hpp"

#include <zuvo/protocol/requests/git.hpp>

#include <boost/asio/awaitable.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::app::commands {

using ProjectTask = boost::asio::awaitable<CommandReply>;
using RunAsUsers = std::map<std::string, std::string>;

ProjectTask list_projects_cmd(CommandContext ctx);
ProjectTask list_os_users_cmd(CommandContext ctx, std::optional<std::string> node_id);
ProjectTask create_project_cmd(CommandContext ctx, std::string name, std::string working_dir,
                               std::optional<std::string> description,
                               std::optional<std::string> node_id,
                               std::optional<RunAsUsers> run_as_users,
                               std::optional<std::string> default_shell);
ProjectTask
update_project_cmd(CommandContext ctx, std::string project_id, std::optional<std::string> name,
                   std::optional<std::string> working_dir, std::optional<std::string> description,
                   std::optional<std::string> node_id, std::optional<RunAsUsers> run_as_users,
                   std::optional<std::string> default_shell);
ProjectTask delete_project_cmd(CommandContext ctx, std::string project_id);

// git_status, git_pull and git_push: the request R for one project.
template <class R> ProjectTask git_project_cmd(CommandContext ctx, std::string project_id);
ProjectTask git_diff_cmd(CommandContext ctx, std::string project_id, std::string path, bool staged);
// git_stage and git_unstage: the request R for the paths given, in their order.
template <class R>
ProjectTask git_paths_cmd(CommandContext ctx, std::string project_id,
                          std::vector<std::string> paths);
ProjectTask git_commit_cmd(CommandContext ctx, std::string project_id, std::string message);

} // namespace zuvo::app::commands
