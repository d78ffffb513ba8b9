// The terminal session commands against the fake daemon: a live connection built from the
// client's own building blocks (send queues, a reader that runs the event dispatcher), side
// channels to the daemon, and transcripts written to a temporary folder.
#include "commands/dispatcher.hpp"
#include "commands/session_commands.hpp"
#include "ws/client.hpp"
#include "ws/events.hpp"
#include "ws/priority_sink.hpp"
#include "ws/raw.hpp"

#include "support.hpp"
#include "ws/support/daemon.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <fmt/format.h>

#include <gtest/gtest.h>

namespace zuvo::app::commands {
namespace session_commands_e2e_test {

namespace asio = boost::asio;
namespace json = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

// Drives the terminal session commands through the Dispatcher and checks both the replies and what
// scripted daemons received. A test writes a scenario, starts a daemon with it and calls
// connect(); start() then issues a command whose callback fills an optional reply. Requests on the
// main connection leave through DaemonConnection's queues, and its incoming messages reach the
// shared AppState through read_loop and dispatch_event. Coroutines and callbacks share the
// fixture's io_context, which moves only while connect(), wait_for() or run_for() drives it, so a
// started command makes progress only when the test runs that loop.
constexpr const char* token = "tok-session";
const std::string sid = "6f1c2a4e-0000-4000-8000-00000000000a";
const std::string sid2 = "6f1c2a4e-0000-4000-8000-00000000000b";

// Drops the events, since these tests look at command replies and daemon scripts. It calls `ready`
// at once, so nothing that waits for a receiver is held up.
struct NullSink : EventSink {
    void emit(std::string, json::value) override {}
    void when_ready(std::function<void()> ready) override { ready(); }
};

// The app's live connection as the connection code builds it: the send queues and their
// writer, and a reader that hands every message to the event dispatcher.
class DaemonConnection final : public LiveConnection {
public:
    DaemonConnection(std::shared_ptr<ws::PrioritySink> sink, ConnectionFacts facts)
        : sink_(std::move(sink)), facts_(std::move(facts)) {}
    std::uint64_t generation() const override { return 1; }
    // Nothing to cancel here: read_loop is started detached and returns by itself when its stream
    // ends or fails.
    void abort_tasks() override {}
    // The text is taken by value and moved on, so it lives in the coroutine frame and does not
    // depend on the caller's string while the send is suspended.
    asio::awaitable<util::Result<void>> send_text(std::string json) override {
        co_return co_await sink_->send_normal(ws::WsMessage::text(std::move(json)));
    }
    asio::awaitable<util::Result<void>> send_priority_text(std::string json) override {
        co_return co_await sink_->send_priority(ws::WsMessage::text(std::move(json)));
    }
    // Later side channels depend on these facts: after a reconnect, find_claude_processes has to
    // reach the new address with the new token.
    ConnectionFacts facts() const override { return facts_; }

private:
    std::shared_ptr<ws::PrioritySink> sink_;
    ConnectionFacts facts_;
};

// The doubled braces are fmt escapes for literal JSON braces. `id` and `dir` go in without JSON
// escaping, so they must hold no quotes or backslashes. The result may be passed to another format
// call as an argument, because fmt does not parse braces inside arguments.
std::string session_json(const std::string& id, const std::string& dir) {
    return fmt::format(R"({{"id":"{}","mode":"pty","working_dir":"{}",)"
                       R"("created_at":"2026-12-01T10:00:00Z","last_active":"2026-12-01T10:00:00Z",)"
                       R"("attached_clients":0}})",
                       id, dir);
}

class SessionE2e : public ::testing::Test {
protected:
    SessionE2e() {
        // Export targets stay inside the test's own folder, which lets the export test count the
        // files there exactly.
        fake.env["TMPDIR"] = (tmp / "exports").string();
        fs::create_directories(tmp / "exports");
        host = fake.host();
        state = std::make_shared<AppState>(std::vector<ConnectionProfile>{});
        // Built in the constructor body because it needs the finished state and host. The context
        // holds its own Host object, so assigning to `host` later would not change what the
        // commands use.
        dispatcher.emplace(io.get_executor(),
                           CommandContext{state, std::make_shared<const Host>(host)});
    }
    // Runs before the members are destroyed. They then go in reverse order of declaration, so the
    // writers and the dispatcher are gone before the io_context whose executor they were given.
    ~SessionE2e() override {
        state->clear_connection();
        io.stop();
    }

