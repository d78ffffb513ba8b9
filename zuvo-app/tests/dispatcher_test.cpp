/*
 * Checks how a command name and its JSON arguments become exactly one kind of answer: a value, or
 * an error with an exact text. A call goes through the dispatcher to the command table or to a
 * plug-in; a few commands reply inside invoke, while the others run as tasks on an io_context and
 * reply only once the test runs it. The fixture's tests share that context, the application state,
 * a fake host with a temporary home and a desktop that records what it is asked. Tests that need
 * control over timing call invoke themselves and turn the context by hand.
 */
#include "commands/dispatcher.hpp"
#include "commands/records.hpp"
#include "local/app_info.hpp"
#include "shell/plugins.hpp"
#include "support.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

namespace zuvo::app::commands {
namespace dispatcher_test {

namespace asio = boost::asio;
namespace json = boost::json;
namespace fs = std::filesystem;
using testing::FakeHost;
using testing::TempDir;
using testing::failure_text;
using testing::reply_of;

// Stands in for the real desktop: it keeps each notification request whole and counts the focus
// requests, so a test can check both what was asked and how often.
struct FakeDesktop : Desktop {
    std::vector<NotificationRequest> shown;
    int focused = 0;
    void show_notification(NotificationRequest r) override { shown.push_back(std::move(r)); }
    void bring_main_window_to_foreground() override { ++focused; }
};

// Runs calls on a fresh io_context and collects their replies.
class DispatcherTest : public ::testing::Test {
protected:
    DispatcherTest() {
        // The home directory is set before fake.host() is called, so that the files commands write
        // land in the temporary directory.
        fake.home = dir.path();
        state = std::make_shared<AppState>(std::vector<ConnectionProfile>{});
        // The dispatcher sits in an optional so that a test can replace it with emplace after
        // changing the fake host, leaving out the desktop or adding plug-ins.
        dispatcher.emplace(
            io.get_executor(),
            CommandContext{state, std::make_shared<const Host>(fake.host()), desktop});
    }

    // Calls `name` and runs the io_context until the reply arrives.
    CommandReply call(const std::string& name, const std::string& args = "{}") {
        // The reply is written through a reference to this local, which works because run() below
        // returns only when no work is left that could still call back. A command that answers at
        // once has filled it before the context runs at all.
        std::optional<CommandReply> got;
        dispatcher->invoke(name, json::parse(args), [&](CommandReply r) { got = std::move(r); });
        // An io_context that ran out of work stays stopped, and run() would then return at once
        // without doing anything. The restart is what lets one test make several calls in a row.
        io.restart();
        io.run();
        return reply_of(name, got);
    }

    // For calls that are expected to fail: gives the error text alone, ready to compare with the
    // exact wording.
    std::string error_of(const std::string& name, const std::string& args = "{}") {
        return failure_text(call(name, args));
    }

