/*
 * Feeds JSON server messages through the protocol parser into `dispatch_event` and compares what
 * comes out: the emitted events, the session cache in `AppState`, and the replies handed to
 * waiting commands. The `EventsTest` fixture holds one state, one recording sink and one list of
 * answers, which all messages fed within a test share. Table tests list a message and the exact
 * event texts it must give. Coroutine tests first put a oneshot sender into a reply slot, then
 * feed messages, then await the receiver, because a reply that arrives before its waiter has
 * nobody to complete. A few pure helpers, such as the error policy and the address filters, are
 * called directly without the fixture.
 */
#include "ws/events.hpp"

#include "local/profiles.hpp"
#include "support.hpp"

#include <zuvo/protocol/messages.hpp>
#include <zuvo/protocol/value_writer.hpp>

#include <fmt/format.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <sstream>

namespace zuvo::app::ws {
namespace events_test {

namespace asio = boost::asio;
using testing::FakeHost;
using testing::TempDir;

// Events as "name payload-text", in order; `on_emit` runs before each is recorded.
struct RecordingSink : EventSink {
    // Compared byte for byte, so key order, explicit nulls and number formatting in the payload
    // all count. The list grows over a whole test unless `run_table` clears it between cases.
    std::vector<std::string> events;
    // Gets the event name only. Tests use it to look at the state at the very moment of the emit,
    // which is how they prove that a reply or a cache change came before its event.
    std::function<void(const std::string&)> on_emit;
    void emit(std::string name, boost::json::value payload) override {
        // Most tests leave the callback empty, and calling an empty `std::function` throws
        // `std::bad_function_call`.
        if (on_emit)
            on_emit(name);
        // Recording happens after the callback, so inside `on_emit` the current event is not yet
        // in `events`.
        events.push_back(name + " " + boost::json::serialize(payload));
    }
    // Runs the callback at once on the caller's stack, so nothing is queued until an interface is
    // ready.
    void when_ready(std::function<void()> ready) override { ready(); }
};

// Besides naming a session, this value also serves as request, chat and message id in places where
// the message merely needs a well-formed UUID.
const std::string sid = "6f1c2a4e-0000-4000-8000-000000000001";
// Differs from `sid` in its last digit alone, so a comparison that does not look at the whole id
// would mix the two sessions up.
const std::string sid2 = "6f1c2a4e-0000-4000-8000-000000000002";
// `extra` is pasted directly behind the last field, so it must be empty or begin with a comma, as
// in `,"name":"n"`. Without the comma the text is not valid JSON and `feed` reports a parse
// failure.
std::string session_json(const std::string& id, const std::string& extra = "") {
    return R"({"id":")" + id +
           R"(","mode":"pty","working_dir":"/w","created_at":"2026-12-01T10:00:00Z",)"
           R"("last_active":"2026-12-01T10:00:00Z","attached_clients":0)" +
           extra + "}";
}
// The session record as the writer gives it back (keys in byte order).
std::string session_out(const std::string& id, const std::string& extra = "") {
    // The bare record is wrapped in a `session_created` message because the parser reads whole
    // messages. Going through the real parser and serializer fills in the optional fields that
    // `session_json` leaves out, so the expected text need not list them by hand.
    auto v = protocol::from_str<protocol::ServerMessage>(
        R"({"type":"session_created","session":)" + session_json(id, extra) + "}");
    return boost::json::serialize(
        protocol::to_json_value(protocol::get<protocol::msg::SessionCreated>(v.value()).session));
}

// GoogleTest builds a new fixture for each test, so nothing leaks from one test to the next.
// Within one test, however, cached sessions, waiters and answers persist from one `feed` to the
// following one, and also across the cases of a table.
class EventsTest : public ::testing::Test {
protected:
    // Declared first and therefore destroyed last, after the members whose paths point below it.
    TempDir tmp;
    FakeHost fake;
    Host host;
    AppState state{{}};
    RecordingSink sink;
    // Pairs of connection generation and JSON text, in the order `ctx.answer` was called. Replies
    // to the daemon land here, while events for the interface land in `sink.events`, so a test can
    // tell the two routes apart.
    std::vector<std::pair<std::uint64_t, std::string>> answers;
    // The initializer names `state`, `sink` and `host`, so these have to stay declared above it:
    // members are constructed in declaration order. `generation`, `answer` and `artifact_dir` are
    // filled in by `SetUp`; `read_log` is left to the test that needs it.
    EventContext ctx{state, sink, host};

    // The home directory and environment are set on `fake` before `fake.host()` is called, so the
    // resulting host starts out with the temporary paths.
    void SetUp() override {
        fake.home = tmp.path();
        // The XDG variables name the base directories for configuration and data. Pointing them
        // below `tmp` keeps paths derived from them out of the real home directory of whoever runs
        // the tests.
        fake.env["XDG_CONFIG_HOME"] = (tmp / "config").string();
        fake.env["XDG_DATA_HOME"] = (tmp / "data").string();
        host = fake.host();
        // A value other than zero, so that `AppLogRequestIsAnsweredOnTheConnectionThatAsked` can
        // recognise it when it comes back as the first half of an answer.
        ctx.generation = 7;
        ctx.answer = [this](std::uint64_t g, std::string json) {
            answers.emplace_back(g, std::move(json));
        };
        // The return type is spelled out because `tmp / "dl"` is a plain path and the callback has
        // to return a `Result`.
        ctx.artifact_dir = [this]() -> util::Result<std::filesystem::path> {
            return tmp / "dl";
        };
    }

    // Parses one message and dispatches it on the calling thread; callers read `sink.events` and
    // `state` right after it returns. `ASSERT_TRUE` leaves only this helper, not the calling test:
    // on a parse failure nothing is dispatched, the test is marked as failed, and the caller
    // carries on with its next line.
    void feed(const std::string& text) {
        auto m = protocol::from_str<protocol::ServerMessage>(text);
        ASSERT_TRUE(m) << m.error().message << " in " << text;
        dispatch_event(ctx, std::move(m.value()));
    }

    // `in` is the message as it would arrive, `out` the complete list of events it must cause, in
    // order. An empty `out` claims that the message causes no event at all, not that events are
    // ignored.
    struct Case {
        const char* name;
        std::string in;
        std::vector<std::string> out;
    };
    // Clears the recorded events before each case but leaves `state` alone, so a case that changes
    // the cache is seen by the cases below it. Keep that in mind when reordering a table.
    void run_table(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            // Adds the case name to any failure inside this iteration, including a parse failure
            // reported from within `feed`.
            SCOPED_TRACE(c.name);
            sink.events.clear();
            feed(c.in);
            EXPECT_EQ(sink.events, c.out);
        }
    }
};

// Runs a coroutine body on a private io_context.
template <class F> void run_async(F body) {
    // `body` is a by-value parameter and so lives until `io.run()` has returned. That matters
    // because the bodies are capturing lambdas: a suspended coroutine reaches its captures through
    // the lambda object, which must therefore outlive the coroutine.
    asio::io_context io;
    std::exception_ptr error;
    // The completion handler gets a null pointer when the coroutine ends normally and the escaped
    // exception otherwise. Storing it lets the caller rethrow outside the event loop, where
    // GoogleTest reports it as a failure of the test.
    asio::co_spawn(io, body(io.get_executor()), [&](std::exception_ptr e) { error = e; });
    io.run();
    if (error)
        std::rethrow_exception(error);
}

// Sorts the positions of the routing table and compares them with 0 to size - 1. A missing
// variant, a repeated one and a position out of range each break the equality. For three variants,
// {2, 0, 1} sorts to {0, 1, 2} and passes, while {0, 1, 1} fails although its length is right.
// Variants that emit nothing need a line as well.
TEST(EventTable, EveryVariantHasExactlyOneLine) {
    auto positions = routed_positions();
    std::sort(positions.begin(), positions.end());
    std::vector<std::size_t> all(protocol::ServerMessageVariant::size);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(positions, all);
}

// No command is waiting here, so the table shows the plain event for each message. The two
// cluster-mode texts are hidden only when they are the entire message; the same words behind an "x
// " are shown. The unknown tag also has to pass the assertion in `feed`, which means the parser
// accepts it as a message instead of failing.
TEST_F(EventsTest, ConnectionLevelMessages) {
    run_table({
        {"redirect without waiter", R"({"type":"redirect","leader_address":"10.0.0.1:9178"})",
         {R"(zuvo:redirect {"leader_address":"10.0.0.1:9178"})"}},
        {"error shown", R"({"type":"error","message":"boom"})",
         {R"(zuvo:error {"message":"boom"})"}},
        {"cluster-mode error hidden", R"({"type":"error","message":"not in cluster mode"})", {}},
        {"other cluster-mode text hidden",
         R"({"type":"error","message":"cluster mode not enabled"})", {}},
        {"cluster-mode text inside another is shown",
         R"({"type":"error","message":"x not in cluster mode"})",
         {R"(zuvo:error {"message":"x not in cluster mode"})"}},
        {"client notice is the record itself",
         R"({"type":"client_notice","notice":{"level":"warning","code":"cluster_owner_lookup","message":"owner unknown"}})",
         {R"(zuvo:client-notice {"code":"cluster_owner_lookup","level":"warning","message":"owner unknown"})"}},
        {"keepalive ack unrouted", R"({"type":"keepalive_ack"})", {}},
        {"unknown tag", R"({"type":"no_such_message","x":1})", {}},
        {"auth result dropped", R"({"type":"auth_result","success":true})", {}},
        {"output as text is unrouted",
         R"({"type":"output","session_id":")" + sid + R"(","data":"hi","seq":3})", {}},
    });
}

