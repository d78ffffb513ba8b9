// The terminal session commands through the dispatcher, on a connection that records what
// would be written and lets the test answer through the event dispatcher.
#include "commands/connection_commands.hpp"
#include "commands/dispatcher.hpp"
#include "command_fixture.hpp"
#include "commands/session_commands.hpp"
#include "support.hpp"
#include "ws/events.hpp"

#include <zuvo/protocol/base64_bytes.hpp>
#include <zuvo/protocol/messages.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <fmt/format.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>

namespace zuvo::app::commands {
namespace session_commands_test {

namespace asio = boost::asio;
namespace json = boost::json;
namespace fs = std::filesystem;
using testing::FakeHost;
using testing::TempDir;
using testing::failure_text;
using testing::reply_of;
using fixture::CapturedLog;
using fixture::RecordingConnection;

// The same UUID in two spellings. Tests pass the upper-case form in and expect the lower-case form
// in what is written, which shows that ids are parsed and printed again rather than copied. The
// third id differs in its last digit alone and plays the part of another session.
const std::string sid = "6f1c2a4e-0000-4000-8000-00000000000a";
const std::string sid_upper = "6F1C2A4E-0000-4000-8000-00000000000A";
const std::string sid2 = "6f1c2a4e-0000-4000-8000-00000000000b";

// Doubled braces are how the format string writes literal ones. The folder and id go in unescaped,
// so a quote or backslash in them would break the JSON. The session has no name and no provider,
// which matters to tests that match an answer by those fields.
std::string session_json(const std::string& id, const std::string& dir) {
    return fmt::format(R"({{"id":"{}","mode":"pty","working_dir":"{}",)"
                       R"("created_at":"2026-12-01T10:00:00Z","last_active":"2026-12-01T10:00:00Z",)"
                       R"("attached_clients":0}})",
                       id, dir);
}

// Throws when the key is absent or its value is not a string, so a malformed request ends the test
// instead of passing as an empty text. Numeric fields such as `rows` cannot be read with it.
std::string field_of(const std::string& request, const char* key) {
    return std::string(json::parse(request).as_object().at(key).as_string());
}

// A `session_created` for a session in `dir`; `fields` adds or replaces keys of the session.
std::string created(const std::string& id, const std::string& dir,
                    const std::string& fields = "{}") {
    // Editing the parsed object lets one argument both add and replace: `{"mode":"sdk"}`
    // overwrites the `pty` that `session_json` wrote, while `{"name":"n"}` adds a key that was not
    // there. With the default `{}` the session stays as built.
    auto session = json::parse(session_json(id, dir)).as_object();
    const auto extra = json::parse(fields);
    for (const auto& field : extra.as_object())
        session[field.key()] = field.value();
    return json::serialize(json::object{{"type", "session_created"}, {"session", session}});
}

// The tests play the daemon by hand. `conn->sent` holds the written requests in order,
// `conn->on_send` sees each request as it leaves, and `daemon_says` delivers a message from the
// other side. `call` gives back a finished reply; `start` fills an optional later, so a test can
// look at a command that is still waiting, after `settle`.
class SessionCommandsTest : public fixture::CommandFixture {};

// ---- requests that are queued and answered at once

TEST_F(SessionCommandsTest, EachRequestIsWrittenExactlyAndOnItsQueue) {
    // Without a connection these commands would end with "not connected to daemon", as the next
    // test shows, and there would be no request to compare.
    connect();
    struct Case {
        const char* command;
        std::string args;
        std::string request;
        // Set for `send_pty_input` and `resize_pty` alone. Plain `send_input` goes on the ordinary
        // queue although it carries typed text too.
        bool priority = false;
    };
    // Arguments arrive in camel case and leave in snake case. The table feeds the same id in upper
    // case, in braces, with the `urn:uuid:` prefix and without hyphens; each spelling must leave
    // as the lower-case hyphenated form in `out`.
    const std::string s = R"("sessionId":")" + sid_upper + R"(")";
    const std::string out = R"("session_id":")" + sid + R"(")";
    // Options that were left out are written as an explicit null, not dropped. Values pass through
    // unjudged: the spaces around " build ", the repeated tag, pid 0 and a `nodeId` that is no
    // UUID all stay as given. 18446744073709551615 is the largest unsigned 64-bit number, so a
    // detour through a signed or floating type would show up here.
    const std::vector<Case> cases = {
        {"list_sessions", "{}", R"({"type":"list_sessions"})"},
        {"attach_session", "{" + s + "}", R"({"type":"attach",)" + out + "}"},
        {"detach_session", R"({"sessionId":"{)" + sid + R"(}"})", R"({"type":"detach",)" + out + "}"},
        {"open_session", R"({"sessionId":"urn:uuid:)" + sid + R"("})",
         R"({"type":"open_session",)" + out + "}"},
        {"close_session", R"({"sessionId":"6f1c2a4e00004000800000000000000a"})",
         R"({"type":"close_session",)" + out + "}"},
        {"subscribe_output", "{" + s + "}",
         R"({"type":"subscribe_output",)" + out + R"(,"from_seq":null})"},
        {"subscribe_output", "{" + s + R"(,"fromSeq":18446744073709551615})",
         R"({"type":"subscribe_output",)" + out + R"(,"from_seq":18446744073709551615})"},
        {"unsubscribe_output", "{" + s + "}", R"({"type":"unsubscribe_output",)" + out + "}"},
        {"send_input", "{" + s + R"(,"input":"ls\n"})",
         R"({"type":"send_input",)" + out + R"(,"input":"ls\n"})"},
        {"send_pty_input", "{" + s + R"(,"data":"\u0003"})",
         R"({"type":"send_pty_input",)" + out + R"(,"data":"\u0003"})", true},
        {"resize_pty", "{" + s + R"(,"requestId":")" + sid2 + R"(","rows":24,"cols":80})",
         R"({"type":"resize_pty",)" + out + R"(,"request_id":")" + sid2 +
             R"(","rows":24,"cols":80})",
         true},
        {"get_session_history", "{" + s + "}",
         R"({"type":"get_session_history",)" + out +
             R"(,"limit":null,"client_cols":null,"tail_rows":null})"},
        {"get_session_history", "{" + s + R"(,"limit":5,"clientCols":132,"tailRows":40})",
         R"({"type":"get_session_history",)" + out +
             R"(,"limit":5,"client_cols":132,"tail_rows":40})"},
        {"get_session_history_page",
         "{" + s + R"(,"generation":3,"beforeRow":1200,"maxRows":200})",
         R"({"type":"get_session_history_page",)" + out +
             R"(,"client_cols":null,"generation":3,"before_row":1200,"max_rows":200})"},
        {"rename_session", "{" + s + R"(,"name":" build "})",
         R"({"type":"rename_session",)" + out + R"(,"name":" build "})"},
        {"tag_session", "{" + s + R"(,"tags":[]})",
         R"({"type":"tag_session",)" + out + R"(,"tags":[]})"},
        {"tag_session", "{" + s + R"(,"tags":["a","a"]})",
         R"({"type":"tag_session",)" + out + R"(,"tags":["a","a"]})"},
        {"adopt_session", R"({"pid":0})",
         R"({"type":"adopt_session","pid":0,"name":null,"working_dir":null})"},
        {"adopt_session", R"({"pid":4242,"name":"n","workingDir":"/w"})",
         R"({"type":"adopt_session","pid":4242,"name":"n","working_dir":"/w"})"},
        {"get_daemon_log", "{}", R"({"type":"get_daemon_log","lines":null,"node_id":null})"},
        {"get_daemon_log", R"({"lines":10,"nodeId":"not-a-uuid"})",
         R"({"type":"get_daemon_log","lines":10,"node_id":"not-a-uuid"})"},
    };
    for (const auto& c : cases)
        expect_request(c.command, c.args, c.request, c.priority);
}

