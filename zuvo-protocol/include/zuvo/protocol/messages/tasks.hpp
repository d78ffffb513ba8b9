// Server messages about scheduled tasks and their runs, the daemon's notifications, and the
// steps and outcomes of moving a task to another node.
#pragma once

#include <zuvo/protocol/notifications.hpp>
#include <zuvo/protocol/task.hpp>
#include <zuvo/protocol/wire.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::protocol::msg {

// Carries one whole task, exactly like TaskUpdated; the tag or the index (42 against 45) is what
// separates a new task from a changed one.
struct TaskCreated {
    Task task;
    static constexpr std::size_t index = 42;
    static constexpr std::string_view tag = "task_created";
    static constexpr RecordInfo record_info{"ServerMessage::TaskCreated", true};
    static constexpr auto fields() {
        using R = TaskCreated;
        return FieldList{req("task", &R::task)};
    }
    friend bool operator==(const TaskCreated&, const TaskCreated&) = default;
};

// The answer to "list_tasks", and to "get_task" (the one task, or none when it is unknown).
struct TaskList {
    // The message does not say which request it answers. One entry may be the full list or the
    // reply to "get_task", and an empty list may mean no tasks or an unknown id. A receiver has to
    // remember what it asked: replacing its whole list with a "get_task" reply would drop the
    // other tasks.
    std::vector<Task> tasks;
    static constexpr std::size_t index = 43;
    static constexpr std::string_view tag = "task_list";
    static constexpr RecordInfo record_info{"ServerMessage::TaskList", true};
    static constexpr auto fields() {
        using R = TaskList;
        return FieldList{req("tasks", &R::tasks)};
    }
    friend bool operator==(const TaskList&, const TaskList&) = default;
};

// The daemon's notifications, its clock reading and its count of active clients.
struct Notifications {
    std::vector<NotificationRecord> items;
    // The daemon's clock in milliseconds, sent with the items so that ages can be judged without
    // relying on the client's own clock. It needs 64 bits: a signed 32-bit count of milliseconds
    // overflows after about 24.8 days.
    std::int64_t now_ms = 0;
    // A plain count with no client identities; the default of 0 cannot be told from a reported 0.
    std::uint32_t active_clients = 0;
    static constexpr std::size_t index = 44;
    static constexpr std::string_view tag = "notifications";
    static constexpr RecordInfo record_info{"ServerMessage::Notifications", true};
    static constexpr auto fields() {
        using R = Notifications;
        return FieldList{req("items", &R::items), req("now_ms", &R::now_ms),
                         req("active_clients", &R::active_clients)};
    }
    friend bool operator==(const Notifications&, const Notifications&) = default;
};

struct TaskUpdated {
    Task task;
    static constexpr std::size_t index = 45;
    static constexpr std::string_view tag = "task_updated";
    static constexpr RecordInfo record_info{"ServerMessage::TaskUpdated", true};
    static constexpr auto fields() {
        using R = TaskUpdated;
        return FieldList{req("task", &R::task)};
    }
    friend bool operator==(const TaskUpdated&, const TaskUpdated&) = default;
};

// Only the id is left to send, so a client takes anything it wants to show about the task from its
// own copy.
struct TaskDeleted {
    Uuid task_id;
    static constexpr std::size_t index = 46;
    static constexpr std::string_view tag = "task_deleted";
    static constexpr RecordInfo record_info{"ServerMessage::TaskDeleted", true};
    static constexpr auto fields() {
        using R = TaskDeleted;
        return FieldList{req("task_id", &R::task_id)};
    }
    friend bool operator==(const TaskDeleted&, const TaskDeleted&) = default;
};

struct TaskRunList {
    // Stated beside the runs so that an empty list still tells which task has none.
    Uuid task_id;
    std::vector<TaskRun> runs;
    static constexpr std::size_t index = 47;
    static constexpr std::string_view tag = "task_run_list";
    static constexpr RecordInfo record_info{"ServerMessage::TaskRunList", true};
    static constexpr auto fields() {
        using R = TaskRunList;
        return FieldList{req("task_id", &R::task_id), req("runs", &R::runs)};
    }
    friend bool operator==(const TaskRunList&, const TaskRunList&) = default;
};

