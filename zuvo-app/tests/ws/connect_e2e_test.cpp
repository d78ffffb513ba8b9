// The connection commands end to end against fake daemons on loopback, on the app's
// two-thread command runtime: connect (direct, through a redirect, in adoption mode,
// overtaken by a newer connect), the move to a new leader while output flows, disconnect.
#include "commands/command_runtime.hpp"
#include "commands/connection_commands.hpp"
#include "commands/dispatcher.hpp"

#include "support.hpp"
#include "support/relay.hpp"
#include "ws/support/daemon.hpp"
#include "ws/support/log_capture.hpp"
#include "ws/support/peer_bridge.hpp"
#include "ws/tunnel_peer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <thread>

namespace zuvo::app::commands {
namespace connect_e2e_test {

using namespace std::chrono_literals;
using namespace testing;
namespace asio = boost::asio;
namespace fs = std::filesystem;

const std::string sid = "0123abcd-4567-89ef-fedc-ba9876543210";

// Events as "name payload-text"; a test can wait for one to arrive.
struct Events : EventSink {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> list;
    void emit(std::string name, boost::json::value payload) override {
        std::lock_guard lock(m);
        list.push_back(name + " " + boost::json::serialize(payload));
        cv.notify_all();
    }
    void when_ready(std::function<void()> ready) override { ready(); }
    // Waits until an event starting with `prefix` has arrived; false after 10 s.
    bool wait_for(const std::string& prefix) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, 10s, [&] {
            return std::any_of(list.begin(), list.end(),
                               [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
        });
    }
    std::vector<std::string> starting_with(const std::string& prefix) {
        std::lock_guard lock(m);
        std::vector<std::string> out;
        for (const auto& e : list)
            if (e.rfind(prefix, 0) == 0)
                out.push_back(e);
        return out;
    }
};

std::string output(std::uint64_t seq, const std::string& data) {
    return R"(zuvo:output {"data":")" + data + R"(","seq":)" + std::to_string(seq) +
           R"(,"session_id":")" + sid + R"("})";
}

// A control command that sends one output frame whose payload is given in base64.
std::string push_output(std::uint64_t seq, const std::string& base64) {
    return fmt::format(R"({{"steps": [{{"binary": {{"kind": 1, "session": "{}", "seq": {}, )"
                       R"("base64": "{}"}}}}]}})",
                       sid, seq, base64);
}

std::string auth_result(const std::string& fields) {
    return R"({"push": {"type": "auth_result", "success": true, )" + fields + "}}";
}

class ConnectE2e : public ::testing::Test {
protected:
    TempDir tmp;
    FakeHost fake;
    ws::CircuitBreaker breaker;
    ws::TlsMemory tls_memory;
    std::shared_ptr<AppState> state = std::make_shared<AppState>(std::vector<ConnectionProfile>{});
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::shared_ptr<const Host> host;
    CommandRuntime runtime{2};
    CommandContext ctx;
    int daemons = 0;

    void SetUp() override {
        fake.home = tmp.path();
        fake.env["ZUVO_PROFILES_PATH"] = (tmp / "config" / "profiles.json").string();
        host = std::make_shared<const Host>(fake.host());
        auto options = std::make_shared<ConnectionOptions>();
        options->env.timings = ws::Timings{5s, 5s, 10s};
        options->env.breaker = &breaker;
        options->env.tls_memory = &tls_memory;
        options->race.deadline = 20s;
        ctx = CommandContext{state, host, nullptr, events, options};
    }
    void TearDown() override {
        end_connection(*state, runtime.executor(), 5s);
        runtime.stop();
    }