// Two commands wait at once: a project deletion stored without an id and a session kill bound to
// `sid`. The redirect is used up by the deletion, and because a waiter took it, the
// `zuvo:redirect` event of the waiterless case does not appear.
TEST_F(EventsTest, RedirectGoesToTheFirstWaiterOnlyAndThenNoEvent) {
    run_async([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto [del_tx, del_rx] = util::make_oneshot<util::Result<void>>(ex);
        auto [kill_tx, kill_rx] = util::make_oneshot<util::Result<void>>(ex);
        state.pending_delete_project.put(std::move(del_tx));
        state.pending_kill_session.put(std::move(kill_tx), sid);
        feed(R"({"type":"redirect","leader_address":"10.0.0.9:9178"})");
        EXPECT_TRUE(sink.events.empty());
        auto got = co_await del_rx.receive();
        // There are two levels to check. `got` is empty if no value arrived, and `*got` is false
        // if the value is an error. A redirect is thus delivered as a failed command whose message
        // is "redirect:" followed by the leader address, which the waiting side can split off
        // again.
        EXPECT_TRUE(got && !*got && got->error().message() == "redirect:10.0.0.9:9178");
        // The kill command still waits for its own session.
        feed(R"({"type":"session_killed","session_id":")" + sid + R"("})");
        // Success here proves that the redirect did not complete the kill waiter: a oneshot
        // delivers one value, so an earlier redirect error would have been received instead.
        auto killed = co_await kill_rx.receive();
        EXPECT_TRUE(killed && *killed);
    });
}

// An error text that contains a session id is about an existing session, so it must not fail a
// command that waits for a new one. The create-project waiter has no such exemption and gets the
// first error. The second error contains no valid UUID and so completes the new-session waiter
// that the first one passed over.
TEST_F(EventsTest, ErrorNamingASessionSparesTheNewSessionWaiter) {
    run_async([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto [ns_tx, ns_rx] = util::make_oneshot<util::Result<std::string>>(ex);
        auto [cp_tx, cp_rx] = util::make_oneshot<util::Result<void>>(ex);
        state.pending_new_session.put(std::move(ns_tx));
        state.pending_create_project.put(std::move(cp_tx));
        feed(R"({"type":"error","message":"session )" + sid + R"( not found"})");
        auto cp = co_await cp_rx.receive();
        EXPECT_TRUE(cp && !*cp);
        // 36 dashes are no UUID: this error reaches the waiting new-session command.
        feed(R"({"type":"error","message":"bad ------------------------------------ x"})");
        auto ns = co_await ns_rx.receive();
        EXPECT_TRUE(ns && !*ns && ns->error().message().starts_with("bad -"));
        // Both errors were also emitted as events. Unlike a redirect, an error is still shown when
        // a waiter has received it.
        EXPECT_EQ(sink.events.size(), 2u);
    });
}

// The two flags are independent. `complete_new_session` turns false when the text contains a
// separate run of characters that is a valid UUID; `emit_error` turns false for exactly the two
// cluster-mode texts, compared with case. `sid` is 36 bytes long, so "session " + `sid` + " gone"
// spares the new-session waiter, while one more digit gives a 37-byte run that is no UUID and the
// waiter is completed. Hex digits in upper case count too.
TEST(ErrorPolicy, UuidRunsAndClusterTexts) {
    struct Case {
        std::string text;
        bool complete_new_session, emit;
    } cases[] = {
        {"", true, true},
        {"not in cluster mode", true, false},
        {"cluster mode not enabled", true, false},
        {"Not in cluster mode", true, true},
        {"session " + sid + " gone", false, true},
        {"session " + sid + "0 gone", true, true}, // a 37-byte run
        {"id=" + sid, false, true},                // "=" separates
        {"id:" + std::string(36, '-'), true, true},
        {"\xC3\xA9" + sid + "\xC3\xA9", false, true}, // non-ASCII separates
        {"6F1C2A4E-0000-4000-8000-000000000001", false, true},
    };
    // The input text itself is the trace label, since these cases carry no name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto p = server_error_policy(c.text);
        EXPECT_EQ(p.complete_new_session, c.complete_new_session);
        EXPECT_EQ(p.emit_error, c.emit);
    }
}

// Optional fields missing from the message appear as explicit nulls in the payload, for example
// `exit_code` and `request_id`, so the receiving side finds the same keys each time. An absent
// `last_seq` in a history is the exception shown here: it becomes 0. `session_unknown` is reported
// under the name of a kill, since in both cases the session no longer exists for the client.
TEST_F(EventsTest, SessionAndTerminalMessages) {
    run_table({
        {"pty resize boundary without request id",
         R"({"type":"pty_resize_boundary","session_id":")" + sid +
             R"(","seq":9,"cols":80,"rows":24})",
         {R"(zuvo:pty-resize-boundary {"cols":80,"request_id":null,"rows":24,"seq":9,"session_id":")" +
          sid + R"("})"}},
        {"resync", R"({"type":"resync_required","session_id":")" + sid + R"(","last_seq":41})",
         {R"(zuvo:resync-required {"last_seq":41,"session_id":")" + sid + R"("})"}},
        {"completed without exit code",
         R"({"type":"session_completed","session_id":")" + sid + R"("})",
         {R"(zuvo:session-completed {"exit_code":null,"session_id":")" + sid + R"("})"}},
        {"login prompt",
         R"({"type":"agent_login_prompt","session_id":")" + sid +
             R"(","provider":"claude","url":"https://x","needs_code":true})",
         {R"(zuvo:agent-login-prompt {"needs_code":true,"provider":"claude","session_id":")" +
          sid + R"(","url":"https://x","user_code":null})"}},
        {"agent idle",
         R"({"type":"agent_idle","session_id":")" + sid + R"(","working_dir":"/w","detail":"d"})",
         {R"(zuvo:agent-idle {"chat_id":null,"detail":"d","session_id":")" + sid +
          R"(","session_name":null,"working_dir":"/w"})"}},
        {"unknown session reads as killed",
         R"({"type":"session_unknown","session_id":")" + sid + R"("})",
         {R"(zuvo:session-killed {"session_id":")" + sid + R"("})"}},
        {"history with absent numbers",
         R"({"type":"session_history","session_id":")" + sid + R"(","lines":["a"],"more":false})",
         {R"(zuvo:session-history {"generation":null,"last_seq":0,"lines":["a"],"more":false,"session_id":")" +
          sid + R"(","start_row":null,"total_rows":null})"}},
        {"terminal opened leaves the cache",
         R"({"type":"terminal_opened","session":)" + session_json(sid) + "}",
         {"zuvo:terminal-opened {\"session\":" + session_out(sid) + "}"}},
        {"export dropped", R"({"type":"session_export","session_id":")" + sid +
                               R"(","filename":"x","content":""})",
         {}},
    });
    // This check covers the whole table, whose cases share one state. It says something about
    // `terminal_opened` because no case after it removes a session; if `session_unknown` for the
    // same id were moved below it, a wrongly cached entry would be gone before this line.
    EXPECT_TRUE(state.sessions().empty());
}

// Walks one cache through a list, an append, field updates and removals. The entries are addressed
// by index, so the order established by the first two messages, `sid`, `sid2`, `sid`, matters for
// all checks down to the kill.
TEST_F(EventsTest, SessionCacheFollowsTheMessages) {
    feed(R"({"type":"session_list","sessions":[)" + session_json(sid) + "," + session_json(sid2) +
         "]}");
    // The id is already cached. A creation appends without looking for an existing entry, which
    // gives the duplicate that the later checks rely on.
    feed(R"({"type":"session_created","session":)" + session_json(sid) + "}");
    // An `ASSERT` because the lines below index up to 2 and must not run on a shorter list.
    ASSERT_EQ(state.sessions().size(), 3u);
    feed(R"({"type":"session_tags_updated","session_id":")" + sid + R"(","tags":["t"]})");
    feed(R"({"type":"session_claimed","session_id":")" + sid2 + R"(","claimed_by":"me"})");
    // `auto` makes this a snapshot. Changes made by later messages are visible only through a new
    // call to `state.sessions()`.
    auto list = state.sessions();
    EXPECT_EQ(list[0].tags, std::vector<std::string>{"t"});
    EXPECT_TRUE(list[2].tags.empty()); // only the first entry with the id
    EXPECT_EQ(list[1].claimed_by, "me");
    // Leaving out `claimed_by` means that the claim is released: the cached value is cleared
    // instead of being kept, and the event carries null.
    feed(R"({"type":"session_claimed","session_id":")" + sid2 + R"("})");
    EXPECT_EQ(state.sessions()[1].claimed_by, std::nullopt);
    EXPECT_EQ(sink.events.back(),
              R"(zuvo:session-claimed {"claim_id":null,"claimed_by":null,"session_id":")" + sid2 +
                  R"("})");
    // The record is replaced in place. The entry is still found at index 1, so an update does not
    // move a session to the end of the list.
    feed(R"({"type":"session_updated","session":)" + session_json(sid2, R"(,"name":"n")") + "}");
    EXPECT_EQ(state.sessions()[1].name, "n");
    feed(R"({"type":"attached","session_id":")" + sid + R"("})");
    EXPECT_TRUE(state.is_attached(*protocol::parse_uuid(sid)));
    // One kill removes both entries of the id and its attachment.
    feed(R"({"type":"session_killed","session_id":")" + sid + R"("})");
    // Three entries minus the two with id `sid` leaves one. Tag updates stop at the first match,
    // but a kill must take out all matches, or a dead session would stay in the list.
    ASSERT_EQ(state.sessions().size(), 1u);
    EXPECT_EQ(state.sessions()[0].id.to_string(), sid2);
    EXPECT_FALSE(state.is_attached(*protocol::parse_uuid(sid)));
    // An update for an id not cached appends nothing.
    feed(R"({"type":"session_updated","session":)" + session_json(sid) + "}");
    EXPECT_EQ(state.sessions().size(), 1u);
}

