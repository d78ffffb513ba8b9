// The race's decisions, driven by synthetic attempt outcomes and an injected clock.
#include "ws/race.hpp"

#include <gtest/gtest.h>

namespace zuvo::app::ws {
namespace race_test {

using namespace std::chrono_literals;
using Clock = RaceState::Clock;
// The clock's epoch. Tests pass times as offsets from it, so breaker windows of a minute are
// checked without waiting.
const Clock::time_point t0{};

// Keeps the order in which the race lists its attempts, so a comparison checks the order as well
// as the delays.
std::vector<std::pair<std::string, std::chrono::milliseconds>>
delays(const std::vector<AttemptStart>& as) {
    std::vector<std::pair<std::string, std::chrono::milliseconds>> out;
    for (const auto& a : as)
        out.emplace_back(a.label, a.delay);
    return out;
}

using Delays = std::vector<std::pair<std::string, std::chrono::milliseconds>>;

TEST(RaceStart, StaggersPeersFirstWithHeadStartAndDeferredDelay) {
    RaceState race(
        {AddressCandidate{"A1"}, AddressCandidate{"A2", true}, PeerCandidate{{"P", std::nullopt}}});
    // The peer starts at once and gives the addresses an 800ms head start to beat. A2 is second
    // among the addresses, adding 300ms, and its deferred flag adds 8s: 800 + 300 + 8000 = 9100ms.
    EXPECT_EQ(delays(race.start()), (Delays{{"peer:P", 0ms}, {"A1", 800ms}, {"A2", 9100ms}}));
}

// Without a relay of its own or a default one a peer gets no attempt, and the addresses no
// head start on its account.
TEST(RaceStart, PeersWithoutAnyRelayAreNotTried) {
    // The last constructor argument says whether a default relay exists. With false, P is dropped
    // with a line in the tried list, while Q names its own relay and still holds the addresses
    // back by 800ms.
    RaceState race({AddressCandidate{"a:1"}, PeerCandidate{{"P", std::nullopt}},
                    PeerCandidate{{"Q", "https://r:8443"}}},
                   {}, false);
    EXPECT_EQ(delays(race.start()), (Delays{{"peer:Q", 0ms}, {"a:1", 800ms}}));
    EXPECT_EQ(race.tried(), std::vector<std::string>{"peer:P: no tunnel relay is configured"});

    // Here the only peer is dropped, so the address starts at 0ms although the peer came first in
    // the list.
    RaceState alone({PeerCandidate{{"P", std::nullopt}}, AddressCandidate{"a:1"}}, {}, false);
    EXPECT_EQ(delays(alone.start()), (Delays{{"a:1", 0ms}}));
}

TEST(RaceStart, WithoutPeersAddressesStartAtOnceThenEvery300ms) {
    RaceState race({AddressCandidate{"a:1"}, AddressCandidate{"b:1"}, AddressCandidate{"c:1"}});
    EXPECT_EQ(delays(race.start()), (Delays{{"a:1", 0ms}, {"b:1", 300ms}, {"c:1", 600ms}}));
}

TEST(RaceStart, SameDaemonIsTriedOnceUnderItsFirstText) {
    // The first two texts name one daemon: the scheme and path don't count and a missing port
    // means 9178. The two entries for node n also collapse into one, even though their relays
    // differ.
    RaceState race({AddressCandidate{"ws://192.168.1.20/ws"}, AddressCandidate{"192.168.1.20:9178"},
                    AddressCandidate{"h:x"}, PeerCandidate{{"n", std::nullopt}},
                    PeerCandidate{{"n", "https://r"}}, AddressCandidate{"peer:n"}});
    auto starts = race.start();
    // An address and a peer node of the same id have different keys; "peer:n" as an address
    // has no readable port and is refused.
    EXPECT_EQ(delays(starts), (Delays{{"peer:n", 0ms}, {"ws://192.168.1.20/ws", 800ms}}));
    // Unreadable addresses are reported in candidate order, before any attempt has an outcome.
    EXPECT_EQ(race.tried(), (std::vector<std::string>{"h:x: invalid address format",
                                                      "peer:n: invalid address format"}));
    EXPECT_TRUE(starts[0].prefer_leader);
    EXPECT_TRUE(starts[1].prefer_leader);
}

// The empty address gives a line with nothing before its colon, and 99999 is above the highest
// port, 65535. With no attempts to wait for, the failure text is already complete.
TEST(RaceStart, OnlyUnreadableAddressesStartNothing) {
    RaceState race({AddressCandidate{""}, AddressCandidate{"x:99999"}});
    EXPECT_TRUE(race.start().empty());
    EXPECT_EQ(race.failure_text(), "failed to connect to any cluster node.\nTried:\n"
                                   "  - : invalid address format\n"
                                   "  - x:99999: invalid address format");
}

TEST(RaceRedirects, LeaderIsDialledOnceAndABounceEnds) {
    CircuitBreaker breaker;
    RaceState race({AddressCandidate{"10.0.0.1:9178"}, AddressCandidate{"10.0.0.2"}});
    race.start();
    auto d = race.on_outcome("10.0.0.1:9178", AttemptOutcome::redirected({"10.0.0.9:9178", false}),
                             breaker, t0);
    ASSERT_EQ(d.start.size(), 1u);
    // The leader is dialled without delay and still with leader preference; the last field,
    // require_tls, is false because the redirect didn't come over TLS.
    EXPECT_EQ(d.start[0],
              (AttemptStart{"10.0.0.9:9178", std::string("10.0.0.9:9178"), 0ms, true, false}));
    // A second redirect to the same leader, and one back to a candidate, start nothing.
    EXPECT_TRUE(race.on_outcome("10.0.0.2",
                                AttemptOutcome::redirected({"ws://10.0.0.9:9178", false}), breaker,
                                t0)
                    .start.empty());
    EXPECT_TRUE(race.on_outcome("10.0.0.9:9178",
                                AttemptOutcome::redirected({"10.0.0.1:9178", false}), breaker, t0)
                    .start.empty());
    EXPECT_EQ(race.tried(),
              (std::vector<std::string>{"10.0.0.1:9178: redirected to 10.0.0.9:9178",
                                        "10.0.0.2: redirected to ws://10.0.0.9:9178",
                                        "10.0.0.9:9178: redirected to 10.0.0.1:9178"}));
}

// The flag next to the target tells that the redirecting connection used TLS. It carries over to
// the new attempt, so a redirect can't downgrade the connection to plain ws.
TEST(RaceRedirects, RedirectOverTlsIsFollowedOnlyOverTls) {
    CircuitBreaker breaker;
    RaceState race({AddressCandidate{"a:1"}});
    race.start();
    auto d = race.on_outcome("a:1", AttemptOutcome::redirected({"b:2", true}), breaker, t0);
    ASSERT_EQ(d.start.size(), 1u);
    EXPECT_TRUE(d.start[0].require_tls);
}

// A leader that can't be reached shouldn't cost the race its working follower: the source is
// dialled again with prefer_leader false, asking it to serve the client itself.
TEST(RaceRedirects, DeadLeaderFeedsTheBreakerAndRetriesTheSourceOnce) {
    CircuitBreaker breaker;
    RaceState race({AddressCandidate{"a:1"}});
    race.start();
    race.on_outcome("a:1", AttemptOutcome::redirected({"L:9", false}), breaker, t0);
    // L:9 was started by a redirect, so its failure does two things: it counts in the breaker and
    // it brings back a:1, the address that named it.
    auto d = race.on_outcome("L:9", AttemptOutcome::failure("refused"), breaker, t0 + 1s);
    ASSERT_EQ(d.start.size(), 1u);
    EXPECT_EQ(d.start[0], (AttemptStart{"a:1", std::string("a:1"), 0ms, false, false}));
    EXPECT_EQ(breaker.failures("L:9"), 1u);
    // The retried source redirects again: the leader's key is seen, nothing new starts, and
    // the source is not retried a second time.
    EXPECT_TRUE(race.on_outcome("a:1", AttemptOutcome::redirected({"L:9", false}), breaker, t0 + 2s)
                    .start.empty());
    EXPECT_EQ(race.tried().back(), "a:1: redirected to L:9");
    EXPECT_EQ(race.tried()[1], "L:9: refused");
    // A failure of an address that was no redirect target leaves the breaker alone.
    race.on_outcome("a:1", AttemptOutcome::failure("x"), breaker, t0 + 3s);
    EXPECT_EQ(breaker.failures("a:1"), 0u);
}

TEST(RaceRedirects, BrokenTargetMakesTheRaceRetryTheSourceWithoutLeaderPreference) {
    CircuitBreaker breaker;
    // Three failures within the window open the breaker for L:9, so the redirect at 3s isn't
    // dialled and goes straight to retrying a:1.
    for (auto t : {0s, 1s, 2s})
        breaker.record_failure("L:9", t0 + t);
    RaceState race({AddressCandidate{"a:1"}, AddressCandidate{"b:1"}});
    race.start();
    auto d = race.on_outcome("a:1", AttemptOutcome::redirected({"L:9", false}), breaker, t0 + 3s);
    ASSERT_EQ(d.start.size(), 1u);
    EXPECT_EQ(d.start[0].label, "a:1");
    EXPECT_FALSE(d.start[0].prefer_leader);
    EXPECT_TRUE(race.on_outcome("a:1", AttemptOutcome::redirected({"L:9", false}), breaker, t0 + 4s)
                    .start.empty());
    // A window later the leader is dialled again.
    auto later =
        race.on_outcome("b:1", AttemptOutcome::redirected({"L:9", false}), breaker, t0 + 2s + 60s);
    ASSERT_EQ(later.start.size(), 1u);
    EXPECT_EQ(later.start[0].label, "L:9");
}

TEST(RaceRedirects, TargetThatIsNoHostIsRefusedWithoutDialling) {
    CircuitBreaker breaker;
    RaceState race({AddressCandidate{"a:1"}});
    race.start();
    // One target has a user part, one a path without a port, and one a port that is no number.
    for (const char* target : {"evil@host:1", "node/api", "h:port"}) {
        SCOPED_TRACE(target);
        auto d = race.on_outcome("a:1", AttemptOutcome::redirected({target, false}), breaker, t0);
        for (const auto& s : d.start)
            EXPECT_EQ(s.label, "a:1"); // at most the source again, never the target
    }
    // Index 0 is the redirect itself; the refusal of the first target follows it as a line of its
    // own.
    EXPECT_EQ(race.tried()[1], "evil@host:1: refused redirect target (not a host and port)");
}

TEST(RaceOutcome, SuccessWinsAndClearsTheBreakerEntryOfTheWinner) {
    CircuitBreaker breaker;
    // One failure is below the three that open the breaker, so L:9 is still dialled and its
    // success can reset the count to 0.
    breaker.record_failure("L:9", t0);
    RaceState race({AddressCandidate{"a:1"}});
    race.start();
    race.on_outcome("a:1", AttemptOutcome::redirected({"L:9", false}), breaker, t0);
    // An abnormal end neither wins nor adds to the tried list, so the single line counted below is
    // the redirect from a:1.
    EXPECT_FALSE(race.on_outcome("x", AttemptOutcome::abnormal(), breaker, t0).won);
    EXPECT_TRUE(race.on_outcome("L:9", AttemptOutcome::success(), breaker, t0).won);
    EXPECT_EQ(breaker.failures("L:9"), 0u);
    EXPECT_EQ(race.tried().size(), 1u); // abnormal ends leave no line
}

TEST(RaceOutcome, DeadlineLineIsLast) {
    RaceState race({AddressCandidate{"a:1"}});
    race.start();
    CircuitBreaker breaker;
    race.on_outcome(
        "a:1", AttemptOutcome::failure("failed to connect to daemon at a:1 (tried ws and wss)"),
        breaker, t0);
    // Called after the outcomes, so its line follows theirs. It has no label, since it belongs to
    // the whole race and not to one attempt.
    race.on_deadline();
    EXPECT_EQ(race.failure_text(),
              "failed to connect to any cluster node.\nTried:\n"
              "  - a:1: failed to connect to daemon at a:1 (tried ws and wss)\n"
              "  - connection race timed out after 45s");
}

TEST(OpenPlan, SchemeOrderTlsMemoryAndMagicDns) {
    auto urls = [](const std::vector<OpenAttempt>& plan) {
        std::vector<std::string> out;
        for (const auto& a : plan)
            out.push_back(a.url);
        return out;
    };
    using V = std::vector<std::string>;
    // Plain ws comes first and wss is the fallback, both on the same host and port.
    EXPECT_EQ(urls(plan_open("192.168.1.20", 9178, false, false, std::nullopt)),
              (V{"ws://192.168.1.20:9178/ws", "wss://192.168.1.20:9178/ws"}));
    // TLS asked for, or seen before on this host: never plain ws.
    EXPECT_EQ(urls(plan_open("h", 1, true, false, std::nullopt)), (V{"wss://h:1/ws"}));
    EXPECT_EQ(urls(plan_open("h", 1, false, true, std::nullopt)), (V{"wss://h:1/ws"}));
    // The brackets of an IPv6 host stay in the URL, where they separate the address from the port.
    EXPECT_EQ(urls(plan_open("[fd00::5]", 9178, false, false, std::nullopt)),
              (V{"ws://[fd00::5]:9178/ws", "wss://[fd00::5]:9178/ws"}));
    // Only the wss attempt uses the DNS name, in its URL and as tls_host, because a certificate is
    // checked against a name. The socket still goes to the numeric address, so the connection
    // doesn't depend on the name resolving.
    auto ts = plan_open("100.101.102.103", 9178, false, false, std::string("box.tail.ts.net"));
    EXPECT_EQ(urls(ts), (V{"ws://100.101.102.103:9178/ws", "wss://box.tail.ts.net:9178/ws"}));
    EXPECT_EQ(ts[1].dial_host, "100.101.102.103");
    EXPECT_EQ(ts[1].tls_host, "box.tail.ts.net");
    EXPECT_EQ(ts[0].tls_host, std::nullopt);
}

} // namespace
} // namespace zuvo::app::ws
