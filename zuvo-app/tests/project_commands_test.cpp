// The project and git commands through the dispatcher, on a connection that records what would
// be written and answers as the daemon would.
#include "command_fixture.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <chrono>

namespace zuvo::app::commands {
namespace project_commands_test {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using app::testing::failure_text;
using fixture::CapturedLog;

// One project id in three spellings: this form, upper case, and 32 digits without hyphens. The
// requests expected below carry this lower-case hyphenated form whichever spelling the arguments
// used, so a command that passed its argument through unchanged would fail the comparison.
const std::string pid = "7e0c9a52-0000-4000-8000-00000000000a";
const std::string pid_upper = "7E0C9A52-0000-4000-8000-00000000000A";
const std::string pid_simple = "7e0c9a5200004000800000000000000a";
const std::string pid2 = "7e0c9a52-0000-4000-8000-00000000000b";
const std::string nid = "7e0c9a52-0000-4000-8000-0000000000ff";
const std::string nid_upper = "7E0C9A52-0000-4000-8000-0000000000FF";
// The answer to the project id "abc": without hyphens it is measured against the 32-digit form,
// and its three characters give the "found 3".
const std::string abc_fault = "invalid length: expected length 32 for simple format, found 3";

// Only the id varies. The name and directory are fixed and do not echo the request, so a
// confirmation can be tied to its call by the id and the message type, not by the other fields.
std::string project_json(const std::string& id) {
    return R"({"id":")" + id +
           R"(","name":"web","working_dir":"/w","created_at":"2026-01-01T00:00:00Z"})";
}

// The daemon's confirmation of a project request, by its type.
std::string confirmation_of(const std::string& request) {
    // Anything but a JSON object with a string type throws here, so this takes complete requests
    // as they were sent.
    const auto r = json::parse(request).as_object();
    const std::string type(r.at("type").as_string());
    if (type == "create_project")
        return R"({"type":"project_created","project":)" + project_json(pid) + "}";
    // Read after the creation branch has returned, because a create_project request has no
    // project_id and at() would throw on it. A creation is therefore confirmed under the fixed id
    // pid.
    const std::string id(r.at("project_id").as_string());
    if (type == "update_project")
        return R"({"type":"project_updated","project":)" + project_json(id) + "}";
    // Every type other than creation and update ends here, so the caller has to filter out
    // requests that are not project changes; a git_status passed in would come back as a deletion.
    return R"({"type":"project_deleted","project_id":")" + id + R"("})";
}

// Adds the daemon's side of a project change to the command fixture: an immediate confirmation,
// and a reconnection that notes which leader it was asked for. Both are opt-in, so a test that
// calls neither can leave a request unanswered or script its own replies through on_send.
class ProjectCommandsTest : public fixture::CommandFixture {
protected:
    // The daemon confirms every project change the moment it leaves.
    void confirm_each() {
        // The closing quote in the search text matters. It matches "create_project",
        // "update_project" and "delete_project" but not "list_projects", nor the "project_id" key
        // in git requests, so those get no confirmation. The hook lives on conn and replaces any
        // handler set before it.
        conn->on_send = [this](const std::string& request) {
            if (request.find("_project\"") != std::string::npos)
                daemon_says(confirmation_of(request));
        };
    }
    void follow_to_any_leader() {
        // Stands in for the real reconnection: it opens nothing and leaves conn as it is, so a
        // request sent again after a redirect lands in the same conn->sent list and can be counted
        // there.
        state->session_commands.set_leader_reconnect(
            [this](std::string leader) -> asio::awaitable<util::Result<void>> {
                // Noted before the address is checked, so a test can see that an empty address was
                // handed over even though the reconnection then fails.
                leaders.push_back(leader);
                if (leader.empty())
                    co_return util::Error::msg("invalid leader address: missing port");
                co_return util::Result<void>{};
            });
    }
    // The addresses in the order they were tried, failed attempts included. A test that checks
    // several redirects clears it between them.
    std::vector<std::string> leaders;
};