    // Members are destroyed in reverse order, so the dispatcher goes before the io_context whose
    // executor it was given, and the temporary directory goes last. Keep new members in an order
    // that preserves this.
    TempDir dir;
    FakeHost fake;
    asio::io_context io;
    std::shared_ptr<AppState> state;
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::optional<Dispatcher> dispatcher;
};

// The command table as the user interface knows it: every name, once.
TEST(CommandTable, HoldsEachOfTheCommandsOnce) {
    // The expected names come from a text file, one per line, whose path the build supplies as a
    // macro. An unreadable file yields no lines, which the size check below turns into a failure.
    std::ifstream in(ZUVO_APP_COMMAND_NAMES);
    std::set<std::string> expected;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            expected.insert(line);
    // Adding or removing a command means changing this number as well as the name file. Because a
    // set is counted, a name listed twice in the file would also leave the count short.
    ASSERT_EQ(expected.size(), 209u);
    std::set<std::string> actual;
    // The entry is taken by reference because find_command has to return the address of this very
    // entry; a copy would have another address. insert() reports false for a name already seen,
    // which catches duplicates that the set comparison below would hide.
    for (const auto& spec : command_table()) {
        EXPECT_TRUE(actual.insert(std::string(spec.name)).second) << spec.name << " twice";
        EXPECT_EQ(find_command(spec.name), &spec);
    }
    // Comparing whole sets fails both for a listed name the table lacks and for a table entry the
    // list lacks.
    EXPECT_EQ(actual, expected);
    // Exact and case-sensitive: no trimming, prefixes or folding.
    for (const char* near : {"Connect", "connect ", "connec", "", "fs_lis", "FS_LIST"})
        EXPECT_EQ(find_command(near), nullptr) << near;
}

// A command that answers at once does so on the caller's thread, inside invoke. Marking a further
// command this way therefore has to be a deliberate choice that also changes this list.
TEST(CommandTable, OnlyTheFourAppFactsAnswerAtOnce) {
    std::set<std::string> at_once;
    for (const auto& spec : command_table())
        if (spec.runs == Runs::at_once)
            at_once.insert(std::string(spec.name));
    EXPECT_EQ(at_once, (std::set<std::string>{"get_app_artifact_kind", "get_app_platform",
                                              "get_app_build_date", "get_app_version"}));
}

TEST_F(DispatcherTest, UnknownNamesAreRejectedWithTheNameAsReceived) {
    for (const char* name : {"Connect", "connect ", "connec", "get_app_version\n"}) {
        std::optional<CommandReply> got;
        // The context is not run here, so a reply can only have come from inside invoke.
        dispatcher->invoke(name, json::object{}, [&](CommandReply r) { got = std::move(r); });
        ASSERT_TRUE(got) << "an unknown name is answered before invoke returns";
        EXPECT_FALSE(got->ok);
        // The name is echoed unchanged, including stray white space: "connect " gives "Command
        // connect  not found" with two spaces, and the last case puts a line feed in the middle of
        // the message.
        EXPECT_EQ(got->value.as_string(), std::string("Command ") + name + " not found");
    }
}

TEST_F(DispatcherTest, AppFactsAnswerBeforeInvokeReturnsAndIgnoreArguments) {
    // The build date differs from build to build, so its expected text is taken from
    // app_build_date() itself; the pattern at the end of the test checks its form.
    const std::pair<const char*, std::string> cases[] = {
        {"get_app_version", "1.14.2"},
        {"get_app_artifact_kind", "app_installer"},
        {"get_app_build_date", std::string(app_build_date())},
        {"get_app_platform", "linux-x64-tar"},
    };
    for (const auto& [name, text] : cases) {
        std::optional<CommandReply> got;
        // None of these commands takes an argument, so an unknown key holding a list must not turn
        // into an argument error.
        dispatcher->invoke(name, json::parse(R"({"x":[1,2]})"),
                           [&](CommandReply r) { got = std::move(r); });
        ASSERT_TRUE(got) << name;
        EXPECT_TRUE(got->ok);
        EXPECT_EQ(got->value, json::value(json::string(text))) << name;
    }
    // The form is date, T, time and a closing Z, to the second, with no fraction and no numeric
    // offset.
    EXPECT_TRUE(std::regex_match(std::string(app_build_date()),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

TEST(AppPlatform, FollowsAppImageThenPackageTools) {
    struct Case {
        bool appimage;
        std::set<std::string> files;
        const char* expected;
    };
    // The order of the checks shows where several signs are present: APPIMAGE wins over dpkg, and
    // dpkg wins over rpm. With none of them the answer is the tar build.
    const Case cases[] = {
        {true, {"/usr/bin/dpkg"}, "linux-x64"},
        {false, {"/usr/bin/dpkg", "/usr/bin/rpm"}, "linux-x64-deb"},
        {false, {"/usr/bin/rpm"}, "linux-x64-rpm"},
        {false, {}, "linux-x64-tar"},
    };
    for (const auto& c : cases) {
        FakeHost f;
        // The variable is set to empty text on purpose: its presence decides, not its value.
        if (c.appimage)
            f.env["APPIMAGE"] = "";
        f.existing = c.files;
        EXPECT_EQ(app_platform(f.host()), c.expected);
    }
}

TEST_F(DispatcherTest, TaskCommandsNeverAnswerBeforeInvokeReturns) {
    std::optional<CommandReply> got;
    // Uses invoke directly because call() would run the context and hide whether the reply came
    // early. A missing required argument serves well here, since even that error has to wait for
    // the task.
    dispatcher->invoke("git_status", json::object{}, [&](CommandReply r) { got = std::move(r); });
    EXPECT_FALSE(got) << "arguments are read in the task, not on the caller's thread";
    io.run();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->value.as_string(), "invalid args `projectId` for command `git_status`: command "
                                      "git_status missing required key projectId");
}

// Argument reading across the kinds the commands take: arguments in, exact text out. A call
// whose arguments all read reaches a body that is not in this build yet.
TEST_F(DispatcherTest, ArgumentErrorsNameKeyCommandAndReason) {
    // The error column is shortened: the key in backquotes, " ... ", then the reason. The loop
    // below puts the repeated middle part back.
    struct Case {
        const char* command;
        const char* args;
        const char* error; // the reason after "invalid args `key` for command `name`: "; or
                           // "" when the arguments read and the body answers
    };
    // Limits are tried on both sides: 65535 fits u16 and 70000 does not; 4294967295 fits u32 and
    // one more does not. One above the u64 maximum no longer fits an integer when parsed, becomes
    // a double, and so is reported as a wrong type rather than a wrong value. A null is accepted
    // for optional text but not for required text, and unknown keys are ignored. A peer node may
    // be an object or an array of one or two elements.
    const Case cases[] = {
        // text and text?
        {"rename_node", R"({"name":"n"})",
         "`nodeId` ... command rename_node missing required key nodeId"},
        {"rename_node", R"({"nodeId":null,"name":"n"})",
         "`nodeId` ... invalid type: null, expected a string"},
        {"rename_node", R"({"nodeId":5,"name":"n"})",
         "`nodeId` ... invalid type: integer `5`, expected a string"},
        {"rename_node", R"({"nodeId":"a","name":"n","unknown":1})", ""},
        {"fs_list", R"({})", ""},
        {"fs_list", R"({"path":null,"nodeId":null})", ""},
        {"fs_list", R"({"path":7})", "`path` ... invalid type: integer `7`, expected a string"},
        // the first failing argument in the table's order wins
        {"git_commit", R"({"message":3})",
         "`projectId` ... command git_commit missing required key projectId"},
        // bool
        {"git_diff", R"({"projectId":"p","path":"x","staged":"yes"})",
         "`staged` ... invalid type: string \"yes\", expected a boolean"},
        // unsigned widths
        {"resize_pty", R"({"sessionId":"s","requestId":"r","rows":70000,"cols":80})",
         "`rows` ... invalid value: integer `70000`, expected u16"},
        {"resize_pty", R"({"sessionId":"s","requestId":"r","rows":65535,"cols":80})", ""},
        {"resize_pty", R"({"sessionId":"s","requestId":"r","rows":-1,"cols":80})",
         "`rows` ... invalid value: integer `-1`, expected u16"},
        {"resize_pty", R"({"sessionId":"s","requestId":"r","rows":2.5,"cols":80})",
         "`rows` ... invalid type: floating point `2.5`, expected u16"},
        {"get_daemon_log", R"({"lines":4294967296})",
         "`lines` ... invalid value: integer `4294967296`, expected u32"},
        {"probe_connection", R"({"timeoutMs":18446744073709551615})", ""},
        {"get_daemon_log", R"({"lines":4294967295})", ""},
        {"probe_connection", R"({"timeoutMs":-1})",
         "`timeoutMs` ... invalid value: integer `-1`, expected u64"},
        {"probe_connection", R"({"timeoutMs":18446744073709551616})",
         "`timeoutMs` ... invalid type: floating point `1.8446744073709552e19`, expected u64"},
        // lists, maps and maps of maps
        {"git_stage", R"({"projectId":"p","paths":["a",1]})",
         "`paths` ... invalid type: integer `1`, expected a string"},
        {"git_stage", R"({"projectId":"p","paths":"a"})",
         "`paths` ... invalid type: string \"a\", expected a sequence"},
        {"create_project", R"({"name":"n","workingDir":"/w","runAsUsers":{"a":"b","c":2}})",
         "`runAsUsers` ... invalid type: integer `2`, expected a string"},
        {"chat_approve_permissions", R"({"chatId":"c","requestIds":[],"answers":{"q":{"a":"b"}}})",
         ""},
        {"chat_approve_permissions", R"({"chatId":"c","requestIds":[],"answers":{"q":"b"}})",
         "`answers` ... invalid type: string \"b\", expected a map"},
        {"update_node_commands", R"({"nodeId":"n","commands":[1,{"x":null},null]})", ""},
        // records and enumerations read whole by their own readers
        {"chat_create", R"({"title":"t","provider":"gemini"})",
         "`provider` ... unknown variant `gemini`, expected one of `claude`, `codex`, `open_code`, "
         "`open_router`"},
        {"ssh_save", R"({})", "`connection` ... command ssh_save missing required key connection"},
        {"save_profile", R"({"profile":{"name":"a","token":"t"}})",
         "`profile` ... missing field `is_default`"},
        {"save_profile", R"({"profile":{"name":"a","token":"t","is_default":true}})", ""},
        {"save_project_runners", R"({"projectId":"p","entries":[{"id":"a","command":"c"}]})",
         "`entries` ... missing field `label`"},
        {"save_project_command_usage", R"({"projectId":"p","entries":[{"command":"ls"}]})",
         "`entries` ... missing field `count`"},
        {"connect", R"({"addresses":[],"token":"t","peerNodes":[["id","relay","extra"]]})",
         "`peerNodes` ... invalid length 3, expected fewer elements in array"},
        {"connect", R"({"addresses":[],"token":"t","peerNodes":[[]]})",
         "`peerNodes` ... invalid length 0, expected struct PeerNodeArg with 2 elements"},
        {"connect",
         R"({"addresses":[],"token":"t","peerNodes":[["id"],{"id":"x","relay_url":null}]})", ""},
        {"chat_send", R"({"chatId":"c","text":"","linkedNotes":[],"files":[{"name":"a"}]})",
         "`files` ... missing field `data_base64`"},
        // JSON values
        {"send_frontend_diagnostics_response", R"({"requestId":"r","lines":"x"})",
         "`lines` ... invalid type: string \"x\", expected a sequence"},
    };
    // Each case makes its own call, and the trace names command and arguments, because many of the
    // expected texts differ only in small details.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        std::string expected(c.error);
        if (expected.empty()) {
            // The arguments were read and the body ran: whatever it answers, it is no argument
            // error.
            const auto r = call(c.command, c.args);
            // The test for success comes first because a successful value need not be a string,
            // and as_string() throws on other kinds. A failure is fine here as long as the body
            // produced it, for instance for want of a connection.
            EXPECT_TRUE(r.ok || !std::string(r.value.as_string()).starts_with("invalid args"))
                << json::serialize(r.value);
            continue;
        }
        const std::string got = error_of(c.command, c.args);
        // Splits at the five characters of " ... ". For resize_pty, "`rows` ... invalid value:
        // integer `70000`, expected u16" becomes "invalid args `rows` for command `resize_pty`:
        // invalid value: integer `70000`, expected u16".
        const auto key_end = expected.find(" ... ");
        expected = "invalid args " + expected.substr(0, key_end) + " for command `" + c.command +
                   "`: " + expected.substr(key_end + 5);
        EXPECT_EQ(got, expected);
    }
}

// A bytes payload has no keys, so the first argument a command tries to read fails, even an
// optional one. fs_list accepts {} as JSON yet fails here on path.
TEST_F(DispatcherTest, BytePayloadFailsOnTheFirstArgumentOnly) {
    std::vector<CommandReply> got;
    // One callback serves all three calls, so replies are told apart only by position: they are
    // expected in the order of the calls.
    auto keep = [&](CommandReply r) { got.push_back(std::move(r)); };
    dispatcher->invoke_bytes("git_status", keep);
    dispatcher->invoke_bytes("fs_list", keep);       // optional arguments are read all the same
    dispatcher->invoke_bytes("request_client_artifact_list", keep); // reads nothing
    io.run();
    // Asserted, not just expected, because the lines below index into the list.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].value.as_string(),
              "invalid args `projectId` for command `git_status`: command git_status expected a "
              "value for key projectId but the IPC call used a bytes payload");
    EXPECT_EQ(got[1].value.as_string(),
              "invalid args `path` for command `fs_list`: command fs_list expected a value for "
              "key path but the IPC call used a bytes payload");
    EXPECT_EQ(got[2].value.as_string(), "not connected to daemon"); // ran: no argument read
}

// A connection whose sends wait until the test lets them through.
class HeldConnection final : public LiveConnection {
public:
    // The timer is set to the end of time and so does not expire during a test; only cancel() ends
    // a wait on it. cancel() wakes just the waits already begun, so a send started afterwards
    // would be held again.
    explicit HeldConnection(asio::any_io_executor ex)
        : gate(ex, asio::steady_timer::time_point::max()) {}
    std::uint64_t generation() const override { return 1; }
    void abort_tasks() override {}
    asio::awaitable<util::Result<void>> send_text(std::string json) override {
        // as_tuple hands the cancellation back as a value. With plain use_awaitable the cancelled
        // wait would throw, and the text would not be recorded.
        co_await gate.async_wait(asio::as_tuple(asio::use_awaitable));
        // Recorded only after the gate opens, so an entry here means the send was let through, not
        // merely started.
        sent.push_back(std::move(json));
        co_return util::Result<void>{};
    }
    asio::steady_timer gate;
    std::vector<std::string> sent;
};

TEST_F(DispatcherTest, DiagnosticsResponseChecksIdThenConnectionThenQueues) {
    // There is no connection yet either, so getting the id error shows that the id is checked
    // first. The position in the message counts from 1.
    EXPECT_EQ(error_of("send_frontend_diagnostics_response", R"({"requestId":"nope","lines":[]})"),
              "invalid request_id: invalid character: expected an optional prefix of `urn:uuid:` "
              "followed by [0-9a-fA-F-], found `n` at 1");
    // A fragment without braces, so each call below can join it to different lines and error
    // values.
    const char* id = R"("requestId":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b")";
    EXPECT_EQ(error_of("send_frontend_diagnostics_response",
                       std::string("{") + id + R"(,"lines":["a"]})"),
              "not connected to daemon");