    std::unique_ptr<FakeDaemon> daemon(const std::string& scenario, bool control = false) {
        DaemonOptions o;
        o.control = control;
        return std::make_unique<FakeDaemon>(tmp / ("d" + std::to_string(++daemons)), scenario, o);
    }
    template <class T> std::future<T> start(asio::awaitable<T> a) {
        return asio::co_spawn(runtime.executor(), std::move(a), asio::use_future);
    }
    // The result of a started call; a call still running after 30 s fails the test.
    template <class T> T finish(std::future<T> f) {
        if (f.wait_for(30s) != std::future_status::ready)
            throw std::runtime_error("the call did not end within 30 s");
        return f.get();
    }
    CommandReply call(Task t) { return finish(start(std::move(t))); }
    // A command by name through the dispatcher, as the page calls it.
    CommandReply call_command(const std::string& name, const std::string& args) {
        Dispatcher dispatcher(runtime.executor(), ctx);
        auto reply = std::make_shared<std::promise<CommandReply>>();
        auto got = reply->get_future();
        dispatcher.invoke(name, boost::json::parse(args),
                          [reply](CommandReply r) { reply->set_value(std::move(r)); });
        return finish(std::move(got));
    }
    static ConnectArgs args(std::vector<std::string> addresses, std::string token,
                            std::optional<std::string> profile = std::nullopt) {
        return ConnectArgs{std::move(addresses), std::move(token), std::nullopt, std::move(profile),
                           std::nullopt,         std::nullopt,     std::nullopt};
    }
    util::Result<ConnectResult> connect_to(std::vector<std::string> addresses, std::string token,
                                           std::optional<std::string> profile = std::nullopt) {
        return finish(
            start(connect(ctx, args(std::move(addresses), std::move(token), std::move(profile)))));
    }
};

// A direct connect with a saved profile: the race authenticates with the profile's cluster
// token, the installed connection keeps the token argument, the new cluster token is saved
// (file replaced, 0600), the two follow-up requests go out, pushes and output arrive in order
// (a character split across frames whole), and the daemon's close frame is reported.
TEST_F(ConnectE2e, DirectConnectDeliversEverythingAndSavesTheProfile) {
    ConnectionProfile work;
    work.name = "work";
    work.token = "tok-profile";
    work.cluster_token = "ct-old";
    ASSERT_TRUE(save_profiles(*host, {work}));
    state->replace_profiles({work});
    const fs::path file = tmp / "config" / "profiles.json";
    fs::create_hard_link(file, tmp / "before.json");

    auto d = daemon(R"({"connections": [[
        {"auth": {"token": "ct-old", "expect": {"client_name": "work", "prefer_leader": true},
                  "result": {"daemon_version": "1.14.2", "platform": "linux-x64",
                             "connection_id": "c-1", "cluster_token": "ct-new"}}},
        {"expect_text": "{\"type\":\"cluster_status\"}"},
        {"expect_text": "{\"type\":\"get_cluster_config\"}"}
    ]]})",
                    true);
    CapturedLog log;
    auto r = connect_to({d->address()}, "tok-arg-5ecret", "work");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(boost::json::serialize(r->to_json()),
              R"({"address":")" + d->address() +
                  R"(","daemon_version":"1.14.2","platform":"linux-x64","cluster_token":"ct-new",)"
                  R"("effective_token":null,"connection_id":"c-1"})");
    auto c = active_connection(*state);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->token, "tok-arg-5ecret");
    EXPECT_EQ(c->cluster_token, "ct-new");
    EXPECT_EQ(c->profile_name, "work");
    EXPECT_TRUE(call(is_connected_cmd(ctx)).value.as_bool());
    // What a page that starts again is told: no token.
    EXPECT_EQ(boost::json::serialize(call(get_connection_state_cmd(ctx)).value),
              R"({"address":")" + d->address() +
                  R"(","connection_id":"c-1","daemon_version":"1.14.2","platform":"linux-x64",)"
                  R"("profile_name":"work","use_tls":false})");
    // The daemon answers the probe's Ping; its Pong is recorded.
    state->last_pong_ms = 1;
    EXPECT_TRUE(call(probe_connection_cmd(ctx, 5000)).value.as_bool());
    EXPECT_GT(state->last_pong_ms.load(), 1u);

    const auto saved = state->profiles();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].cluster_token, "ct-new");
    EXPECT_NE(slurp(file).find("ct-new"), std::string::npos);
    EXPECT_NE(slurp(tmp / "before.json").find("ct-old"), std::string::npos); // replaced
    EXPECT_EQ(mode_of(file), 0600u);

    EXPECT_EQ(d->command(R"({"push": {"type": "session_list", "sessions": []}})"), "DONE 1");
    EXPECT_EQ(d->command(push_output(1, "aMM=")), "DONE 1");     // "h" and half of "é"
    EXPECT_EQ(d->command(push_output(2, "qWxsbw==")), "DONE 1"); // the rest, "llo"
    // The daemon exits once its last connection has ended, possibly before it answers this
    // command; its exit status below says whether the close went as scripted.
    (void)d->command(R"({"close": {"code": 1000, "reason": "bye"}})");
    ASSERT_TRUE(events->wait_for("zuvo:disconnected"));
    EXPECT_EQ(
        events->starting_with("zuvo:"),
        (std::vector<std::string>{
            R"(zuvo:session-list {"sessions":[]})", output(1, "h"), output(2, "éllo"),
            R"(zuvo:disconnected {"category":"server_close","reason":"connection closed"})"}));
    EXPECT_EQ(state->connection(), nullptr);
    EXPECT_EQ(d->finish(), 0) << d->errors();
    for (const char* secret : {"tok-arg-5ecret", "ct-old", "ct-new"})
        EXPECT_EQ(log.text().find(secret), std::string::npos) << secret << " reached the log";
}