TEST_F(SessionCommandsTest, RequestErrorsComeInOrderAndNothingIsSent) {
    // The position in this text counts from 1: the `x` is the first character of the input. The
    // same text follows different prefixes below, depending on the command and on which argument
    // was wrong.
    const std::string bad_char = "invalid character: expected an optional prefix of `urn:uuid:` "
                                 "followed by [0-9a-fA-F-], found `x` at 1";
    const std::string empty_len = "invalid length: expected length 32 for simple format, found 0";
    struct Case {
        const char* command;
        std::string args;
        std::string error;
    };
    const std::string s = R"("sessionId":")" + sid + R"(")";
    // No connection exists yet, so each row shows which check comes first. Argument types are
    // judged before ids: the row with both a bad `requestId` and 70000 rows, over the u16 maximum
    // of 65535, reports the rows. Ids come before the connection, so "x" for `claim_session` gives
    // the id error. `detach_session` reports the bare parse error without the "invalid session id"
    // prefix.
    const std::vector<Case> unconnected = {
        {"attach_session", R"({"sessionId":""})", "invalid session id: " + empty_len},
        {"detach_session", R"({"sessionId":""})", empty_len},
        {"send_input", R"({"sessionId":"x","input":"i"})", "invalid session id: " + bad_char},
        {"resize_pty", "{" + s + R"(,"requestId":"x","rows":1,"cols":1})",
         "invalid resize request id: " + bad_char},
        {"get_session_history_page", R"({"sessionId":"a-b","generation":1,"beforeRow":1,"maxRows":1})",
         "invalid session id: invalid group count: expected 5, found 2"},
        {"resize_pty", "{" + s + R"(,"requestId":"x","rows":70000,"cols":1})",
         "invalid args `rows` for command `resize_pty`: invalid value: integer `70000`, expected "
         "u16"},
        {"list_sessions", "{}", "not connected to daemon"},
        {"send_pty_input", "{" + s + R"(,"data":"q"})", "not connected to daemon"},
        {"claim_session", "{" + s + R"(,"force":true,"reclaimConnectionIds":[]})",
         "not connected to daemon"},
        {"claim_session", R"({"sessionId":"x","force":true,"reclaimConnectionIds":[]})",
         "invalid session id: " + bad_char},
    };
    for (const auto& c : unconnected) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        EXPECT_EQ(error_of(c.command, c.args), c.error);
    }
    connect();
    // Here the connection is installed but its writer no longer accepts anything, which has its
    // own error text. One command from each queue is tried, since `send_pty_input` is queued with
    // priority and `list_sessions` is not.
    conn->writer_gone = true;
    EXPECT_EQ(error_of("list_sessions"), "ws writer task gone");
    EXPECT_EQ(error_of("send_pty_input", "{" + s + R"(,"data":"q"})"), "ws writer task gone");
    EXPECT_TRUE(conn->sent.empty());
}

TEST_F(SessionCommandsTest, KeystrokesNeverReachTheLog) {
    // Must be in place before the first command, or lines logged by the calls below would be
    // missed.
    CapturedLog log;
    const std::string s = R"("sessionId":")" + sid + R"(")";
    // The typed text goes through three outcomes: refused for want of a connection, queued, and
    // refused because the writer is gone. Error paths count here as much as success, since a log
    // line about a failed command could quote its arguments.
    error_of("send_input", "{" + s + R"(,"input":"hunter2-typed"})");
    error_of("send_pty_input", "{" + s + R"(,"data":"hunter2-keys"})");
    connect();
    EXPECT_TRUE(call("send_input", "{" + s + R"(,"input":"hunter2-typed"})").ok);
    EXPECT_TRUE(call("send_pty_input", "{" + s + R"(,"data":"hunter2-keys"})").ok);
    conn->writer_gone = true;
    error_of("send_pty_input", "{" + s + R"(,"data":"hunter2-keys"})");
    // Both typed texts begin with this word, so one search covers the two commands. On a failure
    // the whole captured log is printed to show the line responsible.
    EXPECT_EQ(log.text().find("hunter2"), std::string::npos) << log.text();
}

