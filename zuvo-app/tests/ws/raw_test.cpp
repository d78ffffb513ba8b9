// The raw exchange and the auth handshake over an in-memory connection.
#include "ws/client.hpp"
#include "ws/raw.hpp"

#include "ws/support/daemon.hpp"
#include "ws/support/memory.hpp"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include <sstream>

namespace zuvo::app::ws {
namespace raw_test {

using namespace std::chrono_literals;
using namespace testing;
using protocol::ServerMessage;

// `hang` decides what a reader meets once the items run out: false reads as the end of the stream,
// true leaves it waiting until a deadline ends the wait.
ScriptedStream script(std::deque<ScriptItem> items, bool hang = false) {
    return ScriptedStream(std::move(items), hang);
}

TEST(RecvResponse, SkipsPushesAndControlFramesButReturnsErrorsAndUnknownTags) {
    // The first call has to pass over four items to reach the error, the second gets the unknown
    // tag at once, and the last session_list is left for the raw reader. Reordering the items
    // breaks these counts.
    auto s = script({msg(WsMessage::ping("p")), text(R"({"type":"session_list","sessions":[]})"),
                     text(R"({"type":"cluster_action_ack","action":"a","ok":true,"message":"m"})"),
                     msg(WsMessage::binary("xx")), text(R"({"type":"error","message":"no"})"),
                     text(R"({"type":"something_new"})"),
                     text(R"({"type":"session_list","sessions":[]})")});
    auto first = run(recv_response(s));
    // The outer test is for a failed read, the inner one for a read that worked but brought no
    // message. Both are needed before the double dereference below.
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(tag_of(**first), "error");
    auto second = run(recv_response(s));
    ASSERT_TRUE(second && *second);
    // A tag the protocol does not know still counts as a reply: it comes back under its own index
    // instead of being skipped or turned into an error.
    EXPECT_EQ(protocol::message_index(**second), protocol::unknown_message_index);
    // The raw reader does not skip pushes.
    auto raw = run(recv_server_msg_raw(s));
    ASSERT_TRUE(raw && *raw);
    EXPECT_EQ(tag_of(**raw), "session_list");
}

TEST(RecvResponse, EndsAtCloseEndOfStreamReadErrorAndBadText) {
    struct Case {
        const char* name;
        ScriptItem item;
        std::optional<std::string> error; // none: "no message"
    };
    const Case cases[] = {
        {"close", msg(WsMessage::closing(CloseFrame{1000, ""})), std::nullopt},
        {"end", ScriptItem{std::nullopt, {}}, std::nullopt},
        {"read error", ScriptItem{util::Result<WsMessage>(util::Error::msg("reset")), {}},
         "websocket error: reset"},
        {"not a message", text("{\"type\":"), "invalid server message"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The late error message is bait: a reader that carried on past the item under test would
        // return it, and both branches below would then fail.
        auto s = script({c.item, text(R"({"type":"error","message":"late"})")});
        auto r = run(recv_response(s));
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), *c.error);
        } else {
            ASSERT_TRUE(r);
            // A close frame and the end of the stream are no errors here: the result succeeds and
            // holds nothing.
            EXPECT_FALSE(*r);
        }
    }
}

