// Bodies of the scheduled-task commands: each checks its identifiers, queues one request on the
// live connection and answers null at once; the daemon's answers arrive as events.
#pragma once

#include "commands/dispatcher.hpp"

#include <zuvo/protocol/requests/tasks.hpp>
#include <zuvo/protocol/task.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace zuvo::app::commands {

using TaskCommand = boost::asio::awaitable<CommandReply>;
using TaskEnv = std::map<std::string, std::string>;

TaskCommand create_task_cmd(
    CommandContext ctx, std::optional<std::string> name, protocol::TaskExecutor executor,
    std::string working_dir, protocol::TaskSchedule schedule, std::optional<std::string> project_id,
    std::optional<TaskEnv> env, std::optional<std::uint64_t> timeout_seconds,
    std::optional<std::uint32_t> max_retries, std::optional<std::uint64_t> retry_delay_seconds,
    std::optional<bool> notify_on_success, std::optional<bool> notify_on_failure,
    std::optional<std::string> node_id);
TaskCommand update_task_cmd(
    CommandContext ctx, std::string task_id, std::optional<std::string> name,
    std::optional<protocol::TaskExecutor> executor, std::optional<std::string> working_dir,
    std::optional<protocol::TaskSchedule> schedule, std::optional<std::string> project_id,
    std::optional<TaskEnv> env, std::optional<std::uint64_t> timeout_seconds,
    std::optional<std::uint32_t> max_retries, std::optional<std::uint64_t> retry_delay_seconds,
    std::optional<bool> notify_on_success, std::optional<bool> notify_on_failure,
    std::optional<std::string> node_id);

TaskCommand move_task_cmd(CommandContext ctx, std::string operation_id, std::string task_id,
                          std::string source_node_id, std::string target_node_id,
                          std::optional<std::string> destination_project_id,
                          std::string destination_working_dir);
TaskCommand abort_task_move_cmd(CommandContext ctx, std::string operation_id,
                                std::string source_node_id, std::string target_node_id);

TaskCommand list_tasks_cmd(CommandContext ctx);
// get_task, list_task_runs, delete_task, cancel_task, trigger_task and clear_task_runs: the
// request R, whose tag is the command's name, for one task and, as text, its node.
template <class R>
TaskCommand task_id_cmd(CommandContext ctx, std::string task_id,
                        std::optional<std::string> node_id);

} // namespace zuvo::app::commands
