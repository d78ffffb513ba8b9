// The scheduled-task commands through the dispatcher: the requests they queue, byte for byte,
// and the order of their refusals (arguments, identifiers, connection, queue).
#include "command_fixture.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuvo::app::commands {
namespace task_commands_test {

namespace json = boost::json;
using fixture::CapturedLog;

// Drives the scheduled-task commands by name with JSON argument text, then compares the queued
// request or the error text with a literal. Most tests are tables whose rows are joined from the
// identifiers and fragments below, so a change to one fragment reaches many rows. A test that
// calls connect() first gets a `conn` whose `sent` list shows what was queued and whose
// `writer_gone` flag makes queuing fail. The identifier test leaves connect() out, so that "not
// connected to daemon" marks a call that passed the earlier checks. Arguments use camelCase keys
// and requests snake_case ones.
const std::string tid = "0b7e3c1a-0000-4000-8000-0000000000a1";
// The same identifier as `tid` in capitals. Rows that pass it still expect `tid` in the request,
// which shows that identifiers are parsed and written again in lower case, not copied.
const std::string tid_upper = "0B7E3C1A-0000-4000-8000-0000000000A1";
// `tid`, `op` and `pid` differ only in their last digits, so a request that put one in the place
// of another would fail the text comparison.
const std::string op = "0b7e3c1a-0000-4000-8000-0000000000b2";
const std::string pid = "0b7e3c1a-0000-4000-8000-0000000000c3";
// A key with its value but no braces or commas: each row adds those itself, which lets it place
// the fragment anywhere in an object.
const std::string shell = R"("executor":{"kind":"shell","command_line":"make backup"})";
const std::string cron = R"("schedule":{"type":"cron","expression":"0 3 * * *"})";
// Equal to `shell` because the keys inside the executor are snake_case on both sides. Only the
// outer keys change, as from `workingDir` to `working_dir`. This one is for expected requests,
// `shell` for arguments.
const std::string wire_executor = R"("executor":{"kind":"shell","command_line":"make backup"})";
const std::string wire_cron = R"("schedule":{"type":"cron","expression":"0 3 * * *"})";
// The error for "abc": all three characters are hexadecimal, so the length is what fails.
const std::string bad_length_3 = "invalid length: expected length 32 for simple format, found 3";
// The error for an empty identifier, which is parsed and refused rather than taken as absent.
const std::string bad_length_0 = "invalid length: expected length 32 for simple format, found 0";

class TaskCommandsTest : public fixture::CommandFixture {};

// `args` and `request` own their text because most rows build it by concatenation, while `command`
// can point at a literal.
struct RequestCase {
    const char* command;
    std::string args;
    std::string request;
};

// The whole text is compared, so key order, explicit nulls and the spelling of numbers all count.
// Moving a field or leaving out a null one breaks a row here even if the JSON means the same.
TEST_F(TaskCommandsTest, EachRequestIsWrittenExactly) {
    // Without a connection even well-formed calls end in "not connected to daemon" and queue
    // nothing.
    connect();
    // One expected fragment for every spelling of the task identifier: capitals, braces, the
    // `urn:uuid:` prefix and 32 digits without hyphens all come out as `tid`.
    const std::string t = R"("task_id":")" + tid + R"(")";
    // The end of a create_task request when the optional arguments after the schedule are absent.
    // It holds the closing brace, so it must come last. Retries and delay default to 0, the flags
    // to false and `env` to an empty object, while the timeout stays null. An update_task request
    // has null in all these places instead.
    const std::string create_defaults =
        R"("project_id":null,"env":{},"timeout_seconds":null,"max_retries":0,)"
        R"("retry_delay_seconds":0,"notify_on_success":false,"notify_on_failure":false,"node_id":null})";
    // The long create row holds the limits: 4294967295 is the largest u32 and 18446744073709551615
    // the largest u64, and both must come out digit for digit, which a detour through a double
    // would spoil. It also shows that `env` is written in key order (B, A becomes A, B), that a
    // schedule starts with its type whatever the input order, and that a null flag becomes false.
    // Elsewhere, list_tasks ignores keys it doesn't read, and an empty `nodeId` stays "" while an
    // absent or null one becomes null.
    const std::vector<RequestCase> cases = {
        {"list_tasks", R"({"taskId":"x","nodeId":"n"})", R"({"type":"list_tasks"})"},
        {"get_task", R"({"taskId":")" + tid_upper + R"("})",
         R"({"type":"get_task",)" + t + R"(,"node_id":null})"},
        {"get_task", R"({"taskId":"{)" + tid + R"(}","nodeId":null})",
         R"({"type":"get_task",)" + t + R"(,"node_id":null})"},
        {"list_task_runs", R"({"taskId":"urn:uuid:)" + tid + R"("})",
         R"({"type":"list_task_runs",)" + t + R"(,"node_id":null})"},
        {"delete_task", R"({"taskId":"0b7e3c1a0000400080000000000000a1"})",
         R"({"type":"delete_task",)" + t + R"(,"node_id":null})"},
        {"cancel_task", R"({"taskId":")" + tid + R"(","nodeId":""})",
         R"({"type":"cancel_task",)" + t + R"(,"node_id":""})"},
        {"trigger_task", R"({"taskId":")" + tid + R"(","nodeId":"node-b"})",
         R"({"type":"trigger_task",)" + t + R"(,"node_id":"node-b"})"},
        {"clear_task_runs", R"({"taskId":")" + tid + R"("})",
         R"({"type":"clear_task_runs",)" + t + R"(,"node_id":null})"},
        // create: the defaults, then every field given
        {"create_task", "{" + shell + R"(,"workingDir":"/srv",)" + cron + "}",
         R"({"type":"create_task","name":null,)" + wire_executor + R"(,"working_dir":"/srv",)" +
             wire_cron + "," + create_defaults},
        {"create_task",
         R"({"name":"nightly",)" + shell + R"(,"workingDir":"",)" +
             R"("schedule":{"seconds":0,"type":"interval"},"projectId":")" + "{" + pid + "}" +
             R"(","env":{"B":"2","A":"1"},"timeoutSeconds":0,"maxRetries":4294967295,)" +
             R"("retryDelaySeconds":18446744073709551615,"notifyOnSuccess":true,)" +
             R"("notifyOnFailure":null,"nodeId":"not-a-uuid"})",
         R"({"type":"create_task","name":"nightly",)" + wire_executor +
             R"(,"working_dir":"","schedule":{"type":"interval","seconds":0},"project_id":")" +
             pid + R"(","env":{"A":"1","B":"2"},"timeout_seconds":0,"max_retries":4294967295,)" +
             R"("retry_delay_seconds":18446744073709551615,"notify_on_success":true,)" +
             R"("notify_on_failure":false,"node_id":"not-a-uuid"})"},
        {"create_task", "{" + shell + R"(,"workingDir":"/w","schedule":{"type":"one_shot"}})",
         R"({"type":"create_task","name":null,)" + wire_executor +
             R"(,"working_dir":"/w","schedule":{"type":"one_shot"},)" + create_defaults},
        // update: absent fields are null; every given one is written
        {"update_task", R"({"taskId":")" + tid_upper + R"("})",
         R"({"type":"update_task",)" + t +
             R"(,"name":null,"executor":null,"working_dir":null,"schedule":null,"project_id":null,)"
             R"("env":null,"timeout_seconds":null,"max_retries":null,"retry_delay_seconds":null,)"
             R"("notify_on_success":null,"notify_on_failure":null,"node_id":null})"},
        {"update_task",
         R"({"taskId":")" + tid + R"(","name":"n",)" + shell + R"(,"workingDir":"/w",)" + cron +
             R"(,"projectId":")" + pid + R"(","env":{},"timeoutSeconds":30,"maxRetries":2,)" +
             R"("retryDelaySeconds":5,"notifyOnSuccess":false,"notifyOnFailure":true,"nodeId":"n1"})",
         R"({"type":"update_task",)" + t + R"(,"name":"n",)" + wire_executor +
             R"(,"working_dir":"/w",)" + wire_cron + R"(,"project_id":")" + pid +
             R"(","env":{},"timeout_seconds":30,"max_retries":2,"retry_delay_seconds":5,)"
             R"("notify_on_success":false,"notify_on_failure":true,"node_id":"n1"})"},
        // move and abort: node identifiers pass as they are
        {"move_task",
         R"({"operationId":"{)" + op + R"(}","taskId":")" + tid_upper +
             R"(","sourceNodeId":"a","targetNodeId":"a","destinationWorkingDir":""})",
         R"({"type":"move_task","operation_id":")" + op + R"(",)" + t +
             R"(,"source_node_id":"a","target_node_id":"a","destination_project_id":null,)"
             R"("destination_working_dir":""})"},
        {"move_task",
         R"({"operationId":")" + op + R"(","taskId":")" + tid +
             R"(","sourceNodeId":"s","targetNodeId":"t","destinationProjectId":")" + pid +
             R"(","destinationWorkingDir":"/new"})",
         R"({"type":"move_task","operation_id":")" + op + R"(",)" + t +
             R"(,"source_node_id":"s","target_node_id":"t","destination_project_id":")" + pid +
             R"(","destination_working_dir":"/new"})"},
        {"abort_task_move",
         R"({"operationId":")" + op + R"(","sourceNodeId":"s","targetNodeId":"t"})",
         R"({"type":"abort_task_move","operation_id":")" + op +
             R"(","source_node_id":"s","target_node_id":"t"})"},
    };
    for (const auto& c : cases)
        expect_request(c.command, c.args, c.request);
}

