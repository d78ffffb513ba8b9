// Directory, project, task, notification and task-move server messages.
#include "read_helpers.hpp"

#include <zuvo/protocol/messages.hpp>

#include <gtest/gtest.h>

namespace zuvo::protocol {
namespace project_messages_test {

using namespace testing;

// `@S` and `@T` are placeholders that `ids` replaces with two UUIDs before the text is read. These
// four keys are enough for a project; the failure cases drop `created_at` to show that it is
// required.
const std::string project =
    R"({"id":"@S","name":"p","working_dir":"/w","created_at":"2026-12-01T10:00:00Z"})";
// Only six keys are given. Others that a task has, such as `env` and `max_retries`, are left out
// and must fall back to their defaults, or every message carrying this text would fail to read.
const std::string task =
    R"({"id":"@S","executor":{"kind":"shell","command_line":"x"},"working_dir":"/w",)"
    R"("schedule":{"type":"interval","seconds":60},"status":"running","created_at":"2026-12-01T10:00:00Z"})";
const std::string run =
    R"({"id":"@T","task_id":"@S","attempt":1,"status":"completed","started_at":"2026-12-01T10:00:00Z"})";
// Built from `task` and `run`, so it has to stay below them: namespace-scope objects in one source
// file are initialised in the order of their definitions, and a string used earlier would not be
// constructed yet.
const std::string bundle =
    R"({"operation_id":"@S","source_node_id":"@S","target_node_id":"@T",)"
    R"("destination_working_dir":"/t","task":)" + task + R"(,"runs":[)" + run + "]}";
const std::string notification =
    R"({"id":"n","created_at_ms":1,"kind":"k","title":"t","body":"b"})";

// A failed read is recorded as a test failure and gives a default `V`, so the caller can go on
// without touching an empty result. A message of another variant gives the same default, so
// callers should check at least one value that `V{}` does not have.
template <class V> V read_as(const std::string& text) {
    auto r = from_str<ServerMessage>(ids(text));
    EXPECT_TRUE(r) << r.error().message;
    return r && holds_alternative<V>(*r) ? get<V>(*r) : V{};
}

TEST(ProjectMessages, EveryVariantReadsFromItsObjectAndArrayForms) {
    // Each row pairs two spellings of one variant. The object names it by its `type` key; the
    // array puts the name first and the fields after it by position. The contents of the two may
    // differ, since only the variant chosen is compared.
    struct Form {
        std::string object;
        std::string array;
        std::size_t index;
    };
    // The indexes run from 36 to 52 without a gap, so the rows also fix the order of the
    // alternatives in `ServerMessage`: a variant inserted before these shifts every number that
    // follows. Some rows carry an edge case as well. The step result array stops after `phase`,
    // leaving out both trailing optional fields, `now_ms` may be negative, and the aborted move
    // has an unknown key `extra` that is skipped.
    const Form forms[] = {
        {R"({"type":"directory_listing","path":"/a","parent":"/","entries":["/a/b"]})",
         R"(["directory_listing","/a",null,[]])", 36},
        {R"({"type":"directory_created","path":"/a"})", R"(["directory_created","/a"])", 37},
        {R"({"type":"project_created","project":)" + project + "}",
         R"(["project_created",)" + project + "]", 38},
        {R"({"type":"project_list","projects":[)" + project + "]}", R"(["project_list",[]])", 39},
        {R"({"type":"project_updated","project":)" + project + "}",
         R"(["project_updated",)" + project + "]", 40},
        {R"({"type":"project_deleted","project_id":"@S"})", R"(["project_deleted","@S"])", 41},
        {R"({"type":"task_created","task":)" + task + "}", R"(["task_created",)" + task + "]", 42},
        {R"({"type":"task_list","tasks":[)" + task + "]}", R"(["task_list",[]])", 43},
        {R"({"type":"notifications","items":[)" + notification + R"(],"now_ms":-1,"active_clients":2})",
         R"(["notifications",[],0,0])", 44},
        {R"({"type":"task_updated","task":)" + task + "}", R"(["task_updated",)" + task + "]", 45},
        {R"({"type":"task_deleted","task_id":"@S"})", R"(["task_deleted","@S"])", 46},
        {R"({"type":"task_run_list","task_id":"@S","runs":[)" + run + "]}",
         R"(["task_run_list","@S",[)" + run + "]]", 47},
        {R"({"type":"task_move_step_result","operation_id":"@S","phase":"staged","bundle":)" +
             bundle + R"(,"task":null})",
         R"(["task_move_step_result","@S","prepared"])", 48},
        {R"({"type":"task_moved","operation_id":"@S","task":)" + task + "}",
         R"(["task_moved","@S",)" + task + "]", 49},
        {R"({"type":"task_move_failed","operation_id":"@S","task_id":"@T","message":"","recoverable":true})",
         R"(["task_move_failed","@S","@T","m",false])", 50},
        {R"({"type":"task_move_aborted","operation_id":"@S","task_id":"@T","extra":[1]})",
         R"(["task_move_aborted","@S","@T"])", 51},
        {R"({"type":"task_run_updated","run":)" + run + "}", R"(["task_run_updated",)" + run + "]",
         52},
    };
    for (const auto& f : forms) {
        for (const auto& text : {f.object, f.array}) {
            SCOPED_TRACE(text);
            auto r = from_str<ServerMessage>(ids(text));
            // The first text that fails to read ends the whole test, because the next line
            // dereferences `r`; the trace names the text concerned.
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(message_index(*r), f.index);
        }
    }
}

TEST(ProjectMessages, ValuesArriveAsSent) {
    // The entries are deliberately out of alphabetical order: they must be kept as sent, not
    // sorted.
    auto listing = read_as<msg::DirectoryListing>(
        R"({"type":"directory_listing","path":"/a","parent":null,"entries":["/a/y","/a/x"]})");
    EXPECT_FALSE(listing.parent);
    EXPECT_EQ(listing.entries, (std::vector<std::string>{"/a/y", "/a/x"}));

    // `task` is left out here while `bundle` is given, so the two optional fields are seen to be
    // independent of each other.
    auto step = read_as<msg::TaskMoveStepResult>(
        R"({"type":"task_move_step_result","operation_id":"@S","phase":"complete","bundle":)" +
        bundle + "}");
    EXPECT_EQ(step.phase, TaskMovePhase::complete);
    // Guards the dereferences of `bundle` below.
    ASSERT_TRUE(step.bundle);
    EXPECT_EQ(step.bundle->runs.size(), 1u);
    // The 60 seconds come from the `task` text nested in the bundle, which shows that the schedule
    // survives two levels of nesting.
    EXPECT_EQ(step.bundle->task.schedule, TaskSchedule{TaskSchedule::Interval{60}});
    EXPECT_FALSE(step.task);

    // The smallest signed 64-bit number and the largest u32 must both arrive exactly.
    auto n = read_as<msg::Notifications>(
        R"({"type":"notifications","items":[],"now_ms":-9223372036854775808,"active_clients":4294967295})");
    EXPECT_EQ(n.now_ms, INT64_MIN);
    EXPECT_EQ(n.active_clients, 4294967295u);
}

// When several required fields are missing, the message names the first in field order: a listing
// without `path` and `entries` reports `path`, and empty notifications report `items`. The same
// order explains the bad task in a list, which has an `id` but reports `executor`, as the fields
// between them are optional.
TEST(ProjectMessages, Failures) {
    // Array lengths leave out the leading variant name, so `project_deleted` alone has length 0. A
    // short array reports the index of the first required field it lacks, which can exceed the
    // number of values sent: a listing with just its path gives 2, since `parent` at index 1 has a
    // default and `entries` at index 2 does not. A long array reports all values after the name,
    // so the listing with one too many gives 4. A null is accepted for optional fields only, and a
    // null `bundle` still counts as seen, so a second one is a duplicate.
    const NamedCase cases[] = {
        {"listing without path and entries", R"({"type":"directory_listing"})",
         "missing field `path`"},
        {"listing without entries", R"({"type":"directory_listing","path":"/"})",
         "missing field `entries`"},
        {"entry not a string", R"({"type":"directory_listing","path":"/","entries":[1]})",
         "invalid type: integer `1`, expected a string"},
        {"entries null", R"({"type":"directory_listing","path":"/","entries":null})",
         "invalid type: null, expected a sequence"},
        {"listing array with path only", R"(["directory_listing","/"])",
         "invalid length 2, expected struct variant ServerMessage::DirectoryListing with 3 elements"},
        {"listing array too long", R"(["directory_listing","/",null,[],1])",
         "invalid length 4, expected 3 elements in sequence"},
        {"deleted array empty", R"(["project_deleted"])",
         "invalid length 0, expected struct variant ServerMessage::ProjectDeleted with 1 element"},
        {"project without created_at",
         R"({"type":"project_list","projects":[{"id":"@S","name":"p","working_dir":"/w"}]})",
         "missing field `created_at`"},
        {"project twice",
         R"({"type":"project_updated","project":)" + project + R"(,"project":)" + project + "}",
         "duplicate field `project`"},
        {"project id not a uuid", R"({"type":"project_deleted","project_id":"nope"})",
         "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` "
         "followed by [0-9a-fA-F-], found `n` at 1"},
        {"task list null", R"({"type":"task_list","tasks":null})",
         "invalid type: null, expected a sequence"},
        {"task created twice",
         R"({"type":"task_created","task":)" + task + R"(,"task":)" + task + "}",
         "duplicate field `task`"},
        {"bad task in list",
         R"({"type":"task_list","tasks":[)" + task + R"(,{"id":"@S"}]})", "missing field `executor`"},
        {"notifications without now_ms", R"({"type":"notifications","items":[],"active_clients":1})",
         "missing field `now_ms`"},
        {"notifications missing all", R"({"type":"notifications"})", "missing field `items`"},
        {"now_ms fraction", R"({"type":"notifications","items":[],"now_ms":1.5,"active_clients":1})",
         "invalid type: floating point `1.5`, expected i64"},
        {"active_clients negative",
         R"({"type":"notifications","items":[],"now_ms":1,"active_clients":-1})",
         "invalid value: integer `-1`, expected u32"},
        {"task id a number", R"({"type":"task_deleted","task_id":5})",
         "invalid type: integer `5`, expected a formatted UUID string"},
        {"run list array short", R"(["task_run_list","@S"])",
         "invalid length 1, expected struct variant ServerMessage::TaskRunList with 2 elements"},
        {"step result without both", R"({"type":"task_move_step_result"})",
         "missing field `operation_id`"},
        {"step result without phase", R"({"type":"task_move_step_result","operation_id":"@S"})",
         "missing field `phase`"},
        {"bundle twice after null",
         R"({"type":"task_move_step_result","operation_id":"@S","phase":"staged","bundle":null,"bundle":null})",
         "duplicate field `bundle`"},
        {"phase unknown",
         R"({"type":"task_move_step_result","operation_id":"@S","phase":"done"})",
         "unknown variant `done`, expected one of `prepared`, `staged`, `aborting`, "
         "`source_committed`, `activated`, `complete`, `aborted`"},
        {"step result array short", R"(["task_move_step_result","@S"])",
         "invalid length 1, expected struct variant ServerMessage::TaskMoveStepResult with 4 elements"},
        {"step result array long", R"(["task_move_step_result","@S","staged",null,null,1])",
         "invalid length 5, expected 4 elements in sequence"},
        {"moved without task", R"({"type":"task_moved","operation_id":"@S"})",
         "missing field `task`"},
        {"moved task null", R"({"type":"task_moved","operation_id":"@S","task":null})",
         "invalid type: null, expected struct Task"},
        {"recoverable null",
         R"({"type":"task_move_failed","operation_id":"@S","task_id":"@T","message":"m","recoverable":null})",
         "invalid type: null, expected a boolean"},
        {"failed with ids only", R"({"type":"task_move_failed","operation_id":"@S","task_id":"@T"})",
         "missing field `message`"},
        {"failed array short", R"(["task_move_failed","@S","@T","m"])",
         "invalid length 3, expected struct variant ServerMessage::TaskMoveFailed with 4 elements"},
        {"aborted array short", R"(["task_move_aborted","@S"])",
         "invalid length 1, expected struct variant ServerMessage::TaskMoveAborted with 2 elements"},
        {"aborted array long", R"(["task_move_aborted","@S","@T",1])",
         "invalid length 3, expected 2 elements in sequence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole error text is compared, so a change in its wording breaks these cases even if
        // the same input is still refused.
        EXPECT_EQ(message_outcome(ids(c.text)), c.expected);
    }
}

} // namespace
} // namespace zuvo::protocol