    // The test keeps its own pointer to open the gate and read what was sent. Once the connection
    // is installed, the same command gets past the "not connected" answer.
    auto conn = std::make_shared<HeldConnection>(io.get_executor());
    state->install_connection(conn, state->begin_attempt());
    std::optional<CommandReply> waiting, later;
    // call() cannot be used here: it runs the context until no work is left, and the held send
    // would keep it waiting.
    dispatcher->invoke("send_frontend_diagnostics_response",
                       json::parse(std::string("{") + id + R"(,"lines":["a","b"],"error":null})"),
                       [&](CommandReply r) { waiting = std::move(r); });
    dispatcher->invoke("load_project_usage", json::object{},
                       [&](CommandReply r) { later = std::move(r); });
    // A body that waits does not hold back a command called after it.
    io.restart();
    // Runs one handler at a time and stops as soon as the second command has replied. run() would
    // block on the closed gate instead.
    while (!later && io.run_one() > 0) {
    }
    // The first command is still waiting although the second, called after it, is done, so the two
    // were not run strictly one after the other.
    EXPECT_FALSE(waiting);
    EXPECT_TRUE(later->ok);
    // The gate has to open before the context runs again, or run() would not return.
    conn->gate.cancel();
    io.restart();
    io.run();
    ASSERT_TRUE(waiting);
    EXPECT_TRUE(waiting->ok);
    EXPECT_TRUE(waiting->value.is_null());
    ASSERT_EQ(conn->sent.size(), 1u);
    // The null error is left out of the message rather than sent as null, and the keys have a
    // fixed order, since the text is compared as a whole.
    EXPECT_EQ(conn->sent[0], R"({"type":"frontend_diagnostics_response",)"
                             R"("request_id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b",)"
                             R"("lines":["a","b"]})");
}

TEST_F(DispatcherTest, ProjectStateCommandsRoundTripThroughTheFile) {
    // A fixed clock of 1700 ms makes the stored time predictable. The dispatcher is rebuilt
    // afterwards so that its Host is made from the changed fake.
    fake.now = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700));
    dispatcher.emplace(io.get_executor(),
                       CommandContext{state, std::make_shared<const Host>(fake.host())});
    auto r = call("record_project_usage", R"({"projectId":"p1"})");
    ASSERT_TRUE(r.ok) << json::serialize(r.value);
    // Recording replies with the project's new entry alone, while loading replies with a map from
    // project id to entry.
    EXPECT_EQ(json::serialize(r.value), R"({"count":1,"last_used_at_ms":1700})");
    EXPECT_EQ(json::serialize(call("load_project_usage").value),
              R"({"p1":{"count":1,"last_used_at_ms":1700}})");
    EXPECT_TRUE(call("forget_project_usage", R"({"projectId":"p1"})").ok);
    EXPECT_EQ(json::serialize(call("load_project_usage").value), "{}");

    // Commands are trimmed and then merged: " ls " with 2 and "ls" with 3 become one entry with
    // count 5, pinned because one of the two was. The blank command disappears together with its
    // count of 9.
    ASSERT_TRUE(call("save_project_command_usage",
                     R"({"projectId":"p","entries":[{"command":" ls ","count":2},)"
                     R"({"command":"ls","count":3,"pinned":true},{"command":"  ","count":9}]})")
                    .ok);
    EXPECT_EQ(json::serialize(call("load_project_command_usage", R"({"projectId":"p"})").value),
              R"([{"command":"ls","count":5,"pinned":true}])");
    ASSERT_TRUE(
        call(
            "save_project_runners",
            R"({"projectId":"p","entries":[{"id":"a","label":"A","command":"make","custom":true}]})")
            .ok);
    // The fields not given come back filled in: cwd as empty text and pinned as false.
    EXPECT_EQ(json::serialize(call("load_project_runners", R"({"projectId":"p"})").value),
              R"([{"id":"a","label":"A","command":"make","cwd":"","custom":true,"pinned":false}])");
    EXPECT_TRUE(fs::exists(dir.path() / ".config/zuvo/project-ui-state.json"));
}

