// Requests about scheduled tasks: create, list, read, change, cancel, trigger and delete them,
// their runs and notifications, and moving a task to another node.
#pragma once

#include <zuvo/protocol/task.hpp>
#include <zuvo/protocol/wire.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace zuvo::protocol::request {

// Describes a new task in full. The retry and notify members are required entries with defaults,
// so a caller who leaves them alone still sends 0, 0, false and false rather than null. The
// executor, the directory and the schedule have no default here and are for the caller to fill.
struct CreateTask {
    std::optional<std::string> name;
    TaskExecutor executor;
    std::string working_dir;
    TaskSchedule schedule;
    std::optional<Uuid> project_id;
    std::map<std::string, std::string> env; // written in ascending key order
    // Counted in seconds, while the team requests count in milliseconds: five minutes is 300 here
    // and 300000 in the timeout_ms of Handoff. None is written as null and is not the same as 0.
    std::optional<std::uint64_t> timeout_seconds;
    // Unsigned, so a negative count can't be held: assigning -1 wraps to 4294967295 retries.
    std::uint32_t max_retries = 0;
    std::uint64_t retry_delay_seconds = 0;
    bool notify_on_success = false;
    bool notify_on_failure = false;
    std::optional<std::string> node_id; // as text
    static constexpr std::string_view tag = "create_task";
    static constexpr RecordInfo record_info{"ClientMessage::CreateTask", true};
    static constexpr auto fields() {
        using R = CreateTask;
        // The env entry is req although a task may have no variables: that case is an empty map,
        // not null. The optional members have no such neutral value and so go through opt.
        return FieldList{opt("name", &R::name),
                         req("executor", &R::executor),
                         req("working_dir", &R::working_dir),
                         req("schedule", &R::schedule),
                         opt("project_id", &R::project_id),
                         req("env", &R::env),
                         opt("timeout_seconds", &R::timeout_seconds),
                         req("max_retries", &R::max_retries),
                         req("retry_delay_seconds", &R::retry_delay_seconds),
                         req("notify_on_success", &R::notify_on_success),
                         req("notify_on_failure", &R::notify_on_failure),
                         opt("node_id", &R::node_id)};
    }
    // The maps compare by content, not by the order of insertion, since std::map keeps its keys
    // sorted: adding B then A gives the same request as A then B.
    friend bool operator==(const CreateTask&, const CreateTask&) = default;
};

// Has no members, so two of these compare equal whenever they are compared, and the tag says all
// there is to say.
struct ListTasks {
    static constexpr std::string_view tag = "list_tasks";
    static constexpr RecordInfo record_info{"ClientMessage::ListTasks", true};
    // An empty list rather than no fields() at all, so code that walks the fields of a request
    // needs no special case for this one.
    static constexpr auto fields() { return FieldList<>{}; }
    friend bool operator==(const ListTasks&, const ListTasks&) = default;
};

struct GetNotifications {
    std::int64_t since_ms = 0; // may be negative
    static constexpr std::string_view tag = "get_notifications";
    static constexpr RecordInfo record_info{"ClientMessage::GetNotifications", true};
    static constexpr auto fields() {
        using R = GetNotifications;
        return FieldList{req("since_ms", &R::since_ms)};
    }
    friend bool operator==(const GetNotifications&, const GetNotifications&) = default;
};