// A connection stays open past its opening deadline: pushes that come later still arrive and
// nothing reports it lost.
TEST_F(ConnectE2e, AConnectionOutlivesItsOpeningDeadline) {
    auto options = std::make_shared<ConnectionOptions>(*ctx.connection_options);
    options->env.timings.open = 300ms;
    ctx.connection_options = options;
    auto d = daemon(R"({"connections": [[
        {"auth": {"token": "tok", "result": {"daemon_version": "1.14.2"}}},
        {"expect": "cluster_status"}, {"expect": "get_cluster_config"}
    ]]})",
                    true);
    auto r = connect_to({d->address()}, "tok");
    ASSERT_TRUE(r) << r.error().message();
    std::this_thread::sleep_for(900ms);
    EXPECT_EQ(d->command(R"({"push": {"type": "session_list", "sessions": []}})"), "DONE 1");
    ASSERT_TRUE(events->wait_for("zuvo:session-list"));
    EXPECT_TRUE(events->starting_with("zuvo:disconnected").empty());
    EXPECT_TRUE(call(is_connected_cmd(ctx)).value.as_bool());
}

// A follower redirects the race to the leader, which becomes the connection; disconnect then
// closes it without a "zuvo:disconnected" event. A profile name without a stored profile
// connects with the token argument and writes nothing.
TEST_F(ConnectE2e, RedirectedConnectThenDisconnect) {
    auto leader = daemon(R"({"connections": [[
        {"auth": {"token": "tok", "result": {"daemon_version": "1.14.2"}}},
        {"expect": "cluster_status"}, {"expect": "get_cluster_config"},
        "expect_close"
    ]]})");
    auto follower = daemon(fmt::format(R"({{"connections": [[
        {{"expect": {{"type": "auth", "token": "tok", "prefer_leader": true}}}},
        {{"send": {{"type": "redirect", "leader_address": "{}"}}}}
    ]]}})",
                                       leader->address()));
    auto r = connect_to({follower->address()}, "tok", "nobody");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->address, leader->address());
    EXPECT_EQ(r->connection_id, std::nullopt);
    EXPECT_TRUE(state->profiles().empty());
    EXPECT_FALSE(fs::exists(tmp / "config" / "profiles.json"));

    state->set_sessions({protocol::SessionInfo{}});
    EXPECT_TRUE(call(disconnect_cmd(ctx)).value.is_null());
    EXPECT_FALSE(call(is_connected_cmd(ctx)).value.as_bool());
    EXPECT_TRUE(call(get_connection_state_cmd(ctx)).value.is_null());
    EXPECT_TRUE(state->sessions().empty());
    EXPECT_EQ(leader->finish(), 0) << leader->errors(); // the socket really closed
    EXPECT_EQ(follower->finish(), 0) << follower->errors();
    EXPECT_TRUE(events->starting_with("zuvo:disconnected").empty());
    // Nothing to probe once disconnected.
    EXPECT_FALSE(call(probe_connection_cmd(ctx, 1000)).value.as_bool());
}

// Adoption mode: the first answer carries a peer token, the connection that stays is the
// second one, made with it, and its cluster token is the effective token.
TEST_F(ConnectE2e, AdoptionModeReconnectsWithThePeerToken) {
    auto d = daemon(R"({"connections": [
        [{"auth": {"token": "tok", "result": {"adoption_mode": true, "peer_token": "pt"}}}],
        [{"auth": {"token": "pt", "expect": {"prefer_leader": false},
                   "result": {"daemon_version": "2", "cluster_token": "ct-real"}}},
         {"expect": "cluster_status"}, {"expect": "get_cluster_config"}]
    ]})");
    auto r = connect_to({d->address()}, "tok");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->effective_token, "ct-real");
    EXPECT_EQ(r->daemon_version, "2");
    auto c = active_connection(*state);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->token, "ct-real");
    state->clear_connection();
    EXPECT_EQ(d->finish(), 0) << d->errors();
}

// Of two overlapping connects the later one wins; the earlier one's connection is never
// installed, whichever finishes first.
TEST_F(ConnectE2e, OverlappingConnectsTheLaterWins) {
    auto slow = daemon(R"({"connections": [[{"expect": {"type": "auth"}}]]})", true);
    auto quick = daemon(R"({"connections": [[
        {"auth": {"token": "tok"}}, {"expect": "cluster_status"}, {"expect": "get_cluster_config"}
    ]]})");
    auto first = start(connect(ctx, args({slow->address()}, "tok")));
    EXPECT_EQ(slow->command(R"({"await_open": 1})"), "DONE 1");
    auto second = connect_to({quick->address()}, "tok");
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(slow->command(auth_result(R"("daemon_version": "old")")), "DONE 1");
    auto r = finish(std::move(first));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "connection attempt superseded");
    auto c = active_connection(*state);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->address, quick->address());
    EXPECT_EQ(slow->finish(), 0) << slow->errors(); // its socket was dropped
}