// Connected, so that the error can't come from a missing connection. When several keys are missing
// the first one read is named: the move_task row lacks `sourceNodeId`, `targetNodeId` and
// `destinationWorkingDir`, and the error names `sourceNodeId`.
TEST_F(TaskCommandsTest, ArgumentFaultsNameTheKeyAndTheReadersReason) {
    connect();
    CapturedLog log;
    // The three required create_task arguments, all valid and without braces. A row appends one
    // bad optional argument, which is then the only possible fault.
    const std::string base = shell + R"(,"workingDir":"/w",)" + cron;
    // Wraps a reader's reason in the text that names the argument and the command. For `name`
    // given as 7 the result is: invalid args `name` for command `create_task`: invalid type:
    // integer `7`, expected a string.
    const auto arg = [](const char* key, const char* command, const std::string& reason) {
        return "invalid args `" + std::string(key) + "` for command `" + command + "`: " + reason;
    };
    // Two kinds of absence read differently: a missing argument gives "missing required key", a
    // missing field inside an argument gives "missing field". The key named is always the outer
    // argument, so a number under `env.A` is reported against `env`. 4294967296 is one above the
    // u32 range, and -1 is refused by the u32 and the u64 reader alike.
    const struct {
        const char* command;
        std::string args;
        std::string error;
    } cases[] = {
        {"create_task", R"({"workingDir":"/w",)" + cron + "}",
         arg("executor", "create_task", "command create_task missing required key executor")},
        {"create_task", "{" + shell + "," + cron + "}",
         arg("workingDir", "create_task", "command create_task missing required key workingDir")},
        {"create_task", "{" + base + R"(,"maxRetries":4294967296})",
         arg("maxRetries", "create_task", "invalid value: integer `4294967296`, expected u32")},
        {"create_task", "{" + base + R"(,"maxRetries":-1})",
         arg("maxRetries", "create_task", "invalid value: integer `-1`, expected u32")},
        {"create_task", "{" + base + R"(,"timeoutSeconds":1.5})",
         arg("timeoutSeconds", "create_task", "invalid type: floating point `1.5`, expected u64")},
        {"create_task", "{" + base + R"(,"env":{"A":1}})",
         arg("env", "create_task", "invalid type: integer `1`, expected a string")},
        {"create_task", "{" + base + R"(,"name":7})",
         arg("name", "create_task", "invalid type: integer `7`, expected a string")},
        // the executor's reader
        {"create_task",
         R"({"executor":{"kind":"docker","command_line":"x"},"workingDir":"/w",)" + cron + "}",
         arg("executor", "create_task", "unknown variant `docker`, expected `shell`")},
        {"create_task", R"({"executor":{"kind":"shell"},"workingDir":"/w",)" + cron + "}",
         arg("executor", "create_task", "missing field `command_line`")},
        {"create_task", R"({"executor":"ls","workingDir":"/w",)" + cron + "}",
         arg("executor", "create_task",
             "invalid type: string \"ls\", expected internally tagged enum TaskExecutor")},
        // the schedule's reader
        {"create_task", "{" + shell + R"(,"workingDir":"/w","schedule":{"type":"weekly"}})",
         arg("schedule", "create_task",
             "unknown variant `weekly`, expected one of `one_shot`, `cron`, `interval`")},
        {"create_task", "{" + shell + R"(,"workingDir":"/w","schedule":{"type":"cron"}})",
         arg("schedule", "create_task", "missing field `expression`")},
        {"create_task", "{" + shell + R"(,"workingDir":"/w","schedule":{"type":2,"seconds":5}})",
         arg("schedule", "create_task", "invalid type: integer `2`, expected variant identifier")},
        {"update_task",
         R"({"taskId":")" + tid + R"(","schedule":{"type":"interval","seconds":-1}})",
         arg("schedule", "update_task", "invalid value: integer `-1`, expected u64")},
        {"update_task", "{}",
         arg("taskId", "update_task", "command update_task missing required key taskId")},
        {"move_task", R"({"operationId":")" + op + R"(","taskId":")" + tid + R"("})",
         arg("sourceNodeId", "move_task", "command move_task missing required key sourceNodeId")},
        {"trigger_task", R"({"taskId":5})",
         arg("taskId", "trigger_task", "invalid type: integer `5`, expected a string")},
    };
    for (const auto& c : cases) {
        // Many rows share a command, so the arguments are needed to tell which row failed.
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        EXPECT_EQ(error_of(c.command, c.args), c.error);
    }
    // `sent` gathers the requests of all calls, so one look after the loop covers every row.
    EXPECT_TRUE(conn->sent.empty());
    // An argument fault stops the call before its body: no record of the body's.
    EXPECT_EQ(log.text().find("info "), std::string::npos) << log.text();
}

