// Scheduled tasks of a node: what a task runs and when, its states, its runs, and the records
// of moving a task with its run history from one node to another.
#pragma once

#include <zuvo/protocol/wire.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zuvo::protocol {

// What a task runs. Inside server messages the tag may also be the variant's number.
struct TaskExecutor {
    // The command is one text, not a program with a list of arguments; this record does not split
    // or check it.
    struct Shell {
        std::string command_line;
        static constexpr std::string_view tag = "shell";
        static constexpr RecordInfo record_info{"TaskExecutor::Shell", true};
        static constexpr auto fields() {
            return FieldList{req("command_line", &Shell::command_line)};
        }
        friend bool operator==(const Shell&, const Shell&) = default;
    };

    // With one alternative, the tag "shell" and the number 0 are the only valid kinds. A further
    // executor must go after Shell to keep that number.
    std::variant<Shell> value;

    static constexpr UnionInfo union_info{"TaskExecutor", "kind"};
    friend bool operator==(const TaskExecutor&, const TaskExecutor&) = default;
};

// When a task runs. The cron text and the interval are carried unchecked; 0 seconds included.
struct TaskSchedule {
    // Carries no time of its own, so it is written as {"type": "one_shot"}. As the first
    // alternative it is also the schedule of a default-constructed Task.
    struct OneShot {
        static constexpr std::string_view tag = "one_shot";
        static constexpr RecordInfo record_info{"TaskSchedule::OneShot", true};
        static constexpr auto fields() { return FieldList<>{}; }
        friend bool operator==(const OneShot&, const OneShot&) = default;
    };
    struct Cron {
        std::string expression;
        static constexpr std::string_view tag = "cron";
        static constexpr RecordInfo record_info{"TaskSchedule::Cron", true};
        static constexpr auto fields() { return FieldList{req("expression", &Cron::expression)}; }
        friend bool operator==(const Cron&, const Cron&) = default;
    };
    // `seconds` is required on reading; the 0 is only the starting value of a record built in
    // code.
    struct Interval {
        std::uint64_t seconds = 0;
        static constexpr std::string_view tag = "interval";
        static constexpr RecordInfo record_info{"TaskSchedule::Interval", true};
        static constexpr auto fields() { return FieldList{req("seconds", &Interval::seconds)}; }
        friend bool operator==(const Interval&, const Interval&) = default;
    };

    std::variant<OneShot, Cron, Interval> value;

    // "type" shares the object with the alternative's fields, so none of them may use that name.
    // TaskExecutor uses "kind" for the same purpose, and the two keys are not interchangeable.
    static constexpr UnionInfo union_info{"TaskSchedule", "type"};
    friend bool operator==(const TaskSchedule&, const TaskSchedule&) = default;
};

// The state of the task as a whole, apart from the state of each run. The numbers differ from
// TaskRunStatus, for example `completed` is 2 here and 1 there, so convert by name and never by a
// cast.
enum class TaskStatus { pending, running, completed, failed, cancelled };
template <> struct EnumTraits<TaskStatus> {
    static constexpr std::string_view name = "TaskStatus";
    static constexpr std::array<std::string_view, 5> names{"pending", "running", "completed",
                                                           "failed", "cancelled"};
};

// A run has no pending state, and it can end as `timed_out` or `interrupted`, for which TaskStatus
// has no value of the same name.
enum class TaskRunStatus { running, completed, failed, timed_out, cancelled, interrupted };
template <> struct EnumTraits<TaskRunStatus> {
    static constexpr std::string_view name = "TaskRunStatus";
    static constexpr std::array<std::string_view, 6> names{"running",   "completed", "failed",
                                                           "timed_out", "cancelled", "interrupted"};
};

// The phase a task move has reached; "complete", unlike the statuses' "completed".
enum class TaskMovePhase {
    // The numbers are no measure of progress: `aborting` (2) lies between `staged` (1) and
    // `source_committed` (3), and `aborted` (6) follows `complete` (5). Test for particular phases
    // instead of comparing with <.
    prepared,
    staged,
    aborting,
    source_committed,
    activated,
    complete,
    aborted
};
// The names follow the enumerators one for one, so a phase added above needs its name at the same
// position here and a larger array size.
template <> struct EnumTraits<TaskMovePhase> {
    static constexpr std::string_view name = "TaskMovePhase";
    static constexpr std::array<std::string_view, 7> names{
        "prepared", "staged", "aborting", "source_committed", "activated", "complete", "aborted"};
};