// A cluster token the daemon refuses gives way to the profile's own token, once: the connect
// succeeds with it, the refused cluster token leaves the profile and the user's token stays.
// When the own token is refused too, the connect fails with the daemon's reason.
TEST_F(ConnectE2e, ARefusedClusterTokenGivesWayToTheOwnTokenOnce) {
    ConnectionProfile work;
    work.name = "work";
    work.token = "tok-own";
    work.cluster_token = "ct-stale";
    ASSERT_TRUE(save_profiles(*host, {work}));
    state->replace_profiles({work});
    const fs::path file = tmp / "config" / "profiles.json";
    auto d = daemon(R"({"connections": [
        [{"auth": {"token": "ct-stale", "result": {"success": false, "message": "bad token"}}}],
        [{"auth": {"token": "tok-own", "result": {"daemon_version": "1.14.2"}}},
         {"expect": "cluster_status"}, {"expect": "get_cluster_config"}],
        [{"auth": {"token": "tok-own", "result": {"success": false, "message": "token revoked"}}}]
    ]})");
    CapturedLog log;
    auto r = connect_to({d->address()}, "tok-own", "work");
    ASSERT_TRUE(r) << r.error().message();
    auto c = active_connection(*state);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->token, "tok-own");
    ASSERT_EQ(state->profiles().size(), 1u);
    EXPECT_EQ(state->profiles()[0].cluster_token, std::nullopt);
    EXPECT_EQ(state->profiles()[0].token, "tok-own");
    EXPECT_EQ(slurp(file).find("ct-stale"), std::string::npos);
    EXPECT_NE(slurp(file).find("tok-own"), std::string::npos);

    // Now the profile holds no cluster token: a refusal of the own token is the answer.
    auto refused = connect_to({d->address()}, "tok-own", "work");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "authentication failed: token revoked");
    for (const char* secret : {"tok-own", "ct-stale"})
        EXPECT_EQ(log.text().find(secret), std::string::npos) << secret << " reached the log";
}

// How a failed connect is classified, kind by kind, for a profile that holds a cluster token:
// only a daemon's refusal of the token makes the race record a refusal, and only that makes the
// connect fall back to the profile's own token (once) and, when that is accepted, drop the
// cluster token. Every other kind fails with the race's whole list of what it tried, and the
// cluster token stays.
TEST_F(ConnectE2e, EachKindOfFailedConnectIsClassifiedAndFallsBackOnlyOnARefusal) {
    make_test_ca(tmp / "certs");
    const std::string closed = "127.0.0.1:" + std::to_string(closed_port("127.0.0.1"));
    SilentListener silent("127.0.0.1");
    const std::string silent_address = "127.0.0.1:" + std::to_string(silent.port());
    const std::string refuse_cluster_token =
        R"({"on": {"type": "auth", "token": "ct"}, "reply": [{"send": {"type": "auth_result",
            "success": false, "message": "stale cluster token"}}]})";
    auto refusing = daemon(R"({"rules": [)" + refuse_cluster_token + R"(,
        {"on": {"type": "auth", "token": "tok-own"}, "reply": [{"send": {"type": "auth_result",
            "success": false, "message": "token revoked"}}]}], "default": []})");
    auto own_only = daemon(R"({"rules": [)" + refuse_cluster_token + R"(,
        {"on": {"type": "auth", "token": "tok-own"}, "reply": [{"send": {"type": "auth_result",
            "success": true}}]}], "default": []})");
    // Silent on its first connection only: a fallback to the own token would pass.
    auto mute = daemon(R"({"connections": [[{"expect": {"type": "auth"}}],
        [{"auth": {"token": "tok-own"}}, {"expect": "cluster_status"},
         {"expect": "get_cluster_config"}]]})");
    DaemonOptions tls;
    tls.cert_dir = tmp / "certs"; // a certificate of a CA the app does not trust
    auto untrusted = std::make_unique<FakeDaemon>(
        tmp / "tls", R"({"rules": [{"on": "auth", "reply": [{"send": {"type": "auth_result",
            "success": true}}]}], "default": []})",
        tls);
    const std::string tried = "failed to connect to any cluster node.\nTried:\n  - ";

    struct Kind {
        const char* name;
        std::vector<std::string> addresses;
        std::vector<PeerNodeArg> peers;
        bool use_tls = false;
        std::string error; // empty: the connect succeeds
        bool fell_back = false;
        std::optional<std::string> cluster_token_after = "ct";
    };
    const std::vector<Kind> kinds{
        {"refused token, own token accepted", {own_only->address()}, {}, false, "", true,
         std::nullopt},
        {"refused token, own token refused too", {refusing->address()}, {}, false,
         "authentication failed: token revoked", true},
        {"refused connection", {closed}, {}, false,
         tried + closed + ": failed to connect to daemon at " + closed + " (tried ws and wss)"},
        {"unreachable", {}, {{"node-far", "wss://relay.invalid"}}, false,
         tried + "peer:node-far: no route to host"},
        {"timeout of an attempt that passes", {mute->address()}, {}, false,
         tried + mute->address() + ": timed out waiting for auth result"},
        {"timeout of the race", {silent_address}, {}, false,
         tried + "connection race timed out after 1s"},
        {"TLS failure", {untrusted->address()}, {}, true,
         tried + untrusted->address() + ": failed to connect to daemon at " +
             untrusted->address() + " (tried wss only)"},
        {"refused token beside a refused connection", {closed, own_only->address()}, {}, false, "",
         true, std::nullopt},
    };
    auto options = std::make_shared<ConnectionOptions>(*ctx.connection_options);
    options->env.timings = ws::Timings{3s, 1s, 1s};
    // The peer path answers as for a node that no route leads to.
    options->env.connect_peer = [](std::string, std::string, std::optional<std::string>,
                                   std::optional<std::string>,
                                   bool) -> asio::awaitable<ws::ConnectResult<ws::Connection>> {
        co_return ws::ConnectError(util::Error::msg("no route to host"));
    };
    ctx.connection_options = options;
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        ConnectionProfile work;
        work.name = "work";
        work.token = "tok-own";
        work.cluster_token = "ct";
        work.use_tls = k.use_tls;
        ASSERT_TRUE(save_profiles(*host, {work}));
        state->replace_profiles({work});
        // The race's own deadline is what ends the silent listener's attempt.
        options->race.deadline = k.name == std::string("timeout of the race") ? 1s : 3s;
        options->env.timings.open = k.name == std::string("timeout of the race") ? 8s : 3s;
        CapturedLog log;
        auto r = finish(start(connect(ctx, ConnectArgs{k.addresses, "tok-own", std::nullopt,
                                                       "work", k.peers, std::nullopt,
                                                       std::nullopt})));
        if (k.error.empty()) {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(active_connection(*state)->token, "tok-own");
        } else {
            EXPECT_FALSE(r);
            if (!r) {
                EXPECT_EQ(r.error().message(), k.error);
            }
        }
        EXPECT_EQ(log.text().find("the cluster token was refused") != std::string::npos,
                  k.fell_back);
        ASSERT_EQ(state->profiles().size(), 1u);
        EXPECT_EQ(state->profiles()[0].cluster_token, k.cluster_token_after);
        EXPECT_EQ(state->profiles()[0].token, "tok-own");
        state->clear_connection();
    }
}