// Declares a request that names one task and, as text, the node that keeps it.
#define ZUVO_TASK_ID_REQUEST(Name, Tag)                                                            \
    struct Name {                                                                                  \
        Uuid task_id;                                                                              \
        std::optional<std::string> node_id;                                                        \
        static constexpr std::string_view tag = Tag;                                               \
        static constexpr RecordInfo record_info{"ClientMessage::" #Name, true};                    \
        static constexpr auto fields() {                                                           \
            return FieldList{req("task_id", &Name::task_id), opt("node_id", &Name::node_id)};      \
        }                                                                                          \
        friend bool operator==(const Name&, const Name&) = default;                                \
    }

// The macro body ends without a semicolon, so the one after each use closes the struct. Here #Name
// becomes "GetTask" and joins the literal before it as "ClientMessage::GetTask". The tag is not
// derived from the name, so a rename has to touch both arguments.
ZUVO_TASK_ID_REQUEST(GetTask, "get_task");
ZUVO_TASK_ID_REQUEST(ListTaskRuns, "list_task_runs");

// Changes a task. Every key is written, null where the field is left unchanged. `project_id` and
// `timeout_seconds` hold three states (not given, given as none, a value); the first two are both
// written as null.
struct UpdateTask {
    // The one required member. An update with nothing else set is still a well-formed value and
    // asks for no change.
    Uuid task_id;
    std::optional<std::string> name;
    std::optional<TaskExecutor> executor;
    std::optional<std::string> working_dir;
    std::optional<TaskSchedule> schedule;
    // The outer optional says whether the field was given, the inner one whether it has a value.
    // Assigning std::nullopt empties the outer one, "not given"; assigning std::optional<Uuid>{}
    // fills the outer with an empty inner, "given as none". Test the outer before looking at the
    // inner.
    std::optional<std::optional<Uuid>> project_id;
    // An empty map is a given value and not the same as none: none leaves the variables alone and
    // is written as null, an empty map is written as a map without entries.
    std::optional<std::map<std::string, std::string>> env;
    // Assigning 600 fills both levels, and reading it back takes two dereferences, each valid only
    // after its own level was found to hold something.
    std::optional<std::optional<std::uint64_t>> timeout_seconds;
    // No defaults here, unlike in CreateTask: a default of 0 would make an update that only
    // renames a task change its retries as well.
    std::optional<std::uint32_t> max_retries;
    std::optional<std::uint64_t> retry_delay_seconds;
    // Testing the optional itself asks whether the flag was given, not whether it is true: a given
    // false, which turns the notification off, passes such a test. Dereference it to get the flag.
    std::optional<bool> notify_on_success;
    std::optional<bool> notify_on_failure;
    std::optional<std::string> node_id;
    static constexpr std::string_view tag = "update_task";
    static constexpr RecordInfo record_info{"ClientMessage::UpdateTask", true};
    static constexpr auto fields() {
        using R = UpdateTask;
        // Plain opt throughout, with no omit_when_none. An update that only renames a task
        // therefore has all 13 keys: task_id and name with values and the other 11 null.
        return FieldList{req("task_id", &R::task_id),
                         opt("name", &R::name),
                         opt("executor", &R::executor),
                         opt("working_dir", &R::working_dir),
                         opt("schedule", &R::schedule),
                         opt("project_id", &R::project_id),
                         opt("env", &R::env),
                         opt("timeout_seconds", &R::timeout_seconds),
                         opt("max_retries", &R::max_retries),
                         opt("retry_delay_seconds", &R::retry_delay_seconds),
                         opt("notify_on_success", &R::notify_on_success),
                         opt("notify_on_failure", &R::notify_on_failure),
                         opt("node_id", &R::node_id)};
    }
    // Still tells "not given" from "given as none" in the two nested optionals, though both are
    // written as null, so two unequal updates can have the same written form.
    friend bool operator==(const UpdateTask&, const UpdateTask&) = default;
};

ZUVO_TASK_ID_REQUEST(DeleteTask, "delete_task");
ZUVO_TASK_ID_REQUEST(CancelTask, "cancel_task");
ZUVO_TASK_ID_REQUEST(TriggerTask, "trigger_task");
// The macro is undefined right below, so a further request of this shape has to be declared above
// that point.
ZUVO_TASK_ID_REQUEST(ClearTaskRuns, "clear_task_runs");

#undef ZUVO_TASK_ID_REQUEST

// Moves a task to another node under an operation id the client chooses; a retry with the same id
// resumes a recoverable move.
struct MoveTask {
    // Keep this id for as long as the move may need a retry or an abort. A fresh id on a retry
    // names another operation, and AbortTaskMove has no task_id to fall back on.
    Uuid operation_id;
    Uuid task_id;
    // Source and target are both plain strings, so the compiler doesn't notice them swapped;
    // setting them by member name avoids that.
    std::string source_node_id; // as text
    std::string target_node_id; // as text
    // The project may be none and is then written as null, but the directory beside it is
    // required, as a path on the old node need not exist on the new one.
    std::optional<Uuid> destination_project_id;
    std::string destination_working_dir;
    static constexpr std::string_view tag = "move_task";
    static constexpr RecordInfo record_info{"ClientMessage::MoveTask", true};
    static constexpr auto fields() {
        using R = MoveTask;
        return FieldList{req("operation_id", &R::operation_id),
                         req("task_id", &R::task_id),
                         req("source_node_id", &R::source_node_id),
                         req("target_node_id", &R::target_node_id),
                         opt("destination_project_id", &R::destination_project_id),
                         req("destination_working_dir", &R::destination_working_dir)};
    }
    friend bool operator==(const MoveTask&, const MoveTask&) = default;
};

// Names the move by its operation id and both nodes, without the task. The id must be the one
// given to MoveTask; a task id has the same type and would compile just as well.
struct AbortTaskMove {
    Uuid operation_id;
    // Compared as text: one node id spelled once in upper and once in lower case makes two unequal
    // requests.
    std::string source_node_id;
    std::string target_node_id;
    static constexpr std::string_view tag = "abort_task_move";
    static constexpr RecordInfo record_info{"ClientMessage::AbortTaskMove", true};
    static constexpr auto fields() {
        using R = AbortTaskMove;
        return FieldList{req("operation_id", &R::operation_id),
                         req("source_node_id", &R::source_node_id),
                         req("target_node_id", &R::target_node_id)};
    }
    friend bool operator==(const AbortTaskMove&, const AbortTaskMove&) = default;
};

// One step of the exchange beneath a move; no command of the clients sends it.
struct TaskMoveStep {
    ::zuvo::protocol::TaskMoveStep step;
    // The type of the member above is written from the global namespace down because, inside this
    // struct, the bare name TaskMoveStep means the struct itself, and a struct can't contain
    // itself.
    static constexpr std::string_view tag = "task_move_step";
    static constexpr RecordInfo record_info{"ClientMessage::TaskMoveStep", true};
    static constexpr auto fields() {
        using R = TaskMoveStep;
        // The whole step sits under a single key, so a change to the members of the step leaves
        // this list as it is.
        return FieldList{req("step", &R::step)};
    }
    friend bool operator==(const TaskMoveStep&, const TaskMoveStep&) = default;
};

} // namespace zuvo::protocol::request