TEST_F(SessionCommandsTest, ClaimNamesTheProfileAndTheConnectionIdWhenKnown) {
    // The connection id is not set at this point, so the first claim is made without one; the
    // second claim follows after it has been set and the profile name removed.
    connect();
    const std::string args =
        R"({"sessionId":")" + sid_upper + R"(","force":false,"reclaimConnectionIds":[]})";
    EXPECT_TRUE(call("claim_session", args).ok);
    state->set_connection_id("c-7");
    conn->known.profile_name.reset();
    EXPECT_TRUE(call("claim_session", R"({"sessionId":")" + sid +
                                          R"(","force":true,"reclaimConnectionIds":["c-1","c-2"]})")
                    .ok);
    // The two unknowns are written differently. A missing connection id leaves its key out of the
    // request altogether, while a missing profile name is sent as `"client_name":null`. The size
    // is asserted first because the lines below index into the list.
    ASSERT_EQ(conn->sent.size(), 2u);
    EXPECT_EQ(conn->sent[0].text, R"({"type":"claim_session","session_id":")" + sid +
                                      R"(","client_name":"work","reclaim_connection_ids":[],)"
                                      R"("force":false})");
    EXPECT_EQ(conn->sent[1].text, R"({"type":"claim_session","session_id":")" + sid +
                                      R"(","client_name":null,"connection_id":"c-7",)"
                                      R"("reclaim_connection_ids":["c-1","c-2"],"force":true})");
}

// ---- creation

TEST_F(SessionCommandsTest, CreationRequestMapsModeProviderAndIds) {
    connect();
    // This answer names no provider and still completes the call: the request did not name one
    // either, and a provider the request left open is not compared.
    conn->on_send = [&](const std::string&) {
        daemon_says(R"({"type":"session_created","session":)" + session_json(sid, "/w") + "}");
    };
    auto r = call("new_session", R"({"workingDir":"/w","mode":"CLAUDE_CODE"})");
    ASSERT_TRUE(r.ok) << json::serialize(r.value);
    EXPECT_EQ(r.value, json::value(sid));
    // The answer has to repeat the mode, name and provider of the request that follows. With the
    // plain pty session used above it would be taken for another client's creation, and the call
    // would go on waiting.
    conn->on_send = [&](const std::string&) {
        daemon_says(created(sid, "/w", R"({"mode":"sdk","name":"n","provider":"open_router"})"));
    };
    r = call("new_session",
             R"({"workingDir":"/w","mode":"Sdk","name":"n","arguments":["-x"],"command":"c",)"
             R"("projectId":")" +
                 sid_upper + R"(","runAsUser":"u","nodeId":")" + sid_upper +
                 R"(","cols":80,"rows":24,"provider":"OpenRouter","resumeId":"r","hidden":true,)"
                 R"("tags":["t"]})");
    ASSERT_TRUE(r.ok) << json::serialize(r.value);
    ASSERT_EQ(conn->sent.size(), 2u);
    // Letter case in the mode does not matter, and `CLAUDE_CODE` is sent as `pty`. An omitted
    // provider is filled in as `claude`, `hidden` as false and `tags` as an empty list, while the
    // other omitted options are sent as null.
    EXPECT_EQ(conn->sent[0].text,
              R"({"type":"new_session","working_dir":"/w","mode":"pty","name":null,)"
              R"("arguments":null,"command":null,"project_id":null,"run_as_user":null,)"
              R"("node_id":null,"cols":null,"rows":null,"provider":"claude","resume_id":null,)"
              R"("hidden":false,"tags":[]})");
    // `Sdk` and `OpenRouter` become the protocol spellings `sdk` and `open_router`. The project
    // and node ids went in upper case and come out lower case, so both are parsed as UUIDs here,
    // unlike the `nodeId` of `get_daemon_log`, which is passed on as it is.
    EXPECT_EQ(conn->sent[1].text,
              R"({"type":"new_session","working_dir":"/w","mode":"sdk","name":"n",)"
              R"("arguments":["-x"],"command":"c","project_id":")" +
                  sid + R"(","run_as_user":"u","node_id":")" + sid +
                  R"(","cols":80,"rows":24,"provider":"open_router","resume_id":"r",)"
                  R"("hidden":true,"tags":["t"]})");
}