// One scheduled task. Every key is written, none as null; the tail from `env` on may be left
// off the array form and takes its defaults.
struct Task {
    Uuid id;
    std::optional<Uuid> project_id;
    std::optional<Uuid> node_id;
    std::optional<std::string> name;
    TaskExecutor executor;
    std::string working_dir;
    TaskSchedule schedule;
    TaskStatus status = TaskStatus::pending;
    Timestamp created_at;
    std::optional<Timestamp> last_run_at;
    std::optional<Timestamp> next_run_at;
    std::optional<Uuid> session_id;
    // None and 0 are different values: none means that no exit code is recorded, and it is written
    // as null.
    std::optional<std::int32_t> last_exit_code;
    std::map<std::string, std::string> env; // written in ascending key order
    // None is distinct from 0 and is written as null; a 0 is carried as it stands.
    std::optional<std::uint64_t> timeout_seconds;
    std::uint32_t max_retries = 0;
    std::uint64_t retry_delay_seconds = 0;
    bool notify_on_success = false;
    bool notify_on_failure = false;

    static constexpr RecordInfo record_info{"Task"};
    static constexpr auto fields() {
        using T = Task;
        // The order gives the positions of the array form. The first 13 entries, up to
        // `last_exit_code`, must be present there even when null; the 6 after them may run out. An
        // array of 15 values thus sets `env` and `timeout_seconds` and leaves the retry and notify
        // members at their defaults, while giving `max_retries` needs both of those before it. A
        // new field belongs at the end as dflt, so that shorter arrays can still be read.
        return FieldList{req("id", &T::id),
                         opt("project_id", &T::project_id),
                         opt("node_id", &T::node_id),
                         opt("name", &T::name),
                         req("executor", &T::executor),
                         req("working_dir", &T::working_dir),
                         req("schedule", &T::schedule),
                         req("status", &T::status),
                         req("created_at", &T::created_at),
                         opt("last_run_at", &T::last_run_at),
                         opt("next_run_at", &T::next_run_at),
                         opt("session_id", &T::session_id),
                         opt("last_exit_code", &T::last_exit_code),
                         dflt("env", &T::env),
                         dflt("timeout_seconds", &T::timeout_seconds),
                         dflt("max_retries", &T::max_retries),
                         dflt("retry_delay_seconds", &T::retry_delay_seconds),
                         dflt("notify_on_success", &T::notify_on_success),
                         dflt("notify_on_failure", &T::notify_on_failure)};
    }
    // Compares the members themselves, not the entries of fields(). A member missing from fields()
    // would still count here, although it is never written.
    friend bool operator==(const Task&, const Task&) = default;
};

// One run of a task.
struct TaskRun {
    Uuid id;
    Uuid task_id;
    std::optional<Uuid> session_id;
    std::uint32_t attempt = 0;
    // A record built in code starts out as running with no finish time or exit code. On reading,
    // the status is required.
    TaskRunStatus status = TaskRunStatus::running;
    Timestamp started_at;
    std::optional<Timestamp> finished_at;
    std::optional<std::int32_t> exit_code;
    std::optional<std::string> output;

    static constexpr RecordInfo record_info{"TaskRun"};
    static constexpr auto fields() {
        using R = TaskRun;
        // No entry is defaulted, so the array form needs all 9 values, with null for a missing
        // session, finish time, exit code or output.
        return FieldList{req("id", &R::id),
                         req("task_id", &R::task_id),
                         opt("session_id", &R::session_id),
                         req("attempt", &R::attempt),
                         req("status", &R::status),
                         req("started_at", &R::started_at),
                         opt("finished_at", &R::finished_at),
                         opt("exit_code", &R::exit_code),
                         opt("output", &R::output)};
    }
    friend bool operator==(const TaskRun&, const TaskRun&) = default;
};

// A task and its run history in transit between two nodes.
struct TaskMoveBundle {
    Uuid operation_id;
    Uuid source_node_id;
    Uuid target_node_id;
    std::optional<Uuid> destination_project_id;
    std::string destination_working_dir;
    // Carried whole, with its own `project_id`, `node_id` and `working_dir`. The destination
    // values stand beside it in the bundle, and nothing in this record copies them into the task.
    Task task;
    std::vector<TaskRun> runs;