    // The counter gives each daemon its own folder, d1, d2 and so on, so that daemons in one test
    // do not overwrite each other's scenario, log and error files.
    std::unique_ptr<FakeDaemon> daemon(const std::string& scenario) {
        return std::make_unique<FakeDaemon>(tmp / ("d" + std::to_string(++daemons)), scenario);
    }

    // Opens the main connection to `d` and installs it; its reader dispatches events.
    void connect(const FakeDaemon& d, const std::string& with_token = token) {
        ws::ConnectEnv env;
        env.timings = ws::Timings{3s, 3s, 3s};
        std::optional<ws::ConnectResult<ws::Connection>> opened;
        // The completion handler writes to the local `opened` by reference, so the loop below has
        // to run until the result is there.
        asio::co_spawn(io, ws::connect_and_auth(env, with_token, "127.0.0.1", d.port(),
                                                std::nullopt, false),
                       [&](std::exception_ptr, ws::ConnectResult<ws::Connection> c) {
                           opened.emplace(std::move(c));
                       });
        // An io_context that ran out of work or time stays stopped, and run_one would then return
        // 0 at once without this call.
        io.restart();
        while (!opened && io.run_one() > 0) {
        }
        ASSERT_TRUE(opened && *opened) << (*opened).error().message();
        auto c = std::move(**opened);
        // Splits the connection: the write half goes to the queues and their writer, the read half
        // moves into read_loop below.
        auto [sink, writer] = ws::PrioritySink::spawn(io.get_executor(), std::move(c.sink));
        // Kept until the fixture ends, also for a connection that a second connect() has replaced.
        writers.push_back(std::move(writer));
        auto live = std::make_shared<DaemonConnection>(
            sink, ConnectionFacts{d.address(), with_token, std::nullopt, std::nullopt, false});
        // This only queues the coroutine. No message is dispatched before the connection is
        // installed below, because io does not run again until the test drives it.
        asio::co_spawn(io, read_loop(std::move(c.stream)), asio::detached);
        state->install_connection(live, state->begin_attempt());
    }
    // Owns the stream for its whole life and ends when a receive fails or brings no message. The
    // frame uses the fixture through `this`.
    asio::awaitable<void> read_loop(ws::StreamPtr stream) {
        for (;;) {
            auto m = co_await ws::recv_server_msg_raw(*stream);
            if (!m || !*m)
                co_return;
            ws::EventContext ctx{*state, events, host};
            ws::dispatch_event(ctx, std::move(**m));
        }
    }

    // Issues the command without driving io, which lets a test have several pending at once. The
    // callback keeps a reference to `out`, so the optional must stay alive until the reply has
    // come.
    void start(const std::string& name, const std::string& args, std::optional<CommandReply>& out) {
        dispatcher->invoke(name, json::parse(args), [&out](CommandReply r) { out = std::move(r); });
    }
    // Runs until every reply in `replies` has come.
    void wait_for(std::initializer_list<std::optional<CommandReply>*> replies) {
        io.restart();
        auto all = [&] {
            for (auto* r : replies)
                if (!*r)
                    return false;
            return true;
        };
        // Checks before each step, so replies that are already there cost no work. It also stops
        // when io has nothing left to do, and then a reply can still be empty.
        while (!all() && io.run_one() > 0) {
        }
    }
    // Other work on the loop, such as read_loop, goes on while this waits, so events can arrive
    // between the request and its reply.
    CommandReply call(const std::string& name, const std::string& args = "{}") {
        std::optional<CommandReply> got;
        start(name, args, got);
        wait_for({&got});
        return reply_of(name, got);
    }
    std::string error_of(const std::string& name, const std::string& args = "{}") {
        return failure_text(call(name, args));
    }