// There is no connect() here, and that is the proof of order: a malformed identifier gives its own
// error, a well-formed one gets as far as the connection error.
TEST_F(TaskCommandsTest, IdentifierFaultsComeBeforeTheConnectionAndAfterTheLogRecord) {
    CapturedLog log;
    // The position counts from 1. Characters are checked before length: "x" is also too short, yet
    // its character is reported, while "abc" passes that check and fails on length.
    const std::string bad_char = "invalid character: expected an optional prefix of `urn:uuid:` "
                                 "followed by [0-9a-fA-F-], found `x` at 1";
    const std::string base = shell + R"(,"workingDir":"/w",)" + cron;
    const std::string nodes = R"("sourceNodeId":"s","targetNodeId":"t")";
    // Rows with two bad identifiers fix the reading order. In update_task "abc" as the task wins
    // over "x" as the project, and in move_task the operation comes before the task. The next
    // move_task rows repair one identifier at a time, to reach the task and then the destination
    // project.
    const struct {
        const char* command;
        std::string args;
        std::string error;
    } cases[] = {
        {"delete_task", R"({"taskId":"abc"})", bad_length_3},
        {"update_task", R"({"taskId":"abc","projectId":"x"})", bad_length_3},
        {"update_task", R"({"taskId":")" + tid + R"(","projectId":"a"})",
         "invalid length: expected length 32 for simple format, found 1"},
        {"create_task", "{" + base + R"(,"projectId":""})", bad_length_0},
        {"move_task",
         R"({"operationId":"x","taskId":"abc",)" + nodes + R"(,"destinationWorkingDir":"/"})",
         bad_char},
        {"move_task",
         R"({"operationId":")" + op + R"(","taskId":"abc",)" + nodes +
             R"(,"destinationWorkingDir":"/"})",
         bad_length_3},
        {"move_task",
         R"({"operationId":")" + op + R"(","taskId":")" + tid + R"(",)" + nodes +
             R"(,"destinationProjectId":"","destinationWorkingDir":"/"})",
         bad_length_0},
        {"abort_task_move",
         R"({"operationId":"xxxxxxxx-0000-4000-8000-000000000000",)" + nodes + "}", bad_char},
        // well-formed, but nobody to send to
        {"abort_task_move", R"({"operationId":")" + op + R"(",)" + nodes + "}",
         "not connected to daemon"},
        {"list_tasks", "{}", "not connected to daemon"},
        {"create_task", "{" + base + "}", "not connected to daemon"},
        {"get_task", R"({"taskId":")" + tid + R"("})", "not connected to daemon"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        EXPECT_EQ(error_of(c.command, c.args), c.error);
    }
    // Taken after the loop, so it holds the records of all rows.
    const std::string text = log.text();
    // The records carry the arguments as given, such as `task_id=abc`, which could not be there if
    // the identifier were parsed before logging. An absent name is logged as `none`. Only a part
    // of the text is looked for, so more fields may follow.
    for (const char* record :
         {"info delete_task task_id=abc", "info update_task task_id=abc",
          "info create_task name=none working_dir=/w",
          "info move_task operation_id=x task_id=abc source_node_id=s target_node_id=t",
          "info abort_task_move operation_id=xxxxxxxx-0000-4000-8000-000000000000"})
        EXPECT_NE(text.find(record), std::string::npos) << record << "\n" << text;
}

// A connection whose writer has ended is a different failure from no connection, and has its own
// text. The table has one row for each command used in the request test, so a new command needs a
// row in both.
TEST_F(TaskCommandsTest, AnEndedWriterIsReportedByEveryCommand) {
    connect();
    // Set after connect(), which supplies `conn`. The arguments below are all valid, so each call
    // gets past the earlier checks and fails at the queue.
    conn->writer_gone = true;
    // Enough for update_task as well, whose other arguments are optional.
    const std::string id = R"({"taskId":")" + tid + R"("})";
    const struct {
        const char* command;
        std::string args;
    } cases[] = {
        {"list_tasks", "{}"},
        {"get_task", id},
        {"list_task_runs", id},
        {"delete_task", id},
        {"cancel_task", id},
        {"trigger_task", id},
        {"clear_task_runs", id},
        {"create_task", "{" + shell + R"(,"workingDir":"/w",)" + cron + "}"},
        {"update_task", id},
        {"move_task",
         R"({"operationId":")" + op + R"(","taskId":")" + tid +
             R"(","sourceNodeId":"s","targetNodeId":"t","destinationWorkingDir":"/"})"},
        {"abort_task_move",
         R"({"operationId":")" + op + R"(","sourceNodeId":"s","targetNodeId":"t"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(c.command, c.args), "ws writer task gone") << c.command;
    // A refused request must not be left in the queue.
    EXPECT_TRUE(conn->sent.empty());
}

// A repeated move must be recognisable by its operation identifier, so the command has to pass on
// the caller's and never make up a new one.
TEST_F(TaskCommandsTest, ARetriedMoveKeepsItsOperationAndAnAbortFollowsIt) {
    connect();
    const std::string move =
        R"({"operationId":")" + op + R"(","taskId":")" + tid +
        R"(","sourceNodeId":"s","targetNodeId":"t","destinationWorkingDir":"/"})";
    // ASSERT rather than EXPECT: the checks below index `sent` by call order, which a failed call
    // would shift.
    ASSERT_TRUE(call("move_task", move).ok);
    ASSERT_TRUE(call("move_task", move).ok);
    ASSERT_TRUE(call("abort_task_move",
                     R"({"operationId":")" + op + R"(","sourceNodeId":"s","targetNodeId":"t"})")
                    .ok);
    // Guards the indexing below, which would read past the end if a request were missing.
    ASSERT_EQ(conn->sent.size(), 3u);
    // Equal text means that nothing varies from call to call, such as a counter or a time.
    EXPECT_EQ(conn->sent[0].text, conn->sent[1].text);
    EXPECT_EQ(json::parse(conn->sent[2].text).at("type"), "abort_task_move");
    // Parsed instead of compared as text, because the exact form of an abort is already fixed by
    // the request test.
    EXPECT_EQ(json::parse(conn->sent[2].text).at("operation_id"), json::value(op));
}

} // namespace task_commands_test
} // namespace zuvo::app::commands
