// The connection client against the fake daemon on loopback addresses: ws and wss, redirects,
// the race across several daemons, adoption mode and side channels.
#include "ws/client.hpp"
#include "ws/priority_sink.hpp"
#include "ws/race.hpp"
#include "ws/raw.hpp"

#include "support.hpp"
#include "ws/support/daemon.hpp"
#include "ws/support/log_capture.hpp"

#include <fmt/format.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include <sstream>

namespace zuvo::app::ws {
namespace client_e2e_test {

using namespace std::chrono_literals;
using namespace testing;
using protocol::ServerMessage;

constexpr const char* token = "tok-e2e-5ecret";

// Rules of a daemon that accepts any number of connections and answers `auth` by rule.
std::string rules_scenario(const std::string& rules) {
    return fmt::format(R"({{"rules": [{}], "default": []}})", rules);
}

std::string auth_ok(const std::string& extra = "") {
    return fmt::format(R"({{"send": {{"type": "auth_result", "success": true{}}}}})", extra);
}

using ClientE2e = DaemonTest;

// The whole exchange over ws and over wss with the test CA: open (falling back from ws to wss
// for a TLS-only daemon), authenticate, a request through the send queues and its reply past a
// push, then a clean close.
TEST_F(ClientE2e, WsAndWssOpenAuthenticateAndExchange) {
    const auto certs = tmp / "certs";
    env.trust = zuvo::ws::TestTrust::only(make_test_ca(certs));
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        DaemonOptions o;
        if (tls)
            o.cert_dir = certs;
        auto d = daemon(R"({"connections": [[
            {"auth": {"token": "tok-e2e-5ecret",
                      "expect": {"client_name": "desk", "prefer_leader": true,
                                 "client_kind": {"kind": "app", "platform": "linux-x64",
                                                 "app_version": "1.14.2"}},
                      "result": {"daemon_version": "1.14.2", "platform": "linux-x64",
                                 "connection_id": "c-1", "cluster_token": "ct"}}},
            {"expect": "list_teams"},
            {"send": {"type": "session_list", "sessions": []}},
            {"send": {"type": "team_list", "teams": []}},
            {"expect_close": {"code": 1000}}
        ]]})",
                        o);
        CapturedLog log;
        auto r = run([&]() -> asio::awaitable<ConnectResult<Connection>> {
            auto c = co_await connect_and_auth_with_redirect(env, std::string("desk"), "127.0.0.1",
                                                             token, d->port(), false, true);
            if (!c)
                co_return c;
            auto ex = co_await asio::this_coro::executor;
            auto [sink, writer] = PrioritySink::spawn(ex, std::move(c->sink));
            co_await send_client_msg(*sink, protocol::request::ListTeams{});
            auto reply = co_await recv_response(*c->stream);
            EXPECT_TRUE(reply && *reply && tag_of(**reply) == "team_list");
            auto bye = WsMessage::closing();
            co_await sink->send_priority(std::move(bye));
            co_await writer.wait_for(1s);
            co_return c;
        }());
        ASSERT_TRUE(r) << r.error().error.joined();
        EXPECT_EQ(r->info,
                  (AuthInfo{"1.14.2", "linux-x64", std::nullopt, "ct", "c-1", false, tls}));
        EXPECT_EQ(d->finish(), 0) << d->errors();
        EXPECT_EQ(tls_memory.knows(d->address()), tls);
        const auto lines = log.text();
        EXPECT_NE(
            lines.find("info ws: connecting (with redirect, prefer_leader=true) to 127.0.0.1:"),
            std::string::npos);
        if (tls) {
            EXPECT_NE(
                lines.find(fmt::format("debug ws: ws connect to 127.0.0.1:{} failed: ", d->port())),
                std::string::npos);
        }
        EXPECT_EQ(lines.find(token), std::string::npos) << "the token reached the log";
    }
}