// The order matters to the interface: when an event arrives, the command it belongs to must
// already be answered and the cache must already hold the change. The test observes this from
// inside the emit, where a reversed order would still show a filled slot or an empty cache.
TEST_F(EventsTest, RepliesAreCompletedBeforeTheirEvents) {
    run_async([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto [ns_tx, ns_rx] = util::make_oneshot<util::Result<std::string>>(ex);
        auto [f_tx, f_rx] = util::make_oneshot<util::Result<std::string>>(ex);
        auto [a_tx, a_rx] = util::make_oneshot<std::vector<std::string>>(ex);
        state.pending_new_session.put(std::move(ns_tx));
        state.pending_session_files.insert("r1", std::move(f_tx));
        state.pending_local_addresses.put(std::move(a_tx));
        std::vector<std::string> seen_at_emit;
        // `take()` hands out the waiter and empties the slot, so `!take()` is true when nobody was
        // waiting any more. The texts differ by how they are made: `fmt` prints a bool as "true",
        // while `std::to_string` promotes it to int and gives "1". The last "1" expected below
        // therefore means an empty slot and is not a count, whereas the numbers for
        // `pending_session_files` are real sizes.
        sink.on_emit = [&](const std::string& name) {
            // At each event, its slot is already empty and the cache already changed.
            if (name == "zuvo:session-created")
                seen_at_emit.push_back(fmt::format("{} {}", !state.pending_new_session.take(),
                                                   state.sessions().size()));
            if (name == "zuvo:session-file-saved")
                seen_at_emit.push_back(std::to_string(state.pending_session_files.size()));
            if (name == "zuvo:local-addresses")
                seen_at_emit.push_back(std::to_string(!state.pending_local_addresses.take()));
        };
        // A reply for another request comes first and leaves the waiter alone.
        feed(R"({"type":"session_file_saved","session_id":")" + sid +
             R"(","request_id":"r0","path":"/other"})");
        // Session files are kept in a map by request id, so several downloads can wait together.
        // The reply for r0 finds no entry, emits its event all the same and must leave r1 in
        // place.
        EXPECT_EQ(state.pending_session_files.size(), 1u);
        feed(R"({"type":"session_created","session":)" + session_json(sid) + "}");
        feed(R"({"type":"session_file_saved","session_id":")" + sid +
             R"(","request_id":"r1","path":"/tmp/x.log"})");
        feed(R"({"type":"local_addresses","addresses":["10.0.0.2"]})");
        // r0 leaves r1 waiting; then each slot is empty when its event goes out.
        EXPECT_EQ(seen_at_emit, (std::vector<std::string>{"1", "true 1", "0", "1"}));
        // The replies were sent while the messages were fed, and each oneshot keeps its value
        // until it is received. Awaiting after the last `feed` therefore loses nothing.
        auto ns = co_await ns_rx.receive();
        // Three levels: a value arrived, it is no error, and the string inside is the id of the
        // new session as text.
        EXPECT_TRUE(ns && *ns && **ns == sid);
        auto f = co_await f_rx.receive();
        EXPECT_TRUE(f && *f && **f == "/tmp/x.log");
        auto a = co_await a_rx.receive();
        // One level fewer than above, because this waiter's type is a plain list without a
        // `Result`.
        EXPECT_TRUE(a && *a == std::vector<std::string>{"10.0.0.2"});
        EXPECT_EQ(sink.events.back(), R"(zuvo:local-addresses {"addresses":["10.0.0.2"]})");
    });
}

// The kill waiter was stored together with its session id and is completed only by a message about
// that id.
TEST_F(EventsTest, KillOfAnotherSessionLeavesTheWaiter) {
    run_async([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto [k_tx, k_rx] = util::make_oneshot<util::Result<void>>(ex);
        state.pending_kill_session.put(std::move(k_tx), sid);
        feed(R"({"type":"session_killed","session_id":")" + sid2 + R"("})");
        // The event for the other session is emitted even though no command was waiting for it.
        EXPECT_EQ(sink.events.size(), 1u);
        // A session the daemon does not know counts as a successful kill: the command wanted it
        // gone, and it is. Without this rule, killing a session that had already ended would leave
        // the command waiting.
        feed(R"({"type":"session_unknown","session_id":")" + sid + R"("})");
        auto k = co_await k_rx.receive();
        EXPECT_TRUE(k && *k);
    });
}

// The error finds its waiter by request id and arrives with the daemon's message unchanged. The
// event goes out in addition, so the interface learns of the failure too.
TEST_F(EventsTest, FileErrorReachesItsRequest) {
    run_async([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto [f_tx, f_rx] = util::make_oneshot<util::Result<std::string>>(ex);
        state.pending_session_files.insert("r9", std::move(f_tx));
        feed(R"({"type":"session_file_error","session_id":")" + sid +
             R"(","request_id":"r9","message":"disk full"})");
        auto f = co_await f_rx.receive();
        EXPECT_TRUE(f && !*f && f->error().message() == "disk full");
        EXPECT_EQ(sink.events.back(),
                  R"(zuvo:session-file-error {"message":"disk full","request_id":"r9","session_id":")" +
                      sid + R"("})");
    });
}

const std::string node = "11111111-2222-4333-8444-555555555555";
// `peers` is pasted between the brackets of a JSON array: one object, several separated by commas,
// or nothing.
std::string cluster_json(const std::string& peers) {
    return R"({"type":"cluster_status","cluster":{"node_id":")" + node + R"(","peers":[)" + peers +
           "]}}";
}
// `address` and `peer` are plain text and get their quotes here. `addresses` is inserted as it is
// and has to be a complete JSON array.
std::string node_json(const std::string& address, const std::string& peer,
                      const std::string& addresses) {
    return R"({"id":")" + node + R"(","role":"leader","address":")" + address +
           R"(","peer_address":")" + peer + R"(","addresses":)" + addresses + "}";
}

// The token only fills the record; the tests compare addresses.
ConnectionProfile profile(std::string name, std::vector<std::string> addresses) {
    ConnectionProfile p;
    p.name = std::move(name);
    p.addresses = std::move(addresses);
    p.token = "t";
    return p;
}

// An ack for a daemon update, a restart, TLS or the tunnel gives two events: first one under its
// own name, then a general `zuvo:cluster-action-ack` with an `action` that tells which request it
// answers. Where the message type has a node id, a missing one becomes null in both events; the
// tunnel ack has no such field, so the key is left out altogether. In the cluster config, fields
// the message omits appear with their defaults, while `default_session_user` is left out even when
// it is sent.
TEST_F(EventsTest, ClusterAndDaemonControlMessages) {
    run_table({
        {"action ack", R"({"type":"cluster_action_ack","action":"join","ok":true,"message":"m"})",
         {R"(zuvo:cluster-action-ack {"action":"join","message":"m","ok":true})"}},
        {"update ack without node id: two events, null node id in both",
         R"({"type":"daemon_update_ack","ok":false,"message":"m"})",
         {R"(zuvo:daemon-update-ack {"message":"m","node_id":null,"ok":false})",
          R"(zuvo:cluster-action-ack {"action":"update_node_daemon","message":"m","node_id":null,"ok":false})"}},
        {"restart ack", R"({"type":"daemon_restart_ack","node_id":"n1","ok":true,"message":"m"})",
         {R"(zuvo:daemon-restart-ack {"message":"m","node_id":"n1","ok":true})",
          R"(zuvo:cluster-action-ack {"action":"restart_node_daemon","message":"m","node_id":"n1","ok":true})"}},
        {"tls ack", R"({"type":"tls_setup_ack","node_id":"n1","ok":true,"message":"m"})",
         {R"(zuvo:tls-setup-ack {"message":"m","node_id":"n1","ok":true})",
          R"(zuvo:cluster-action-ack {"action":"enable_tls","message":"m","node_id":"n1","ok":true})"}},
        {"tunnel ack has no node id", R"({"type":"tunnel_setup_ack","ok":true,"message":"m"})",
         {R"(zuvo:tunnel-setup-ack {"message":"m","ok":true})",
          R"(zuvo:cluster-action-ack {"action":"enable_tunnel_cluster","message":"m","ok":true})"}},
        {"cluster config leaves out the default session user",
         R"({"type":"cluster_config","node_id":"n","peer_port":9179,"peers":["p:1"],)"
         R"("default_session_user":"root","cluster_token":"tok"})",
         {R"(zuvo:cluster-config {"advertise_addresses":[],"cluster_token":"tok","commands":[],)"
          R"("default_pty_shell":null,"has_user_secret":false,"keyboard_shortcuts":{},"node_id":"n",)"
          R"("peer_port":9179,"peers":["p:1"],"tunnel_enabled":false,"tunnel_endpoint_id":null,)"
          R"("tunnel_relay_url":null})"}},
        {"update available",
         R"({"type":"remote_update_available","manifest_url":"u","manifest_version":"2",)"
         R"("manifest_build_date":"d","daemon_version":"1"})",
         {R"(zuvo:remote-update-available {"daemon_version":"1","manifest_build_date":"d","manifest_url":"u","manifest_version":"2"})"}},
        {"node command error",
         R"({"type":"node_command_error","node_id":"n","command_name":"c","message":"m"})",
         {R"(zuvo:node-command-error {"command_name":"c","message":"m","node_id":"n"})"}},
        {"daemon log", R"({"type":"daemon_log","node_id":"n","lines":["a","b"]})",
         {R"(zuvo:daemon-log {"lines":["a","b"],"node_id":"n"})"}},
        {"diagnostics request without a count",
         R"({"type":"frontend_diagnostics_request","request_id":")" + sid + R"("})",
         {R"(zuvo:frontend-log-request {"lines":null,"request_id":")" + sid + R"("})"}},
        {"leader changed",
         R"({"type":"leader_changed","leader_address":"10.0.0.1:9178","term":4})",
         {R"(zuvo:leader-changed {"leader_address":"10.0.0.1:9178","leader_id":null,"term":4})"}},
        {"discovered nodes", R"({"type":"discovered_nodes","nodes":[]})",
         {R"(zuvo:discovered-nodes {"message":null,"nodes":[]})"}},
        {"process list dropped", R"({"type":"process_list","processes":[]})", {}},
        {"client list unrouted", R"({"type":"client_list","clients":[]})", {}},
        {"app log unrouted", R"({"type":"app_log","client_id":"c"})", {}},
    });
}