// Every request byte for byte: which argument fills which field, what is null, what the node
// and project ids become.
TEST_F(ProjectCommandsTest, RequestsAreWrittenFieldForField) {
    // The confirmations are hooked up before the cases run because project changes wait for a
    // verdict; without them the create, update and delete cases would sit until their timeout.
    connect();
    confirm_each();
    // The arguments use the camelCase keys of the caller, the request the snake_case keys of the
    // daemon. The request is compared as text, so the order of its keys counts as well as their
    // values.
    struct Case {
        const char* command;
        std::string args;
        std::string request;
    };
    // Omitted optional fields are written as explicit nulls, with one difference: missing
    // runAsUsers becomes {} in a creation but null in an update, where a given {} stays {}. An
    // empty description likewise stays "" and is distinct from null. In the full update the node
    // id is cut at 0, 9, 14, 19 and 24, which skips the hyphens at 8, 13, 18 and 23 and yields the
    // 32-digit upper-case form; it must come out as nid. Paths, messages and names keep their
    // spaces, order and empty entries.
    const std::vector<Case> cases = {
        {"list_projects", "{}", R"({"type":"list_projects"})"},
        {"list_os_users", "{}", R"({"type":"list_os_users","node_id":null})"},
        // the node of a user listing passes unchanged, even empty or no UUID
        {"list_os_users", R"({"nodeId":""})", R"({"type":"list_os_users","node_id":""})"},
        {"list_os_users", R"({"nodeId":"NODE x"})",
         R"({"type":"list_os_users","node_id":"NODE x"})"},
        {"create_project", R"({"name":"","workingDir":""})",
         R"({"type":"create_project","name":"","description":null,"working_dir":"","node_id":null,)"
         R"("run_as_users":{},"default_shell":null})"},
        {"create_project",
         R"({"name":" web ","workingDir":"~/w","description":"d","nodeId":")" + nid_upper +
             R"(","runAsUsers":{"*":"dev","n":"ops"},"defaultShell":"/bin/zsh"})",
         R"({"type":"create_project","name":" web ","description":"d","working_dir":"~/w",)"
         R"("node_id":")" +
             nid +
             R"(","run_as_users":{"*":"dev","n":"ops"},)"
             R"("default_shell":"/bin/zsh"})"},
        // a node that is no UUID is sent as null, without an error
        {"create_project", R"({"name":"a","workingDir":"/w","nodeId":"nope"})",
         R"({"type":"create_project","name":"a","description":null,"working_dir":"/w",)"
         R"("node_id":null,"run_as_users":{},"default_shell":null})"},
        {"update_project", R"({"projectId":")" + pid_upper + R"("})",
         R"({"type":"update_project","project_id":")" + pid +
             R"(","name":null,)"
             R"("description":null,"working_dir":null,"node_id":null,"run_as_users":null,)"
             R"("default_shell":null})"},
        {"update_project",
         R"({"projectId":")" + pid +
             R"(","name":"n","workingDir":"/x","description":"",)"
             R"("nodeId":")" +
             nid_upper.substr(0, 8) + nid_upper.substr(9, 4) + nid_upper.substr(14, 4) +
             nid_upper.substr(19, 4) + nid_upper.substr(24) +
             R"(","runAsUsers":{},"defaultShell":"sh"})",
         R"({"type":"update_project","project_id":")" + pid +
             R"(","name":"n","description":"",)"
             R"("working_dir":"/x","node_id":")" +
             nid + R"(","run_as_users":{},"default_shell":"sh"})"},
        {"update_project", R"({"projectId":")" + pid + R"(","nodeId":""})",
         R"({"type":"update_project","project_id":")" + pid +
             R"(","name":null,)"
             R"("description":null,"working_dir":null,"node_id":null,"run_as_users":null,)"
             R"("default_shell":null})"},
        {"delete_project", R"({"projectId":")" + pid_simple + R"("})",
         R"({"type":"delete_project","project_id":")" + pid + R"("})"},
        {"git_status", R"({"projectId":")" + pid_upper + R"("})",
         R"({"type":"git_status","project_id":")" + pid + R"("})"},
        {"git_diff", R"({"projectId":")" + pid + R"(","path":" a b/c ","staged":true})",
         R"({"type":"git_diff","project_id":")" + pid + R"(","path":" a b/c ","staged":true})"},
        {"git_diff", R"({"projectId":")" + pid + R"(","path":"","staged":false})",
         R"({"type":"git_diff","project_id":")" + pid + R"(","path":"","staged":false})"},
        {"git_stage", R"({"projectId":")" + pid + R"(","paths":["z","a",""]})",
         R"({"type":"git_stage","project_id":")" + pid + R"(","paths":["z","a",""]})"},
        {"git_stage", R"({"projectId":")" + pid + R"(","paths":[]})",
         R"({"type":"git_stage","project_id":")" + pid + R"(","paths":[]})"},
        {"git_unstage", R"({"projectId":")" + pid + R"(","paths":["b"]})",
         R"({"type":"git_unstage","project_id":")" + pid + R"(","paths":["b"]})"},
        {"git_commit", R"({"projectId":")" + pid + R"(","message":""})",
         R"({"type":"git_commit","project_id":")" + pid + R"(","message":""})"},
        {"git_commit", R"({"projectId":")" + pid + R"(","message":" fix\n\nbody "})",
         R"({"type":"git_commit","project_id":")" + pid + R"(","message":" fix\n\nbody "})"},
        {"git_pull", R"({"projectId":")" + pid + R"("})",
         R"({"type":"git_pull","project_id":")" + pid + R"("})"},
        {"git_push", R"({"projectId":")" + pid + R"("})",
         R"({"type":"git_push","project_id":")" + pid + R"("})"},
    };
    for (const auto& c : cases)
        expect_request(c.command, c.args, c.request);
}