TEST(RecvResponse, IdleDeadlineRestartsWithEveryMessage) {
    // Pushes every 40 ms for 200 ms, then the reply: each is within the 100 ms idle limit, the
    // whole is not.
    std::deque<ScriptItem> items;
    // Five pushes and the reply take about 240 ms. A deadline fixed at the start would fire at 100
    // ms, before the third push at 120 ms.
    for (int i = 0; i < 5; ++i)
        items.push_back(text(R"({"type":"session_list","sessions":[]})", 40ms));
    items.push_back(text(R"({"type":"error","message":"reply"})", 40ms));
    auto s = script(std::move(items));
    auto r = run(recv_response(s, 100ms));
    ASSERT_TRUE(r && *r) << (r ? "" : r.error().message());

    // With no items and `hang` set, only the idle limit can end this read.
    auto silent = script({}, true);
    const auto start = std::chrono::steady_clock::now();
    auto t = run(recv_response(silent, 100ms));
    ASSERT_FALSE(t);
    // The text gives whole seconds, so a limit of 100 ms shows as 0 s.
    EXPECT_EQ(t.error().message(),
              "no message from the daemon for 0 s; gave up waiting for its reply");
    // The bound is loose on purpose of a slow machine: it shows that the wait ends, not how
    // exactly it is timed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    // A limit beyond the clock's range saturates instead of overflowing into the past.
    auto slow = script({text(R"({"type":"error","message":"x"})", 50ms)});
    auto ok = run(recv_response(slow, std::chrono::steady_clock::duration::max()));
    EXPECT_TRUE(ok && *ok);
    const auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(saturating_deadline(now, std::chrono::steady_clock::duration::max()),
              std::chrono::steady_clock::time_point::max());
    // A negative limit is clamped to now, so the deadline is already due but never lies before the
    // starting point.
    EXPECT_EQ(saturating_deadline(now, -5s), now);
}

TEST(SendMsgRaw, WritesOneTextMessageOrReportsTheSendError) {
    auto log = std::make_shared<SinkLog>();
    RecordingSink sink(log);
    ASSERT_TRUE(run(send_msg_raw(sink, protocol::request::ListSessions{})));
    ASSERT_EQ(log->sent.size(), 1u);
    EXPECT_EQ(log->sent[0], WsMessage::text(R"({"type":"list_sessions"})"));
    // The sink and the test share this log, so setting the flag here makes the next send through
    // the same sink fail.
    log->fail = true;
    auto r = run(send_msg_raw(sink, protocol::request::ListSessions{}));
    ASSERT_FALSE(r);
    // The chain runs from the outer context to the cause beneath it.
    EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"websocket send error", "broken pipe"}));
}

// Runs the handshake with fixed arguments against a scripted stream. The sink is handed over to
// the handshake, so the shared `log` is what lets a test see what was sent, and steer the sink,
// from outside.
struct Handshake {
    std::shared_ptr<SinkLog> log = std::make_shared<SinkLog>();
    ConnectEnv env;
    // Short limits keep the cases that must time out quick.
    Handshake() {
        env.timings.auth_send = 200ms;
        env.timings.auth_reply = 200ms;
    }
    // Each call builds a new sink on the same log, so what is sent adds up over several calls on
    // one object.
    ConnectResult<Connection> run_with(std::deque<ScriptItem> replies, bool hang = false,
                                       bool tls = false) {
        return run(auth_handshake(env, std::string("desk"), std::make_unique<RecordingSink>(log),
                                  std::make_unique<ScriptedStream>(std::move(replies), hang),
                                  "s3cret-token", true, tls));
    }
};

TEST(AuthHandshake, SendsOneAuthAndReturnsTheDaemonsDescription) {
    Handshake h;
    // The ping ahead of the result must be passed over. It also leaves no pong in the log, which
    // holds the auth message alone.
    auto r = h.run_with({msg(WsMessage::ping()),
                         text(R"({"type":"auth_result","success":true,"daemon_version":"1.14.2",)"
                              R"("platform":"linux-x64","peer_token":"pt","cluster_token":"ct",)"
                              R"("connection_id":"c1","adoption_mode":true,"node_name":"n"})")},
                        false, true);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->info, (AuthInfo{"1.14.2", "linux-x64", "pt", "ct", "c1", true, true}));
    ASSERT_EQ(h.log->sent.size(), 1u);
    // The whole text is compared, so a renamed, added or reordered field fails here.
    EXPECT_EQ(h.log->sent[0].data,
              R"({"type":"auth","token":"s3cret-token","client_name":"desk","prefer_leader":true,)"
              R"("client_kind":{"kind":"app","platform":"linux-x64","app_version":"1.14.2"}})");

    Handshake bare;
    auto minimal = bare.run_with({text(R"({"type":"auth_result","success":true})")});
    ASSERT_TRUE(minimal);
    // Fields missing from the reply keep their default values instead of failing the handshake.
    EXPECT_EQ(minimal->info, AuthInfo{});
}