    // Declared first and therefore destroyed last, after everything that may still use files in
    // it.
    TempDir tmp;
    FakeHost fake;
    Host host;
    NullSink events;
    asio::io_context io;
    std::shared_ptr<AppState> state;
    std::optional<Dispatcher> dispatcher;
    std::vector<ws::PrioritySink::WriterTask> writers;
    int daemons = 0;
};

// Creations, a kill while another client's session ends, and requests on the main
// connection, each checked by its exact text at the daemon.
TEST_F(SessionE2e, MainConnectionCommandsAgainstTheDaemon) {
    // The steps run in order on one connection. The first session_created describes the session in
    // /b, yet the command for /a must answer with `sid`, so a creation cannot simply take the
    // first one that arrives. The kill is likewise preceded by a session_killed for the other
    // session.
    auto d = daemon(fmt::format(
        R"({{"connections": [[
        {{"auth": {{"token": "tok-session"}}}},
        {{"expect_text": "{{\"type\":\"new_session\",\"working_dir\":\"/a\",\"mode\":\"pty\",\"name\":null,\"arguments\":null,\"command\":null,\"project_id\":null,\"run_as_user\":null,\"node_id\":null,\"cols\":null,\"rows\":null,\"provider\":\"claude\",\"resume_id\":null,\"hidden\":false,\"tags\":[]}}"}},
        {{"send": {{"type": "session_created", "session": {b}}}}},
        {{"send": {{"type": "session_created", "session": {a}}}}},
        {{"expect": {{"type": "new_session", "working_dir": "/b"}}}},
        {{"send": {{"type": "session_created", "session": {b}}}}},
        {{"expect_text": "{{\"type\":\"kill_session\",\"session_id\":\"{s1}\"}}"}},
        {{"send": {{"type": "session_killed", "session_id": "{s2}"}}}},
        {{"wait": 100}},
        {{"send": {{"type": "session_unknown", "session_id": "{s1}"}}}},
        {{"expect_text": "{{\"type\":\"get_session_history_page\",\"session_id\":\"{s1}\",\"client_cols\":120,\"generation\":2,\"before_row\":500,\"max_rows\":100}}"}},
        {{"expect_text": "{{\"type\":\"send_pty_input\",\"session_id\":\"{s1}\",\"data\":\"q\"}}"}}
    ]]}})",
        fmt::arg("a", session_json(sid, "/a")), fmt::arg("b", session_json(sid2, "/b")),
        fmt::arg("s1", sid), fmt::arg("s2", sid2)));
    connect(*d);
    std::optional<CommandReply> first, second;
    // Both creations are started before io is driven again, so they are pending together and each
    // must find its own session.
    start("new_session", R"({"workingDir":"/a","mode":"pty"})", first);
    start("new_session", R"({"workingDir":"/b","mode":"pty"})", second);
    wait_for({&first, &second});
    ASSERT_TRUE(first->ok) << json::serialize(first->value);
    ASSERT_TRUE(second->ok) << json::serialize(second->value);
    EXPECT_EQ(first->value, json::value(sid));
    EXPECT_EQ(second->value, json::value(sid2));

    std::optional<CommandReply> kill;
    start("kill_session", R"({"sessionId":")" + sid + R"("})", kill);
    // The daemon never sends session_killed for `sid`; it answers session_unknown, and the kill
    // still succeeds because the session is gone either way.
    wait_for({&kill});
    ASSERT_TRUE(kill->ok) << json::serialize(kill->value);

    // The script sends nothing back for this request or the next, so both commands must reply
    // without waiting for a daemon message.
    EXPECT_TRUE(call("get_session_history_page",
                     R"({"sessionId":")" + sid +
                         R"(","clientCols":120,"generation":2,"beforeRow":500,"maxRows":100})")
                    .ok);
    EXPECT_TRUE(call("send_pty_input", R"({"sessionId":")" + sid + R"(","data":"q"})").ok);
    io.restart();
    io.run_for(200ms); // the writer puts the last request on the socket
    // An ok reply does not prove that the exact text arrived. The exit status does, since it is 0
    // only if the expectations were met.
    EXPECT_EQ(d->stop(), 0) << d->errors();
}