// A connect while a connection is installed replaces it: the replaced socket closes at once,
// so the daemon holds one connection of this app, and the replaced one reports no end.
TEST_F(ConnectE2e, AConnectThatReplacesAConnectionClosesTheReplacedSocket) {
    auto d = daemon(R"({"connections": [
        [{"auth": {"token": "tok"}}, {"expect": "cluster_status"}, {"expect": "get_cluster_config"},
         "expect_close"],
        [{"auth": {"token": "tok"}}, {"expect": "cluster_status"}, {"expect": "get_cluster_config"}]
    ]})");
    ASSERT_TRUE(connect_to({d->address()}, "tok"));
    ASSERT_TRUE(connect_to({d->address()}, "tok"));
    auto closed = [&] { return d->log().find(R"("conn":1,"kind":"close")") != std::string::npos; };
    for (int i = 0; i < 300 && !closed(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(closed()) << d->log();
    EXPECT_EQ(d->log().find(R"("conn":2,"kind":"close")"), std::string::npos);
    EXPECT_TRUE(events->starting_with("zuvo:disconnected").empty());
}

// A disconnect while a connect still waits for its daemon's answer: the connection that
// answers afterwards is dropped, never installed, and the app stays disconnected.
TEST_F(ConnectE2e, DisconnectDuringAConnectLeavesNothingInstalled) {
    auto slow = daemon(R"({"connections": [[{"expect": {"type": "auth"}}]]})", true);
    auto pending = start(connect(ctx, args({slow->address()}, "tok")));
    EXPECT_EQ(slow->command(R"({"await_open": 1})"), "DONE 1");
    EXPECT_TRUE(call(disconnect_cmd(ctx)).value.is_null());
    EXPECT_EQ(slow->command(auth_result(R"("daemon_version": "late")")), "DONE 1");
    auto r = finish(std::move(pending));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "connection attempt superseded");
    EXPECT_FALSE(active_connection(*state));
    EXPECT_FALSE(call(is_connected_cmd(ctx)).value.as_bool());
    EXPECT_EQ(slow->finish(), 0) << slow->errors(); // its socket was dropped
}