// The phase a move operation reached after one step; a step may give a bundle, a task, both or
// neither.
struct TaskMoveStepResult {
    Uuid operation_id;
    // The default is a real phase and not a marker for "unset", so a sender that forgets to assign
    // it reports `prepared`.
    TaskMovePhase phase = TaskMovePhase::prepared;
    // Independent of `task`: all four combinations are valid, so test each one before use instead
    // of inferring it from the phase or from the other.
    std::optional<TaskMoveBundle> bundle;
    std::optional<Task> task;
    static constexpr std::size_t index = 48;
    static constexpr std::string_view tag = "task_move_step_result";
    static constexpr RecordInfo record_info{"ServerMessage::TaskMoveStepResult", true, true};
    static constexpr auto fields() {
        using R = TaskMoveStepResult;
        return FieldList{req("operation_id", &R::operation_id), req("phase", &R::phase),
                         opt("bundle", &R::bundle), opt("task", &R::task)};
    }
    friend bool operator==(const TaskMoveStepResult&, const TaskMoveStepResult&) = default;
};

// The successful end of a move, with the resulting task. `operation_id` links it to the earlier
// step results, which carry the same kind of id.
struct TaskMoved {
    Uuid operation_id;
    Task task;
    static constexpr std::size_t index = 49;
    static constexpr std::string_view tag = "task_moved";
    static constexpr RecordInfo record_info{"ServerMessage::TaskMoved", true};
    static constexpr auto fields() {
        using R = TaskMoved;
        return FieldList{req("operation_id", &R::operation_id), req("task", &R::task)};
    }
    friend bool operator==(const TaskMoved&, const TaskMoved&) = default;
};

// A failed move; when `recoverable`, a retry under the same operation id resumes it.
struct TaskMoveFailed {
    // Has to be kept for a retry, since a new id would not resume this move. It has the same type
    // as `task_id`, so a swap in a positional initialiser goes unnoticed by the compiler.
    Uuid operation_id;
    Uuid task_id;
    std::string message;
    // False by default, so a failure that says nothing about recovery does not invite a retry.
    bool recoverable = false;
    static constexpr std::size_t index = 50;
    static constexpr std::string_view tag = "task_move_failed";
    static constexpr RecordInfo record_info{"ServerMessage::TaskMoveFailed", true};
    static constexpr auto fields() {
        using R = TaskMoveFailed;
        return FieldList{req("operation_id", &R::operation_id), req("task_id", &R::task_id),
                         req("message", &R::message), req("recoverable", &R::recoverable)};
    }
    friend bool operator==(const TaskMoveFailed&, const TaskMoveFailed&) = default;
};

// Ends a move without a result: it gives the two ids but no task and no reason, unlike TaskMoved
// and TaskMoveFailed.
struct TaskMoveAborted {
    Uuid operation_id;
    Uuid task_id;
    static constexpr std::size_t index = 51;
    static constexpr std::string_view tag = "task_move_aborted";
    static constexpr RecordInfo record_info{"ServerMessage::TaskMoveAborted", true};
    static constexpr auto fields() {
        using R = TaskMoveAborted;
        return FieldList{req("operation_id", &R::operation_id), req("task_id", &R::task_id)};
    }
    friend bool operator==(const TaskMoveAborted&, const TaskMoveAborted&) = default;
};

// One changed run, where TaskRunList gives the runs of a task together. There is no `task_id`
// beside it, so whatever links the run to its task has to come from the run record itself.
struct TaskRunUpdated {
    TaskRun run;
    static constexpr std::size_t index = 52;
    static constexpr std::string_view tag = "task_run_updated";
    static constexpr RecordInfo record_info{"ServerMessage::TaskRunUpdated", true};
    static constexpr auto fields() {
        using R = TaskRunUpdated;
        return FieldList{req("run", &R::run)};
    }
    friend bool operator==(const TaskRunUpdated&, const TaskRunUpdated&) = default;
};

} // namespace zuvo::protocol::msg