// No silent downgrade: TLS asked for, or seen before on that host, is never given up for ws.
TEST_F(ClientE2e, TlsIsNeverDowngradedAndPublicRootsDoNotTrustTheTestCa) {
    auto plain = daemon(rules_scenario(R"({"on": "auth", "reply": [)" + auth_ok() + "]}"));
    auto r = run(connect_and_auth(env, token, "127.0.0.1", plain->port(), std::nullopt, true));
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error().error.chain().front(),
        fmt::format("failed to connect to daemon at 127.0.0.1:{} (tried wss only)", plain->port()));
    tls_memory.remember(plain->address());
    EXPECT_FALSE(
        run(connect_and_auth(env, token, "127.0.0.1", plain->port(), std::nullopt, false)));
    plain->stop();
    EXPECT_EQ(plain->log().find("\"open\""), std::string::npos) << "a plain connection was made";

    const auto certs = tmp / "certs";
    make_test_ca(certs);
    DaemonOptions o;
    o.cert_dir = certs;
    auto secure = daemon(rules_scenario(R"({"on": "auth", "reply": [)" + auth_ok() + "]}"), o);
    auto untrusted =
        run(connect_and_auth(env, token, "127.0.0.1", secure->port(), std::nullopt, true));
    ASSERT_FALSE(untrusted); // the compiled-in public roots do not know the test CA
    EXPECT_NE(untrusted.error().error.joined().find("certificate verify failed"), std::string::npos)
        << untrusted.error().error.joined();
}

TEST_F(ClientE2e, InvalidHostIsRefusedBeforeDialling) {
    auto r = run(open_ws(env, "127.0.0.1/evil", 9, false));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error.chain(),
              (std::vector<std::string>{"failed to connect to daemon at 127.0.0.1/evil:9",
                                        "invalid daemon host \"127.0.0.1/evil\""}));
}

// A follower redirects to a live leader: the race dials the leader and wins with it.
TEST_F(ClientE2e, RaceFollowsARedirectToALiveLeader) {
    auto leader =
        daemon(rules_scenario(R"({"on": {"type": "auth", "prefer_leader": true}, "reply": [)" +
                              auth_ok(R"(, "node_name": "leader")") + "]}"),
               DaemonOptions{"127.0.0.3"});
    auto follower = daemon(
        rules_scenario(fmt::format(
            R"({{"on": "auth", "reply": [{{"send": {{"type": "redirect", "leader_address": "{}"}}}}]}})",
            leader->address())),
        DaemonOptions{"127.0.0.2"});
    auto r =
        run(try_connect_any(env, {AddressCandidate{follower->address()}}, token, "desk", false));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->first, leader->address());
    EXPECT_EQ(breaker.failures(leader->address()), 0u);
}

// A follower reached over TLS names a leader that only speaks plain ws: the leader is dialled
// over TLS only, so it is never reached without it, and the follower is asked again.
TEST_F(ClientE2e, RedirectFromTlsIsNeverFollowedWithoutTls) {
    const auto certs = tmp / "certs";
    env.trust = zuvo::ws::TestTrust::only(make_test_ca(certs));
    auto plain_leader = daemon(rules_scenario(R"({"on": "auth", "reply": [)" + auth_ok() + "]}"),
                               DaemonOptions{"127.0.0.3"});
    DaemonOptions secure{"127.0.0.1"}; // the test certificate names 127.0.0.1
    secure.cert_dir = certs;
    auto follower =
        daemon(rules_scenario(fmt::format(
                   R"({{"on": {{"type": "auth", "prefer_leader": true}},)"
                   R"( "reply": [{{"send": {{"type": "redirect", "leader_address": "{}"}}}}]}},)"
                   R"({{"on": {{"type": "auth", "prefer_leader": false}}, "reply": [{}]}})",
                   plain_leader->address(), auth_ok())),
               secure);
    // The follower is given without asking for TLS: it is found to speak TLS on the way.
    auto r =
        run(try_connect_any(env, {AddressCandidate{follower->address()}}, token, "desk", false));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->first, follower->address());
    EXPECT_TRUE(r->second.info.tls);
    EXPECT_EQ(breaker.failures(plain_leader->address()), 1u);
    plain_leader->stop();
    EXPECT_EQ(plain_leader->log().find("auth"), std::string::npos) << plain_leader->log();
}