TEST_F(EventsTest, NodeCommandStartedCachesTheSessionBeforeBothEvents) {
    // Records the cache size at each emit. {0, 1} would mean that the session was stored between
    // the two events, and {1, 1} that it was there before the first.
    std::vector<std::size_t> cached;
    sink.on_emit = [&](const std::string&) { cached.push_back(state.sessions().size()); };
    feed(R"({"type":"node_command_started","node_id":"n","command_name":"logs","session":)" +
         session_json(sid, R"(,"name":"tail")") + "}");
    EXPECT_EQ(cached, (std::vector<std::size_t>{1, 1}));
    // One message, two events, and the order counts: the session is announced before the event
    // that refers to it by `session_id`.
    EXPECT_EQ(sink.events,
              (std::vector<std::string>{
                  "zuvo:session-created {\"session\":" + session_out(sid, R"(,"name":"tail")") + "}",
                  R"(zuvo:node-command-started {"command_name":"logs","node_id":"n","session_id":")" +
                      sid + R"(","session_name":"tail"})"}));
}

TEST_F(EventsTest, ClusterStatusMergesNodeAddressesIntoProfilesThatKnowTheNode) {
    state.replace_profiles({profile("a", {"192.168.1.20:9178"}), profile("b", {"10.9.9.9:9178"})});
    const auto file = profiles_path(host);
    sink.on_emit = [&](const std::string&) {
        EXPECT_TRUE(std::filesystem::exists(file)); // saved before the event
    };
    feed(cluster_json(node_json("10.0.0.5:9178", "10.0.0.5:9179",
                                R"(["127.0.0.1:9178","192.168.1.20:9178","localhost:1",)"
                                R"("127.0.0.2:9178"])")));
    auto profiles = state.profiles();
    EXPECT_EQ(profiles[0].addresses, (std::vector<std::string>{"127.0.0.2:9178", "10.0.0.5:9178",
                                                               "192.168.1.20:9178"}));
    EXPECT_EQ(profiles[1].addresses, std::vector<std::string>{"10.9.9.9:9178"});
    ASSERT_EQ(sink.events.size(), 1u);
    // Compares the start alone, because the addresses inside the record are not the subject of
    // this test.
    EXPECT_TRUE(sink.events[0].starts_with("zuvo:cluster-status {\"cluster\":{"));

    // Nothing new: nothing is saved.
    std::filesystem::remove(file);
    // The callback has to go first: it expects the file to exist, and the file was just removed,
    // so it would fail at the next event.
    sink.on_emit = nullptr;
    // Both addresses are in profile a by now, so the merge changes nothing. As the file was
    // deleted before, any save would show up as a new file.
    feed(cluster_json(node_json("10.0.0.5:9178", "10.0.0.5:9179", R"(["192.168.1.20:9178"])")));
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(AddressFilters, LoopbackHostsAndMissingCandidates) {
    EXPECT_EQ(without_loopback_addresses({"127.0.0.1:9178", "localhost", "localhost:1",
                                          "127.0.0.2:9178", "LOCALHOST:1", "[::1]:9178", "::1",
                                          "localhost.localdomain"}),
              (std::vector<std::string>{"127.0.0.2:9178", "LOCALHOST:1", "[::1]:9178", "::1",
                                        "localhost.localdomain"}));
    // Returns the candidates that are not in the second list, in their original order. It does not
    // remove repeats among the candidates: "b" is known and falls out, while "a" comes back twice.
    EXPECT_EQ(missing_addresses({"a", "b", "a", "c"}, {"b"}),
              (std::vector<std::string>{"a", "a", "c"}));
    // A node whose address equals its peer address adds only its list.
    protocol::ClusterInfo info;
    protocol::NodeInfo n;
    n.address = n.peer_address = "10.0.0.7:9178";
    n.addresses = {"10.0.0.8:9178", "10.0.0.9:9178"};
    info.peers = {n};
    // The second profile has no addresses, so it cannot share one with the node and must not be
    // filled by the merge.
    std::vector<ConnectionProfile> profiles{profile("p", {"10.0.0.9:9178"}), profile("empty", {})};
    // The result tells whether at least one profile changed. It is true here although the second
    // profile did not change, and it is what a caller needs to decide about saving.
    EXPECT_TRUE(merge_node_addresses(info, profiles));
    EXPECT_EQ(profiles[0].addresses,
              (std::vector<std::string>{"10.0.0.8:9178", "10.0.0.9:9178"}));
    EXPECT_TRUE(profiles[1].addresses.empty());
}

// The daemon asks for lines of the app's own log. The answer goes back through `ctx.answer`,
// tagged with the generation of the connection, and no event is emitted. The test covers the line
// limit, a reader that fails and text that is not UTF-8.
TEST_F(EventsTest, AppLogRequestIsAnsweredOnTheConnectionThatAsked) {
    ctx.read_log = [](std::optional<std::uint32_t> n) -> util::Result<std::vector<std::string>> {
        EXPECT_EQ(n, 20u);
        return std::vector<std::string>{"l1", "l2"};
    };
    feed(R"({"type":"app_log_request","request_id":")" + sid + R"(","lines":20})");
    // Guards the index access below: without an answer, `answers[0]` would be undefined behaviour.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, 7u);
    EXPECT_EQ(answers[0].second, R"({"type":"app_log_response","request_id":")" + sid +
                                     R"(","lines":["l1","l2"]})");
    EXPECT_TRUE(sink.events.empty());
    // More than 500 lines, or none named, is asked as 500.
    for (const char* lines : {R"(,"lines":4294967295)", R"(,"lines":501)", ""}) {
        SCOPED_TRACE(lines);
        // Starts without a value in each round, so a reader that was never called shows up as a
        // mismatch with 500 and not as the result of the round before.
        std::optional<std::uint32_t> asked;
        // Captures `asked` by reference, and `asked` ends with the iteration. The reader must
        // therefore be replaced before another request is fed, which the next iteration or the
        // assignment after the loop does.
        ctx.read_log =
            [&](std::optional<std::uint32_t> n) -> util::Result<std::vector<std::string>> {
            asked = n;
            return std::vector<std::string>{};
        };
        feed(R"({"type":"app_log_request","request_id":")" + sid + "\"" + lines + "}");
        EXPECT_EQ(asked, 500u);
    }
    // Drops the answers collected so far, so that the positions below start at 0: first a normal
    // answer, then the failed read, then the repaired line.
    answers.clear();
    ctx.read_log = [](auto) -> util::Result<std::vector<std::string>> {
        return std::vector<std::string>{"l1", "l2"};
    };
    feed(R"({"type":"app_log_request","request_id":")" + sid + R"(","lines":20})");
    // A failing reader still produces an answer, or the daemon would wait for it in vain. It has
    // an empty `lines` and an `error` text; the successful answer above has no `error` key at all.
    ctx.read_log = [](auto) -> util::Result<std::vector<std::string>> {
        return util::Error::msg("no log folder");
    };
    feed(R"({"type":"app_log_request","request_id":")" + sid + R"("})");
    // `at()` throws if the answer is missing, so a lost reply fails the test instead of reading
    // past the end.
    EXPECT_EQ(answers.at(1).second, R"({"type":"app_log_response","request_id":")" + sid +
                                        R"(","lines":[],"error":"no log folder"})");
    // A text frame carries only UTF-8: a line that is not is sent repaired, not dropped.
    ctx.read_log = [](auto) -> util::Result<std::vector<std::string>> {
        // The byte 0xFF cannot occur in UTF-8. It is replaced by U+FFFD, whose encoding is the
        // three bytes EF BF BD, while the rest of the line and the line before it stay intact.
        return std::vector<std::string>{"ok", "bad \xff end"};
    };
    feed(R"({"type":"app_log_request","request_id":")" + sid + R"("})");
    // An ordinary string literal, because a raw one would not turn `\xEF` into a byte. The space
    // behind `\xBD` ends the escape, which otherwise takes in as many hex digits as follow.
    EXPECT_EQ(answers.at(2).second, R"({"type":"app_log_response","request_id":")" + sid +
                                        "\",\"lines\":[\"ok\",\"bad \xEF\xBF\xBD end\"]}");
}

// Shows how absent and empty differ: a missing `success` or `provider` becomes null, while an
// empty list stays an empty list. Timestamps are normalised to UTC, so 12:00 at +02:00 goes out as
// 10:00:00Z. The worker result gains a `team-` prefix in its event name, so the name cannot be
// derived from the message type alone.
TEST_F(EventsTest, ChatTeamAndAgentMessages) {
    const std::string team = "22222222-3333-4444-8555-666666666666";
    run_table({
        {"chat deleted", R"({"type":"chat_deleted","chat_id":")" + sid + R"("})",
         {R"(zuvo:chat-deleted {"chat_id":")" + sid + R"("})"}},
        {"team deleted", R"({"type":"team_deleted","team_id":")" + team + R"("})",
         {R"(zuvo:team-deleted {"team_id":")" + team + R"("})"}},
        {"worker result without success is renamed",
         R"({"type":"worker_result_received","team_id":")" + team +
             R"(","worker_session_id":")" + sid +
             R"(","reported_via":"explicit","reported_count":1,"total_workers":2})",
         {R"(zuvo:team-worker-result-received {"reported_count":1,"reported_via":"explicit",)"
          R"("result":null,"success":null,"team_id":")" +
          team + R"(","total_workers":2,"worker_session_id":")" + sid + R"("})"}},
        {"delivery with empty lists",
         R"({"type":"team_message_delivery","team_id":")" + team + R"(","message_id":")" + sid +
             R"(","delivered":[],"undelivered":[]})",
         {R"(zuvo:team-message-delivery {"delivered":[],"message_id":")" + sid +
          R"(","team_id":")" + team + R"(","undelivered":[]})"}},
        {"model list with its timestamp",
         R"({"type":"agent_model_list","models":[],"fetched_at":"2026-12-01T12:00:00+02:00"})",
         {R"(zuvo:agent-model-list {"fetched_at":"2026-12-01T10:00:00Z","models":[],"provider":null})"}},
        {"mcp server list", R"({"type":"mcp_server_list","servers":[]})",
         {R"(zuvo:mcp-server-list {"servers":[]})"}},
        {"context listing unrouted",
         R"({"type":"chat_context_listing","chat_id":")" + sid + R"(","entries":[]})", {}},
        {"team wait result unrouted",
         R"({"type":"team_wait_result","team_id":")" + team +
             R"(","completed_workers":[],"pending_workers":[],"timed_out":false})",
         {}},
        {"worker assigned unrouted",
         R"({"type":"worker_assigned","team_id":")" + team + R"(","queued":false})", {}},
    });
}

