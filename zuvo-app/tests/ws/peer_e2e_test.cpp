// The peer path end to end on loopback: the app dials a node's endpoint through the test relay,
// and the node's end carries the tunnel to a fake daemon. The race, redirects, side channels
// and pings run over it as over a direct connection.
#include "ws/priority_sink.hpp"
#include "ws/race.hpp"
#include "ws/raw.hpp"
#include "ws/tunnel_peer.hpp"

#include "support.hpp"
#include "support/relay.hpp"
#include "ws/support/daemon.hpp"
#include "ws/support/peer_bridge.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace zuvo::app::ws {
namespace peer_e2e_test {

using namespace std::chrono_literals;
using namespace testing;

constexpr const char* token = "tok-peer-5ecret";

std::string auth_ok_rule(const std::string& extra = "") {
    return fmt::format(
        R"({{"on": "auth", "reply": [{{"send": {{"type": "auth_result", "success": true{}}}}}]}})",
        extra);
}

class PeerE2e : public DaemonTest {
protected:
    std::string ca = make_test_ca(tmp / "certs");
    tunnel::test::Relay relay{tmp / "certs"};

    void SetUp() override {
        auto o = relay_transport_options(ca);
        o.handshake_deadline = 3s;
        PeerSettings s;
        s.transport = tunnel::relay_transport(o);
        s.default_relay_url.reset(); // nodes name their relay
        s.step_timeout = 3s;
        env.connect_peer = peer_connector(s, std::make_shared<PeerEndpointCell>());
    }
    std::unique_ptr<PeerBridge> bridge(const FakeDaemon& d, const std::string& host = "127.0.0.1") {
        return std::make_unique<PeerBridge>(ca, relay.url(), host, d.port());
    }
};

// The race with a dead address and the node's endpoint: the peer attempt wins; a request and
// its reply (past a push) go through the send queues, a ping is answered, and the close reaches
// the daemon.
TEST_F(PeerE2e, RaceWinsOverThePeerPathAndTheConnectionWorks) {
    auto d = daemon(R"({"connections": [[
        {"auth": {"token": "tok-peer-5ecret",
                  "expect": {"client_name": "desk", "prefer_leader": true,
                             "client_kind": {"kind": "app", "platform": "linux-x64"}},
                  "result": {"daemon_version": "1.14.2", "connection_id": "c-9"}}},
        {"expect": "list_teams"},
        {"send": {"type": "session_list", "sessions": []}},
        {"send": {"type": "team_list", "teams": []}},
        {"expect_close": {"code": 1000}}
    ]]})");
    auto b = bridge(*d);
    const std::vector<Candidate> candidates = {
        AddressCandidate{fmt::format("127.0.0.1:{}", closed_port("127.0.0.1"))},
        PeerCandidate{{b->id(), relay.url()}}};
    auto r = run([&]() -> asio::awaitable<ConnectResult<std::pair<std::string, Connection>>> {
        // Named arguments: g++ 12 destroys some temporaries of a co_await expression twice.
        const std::optional<std::string> name = "desk";
        auto won = co_await try_connect_any(env, candidates, token, name, false);
        if (!won)
            co_return won;
        auto& c = won->second;
        auto ex = co_await asio::this_coro::executor;
        auto [sink, writer] = PrioritySink::spawn(ex, std::move(c.sink));
        const protocol::ClientMessage teams = protocol::request::ListTeams{};
        EXPECT_TRUE(co_await send_client_msg(*sink, teams));
        auto reply = co_await recv_response(*c.stream);
        EXPECT_TRUE(reply && *reply && tag_of(**reply) == "team_list");
        // The keep-alive's ping comes back as a pong the reader can see.
        auto ping = WsMessage::ping("k1");
        EXPECT_TRUE(co_await sink->send_priority(std::move(ping)));
        auto pong = co_await c.stream->next();
        EXPECT_TRUE(pong && *pong && **pong == WsMessage::pong("k1"));
        auto bye = WsMessage::closing();
        co_await sink->send_priority(std::move(bye));
        sink.reset(); // the writer ends once the close is out
        EXPECT_TRUE(co_await writer.wait_for(2s));
        co_return won;
    }());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->first, peer_label(b->id()));
    EXPECT_EQ(r->second.info.connection_id, "c-9");
    EXPECT_FALSE(r->second.info.tls);
    EXPECT_EQ(d->finish(), 0) << d->errors();
    EXPECT_EQ(b->accepted(), 1);
}

// The sockets of this process connected to 127.0.0.1:`port`.
std::set<int> sockets_to(std::uint16_t port) {
    std::set<int> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(e.path().filename().string());
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == port)
            out.insert(fd);
    }
    return out;
}