// A follower redirects to a dead leader: the failure feeds the breaker and the follower is
// asked again without leader preference, and accepts.
TEST_F(ClientE2e, RaceFallsBackToTheSourceWhenTheLeaderIsDead) {
    const auto dead = fmt::format("127.0.0.4:{}", closed_port("127.0.0.4"));
    auto follower =
        daemon(rules_scenario(fmt::format(
                   R"({{"on": {{"type": "auth", "prefer_leader": true}},)"
                   R"( "reply": [{{"send": {{"type": "redirect", "leader_address": "{}"}}}}]}},)"
                   R"({{"on": {{"type": "auth", "prefer_leader": false}}, "reply": [{}]}})",
                   dead, auth_ok())),
               DaemonOptions{"127.0.0.2"});
    auto r =
        run(try_connect_any(env, {AddressCandidate{follower->address()}}, token, "desk", false));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->first, follower->address());
    EXPECT_EQ(breaker.failures(dead), 1u);
}

// Several daemons on their own loopback addresses: a refused one, a slow one started earlier
// and a quick one; the quick one wins while the slow one is still answering, and a second text
// of the same daemon is not dialled again.
TEST_F(ClientE2e, RaceAcrossSeveralDaemonsTakesTheFirstAuthenticated) {
    const auto refused = fmt::format("127.0.0.5:{}", closed_port("127.0.0.5"));
    auto slow =
        daemon(rules_scenario(R"({"on": "auth", "reply": [{"wait": 2500}, )" + auth_ok() + "]}"),
               DaemonOptions{"127.0.0.6"});
    auto quick = daemon(rules_scenario(R"({"on": "auth", "reply": [)" + auth_ok() + "]}"),
                        DaemonOptions{"127.0.0.7"});
    const std::vector<Candidate> candidates{
        AddressCandidate{refused}, AddressCandidate{slow->address()},
        AddressCandidate{quick->address()}, AddressCandidate{"ws://" + quick->address() + "/ws"}};
    auto r = run(try_connect_any(env, candidates, token, "desk", false));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->first, quick->address());
    quick->stop();
    slow->stop();
    auto opens = [](const std::string& log) {
        std::size_t n = 0;
        for (auto p = log.find("\"open\""); p != std::string::npos; p = log.find("\"open\"", p + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(opens(quick->log()), 1u);
    EXPECT_EQ(opens(slow->log()), 1u);
}

TEST_F(ClientE2e, RaceFailureListsEveryWayTriedAndEndsAtItsDeadline) {
    const auto refused = fmt::format("127.0.0.5:{}", closed_port("127.0.0.5"));
    auto failed =
        run(try_connect_any(env, {AddressCandidate{refused}, AddressCandidate{"bad:port"}}, token,
                            std::nullopt, false));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              fmt::format("failed to connect to any cluster node.\nTried:\n"
                          "  - bad:port: invalid address format\n"
                          "  - {0}: failed to connect to daemon at {0} (tried ws and wss)",
                          refused));

    SilentListener silent("127.0.0.8");
    RaceTimings t;
    t.deadline = 1s;
    env.timings.open = 8s;
    auto timed_out =
        run(try_connect_any(env, {AddressCandidate{fmt::format("127.0.0.8:{}", silent.port())}},
                            token, std::nullopt, false, t));
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().message(), "failed to connect to any cluster node.\nTried:\n"
                                           "  - connection race timed out after 1s");
}

// Adoption mode: the set-up token is accepted with adoption_mode, and a side channel then
// authenticates with the real token.
TEST_F(ClientE2e, AdoptionModeThenReconnectWithTheRealToken) {
    auto d = daemon(rules_scenario(
        R"({"on": {"type": "auth", "token": "setup-tok"}, "reply": [)" +
        auth_ok(R"(, "adoption_mode": true)") + "]}," +
        R"({"on": {"type": "auth", "token": "real-tok", "prefer_leader": false}, "reply": [)" +
        auth_ok(R"(, "connection_id": "c-2")") + "]}"));
    auto first =
        run(try_connect_any(env, {AddressCandidate{d->address()}}, "setup-tok", "desk", false));
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_TRUE(first->second.info.adoption_mode);
    auto second = run(connect_side_channel(env, "real-tok", d->address(), std::string("desk"),
                                           std::nullopt, false));
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_FALSE(second->info.adoption_mode);
    EXPECT_EQ(second->info.connection_id, "c-2");
}