// Side channels: a push before the reply is skipped, the daemon's error is the answer, an
// early end and an unexpected reply have their own texts.
TEST_F(SessionE2e, SideChannelRequests) {
    auto main = daemon(R"({"connections": [[{"auth": {}}]], "default": []})");
    // Rules pick the answer by the request's path, so the calls below do not depend on a fixed
    // order of connections.
    auto side = daemon(R"({"rules": [
        {"on": "auth", "reply": [{"send": {"type": "auth_result", "success": true}}]},
        {"on": {"type": "list_directory", "path": "/ok"}, "reply": [
            {"send": {"type": "session_list", "sessions": []}},
            {"send": {"type": "directory_listing", "path": "/ok/", "entries": ["b", "a"]}}]},
        {"on": {"type": "list_directory", "path": "/denied"},
         "reply": [{"send": {"type": "error", "message": "permission denied: /denied"}}]},
        {"on": {"type": "list_directory", "path": "/gone"}, "reply": ["drop"]},
        {"on": {"type": "list_directory", "path": "/odd"},
         "reply": [{"send": {"type": "detached", "session_id": "6f1c2a4e-0000-4000-8000-00000000000a"}}]}
    ], "default": []})");
    // Runs before connect(), so there is no node whose processes could be asked for.
    EXPECT_EQ(error_of("find_claude_processes"), "not connected to daemon");
    connect(*main);
    // Naming this address sends the listing to the second daemon, although the main connection
    // goes to the first.
    const auto node = side->address();
    auto list = [&](const std::string& path) {
        return call("list_directory",
                    R"({"path":")" + path + R"(","nodeAddress":")" + node + R"("})");
    };
    auto ok = list("/ok");
    ASSERT_TRUE(ok.ok) << json::serialize(ok.value);
    // The path and the order of the entries stay as the daemon sent them: "b" before "a", not
    // sorted. The parent it left out becomes null.
    EXPECT_EQ(json::serialize(ok.value), R"({"path":"/ok/","parent":null,"entries":["b","a"]})");
    EXPECT_EQ(list("/denied").value, json::value("permission denied: /denied"));
    EXPECT_EQ(list("/gone").value, json::value("connection closed before listing arrived"));
    const auto odd = list("/odd");
    EXPECT_FALSE(odd.ok);
    // Only the start of the text is compared; what follows the prefix is left open.
    EXPECT_TRUE(std::string(odd.value.as_string()).starts_with("unexpected response: "))
        << json::serialize(odd.value);
    // An empty address is an error of its own and does not fall back to the main connection's
    // node.
    EXPECT_EQ(error_of("list_directory", R"({"path":"/","nodeAddress":""})"), "invalid address: ");

    // The processes of the connection's own node.
    auto procs_daemon = daemon(R"({"connections": [[{"auth": {}}],
        [{"auth": {}}, {"expect_text": "{\"type\":\"list_processes\"}"},
         {"send": {"type": "process_list", "processes": [{"pid": 7, "working_dir": "/w", "cmdline": "claude --x"}, {"pid": 9}]}}],
        [{"auth": {}}, {"expect": "list_processes"}, "drop"]]})");
    connect(*procs_daemon);
    auto procs = call("find_claude_processes");
    ASSERT_TRUE(procs.ok) << json::serialize(procs.value);
    // Process 9 came with a pid only, and its missing fields appear as null instead of being left
    // out.
    EXPECT_EQ(json::serialize(procs.value),
              R"([{"pid":7,"working_dir":"/w","cmdline":"claude --x"},)"
              R"({"pid":9,"working_dir":null,"cmdline":null}])");
    EXPECT_EQ(error_of("find_claude_processes"), "connection closed before response arrived");
}

