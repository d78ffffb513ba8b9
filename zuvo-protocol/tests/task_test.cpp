// Scheduled task records: the executor and schedule unions, the statuses, tasks and runs, and
// the notification record.
#include "read_helpers.hpp"

#include <zuvo/protocol/notifications.hpp>
#include <zuvo/protocol/task.hpp>

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

namespace zuvo::protocol {
namespace task_test {

using namespace testing;

TEST(TaskUnions, ReadOrFailAsTheRulesSay) {
    // Reading checks shape and range, not meaning: zero seconds and an empty cron expression both
    // pass. 18446744073709551616 is one above the u64 maximum, so it is read as a floating point
    // number and fails as a type, not as a value. Tags count one_shot 0, cron 1, interval 2, which
    // makes {"type":2,"seconds":5} an interval. An object may carry members the variant doesn't
    // use, as one_shot does with seconds, but an array may not: ["one_shot",1] fails.
    const Case schedules[] = {
        {R"({"type":"one_shot","seconds":5})", "<ok>"},
        {R"({"seconds":0,"type":"interval"})", "<ok>"},
        {R"({"type":"interval","seconds":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"type":"interval","seconds":"60"})", "invalid type: string \"60\", expected u64"},
        {R"({"type":"interval","seconds":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {R"({"type":"cron"})", "missing field `expression`"},
        {R"({"type":"cron","expression":""})", "<ok>"},
        {R"({"expression":"* * * * *"})", "missing field `type`"},
        {R"({"type":"cron","type":"cron","expression":"x"})", "duplicate field `type`"},
        {R"({"type":"weekly"})",
         "unknown variant `weekly`, expected one of `one_shot`, `cron`, `interval`"},
        {R"({"type":2,"seconds":5})", "<ok>"},
        {R"({"type":3})", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {R"({"type":-1})", "invalid type: integer `-1`, expected variant identifier"},
        {R"(["interval",60])", "<ok>"},
        {R"(["one_shot"])", "<ok>"},
        {R"(["one_shot",1])", "invalid length 1, expected 0 elements in sequence"},
        {R"(["cron"])", "invalid length 0, expected struct variant TaskSchedule::Cron with 1 element"},
        {R"(["cron","a","b"])", "invalid length 2, expected 1 element in sequence"},
        {R"([])", "missing field `type`"},
        {R"("cron")", "invalid type: string \"cron\", expected internally tagged enum TaskSchedule"},
    };
    // The JSON is streamed into the failure message, since these loops set no trace.
    for (const auto& c : schedules)
        EXPECT_EQ(error_of<TaskSchedule>(c.json), c.expected) << c.json;

    // With a single variant the message names `shell` without "one of", and the index range
    // shrinks to 0 <= i < 1, so tag 1 is already too high. The unknown cwd member is skipped.
    const Case executors[] = {
        {R"({"command_line":"ls","kind":"shell","cwd":"/"})", "<ok>"},
        {R"({"kind":"Shell","command_line":"ls"})", "unknown variant `Shell`, expected `shell`"},
        {R"({"kind":"docker","command_line":"ls"})", "unknown variant `docker`, expected `shell`"},
        {R"({"kind":1,"command_line":"ls"})",
         "invalid value: integer `1`, expected variant index 0 <= i < 1"},
        {R"({"kind":"shell","command_line":null})", "invalid type: null, expected a string"},
        {R"(["shell"])",
         "invalid length 0, expected struct variant TaskExecutor::Shell with 1 element"},
        {R"(5)", "invalid type: integer `5`, expected internally tagged enum TaskExecutor"},
    };
    for (const auto& c : executors)
        EXPECT_EQ(error_of<TaskExecutor>(c.json), c.expected) << c.json;

    // As a desktop command argument a tag must be a name.
    auto arg = from_value<TaskSchedule>(boost::json::parse(R"({"type":2,"seconds":5})"));
    // The table above accepts this very text through read_text; only the path through a parsed
    // value refuses it.
    ASSERT_FALSE(arg);
    EXPECT_EQ(arg.error().message, "invalid type: integer `2`, expected variant identifier");
    // The same path with the tag as a name succeeds, so the failure above comes from the number
    // and not from the schedule.
    EXPECT_EQ(from_value<TaskSchedule>(boost::json::parse(R"({"type":"interval","seconds":5})"))
                  .value(),
              TaskSchedule{TaskSchedule::Interval{5}});
}

TEST(TaskUnions, WriteTagFirstAndValuesInKeyOrder) {
    // A variant without members writes its tag alone.
    EXPECT_EQ(to_json(TaskSchedule{TaskSchedule::OneShot{}}), R"({"type":"one_shot"})");
    EXPECT_EQ(to_json(TaskSchedule{TaskSchedule::Cron{"0 3 * * *"}}),
              R"({"type":"cron","expression":"0 3 * * *"})");
    // Sorted keys can put the tag last: "expression" comes before "type", and "command_line"
    // before "kind". Readers of this form can't count on meeting the tag first.
    EXPECT_EQ(ui_text(TaskSchedule{TaskSchedule::Cron{"0 3 * * *"}}),
              R"({"expression":"0 3 * * *","type":"cron"})");
    EXPECT_EQ(ui_text(TaskExecutor{TaskExecutor::Shell{"ls"}}),
              R"({"command_line":"ls","kind":"shell"})");
}

TEST(TaskStatuses, ReadOrFailAsTheRulesSay) {
    const std::string task_list = "`pending`, `running`, `completed`, `failed`, `cancelled`";
    EXPECT_EQ(error_of<TaskStatus>(R"("complete")"),
              "unknown variant `complete`, expected one of " + task_list);
    EXPECT_EQ(error_of<TaskStatus>(R"("Pending")"),
              "unknown variant `Pending`, expected one of " + task_list);
    // The enums have near-identical names that must not be mixed up: a move phase ends in
    // `complete`, while a task or run status ends in `completed`. Each one is refused by the
    // other's reader.
    EXPECT_EQ(error_of<TaskMovePhase>(R"("complete")"), "<ok>");
    EXPECT_EQ(error_of<TaskMovePhase>(R"("completed")"),
              "unknown variant `completed`, expected one of `prepared`, `staged`, `aborting`, "
              "`source_committed`, `activated`, `complete`, `aborted`");
    EXPECT_EQ(error_of<TaskRunStatus>(R"("done")"),
              "unknown variant `done`, expected one of `running`, `completed`, `failed`, "
              "`timed_out`, `cancelled`, `interrupted`");
    EXPECT_EQ(read_text<TaskStatus>(R"({"failed":null})").value(), TaskStatus::failed);
    EXPECT_EQ(read_text<TaskStatus>(R"({"failed":{}})").value(), TaskStatus::failed);
    // The value beside the name must be null or an empty object; any payload, even true, is an
    // error.
    EXPECT_EQ(error_of<TaskStatus>(R"({"failed":true})"),
              "invalid type: boolean `true`, expected unit");
    // An object with no key and one with two keys fail with the same text, as both break the
    // single-key rule.
    EXPECT_EQ(error_of<TaskStatus>(R"({})"), "invalid value: map, expected map with a single key");
    EXPECT_EQ(error_of<TaskStatus>(R"({"pending":null,"failed":null})"),
              "invalid value: map, expected map with a single key");
    EXPECT_EQ(error_of<TaskStatus>("0"), "invalid type: integer `0`, expected string or map");
    EXPECT_EQ(to_json(TaskRunStatus::timed_out), R"("timed_out")");
}

// Holds a task's required members and none that have defaults. It goes through ids() before
// reading because of the @S in it. The +02:00 offset makes the time conversion visible: 12:00
// local is written as 10:00Z.
const std::string minimal_task =
    R"({"id":"@S","executor":{"kind":"shell","command_line":"x"},"working_dir":"/w",)"
    R"("schedule":{"type":"one_shot"},"status":"pending","created_at":"2026-12-01T12:00:00+02:00"})";

TEST(TaskRecord, DefaultsAndTheFullWrittenForm) {
    // value() unwraps without a check first, so a change that makes this minimal task unreadable
    // shows up here and not as a field mismatch.
    const Task t = read_text<Task>(ids(minimal_task)).value();
    EXPECT_TRUE(t.env.empty());
    EXPECT_FALSE(t.timeout_seconds);
    EXPECT_EQ(t.max_retries, 0u);
    EXPECT_FALSE(t.notify_on_success || t.notify_on_failure);
    // Lists all 19 members in written order. Absent optional ones appear as null, so unlike a
    // connection's remote_dir none of them is dropped.
    const std::string full =
        ids(R"({"id":"@S","project_id":null,"node_id":null,"name":null,)"
            R"("executor":{"kind":"shell","command_line":"x"},"working_dir":"/w",)"
            R"("schedule":{"type":"one_shot"},"status":"pending","created_at":"2026-12-01T10:00:00Z",)"
            R"("last_run_at":null,"next_run_at":null,"session_id":null,"last_exit_code":null,)"
            R"("env":{},"timeout_seconds":null,"max_retries":0,"retry_delay_seconds":0,)"
            R"("notify_on_success":false,"notify_on_failure":false})");
    EXPECT_EQ(to_json(t), full);
    // The full text spells out as null or zero what the minimal one left out, so this equality
    // shows that both spellings give the same task.
    EXPECT_EQ(read_text<Task>(full).value(), t);
    // The value form lists the keys in byte order.
    EXPECT_EQ(ui_text(t).substr(0, 40), R"({"created_at":"2026-12-01T10:00:00Z","en)");
}

TEST(TaskRecord, FieldErrors) {
    // Inserts extra before the final brace and adds the comma itself, so extra must not start with
    // one. The base text must end in "}" with nothing after it, since the position is size() - 1.
    auto with = [](const std::string& extra) {
        std::string t = ids(minimal_task);
        t.insert(t.size() - 1, "," + extra);
        return t;
    };
    // Limits are tried on both sides: 4294967295 passes as u32 and 4294967296 fails, and
    // -2147483648 is the lowest i32 while 2147483648 is one too high. Member names are
    // case-sensitive, so "Status" is skipped as unknown, and a task with nothing else reports id,
    // the first required member, as missing. Repeated keys are an error among the task's own
    // members but allowed inside env, whose keys are data.
    const NamedCase cases[] = {
        {"env null", with(R"("env":null)"), "invalid type: null, expected a map"},
        {"max_retries null", with(R"("max_retries":null)"), "invalid type: null, expected u32"},
        {"notify null", with(R"("notify_on_success":null)"),
         "invalid type: null, expected a boolean"},
        {"timeout null", with(R"("timeout_seconds":null)"), "<ok>"},
        {"max_retries top", with(R"("max_retries":4294967295)"), "<ok>"},
        {"max_retries over", with(R"("max_retries":4294967296)"),
         "invalid value: integer `4294967296`, expected u32"},
        {"max_retries negative", with(R"("max_retries":-1)"),
         "invalid value: integer `-1`, expected u32"},
        {"max_retries fraction", with(R"("max_retries":1.5)"),
         "invalid type: floating point `1.5`, expected u32"},
        {"max_retries string", with(R"("max_retries":"3")"),
         "invalid type: string \"3\", expected u32"},
        {"exit code lowest", with(R"("last_exit_code":-2147483648)"), "<ok>"},
        {"exit code over", with(R"("last_exit_code":2147483648)"),
         "invalid value: integer `2147483648`, expected i32"},
        {"delay top", with(R"("retry_delay_seconds":18446744073709551615)"), "<ok>"},
        {"status twice", with(R"("status":"pending")"), "duplicate field `status`"},
        {"capitalised key skipped", with(R"("Status":"nope","Env":5)"), "<ok>"},
        {"env later key wins", with(R"("env":{"A":"1","A":"2"})"), "<ok>"},
        {"no id and no created_at", R"({"status":"pending"})", "missing field `id`"},
        {"only Status", R"({"Status":"pending"})", "missing field `id`"},
        {"run status unknown",
         ids(R"({"id":"@S","task_id":"@T","attempt":1,"status":"done","started_at":"2026-12-01T10:00:00Z"})"),
         "unknown variant `done`, expected one of `running`, `completed`, `failed`, `timed_out`, "
         "`cancelled`, `interrupted`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The name picks the record type: a case starting with "run" is read as a TaskRun,
        // anything else as a Task. A new Task case must not have a name beginning that way.
        const bool run = std::string_view(c.name).starts_with("run");
        EXPECT_EQ(run ? error_of<TaskRun>(c.text) : error_of<Task>(c.text), c.expected);
    }
    // The table shows only that a repeated env key is accepted; this shows which value stays.
    EXPECT_EQ(read_text<Task>(with(R"("env":{"A":"1","A":"2"})")).value().env.at("A"), "2");
}

TEST(TaskRecord, ArrayForms) {
    // Thirteen elements without brackets, from id to last_exit_code, so that each case can close
    // the array or go on with the six members from env to notify_on_failure, which have defaults.
    const std::string head = ids(R"("@S",null,null,null,{"kind":"shell","command_line":"x"},"/w",)"
                                 R"({"type":"one_shot"},"pending","2026-12-01T10:00:00Z",null,null,null,null)");
    EXPECT_EQ(error_of<Task>("[" + head + "]"), "<ok>");       // ends at element 13
    EXPECT_EQ(error_of<Task>("[" + head + ",{},null,1]"), "<ok>"); // ends inside the tail
    // Five elements end after the executor; working_dir, at index 5, is required.
    EXPECT_EQ(error_of<Task>(ids(R"(["@S",null,null,null,{"kind":"shell","command_line":"x"}])")),
              "invalid length 5, expected struct Task with 19 elements");
    // The 13 elements of head and 7 more make 20, one above the limit. The wording differs from
    // that for an array that is too short.
    EXPECT_EQ(error_of<Task>("[" + head + ",{},null,0,0,false,false,1]"),
              "invalid length 20, expected 19 elements in sequence");
    // A run's array can't stop after started_at: index 6 must be present even though an object may
    // be shorter.
    EXPECT_EQ(error_of<TaskRun>(ids(R"(["@S","@T",null,1,"running","2026-12-01T10:00:00Z"])")),
              "invalid length 6, expected struct TaskRun with 9 elements");
    EXPECT_EQ(error_of<Task>(R"("x")"), "invalid type: string \"x\", expected struct Task");
}

TEST(NotificationRecord, ReadOrFailAsTheRulesSay) {
    // created_at_ms is signed, so -5 is accepted. 1e3 is refused although it is a whole number,
    // because its spelling makes it floating point. 9223372036854775808 is one above the i64
    // maximum but is still read as an integer, so it fails as a value, unlike the larger number in
    // the schedule table. node_id "x" passes, so these ids aren't checked as UUIDs. In the
    // five-element array "t" and "b" fill the two optional id places, which leaves title, at index
    // 5, missing.
    const Case cases[] = {
        {R"({"id":"n1","created_at_ms":-5,"kind":"k","title":"t","body":"b"})", "<ok>"},
        {R"({"id":"n1","created_at_ms":5,"kind":"k","session_id":null,"node_id":"x","title":"t","body":"b"})",
         "<ok>"},
        {R"({"id":"n1","created_at_ms":1e3,"kind":"k","title":"t","body":"b"})",
         "invalid type: floating point `1000.0`, expected i64"},
        {R"({"id":"n1","created_at_ms":9223372036854775808,"kind":"k","title":"t","body":"b"})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"id":"n1","created_at_ms":5,"title":"t","body":"b"})", "missing field `kind`"},
        {R"({"id":"n1","id":"n2"})", "duplicate field `id`"},
        {R"(["n1",5,"k",null,null,"t","b"])", "<ok>"},
        // Positional: the optional ids must be given (null) before the title and body.
        {R"(["n1",5,"k","t","b"])",
         "invalid length 5, expected struct NotificationRecord with 7 elements"},
        {R"(["n1",5,"k"])", "invalid length 3, expected struct NotificationRecord with 7 elements"},
        {R"(true)", "invalid type: boolean `true`, expected struct NotificationRecord"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of<NotificationRecord>(c.json), c.expected) << c.json;
}

} // namespace
} // namespace zuvo::protocol
