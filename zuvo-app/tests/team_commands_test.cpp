// The agent-team commands through the dispatcher: the requests they queue, byte for byte, the
// order of their refusals (arguments with the agent's reader, identifiers, permission modes and
// tiers, connection, queue), and that no log record carries what the user wrote.
#include "command_fixture.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuvo::app::commands {
namespace team_commands_test {

using fixture::CapturedLog;

// Drives the agent-team commands by name with JSON argument text and checks the queued request,
// the error text or the log. Each test is a table run by a loop, with rows joined from the
// identifiers and fragments defined here and at the head of the test. Together the tests fix a
// chain of checks: arguments are read first, then identifiers, then permission mode or tier, then
// the connection, and last the queue. Tests aimed at one stage keep the others valid, or break
// several at once to show which is reported.
const std::string tid = "7ea70000-0000-4000-8000-0000000000a1";
// `tid` in capitals: requests built from it must still carry the lower-case form.
const std::string tid_upper = "7EA70000-0000-4000-8000-0000000000A1";
// The identifiers differ in their last digits, so a session, worker, project or node put in the
// wrong field changes the request text.
const std::string sid = "7ea70000-0000-4000-8000-0000000000b2";
const std::string wid = "7ea70000-0000-4000-8000-0000000000c3";
const std::string pid = "7ea70000-0000-4000-8000-0000000000d4";
const std::string nid = "7ea70000-0000-4000-8000-0000000000e5";
// A well-formed identifier like any other to the parser: relay rows pass it as the sender and find
// it unchanged in the request, so it must not be treated as missing.
const std::string nil = "00000000-0000-0000-0000-000000000000";
// An empty identifier is parsed and refused, not taken as absent, even where the argument is
// optional, as with `projectId`.
const std::string empty_len = "invalid length: expected length 32 for simple format, found 0";
const std::string len_3 = "invalid length: expected length 32 for simple format, found 3";
// The position counts from 1, so this is the error when the very first character is an `x`.
const std::string bad_char = "invalid character: expected an optional prefix of `urn:uuid:` "
                             "followed by [0-9a-fA-F-], found `x` at 1";

// Builds the text of an argument fault around the reader's reason. With `refresh`,
// `list_agent_models` and a reason R it gives: invalid args `refresh` for command
// `list_agent_models`: R.
std::string arg(const char* key, const char* command, const std::string& reason) {
    return "invalid args `" + std::string(key) + "` for command `" + command + "`: " + reason;
}

class TeamCommandsTest : public fixture::CommandFixture {};

// Whole texts are compared, so the order of keys and the explicit nulls are part of what is
// tested. Free text must pass untouched: the name " Night " keeps its spaces and an empty name
// stays "". An absent or null `arguments` is written as null, but an empty list stays a list.
TEST_F(TeamCommandsTest, EachRequestIsWrittenExactly) {
    connect();
    // The identifier as requests spell its key, while `team` below is the same identifier as the
    // arguments spell it.
    const std::string t = R"("team_id":")" + tid + R"(")";
    const std::string team = R"("teamId":")" + tid + R"(")";
    // Values that are normalised: "accept-edits" and "acceptEdits" both become "accept_edits".
    // Tiers are trimmed and lower-cased, then synonyms are mapped: " Deep " and "max" give "deep",
    // "cheap" gives "fast", "Medium" gives "balanced". A blank tier gives null, and the no-break
    // space counts as blank; its escape sits in a raw string, so the JSON parser decodes it. An
    // agent is written with its kind first and absent fields as null, and may come as a list:
    // ["llama"] sets only the kind. `nodeId` is parsed as a UUID here, so its `urn:uuid:` prefix
    // goes.
    const struct {
        const char* command;
        std::string args;
        std::string request;
    } cases[] = {
        {"list_teams", R"({"teamId":"x"})", R"({"type":"list_teams"})"},
        // create: only the required arguments, then every one given
        {"create_team", R"({"name":"n","workingDir":"/w"})",
         R"({"type":"create_team","name":"n","working_dir":"/w","arguments":null,)"
         R"("project_id":null,"agent":null,"headless":false,"permission_mode":null,"node_id":null})"},
        {"create_team",
         R"({"name":" Night ","workingDir":"","arguments":[],"projectId":"{)" + pid +
             R"(}","agent":{"model":"o3","kind":"codex"},"permissionMode":"accept-edits",)"
             R"("nodeId":"urn:uuid:)" +
             nid + R"("})",
         R"({"type":"create_team","name":" Night ","working_dir":"","arguments":[],"project_id":")" +
             pid +
             R"(","agent":{"kind":"codex","args":null,"model":"o3"},"headless":false,)"
             R"("permission_mode":"accept_edits","node_id":")" +
             nid + R"("})"},
        {"create_team",
         R"({"name":"n","workingDir":"/w","arguments":null,"agent":null,"permissionMode":"acceptEdits"})",
         R"({"type":"create_team","name":"n","working_dir":"/w","arguments":null,)"
         R"("project_id":null,"agent":null,"headless":false,"permission_mode":"accept_edits","node_id":null})"},
        {"create_team",
         R"({"name":"n","workingDir":"/w","agent":{"kind":"custom","command":"/opt/a","args":["-x"]},"permissionMode":"plan"})",
         R"({"type":"create_team","name":"n","working_dir":"/w","arguments":null,"project_id":null,)"
         R"("agent":{"kind":"custom","command":"/opt/a","args":["-x"]},"headless":false,)"
         R"("permission_mode":"plan","node_id":null})"},
        // spawn: tiers as the parser normalises them; the permission mode is always null
        {"spawn_worker", R"({"teamId":")" + tid_upper + R"(","workingDir":"/w"})",
         R"({"type":"spawn_worker",)" + t +
             R"(,"working_dir":"/w","arguments":null,"name":null,"agent":null,"role":null,)"
             R"("tier":null,"permission_mode":null})"},
        {"spawn_worker", "{" + team + R"(,"workingDir":"/w","tier":"   "})",
         R"({"type":"spawn_worker",)" + t +
             R"(,"working_dir":"/w","arguments":null,"name":null,"agent":null,"role":null,)"
             R"("tier":null,"permission_mode":null})"},
        {"spawn_worker", "{" + team + R"(,"workingDir":"/w","tier":""})",
         R"({"type":"spawn_worker",)" + t +
             R"(,"working_dir":"/w","arguments":null,"name":null,"agent":null,"role":null,)"
             R"("tier":null,"permission_mode":null})"},
        {"spawn_worker", "{" + team + "," + R"("workingDir":"/w","tier":"\u00a0\t"})",
         R"({"type":"spawn_worker",)" + t +
             R"(,"working_dir":"/w","arguments":null,"name":null,"agent":null,"role":null,)"
             R"("tier":null,"permission_mode":null})"},
        {"spawn_worker",
         "{" + team +
             R"(,"workingDir":"/r","arguments":["--x"],"name":"w1","agent":["llama"],"role":"tests","tier":" Deep "})",
         R"({"type":"spawn_worker",)" + t +
             R"(,"working_dir":"/r","arguments":["--x"],"name":"w1",)"
             R"("agent":{"kind":"llama","args":null,"model":null},"role":"tests","tier":"deep",)"
             R"("permission_mode":null})"},
        {"spawn_worker", "{" + team + R"(,"workingDir":"/w","tier":"max"})",
         R"({"type":"spawn_worker",)" + t +
             R"(,"working_dir":"/w","arguments":null,"name":null,"agent":null,"role":null,)"
             R"("tier":"deep","permission_mode":null})"},
        {"spawn_worker", "{" + team + R"(,"workingDir":"/w","tier":"cheap"})",
         R"({"type":"spawn_worker",)" + t +
             R"(,"working_dir":"/w","arguments":null,"name":null,"agent":null,"role":null,)"
             R"("tier":"fast","permission_mode":null})"},
        {"spawn_worker", "{" + team + R"(,"workingDir":"/w","tier":"Medium"})",
         R"({"type":"spawn_worker",)" + t +
             R"(,"working_dir":"/w","arguments":null,"name":null,"agent":null,"role":null,)"
             R"("tier":"balanced","permission_mode":null})"},
        // update: absent fields null, the rest as given
        {"update_team", "{" + team + "}",
         R"({"type":"update_team",)" + t +
             R"(,"name":null,"leader_instructions":null,"worker_instructions":null,)"
             R"("permission_mode":null,"summary":null})"},
        {"update_team",
         "{" + team +
             R"(,"name":"","leaderInstructions":"lead\n","workerInstructions":" w ","permissionMode":"bypass","summary":"s"})",
         R"({"type":"update_team",)" + t +
             R"(,"name":"","leader_instructions":"lead\n","worker_instructions":" w ",)"
             R"("permission_mode":"bypass","summary":"s"})"},
        {"delete_team", R"({"teamId":"7ea700000000400080000000000000a1"})",
         R"({"type":"delete_team",)" + t + "}"},
        {"get_team", "{" + team + "}", R"({"type":"get_team",)" + t + "}"},
        {"get_team_messages", R"({"teamId":"{)" + tid_upper + R"(}"})",
         R"({"type":"get_team_messages",)" + t + "}"},
        // relay: from the user (the nil UUID) to everyone, or to one member
        {"relay_team_message",
         "{" + team + R"(,"fromSessionId":")" + nil + R"(","payload":"hello **all**"})",
         R"({"type":"relay_team_message",)" + t + R"(,"from_session_id":")" + nil +
             R"(","to_session_id":null,"payload":"hello **all**"})"},
        {"relay_team_message",
         "{" + team + R"(,"fromSessionId":")" + nil + R"(","toSessionId":")" + sid +
             R"(","payload":""})",
         R"({"type":"relay_team_message",)" + t + R"(,"from_session_id":")" + nil +
             R"(","to_session_id":")" + sid + R"(","payload":""})"},
        {"report_worker_result",
         "{" + team + R"(,"workerSessionId":")" + wid + R"(","success":false})",
         R"({"type":"report_worker_result",)" + t + R"(,"worker_session_id":")" + wid +
             R"(","success":false,"result":null,"reported_via":"explicit"})"},
        {"report_worker_result",
         "{" + team + R"(,"workerSessionId":")" + wid + R"(","success":true,"result":"done"})",
         R"({"type":"report_worker_result",)" + t + R"(,"worker_session_id":")" + wid +
             R"(","success":true,"result":"done","reported_via":"explicit"})"},
        {"list_agent_models", "{}",
         R"({"type":"list_agent_models","provider":null,"refresh":false})"},
        {"list_agent_models", R"({"provider":"codex","refresh":true})",
         R"({"type":"list_agent_models","provider":"codex","refresh":true})"},
        {"list_agent_models", R"({"provider":null,"refresh":null})",
         R"({"type":"list_agent_models","provider":null,"refresh":false})"},
    };
    // One connection serves all rows, and each row names a complete call, so rows can be added or
    // moved freely.
    for (const auto& c : cases)
        expect_request(c.command, c.args, c.request);
}