TEST_F(SessionCommandsTest, CreationRefusalsComeBeforeAnythingIsSent) {
    connect();
    struct Case {
        std::string args;
        std::string error;
    };
    // Rows with two faults fix the order: a bad mode is reported before a bad provider, and a bad
    // provider before a bad `projectId`. The texts quote a lower-cased input, but not in the same
    // way: the mode folds É to é, while the provider leaves Ç alone and folds the ASCII letters
    // after it. Spaces are not trimmed, and `open_router`, the spelling used on the wire, is not
    // accepted as an argument.
    const std::vector<Case> cases = {
        {R"("mode":"adopted","provider":"nope")", "unknown session mode: adopted"},
        {R"("mode":" pty")", "unknown session mode:  pty"},
        {R"("mode":"ÉPTY")", "unknown session mode: épty"},
        {R"("mode":"pty","provider":"open_router","projectId":"x")",
         "unknown agent provider: open_router"},
        {R"("mode":"pty","provider":"")", "unknown agent provider: "},
        {R"("mode":"pty","provider":"ÇLAUDE")", "unknown agent provider: Çlaude"},
        {R"("mode":"pty","projectId":"")",
         "invalid length: expected length 32 for simple format, found 0"},
        {R"("mode":"pty","nodeId":"x")",
         "invalid character: expected an optional prefix of `urn:uuid:` followed by "
         "[0-9a-fA-F-], found `x` at 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(error_of("new_session", R"({"workingDir":"/w",)" + c.args + "}"), c.error);
    }
    // Checked before the connection is cleared, while a request could still have been recorded.
    // Afterwards valid arguments are used, so that the missing connection is the one thing left to
    // refuse.
    EXPECT_TRUE(conn->sent.empty());
    state->clear_connection();
    EXPECT_EQ(error_of("new_session", R"({"workingDir":"/w","mode":"pty"})"),
              "not connected to daemon");
}

// Two creations at once each get their own session; another client's creation in another
// folder completes neither.
TEST_F(SessionCommandsTest, TwoCreationsAtOnceEachGetTheirOwnSession) {
    connect();
    // An empty optional means that the command has not ended yet, which is how the test tells
    // waiting from a reply.
    std::optional<CommandReply> first, second;
    start("new_session", R"({"workingDir":"/a","mode":"pty"})", first);
    start("new_session", R"({"workingDir":"/b","mode":"pty"})", second);
    ASSERT_EQ(conn->sent.size(), 1u) << "the second creation waits for the first";
    // A creation in "/other" matches neither request. The first command must stay open after it,
    // and its request must not be sent again.
    daemon_says(R"({"type":"session_created","session":)" + session_json(sid2, "/other") + "}");
    settle();
    EXPECT_FALSE(first);
    daemon_says(R"({"type":"session_created","session":)" + session_json(sid, "/a") + "}");
    settle();
    ASSERT_TRUE(first && first->ok);
    EXPECT_EQ(first->value, json::value(sid));
    // The second request leaves once the first creation has ended, so at most one creation is
    // waiting on the daemon at a time. That is needed because the answer carries no request id and
    // has to be matched by its contents.
    ASSERT_EQ(conn->sent.size(), 2u);
    EXPECT_NE(conn->sent[1].text.find(R"("working_dir":"/b")"), std::string::npos);
    // The id was already seen for "/other" and was ignored then. It completes the second creation
    // now because the folder fits; the session id plays no part in the match.
    daemon_says(R"({"type":"session_created","session":)" + session_json(sid2, "/b") + "}");
    settle();
    ASSERT_TRUE(second && second->ok);
    EXPECT_EQ(second->value, json::value(sid2));
}

// The daemon may expand the working directory it was sent; the answer to our creation is told
// from another client's by what the request fixed.
TEST(NewSessionAnswer, IsToldByFolderNameModeAndProvider) {
    using protocol::AgentProvider;
    using protocol::SessionMode;
    // `fixed` is what the request pinned down: folder, mode, and optionally name and provider.
    // Where the initialiser stops early, name and provider stay empty. `reply_fields` changes the
    // answering session, which is otherwise a nameless pty session.
    struct Case {
        NewSessionFixed fixed;
        std::string reply_dir;
        std::string reply_fields;
        bool ours;
    };
    const NewSessionFixed home{"~", SessionMode::pty, std::nullopt, std::nullopt};
    // An absolute folder must match as a whole. A relative one, or one under "~/", is tidied first
    // and must then equal the last whole components of the answer: "./a/./b" becomes a/b and fits
    // /var/lib/d/a/b, and "x/../y" becomes y and fits /d/y. Comparing text endings instead would
    // let "/home/u/myproj" pass for "~/proj", and comparing the last component alone would let
    // "/home/u/x/b" pass for "~/a/b".
    const std::vector<Case> cases = {
        {{"/srv/w", SessionMode::pty}, "/srv/w", "{}", true},
        {{"/srv/w", SessionMode::pty}, "/srv/w2", "{}", false},
        {{"/srv/w", SessionMode::pty}, "/other/srv/w", "{}", false},
        {{"~/proj", SessionMode::pty}, "/home/u/proj", "{}", true},
        {{"~/proj/", SessionMode::pty}, "/home/u/proj", "{}", true},
        {{"~/proj", SessionMode::pty}, "/home/u/proj/", "{}", true},
        {{"~/proj", SessionMode::pty}, "~/proj", "{}", true},
        {{"~/proj", SessionMode::pty}, "/home/u/myproj", "{}", false},
        {{"~/proj", SessionMode::pty}, "/home/u/proj/sub", "{}", false},
        {{"~/a/b", SessionMode::pty}, "/home/u/a/b", "{}", true},
        {{"~/a/b", SessionMode::pty}, "/home/u/x/b", "{}", false},
        {{"proj", SessionMode::pty}, "/var/lib/d/proj", "{}", true},
        {{"./a/./b", SessionMode::pty}, "/var/lib/d/a/b", "{}", true},
        {{"x/../y", SessionMode::pty}, "/d/y", "{}", true},
        {{"proj", SessionMode::pty}, "/var/lib/d/other", "{}", false},
        // "~" alone fixes no folder: the other fields decide.
        {home, "/home/u", "{}", true},
        {home, "/anywhere", "{}", true},
        {home, "/home/u", R"({"mode":"sdk"})", false},
        {{"~", SessionMode::pty, "mine"}, "/home/u", R"({"name":"mine"})", true},
        {{"~", SessionMode::pty, "mine"}, "/home/u", R"({"name":"theirs"})", false},
        {{"~", SessionMode::pty, "mine"}, "/home/u", "{}", false},
        {{"~", SessionMode::sdk, std::nullopt, AgentProvider::codex},
         "/home/u",
         R"({"mode":"sdk","provider":"codex"})",
         true},
        {{"~", SessionMode::sdk, std::nullopt, AgentProvider::codex},
         "/home/u",
         R"({"mode":"sdk","provider":"claude"})",
         false},
        // A provider the request left to the daemon is not compared.
        {{"~", SessionMode::sdk}, "/home/u", R"({"mode":"sdk","provider":"codex"})", true},
    };
    for (const auto& c : cases) {
        // The answer is parsed by the real protocol code rather than built as a struct, so the
        // match is tried on fields as they look after decoding, including those absent from the
        // JSON.
        auto m =
            protocol::from_str<protocol::ServerMessage>(created(sid, c.reply_dir, c.reply_fields));
        ASSERT_TRUE(m);
        const auto& session = get<protocol::msg::SessionCreated>(*m).session;
        EXPECT_EQ(answers(c.fixed, session), c.ours)
            << c.fixed.working_dir << " answered by " << c.reply_dir << " " << c.reply_fields;
    }
}

// Creations in "~/proj" and "proj", which the daemon expands: another client's creation that
// arrives first does not end ours, the expanded answer does.
TEST_F(SessionCommandsTest, CreationIsAnsweredByItsExpandedFolderNotAnotherClients) {
    connect();
    std::optional<CommandReply> first, second;
    start("new_session", R"({"workingDir":"~/proj","mode":"pty","name":"mine"})", first);
    start("new_session", R"({"workingDir":"proj","mode":"pty"})", second);
    ASSERT_EQ(conn->sent.size(), 1u);
    // Each of these two answers fits in one respect only. The first ends in "proj" but has another
    // name; the second has the right name but another folder. A match on either field alone would
    // end the command with the wrong session.
    daemon_says(created(sid2, "/home/other/proj", R"({"name":"theirs"})"));
    daemon_says(created(sid2, "/home/u/elsewhere", R"({"name":"mine"})"));
    settle();
    EXPECT_FALSE(first);
    daemon_says(created(sid, "/home/u/proj", R"({"name":"mine"})"));
    settle();
    ASSERT_TRUE(first && first->ok);
    EXPECT_EQ(first->value, json::value(sid));

    ASSERT_EQ(conn->sent.size(), 2u);
    // "projects" begins with "proj" but is a different folder name, so the second creation goes on
    // waiting. The next answer ends in the whole component "proj" and completes it, although its
    // parent folders were not known to the client.
    daemon_says(created(sid, "/srv/projects", "{}"));
    settle();
    EXPECT_FALSE(second);
    daemon_says(created(sid2, "/srv/daemon/proj", "{}"));
    settle();
    ASSERT_TRUE(second && second->ok);
    EXPECT_EQ(second->value, json::value(sid2));
}

// Each command's wait for its answer: an answer inside the bound ends it, and one that comes
// after the bound finds the command ended with its own text.
TEST_F(SessionCommandsTest, ReplyWaitsEndAtTheirBoundsWithTheirTexts) {
    using namespace std::chrono_literals;
    // Margins wide enough for a loaded machine: a reply well inside the bound, one well past it.
    options->waits = {1500ms, 1500ms, 1500ms};
    connect();
    // Each request is answered `delay` after it leaves; a new request drops a pending answer.
    asio::steady_timer timer(io);
    // Captured by reference and read when a request leaves, so changing it between two calls is
    // enough to move the next answer from inside the bound to past it.
    std::chrono::milliseconds delay{};
    // Each answer has to satisfy its command's own matching: the folder for a creation, the
    // session id for a kill, and for an attachment also the request id, which is made anew per
    // call and so must be read from the request.
    conn->on_send = [&](const std::string& request) {
        const auto type = field_of(request, "type");
        std::string answer;
        if (type == "new_session")
            answer = created(sid, "/w");
        else if (type == "kill_session")
            answer = R"({"type":"session_killed","session_id":")" + sid + R"("})";
        else
            answer = R"({"type":"session_file_saved","session_id":")" + sid +
                     R"(","request_id":")" + field_of(request, "request_id") +
                     R"(","path":"/tmp/a.txt"})";
        // Setting a new expiry cancels the pending wait, whose handler then runs with an error and
        // stays silent. That matters between rows: a command that gave up after 1500 ms leaves its
        // 5000 ms answer some 3500 ms away, and without this it could arrive during a later call.
        timer.expires_after(delay);
        // The answer is captured by value because the local string is gone by the time the timer
        // fires.
        timer.async_wait([&, answer](boost::system::error_code ec) {
            if (!ec)
                daemon_says(answer);
        });
    };
    struct Case {
        const char* command;
        std::string args;
        const char* timed_out;
    };
    const std::vector<Case> cases = {
        {"new_session", R"({"workingDir":"/w","mode":"pty"})",
         "timed out waiting for session creation"},
        {"kill_session", R"({"sessionId":")" + sid + R"("})", "timed out waiting for session kill"},
        {"save_session_file",
         R"({"sessionId":")" + sid + R"(","filename":"a.txt","dataBase64":"eA=="})",
         "timed out waiting for attachment to save"},
    };
    for (const auto& c : cases) {
        // 50 ms lies far inside the 1500 ms bound and 5000 ms far beyond it. The same arguments
        // are used for both calls, so the delay alone decides between success and the timeout
        // text.
        delay = 50ms;
        auto inside = call(c.command, c.args);
        EXPECT_TRUE(inside.ok) << c.command << ": " << json::serialize(inside.value);
        delay = 5000ms;
        EXPECT_EQ(error_of(c.command, c.args), c.timed_out);
    }
}