// The leader changes while a session's output flows: a failed move keeps the working
// connection; a successful one dials and authenticates the new leader while the old
// connection still delivers output, swaps, and goes on with the new leader's output. No frame
// is lost, a character split across frames arrives whole, and the replaced connection ends
// without a "zuvo:disconnected" event.
TEST_F(ConnectE2e, LeaderChangeMidSessionLosesNoOutput) {
    auto old_leader = daemon(R"({"connections": [[
        {"auth": {"token": "tok", "result": {"cluster_token": "ct"}}},
        {"expect": "cluster_status"}, {"expect": "get_cluster_config"}
    ]]})",
                             true);
    auto new_leader = daemon(R"({"connections": [[
        {"expect": {"type": "auth", "token": "ct", "client_name": "work", "prefer_leader": false}},
        {"expect": "cluster_status"}, {"expect": "get_cluster_config"}
    ]]})",
                             true);
    auto r = connect_to({old_leader->address()}, "tok", "work");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(old_leader->command(push_output(1, "YeKC")), "DONE 1"); // "a" and 2/3 of "€"

    // Nothing listens there: the move fails and the old connection stays and keeps working.
    const std::string nowhere = "127.0.0.1:" + std::to_string(closed_port("127.0.0.1"));
    for (const auto& [leader, error] : std::vector<std::pair<std::string, std::string>>{
             {"127.0.0.1", "invalid leader address: missing port"},
             {"127.0.0.1:99999", "invalid port in leader address"},
             {nowhere, "failed to connect to daemon at " + nowhere + " (tried ws and wss)"}}) {
        auto failed = finish(start(reconnect_inner(ctx, leader)));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message(), error);
    }
    ASSERT_TRUE(active_connection(*state));
    EXPECT_EQ(active_connection(*state)->address, old_leader->address());
    // Already there: nothing changes.
    auto same = finish(start(reconnect_inner(ctx, old_leader->address())));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->cluster_token, "ct");

    auto moving = start(reconnect_inner(ctx, new_leader->address()));
    EXPECT_EQ(new_leader->command(R"({"await_open": 1})"), "DONE 1");
    // The new leader has not answered yet: the old connection still delivers.
    EXPECT_EQ(old_leader->command(push_output(2, "rCBi")), "DONE 1"); // the rest of "€", " b"
    ASSERT_TRUE(events->wait_for(output(2, "€ b")));
    EXPECT_EQ(moving.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(new_leader->command(auth_result(R"("daemon_version": "3", "connection_id": "c-2")")),
              "DONE 1");
    auto moved = finish(std::move(moving));
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(boost::json::serialize(moved->to_json()),
              R"({"address":")" + new_leader->address() +
                  R"(","daemon_version":"3","platform":null,"cluster_token":"ct",)"
                  R"("effective_token":null,"connection_id":"c-2"})");
    auto c = active_connection(*state);
    ASSERT_TRUE(c);
    // The leader was reached with the cluster token; the user's own token stays the
    // connection's, for a leader that refuses the cluster token later.
    EXPECT_EQ(c->token, "tok");
    EXPECT_EQ(c->cluster_token, "ct");
    EXPECT_EQ(c->profile_name, "work");

    EXPECT_EQ(new_leader->command(push_output(3, "Yw==")), "DONE 1"); // "c"
    ASSERT_TRUE(events->wait_for(output(3, "c")));
    EXPECT_EQ(events->starting_with("zuvo:"),
              (std::vector<std::string>{output(1, "a"), output(2, "€ b"), output(3, "c")}));
    EXPECT_EQ(old_leader->finish(), 0) << old_leader->errors(); // replaced: its socket closed
    state->clear_connection();
    EXPECT_EQ(new_leader->finish(), 0) << new_leader->errors();
}

// The terminal session commands over the installed connection: a creation that the daemon
// redirects moves the connection to the leader (with the cluster token) and is sent again
// there; a keystroke and a claim then go out on the leader's connection, the claim naming the
// connection's profile.
TEST_F(ConnectE2e, SessionCommandsFollowARedirectOverTheInstalledConnection) {
    const std::string session =
        R"({"id":")" + sid +
        R"(","mode":"pty","working_dir":"/w","created_at":"2026-12-01T10:00:00Z",)"
        R"("last_active":"2026-12-01T10:00:00Z","attached_clients":0})";
    auto leader = daemon(R"({"connections": [[
        {"auth": {"token": "ct", "expect": {"client_name": "work", "prefer_leader": false}}},
        {"expect": "cluster_status"}, {"expect": "get_cluster_config"},
        {"expect": {"type": "new_session", "working_dir": "/w"}},
        {"send": {"type": "session_created", "session": )" +
                         session + R"(}},
        {"expect_text": "{\"type\":\"send_pty_input\",\"session_id\":\")" +
                         sid + R"(\",\"data\":\"q\"}"},
        {"expect": {"type": "claim_session", "session_id": ")" +
                         sid + R"(", "client_name": "work"}},
        {"send": {"type": "session_list", "sessions": []}},
        "expect_close"
    ]]})");
    auto follower = daemon(R"({"connections": [[
        {"auth": {"token": "tok", "result": {"cluster_token": "ct"}}},
        {"expect": "cluster_status"}, {"expect": "get_cluster_config"},
        {"expect": {"type": "new_session", "working_dir": "/w"}},
        {"send": {"type": "redirect", "leader_address": ")" +
                           leader->address() + R"("}}
    ]]})");
    ASSERT_TRUE(connect_to({follower->address()}, "tok", "work"));
    auto invoke = [this](const std::string& name, const std::string& args) {
        return call_command(name, args);
    };

    auto created = invoke("new_session", R"({"workingDir":"/w","mode":"pty"})");
    ASSERT_TRUE(created.ok) << boost::json::serialize(created.value);
    EXPECT_EQ(created.value, boost::json::value(sid));
    ASSERT_TRUE(active_connection(*state));
    EXPECT_EQ(active_connection(*state)->facts().address, leader->address());
    EXPECT_EQ(follower->finish(), 0) << follower->errors(); // replaced: its socket closed

    EXPECT_TRUE(invoke("send_pty_input", R"({"sessionId":")" + sid + R"(","data":"q"})").ok);
    EXPECT_TRUE(invoke("claim_session", R"({"sessionId":")" + sid +
                                            R"(","force":false,"reclaimConnectionIds":[]})")
                    .ok);
    // The leader answers the claim, so the connection ends only after the claim went out.
    EXPECT_TRUE(events->wait_for("zuvo:session-list"));
    end_connection(*state, runtime.executor(), 5s);
    EXPECT_EQ(leader->finish(), 0) << leader->errors();
}