// The bytes go out as base64 under `data_b64`, whereas the file, node and note binaries in the
// later tables use `data_base64`. The two keys are not interchangeable for the receiver. Empty
// data gives an empty string and not null.
TEST_F(EventsTest, ClientArtifactMessages) {
    run_table({
        {"whole artifact carries its data as base64",
         R"({"type":"client_artifact","kind":"cli","platform":"linux-x86_64","version":"1",)"
         R"("sha256":"ab","filename":"zuvo","data":"aGk="})",
         {R"(zuvo:client-artifact {"data_b64":"aGk=","filename":"zuvo","kind":"cli","platform":"linux-x86_64","sha256":"ab","version":"1"})"}},
        {"empty data", R"({"type":"client_artifact","kind":"app_installer","platform":"p",)"
                       R"("version":"1","sha256":"ab","filename":"f","data":""})",
         {R"(zuvo:client-artifact {"data_b64":"","filename":"f","kind":"app_installer","platform":"p","sha256":"ab","version":"1"})"}},
        {"artifact error",
         R"({"type":"client_artifact_error","kind":"android_apk","platform":"p","message":"none"})",
         {R"(zuvo:client-artifact-error {"kind":"android_apk","message":"none","platform":"p"})"}},
        {"list", R"({"type":"client_artifact_list","entries":[]})",
         {R"(zuvo:client-artifact-list {"entries":[]})"}},
    });
}

// ---- directories, projects, tasks, files, git, notes, SSH and agent documents

const std::string p1 = "aaaaaaaa-0000-4000-8000-000000000001";
// In the waiter test this is the other project: the update and delete waiters are stored for `p1`,
// and messages about `p2` must leave them alone.
const std::string p2 = "aaaaaaaa-0000-4000-8000-000000000002";
const std::string t1 = "bbbbbbbb-0000-4000-8000-000000000001";
// Serves both as the id of a task move and as the id of the run in `run_json`.
const std::string op = "cccccccc-0000-4000-8000-000000000001";
// Already in UTC with a trailing Z, so it comes back from the serializer unchanged and can be used
// in input and expected output alike.
const std::string stamp = "2026-12-01T10:00:00Z";

// Names no optional field, so the defaults that `project_out` lists are all supplied by the
// parser.
std::string project_json(const std::string& id) {
    return R"({"id":")" + id + R"(","name":"p","working_dir":"/w","created_at":")" + stamp +
           R"("})";
}
// The project record as its serializer writes it: absent optionals null, keys in byte order.
std::string project_out(const std::string& id) {
    // `updated_at` is not optional in the output: when the message lacks it, the record holds the
    // start of the Unix epoch instead of null.
    return R"({"created_at":")" + stamp + R"(","description":null,"id":")" + id +
           R"(","last_active":null,"name":"p","node_id":null,"updated_at":"1970-01-01T00:00:00Z",)"
           R"("working_dir":"/w"})";
}
// Built from `t1` and `stamp` when the program starts. Constants in one source file are
// initialised from top to bottom, so this one has to stay below those it uses; the same holds for
// `run_json`.
const std::string task_json =
    R"({"id":")" + t1 + R"(","executor":{"kind":"shell","command_line":"x"},"working_dir":"/w",)"
    R"("schedule":{"type":"interval","seconds":60},"status":"running","created_at":")" + stamp +
    R"("})";
const std::string run_json = R"({"id":")" + op + R"(","task_id":")" + t1 +
                             R"(","attempt":1,"status":"completed","started_at":")" + stamp +
                             R"("})";

// A record as its own serializer writes it: `get` picks it from the message read from `text`.
template <class M, class F> std::string record_out(const std::string& text, F get) {
    // `EXPECT` and not `ASSERT`, because a fatal assertion returns without a value and this
    // function returns a string.
    auto v = protocol::from_str<protocol::ServerMessage>(text);
    EXPECT_TRUE(v) << v.error().message;
    // Covers a parse failure and a message that was read as some other type. The returned text is
    // not valid JSON for a record, so the comparisons built on it fail visibly instead of `get`
    // being applied to the wrong alternative.
    if (!v || !protocol::holds_alternative<M>(v.value()))
        return "<unread>";
    return boost::json::serialize(protocol::to_json_value(get(protocol::get<M>(v.value()))));
}

// The expected task and run records come from the serializer itself, so the table checks event
// names, wrapping keys and ids, not each field of a record. Project records are written out by
// hand in `project_out` and do check the fields. The last three cases cause no event: one message
// is dropped and two are unrouted, a difference the next test makes visible.
TEST_F(EventsTest, ProjectAndTaskMessages) {
    const auto task_out = record_out<protocol::msg::TaskCreated>(
        R"({"type":"task_created","task":)" + task_json + "}", [](auto& m) { return m.task; });
    const auto run_out = record_out<protocol::msg::TaskRunUpdated>(
        R"({"type":"task_run_updated","run":)" + run_json + "}", [](auto& m) { return m.run; });
    // The expected text is produced by the same code as the actual one, so both could be wrong
    // together. Pinning the beginning rules out "<unread>" and a changed key order before the
    // table relies on the value.
    ASSERT_TRUE(task_out.starts_with(R"({"created_at":")")) << task_out;
    run_table({
        {"directory created", R"({"type":"directory_created","path":"/a/b"})",
         {R"(zuvo:directory-created {"path":"/a/b"})"}},
        {"project created without a waiter",
         R"({"type":"project_created","project":)" + project_json(p1) + "}",
         {"zuvo:project-created {\"project\":" + project_out(p1) + "}"}},
        {"project list", R"({"type":"project_list","projects":[)" + project_json(p1) + "]}",
         {"zuvo:project-list {\"projects\":[" + project_out(p1) + "]}"}},
        {"project deleted carries only the id",
         R"({"type":"project_deleted","project_id":")" + p1 + R"("})",
         {R"(zuvo:project-deleted {"project_id":")" + p1 + R"("})"}},
        {"task created", R"({"type":"task_created","task":)" + task_json + "}",
         {"zuvo:task-created {\"task\":" + task_out + "}"}},
        {"empty task list", R"({"type":"task_list","tasks":[]})",
         {R"(zuvo:task-list {"tasks":[]})"}},
        {"task updated", R"({"type":"task_updated","task":)" + task_json + "}",
         {"zuvo:task-updated {\"task\":" + task_out + "}"}},
        {"task deleted", R"({"type":"task_deleted","task_id":")" + t1 + R"("})",
         {R"(zuvo:task-deleted {"task_id":")" + t1 + R"("})"}},
        {"run list", R"({"type":"task_run_list","task_id":")" + t1 + R"(","runs":[)" + run_json + "]}",
         {"zuvo:task-run-list {\"runs\":[" + run_out + R"(],"task_id":")" + t1 + R"("})"}},
        {"task moved",
         R"({"type":"task_moved","operation_id":")" + op + R"(","task":)" + task_json + "}",
         {R"(zuvo:task-moved {"operation_id":")" + op + R"(","task":)" + task_out + "}"}},
        {"move failed, recoverable",
         R"({"type":"task_move_failed","operation_id":")" + op + R"(","task_id":")" + t1 +
             R"(","message":"busy","recoverable":true})",
         {R"(zuvo:task-move-failed {"message":"busy","operation_id":")" + op +
          R"(","recoverable":true,"task_id":")" + t1 + R"("})"}},
        {"move failed for good",
         R"({"type":"task_move_failed","operation_id":")" + op + R"(","task_id":")" + t1 +
             R"(","message":"gone","recoverable":false})",
         {R"(zuvo:task-move-failed {"message":"gone","operation_id":")" + op +
          R"(","recoverable":false,"task_id":")" + t1 + R"("})"}},
        {"move aborted",
         R"({"type":"task_move_aborted","operation_id":")" + op + R"(","task_id":")" + t1 + R"("})",
         {R"(zuvo:task-move-aborted {"operation_id":")" + op + R"(","task_id":")" + t1 + R"("})"}},
        {"run updated", R"({"type":"task_run_updated","run":)" + run_json + "}",
         {"zuvo:task-run-updated {\"run\":" + run_out + "}"}},
        {"directory listing goes to its side channel only",
         R"({"type":"directory_listing","path":"/a","entries":["/a/b"]})", {}},
        {"notifications unrouted",
         R"({"type":"notifications","items":[],"now_ms":1,"active_clients":2})", {}},
        {"move step unrouted",
         R"({"type":"task_move_step_result","operation_id":")" + op + R"(","phase":"prepared"})",
         {}},
    });
}

