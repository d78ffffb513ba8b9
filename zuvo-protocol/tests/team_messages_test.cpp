// Team, worker, coordination and model-catalogue server messages, object and array forms.
#include "read_helpers.hpp"

#include <zuvo/protocol/messages.hpp>

#include <gtest/gtest.h>

namespace zuvo::protocol {
namespace team_messages_test {

using namespace testing;

// These fixtures are JSON fragments, not whole messages. The tests splice them into larger raw
// strings with +, so the pieces around them must supply the commas and closing brackets. @S and @T
// are placeholders that become ids only when the assembled text goes through ids(), directly or by
// way of read_as. The fragments stay objects even inside the array forms below, so those rows also
// show that an array message may hold nested objects.
const std::string team =
    R"({"id":"@S","name":"t","leader_session_id":"@T","status":"active",)"
    R"("created_at":"2026-12-01T10:00:00Z","last_active":"2026-12-01T10:00:00Z"})";
// The id is @T, the same as leader_session_id in the team fixture, so the pair describes one
// consistent team. The name "lead" is asserted at the end of the first test, so changing it here
// breaks that check.
const std::string session =
    R"({"id":"@T","name":"lead","mode":"pty","working_dir":"/w",)"
    R"("created_at":"2026-12-01T10:00:00Z","last_active":"2026-12-01T10:00:00Z",)"
    R"("attached_clients":0})";
// Shared by team_message, which holds one of these, and team_message_history, which holds a list
// of them.
const std::string chat_message =
    R"({"id":"@S","from_session_id":"@T","payload":"hi","sent_at":"2026-12-01T10:00:00Z"})";
// The agent carries only its kind, so the rows using this fixture also rely on the other agent
// settings being optional. The roster check in the first test depends on is_leader being true.
const std::string member =
    R"({"session_id":"@T","is_leader":true,"agent":{"kind":"claude"},"state":"idle"})";
const std::string queued = R"({"id":"@S","prompt":"p","queued_at":"2026-12-01T10:00:00Z"})";
// Tier "deep" is asserted in the first test. In the error table this is the valid first entry in
// front of a bad one, which shows that a good start does not save the list.
const std::string model =
    R"({"provider":"claude","id":"opus","label":"Opus","tier":"deep","source":"provider"})";

// Expands the placeholders, reads the text as a ServerMessage and takes out the variant V. A
// failed read is recorded with EXPECT, because the ASSERT macros return void and cannot be used in
// a function that returns a value. The caller then gets a default V and carries on, so later
// mismatches in the same test may just follow from that first failure. V must be default
// constructible.
template <class V> V read_as(const std::string& text) {
    auto r = from_str<ServerMessage>(ids(text));
    EXPECT_TRUE(r) << r.error().message;
    return r ? get<V>(*r) : V{};
}

// Reads each message once as an object with a type key and once as an array whose first element is
// the tag, then requires the two results to be equal. Equality alone would miss a field that both
// forms read wrongly in the same way, so a few concrete values are checked after the loop.
TEST(TeamMessages, EveryVariantReadsFromItsObjectAndArrayForms) {
    // One row per variant. Both texts must describe the same value, though they may spell it
    // differently.
    struct Form {
        const char* name;
        std::string object;
        std::string array;
        // Expected position of the variant within ServerMessage. The rows run without a gap from
        // 67 to 83, so adding or moving a variant ahead of these shifts the numbers.
        std::size_t index;
    };
    // Several rows spell the two forms differently on purpose. worker_spawned puts the session
    // before the team in its object but after it in its array, since objects go by key and arrays
    // by position. handoff_result has a null wait_id in the object, while the array simply ends
    // before it. worker_assigned and the merge entry leave a key out of the object where the array
    // needs a null to hold the place. agent_model_list gives the same instant with two different
    // offsets. Row order matters too, because the checks after the loop pick rows by subscript.
    const Form forms[] = {
        {"team_created",
         R"({"type":"team_created","team":)" + team + R"(,"leader_session":)" + session + "}",
         R"(["team_created",)" + team + "," + session + "]", 67},
        {"worker_spawned",
         R"({"type":"worker_spawned","worker_session":)" + session + R"(,"team":)" + team + "}",
         R"(["worker_spawned",)" + team + "," + session + "]", 68},
        {"team_message", R"({"type":"team_message","team_id":"@S","message":)" + chat_message + "}",
         R"(["team_message","@S",)" + chat_message + "]", 69},
        {"team_list", R"({"type":"team_list","teams":[)" + team + "," + team + "]}",
         R"(["team_list",[)" + team + "," + team + "]]", 70},
        {"team_message_history",
         R"({"type":"team_message_history","team_id":"@S","messages":[)" + chat_message + "]}",
         R"(["team_message_history","@S",[)" + chat_message + "]]", 71},
        {"team_updated", R"({"type":"team_updated","team":)" + team + "}",
         R"(["team_updated",)" + team + "]", 72},
        {"team_deleted", R"({"type":"team_deleted","team_id":"@S"})", R"(["team_deleted","@S"])",
         73},
        {"worker_result_received",
         R"({"type":"worker_result_received","team_id":"@S","worker_session_id":"@T",)"
         R"("success":true,"result":"done","reported_via":"stop_hook_fallback",)"
         R"("reported_count":1,"total_workers":2})",
         R"(["worker_result_received","@S","@T",true,"done","stop_hook_fallback",1,2])", 74},
        {"agent_model_list",
         R"({"type":"agent_model_list","provider":"claude","models":[)" + model +
             R"(],"fetched_at":"2026-12-01T12:00:00+02:00"})",
         R"(["agent_model_list","claude",[)" + model + R"(],"2026-12-01T10:00:00Z"])", 75},
        {"handoff_result",
         R"({"type":"handoff_result","team_id":"@S","worker_session_id":"@T","success":false,)"
         R"("result":"r","reported_via":"explicit","completed":true,"wait_id":null})",
         R"(["handoff_result","@S","@T",false,"r","explicit",true])", 76},
        {"worker_assigned",
         R"({"type":"worker_assigned","team_id":"@S","queued":true,"queue_position":2,)"
         R"("assignment_id":"@T"})",
         R"(["worker_assigned","@S",null,true,2,"@T"])", 77},
        {"team_message_delivery",
         R"({"type":"team_message_delivery","team_id":"@S","message_id":"@T","delivered":["@T"],)"
         R"("undelivered":[]})",
         R"(["team_message_delivery","@S","@T",["@T"],[]])", 78},
        {"team_leader_refresh_scheduled",
         R"({"type":"team_leader_refresh_scheduled","team_id":"@S","leader_session_id":"@T",)"
         R"("delay_ms":1500})",
         R"(["team_leader_refresh_scheduled","@S","@T",1500])", 79},
        {"team_roster",
         R"({"type":"team_roster","team_id":"@S","members":[)" + member +
             R"(],"queued_assignments":[)" + queued + "]}",
         R"(["team_roster","@S",[)" + member + "],[" + queued + "]]", 80},
        {"team_merge_result",
         R"({"type":"team_merge_result","team_id":"@S","target_branch":"main","dry_run":true,)"
         R"("entries":[{"worker_session_id":"@T","branch":"b","ahead_commits":2}]})",
         R"(["team_merge_result","@S","main",true,[["@T",null,"b",2]]])", 81},
        {"team_wait_result",
         R"({"type":"team_wait_result","team_id":"@S","completed_workers":["@T"],)"
         R"("pending_workers":[],"timed_out":false})",
         R"(["team_wait_result","@S",["@T"],[],false])", 82},
        {"team_inbox",
         R"({"type":"team_inbox","team_id":"@S","session_id":"@T","messages":[)"
         R"({"seq":4,"from_session_id":"@S","payload":"p","delivered_at":"2026-12-01T10:00:00Z"}],)"
         R"("next_seq":5})",
         R"(["team_inbox","@S","@T",[[4,"@S","p","2026-12-01T10:00:00Z"]],5])", 83},
    };
    for (const auto& f : forms) {
        // Adds the row name to failure output, as the assertions below share the same source lines
        // for each row.
        SCOPED_TRACE(f.name);
        auto o = from_str<ServerMessage>(ids(f.object));
        // ASSERT rather than EXPECT, because the next line dereferences the result. A failed read
        // therefore ends the whole test and the remaining rows do not run.
        ASSERT_TRUE(o) << o.error().message;
        // Only the object form has its index checked; the comparison below ties the array form to
        // it.
        EXPECT_EQ(message_index(*o), f.index);
        auto a = from_str<ServerMessage>(ids(f.array));
        ASSERT_TRUE(a) << a.error().message;
        // Compared through EXPECT_TRUE so that a failure prints the debug form of both messages,
        // array first and object second.
        EXPECT_TRUE(*a == *o) << debug_string(*a) << "\n" << debug_string(*o);
    }

    // The subscripts here and below are row positions in the table: 8 is agent_model_list, 7 is
    // worker_result_received, 13 is team_roster and 0 is team_created. Inserting a row earlier in
    // the table means renumbering them.
    const auto models = read_as<msg::AgentModelList>(forms[8].object);
    // The object text says 12:00 at +02:00, which is 10:00 UTC, so the offset must be applied and
    // not dropped.
    EXPECT_EQ(models.fetched_at, parse_rfc3339("2026-12-01T10:00:00Z").value());
    EXPECT_EQ(models.models.at(0).tier, ModelTier::deep);
    const auto result = read_as<msg::WorkerResultReceived>(forms[7].object);
    EXPECT_EQ(result.reported_via, WorkerReportSource::stop_hook_fallback);
    EXPECT_EQ(result.total_workers, 2u);
    const auto roster = read_as<msg::TeamRoster>(forms[13].object);
    EXPECT_TRUE(roster.members.at(0).is_leader);
    EXPECT_EQ(roster.queued_assignments.size(), 1u);
    EXPECT_EQ(read_as<msg::TeamCreated>(forms[0].object).leader_session->name, "lead");
}

// Pins down what a reader gets when a field is left out, is null, or is cut off the end of an
// array. Most optional fields become nullopt, but some have a default of their own, and the cases
// below keep the two kinds apart.
TEST(TeamMessages, AbsentOptionalAndDefaultedFields) {
    const auto created =
        read_as<msg::TeamCreated>(R"({"type":"team_created","team":)" + team + "}");
    EXPECT_EQ(created.leader_session, std::nullopt);
    // A null leader_session and an array that stops after the team must both equal the message
    // with the key left out.
    EXPECT_EQ(read_as<msg::TeamCreated>(R"({"type":"team_created","team":)" + team +
                                        R"(,"leader_session":null})"),
              created);
    EXPECT_EQ(read_as<msg::TeamCreated>(R"(["team_created",)" + team + "]"), created);

    // Mixes an explicit null (success) with an absent key (result), and both end up as nullopt.
    // reported_via is absent as well but falls back to explicit_, and this default applies to
    // absence only: the error table shows null being refused.
    const auto result = read_as<msg::WorkerResultReceived>(
        R"({"type":"worker_result_received","team_id":"@S","worker_session_id":"@T",)"
        R"("success":null,"reported_count":3,"total_workers":2})");
    EXPECT_EQ(result.reported_via, WorkerReportSource::explicit_);
    EXPECT_EQ(result.success, std::nullopt);
    EXPECT_EQ(result.result, std::nullopt);
    EXPECT_EQ(result.reported_count, 3u); // above the total: not compared

    // Here an absent reported_via stays nullopt, unlike in WorkerResultReceived, where it defaults
    // to explicit_. The two messages must not be given a common rule for this field.
    const auto handoff = read_as<msg::HandoffResult>(
        R"({"type":"handoff_result","team_id":"@S","worker_session_id":"@T","completed":false})");
    EXPECT_EQ(handoff.reported_via, std::nullopt);
    EXPECT_EQ(handoff.wait_id, std::nullopt);

    // Only team_id is required. queued falls back to false, while the other three fields become
    // nullopt.
    const auto assigned =
        read_as<msg::WorkerAssigned>(R"({"type":"worker_assigned","team_id":"@S"})");
    EXPECT_EQ(assigned.worker_session_id, std::nullopt);
    EXPECT_FALSE(assigned.queued);
    EXPECT_EQ(assigned.queue_position, std::nullopt);
    EXPECT_EQ(assigned.assignment_id, std::nullopt);
    // The array may stop after the id; the four missing trailing values take the same defaults as
    // absent keys.
    EXPECT_EQ(read_as<msg::WorkerAssigned>(R"(["worker_assigned","@S"])"), assigned);

    // An absent queued_assignments reads as an empty list. members has to be present even when
    // empty, as the error table shows.
    const auto roster =
        read_as<msg::TeamRoster>(R"({"type":"team_roster","team_id":"@S","members":[]})");
    EXPECT_TRUE(roster.members.empty());
    EXPECT_TRUE(roster.queued_assignments.empty());

    // The object gives wait_id as null and the array below stops one value short of it, and both
    // must give the same message.
    const auto wait = read_as<msg::TeamWaitResult>(
        R"({"type":"team_wait_result","team_id":"@S","completed_workers":[],)"
        R"("pending_workers":["@T"],"timed_out":true,"wait_id":null})");
    EXPECT_EQ(wait.wait_id, std::nullopt);
    EXPECT_EQ(read_as<msg::TeamWaitResult>(R"(["team_wait_result","@S",[],["@T"],true])"), wait);

    const auto models = read_as<msg::AgentModelList>(
        R"({"type":"agent_model_list","models":[],"fetched_at":"2026-12-01T10:00:00Z"})");
    EXPECT_EQ(models.provider, std::nullopt);

    EXPECT_TRUE(read_as<msg::TeamList>(R"({"type":"team_list","teams":[]})").teams.empty());
    // Unknown keys are skipped whatever they hold. Keys are matched by exact case, so Team_id with
    // the value 5 is neither a duplicate of team_id nor a type error.
    EXPECT_EQ(
        message_outcome(ids(R"({"type":"team_deleted","team_id":"@S","Team_id":5,"future":{}})")),
        "<ok>");
}

// Fixes the exact error text for malformed messages, so a change in wording, or in which problem
// is found first, fails here.
TEST(TeamMessages, ReadingErrors) {
    // Lengths do not count the tag. For a short array the number is the position of the first
    // missing value that has no default, not the count of values given: worker_result_received
    // with two ids reports 5, because success, result and reported_via at positions 2 to 4 may be
    // absent and reported_count at 5 may not. An array that is too long reports its real length,
    // as with six values for worker_assigned. Other rows show that null is not the same as absent
    // for a defaulted field, that a repeated key fails even with an equal value, and that one bad
    // element fails the whole list.
    const NamedCase cases[] = {
        {"reported_via null",
         R"({"type":"worker_result_received","team_id":"@S","worker_session_id":"@T",)"
         R"("reported_via":null,"reported_count":0,"total_workers":0})",
         "invalid type: null, expected string or map"},
        {"reported_count negative",
         R"(["worker_result_received","@S","@T",null,null,"explicit",-1,0])",
         "invalid value: integer `-1`, expected u64"},
        {"reported_count fractional",
         R"(["worker_result_received","@S","@T",null,null,"explicit",2.5,3])",
         "invalid type: floating point `2.5`, expected u64"},
        {"worker_result_received tag and two ids", R"(["worker_result_received","@S","@T"])",
         "invalid length 5, expected struct variant ServerMessage::WorkerResultReceived with 7 "
         "elements"},
        {"team_deleted key in other case", R"({"type":"team_deleted","Team_id":"@S"})",
         "missing field `team_id`"},
        {"team_deleted bare array", R"(["team_deleted"])",
         "invalid length 0, expected struct variant ServerMessage::TeamDeleted with 1 element"},
        {"team_deleted two ids", R"(["team_deleted","@S","@T"])",
         "invalid length 2, expected 1 element in sequence"},
        {"team_id twice",
         R"({"type":"team_message_history","team_id":"@S","team_id":"@S","messages":[]})",
         "duplicate field `team_id`"},
        {"history without both", R"({"type":"team_message_history"})", "missing field `team_id`"},
        {"teams null", R"({"type":"team_list","teams":null})",
         "invalid type: null, expected a sequence"},
        {"second team fails the list",
         R"({"type":"team_list","teams":[)" + team + R"(,{"id":"@T"}]})", "missing field `name`"},
        {"worker_spawned without session", R"({"type":"worker_spawned","team":)" + team + "}",
         "missing field `worker_session`"},
        {"handoff without completed",
         R"({"type":"handoff_result","team_id":"@S","worker_session_id":"@T","success":true,"result":"r"})",
         "missing field `completed`"},
        {"wait timed_out null",
         R"({"type":"team_wait_result","team_id":"@S","completed_workers":[],"pending_workers":[],"timed_out":null})",
         "invalid type: null, expected a boolean"},
        {"wait tag and three fields", R"(["team_wait_result","@S",[],[]])",
         "invalid length 3, expected struct variant ServerMessage::TeamWaitResult with 5 elements"},
        {"models without fetched_at", R"({"type":"agent_model_list","models":[]})",
         "missing field `fetched_at`"},
        {"unknown tier fails the catalogue",
         R"({"type":"agent_model_list","models":[)" + model +
             R"(,{"provider":"p","id":"i","label":"l","tier":"max","source":"config"}],"fetched_at":"2026-12-01T10:00:00Z"})",
         "unknown variant `max`, expected one of `fast`, `balanced`, `deep`"},
        {"roster without members", R"({"type":"team_roster","team_id":"@S"})",
         "missing field `members`"},
        {"one bad member fails the roster",
         R"({"type":"team_roster","team_id":"@S","members":[)" + member +
             R"(,{"session_id":"@S","is_leader":false,"agent":{"kind":"claude"},"state":"asleep"}]})",
         "unknown variant `asleep`, expected one of `working`, `idle`, `exited`, `unknown`"},
        {"queued_assignments null",
         R"({"type":"team_roster","team_id":"@S","members":[],"queued_assignments":null})",
         "invalid type: null, expected a sequence"},
        {"assigned bare array", R"(["worker_assigned"])",
         "invalid length 0, expected struct variant ServerMessage::WorkerAssigned with 5 elements"},
        {"assigned array of six", R"(["worker_assigned","@S",null,false,null,null,1])",
         "invalid length 6, expected 5 elements in sequence"},
        {"refresh without delay",
         R"({"type":"team_leader_refresh_scheduled","team_id":"@S","leader_session_id":"@T"})",
         "missing field `delay_ms`"},
        {"merge without entries",
         R"({"type":"team_merge_result","team_id":"@S","target_branch":"main","dry_run":false})",
         "missing field `entries`"},
        {"delivery id not a uuid",
         R"({"type":"team_message_delivery","team_id":"@S","message_id":"@T","delivered":[7],"undelivered":[]})",
         "invalid type: integer `7`, expected a formatted UUID string"},
        {"inbox next_seq negative", R"(["team_inbox","@S","@T",[],-1])",
         "invalid value: integer `-1`, expected u64"},
        {"bad inbox entry fails the inbox", R"(["team_inbox","@S","@T",[[1,"@S","p"]],2])",
         "invalid length 3, expected struct InboxEntry with 4 elements"},
        {"message payload null",
         R"({"type":"team_message","team_id":"@S","message":{"id":"@S","from_session_id":"@T","payload":null}})",
         "invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // message_outcome gives the error text, or "<ok>" for a message that reads, so a row that
        // wrongly succeeds shows up as a plain text mismatch. EXPECT lets the remaining rows run.
        EXPECT_EQ(message_outcome(ids(c.text)), c.expected);
    }
}

// Checks both edges of the numeric form of the agent kind: 6 is the last valid position and 7 the
// first one out of range.
TEST(TeamMessages, NumericAgentKindOnlyInsideDaemonText) {
    // Inside a server message the agent's kind may be its position.
    const auto roster = read_as<msg::TeamRoster>(
        R"({"type":"team_roster","team_id":"@S","members":[{"session_id":"@T","is_leader":false,)"
        R"("agent":{"kind":6,"command":"/opt/a"},"state":"exited"}]})");
    // std::get throws if the agent is not Custom, so this line checks the kind chosen for 6 as
    // well as the command.
    EXPECT_EQ(std::get<TeamAgent::Custom>(roster.members.at(0).agent.value).command, "/opt/a");
    EXPECT_EQ(
        message_outcome(ids(R"({"type":"team_roster","team_id":"@S","members":[{"session_id":"@T",)"
                            R"("is_leader":false,"agent":{"kind":7},"state":"exited"}]})")),
        "invalid value: integer `7`, expected variant index 0 <= i < 7");
    // The message tag itself is never a number.
    EXPECT_EQ(message_outcome(R"({"type":80,"team_id":"x"})"),
              "invalid type: integer `80`, expected variant identifier at line 1 column 10");
}

// Covers the debug text that the first test prints on a mismatch: variant name, then the fields by
// name, with optionals shown as None or Some(...).
TEST(TeamMessages, DebugFormNamesTheVariantAndItsFields) {
    auto r = from_str<ServerMessage>(ids(R"({"type":"team_deleted","team_id":"@S"})"));
    ASSERT_TRUE(r);
    // The expected text goes through ids() too, because the output contains the real id and not
    // the placeholder.
    EXPECT_EQ(debug_string(*r), ids("TeamDeleted { team_id: @S }"));
    // The array gives four of the five values, so the debug text must still list assignment_id, as
    // None. It also shows a null in the middle (worker_session_id) beside a filled optional
    // (queue_position).
    r = from_str<ServerMessage>(ids(R"(["worker_assigned","@S",null,true,2])"));
    ASSERT_TRUE(r);
    EXPECT_EQ(debug_string(*r),
              ids("WorkerAssigned { team_id: @S, worker_session_id: None, "
                  "queued: true, queue_position: Some(2), assignment_id: None }"));
}

} // namespace
} // namespace zuvo::protocol