// Connected, and with valid values around the bad one, so that the reader's fault is the only
// thing left to report.
TEST_F(TeamCommandsTest, ArgumentFaultsNameTheKeyAndTheReadersReason) {
    connect();
    // Kinds are matched with their case: "Claude" is refused although `claude` is in the list. The
    // list's order is part of the text, so a new kind changes this string and the one written out
    // in a row below.
    const std::string agent_kinds = "unknown variant `Claude`, expected one of `claude`, `codex`, "
                                    "`open_code`, `open_router`, `copilot`, `llama`, `custom`";
    // Ends in a comma, so a row must add at least one more key before it closes the object.
    const std::string w = R"("name":"n","workingDir":"/w",)";
    // Unlike the `team` of the other tests this one also holds `workingDir` and a closing comma,
    // which makes it the full set of required spawn_worker arguments.
    const std::string team = R"("teamId":")" + tid + R"(","workingDir":"/w",)";
    // A required argument that is null gives a type fault, while an absent one gives "missing
    // required key". In the list form of an agent the first element is the kind and only the rest
    // are counted: ["custom"] leaves 0 of the 2 fields it needs, and ["claude",null,null,null]
    // leaves 3 where 2 are allowed. An empty list has no first element, so it fails as a missing
    // `kind`.
    const struct {
        const char* command;
        std::string args;
        std::string error;
    } cases[] = {
        {"create_team", R"({"workingDir":"/w"})",
         arg("name", "create_team", "command create_team missing required key name")},
        {"create_team", R"({"name":"n","workingDir":null})",
         arg("workingDir", "create_team", "invalid type: null, expected a string")},
        {"create_team", "{" + w + R"("arguments":["a",1]})",
         arg("arguments", "create_team", "invalid type: integer `1`, expected a string")},
        {"create_team", "{" + w + R"("permissionMode":1})",
         arg("permissionMode", "create_team", "invalid type: integer `1`, expected a string")},
        // the agent's reader
        {"create_team", "{" + w + R"("agent":{"kind":"Claude"}})",
         arg("agent", "create_team", agent_kinds)},
        {"create_team", "{" + w + R"("agent":{"model":"m"}})",
         arg("agent", "create_team", "missing field `kind`")},
        {"create_team", "{" + w + R"("agent":{"kind":"custom","args":[]}})",
         arg("agent", "create_team", "missing field `command`")},
        {"create_team", "{" + w + R"("agent":["custom"]})",
         arg("agent", "create_team",
             "invalid length 0, expected struct variant TeamAgent::Custom with 2 elements")},
        {"create_team", "{" + w + R"("agent":[]})",
         arg("agent", "create_team", "missing field `kind`")},
        {"create_team", "{" + w + R"("agent":"claude"})",
         arg("agent", "create_team",
             "invalid type: string \"claude\", expected internally tagged enum TeamAgent")},
        // a daemon may send the kind as a number; the interface may not
        {"spawn_worker", "{" + team + R"("agent":{"kind":1}})",
         arg("agent", "spawn_worker", "invalid type: integer `1`, expected variant identifier")},
        {"spawn_worker", "{" + team + R"("agent":{"kind":"claude","args":"-v"}})",
         arg("agent", "spawn_worker", "invalid type: string \"-v\", expected a sequence")},
        {"spawn_worker", "{" + team + R"("agent":["claude",null,null,null]})",
         arg("agent", "spawn_worker", "invalid length 3, expected 2 elements in sequence")},
        // the agent is read before the later arguments: its fault wins
        {"spawn_worker", "{" + team + R"("agent":{"kind":"x"},"tier":5})",
         arg("agent", "spawn_worker",
             "unknown variant `x`, expected one of `claude`, `codex`, `open_code`, "
             "`open_router`, `copilot`, `llama`, `custom`")},
        {"report_worker_result",
         R"({"teamId":")" + tid + R"(","workerSessionId":")" + wid + R"("})",
         arg("success", "report_worker_result",
             "command report_worker_result missing required key success")},
        {"report_worker_result",
         R"({"teamId":")" + tid + R"(","workerSessionId":")" + wid + R"(","success":null})",
         arg("success", "report_worker_result", "invalid type: null, expected a boolean")},
        {"relay_team_message", R"({"teamId":")" + tid + R"(","fromSessionId":")" + nil + R"("})",
         arg("payload", "relay_team_message",
             "command relay_team_message missing required key payload")},
        {"list_agent_models", R"({"refresh":"yes"})",
         arg("refresh", "list_agent_models", "invalid type: string \"yes\", expected a boolean")},
    };
    for (const auto& c : cases) {
        // Adds the row's arguments to a failure, since the command alone doesn't identify the row.
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        EXPECT_EQ(error_of(c.command, c.args), c.error);
    }
    // Looked at once after the loop: `sent` keeps the requests of all calls, so any row that
    // queued one would show.
    EXPECT_TRUE(conn->sent.empty());
}