// Both kinds of message emit nothing, so the sink cannot tell them apart. The log can: an unrouted
// message leaves one line, a deliberately dropped one leaves none.
TEST_F(EventsTest, UnroutedMessagesLeaveADebugLineAndDroppedOnesNone) {
    // Declared before the logger because the sink keeps a reference to this stream and writes to
    // it for as long as the logger is in use.
    std::ostringstream captured;
    auto logger = std::make_shared<spdlog::logger>(
        "capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(captured));
    // A new spdlog logger starts at info level and would swallow the debug line this test is
    // about.
    logger->set_level(spdlog::level::trace);
    // Prints the message alone, without time or level, so that the captured text can be compared
    // exactly. spdlog still ends each line with a line break, hence the `\n` in `unrouted`.
    logger->set_pattern("%v");
    // The default logger belongs to the whole process. It is kept here and put back below, so that
    // later tests do not log into a stream that no longer exists.
    auto previous = spdlog::default_logger();
    spdlog::set_default_logger(logger);
    // Empties the stream before each message, so the returned text belongs to this message alone.
    auto lines_for = [&](const std::string& text) {
        captured.str("");
        feed(text);
        return captured.str();
    };
    const std::string unrouted = "ignoring unrouted ServerMessage variant\n";
    EXPECT_EQ(lines_for(R"({"type":"notifications","items":[],"now_ms":1,"active_clients":2})"),
              unrouted);
    EXPECT_EQ(lines_for(R"({"type":"task_move_step_result","operation_id":")" + op +
                        R"(","phase":"prepared"})"),
              unrouted);
    EXPECT_EQ(lines_for(R"({"type":"fs_tree_result","node_id":"n","path":"/","files":[],"truncated":false})"),
              unrouted);
    EXPECT_EQ(lines_for(R"({"type":"directory_listing","path":"/a","entries":[]})"), "");
    spdlog::set_default_logger(previous);
    EXPECT_TRUE(sink.events.empty());
}

// Covers the three project slots. A creation completes its waiter whatever the project id, while
// update and delete compare the id given to `put`. The event is emitted in either case, and it
// must come after the waiter has been completed.
TEST_F(EventsTest, ProjectRepliesCompleteTheWaiterForTheirProjectBeforeTheEvent) {
    run_async([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto [c_tx, c_rx] = util::make_oneshot<util::Result<void>>(ex);
        auto [u_tx, u_rx] = util::make_oneshot<util::Result<void>>(ex);
        auto [d_tx, d_rx] = util::make_oneshot<util::Result<void>>(ex);
        state.pending_create_project.put(std::move(c_tx));
        state.pending_update_project.put(std::move(u_tx), p1);
        state.pending_delete_project.put(std::move(d_tx), p1);
        // At an event whose slot is probed, a waiter still in the slot would be found here.
        ReplySlot<util::Result<void>>* probe = nullptr;
        std::vector<std::string> still_waiting;
        // `take()` is both the check and a removal: a waiter found here is named in
        // `still_waiting` and is gone from the slot afterwards. The probe may therefore be
        // switched on only while the slot is supposed to be empty at the event.
        sink.on_emit = [&](const std::string& name) {
            if (probe && probe->take())
                still_waiting.push_back(name);
        };

        // A creation names nothing the waiter knows: any creation completes it.
        probe = &state.pending_create_project;
        feed(R"({"type":"project_created","project":)" + project_json(p2) + "}");
        auto created = co_await c_rx.receive();
        EXPECT_TRUE(created && *created);

        // Changes of another project leave the update and delete waiters for p1 in place ...
        probe = nullptr;
        // The probe is off for these two messages because the waiters for `p1` are rightly still
        // in their slots. Probing would pull them out, and the error below would have nobody to
        // reach.
        feed(R"({"type":"project_updated","project":)" + project_json(p2) + "}");
        feed(R"({"type":"project_deleted","project_id":")" + p2 + R"("})");
        // ... so the next error still reaches both.
        feed(R"({"type":"error","message":"denied"})");
        // One error completes both waiters with the same text. This differs from a redirect, which
        // is handed to a single waiter.
        auto updated = co_await u_rx.receive();
        auto deleted = co_await d_rx.receive();
        EXPECT_TRUE(updated && !*updated && updated->error().message() == "denied");
        EXPECT_TRUE(deleted && !*deleted && deleted->error().message() == "denied");

        // The update of its own project completes it; a second one only emits its event.
        auto [u2_tx, u2_rx] = util::make_oneshot<util::Result<void>>(ex);
        // The first update waiter was used up by the error, so the slot is free for a new one.
        // From here on the probe can watch it.
        state.pending_update_project.put(std::move(u2_tx), p1);
        probe = &state.pending_update_project;
        feed(R"({"type":"project_updated","project":)" + project_json(p1) + "}");
        auto updated2 = co_await u2_rx.receive();
        EXPECT_TRUE(updated2 && *updated2);
        // The slot is empty now. The message must neither fail nor be lost: it just emits its
        // event a second time, which is the last entry in the list below.
        feed(R"({"type":"project_updated","project":)" + project_json(p1) + "}");

        // An empty list means that at no probed event was a waiter left in its slot, so completion
        // came first each time.
        EXPECT_EQ(still_waiting, std::vector<std::string>{});
        EXPECT_EQ(sink.events,
                  (std::vector<std::string>{
                      "zuvo:project-created {\"project\":" + project_out(p2) + "}",
                      "zuvo:project-updated {\"project\":" + project_out(p2) + "}",
                      R"(zuvo:project-deleted {"project_id":")" + p2 + R"("})",
                      R"(zuvo:error {"message":"denied"})",
                      "zuvo:project-updated {\"project\":" + project_out(p1) + "}",
                      "zuvo:project-updated {\"project\":" + project_out(p1) + "}"}));
    });
}

// Both kinds of chunk, from a project file and from a node's file system, share one map keyed by
// request id. The first reply for an id takes its waiter out, so later replies for the same id
// find nothing and are dropped. Chunks carry bulk data meant for the download alone, which is why
// the sink must stay empty, even for errors.
TEST_F(EventsTest, FileChunksGoOnlyToTheDownloadThatAskedAndNeverToTheInterface) {
    run_async([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        using Reply = util::Result<FsChunkReply>;
        auto [a_tx, a_rx] = util::make_oneshot<Reply>(ex);
        auto [b_tx, b_rx] = util::make_oneshot<Reply>(ex);
        auto [e_tx, e_rx] = util::make_oneshot<Reply>(ex);
        state.pending_fs_chunks.insert("r1", std::move(a_tx));
        state.pending_fs_chunks.insert("r2", std::move(b_tx));
        state.pending_fs_chunks.insert("r3", std::move(e_tx));
        // A chunk of a request nobody waits for comes first.
        feed(R"({"type":"fs_chunk","request_id":"r9","node_id":"n","data":"aGk=","offset":0,)"
             R"("total_size":2,"eof":true})");
        EXPECT_EQ(state.pending_fs_chunks.size(), 3u);
        // An empty chunk at offset 10 of 10 is a valid end of file. It has to be delivered as a
        // success with no data and not be treated as an error.
        feed(R"({"type":"project_file_chunk","request_id":"r1","data":"","offset":10,)"
             R"("total_size":10,"eof":true})");
        feed(R"({"type":"fs_chunk","request_id":"r2","node_id":"n","data":"aGk=","offset":3,)"
             R"("total_size":5,"eof":false})");
        // The same id again, as the other kind of chunk: already answered, dropped.
        feed(R"({"type":"project_file_chunk","request_id":"r2","data":"eA==","offset":5,)"
             R"("total_size":5,"eof":true})");
        feed(R"({"type":"fs_chunk_error","request_id":"r3","node_id":"n","message":"gone away"})");
        feed(R"({"type":"project_file_chunk_error","request_id":"r1","message":"late"})");
        // r1, r2 and r3 were each answered once. The second reply for r2 and the late error for r1
        // neither added an entry nor disturbed another one.
        EXPECT_EQ(state.pending_fs_chunks.size(), 0u);
        EXPECT_TRUE(sink.events.empty());

        auto a = co_await a_rx.receive();
        EXPECT_TRUE(a && *a);
        // The check is repeated as a condition because `EXPECT_TRUE` does not stop the test and
        // the lines inside dereference the value. `ASSERT_TRUE` is no option here: it uses a plain
        // `return`, which a coroutine may not contain.
        if (a && *a) {
            EXPECT_TRUE((*a)->data.empty());
            EXPECT_EQ((*a)->total_size, 10u);
            EXPECT_TRUE((*a)->eof);
        }
        auto b = co_await b_rx.receive();
        EXPECT_TRUE(b && *b);
        if (b && *b) {
            // The waiter gets decoded bytes, not the base64 text of the message.
            EXPECT_EQ((*b)->data, (std::vector<std::uint8_t>{'h', 'i'}));
            EXPECT_EQ((*b)->total_size, 5u);
            // `eof` is taken from the message and not computed: offset 3 plus two bytes already
            // reaches the total of 5, yet the flag stays false as sent.
            EXPECT_FALSE((*b)->eof);
        }
        auto e = co_await e_rx.receive();
        EXPECT_TRUE(e && !*e && e->error().message() == "gone away");
    });
    // A project-file chunk error reaches its own download with the daemon's text unchanged.
    run_async([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        // Runs on an `io_context` of its own, but on the same `state`, whose chunk map the first
        // part left empty.
        auto [tx, rx] = util::make_oneshot<util::Result<FsChunkReply>>(ex);
        state.pending_fs_chunks.insert("r4", std::move(tx));
        feed(R"({"type":"project_file_chunk_error","request_id":"r4","message":"read failed: EIO"})");
        auto r = co_await rx.receive();
        EXPECT_TRUE(r && !*r && r->error().message() == "read failed: EIO");
    });
}

