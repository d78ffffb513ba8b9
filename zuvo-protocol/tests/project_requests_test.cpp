// Project and task requests, written byte for byte, minimal and full.
#include "read_helpers.hpp"

#include <zuvo/protocol/requests.hpp>

#include <gtest/gtest.h>

namespace zuvo::protocol {
namespace project_requests_test {

using namespace testing;

// `s1` is written wherever an expected text has `@S`, and `s2` wherever it has `@T`, once `ids`
// has filled them in.
const Uuid s1 = parse_uuid(sid).value();
const Uuid s2 = parse_uuid(sid2).value();

// `request` has the type of the whole union, so each row can start from its own request struct,
// which converts to the matching alternative.
struct Golden {
    const char* name;
    ClientMessage request;
    std::string text;
};

// Taking a span lets both tables pass their arrays whatever their length.
void expect_texts(std::span<const Golden> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The texts are compared as strings and not as parsed JSON, so key order, spacing and
        // explicit nulls all count. EXPECT lets the remaining rows run after a mismatch.
        EXPECT_EQ(serialize(c.request).value(), c.text);
    }
}

TEST(ProjectRequests, WriteByteForByte) {
    // The minimal rows set required fields only and show what the rest become. `run_as_users`
    // differs between the two requests: creating writes an empty map as `{}`, while updating
    // writes null when no map is given and `{}` when an empty one is. These must stay distinct, as
    // the full update row sends an empty map on purpose. Map entries come out sorted by key, so
    // `b` and `a` given in that order are written `a`, `b`.
    const Golden cases[] = {
        {"create_project minimal", request::CreateProject{.name = "p", .working_dir = "/w"},
         R"({"type":"create_project","name":"p","description":null,"working_dir":"/w",)"
         R"("node_id":null,"run_as_users":{},"default_shell":null})"},
        {"create_project full",
         request::CreateProject{"p", "d", "/w", "n1", {{"b", "bob"}, {"a", "al"}}, "/bin/zsh"},
         R"({"type":"create_project","name":"p","description":"d","working_dir":"/w",)"
         R"("node_id":"n1","run_as_users":{"a":"al","b":"bob"},"default_shell":"/bin/zsh"})"},
        {"list_projects", request::ListProjects{}, R"({"type":"list_projects"})"},
        {"update_project minimal", request::UpdateProject{.project_id = s1},
         ids(R"({"type":"update_project","project_id":"@S","name":null,"description":null,)"
             R"("working_dir":null,"node_id":null,"run_as_users":null,"default_shell":null})")},
        {"update_project full",
         request::UpdateProject{s1, "n", "d", "/w", "n2", std::map<std::string, std::string>{},
                                "sh"},
         ids(R"({"type":"update_project","project_id":"@S","name":"n","description":"d",)"
             R"("working_dir":"/w","node_id":"n2","run_as_users":{},"default_shell":"sh"})")},
        {"delete_project", request::DeleteProject{s2},
         ids(R"({"type":"delete_project","project_id":"@T"})")},
    };
    expect_texts(cases);
}

TEST(TaskRequests, WriteByteForByte) {
    // Shared by the rows that need an executor; it is written as a nested object with its own
    // `kind` key.
    const TaskExecutor shell{TaskExecutor::Shell{"make test"}};
    // Full rows fill the structs by position, so the order of the fields matters: in the full
    // create row 600 is the time limit, 3 the retries and 30 the retry delay, and swapping two of
    // those fields would still compile but fail here. In the full update an interval of 0 and a
    // flag of false are written as such, because a given value, however small, must differ from
    // null. Requests that use both ids take them in turn, so `@S` and `@T` also reveal swapped
    // arguments. In the step rows the outer braces build the request and the inner ones the step.
    const Golden cases[] = {
        {"create_task minimal",
         request::CreateTask{.executor = shell, .working_dir = "/w",
                             .schedule = {TaskSchedule::OneShot{}}},
         R"({"type":"create_task","name":null,"executor":{"kind":"shell","command_line":"make test"},)"
         R"("working_dir":"/w","schedule":{"type":"one_shot"},"project_id":null,"env":{},)"
         R"("timeout_seconds":null,"max_retries":0,"retry_delay_seconds":0,)"
         R"("notify_on_success":false,"notify_on_failure":false,"node_id":null})"},
        // Environment entries given as B, A are written A, B.
        {"create_task full",
         request::CreateTask{"nightly", shell, "/w", {TaskSchedule::Cron{"0 3 * * *"}}, s1,
                             {{"B", "2"}, {"A", "1"}}, 600, 3, 30, true, true, "node-a"},
         ids(R"({"type":"create_task","name":"nightly",)"
             R"("executor":{"kind":"shell","command_line":"make test"},"working_dir":"/w",)"
             R"("schedule":{"type":"cron","expression":"0 3 * * *"},"project_id":"@S",)"
             R"("env":{"A":"1","B":"2"},"timeout_seconds":600,"max_retries":3,)"
             R"("retry_delay_seconds":30,"notify_on_success":true,"notify_on_failure":true,)"
             R"("node_id":"node-a"})")},
        {"list_tasks", request::ListTasks{}, R"({"type":"list_tasks"})"},
        {"get_notifications negative", request::GetNotifications{-5},
         R"({"type":"get_notifications","since_ms":-5})"},
        {"get_task minimal", request::GetTask{s1, std::nullopt},
         ids(R"({"type":"get_task","task_id":"@S","node_id":null})")},
        {"get_task full", request::GetTask{s1, "n"},
         ids(R"({"type":"get_task","task_id":"@S","node_id":"n"})")},
        {"list_task_runs", request::ListTaskRuns{s1, "n"},
         ids(R"({"type":"list_task_runs","task_id":"@S","node_id":"n"})")},
        {"delete_task", request::DeleteTask{s1, std::nullopt},
         ids(R"({"type":"delete_task","task_id":"@S","node_id":null})")},
        {"cancel_task", request::CancelTask{s1, std::nullopt},
         ids(R"({"type":"cancel_task","task_id":"@S","node_id":null})")},
        {"trigger_task", request::TriggerTask{s1, "n"},
         ids(R"({"type":"trigger_task","task_id":"@S","node_id":"n"})")},
        {"clear_task_runs", request::ClearTaskRuns{s1, std::nullopt},
         ids(R"({"type":"clear_task_runs","task_id":"@S","node_id":null})")},
        // Nothing changes: every key is still written, null.
        {"update_task minimal", request::UpdateTask{.task_id = s1},
         ids(R"({"type":"update_task","task_id":"@S","name":null,"executor":null,)"
             R"("working_dir":null,"schedule":null,"project_id":null,"env":null,)"
             R"("timeout_seconds":null,"max_retries":null,"retry_delay_seconds":null,)"
             R"("notify_on_success":null,"notify_on_failure":null,"node_id":null})")},
        // Project and time limit given as none are written as null like the unchanged ones.
        {"update_task cleared project and limit",
         request::UpdateTask{.task_id = s1,
                             .project_id = std::optional<Uuid>{},
                             .timeout_seconds = std::optional<std::uint64_t>{}},
         ids(R"({"type":"update_task","task_id":"@S","name":null,"executor":null,)"
             R"("working_dir":null,"schedule":null,"project_id":null,"env":null,)"
             R"("timeout_seconds":null,"max_retries":null,"retry_delay_seconds":null,)"
             R"("notify_on_success":null,"notify_on_failure":null,"node_id":null})")},
        {"update_task full",
         request::UpdateTask{s1, "n", shell, "/w", TaskSchedule{TaskSchedule::Interval{0}},
                             std::optional<Uuid>{s2}, std::map<std::string, std::string>{{"K", "v"}},
                             std::optional<std::uint64_t>{60}, 1u, 2u, false, true, "node"},
         ids(R"({"type":"update_task","task_id":"@S","name":"n",)"
             R"("executor":{"kind":"shell","command_line":"make test"},"working_dir":"/w",)"
             R"("schedule":{"type":"interval","seconds":0},"project_id":"@T","env":{"K":"v"},)"
             R"("timeout_seconds":60,"max_retries":1,"retry_delay_seconds":2,)"
             R"("notify_on_success":false,"notify_on_failure":true,"node_id":"node"})")},
        {"move_task minimal", request::MoveTask{s1, s2, "a", "b", std::nullopt, "/t"},
         ids(R"({"type":"move_task","operation_id":"@S","task_id":"@T","source_node_id":"a",)"
             R"("target_node_id":"b","destination_project_id":null,"destination_working_dir":"/t"})")},
        {"move_task full", request::MoveTask{s1, s2, "a", "b", s1, "/t"},
         ids(R"({"type":"move_task","operation_id":"@S","task_id":"@T","source_node_id":"a",)"
             R"("target_node_id":"b","destination_project_id":"@S","destination_working_dir":"/t"})")},
        {"abort_task_move", request::AbortTaskMove{s1, "a", "b"},
         ids(R"({"type":"abort_task_move","operation_id":"@S","source_node_id":"a",)"
             R"("target_node_id":"b"})")},
        {"task_move_step commit_source",
         request::TaskMoveStep{{TaskMoveStep::CommitSource{s1}}},
         ids(R"({"type":"task_move_step","step":{"type":"commit_source","operation_id":"@S"}})")},
        {"task_move_step prepare",
         request::TaskMoveStep{{TaskMoveStep::Prepare{s1, s2, s1, s2, std::nullopt, "/d"}}},
         ids(R"({"type":"task_move_step","step":{"type":"prepare","operation_id":"@S",)"
             R"("task_id":"@T","source_node_id":"@S","target_node_id":"@T",)"
             R"("destination_project_id":null,"destination_working_dir":"/d"}})")},
        {"task_move_step abort", request::TaskMoveStep{{TaskMoveStep::Abort{s2, "gone"}}},
         ids(R"({"type":"task_move_step","step":{"type":"abort","operation_id":"@T",)"
             R"("reason":"gone"}})")},
        {"task_move_step activate and finalize",
         request::TaskMoveStep{{TaskMoveStep::ActivateTarget{s1}}},
         ids(R"({"type":"task_move_step","step":{"type":"activate_target","operation_id":"@S"}})")},
        {"task_move_step finalize", request::TaskMoveStep{{TaskMoveStep::FinalizeSource{s1}}},
         ids(R"({"type":"task_move_step","step":{"type":"finalize_source","operation_id":"@S"}})")},
    };
    // Each step row therefore has two `type` keys: the outer one names the request, the one inside
    // `step` names the step.
    expect_texts(cases);
}

// The stage step carries a whole bundle: the task with all 19 keys, then its runs.
TEST(TaskRequests, StageStepWritesTheWholeBundle) {
    // Only the fields that need a value here are set. The others keep their defaults, and the
    // expected text spells those out: status `pending`, retries 0, both flags false, an empty
    // `env` and null for the optional fields.
    Task task;
    task.id = s1;
    task.executor = {TaskExecutor::Shell{"x"}};
    task.working_dir = "/w";
    task.schedule = {TaskSchedule::OneShot{}};
    // A time on a whole second is written without a fraction.
    task.created_at = parse_rfc3339("2026-12-01T10:00:00Z").value();
    TaskRun run;
    run.id = s2;
    run.task_id = s1;
    run.attempt = 1;
    // A value other than the first guess of a running or completed run, to show that the two-word
    // name is written with an underscore.
    run.status = TaskRunStatus::timed_out;
    // The fraction is written with three digits, so the final zero of `.120` is kept.
    run.started_at = parse_rfc3339("2026-12-01T10:00:00.120Z").value();
    // By position: operation `s1`, source node `s1`, target node `s2`, no destination project, the
    // directory, the task, the runs. `task` and `run` must be complete by now, because the bundle
    // takes copies of them and later changes to the locals would not reach it.
    const TaskMoveBundle bundle{s1, s1, s2, std::nullopt, "/t", task, {run}};
    // The task's text ends before `runs` begins, so the runs belong to the bundle and are not part
    // of the task. The closing brackets end, in turn, the run, the list, the bundle, the step and
    // the request.
    EXPECT_EQ(
        serialize(request::TaskMoveStep{{TaskMoveStep::Stage{bundle}}}).value(),
        ids(R"({"type":"task_move_step","step":{"type":"stage","bundle":{"operation_id":"@S",)"
            R"("source_node_id":"@S","target_node_id":"@T","destination_project_id":null,)"
            R"("destination_working_dir":"/t","task":{"id":"@S","project_id":null,"node_id":null,)"
            R"("name":null,"executor":{"kind":"shell","command_line":"x"},"working_dir":"/w",)"
            R"("schedule":{"type":"one_shot"},"status":"pending","created_at":"2026-12-01T10:00:00Z",)"
            R"("last_run_at":null,"next_run_at":null,"session_id":null,"last_exit_code":null,)"
            R"("env":{},"timeout_seconds":null,"max_retries":0,"retry_delay_seconds":0,)"
            R"("notify_on_success":false,"notify_on_failure":false},"runs":[{"id":"@T",)"
            R"("task_id":"@S","session_id":null,"attempt":1,"status":"timed_out",)"
            R"("started_at":"2026-12-01T10:00:00.120Z","finished_at":null,"exit_code":null,)"
            R"("output":null}]}}})"));
}

} // namespace
} // namespace zuvo::protocol
