// The task commands: one request each and the reply that names the same task (or, for a move,
// the same operation id). A task created here has no id yet; its reply is the one that carries
// the command line and name that were sent.
#include "commands/task.hpp"

#include "commands/project_common.hpp"
#include "commands/task_display.hpp"
#include "utf8.hpp"

#include <zuvo/util/terminal_text.hpp>

#include <fmt/format.h>

#include <ostream>

namespace zuvo::client {

namespace asio = boost::asio;
using namespace protocol;
using connect::Connection;

// Closes the quoted part, adds an escaped quote and opens a new part for each single quote in the
// text: `it's` becomes `'it'\''s'`. Empty text becomes `''`, which a shell still reads as one
// word.
std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (char ch : text) {
        if (ch == '\'')
            out += "'\\''";
        else
            out += ch;
    }
    return out + "'";
}

namespace {

// The requests carry the node as text, while the parsed arguments hold a UUID. An absent node
// stays absent instead of turning into an empty string.
std::optional<std::string> optional_uuid_text(const std::optional<Uuid>& id) {
    return id ? std::optional(id->to_string()) : std::nullopt;
}

// Returns a reference into `t`, so the task must outlive its use. The executor has to hold a
// `Shell`; `std::get` throws for any other alternative.
const std::string& command_line(const Task& t) {
    return std::get<TaskExecutor::Shell>(t.executor.value).command_line;
}

// Twelve characters of the canonical form reach into its second group, as in `123e4567-e89`, and
// fill the 12-wide NODE and PROJECT columns exactly.
std::string id_prefix(const std::optional<Uuid>& id) {
    return id ? id->to_string().substr(0, 12) : std::string("-");
}

// The header and the tasks go through the same `row` lambda, so one set of widths keeps them
// aligned. The ID column's 38 places hold a whole 36-character UUID, and the command comes last
// because it is not padded. The pointers are borrowed and must not be null.
void print_table(const std::vector<const Task*>& list, std::ostream& out) {
    auto row = [&](std::string_view id, std::string_view status, std::string_view schedule,
                   std::string_view node, std::string_view project, std::string_view command) {
        out << pad_right(id, 38) << ' ' << pad_right(status, 10) << ' ' << pad_right(schedule, 20)
            << ' ' << pad_right(node, 12) << ' ' << pad_right(project, 12) << ' ' << command
            << '\n';
    };
    row("ID", "STATUS", "SCHEDULE", "NODE", "PROJECT", "COMMAND");
    // Schedule and command are free text, so both pass through `printable_line` to stay within
    // their row. The command is shortened first, so the limit counts its original bytes.
    for (const Task* t : list)
        row(t->id.to_string(), enum_text(t->status),
            util::printable_line(tasks::schedule_text(t->schedule)), id_prefix(t->node_id),
            id_prefix(t->project_id),
            util::printable_line(shorten_bytes(command_line(*t), 30, 27)));
}

// Builds the reply test shared by update, cancel and trigger. The outer lambda copies `id` because
// it is returned and outlives this call; the inner one runs at once and can borrow.
auto updated(const Uuid& id) {
    return [id](const ServerMessage& m) {
        return reply_is<msg::TaskUpdated>(m, [&](const auto& r) { return r.task.id == id; });
    };
}

// The request has no filter, so the node option is applied here to the full list.
asio::awaitable<BodyResult> run_ls(const task_action::Ls& a, Connection& c, Console& console) {
    const ClientMessage request{request::ListTasks{}};
    const auto list = any_of<msg::TaskList>();
    auto reply = co_await request_reply(c, request, console, list);
    if (!reply)
        co_return reply.error();
    // Holds pointers into the task list inside `reply`, which must therefore stay alive and
    // unchanged until the table is printed. With a node given, a task that has no node is left
    // out, since an empty optional never equals a filled one.
    std::vector<const Task*> shown;
    for (const auto& t : protocol::get<msg::TaskList>(*reply).tasks)
        if (!a.node || t.node_id == a.node)
            shown.push_back(&t);
    // An empty result counts as success and gets a sentence instead of a bare table header.
    if (shown.empty()) {
        if (a.node)
            console.out << "No tasks on node " << a.node->to_string() << ".\n";
        else
            console.out << "No tasks.\n";
        co_return 0;
    }
    print_table(shown, console.out);
    co_return 0;
}

// The answer to a single-task request is a `TaskList`, the same kind that answers a listing, so
// the kind alone does not identify the reply.
asio::awaitable<BodyResult> run_get(const task_action::Get& a, Connection& c, Console& console) {
    const ClientMessage request{request::GetTask{a.task_id, optional_uuid_text(a.node)}};
    // A list naming any other task answers someone else's request.
    auto ours = [&](const ServerMessage& m) {
        return reply_is<msg::TaskList>(m, [&](const msg::TaskList& l) {
            for (const auto& t : l.tasks)
                if (t.id != a.task_id)
                    return false;
            // An empty list gets here too, as it names no other task. It is accepted as the reply
            // and becomes the "not found" error below.
            return true;
        });
    };
    auto reply = co_await request_reply(c, request, console, ours);
    if (!reply)
        co_return reply.error();
    const auto& list = protocol::get<msg::TaskList>(*reply).tasks;
    if (list.empty())
        co_return util::Error::msg(fmt::format("task {} not found", a.task_id.to_string()));
    tasks::print_task(list.front(), console.out);
    co_return 0;
}

// The schedule is parsed first, so a malformed one returns an error before anything is sent.
asio::awaitable<BodyResult> run_new(const task_action::New& a, Connection& c, Console& console) {
    auto schedule = tasks::parse_schedule(a.schedule);
    if (!schedule)
        co_return schedule.error();
    // The directory is made absolute here because a relative path has meaning only against the
    // current directory of this process.
    const ClientMessage request{request::CreateTask{
        .name = a.name,
        .executor = TaskExecutor{TaskExecutor::Shell{a.cmd}},
        .working_dir = resolve_dir_to_absolute(a.dir),
        .schedule = std::move(*schedule),
        .project_id = a.project,
        .node_id = optional_uuid_text(a.node),
    }};
    // Both fields are compared with what was sent. The names are optionals, so a request without a
    // name matches only a task without one.
    auto ours = [&](const ServerMessage& m) {
        return reply_is<msg::TaskCreated>(m, [&](const msg::TaskCreated& r) {
            return command_line(r.task) == a.cmd && r.task.name == a.name;
        });
    };
    auto reply = co_await request_reply(c, request, console, ours);
    if (!reply)
        co_return reply.error();
    const Task& t = protocol::get<msg::TaskCreated>(*reply).task;
    console.out << "Task created: " << t.id.to_string() << '\n';
    if (t.name)
        console.out << "  Name: " << util::printable_line(*t.name) << '\n';
    co_return 0;
}

// Fills in only the fields given on the command line; the others stay empty in the request. As in
// `run_new`, a bad schedule returns before the request goes out.
asio::awaitable<BodyResult> run_update(const task_action::Update& a, Connection& c,
                                       Console& console) {
    request::UpdateTask update{.task_id = a.task_id, .name = a.name};
    if (a.cmd)
        update.executor = TaskExecutor{TaskExecutor::Shell{*a.cmd}};
    if (a.dir)
        update.working_dir = resolve_dir_to_absolute(*a.dir);
    if (a.schedule) {
        auto schedule = tasks::parse_schedule(*a.schedule);
        if (!schedule)
            co_return schedule.error();
        update.schedule = std::move(*schedule);
    }
    update.node_id = optional_uuid_text(a.node);
    const ClientMessage request{std::move(update)};
    const auto ours = updated(a.task_id);
    auto reply = co_await request_reply(c, request, console, ours);
    if (!reply)
        co_return reply.error();
    console.out << "Task " << protocol::get<msg::TaskUpdated>(*reply).task.id.to_string()
                << " updated.\n";
    co_return 0;
}

// cancel and trigger answer with the task as it is now.
asio::awaitable<BodyResult> run_cancel_or_trigger(const ClientMessage& request, const Uuid& id,
                                                  bool trigger, Connection& c, Console& console) {
    // `id` must be the task named inside `request`, which the caller built; with a different one,
    // the test would not recognise the reply. `trigger` affects only the wording of the result.
    const auto ours = updated(id);
    auto reply = co_await request_reply(c, request, console, ours);
    if (!reply)
        co_return reply.error();
    const Task& t = protocol::get<msg::TaskUpdated>(*reply).task;
    // Only the trigger message shows the status, taken from the task in the reply.
    if (trigger)
        console.out << "Task " << t.id.to_string() << " triggered (status: "
                    << enum_text(t.status) << ").\n";
    else
        console.out << "Task " << t.id.to_string() << " cancelled.\n";
    co_return 0;
}

// The reply to a deletion carries just the task id, not a task, so it needs its own test instead
// of `updated`.
asio::awaitable<BodyResult> run_rm(const task_action::Rm& a, Connection& c, Console& console) {
    const ClientMessage request{request::DeleteTask{a.task_id, optional_uuid_text(a.node)}};
    auto ours = [&](const ServerMessage& m) {
        return reply_is<msg::TaskDeleted>(m, [&](const auto& r) { return r.task_id == a.task_id; });
    };
    auto reply = co_await request_reply(c, request, console, ours);
    if (!reply)
        co_return reply.error();
    console.out << "Task " << protocol::get<msg::TaskDeleted>(*reply).task_id.to_string()
                << " deleted.\n";
    co_return 0;
}

// Directory and operation id come from the request that was sent, not from the arguments. The
// command thus repeats the resolved path and the generated id, and gives the same move even when
// pasted in another directory. `project` brings its own leading space, so leaving it out leaves no
// gap.
std::string retry_command(const task_action::Move& a, const request::MoveTask& sent) {
    std::string project;
    if (a.project)
        project = " --project " + shell_quote(a.project->to_string());
    return fmt::format("zuvo task move {} --from-node {} --to-node {} --working-dir {}{} "
                       "--operation-id {}",
                       shell_quote(a.task_id.to_string()), shell_quote(a.from_node.to_string()),
                       shell_quote(a.to_node.to_string()),
                       shell_quote(sent.destination_working_dir), project,
                       shell_quote(sent.operation_id.to_string()));
}

asio::awaitable<BodyResult> run_move(const task_action::Move& a, Connection& c, Console& console) {
    // Reusing a given id makes this a retry of the same operation; a new id starts a new one.
    const Uuid operation = a.operation_id ? *a.operation_id : new_uuid_v4();
    // Printed and flushed before the request is sent, so the user still has the id for a retry or
    // an abort if the connection drops while waiting.
    if (!a.operation_id)
        console.out << "Move operation ID: " << operation.to_string() << '\n' << std::flush;
    // Kept as a separate value and copied into `request`, because `retry_command` needs its fields
    // after a failure.
    const request::MoveTask move{
        .operation_id = operation,
        .task_id = a.task_id,
        .source_node_id = a.from_node.to_string(),
        .target_node_id = a.to_node.to_string(),
        .destination_project_id = a.project,
        .destination_working_dir = resolve_dir_to_absolute(a.working_dir),
    };
    const ClientMessage request{move};
    // Generic so that one test serves both reply types; each has an `operation_id`. Success and
    // failure must both be accepted, or a failed move would not be recognised as the answer.
    auto same = [&](const auto& r) { return r.operation_id == operation; };
    auto ours = [&](const ServerMessage& m) {
        return reply_is<msg::TaskMoved>(m, same) || reply_is<msg::TaskMoveFailed>(m, same);
    };
    auto reply = co_await request_reply(c, request, console, ours);
    if (!reply)
        co_return reply.error();
    // A failed move is a valid reply, so it passes the check above and is turned into an error
    // here. The retry command is given in both cases; `recoverable` only changes the advice before
    // it.
    if (auto* f = protocol::get_if<msg::TaskMoveFailed>(&*reply))
        co_return util::Error::msg(fmt::format(
            "task move failed: {}\n{}\nRetry: {}", f->message,
            f->recoverable ? "The move can be retried with the same operation ID."
                           : "Resolve the reported issue before retrying with the same operation ID.",
            retry_command(a, move)));
    console.out << "Task " << protocol::get<msg::TaskMoved>(*reply).task.id.to_string()
                << " moved to node " << a.to_node.to_string() << ".\n";
    co_return 0;
}

// Aborting needs the operation id and both nodes, but not the task. The task id printed at the end
// is learned from the reply.
asio::awaitable<BodyResult> run_move_abort(const task_action::MoveAbort& a, Connection& c,
                                           Console& console) {
    const ClientMessage request{request::AbortTaskMove{a.operation_id, a.from_node.to_string(),
                                                       a.to_node.to_string()}};
    auto ours = [&](const ServerMessage& m) {
        return reply_is<msg::TaskMoveAborted>(
            m, [&](const auto& r) { return r.operation_id == a.operation_id; });
    };
    auto reply = co_await request_reply(c, request, console, ours);
    if (!reply)
        co_return reply.error();
    console.out << "Task move for " << protocol::get<msg::TaskMoveAborted>(*reply).task_id.to_string()
                << " aborted.\n";
    co_return 0;
}

} // namespace