// The first failing step is the answer: the id before the connection, the connection before
// the queue. Nothing is sent on any of these paths.
TEST_F(ProjectCommandsTest, FailuresBeforeSending) {
    struct Case {
        const char* command;
        std::string args;
    };
    // Each argument text holds "abc" once, as the project id. The loop below swaps the first "abc"
    // for a valid id, so no other value placed ahead of it may contain those letters.
    const std::vector<Case> with_id = {
        {"update_project", R"({"projectId":"abc","name":"n"})"},
        {"delete_project", R"({"projectId":"abc"})"},
        {"git_status", R"({"projectId":"abc"})"},
        {"git_diff", R"({"projectId":"abc","path":"a","staged":false})"},
        {"git_stage", R"({"projectId":"abc","paths":[]})"},
        {"git_unstage", R"({"projectId":"abc","paths":[]})"},
        {"git_commit", R"({"projectId":"abc","message":"m"})"},
        {"git_pull", R"({"projectId":"abc"})"},
        {"git_push", R"({"projectId":"abc"})"},
    };
    // Each command meets four situations: a bad or a good id, first without a connection and then
    // with one whose writer is gone. The bad id gives the same fault in both states, which shows
    // it is parsed before the connection is looked at.
    for (const auto& c : with_id) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(error_of(c.command, c.args), abc_fault);
        std::string good = c.args;
        // Replaces the three letters by the full id and leaves the other arguments as they were,
        // so the id is the only difference between the two calls.
        good.replace(good.find("abc"), 3, pid);
        EXPECT_EQ(error_of(c.command, good), "not connected to daemon");
        connect();
        // The connection is still registered but sending on it fails, which separates "ws writer
        // task gone" from "not connected to daemon".
        conn->writer_gone = true;
        EXPECT_EQ(error_of(c.command, c.args), abc_fault);
        EXPECT_EQ(error_of(c.command, good), "ws writer task gone");
        conn->writer_gone = false;
        // The next command's first checks expect no connection, so the one made in this pass must
        // go; otherwise its good id would get past the "not connected" step.
        state->clear_connection();
    }
    // These two and the creation take no project id, so with complete arguments the missing
    // connection is the first thing that can fail.
    for (const char* command : {"list_projects", "list_os_users"})
        EXPECT_EQ(error_of(command), "not connected to daemon") << command;
    EXPECT_EQ(error_of("create_project", R"({"name":"a","workingDir":"/w"})"),
              "not connected to daemon");
    // There is no connection at this point and the id is valid, yet the missing key is what gets
    // reported: arguments are checked for completeness before the connection is.
    EXPECT_EQ(error_of("git_diff", R"({"projectId":")" + pid + R"(","path":"a"})"),
              "invalid args `staged` for command `git_diff`: command git_diff missing required key "
              "staged");
    EXPECT_TRUE(conn->sent.empty());
}