// Each call here would fail on the missing connection in the end, so any other error must have
// come from an earlier check.
TEST_F(TeamCommandsTest, ChecksRunInOrderAndComeBeforeTheConnection) {
    // No connection: a malformed argument is still reported as such.
    const std::string w = R"("name":"n","workingDir":"/w")";
    // Only the identifier this time; rows add the comma and `workingDir` themselves.
    const std::string team = R"("teamId":")" + tid + R"(")";
    // The first row has three faults and reports the project; the next ones repair it to reach the
    // node, then the mode. Likewise a bad team identifier wins over a bad mode or tier, and a
    // relay checks team, sender and receiver in that order. Modes are matched exactly, so "Plan"
    // and " plan" are refused. The error quotes the value as given, which is why " plan" leaves
    // two spaces after the colon and " huge " keeps its own although tiers are trimmed for
    // matching. A blank tier is no fault and gets as far as the connection.
    const struct {
        const char* command;
        std::string args;
        std::string error;
    } cases[] = {
        {"create_team", "{" + w + R"(,"projectId":"","nodeId":"x","permissionMode":"?"})",
         empty_len},
        {"create_team", "{" + w + R"(,"projectId":")" + pid + R"(","nodeId":"abc"})", len_3},
        {"create_team", "{" + w + R"(,"nodeId":")" + nid + R"(","permissionMode":"Plan"})",
         "unknown permission mode: Plan"},
        {"create_team", "{" + w + R"(,"permissionMode":""})", "unknown permission mode: "},
        {"create_team", "{" + w + R"(,"permissionMode":" plan"})",
         "unknown permission mode:  plan"},
        {"update_team", R"({"teamId":"abc","permissionMode":"nope"})", len_3},
        {"update_team", "{" + team + R"(,"permissionMode":"accept edits"})",
         "unknown permission mode: accept edits"},
        {"spawn_worker", R"({"teamId":"","workingDir":"/w","tier":"huge"})", empty_len},
        {"spawn_worker", "{" + team + R"(,"workingDir":"/w","tier":" huge "})",
         "unknown model tier:  huge "},
        {"relay_team_message",
         R"({"teamId":"x0000000-0000-4000-8000-000000000000","fromSessionId":"","payload":"p"})",
         bad_char},
        {"relay_team_message", "{" + team + R"(,"fromSessionId":"","payload":"p"})", empty_len},
        {"relay_team_message",
         "{" + team + R"(,"fromSessionId":")" + nil + R"(","toSessionId":"abc","payload":"p"})",
         len_3},
        {"report_worker_result", "{" + team + R"(,"workerSessionId":"abc","success":true})", len_3},
        {"get_team", R"({"teamId":""})", empty_len},
        {"get_team_messages", R"({"teamId":"abc"})", len_3},
        {"delete_team", R"({"teamId":"abc"})", len_3},
        // one digit too many for the simple form
        {"delete_team", R"({"teamId":"7ea7000000004000800000000000000a1"})",
         "invalid length: expected length 32 for simple format, found 33"},
        // well-formed, but nobody to send to
        {"list_teams", "{}", "not connected to daemon"},
        {"list_agent_models", "{}", "not connected to daemon"},
        {"create_team", "{" + w + "}", "not connected to daemon"},
        {"spawn_worker", "{" + team + R"(,"workingDir":"/w","tier":"  "})",
         "not connected to daemon"},
    };
    for (const auto& c : cases) {
        // create_team alone has several rows, so the trace must include the arguments to tell them
        // apart.
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        EXPECT_EQ(error_of(c.command, c.args), c.error);
    }
}

