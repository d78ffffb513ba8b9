// Grammar of the task group.
#include "grammar/commands.hpp"

namespace zuvo::client {

namespace {

// Builds the task group's subcommands and reads the chosen one into a TaskAction. Helpers declare
// the arguments that several subcommands share, namely the task id, the owning node and the source
// and destination pair, and read_task_and_node is the reading side of the most common shape.
// Control runs from setup_task, through the parse, to task_action_from_matches, task_read and
// finally read_task, which wraps the action in Commands. Schedules and commands stay plain text on
// this path, whereas ids are required to be UUIDs.
constexpr const char *owner_help = "Node UUID that owns the task";

void task_id(CommandBuilder &c) {
    c.positional("task_id", "TASK_ID", ValueKind::uuid, "Task ID (UUID)").required = true;
}

// The id is always "node" though the help differs: a filter for ls, the intended owner for new,
// the current owner elsewhere. Readers fetch it with m.uuid("node") in each case.
void node(CommandBuilder &c, const char *help) {
    c.option("--node", "node", "NODE_ID", ValueKind::uuid, help);
}

// get, rm, cancel and trigger: TASK_ID and the owning node.
CommandBuilder task_and_node(CommandBuilder &group, const char *name, const char *about) {
    // The subcommand is registered in the group by this call, which is why setup_task can drop the
    // returned builder.
    auto c = group.sub(name, about);
    task_id(c);
    node(c, owner_help);
    return c;
}

// Both options are required, for move and move-abort alike, so neither end is guessed from the
// connected node.
void node_pair(CommandBuilder &c, const char *from_help, const char *to_help) {
    c.option("--from-node", "from_node", "NODE_ID", ValueKind::uuid, from_help).required = true;
    c.option("--to-node", "to_node", "NODE_ID", ValueKind::uuid, to_help).required = true;
}

template <class T> ReadResult<TaskAction> read_task_and_node(const Matches &m) {
    T v;
    ZUVO_TRY(v.task_id, m.required_uuid("task_id"));
    v.node = m.uuid("node");
    return TaskAction(v);
}

// Handles the names registered in setup_task; a new subcommand needs an entry in both, and also in
// TaskAction to have something to return.
ReadResult<TaskAction> task_read(const Matches &m) {
    const std::string &name = m.name();
    if (name == "ls")
        return TaskAction(task_action::Ls{m.uuid("node")});
    if (name == "new") {
        task_action::New v;
        ZUVO_TRY(v.cmd, m.required_text("cmd"));
        // Typed or defaulted, dir and schedule always have a value for new, so a failure here
        // would point to a default lost from setup_task.
        ZUVO_TRY(v.dir, m.required_text("dir"));
        // Stored as typed: interval:30 stays that string, and its form is not examined here.
        ZUVO_TRY(v.schedule, m.required_text("schedule"));
        v.name = m.text("name");
        v.project = m.uuid("project");
        v.node = m.uuid("node");
        return TaskAction(v);
    }
    if (name == "get")
        return read_task_and_node<task_action::Get>(m);
    // Only the task id is mandatory, and the remaining fields tell consumers which properties to
    // change by having a value.
    if (name == "update") {
        task_action::Update v;
        ZUVO_TRY(v.task_id, m.required_uuid("task_id"));
        v.cmd = m.text("cmd");
        v.dir = m.text("dir");
        v.schedule = m.text("schedule");
        v.name = m.text("name");
        v.node = m.uuid("node");
        return TaskAction(v);
    }
    if (name == "move") {
        task_action::Move v;
        ZUVO_TRY(v.task_id, m.required_uuid("task_id"));
        ZUVO_TRY(v.from_node, m.required_uuid("from_node"));
        ZUVO_TRY(v.to_node, m.required_uuid("to_node"));
        ZUVO_TRY(v.working_dir, m.required_text("working_dir"));
        v.project = m.uuid("project");
        // Absent for a first attempt; present when a previous move is recovered or retried under
        // the same id.
        v.operation_id = m.uuid("operation_id");
        return TaskAction(v);
    }
    // Takes no task id, since the operation together with both nodes describes the move to be
    // undone.
    if (name == "move-abort") {
        task_action::MoveAbort v;
        ZUVO_TRY(v.operation_id, m.required_uuid("operation_id"));
        ZUVO_TRY(v.from_node, m.required_uuid("from_node"));
        ZUVO_TRY(v.to_node, m.required_uuid("to_node"));
        return TaskAction(v);
    }
    if (name == "rm")
        return read_task_and_node<task_action::Rm>(m);
    if (name == "cancel")
        return read_task_and_node<task_action::Cancel>(m);
    if (name == "trigger")
        return read_task_and_node<task_action::Trigger>(m);
    return unrecognized_subcommand(name);
}

} // namespace

void setup_task(CommandBuilder &c) {
    c.group();

    auto ls = c.sub("ls", "List all tasks");
    node(ls, "Only show tasks owned by this node UUID");

    // Named create because new is reserved in C++.
    auto create =
        c.sub("new", "Create a new task",
              "Create a new task.\n\n"
              "Schedule formats: once            - run once immediately cron:EXPR       - cron "
              "expression (e.g. cron:0_*_*_*_*) interval:N      - repeat every N seconds");
    create.option("-c,--cmd", "cmd", "CMD", ValueKind::text, "Shell command to run").required =
        true;
    // This default and "once" below also appear as initial values in task_action::New and should
    // stay equal to them.
    create.option("-d,--dir", "dir", "DIR", ValueKind::text, "Working directory").default_value =
        ".";
    create
        .option("-s,--schedule", "schedule", "SCHEDULE", ValueKind::text,
                "Schedule: \"once\", \"cron:<expr>\", or \"interval:<secs>\"")
        .default_value = "once";
    create.option("--name", "name", "NAME", ValueKind::text, "Optional task name");
    create.option("--project", "project", "PROJECT", ValueKind::uuid, "Associate with a project ID");
    node(create, "Node UUID that should own and run the task");

    task_and_node(c, "get", "Get details of a specific task");

    // Declares no default values on purpose of meaning: with a default of "once", changing only
    // the name of a cron task would also send a new schedule.
    auto update = c.sub("update", "Update an existing task");
    task_id(update);
    update.option("-c,--cmd", "cmd", "CMD", ValueKind::text, "New shell command");
    update.option("-d,--dir", "dir", "DIR", ValueKind::text, "New working directory");
    update.option("-s,--schedule", "schedule", "SCHEDULE", ValueKind::text,
                  "New schedule (same format as `new --schedule`)");
    update.option("--name", "name", "NAME", ValueKind::text, "New name");
    node(update, owner_help);

    auto move = c.sub("move", "Move a task and its run history to another node");
    task_id(move);
    node_pair(move, "Node UUID that currently owns the task", "Destination node UUID");
    move.option("--working-dir", "working_dir", "PATH", ValueKind::text,
                "Working directory to use on the destination node")
        .required = true;
    move.option("--project", "project", "PROJECT_ID", ValueKind::uuid,
                "Project ID to associate with the task on the destination node");
    // Optional here but required by move-abort, because a first move has no id yet while an abort
    // always refers to an existing operation.
    move.option("--operation-id", "operation_id", "OPERATION_ID", ValueKind::uuid,
                "Reuse a previous move operation ID when recovering or retrying");

    auto abort = c.sub("move-abort", "Abort and clean up a recoverable task move");
    abort
        .option("--operation-id", "operation_id", "OPERATION_ID", ValueKind::uuid,
                "Move operation ID reported by `task move`")
        .required = true;
    node_pair(abort, "Source node UUID used for the move", "Destination node UUID used for the move");

    task_and_node(c, "rm", "Delete a task");
    task_and_node(c, "cancel", "Cancel a running or pending task");
    task_and_node(c, "trigger", "Trigger a task immediately, regardless of its schedule");
}

// Steps from the group's matches to those of the chosen subcommand before reading; task_read would
// find none of its arguments on the group itself.
ReadResult<TaskAction> task_action_from_matches(const Matches &m) {
    ZUVO_TRY(const Matches *sub, chosen_subcommand(m));
    return task_read(*sub);
}

ReadResult<Commands> read_task(const Matches &m) {
    ZUVO_TRY(TaskAction a, task_action_from_matches(m));
    return Commands(commands::Task{a});
}

} // namespace zuvo::client