TEST_F(ProjectCommandsTest, ChangesWaitForTheVerdictAndTimeOut) {
    connect();
    // Short enough that the three unanswered calls below cost about 90 ms together.
    options->waits.project_change = 30ms;
    struct Case {
        const char* command;
        std::string args;
        const char* timed_out;
    };
    const std::vector<Case> cases = {
        {"create_project", R"({"name":"a","workingDir":"/w"})",
         "timed out waiting for project creation"},
        {"update_project", R"({"projectId":")" + pid + R"("})",
         "timed out waiting for project update"},
        {"delete_project", R"({"projectId":")" + pid + R"("})",
         "timed out waiting for project deletion"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Removes the handler left by the previous pass. With it still in place the next command
        // would be answered "redir" at once and would not reach its timeout.
        conn->on_send = nullptr;
        EXPECT_EQ(error_of(c.command, c.args), c.timed_out);
        // The daemon's error text is the answer, unchanged.
        conn->on_send = [this](const std::string&) {
            // The text resembles the "redirect:" answer but starts with a capital, and the later
            // "redir" is cut short. Neither may be taken for a redirect; both come back as plain
            // errors, character for character.
            daemon_says(R"({"type":"error","message":"Redirect:10.0.0.9:1"})");
        };
        EXPECT_EQ(error_of(c.command, c.args), "Redirect:10.0.0.9:1");
        conn->on_send = [this](const std::string&) {
            daemon_says(R"({"type":"error","message":"redir"})");
        };
        EXPECT_EQ(error_of(c.command, c.args), "redir");
    }
    EXPECT_TRUE(leaders.empty());
}

TEST_F(ProjectCommandsTest, OneRedirectIsFollowedAndLogged) {
    connect();
    follow_to_any_leader();
    // Created before the call so that the line written while the redirect is followed is captured.
    CapturedLog log;
    // Redirected, reconnected, confirmed by the leader: the same request went twice.
    conn->on_send = [this](const std::string& request) {
        // The request is already in conn->sent when this hook runs, so a size of 1 means the first
        // attempt. That one is redirected; the repeat finds a size of 2 and is confirmed.
        if (conn->sent.size() == 1)
            daemon_says(R"({"type":"redirect","leader_address":"10.0.0.2:7777"})");
        else
            daemon_says(confirmation_of(request));
    };
    auto r = call("update_project", R"({"projectId":")" + pid + R"(","name":"n"})");
    ASSERT_TRUE(r.ok) << json::serialize(r.value);
    EXPECT_EQ(leaders, std::vector<std::string>{"10.0.0.2:7777"});
    ASSERT_EQ(conn->sent.size(), 2u);
    // The repeat after the reconnection is the same text, not a request built anew with other
    // fields.
    EXPECT_EQ(conn->sent[0].text, conn->sent[1].text);
    // Our one line beside the event loop's own.
    const auto logged = log.text();
    const std::string line =
        "info update_project: following redirect to leader leader=10.0.0.2:7777\n";
    EXPECT_NE(logged.find(line), std::string::npos) << logged;
    // The first and last occurrence being the same position means the message was logged once. Two
    // missing matches would also compare equal, but the check above has ruled that out.
    EXPECT_EQ(logged.find("following redirect"), logged.rfind("following redirect")) << logged;

    // Redirected again by the leader: the second redirect is the answer.
    leaders.clear();
    // The handler below derives its address from the number of requests sent, so the count has to
    // start from zero again.
    conn->sent.clear();
    // The first request finds one entry and is redirected to the address ending in 2, the repeat
    // finds two and gets the one ending in 3. The answer names the latter while leaders holds just
    // the former, so the second redirect was reported and not followed.
    conn->on_send = [this](const std::string&) {
        daemon_says(R"({"type":"redirect","leader_address":"10.0.0.)" +
                    std::to_string(conn->sent.size() + 1) + R"(:7777"})");
    };
    EXPECT_EQ(error_of("create_project", R"({"name":"a","workingDir":"/w"})"),
              "redirect:10.0.0.3:7777");
    EXPECT_EQ(leaders, std::vector<std::string>{"10.0.0.2:7777"});

    // "redirect:" alone hands the empty address on; the reconnection's error is the answer.
    leaders.clear();
    // The address is the same on every send, so conn->sent needs no clearing here. The
    // reconnection fails, and its error replaces the redirect as the result.
    conn->on_send = [this](const std::string&) {
        daemon_says(R"({"type":"redirect","leader_address":""})");
    };
    EXPECT_EQ(error_of("delete_project", R"({"projectId":")" + pid + R"("})"),
              "invalid leader address: missing port");
    EXPECT_EQ(leaders, std::vector<std::string>{""});
}