// Runs the same calls with a working writer and with an ended one, because a record could leak the
// user's text on either path.
TEST_F(TeamCommandsTest, AnEndedWriterIsReportedAndNothingUserWrittenIsLogged) {
    // Set up before the first call, so that it spans both passes.
    CapturedLog log;
    connect();
    const std::string team = R"("teamId":")" + tid + R"(")";
    // The text a user would write starts with "secret" in each row, so a single search covers it
    // all. A new free-text argument needs a value with that word, or the search can't notice it in
    // the log. Working directories, identifiers and the provider are left plain and are not part
    // of the check. There is a row for each command of the request test.
    const struct {
        const char* command;
        std::string args;
    } cases[] = {
        {"list_teams", "{}"},
        {"create_team",
         R"({"name":"secret-name","workingDir":"/w","arguments":["secret-arg"],"agent":{"kind":"custom","command":"secret-cmd"}})"},
        {"spawn_worker",
         "{" + team + R"(,"workingDir":"/w","name":"secret-name","role":"secret-role"})"},
        {"update_team",
         "{" + team +
             R"(,"leaderInstructions":"secret-lead","workerInstructions":"secret-work","summary":"secret-sum"})"},
        {"delete_team", "{" + team + "}"},
        {"get_team", "{" + team + "}"},
        {"get_team_messages", "{" + team + "}"},
        {"relay_team_message",
         "{" + team + R"(,"fromSessionId":")" + nil + R"(","payload":"secret-text"})"},
        {"report_worker_result", "{" + team + R"(,"workerSessionId":")" + wid +
                                     R"(","success":true,"result":"secret-result"})"},
        {"list_agent_models", R"({"provider":"claude"})"},
    };
    // Sent once, then again with a writer that has ended.
    for (const auto& c : cases) {
        // The reply is kept so that a failure can print its value, which holds the error text.
        auto r = call(c.command, c.args);
        EXPECT_TRUE(r.ok) << c.command << " " << boost::json::serialize(r.value);
    }
    // One request for each row: no command may queue twice or succeed without queuing.
    EXPECT_EQ(conn->sent.size(), std::size(cases));
    // Only switched after the first pass, which needs the writer to accept requests.
    conn->writer_gone = true;
    for (const auto& c : cases)
        EXPECT_EQ(error_of(c.command, c.args), "ws writer task gone") << c.command;
    // Still the count of the first pass, so the refused calls added nothing.
    EXPECT_EQ(conn->sent.size(), std::size(cases));
    // Searched last, when the log holds the records of both passes. A failure prints the whole log
    // to show which record carried the text.
    EXPECT_EQ(log.text().find("secret"), std::string::npos) << log.text();
}

} // namespace team_commands_test
} // namespace zuvo::app::commands