TEST_F(SessionCommandsTest, CreationFollowsOneRedirectAndReportsDaemonErrors) {
    connect();
    std::vector<std::string> leaders;
    // This reconnection opens nothing: it notes the address and reports success, so the repeated
    // request lands on the same recording connection. The leader is taken by value because a
    // coroutine may run on after its caller's string is gone.
    state->session_commands.set_leader_reconnect(
        [&](std::string leader) -> asio::awaitable<util::Result<void>> {
            leaders.push_back(leader);
            if (leader.empty())
                co_return util::Error::msg("invalid leader address");
            co_return util::Result<void>{};
        });
    // Redirected once, then created.
    conn->on_send = [&](const std::string&) {
        // The request is already recorded when this runs, so a size of 1 means the first one. It
        // is redirected, and the repeat is answered with a session.
        if (conn->sent.size() == 1)
            daemon_says(R"({"type":"redirect","leader_address":"10.0.0.2:7777"})");
        else
            daemon_says(R"({"type":"session_created","session":)" + session_json(sid, "/w") + "}");
    };
    auto r = call("new_session", R"({"workingDir":"/w","mode":"pty"})");
    ASSERT_TRUE(r.ok) << json::serialize(r.value);
    EXPECT_EQ(leaders, std::vector<std::string>{"10.0.0.2:7777"});
    ASSERT_EQ(conn->sent.size(), 2u);
    // After the redirect the request is repeated word for word.
    EXPECT_EQ(conn->sent[0].text, conn->sent[1].text);

    // Redirected twice: the second redirect is the answer.
    conn->sent.clear();
    conn->on_send = [&](const std::string&) {
        daemon_says(R"({"type":"redirect","leader_address":"10.0.0.)" +
                    std::to_string(conn->sent.size()) + R"(:7777"})");
    };
    EXPECT_EQ(error_of("new_session", R"({"workingDir":"/w","mode":"pty"})"),
              "redirect:10.0.0.2:7777");
    // An empty leader address is followed, and the reconnection's error is the answer.
    conn->on_send = [&](const std::string&) {
        // The empty address still reaches the reconnect function, whose refusal ends the command.
        // Nothing in the command itself filters it out.
        daemon_says(R"({"type":"redirect","leader_address":""})");
    };
    EXPECT_EQ(error_of("new_session", R"({"workingDir":"/w","mode":"pty"})"),
              "invalid leader address");
    // A daemon error is the answer, unchanged.
    conn->on_send = [&](const std::string&) {
        daemon_says(R"({"type":"error","message":"working directory does not exist"})");
    };
    EXPECT_EQ(error_of("new_session", R"({"workingDir":"/w","mode":"pty"})"),
              "working directory does not exist");
}

// ---- termination