// A call that ended takes its sender out of the slot: a redirect meant for a later request of
// another kind reaches that request, not the sender of a call that timed out.
TEST_F(ProjectCommandsTest, AnEndedCallLeavesNoSenderBehind) {
    connect();
    follow_to_any_leader();
    // No handler is set yet, so the update goes unanswered and ends by timeout, which is the state
    // this test needs before the next call.
    options->waits.project_change = 30ms;
    EXPECT_EQ(error_of("update_project", R"({"projectId":")" + pid + R"("})"),
              "timed out waiting for project update");
    // Gives the second call room for a redirect, a reconnection and a repeat, so that a short
    // timeout cannot be what ends it.
    options->waits.project_change = 1s;
    conn->on_send = [this](const std::string& request) {
        // The timed-out update was the first request, so the second is the deletion's first
        // attempt and the third its repeat. Had the update's sender stayed in place, it would have
        // taken this redirect and the deletion would have waited in vain.
        if (conn->sent.size() == 2)
            daemon_says(R"({"type":"redirect","leader_address":"10.0.0.2:7777"})");
        else
            daemon_says(confirmation_of(request));
    };
    auto r = call("delete_project", R"({"projectId":")" + pid + R"("})");
    ASSERT_TRUE(r.ok) << json::serialize(r.value);
    EXPECT_EQ(leaders, std::vector<std::string>{"10.0.0.2:7777"});
    // One update and two deletions; a third deletion or a repeated update would show up here.
    EXPECT_EQ(conn->sent.size(), 3u);
}

// A late confirmation of an earlier project does not end the wait for another one; calls of one
// kind go one at a time instead of replacing each other's waiter.
TEST_F(ProjectCommandsTest, VerdictsReachOnlyTheCallTheyAnswer) {
    connect();
    // Both stay empty while their calls run, so an empty optional after settle() means the call is
    // still waiting.
    std::optional<CommandReply> a, b;
    start("update_project", R"({"projectId":")" + pid + R"("})", a);
    start("update_project", R"({"projectId":")" + pid2 + R"("})", b);
    ASSERT_EQ(conn->sent.size(), 1u) << "the second change waits for the first";
    // Right kind, wrong project: the waiting update is for pid. The request for pid2 has not been
    // sent yet either, so this confirmation must also not be kept as its answer.
    daemon_says(R"({"type":"project_updated","project":)" + project_json(pid2) + "}");
    settle();
    EXPECT_FALSE(a);
    daemon_says(R"({"type":"project_updated","project":)" + project_json(pid) + "}");
    settle();
    ASSERT_TRUE(a && a->ok);
    // The end of the first update is what lets the second one out, with no further action by the
    // test.
    ASSERT_EQ(conn->sent.size(), 2u);
    EXPECT_NE(conn->sent[1].text.find(pid2), std::string::npos);
    EXPECT_FALSE(b);
    // Another project's deletion is not this one's.
    daemon_says(R"({"type":"project_deleted","project_id":")" + pid2 + R"("})");
    // The deletion before this names b's own project but is the wrong kind of verdict, and this
    // update is the right kind but names pid. Kind and id must both match, so b goes on waiting.
    daemon_says(R"({"type":"project_updated","project":)" + project_json(pid) + "}");
    settle();
    EXPECT_FALSE(b);
    daemon_says(R"({"type":"project_updated","project":)" + project_json(pid2) + "}");
    settle();
    ASSERT_TRUE(b && b->ok);

    // Two creations: the second is sent once the first has its verdict.
    std::optional<CommandReply> c, d;
    // Starts the count afresh, so the sizes below concern the two creations alone.
    conn->sent.clear();
    // A creation has no id to match its confirmation against, so the next project_created ends
    // whichever creation is waiting. Sending them one at a time is what keeps the second call from
    // taking the first one's verdict.
    start("create_project", R"({"name":"a","workingDir":"/a"})", c);
    start("create_project", R"({"name":"b","workingDir":"/b"})", d);
    EXPECT_EQ(conn->sent.size(), 1u);
    daemon_says(R"({"type":"project_created","project":)" + project_json(pid) + "}");
    settle();
    ASSERT_TRUE(c && c->ok);
    EXPECT_FALSE(d);
    // The second creation went out when the first got its verdict, and it is now the one waiting.
    EXPECT_EQ(conn->sent.size(), 2u);
    // A daemon error ends the one that waits.
    daemon_says(R"({"type":"error","message":"working directory does not exist"})");
    // The error names no project and no request kind, so it goes to the call in progress, here d,
    // and its text becomes the failure.
    settle();
    ASSERT_TRUE(d);
    EXPECT_EQ(failure_text(*d), "working directory does not exist");
}

} // namespace project_commands_test
} // namespace zuvo::app::commands