TEST_F(DispatcherTest, ProjectStateSaveFailureIsTheCommandsError) {
    // Creates a directory where the state file belongs, with another directory inside it, so no
    // file can be written or moved to that path. This fails without relying on permissions, which
    // would not stop a test run as root.
    fs::create_directories(dir.path() / ".config/zuvo/project-ui-state.json/occupied");
    EXPECT_EQ(error_of("record_project_usage", R"({"projectId":"p"})"),
              "failed to write " + (dir.path() / ".config/zuvo/project-ui-state.json").string());
}

// Notification arguments are all read before anything is shown.
TEST_F(DispatcherTest, NotificationsShowWhatWasAskedOnceTheirArgumentsRead) {
    // Here the errors are written out in full, unlike the shortened ones of the argument test.
    struct Case {
        const char* args;
        const char* error; // "" when the notification is shown
    };
    // The faulty arguments come after or between good ones, so showing a notification before the
    // last argument is read would be noticed. Empty target text is accepted, and an unknown key is
    // ignored.
    const Case cases[] = {
        {R"({"title":"T","body":"B","target":"","silent":false})", ""},
        {R"({"title":"Agent idle","body":"b","target":"chat:42","silent":true,"extra":1})", ""},
        {R"({"title":"T","body":"B","target":"x"})",
         "invalid args `silent` for command `show_native_notification`: command "
         "show_native_notification missing required key silent"},
        {R"({"title":"T","body":"B","target":"x","silent":"yes"})",
         "invalid args `silent` for command `show_native_notification`: invalid type: string "
         "\"yes\", expected a boolean"},
        {R"({"title":"T","body":null,"target":"x","silent":true})",
         "invalid args `body` for command `show_native_notification`: invalid type: null, "
         "expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // Starts each case with an empty record, so the size checks below speak of this call
        // alone.
        desktop->shown.clear();
        const auto r = call("show_native_notification", c.args);
        // Looks at the first character: it is the terminating zero, and so false, exactly when the
        // text is empty.
        if (*c.error) {
            EXPECT_EQ(r.value, json::value(c.error));
            EXPECT_TRUE(desktop->shown.empty());
        } else {
            EXPECT_TRUE(r.ok);
            EXPECT_TRUE(r.value.is_null());
            ASSERT_EQ(desktop->shown.size(), 1u);
        }
    }
    EXPECT_EQ(desktop->shown[0].title, "Agent idle");
    EXPECT_EQ(desktop->shown[0].body, "b");
    EXPECT_EQ(desktop->shown[0].target, "chat:42");
    EXPECT_TRUE(desktop->shown[0].silent);
}

TEST_F(DispatcherTest, FocusAsksTheDesktopAndAnswersNullEvenWithoutAWindow) {
    auto r = call("focus_main_window", R"({"ignored":1})");
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.value.is_null());
    EXPECT_EQ(desktop->focused, 1);
    // This context is given no desktop. Focusing still succeeds as if there were nothing to do,
    // whereas a notification that cannot be shown says so in its reply.
    dispatcher.emplace(io.get_executor(),
                       CommandContext{state, std::make_shared<const Host>(fake.host())});
    EXPECT_TRUE(call("focus_main_window").ok);
    EXPECT_EQ(
        call("show_native_notification", R"({"title":"T","body":"B","target":"","silent":false})")
            .value,
        json::value(not_available));
}

