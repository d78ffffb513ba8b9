/*
 * Turns the arguments of each scheduled-task command into one protocol request and hands it to
 * `send_request`, whose reply becomes the command's own. Texts that the request carries as UUIDs
 * are parsed first, and the first bad one ends the command before a message is built. Other
 * arguments pass on as given, apart from defaults filled in for some absent ones. The bodies are
 * coroutines that take their arguments by value: an awaitable starts only when it is awaited, and
 * a reference could by then point at a string that is gone.
 */
#include "commands/task_commands.hpp"

#include "commands/session_commands.hpp"
#include "ws/client.hpp"

#include <zuvo/protocol/requests.hpp>
#include <zuvo/protocol/uuid.hpp>

#include <spdlog/spdlog.h>

namespace zuvo::app::commands {

namespace req = protocol::request;
using ws::printable;

// Each body builds its message in a local before awaiting the send: g++ 12 may destroy the
// temporaries of a co_await expression twice.

// A named namespace, not an anonymous one: its types are held in the frames of the commands'
// coroutines, which have external linkage.
namespace task_detail {

// The UUID of a task argument, or the parser's text unchanged.
struct ParsedId {
    // Default-constructed when `fault` is set, so callers test `fault` before they read it.
    protocol::Uuid id;
    // Its presence marks the failure, not its content: an empty text would still fail the command.
    std::optional<std::string> fault;
};
ParsedId task_uuid(std::string_view text) {
    auto r = protocol::parse_uuid(text);
    if (!r)
        return {{}, r.error().message};
    return {*r, std::nullopt};
}

// An optional UUID argument: absent stays absent; a present one must parse.
struct ParsedOptionalId {
    // On a fault this is not empty but holds the default UUID from `task_uuid`, so an engaged `id`
    // alone does not prove that the text parsed.
    std::optional<protocol::Uuid> id;
    std::optional<std::string> fault;
};
ParsedOptionalId optional_task_uuid(const std::optional<std::string>& text) {
    // Both members stay empty here, which callers read as a success with no identifier. An empty
    // text is a given value and goes to the parser.
    if (!text)
        return {};
    auto parsed = task_uuid(*text);
    return {parsed.id, parsed.fault};
}

// For log lines only: a text that reads "none" looks the same there as an absent one.
std::string shown_or_none(const std::optional<std::string>& text) {
    return text ? printable(*text) : std::string("none");
}

} // namespace task_detail
using namespace task_detail;

TaskCommand create_task_cmd(
    CommandContext ctx, std::optional<std::string> name, protocol::TaskExecutor executor,
    std::string working_dir, protocol::TaskSchedule schedule, std::optional<std::string> project_id,
    std::optional<TaskEnv> env, std::optional<std::uint64_t> timeout_seconds,
    std::optional<std::uint32_t> max_retries, std::optional<std::uint64_t> retry_delay_seconds,
    std::optional<bool> notify_on_success, std::optional<bool> notify_on_failure,
    std::optional<std::string> node_id) {
    // Logged before the checks, so a refused command leaves a record too, and before the moves
    // below, which would leave `name` and `working_dir` unspecified. `env` is kept out of the
    // record.
    spdlog::info("create_task name={} working_dir={}", shown_or_none(name), printable(working_dir));
    auto project = optional_task_uuid(project_id);
    if (project.fault)
        co_return CommandReply::failure(std::move(*project.fault));
    // Absent retry counts and delays become 0 and absent notify flags false, while an absent
    // timeout stays absent in the request. `node_id` goes out as text without a UUID check. The
    // designators must follow the field order of the struct, and a field left out here would
    // silently take its default.
    protocol::ClientMessage m =
        req::CreateTask{.name = std::move(name),
                        .executor = std::move(executor),
                        .working_dir = std::move(working_dir),
                        .schedule = std::move(schedule),
                        .project_id = project.id,
                        .env = std::move(env).value_or(TaskEnv{}),
                        .timeout_seconds = timeout_seconds,
                        .max_retries = max_retries.value_or(0),
                        .retry_delay_seconds = retry_delay_seconds.value_or(0),
                        .notify_on_success = notify_on_success.value_or(false),
                        .notify_on_failure = notify_on_failure.value_or(false),
                        .node_id = std::move(node_id)};
    co_return co_await send_request(ctx, std::move(m));
}

// Unlike creation, no defaults are filled in: a `max_retries` that is not given stays absent in
// the request instead of becoming 0. The project and the timeout are the exceptions, as their
// outer level is set even when the argument is missing.
TaskCommand update_task_cmd(
    CommandContext ctx, std::string task_id, std::optional<std::string> name,
    std::optional<protocol::TaskExecutor> executor, std::optional<std::string> working_dir,
    std::optional<protocol::TaskSchedule> schedule, std::optional<std::string> project_id,
    std::optional<TaskEnv> env, std::optional<std::uint64_t> timeout_seconds,
    std::optional<std::uint32_t> max_retries, std::optional<std::uint64_t> retry_delay_seconds,
    std::optional<bool> notify_on_success, std::optional<bool> notify_on_failure,
    std::optional<std::string> node_id) {
    spdlog::info("update_task task_id={}", printable(task_id));
    auto id = task_uuid(task_id);
    if (id.fault)
        co_return CommandReply::failure(std::move(*id.fault));
    // Checked after the task's own identifier, so when both are malformed the reply names the
    // fault of `task_id`.
    auto project = optional_task_uuid(project_id);
    if (project.fault)
        co_return CommandReply::failure(std::move(*project.fault));
    // The two-level fields always say "change": to the value given, or to none. Both levels
    // empty are written as null alike, so the wire cannot tell "clear" from "leave".
    protocol::ClientMessage m = req::UpdateTask{
        .task_id = id.id,
        .name = std::move(name),
        .executor = std::move(executor),
        .working_dir = std::move(working_dir),
        .schedule = std::move(schedule),
        .project_id = std::optional<std::optional<protocol::Uuid>>(project.id),
        .env = std::move(env),
        .timeout_seconds = std::optional<std::optional<std::uint64_t>>(timeout_seconds),
        .max_retries = max_retries,
        .retry_delay_seconds = retry_delay_seconds,
        .notify_on_success = notify_on_success,
        .notify_on_failure = notify_on_failure,
        .node_id = std::move(node_id)};
    co_return co_await send_request(ctx, std::move(m));
}

TaskCommand move_task_cmd(CommandContext ctx, std::string operation_id, std::string task_id,
                          std::string source_node_id, std::string target_node_id,
                          std::optional<std::string> destination_project_id,
                          std::string destination_working_dir) {
    spdlog::info("move_task operation_id={} task_id={} source_node_id={} target_node_id={}",
                 printable(operation_id), printable(task_id), printable(source_node_id),
                 printable(target_node_id));
    // The order of the checks decides which fault is reported: operation, then task, then
    // destination project. Nothing has been moved from or sent while they run, so a refusal has no
    // effect beyond the log line.
    auto operation = task_uuid(operation_id);
    if (operation.fault)
        co_return CommandReply::failure(std::move(*operation.fault));
    auto task = task_uuid(task_id);
    if (task.fault)
        co_return CommandReply::failure(std::move(*task.fault));
    auto project = optional_task_uuid(destination_project_id);
    if (project.fault)
        co_return CommandReply::failure(std::move(*project.fault));
    // The two node identifiers stay plain text, so a malformed one is not caught here; the three
    // parsed values come from the locals above.
    protocol::ClientMessage m =
        req::MoveTask{.operation_id = operation.id,
                      .task_id = task.id,
                      .source_node_id = std::move(source_node_id),
                      .target_node_id = std::move(target_node_id),
                      .destination_project_id = project.id,
                      .destination_working_dir = std::move(destination_working_dir)};
    co_return co_await send_request(ctx, std::move(m));
}

TaskCommand abort_task_move_cmd(CommandContext ctx, std::string operation_id,
                                std::string source_node_id, std::string target_node_id) {
    spdlog::info("abort_task_move operation_id={}", printable(operation_id));
    auto operation = task_uuid(operation_id);
    if (operation.fault)
        co_return CommandReply::failure(std::move(*operation.fault));
    // Filled by position, operation first, then source, then target. Both node arguments are
    // strings, so swapping them would still compile and send the wrong direction.
    protocol::ClientMessage m =
        req::AbortTaskMove{operation.id, std::move(source_node_id), std::move(target_node_id)};
    co_return co_await send_request(ctx, std::move(m));
}

TaskCommand list_tasks_cmd(CommandContext ctx) {
    protocol::ClientMessage m = req::ListTasks{};
    co_return co_await send_request(ctx, std::move(m));
}

// One body serves several requests. R must have a `tag` that can be logged and must be
// constructible in braces from a task UUID followed by an optional node text.
template <class R>
TaskCommand task_id_cmd(CommandContext ctx, std::string task_id,
                        std::optional<std::string> node_id) {
    spdlog::info("{} task_id={}", R::tag, printable(task_id));
    auto id = task_uuid(task_id);
    if (id.fault)
        co_return CommandReply::failure(std::move(*id.fault));
    protocol::ClientMessage m = R{id.id, std::move(node_id)};
    co_return co_await send_request(ctx, std::move(m));
}

// The template's body is visible only in this source file, so callers elsewhere link against these
// instantiations. Using `task_id_cmd` with another request type needs a line of its own here, or
// the link fails.
template TaskCommand task_id_cmd<req::GetTask>(CommandContext, std::string,
                                               std::optional<std::string>);
template TaskCommand task_id_cmd<req::ListTaskRuns>(CommandContext, std::string,
                                                    std::optional<std::string>);
template TaskCommand task_id_cmd<req::DeleteTask>(CommandContext, std::string,
                                                  std::optional<std::string>);
template TaskCommand task_id_cmd<req::CancelTask>(CommandContext, std::string,
                                                  std::optional<std::string>);
template TaskCommand task_id_cmd<req::TriggerTask>(CommandContext, std::string,
                                                   std::optional<std::string>);
template TaskCommand task_id_cmd<req::ClearTaskRuns>(CommandContext, std::string,
                                                     std::optional<std::string>);

} // namespace zuvo::app::commands