    static constexpr RecordInfo record_info{"TaskMoveBundle"};
    static constexpr auto fields() {
        using B = TaskMoveBundle;
        // `runs` is required, so a task that has never run is sent with an empty list and not
        // without the key.
        return FieldList{req("operation_id", &B::operation_id),
                         req("source_node_id", &B::source_node_id),
                         req("target_node_id", &B::target_node_id),
                         opt("destination_project_id", &B::destination_project_id),
                         req("destination_working_dir", &B::destination_working_dir),
                         req("task", &B::task),
                         req("runs", &B::runs)};
    }
    friend bool operator==(const TaskMoveBundle&, const TaskMoveBundle&) = default;
};

// One step of the exchange beneath a task move; written only (the daemon reads it).
struct TaskMoveStep {
    // Names the task by id only; the task itself travels later in Stage. The other five members
    // return under the same names in TaskMoveBundle, so both steps must be filled with the same
    // values.
    struct Prepare {
        Uuid operation_id;
        Uuid task_id;
        Uuid source_node_id;
        Uuid target_node_id;
        std::optional<Uuid> destination_project_id;
        std::string destination_working_dir;
        static constexpr std::string_view tag = "prepare";
        static constexpr RecordInfo record_info{"TaskMoveStep::Prepare", true};
        static constexpr auto fields() {
            using P = Prepare;
            return FieldList{req("operation_id", &P::operation_id),
                             req("task_id", &P::task_id),
                             req("source_node_id", &P::source_node_id),
                             req("target_node_id", &P::target_node_id),
                             opt("destination_project_id", &P::destination_project_id),
                             req("destination_working_dir", &P::destination_working_dir)};
        }
        friend bool operator==(const Prepare&, const Prepare&) = default;
    };
    // The bundle is nested under its own key instead of being spread beside the tag, and it
    // repeats the operation id inside. Code that wants the id of any step must therefore look in
    // `bundle` for this one.
    struct Stage {
        TaskMoveBundle bundle;
        static constexpr std::string_view tag = "stage";
        static constexpr RecordInfo record_info{"TaskMoveStep::Stage", true};
        static constexpr auto fields() { return FieldList{req("bundle", &Stage::bundle)}; }
        friend bool operator==(const Stage&, const Stage&) = default;
    };
// A step that names only its operation.
#define ZUVO_OPERATION_STEP(Name, Tag)                                                             \
    struct Name {                                                                                  \
        Uuid operation_id;                                                                         \
        static constexpr std::string_view tag = Tag;                                               \
        static constexpr RecordInfo record_info{"TaskMoveStep::" #Name, true};                     \
        static constexpr auto fields() {                                                           \
            return FieldList{req("operation_id", &Name::operation_id)};                            \
        }                                                                                          \
        friend bool operator==(const Name&, const Name&) = default;                                \
    }
    // Expands to a struct without its closing semicolon, which each use supplies. The name is
    // pasted into the record's title, here "TaskMoveStep::CommitSource", while the tag is passed
    // separately because the preprocessor cannot turn the name into lower case with underscores.
    ZUVO_OPERATION_STEP(CommitSource, "commit_source");
    ZUVO_OPERATION_STEP(ActivateTarget, "activate_target");
    // The three structs have the same single member but are separate types, so a visitor can tell
    // them apart and two steps with one operation id are still unequal.
    ZUVO_OPERATION_STEP(FinalizeSource, "finalize_source");
#undef ZUVO_OPERATION_STEP
    // Written out by hand because it carries a reason besides the operation id. The reason is
    // required, so an empty one is still sent as an empty text.
    struct Abort {
        Uuid operation_id;
        std::string reason;
        static constexpr std::string_view tag = "abort";
        static constexpr RecordInfo record_info{"TaskMoveStep::Abort", true};
        static constexpr auto fields() {
            return FieldList{req("operation_id", &Abort::operation_id),
                             req("reason", &Abort::reason)};
        }
        friend bool operator==(const Abort&, const Abort&) = default;
    };

    // Stage holds its bundle inline, so every step takes at least that much room, and assigning a
    // Stage by copy duplicates the task and its whole run history; move it in instead. A
    // default-constructed step is a Prepare with default ids, so set the alternative explicitly.
    std::variant<Prepare, Stage, CommitSource, ActivateTarget, FinalizeSource, Abort> value;

    static constexpr UnionInfo union_info{"TaskMoveStep", "type"};
    friend bool operator==(const TaskMoveStep&, const TaskMoveStep&) = default;
};

} // namespace zuvo::protocol