// A side channel opened before the connection is replaced finishes with the node and token it
// was opened for; the next one goes to the new connection's node with its token.
TEST_F(SessionE2e, SideChannelOpenedWhileTheConnectionIsReplaced) {
    // The two nodes expect different tokens and report different pids, 1 and 2, so a mix-up of
    // address or token shows in the reply or in the exit status.
    auto first_node = daemon(R"({"connections": [[{"auth": {"token": "tok-a"}}],
        [{"auth": {"token": "tok-a"}}, {"expect_text": "{\"type\":\"list_processes\"}"},
         {"wait": 400}, {"send": {"type": "process_list", "processes": [{"pid": 1}]}}]]})");
    auto second_node = daemon(R"({"connections": [[{"auth": {"token": "tok-b"}}],
        [{"auth": {"token": "tok-b"}}, {"expect_text": "{\"type\":\"list_processes\"}"},
         {"send": {"type": "process_list", "processes": [{"pid": 2}]}}]]})");
    connect(*first_node, "tok-a");
    std::optional<CommandReply> before;
    start("find_claude_processes", "{}", before);
    io.restart();
    io.run_for(150ms); // the side channel is open and its request sent; the reply is 400 ms away
    // About 250 ms of the daemon's wait remain here. Connecting drives the same loop, so the old
    // reply may even arrive during this call; wait_for copes with that because it checks first.
    connect(*second_node, "tok-b");
    wait_for({&before});
    ASSERT_TRUE(before->ok) << json::serialize(before->value);
    EXPECT_EQ(json::serialize(before->value), R"([{"pid":1,"working_dir":null,"cmdline":null}])");
    auto after = call("find_claude_processes");
    ASSERT_TRUE(after.ok) << json::serialize(after.value);
    EXPECT_EQ(json::serialize(after.value), R"([{"pid":2,"working_dir":null,"cmdline":null}])");
    EXPECT_EQ(first_node->stop(), 0) << first_node->errors();
    EXPECT_EQ(second_node->stop(), 0) << second_node->errors();
}

// Transcripts land in the temporary folder (no download folder named) under the final
// component of the daemon's name, never over an existing file, private to the user.
TEST_F(SessionE2e, ExportWritesTheTranscriptSafely) {
    // In the raw string, \r\n stays a JSON escape that the client has to decode. The name climbs
    // out of the folder on purpose; its final component is evil.txt.
    const std::string reply = fmt::format(
        R"({{"type": "session_export", "session_id": "{}", "filename": "../../etc/evil.txt", "content": "line 1\r\nline 2\n"}})",
        sid2);
    // One main connection, then one side channel per export: a success, the same file name again,
    // and an error.
    auto d = daemon(fmt::format(R"({{"connections": [[{{"auth": {{}}}}],
        [{{"auth": {{}}}}, {{"expect_text": "{{\"type\":\"export_session\",\"session_id\":\"{s}\"}}"}}, {{"send": {r}}}],
        [{{"auth": {{}}}}, {{"expect": "export_session"}}, {{"send": {r}}}],
        [{{"auth": {{}}}}, {{"expect": "export_session"}}, {{"send": {{"type": "error", "message": "unknown session"}}}}]
    ]}})",
                                fmt::arg("s", sid), fmt::arg("r", reply)));
    // The connection does not exist yet either, so this text shows that the id is checked first.
    // The valid id in the next check gets as far as the missing connection.
    EXPECT_EQ(error_of("export_session", R"({"sessionId":"x"})"),
              "invalid session id: invalid character: expected an optional prefix of "
              "`urn:uuid:` followed by [0-9a-fA-F-], found `x` at 1");
    EXPECT_EQ(error_of("export_session", R"({"sessionId":")" + sid + R"("})"),
              "not connected to daemon");
    connect(*d);
    const auto folder = tmp / "exports";
    auto first = call("export_session", R"({"sessionId":")" + sid + R"("})");
    ASSERT_TRUE(first.ok) << json::serialize(first.value);
    EXPECT_EQ(first.value, json::value((folder / "evil.txt").string()));
    // Both kinds of line ending must survive, so the content is written without newline
    // translation.
    EXPECT_EQ(slurp(folder / "evil.txt"), "line 1\r\nline 2\n");
    EXPECT_EQ(mode_of(folder / "evil.txt"), 0600u);
    auto second = call("export_session", R"({"sessionId":")" + sid + R"("})");
    // evil.txt exists by now, so the second export takes a numbered name.
    EXPECT_EQ(second.value, json::value((folder / "evil (1).txt").string()));
    EXPECT_EQ(error_of("export_session", R"({"sessionId":")" + sid + R"("})"), "unknown session");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder))
        ++files;
    // The two successful exports account for both files: the failed one left nothing behind, and
    // no partial file remains.
    EXPECT_EQ(files, 2u);
}

} // namespace
} // namespace zuvo::app::commands