// A side channel: one request, pushes passed over, the reply returned; a push and a drop are
// made at chosen moments through the daemon's control channel.
TEST_F(ClientE2e, SideChannelExchangeWithPushesDropAndIdleDeadline) {
    DaemonOptions o;
    o.control = true;
    auto d = daemon(R"({"connections": [
        [{"auth": {"expect": {"prefer_leader": false}}}, {"expect": "list_teams"}],
        [{"auth": {}}, {"expect": "list_teams"}],
        [{"auth": {}}, {"expect": "list_teams"}]
    ]})",
                    o);
    auto exchange =
        [&](std::function<void()> after_request,
            std::chrono::milliseconds idle) -> util::Result<std::optional<ServerMessage>> {
        return run([&]() -> asio::awaitable<util::Result<std::optional<ServerMessage>>> {
            auto c = co_await connect_side_channel(env, token, d->address(), std::nullopt,
                                                   std::nullopt, false);
            if (!c)
                co_return c.error().error;
            auto sent = co_await send_msg_raw(*c->sink, protocol::request::ListTeams{});
            if (!sent)
                co_return sent.error();
            after_request();
            co_return co_await recv_response(*c->stream, idle);
        }());
    };
    auto reply = exchange(
        [&] {
            EXPECT_EQ(d->command(R"({"push": {"type": "session_list", "sessions": []}})"),
                      "DONE 1");
            EXPECT_EQ(d->command(R"({"push": {"type": "team_list", "teams": []}})"), "DONE 1");
        },
        30s);
    ASSERT_TRUE(reply && *reply) << (reply ? "closed" : reply.error().message());
    EXPECT_EQ(tag_of(**reply), "team_list");

    auto dropped = exchange([&] { EXPECT_EQ(d->command(R"({"drop": true})"), "DONE 2"); }, 30s);
    ASSERT_TRUE(dropped);
    EXPECT_FALSE(*dropped); // the end of the connection is no message, not an error

    auto idle = exchange([] {}, 300ms);
    ASSERT_FALSE(idle);
    EXPECT_EQ(idle.error().message(),
              "no message from the daemon for 0 s; gave up waiting for its reply");
}

TEST_F(ClientE2e, SideChannelTargetsPickThePath) {
    std::vector<std::string> peer_calls;
    env.default_relay_url = "https://relay.invalid";
    env.connect_peer = [&](std::string, std::string id, std::optional<std::string>,
                           std::optional<std::string> relay,
                           bool prefer_leader) -> asio::awaitable<ConnectResult<Connection>> {
        peer_calls.push_back(fmt::format("{} {} {}", id, relay.value_or("-"), prefer_leader));
        co_return ConnectError(util::Error::msg("no tunnel in this test"));
    };
    for (const char* target : {"peer:abc", "tunnel:abc"})
        EXPECT_EQ(run(connect_side_channel(env, token, target, std::nullopt, std::nullopt, true))
                      .error()
                      .message(),
                  "no tunnel in this test");
    run(connect_side_channel(env, token, "peer:abc", std::nullopt, "https://r2.invalid", false));
    EXPECT_EQ(peer_calls, (std::vector<std::string>{"abc https://relay.invalid false",
                                                    "abc https://relay.invalid false",
                                                    "abc https://r2.invalid false"}));
    for (const char* bad : {"peer:", "tunnel:", "host:port"})
        EXPECT_EQ(run(connect_side_channel(env, token, bad, std::nullopt, std::nullopt, false))
                      .error()
                      .message(),
                  std::string("invalid address: ") + bad);
    env.connect_peer = nullptr;
    EXPECT_EQ(run(connect_side_channel(env, token, "peer:abc", std::nullopt, std::nullopt, false))
                  .error()
                  .message(),
              "peer connections are not available");
}

} // namespace
} // namespace zuvo::app::ws