// Plug-in calls go to the plug-ins and never to the command table, even when the rest of the
// name is a command's.
TEST_F(DispatcherTest, PluginCallsNeverReachTheTable) {
    Plugins plugins;
    std::vector<std::string> seen;
    // Registered under the full name, prefix included, and ending in the name of a real command,
    // so a dispatcher that stripped the prefix would reach the wrong one. The handler notes each
    // run and replies before it returns.
    plugins.add("plugin:x|get_app_version", [&](json::value, CommandInvoker::Reply reply) {
        seen.push_back("x");
        reply(CommandReply::success("from the plug-in"));
    });
    dispatcher.emplace(io.get_executor(),
                       CommandContext{state, std::make_shared<const Host>(fake.host())}, &plugins);
    EXPECT_EQ(call("plugin:x|get_app_version").value, "from the plug-in");
    // No plug-in has this name. The call is answered like an unknown command and does not fall
    // back to get_app_version in the table.
    EXPECT_EQ(error_of("plugin:get_app_version"), "Command plugin:get_app_version not found");
    EXPECT_EQ(call("get_app_version").value, "1.14.2");
    // A single entry shows that neither the unmatched plug-in name nor the plain command name
    // reached the handler.
    EXPECT_EQ(seen, std::vector<std::string>{"x"});
}

} // namespace
} // namespace zuvo::app::commands