// Several event names are shorter than their message types: `git_status_result` becomes
// `git-status` and `git_diff_result` becomes `git-diff`, while `git_action_result` keeps its
// ending. Outside a repository the status is still a full record, with zero counts, empty lists
// and null for branch and upstream. In a list of changes `old_path` appears only for the renamed
// file; for the other it is left out and not null.
TEST_F(EventsTest, ProjectFileGitAndWorktreeMessages) {
    const std::string entry = R"({"name":"a.txt","path":"/w/a.txt","kind":"file","size":3})";
    const std::string entry_out = R"({"kind":"file","name":"a.txt","path":"/w/a.txt","size":3})";
    // A key with its value, without surrounding commas or braces, so the same piece fits into
    // input and output. Each use has to supply its own separators, and in the output it must stand
    // where `project_id` falls in byte order.
    const std::string pid = R"("project_id":")" + p1 + R"(")";
    run_table({
        {"file list", R"({"type":"project_file_list",)" + pid + R"(,"path":"/w","entries":[)" +
                          entry + "]}",
         {R"(zuvo:project-file-list {"entries":[)" + entry_out + R"(],"path":"/w",)" + pid + "}"}},
        {"text content",
         R"({"type":"project_file_content",)" + pid + R"(,"path":"a","content":"x","sha256":"s"})",
         {R"(zuvo:project-file-content {"content":"x","path":"a",)" + pid + R"(,"sha256":"s"})"}},
        {"binary of two bytes: base64 with one pad",
         R"({"type":"project_file_binary",)" + pid +
             R"(,"path":"a","data":"aGk=","mime":"text/plain","sha256":"s"})",
         {R"(zuvo:project-file-binary {"data_base64":"aGk=","mime":"text/plain","path":"a",)" +
          pid + R"(,"sha256":"s"})"}},
        {"empty binary",
         R"({"type":"project_file_binary",)" + pid +
             R"(,"path":"a","data":"","mime":"m","sha256":"s"})",
         {R"(zuvo:project-file-binary {"data_base64":"","mime":"m","path":"a",)" + pid +
          R"(,"sha256":"s"})"}},
        {"file error",
         R"({"type":"project_file_error",)" + pid + R"(,"path":"a","message":"no such file"})",
         {R"(zuvo:project-file-error {"message":"no such file","path":"a",)" + pid + "}"}},
        {"git status outside a repository",
         R"({"type":"git_status_result",)" + pid +
             R"(,"is_repo":false,"ahead":0,"behind":0,"staged":[],"unstaged":[],"untracked":[]})",
         {R"(zuvo:git-status {"ahead":0,"behind":0,"branch":null,"is_repo":false,)" + pid +
          R"(,"staged":[],"unstaged":[],"untracked":[],"upstream":null})"}},
        {"git status with changes",
         R"({"type":"git_status_result",)" + pid +
             R"(,"is_repo":true,"branch":"main","upstream":"origin/main","ahead":2,"behind":1,)"
             R"("staged":[{"path":"b","status":"R","old_path":"a"}],"unstaged":[{"path":"c","status":"M"}],)"
             R"("untracked":["d"]})",
         {R"(zuvo:git-status {"ahead":2,"behind":1,"branch":"main","is_repo":true,)" + pid +
          R"(,"staged":[{"old_path":"a","path":"b","status":"R"}],)"
          R"("unstaged":[{"path":"c","status":"M"}],"untracked":["d"],"upstream":"origin/main"})"}},
        {"git diff",
         R"({"type":"git_diff_result",)" + pid + R"(,"path":"a","staged":true,"patch":"@@"})",
         {R"(zuvo:git-diff {"patch":"@@","path":"a",)" + pid + R"(,"staged":true})"}},
        {"git error", R"({"type":"git_error",)" + pid + R"(,"message":"not a repo"})",
         {R"(zuvo:git-error {"message":"not a repo",)" + pid + "}"}},
        {"git action result",
         R"({"type":"git_action_result",)" + pid + R"(,"action":"push","message":"ok"})",
         {R"(zuvo:git-action-result {"action":"push","message":"ok",)" + pid + "}"}},
        {"git action error",
         R"({"type":"git_action_error",)" + pid + R"(,"action":"unstage","message":"no"})",
         {R"(zuvo:git-action-error {"action":"unstage","message":"no",)" + pid + "}"}},
        {"worktree created carries only the record",
         R"({"type":"worktree_created","worktree":{"path":"/w2",)" + pid +
             R"(,"branch":"b","base_sha":"1","head_sha":"2","dirty":false,"created_at":")" +
             stamp + R"("}})",
         {R"(zuvo:worktree-created {"worktree":{"base_sha":"1","branch":"b","created_at":")" +
          stamp + R"(","dirty":false,"head_sha":"2","path":"/w2",)" + pid +
          R"(,"team_id":null}})"}},
        {"worktree list", R"({"type":"worktree_list",)" + pid + R"(,"worktrees":[]})",
         {R"(zuvo:worktree-list {)" + pid + R"(,"worktrees":[]})"}},
        {"worktree removed", R"({"type":"worktree_removed",)" + pid + R"(,"path":"/w2"})",
         {R"(zuvo:worktree-removed {"path":"/w2",)" + pid + "}"}},
        {"worktree error", R"({"type":"worktree_error",)" + pid + R"(,"message":"dirty"})",
         {R"(zuvo:worktree-error {"message":"dirty",)" + pid + "}"}},
        {"file saved", R"({"type":"project_file_saved",)" + pid + R"(,"path":"a","sha256":"s"})",
         {R"(zuvo:project-file-saved {"path":"a",)" + pid + R"(,"sha256":"s"})"}},
        {"write conflict",
         R"({"type":"project_file_write_conflict",)" + pid + R"(,"path":"a","current_sha256":"c"})",
         {R"(zuvo:project-file-write-conflict {"current_sha256":"c","path":"a",)" + pid + "}"}},
        {"fs action result",
         R"({"type":"project_fs_action_result",)" + pid + R"(,"request_id":"q1","path":"a"})",
         {R"(zuvo:project-fs-action-result {"path":"a",)" + pid + R"(,"request_id":"q1"})"}},
        {"fs action error",
         R"({"type":"project_fs_action_error",)" + pid + R"(,"request_id":"q1","message":"m"})",
         {R"(zuvo:project-fs-action-error {"message":"m",)" + pid + R"(,"request_id":"q1"})"}},
        {"files changed", R"({"type":"project_files_changed",)" + pid + "}",
         {R"(zuvo:project-files-changed {)" + pid + "}"}},
    });
}

// The counterpart of the project file messages for a whole node, identified by `node_id` instead
// of a project. Listing, text and binary lose the ending of their message type and become
// `fs-list`, `fs-text` and `fs-binary`. The root has no parent, which shows as null, and
// `truncated` is passed on so that the interface can tell a cut listing from a complete one.
TEST_F(EventsTest, NodeFileSystemMessages) {
    const std::string n = R"("node_id":"node-a")";
    run_table({
        {"listing of the root: no parent, truncated",
         R"({"type":"fs_list_result",)" + n +
             R"(,"path":"/","entries":[{"name":"etc","path":"/etc","kind":"dir","size":0,"is_symlink_dir":true}],"truncated":true})",
         {R"(zuvo:fs-list {"entries":[{"is_symlink_dir":true,"kind":"dir","name":"etc","path":"/etc","size":0}],)" +
          n + R"(,"parent":null,"path":"/","truncated":true})"}},
        {"listing with a parent",
         R"({"type":"fs_list_result",)" + n + R"(,"path":"/etc","parent":"/","entries":[],"truncated":false})",
         {R"(zuvo:fs-list {"entries":[],)" + n + R"(,"parent":"/","path":"/etc","truncated":false})"}},
        {"text", R"({"type":"fs_text_content",)" + n + R"(,"path":"/a","content":"x","sha256":"s"})",
         {R"(zuvo:fs-text {"content":"x",)" + n + R"(,"path":"/a","sha256":"s"})"}},
        {"binary of one byte: two pads",
         R"({"type":"fs_binary_content",)" + n + R"(,"path":"/a","data":"/w==","mime":"m","sha256":"s"})",
         {R"(zuvo:fs-binary {"data_base64":"/w==","mime":"m",)" + n + R"(,"path":"/a","sha256":"s"})"}},
        {"empty binary",
         R"({"type":"fs_binary_content",)" + n + R"(,"path":"/a","data":"","mime":"m","sha256":"s"})",
         {R"(zuvo:fs-binary {"data_base64":"","mime":"m",)" + n + R"(,"path":"/a","sha256":"s"})"}},
        {"error", R"({"type":"fs_error",)" + n + R"(,"path":"/a","message":"denied"})",
         {R"(zuvo:fs-error {"message":"denied",)" + n + R"(,"path":"/a"})"}},
        {"saved", R"({"type":"fs_saved",)" + n + R"(,"path":"/a","sha256":"s"})",
         {R"(zuvo:fs-saved {)" + n + R"(,"path":"/a","sha256":"s"})"}},
        {"write conflict", R"({"type":"fs_write_conflict",)" + n + R"(,"path":"/a","current_sha256":"c"})",
         {R"(zuvo:fs-write-conflict {"current_sha256":"c",)" + n + R"(,"path":"/a"})"}},
        {"action result", R"({"type":"fs_action_result",)" + n + R"(,"request_id":"q","path":"/b"})",
         {R"(zuvo:fs-action-result {)" + n + R"(,"path":"/b","request_id":"q"})"}},
        {"action error", R"({"type":"fs_action_error",)" + n + R"(,"request_id":"q","message":"m"})",
         {R"(zuvo:fs-action-error {"message":"m",)" + n + R"(,"request_id":"q"})"}},
        {"tree unrouted",
         R"({"type":"fs_tree_result",)" + n + R"(,"path":"/","files":[],"truncated":false})", {}},
    });
}