TEST_F(SessionCommandsTest, KillEndsOnlyWithTheReplyAboutItsSession) {
    connect();
    std::optional<CommandReply> kill;
    // Started with the upper-case id but answered below in lower case, so the comparison has to be
    // between parsed ids and not between texts.
    start("kill_session", R"({"sessionId":")" + sid_upper + R"("})", kill);
    ASSERT_EQ(conn->sent.size(), 1u);
    EXPECT_EQ(conn->sent[0].text, R"({"type":"kill_session","session_id":")" + sid + R"("})");
    // Another client's session ends meanwhile.
    daemon_says(R"({"type":"session_killed","session_id":")" + sid2 + R"("})");
    // Both kinds of ending are tried with the other session's id, since a filter on just one of
    // them would let the other finish this kill wrongly.
    daemon_says(R"({"type":"session_unknown","session_id":")" + sid2 + R"("})");
    settle();
    EXPECT_FALSE(kill);
    // A daemon that does not know the session counts as a successful kill, because the session is
    // gone either way. The reply carries null.
    daemon_says(R"({"type":"session_unknown","session_id":")" + sid + R"("})");
    settle();
    ASSERT_TRUE(kill && kill->ok);
    EXPECT_TRUE(kill->value.is_null());

    // A second kill waits for the first instead of ending it.
    std::optional<CommandReply> a, b;
    start("kill_session", R"({"sessionId":")" + sid + R"("})", a);
    start("kill_session", R"({"sessionId":")" + sid2 + R"("})", b);
    // Two requests are the earlier kill and `a`; `b` has sent nothing yet. It is answered further
    // down, once `a` has ended.
    EXPECT_EQ(conn->sent.size(), 2u);
    daemon_says(R"({"type":"session_killed","session_id":")" + sid + R"("})");
    settle();
    ASSERT_TRUE(a && a->ok);
    EXPECT_FALSE(b);
    daemon_says(R"({"type":"session_killed","session_id":")" + sid2 + R"("})");
    settle();
    ASSERT_TRUE(b && b->ok);
}

TEST_F(SessionCommandsTest, KillRetriesWhileTheOwnerIsUnknownThenGivesUp) {
    connect();
    // The daemon's text has words before and after "owner is not known yet", and the second half
    // of this test sends the phrase alone. Both are retried, so the phrase is looked for within
    // the message.
    conn->on_send = [&](const std::string&) {
        daemon_says(R"({"type":"error","message":"session 1: owner is not known yet; sync pending"})");
    };
    EXPECT_EQ(error_of("kill_session", R"({"sessionId":")" + sid + R"("})"),
              "session 1: owner is not known yet; sync pending");
    // One first attempt and eight retries. After the ninth refusal the daemon's last message is
    // returned unchanged.
    EXPECT_EQ(conn->sent.size(), 9u);

    // A redirect, owner answers, a second redirect: the second redirect ends the call.
    conn->sent.clear();
    std::vector<std::string> leaders;
    state->session_commands.set_leader_reconnect(
        [&](std::string leader) -> asio::awaitable<util::Result<void>> {
            leaders.push_back(leader);
            co_return util::Result<void>{};
        });
    conn->on_send = [&](const std::string&) {
        // The sequence is redirect, owner unknown, owner unknown, redirect. The retries in between
        // do not renew the allowance of one redirect, so the fourth answer ends the call with its
        // own address, and `leaders` holds just the first one.
        const auto n = conn->sent.size();
        if (n == 1 || n == 4)
            daemon_says(R"({"type":"redirect","leader_address":"l)" + std::to_string(n) +
                        R"(:1"})");
        else
            daemon_says(R"({"type":"error","message":"owner is not known yet"})");
    };
    EXPECT_EQ(error_of("kill_session", R"({"sessionId":")" + sid + R"("})"), "redirect:l4:1");
    EXPECT_EQ(leaders, std::vector<std::string>{"l1:1"});
    EXPECT_EQ(conn->sent.size(), 4u);

    // With the connection gone, a valid id gives the connection error and "x" still gives the id
    // error: the id is judged first here as well.
    state->clear_connection();
    EXPECT_EQ(error_of("kill_session", R"({"sessionId":")" + sid + R"("})"),
              "not connected to daemon");
    EXPECT_EQ(error_of("kill_session", R"({"sessionId":"x"})"),
              "invalid session id: invalid character: expected an optional prefix of "
              "`urn:uuid:` followed by [0-9a-fA-F-], found `x` at 1");
}

// ---- attachments

TEST_F(SessionCommandsTest, AttachmentsAreMatchedToTheirAnswersByRequestId) {
    connect();
    std::optional<CommandReply> a, b;
    start("save_session_file",
          R"({"sessionId":")" + sid + R"(","filename":"a.png","dataBase64":"aGk="})", a);
    start("save_session_file", R"({"sessionId":")" + sid +
                                   R"(","filename":"../b.txt","dataBase64":""})",
          b);
    // Both requests are out at once, unlike creations and kills, which wait for one another.
    // Attachments can overlap because each answer names the request it belongs to.
    ASSERT_EQ(conn->sent.size(), 2u);
    // The ids are made by the command, so the test has to read them back from the recorded
    // requests before it can answer.
    const auto ra = field_of(conn->sent[0].text, "request_id");
    const auto rb = field_of(conn->sent[1].text, "request_id");
    EXPECT_NE(ra, rb);
    EXPECT_EQ(conn->sent[0].text, R"({"type":"save_session_file","session_id":")" + sid +
                                      R"(","request_id":")" + ra +
                                      R"(","filename":"a.png","data":"aGk="})");
    // The name is sent on as given, "../" included, and an empty file is a valid attachment with
    // empty data.
    EXPECT_EQ(field_of(conn->sent[1].text, "filename"), "../b.txt");
    EXPECT_EQ(field_of(conn->sent[1].text, "data"), "");
    // Answered in the other order; the second one is refused.
    daemon_says(R"({"type":"session_file_error","session_id":")" + sid + R"(","request_id":")" +
                rb + R"(","message":"disk full"})");
    daemon_says(R"({"type":"session_file_saved","session_id":")" + sid + R"(","request_id":")" +
                ra + R"(","path":"/srv/up/a.png"})");
    settle();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->ok);
    EXPECT_EQ(a->value, json::value("/srv/up/a.png"));
    EXPECT_FALSE(b->ok);
    EXPECT_EQ(b->value, json::value("disk full"));
    // Both waiting entries are removed, the refused one as well as the saved one. An entry left
    // behind would stay in the table after its command had ended.
    EXPECT_EQ(state->pending_session_files.size(), 0u);
}