// A side channel is made like the main connection: over TLS, trusting what the connection's
// options trust (here only the test CA, which the program's own roots do not know).
TEST_F(ConnectE2e, SideChannelsAreMadeWithTheConnectionsOptions) {
    auto options = std::make_shared<ConnectionOptions>(*ctx.connection_options);
    options->env.trust = zuvo::ws::TestTrust::only(make_test_ca(tmp / "certs"));
    ctx.connection_options = options;
    DaemonOptions tls;
    tls.cert_dir = tmp / "certs";
    auto d = std::make_unique<FakeDaemon>(tmp / "tls", R"({"connections": [
        [{"auth": {"token": "tok"}}, {"expect": "cluster_status"}, {"expect": "get_cluster_config"},
         "expect_close"],
        [{"auth": {"token": "tok"}}, {"expect_text": "{\"type\":\"list_processes\"}"},
         {"send": {"type": "process_list", "processes": [{"pid": 7}]}}]
    ]})",
                                          tls);
    const auto connected = call_command(
        "connect", R"({"addresses":[")" + d->address() + R"("],"token":"tok","useTls":true})");
    ASSERT_TRUE(connected.ok) << boost::json::serialize(connected.value);
    const auto procs = call_command("find_claude_processes", "{}");
    ASSERT_TRUE(procs.ok) << boost::json::serialize(procs.value);
    EXPECT_EQ(boost::json::serialize(procs.value),
              R"([{"pid":7,"working_dir":null,"cmdline":null}])");
    end_connection(*state, runtime.executor(), 5s);
    EXPECT_EQ(d->finish(), 0) << d->errors();
}

// A move to the leader that is overtaken while it dials (here by a newer connect) changes
// nothing of the newer connection: neither its slot nor its session caches.
TEST_F(ConnectE2e, AnOvertakenLeaderMoveLeavesTheNewerConnectionsCachesAlone) {
    const std::string ok = R"({"rules": [{"on": "auth", "reply": [{"send": {"type": "auth_result",
        "success": true}}]}], "default": []})";
    auto follower = daemon(ok);
    auto newer = daemon(ok);
    // The leader answers the authentication only when the test says so.
    auto leader = daemon(R"({"connections": [[{"expect": "auth"}]], "default": []})", true);
    ASSERT_TRUE(connect_to({follower->address()}, "tok"));
    auto moving = start(reconnect_inner(ctx, leader->address()));
    ASSERT_EQ(leader->command(R"({"await_open": 1})").rfind("DONE", 0), 0u);
    ASSERT_TRUE(connect_to({newer->address()}, "tok"));
    const auto id = protocol::parse_uuid(sid);
    state->mark_attached(*id);
    ASSERT_EQ(
        leader->command(R"({"push": {"type": "auth_result", "success": true}})").rfind("DONE", 0),
        0u);
    auto moved = finish(std::move(moving));
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().message(), "connection attempt superseded");
    EXPECT_TRUE(state->is_attached(*id));
    ASSERT_TRUE(active_connection(*state));
    EXPECT_EQ(active_connection(*state)->facts().address, newer->address());
}