// A missing `node_id` is passed on as null rather than left out. The notes settings are flattened:
// the fields of the inner `settings` object move to the top level and `node_id` joins them, so a
// field of that name in the settings would collide. The OpenRouter settings are flattened too, but
// without a node id, and their event name is written without a hyphen inside "openrouter".
// `last_sync_unix` is signed, as the value -5 shows, and zero counts are sent as 0, not as null.
TEST_F(EventsTest, NotesAndSettingsMessages) {
    run_table({
        {"notes changed: an empty object", R"({"type":"notes_changed"})",
         {"zuvo:notes-changed {}"}},
        {"list without a last sync",
         R"({"type":"note_list","vault_dir":"/v","entries":[]})",
         {R"(zuvo:note-list {"entries":[],"last_sync_unix":null,"node_id":null,"vault_dir":"/v"})"}},
        {"list with a negative last sync",
         R"({"type":"note_list","node_id":"n","vault_dir":"/v","entries":[],"last_sync_unix":-5})",
         {R"(zuvo:note-list {"entries":[],"last_sync_unix":-5,"node_id":"n","vault_dir":"/v"})"}},
        {"content", R"({"type":"note_content","path":"a.md","content":"# a","sha256":"s"})",
         {R"(zuvo:note-content {"content":"# a","node_id":null,"path":"a.md","sha256":"s"})"}},
        {"binary", R"({"type":"note_binary","node_id":"n","path":"i.png","data":"AAEC","mime":"image/png","sha256":"s"})",
         {R"(zuvo:note-binary {"data_base64":"AAEC","mime":"image/png","node_id":"n","path":"i.png","sha256":"s"})"}},
        {"saved", R"({"type":"note_saved","path":"a.md","sha256":"s"})",
         {R"(zuvo:note-saved {"node_id":null,"path":"a.md","sha256":"s"})"}},
        {"write conflict", R"({"type":"note_write_conflict","path":"a.md","current_sha256":"c"})",
         {R"(zuvo:note-write-conflict {"current_sha256":"c","node_id":null,"path":"a.md"})"}},
        {"action result", R"({"type":"note_action_result","request_id":"q","path":"b.md"})",
         {R"(zuvo:note-action-result {"node_id":null,"path":"b.md","request_id":"q"})"}},
        {"search results",
         R"({"type":"note_search_results","request_id":"q","hits":[{"path":"a.md","line":2,"column":1,)"
         R"("line_text":"x","before":["w"],"after":[]}]})",
         {R"(zuvo:note-search-results {"hits":[{"after":[],"before":["w"],"column":1,"line":2,)"
          R"("line_text":"x","path":"a.md"}],"node_id":null,"request_id":"q"})"}},
        {"error with only a message", R"({"type":"note_error","message":"m"})",
         {R"(zuvo:note-error {"message":"m","node_id":null,"path":null,"request_id":null})"}},
        {"settings without a node: the record's keys at the top level",
         R"({"type":"notes_settings","settings":{"configured":true,"enabled":false,"resolved_dir":"/v",)"
         R"("access_key_set":true,"secret_key_set":false,"sync_interval_secs":300,"sync_enabled":false}})",
         {R"(zuvo:notes-settings {"access_key_set":true,"bucket":null,"configured":true,"enabled":false,)"
          R"("endpoint":null,"local_dir":null,"node_id":null,"region":null,"resolved_dir":"/v",)"
          R"("secret_key_set":false,"sync_enabled":false,"sync_interval_secs":300,"user":null})"}},
        {"settings error", R"({"type":"notes_settings_error","node_id":"n","message":"bad bucket"})",
         {R"(zuvo:notes-settings-error {"message":"bad bucket","node_id":"n"})"}},
        {"openrouter settings without a key source: the record itself",
         R"({"type":"open_router_settings","settings":{"api_key_set":false}})",
         {R"(zuvo:openrouter-settings {"api_key_set":false,"api_key_source":null})"}},
        {"openrouter settings from the environment",
         R"({"type":"open_router_settings","settings":{"api_key_set":true,"api_key_source":"environment"}})",
         {R"(zuvo:openrouter-settings {"api_key_set":true,"api_key_source":"environment"})"}},
        {"sync result without an error, zero counts",
         R"({"type":"notes_sync_result","direction":"both","pulled":0,"pushed":0})",
         {R"(zuvo:notes-sync-result {"direction":"both","error":null,"last_sync_unix":null,)"
          R"("node_id":null,"pulled":0,"pushed":0})"}},
        {"failed s3 test still reported",
         R"({"type":"notes_s3_test_result","ok":false,"message":"403"})",
         {R"(zuvo:notes-s3-test-result {"message":"403","node_id":null,"ok":false})"}},
    });
}

TEST_F(EventsTest, SshAgentDocumentAndAssetMessages) {
    // Stands in turn for a connection, a credential, a document and an asset; the messages need a
    // valid UUID and nothing is looked up by it.
    const std::string c1 = "dddddddd-0000-4000-8000-000000000001";
    const std::string n = R"("node_id":"node-a")";
    // Both timestamps as one piece for the input. In the expected output they are written
    // separately, because sorting puts other keys between them.
    const std::string times = R"("created_at":")" + stamp + R"(","updated_at":")" + stamp + R"(")";
    // A connection sent without a port comes back with 22 and an empty `extra_args`. Its record
    // has a `node_id` of its own, which is null here, next to the outer `node_id` that names the
    // sender; the two must not be confused. Scopes are objects tagged by `kind`, and the user
    // scope has no `project_id` key at all. Event names follow the message types in singular and
    // plural, so `agent-assets-discovered` and `agent-asset-status` are both right.
    run_table({
        {"no saved connections", R"({"type":"ssh_connections",)" + n + R"(,"connections":[]})",
         {R"(zuvo:ssh-connections {"connections":[],)" + n + "}"}},
        {"connection saved",
         R"({"type":"ssh_connection_saved",)" + n + R"(,"connection":{"id":")" + c1 +
             R"(","name":"box","host":"h","username":"u","auth":{"method":"agent"},)" + times + "}}",
         {R"(zuvo:ssh-connection-saved {"connection":{"auth":{"method":"agent"},"created_at":")" +
          stamp + R"(","extra_args":[],"host":"h","id":")" + c1 +
          R"(","name":"box","node_id":null,"port":22,"updated_at":")" + stamp +
          R"(","username":"u"},)" + n + "}"}},
        {"connection deleted", R"({"type":"ssh_connection_deleted",)" + n + R"(,"id":")" + c1 + R"("})",
         {R"(zuvo:ssh-connection-deleted {"id":")" + c1 + R"(",)" + n + "}"}},
        {"connected: both ids as text",
         R"({"type":"ssh_connected",)" + n + R"(,"connection_id":")" + c1 + R"(","session_id":")" +
             sid + R"("})",
         {R"(zuvo:ssh-connected {"connection_id":")" + c1 + R"(",)" + n + R"(,"session_id":")" +
          sid + R"("})"}},
        {"credential saved shows only whether a passphrase is set",
         R"({"type":"ssh_credential_saved",)" + n + R"(,"credential":{"id":")" + c1 +
             R"(","name":"k","kind":"key","passphrase_set":true,)" + times + "}}",
         {R"(zuvo:ssh-credential-saved {"credential":{"created_at":")" + stamp + R"(","id":")" +
          c1 + R"(","kind":"key","name":"k","node_id":null,"passphrase_set":true,"updated_at":")" +
          stamp + R"("},)" + n + "}"}},
        {"credentials", R"({"type":"ssh_credentials",)" + n + R"(,"credentials":[]})",
         {R"(zuvo:ssh-credentials {"credentials":[],)" + n + "}"}},
        {"credential deleted", R"({"type":"ssh_credential_deleted",)" + n + R"(,"id":")" + c1 + R"("})",
         {R"(zuvo:ssh-credential-deleted {"id":")" + c1 + R"(",)" + n + "}"}},
        {"ssh error", R"({"type":"ssh_error",)" + n + R"(,"message":"refused"})",
         {R"(zuvo:ssh-error {"message":"refused",)" + n + "}"}},
        {"documents", R"({"type":"agent_docs","docs":[]})", {R"(zuvo:agent-docs {"docs":[]})"}},
        {"document deleted: the id alone", R"({"type":"agent_doc_deleted","id":")" + c1 + R"("})",
         {R"(zuvo:agent-doc-deleted {"id":")" + c1 + R"("})"}},
        {"documents discovered in a project",
         R"({"type":"agent_doc_discovered",)" + n + R"(,"scope":{"kind":"project","project_id":")" +
             p1 + R"("},"files":[]})",
         {R"(zuvo:agent-doc-discovered {"files":[],)" + n +
          R"(,"scope":{"kind":"project","project_id":")" + p1 + R"("}})"}},
        {"document status", R"({"type":"agent_doc_status",)" + n + R"(,"doc_id":")" + c1 + R"(","targets":[]})",
         {R"(zuvo:agent-doc-status {"doc_id":")" + c1 + R"(",)" + n + R"(,"targets":[]})"}},
        {"document applied", R"({"type":"agent_doc_applied",)" + n + R"(,"doc_id":")" + c1 + R"(","results":[]})",
         {R"(zuvo:agent-doc-applied {"doc_id":")" + c1 + R"(",)" + n + R"(,"results":[]})"}},
        {"document error: message only", R"({"type":"agent_doc_error","message":"m"})",
         {R"(zuvo:agent-doc-error {"message":"m"})"}},
        {"assets", R"({"type":"agent_assets","assets":[]})", {R"(zuvo:agent-assets {"assets":[]})"}},
        {"asset deleted", R"({"type":"agent_asset_deleted","id":")" + c1 + R"("})",
         {R"(zuvo:agent-asset-deleted {"id":")" + c1 + R"("})"}},
        {"assets discovered for a project: plural name, tagged scope",
         R"({"type":"agent_assets_discovered",)" + n + R"(,"scope":{"kind":"project","project_id":")" +
             p1 + R"("},"assets":[]})",
         {R"(zuvo:agent-assets-discovered {"assets":[],)" + n +
          R"(,"scope":{"kind":"project","project_id":")" + p1 + R"("}})"}},
        {"asset status: singular name",
         R"({"type":"agent_asset_status",)" + n + R"(,"scope":{"kind":"user"},"items":[]})",
         {R"(zuvo:agent-asset-status {"items":[],)" + n + R"(,"scope":{"kind":"user"}})"}},
        {"assets applied", R"({"type":"agent_assets_applied",)" + n + R"(,"results":[]})",
         {R"(zuvo:agent-assets-applied {)" + n + R"(,"results":[]})"}},
        {"asset error", R"({"type":"agent_asset_error","message":"m"})",
         {R"(zuvo:agent-asset-error {"message":"m"})"}},
    });
}

} // namespace
} // namespace zuvo::app::ws