TEST(AuthHandshake, FailuresAndRedirect) {
    struct Case {
        const char* name;
        std::deque<ScriptItem> replies;
        bool hang;
        std::string error;
    };
    // "closed" and "silent" have the same empty script and differ only in `hang`: one ends at
    // once, the other runs into the reply limit. Unlike `recv_response`, the handshake does not
    // skip a session_list but fails on it.
    const std::vector<Case> cases{
        {"rejected without message",
         {text(R"({"type":"auth_result","success":false})")},
         false,
         "authentication failed: unknown"},
        {"rejected",
         {text(R"({"type":"auth_result","success":false,"message":"bad token"})")},
         false,
         "authentication failed: bad token"},
        {"closed", {}, false, "connection closed before auth result"},
        {"silent", {}, true, "timed out waiting for auth result"},
        {"other message",
         {text(R"({"type":"session_list","sessions":[]})")},
         false,
         "unexpected server response: SessionList { sessions: [] }"},
        {"redirect",
         {text(R"({"type":"redirect","leader_address":"10.0.0.7:9178"})")},
         false,
         "redirected to leader at 10.0.0.7:9178"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Handshake h;
        auto r = h.run_with(c.replies, c.hang);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.error);
        // Only the redirect case may carry the structured redirect; the other failures have just
        // their text.
        EXPECT_EQ(r.error().redirect.has_value(), std::string(c.name) == "redirect");
    }
    Handshake h;
    auto r = h.run_with({text(R"({"type":"redirect","leader_address":"10.0.0.7:9178"})")});
    EXPECT_EQ(r.error().redirect->leader_address, "10.0.0.7:9178");
}

TEST(AuthHandshake, StalledSendTimesOutAndSecretsStayOutOfTexts) {
    Handshake h;
    // Both the sink and the stream hang, so the error text shows that the send limit ended the
    // handshake, not the reply limit.
    h.log->hang = true;
    auto r = h.run_with({}, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "auth send timed out");

    // An unexpected reply that carries secrets is rendered with them masked, and no log line
    // at any level names the token.
    std::ostringstream captured;
    auto logger = std::make_shared<spdlog::logger>(
        "capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(captured));
    // At trace level no line is filtered out, so the search for the token covers every level.
    logger->set_level(spdlog::level::trace);
    // The default logger is global to the process, so it is kept here and put back afterwards.
    auto previous = spdlog::default_logger();
    spdlog::set_default_logger(logger);
    Handshake s;
    auto u = s.run_with({text(R"({"type":"redirect","leader_address":"x:1"})")});
    auto w = s.run_with({text(R"({"type":"cluster_config","node_id":"n","peer_port":1,)"
                              R"("peers":[],"cluster_token":"cluster-secret"})")});
    // Restored before the assertions: a failing ASSERT leaves the test at once, and the global
    // logger would go on writing to the destroyed local stream.
    spdlog::set_default_logger(previous);
    ASSERT_FALSE(w);
    EXPECT_TRUE(w.error().message().starts_with("unexpected server response: ClusterConfig {"));
    EXPECT_EQ(w.error().message().find("cluster-secret"), std::string::npos);
    EXPECT_NE(w.error().message().find("\"***\""), std::string::npos);
    EXPECT_EQ(captured.str().find("s3cret-token"), std::string::npos);
    // Finding the redirect line proves that the capture worked; with an empty capture the token
    // check above would pass without showing anything.
    EXPECT_NE(captured.str().find("ws: received redirect to x:1"), std::string::npos);
}

} // namespace
} // namespace zuvo::app::ws