TEST_F(SessionCommandsTest, AttachmentRefusals) {
    // The test stays unconnected on purpose: "not connected to daemon" then means that an
    // attachment passed the size and decoding checks.
    const std::string s = R"("sessionId":")" + sid + R"(")";
    // Size: exactly the limit is sent (so it needs the connection), one byte more is refused
    // before the connection is looked at.
    const std::vector<std::uint8_t> limit(attachment_limit, 'x');
    const std::vector<std::uint8_t> over(attachment_limit + 1, 'x');
    auto b64 = [](const std::vector<std::uint8_t>& d) { return protocol::base64::encode(d); };
    EXPECT_EQ(error_of("save_session_file",
                       "{" + s + R"(,"filename":"f","dataBase64":")" + b64(over) + R"("})"),
              "attachment exceeds 10 MB limit");
    EXPECT_EQ(error_of("save_session_file",
                       "{" + s + R"(,"filename":"f","dataBase64":")" + b64(limit) + R"("})"),
              "not connected to daemon");
    // The size is judged on the length the text decodes to, before it is decoded: a text over
    // the limit is refused by its size even when it would not decode.
    const struct {
        std::size_t bytes;
        bool padded;
        const char* error;
    } edges[] = {
        {attachment_limit, true, "not connected to daemon"},
        {attachment_limit, false, "invalid base64 payload: Invalid padding"},
        {attachment_limit + 1, true, "attachment exceeds 10 MB limit"},
        {attachment_limit + 1, false, "attachment exceeds 10 MB limit"},
    };
    for (const auto& e : edges)
        EXPECT_EQ(error_of("save_session_file", "{" + s + R"(,"filename":"f","dataBase64":")" +
                                                    testing::zero_base64(e.bytes, e.padded) +
                                                    R"("})"),
                  e.error)
            << e.bytes << (e.padded ? " padded" : " unpadded");
    // "aGk" lacks the closing "=" that its two bytes need, so a short text is also held to strict
    // padding.
    EXPECT_EQ(error_of("save_session_file", "{" + s + R"(,"filename":"f","dataBase64":"aGk"})"),
              "invalid base64 payload: Invalid padding");
    EXPECT_EQ(error_of("save_session_file",
                       R"({"sessionId":"","filename":"f","dataBase64":""})"),
              "invalid session id: invalid length: expected length 32 for simple format, found 0");

    // Three paths for three refusals: a folder, a file that does not exist, and one that is too
    // big. The big file is not created until after its path has been handed over.
    const auto folder = dir / "folder";
    fs::create_directories(folder);
    const auto missing = dir / "missing.txt";
    const auto big = dir / "big.bin";
    // A path the user did not drop, paste or pick is not read at all.
    EXPECT_EQ(error_of("save_session_host_file",
                       "{" + s + R"(,"hostPath":")" + missing.string() + R"("})"),
              missing.string() + " was not chosen in a file dialog or dropped on the window");
    // Handing a path over grants its reading and nothing more. The missing file shows the
    // difference: before this loop it was refused as not chosen, and afterwards the same call gets
    // as far as the system's "No such file or directory".
    for (const auto& p : {folder, missing, big})
        state->handed_paths.hand(p, HandedPaths::Use::read);
    EXPECT_EQ(error_of("save_session_host_file", "{" + s + R"(,"hostPath":")" + folder.string() +
                                                     R"("})"),
              "not a file: " + folder.string());
    EXPECT_EQ(error_of("save_session_host_file",
                       "{" + s + R"(,"hostPath":")" + missing.string() + R"("})"),
              "cannot read " + missing.string() + ": No such file or directory");
    testing::spit(big, "");
    // Sets the length to one byte over the limit without writing the content out.
    fs::resize_file(big, attachment_limit + 1);
    EXPECT_EQ(error_of("save_session_host_file",
                       "{" + s + R"(,"hostPath":")" + big.string() + R"("})"),
              "attachment exceeds 10 MB limit");
    EXPECT_EQ(state->pending_session_files.size(), 0u);
}

TEST_F(SessionCommandsTest, HostFileGoesUnderItsOwnNameEvenThroughALink) {
    connect();
    testing::spit(dir / "real.txt", "content");
    fs::create_symlink(dir / "real.txt", dir / "shown.log");
    // The link itself is handed over, not the file it points to, so permission is tied to the path
    // the user chose.
    state->handed_paths.hand(dir / "shown.log", HandedPaths::Use::read);
    conn->on_send = [&](const std::string& request) {
        daemon_says(R"({"type":"session_file_saved","session_id":")" + sid +
                    R"(","request_id":")" + field_of(request, "request_id") +
                    R"(","path":"/srv/x"})");
    };
    auto r = call("save_session_host_file", R"({"sessionId":")" + sid + R"(","hostPath":")" +
                                                (dir / "shown.log").string() + R"("})");
    ASSERT_TRUE(r.ok) << json::serialize(r.value);
    EXPECT_EQ(r.value, json::value("/srv/x"));
    ASSERT_EQ(conn->sent.size(), 1u);
    // The name comes from the link and the data from its target: "Y29udGVudA==" is the base64 of
    // "content". Resolving the link before taking the name would send "real.txt".
    EXPECT_EQ(field_of(conn->sent[0].text, "filename"), "shown.log");
    EXPECT_EQ(field_of(conn->sent[0].text, "data"), "Y29udGVudA==");
}

// ---- export files