// A connection won through the peer tunnel keeps the profile's TLS requirement: the saved
// profile is not lowered, in memory or on disk, and a side channel to a node's address is
// dialled over TLS only, so the token never reaches a plain endpoint.
TEST_F(ConnectE2e, AConnectionThroughTheTunnelNeverLowersTls) {
    const std::string ca = make_test_ca(tmp / "certs");
    tunnel::test::Relay relay{tmp / "certs"};
    auto transport = ws::relay_transport_options(ca);
    transport.handshake_deadline = 5s;
    ws::PeerSettings peer;
    peer.transport = tunnel::relay_transport(transport);
    peer.default_relay_url.reset();
    peer.step_timeout = 5s;
    auto options = std::make_shared<ConnectionOptions>(*ctx.connection_options);
    options->env.connect_peer = ws::peer_connector(peer, std::make_shared<ws::PeerEndpointCell>());
    ctx.connection_options = options;
    ConnectionProfile work;
    work.name = "work";
    work.token = "tok";
    work.use_tls = true;
    ASSERT_TRUE(save_profiles(*host, {work}));
    state->replace_profiles({work});

    auto d = daemon(R"({"rules": [{"on": "auth", "reply": [{"send": {"type": "auth_result",
        "success": true, "cluster_token": "ct"}}]}], "default": []})");
    PeerBridge bridge(ca, relay.url(), "127.0.0.1", d->port());
    // A node that speaks plain ws only: it must never be dialled without TLS.
    auto plain = daemon(R"({"rules": [{"on": "auth", "reply": [{"send": {"type": "auth_result",
        "success": true}}]}], "default": []})");

    // The call itself does not ask for TLS: the profile does.
    auto connected =
        finish(start(connect(ctx, ConnectArgs{{},
                                              "tok",
                                              false,
                                              "work",
                                              std::vector<PeerNodeArg>{{bridge.id(), relay.url()}},
                                              std::nullopt,
                                              std::nullopt})));
    ASSERT_TRUE(connected) << connected.error().message();
    EXPECT_EQ(connected->address, ws::peer_label(bridge.id()));
    ASSERT_EQ(state->profiles().size(), 1u);
    EXPECT_TRUE(state->profiles()[0].use_tls);
    EXPECT_EQ(state->profiles()[0].cluster_token, "ct"); // the profile was saved ...
    const auto saved = load_profiles(*host);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_TRUE(saved[0].use_tls); // ... without lowering TLS
    ASSERT_TRUE(active_connection(*state));
    EXPECT_TRUE(active_connection(*state)->facts().use_tls);

    const auto listing = call_command("list_directory", R"({"path":"/","nodeAddress":")" +
                                                            plain->address() + R"("})");
    ASSERT_FALSE(listing.ok);
    EXPECT_NE(boost::json::serialize(listing.value).find("(tried wss only)"), std::string::npos)
        << boost::json::serialize(listing.value);
    plain->stop();
    EXPECT_EQ(plain->log().find("\"auth\""), std::string::npos) << plain->log();
}

// Closing while three commands wait (a creation for its reply, another for its turn, an
// attachment for its answer by request id): all end with an error before the runtime stops,
// instead of being dropped with it.
TEST_F(ConnectE2e, ClosingEndsTheCommandsThatWaitForAReply) {
    // The daemon answers neither request; it only shows it has them, with a push each.
    auto d = daemon(R"({"rules": [
        {"on": "new_session", "reply": [{"send": {"type": "session_list", "sessions": []}}]},
        {"on": "save_session_file", "reply": [{"send": {"type": "session_list", "sessions": []}}]}
    ], "connections": [[
        {"auth": {"token": "tok"}}, {"expect": "cluster_status"}, {"expect": "get_cluster_config"},
        "expect_close"
    ]]})");
    ASSERT_TRUE(connect_to({d->address()}, "tok"));
    Dispatcher dispatcher(runtime.executor(), ctx);
    std::vector<std::future<CommandReply>> replies;
    auto start_command = [&](const std::string& name, const std::string& args) {
        auto reply = std::make_shared<std::promise<CommandReply>>();
        replies.push_back(reply->get_future());
        dispatcher.invoke(name, boost::json::parse(args),
                          [reply](CommandReply r) { reply->set_value(std::move(r)); });
    };
    start_command("new_session", R"({"mode":"pty","workingDir":"/a"})");
    start_command("new_session", R"({"mode":"pty","workingDir":"/b"})");
    start_command("save_session_file",
                  R"({"sessionId":")" + sid + R"(","filename":"a.txt","dataBase64":"aGk="})");
    // One creation and the attachment reached the daemon; the other creation waits its turn.
    for (int i = 0; i < 1000 && events->starting_with("zuvo:session-list").size() < 2; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(events->starting_with("zuvo:session-list").size(), 2u);
    end_connection(*state, runtime.executor(), 5s);
    runtime.stop();
    std::vector<std::string> errors;
    for (auto& f : replies) {
        ASSERT_EQ(f.wait_for(0s), std::future_status::ready);
        const auto r = f.get();
        ASSERT_FALSE(r.ok);
        errors.emplace_back(r.value.as_string());
    }
    std::sort(errors.begin(), errors.end()); // the two creations may start in either order
    EXPECT_EQ(errors, (std::vector<std::string>{"connection closed",
                                                "internal error: reply channel closed",
                                                "not connected to daemon"}));
    EXPECT_EQ(d->finish(), 0) << d->errors();
}

} // namespace
} // namespace zuvo::app::commands