// The app's socket to the relay has the user timeout of a direct connection, so a dead relay
// path ends within a minute instead of at the kernel's retransmission limit.
TEST_F(PeerE2e, TheRelaySocketHasTheUserTimeoutOfADirectConnection) {
    auto d = daemon(R"({"rules": [)" + auth_ok_rule() + R"(], "default": []})");
    auto b = bridge(*d);
    const auto before = sockets_to(relay.port());
    // Read while the connection is open; it closes when the coroutine drops it.
    auto timeouts = run([&]() -> asio::awaitable<util::Result<std::vector<unsigned>>> {
        auto c = co_await env.connect_peer(token, b->id(), std::nullopt, relay.url(), false);
        if (!c)
            co_return c.error().error;
        std::vector<unsigned> out;
        for (int fd : sockets_to(relay.port())) {
            if (before.contains(fd))
                continue;
            unsigned ms = 0;
            socklen_t len = sizeof ms;
            if (::getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, &len) != 0)
                co_return util::Error::from_errno(errno);
            out.push_back(ms);
        }
        co_return out;
    }());
    ASSERT_TRUE(timeouts) << timeouts.error().message();
    // The node's end, in this process too, may hold sockets of its own made without options.
    EXPECT_EQ(std::count(timeouts->begin(), timeouts->end(), 60'000u), 1) << timeouts->size();
}

// A follower reached through the tunnel names its leader; the race dials the leader's address.
TEST_F(PeerE2e, RedirectThroughTheTunnelIsFollowed) {
    DaemonOptions at3;
    at3.host = "127.0.0.3";
    auto leader = daemon(R"({"rules": [)" + auth_ok_rule(R"(, "connection_id": "leader")") +
                             R"(], "default": []})",
                         at3);
    auto follower = daemon(fmt::format(
        R"({{"rules": [{{"on": "auth", "reply": [{{"send": {{"type": "redirect",
             "leader_address": "{}"}}}}]}}], "default": []}})",
        leader->address()));
    auto b = bridge(*follower);
    const std::vector<Candidate> candidates = {PeerCandidate{{b->id(), relay.url()}}};
    auto r = run(try_connect_any(env, candidates, token, std::nullopt, false));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->first, leader->address());
    EXPECT_EQ(r->second.info.connection_id, "leader");
}

// "peer:" and "tunnel:" side channels reach the daemon through the relay the caller names;
// without any relay the node is not dialled.
TEST_F(PeerE2e, SideChannelsThroughTheTunnel) {
    auto d = daemon(R"({"rules": [)" + auth_ok_rule() +
                    R"(, {"on": "list_teams", "reply": [
                        {"send": {"type": "session_list", "sessions": []}},
                        {"send": {"type": "team_list", "teams": []}}]}], "default": []})");
    auto b = bridge(*d);
    for (const char* prefix : {"peer:", "tunnel:"}) {
        SCOPED_TRACE(prefix);
        auto reply = run([&]() -> asio::awaitable<util::Result<std::optional<protocol::ServerMessage>>> {
            const std::string target = prefix + b->id();
            const std::optional<std::string> via = relay.url();
            auto c = co_await connect_side_channel(env, token, target, std::nullopt, via, false);
            if (!c)
                co_return c.error().error;
            const protocol::ClientMessage teams = protocol::request::ListTeams{};
            auto sent = co_await send_msg_raw(*c->sink, teams);
            if (!sent)
                co_return sent.error();
            co_return co_await recv_response(*c->stream);
        }());
        ASSERT_TRUE(reply && *reply) << (reply ? "closed" : reply.error().message());
        EXPECT_EQ(tag_of(**reply), "team_list");
    }
    EXPECT_EQ(b->accepted(), 2);

    auto none = run(connect_side_channel(env, token, "peer:" + b->id(), std::nullopt,
                                         std::nullopt, false));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "no tunnel relay is configured");
    EXPECT_EQ(b->accepted(), 2);
}

// The program's own set-up reaches the relay through the peer path and, trusting only the
// public roots, refuses the test relay's certificate.
TEST_F(PeerE2e, ProgramEnvironmentDialsThroughItsOwnRelayTransport) {
    auto program = default_env();
    ASSERT_TRUE(program.connect_peer);
    const auto nobody = "peer:" + tunnel::generate_secret().public_key().to_string();
    auto r = run(connect_side_channel(program, token, nobody, std::nullopt, relay.url(), false));
    ASSERT_FALSE(r);
    const auto chain = r.error().error.chain();
    ASSERT_GE(chain.size(), 2u);
    EXPECT_EQ(chain[0], "tunnel connect failed");
    EXPECT_NE(r.error().error.joined().find("certificate verify failed"), std::string::npos)
        << r.error().error.joined();
}

} // namespace
} // namespace zuvo::app::ws