TEST(ExportFile, HostileNamesLandInsideTheFolderAndNothingIsOverwritten) {
    TempDir tmp;
    const ExportFolder shared{tmp.path(), true};
    struct Case {
        std::string name;
        std::string file;
    };
    // What counts is the last component of the name, so leading folders, "..", and a leading slash
    // fall away. A control character becomes an underscore: the bell in "bell\x07.txt" gives
    // "bell_.txt".
    const std::vector<Case> cases = {
        {"session.txt", "session.txt"},
        {"../../escape.txt", "escape.txt"},
        {"/etc/passwd", "passwd"},
        {"a/b/c.md", "c.md"},
        {"bell\x07.txt", "bell_.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = write_export_file(shared, c.name, "body");
        ASSERT_TRUE(p) << p.error().message();
        EXPECT_EQ(*p, tmp.path() / c.file);
        EXPECT_EQ(testing::slurp(*p), "body");
        // In a shared folder the file is readable and writable by its owner alone, since a
        // transcript may hold private text.
        EXPECT_EQ(testing::mode_of(*p), 0600u);
    }
    // Each of these leaves no file name once the folders are removed, "dir/" because nothing
    // follows its slash. They are refused rather than replaced by an invented name.
    for (const char* bad : {"", ".", "..", "dir/", "/"}) {
        SCOPED_TRACE(bad);
        auto p = write_export_file(shared, bad, "x");
        ASSERT_FALSE(p);
        EXPECT_TRUE(p.error().message().starts_with("export file name has no usable final "
                                                    "component: "));
    }
    // Taken names get " (n)" before the extension; a link in the way is never followed.
    auto second = write_export_file(shared, "session.txt", "two");
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, tmp.path() / "session (1).txt");
    EXPECT_EQ(testing::slurp(tmp.path() / "session.txt"), "body");
    testing::spit(tmp / "outside" / "target", "keep");
    fs::create_symlink(tmp / "outside" / "target", tmp / "notes");
    // The link occupies the name "notes", so the export goes to "notes (1)"; without an extension
    // the number comes last. Writing through the link would have replaced "keep" in a file outside
    // the folder.
    auto beside = write_export_file(shared, "notes", "new");
    ASSERT_TRUE(beside);
    EXPECT_EQ(*beside, tmp.path() / "notes (1)");
    EXPECT_EQ(testing::slurp(tmp / "outside" / "target"), "keep");
    // An empty transcript is an empty file; nothing but the files themselves stays behind.
    auto empty = write_export_file(shared, "empty.log", "");
    ASSERT_TRUE(empty);
    EXPECT_EQ(fs::file_size(*empty), 0u);
    for (const auto& e : fs::directory_iterator(tmp.path()))
        EXPECT_FALSE(e.path().filename().string().ends_with(".part")) << e.path();

    // A missing folder is not created; the system's reason is passed on after a fixed prefix.
    auto missing = write_export_file({tmp / "nope", false}, "x.txt", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "failed to write export file: No such file or directory");
}

TEST(ExportFile, FolderIsTheDownloadFolderWhenNamedElseTheTemporaryFolder) {
    TempDir tmp;
    FakeHost fake;
    // No download folder is named at this point, so the temporary folder is used and marked as
    // shared.
    fake.env["TMPDIR"] = (tmp / "t").string();
    EXPECT_EQ(export_folder(fake.host()).path, tmp / "t");
    EXPECT_TRUE(export_folder(fake.host()).shared);
    fake.home = tmp.path();
    testing::spit(tmp / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n");
    // TMPDIR is still set here, so a named download folder takes precedence over it. "$HOME" in
    // the setting is replaced by the home folder, and the result is not marked as shared.
    EXPECT_EQ(export_folder(fake.host()).path, tmp / "Dl");
    EXPECT_FALSE(export_folder(fake.host()).shared);
    // With neither a home folder nor TMPDIR the last resort is /tmp.
    fake.env.erase("TMPDIR");
    fake.home.reset();
    EXPECT_EQ(export_folder(fake.host()).path, fs::path("/tmp"));
}

// ---- side-channel targets

TEST(SideChannelTarget, PicksAddressTokenAndRelay) {
    // Two profiles know the same endpoint "E" under different relays, and "E2" appears twice in
    // `home`, first without a relay and later with one. The lookups below can therefore tell which
    // profile and which node was used.
    ConnectionProfile work;
    work.name = "work";
    work.nodes.resize(3);
    work.nodes[0].peer_endpoint_id = "E0";
    work.nodes[1].peer_endpoint_id = "E";
    work.nodes[1].peer_relay_url = "https://r-work";
    work.nodes[2].peer_endpoint_id = "E2";
    work.nodes[2].peer_relay_url = "https://r-late";
    ConnectionProfile home = work;
    home.name = "home";
    home.nodes[1].peer_relay_url = "https://r-home";
    home.nodes[0].peer_endpoint_id = "E2"; // the first match for E2, without a relay
    AppState state({home, work});
    EXPECT_EQ(side_channel_target(state, std::nullopt).error().message(),
              "not connected to daemon");
    auto conn = std::make_shared<RecordingConnection>();
    // The connection has a token of its own and a cluster token, with different values, so the
    // results show which was picked.
    conn->known = {"10.0.0.1:7777", "own", std::string("cluster"), std::string("work"), true};
    state.install_connection(conn, state.begin_attempt());

    using T = SideChannelTarget;
    // With no target named, the connection's own address and own token are used.
    EXPECT_EQ(*side_channel_target(state, std::nullopt),
              (T{"10.0.0.1:7777", "own", std::nullopt, true}));
    // Naming a target selects the cluster token even when the address is the one already connected
    // to. An empty string counts as named too, and its empty address is kept.
    EXPECT_EQ(*side_channel_target(state, "10.0.0.1:7777"),
              (T{"10.0.0.1:7777", "cluster", std::nullopt, true}));
    EXPECT_EQ(*side_channel_target(state, ""), (T{"", "cluster", std::nullopt, true}));
    // `home` comes first in the list and also knows "E", so its relay would win if the search were
    // not limited to the connection's profile, `work`.
    EXPECT_EQ(side_channel_target(state, "peer:E")->relay_url, "https://r-work");
    EXPECT_EQ(side_channel_target(state, "tunnel:E")->relay_url, "https://r-work");
    // The prefixes are matched with their exact case, and one with no endpoint after it finds no
    // relay.
    for (const char* plain : {"peer:", "tunnel:", "Peer:E", "TUNNEL:E"})
        EXPECT_EQ(side_channel_target(state, plain)->relay_url, std::nullopt) << plain;
    // Without a cluster token a named target falls back to the connection's own token.
    conn->known.cluster_token.reset();
    conn->known.profile_name.reset();
    EXPECT_EQ(side_channel_target(state, "x:1")->token, "own");
    // Without a profile name every profile is searched in order; the first match decides.
    EXPECT_EQ(side_channel_target(state, "peer:E")->relay_url, "https://r-home");
    EXPECT_EQ(side_channel_target(state, "peer:E2")->relay_url, std::nullopt);
}

} // namespace
} // namespace zuvo::app::commands