// Tries the alternatives in turn and awaits the matching body. The bodies take references, which
// stay valid because each is awaited here before this coroutine ends.
asio::awaitable<BodyResult> run_task_command(const TaskAction& action, Connection& c,
                                             Console& console) {
    if (auto* l = std::get_if<task_action::Ls>(&action))
        co_return co_await run_ls(*l, c, console);
    if (auto* n = std::get_if<task_action::New>(&action))
        co_return co_await run_new(*n, c, console);
    if (auto* g = std::get_if<task_action::Get>(&action))
        co_return co_await run_get(*g, c, console);
    if (auto* u = std::get_if<task_action::Update>(&action))
        co_return co_await run_update(*u, c, console);
    if (auto* m = std::get_if<task_action::Move>(&action))
        co_return co_await run_move(*m, c, console);
    if (auto* ab = std::get_if<task_action::MoveAbort>(&action))
        co_return co_await run_move_abort(*ab, c, console);
    if (auto* r = std::get_if<task_action::Rm>(&action))
        co_return co_await run_rm(*r, c, console);
    // Cancel and trigger differ only in their request, so it is built here and handed to one
    // shared body. `request` is a local of this coroutine and lives until that body is done.
    if (auto* x = std::get_if<task_action::Cancel>(&action)) {
        const ClientMessage request{request::CancelTask{x->task_id, optional_uuid_text(x->node)}};
        co_return co_await run_cancel_or_trigger(request, x->task_id, false, c, console);
    }
    // The last alternative is taken without a test. A new kind of action needs its own branch
    // above, or `std::get` throws here.
    const auto& t = std::get<task_action::Trigger>(action);
    const ClientMessage request{request::TriggerTask{t.task_id, optional_uuid_text(t.node)}};
    co_return co_await run_cancel_or_trigger(request, t.task_id, true, c, console);
}

} // namespace zuvo::client
