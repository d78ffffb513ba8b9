// The discovery probe and scans against fake daemons, refused ports and silent listeners on
// loopback, the bounded run of probes, and the join of the sources under one deadline.
#include "discovery/scan.hpp"

#include "commands/discovery_commands.hpp"

#include "ws/support/daemon.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

namespace zuvo::app::discovery {
namespace discovery_scan_test {

using namespace std::chrono_literals;
using testing::closed_port;
using testing::DaemonTest;
using testing::run;
using testing::SilentListener;
namespace asio = boost::asio;

// Short waits, so that the silent listener costs milliseconds.
ProbeLimits quick() {
    ProbeLimits l;
    l.reach = 500ms;
    l.ws_open = 300ms;
    l.first_message = 300ms;
    l.close = 100ms;
    l.port_test = 300ms;
    l.subnet_test = 300ms;
    return l;
}

std::string at(std::uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

class DiscoveryProbe : public DaemonTest {};

TEST_F(DiscoveryProbe, ReadsVersionAndNameFromTheAuthAnswerWhateverItsVerdict) {
    for (const char* success : {"true", "false"}) {
        auto d = daemon(std::string(R"({"connections": [[
            {"auth": {"token": "", "expect": {"prefer_leader": false},
                      "result": {"success": )") +
                        success + R"(, "daemon_version": "1.14.2", "node_name": "alpha"}}},
            "expect_close"]]})");
        const auto outcome = run(probe_address(d->address(), quick()));
        EXPECT_EQ(outcome, (ProbeOutcome{true, true, "1.14.2", "alpha"})) << success;
        EXPECT_EQ(d->finish(), 0) << d->errors();
    }
}

TEST_F(DiscoveryProbe, AnAnswerWithoutVersionOrNameStillIdentifiesADaemon) {
    auto d = daemon(R"({"connections": [[{"auth": {"token": ""}}, "expect_close"]]})");
    EXPECT_EQ(run(probe_address(d->address(), quick())), (ProbeOutcome{true, true, {}, {}}));
    EXPECT_EQ(d->finish(), 0) << d->errors();
}

TEST_F(DiscoveryProbe, OtherAnswersLeaveTheAddressReachableButNoDaemon) {
    // Another message first, a non-JSON text, and no answer before the wait ends.
    for (const char* reply : {R"({"send": {"type": "session_list", "sessions": []}})",
                              R"({"send": "hello"})", R"({"wait": 2000})"}) {
        auto d = daemon(std::string(R"({"default": [{"expect": "auth"}, )") + reply +
                        R"(], "timeout_ms": 3000})");
        EXPECT_EQ(run(probe_address(d->address(), quick())), (ProbeOutcome{true, false, {}, {}}))
            << reply;
        d->stop();
    }
}

TEST_F(DiscoveryProbe, ClosedSilentAndMalformedAddresses) {
    SilentListener silent("127.0.0.1");
    const std::vector<std::pair<std::string, ProbeOutcome>> cases = {
        {at(closed_port("127.0.0.1")), {}},
        {at(silent.port()), {true, false, {}, {}}},
        {"127.0.0.1", {}},
        {"127.0.0.1:0", {}},
        {"127.0.0.1:70000", {}},
        {"", {}},
    };
    for (const auto& [address, expected] : cases)
        EXPECT_EQ(run(probe_address(address, quick())), expected) << address;
}

// A daemon that speaks only TLS fails the WebSocket step and is asked "/identify" over HTTPS,
// its self-made certificate not checked: any JSON body of a 2xx answer identifies a daemon, with
// its non-empty name and version; another status or a body that is not JSON does not.
TEST_F(DiscoveryProbe, ATlsOnlyDaemonIsIdentifiedOverHttps) {
    const auto certs = tmp.path() / "certs";
    testing::make_test_ca(certs);
    testing::DaemonOptions tls;
    tls.cert_dir = certs;
    const std::vector<std::pair<std::string, ProbeOutcome>> cases = {
        {R"({"status": 200, "body": "{\"name\": \"vault\", \"version\": \"2.1.0\"}"})",
         {true, true, "2.1.0", "vault"}},
        {R"({"status": 200, "body": "{\"name\": \"\", \"version\": 3}"})", {true, true, {}, {}}},
        {R"({"status": 201, "body": "[]"})", {true, true, {}, {}}},
        {R"({"status": 404, "body": "{}"})", {true, false, {}, {}}},
        {R"({"status": 200, "body": "<html>"})", {true, false, {}, {}}},
    };
    for (const auto& [identify, expected] : cases) {
        auto d =
            daemon(R"({"default": [], "timeout_ms": 3000, "identify": )" + identify + "}", tls);
        EXPECT_EQ(run(probe_address(d->address(), quick())), expected) << identify;
        d->stop();
    }
}

TEST_F(DiscoveryProbe, ScansKeepTheirOrderAndTagEntries) {
    auto d = daemon(R"({"default": [{"auth": {"token": "", "result": {"node_name": "beta"}}}],
                        "timeout_ms": 3000})");
    SilentListener silent("127.0.0.1");
    const auto closed = closed_port("127.0.0.1");

    auto listed =
        run(scan_addresses({at(silent.port()), at(closed), d->address()}, "subnet", quick()));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].address, at(silent.port()));
    EXPECT_TRUE(listed[0].reachable);
    EXPECT_FALSE(listed[0].is_zuvo_daemon);
    EXPECT_EQ(listed[1].address, d->address());
    EXPECT_TRUE(listed[1].is_zuvo_daemon);
    EXPECT_EQ(listed[1].display_name, "beta");
    EXPECT_EQ(listed[1].source, "subnet");
    EXPECT_FALSE(listed[1].hostname);

    // A range of one port at each end: the daemon's port is found, the one past it is not.
    const auto p = d->port();
    auto ports =
        run(scan_host_ports("127.0.0.1", "localhost", "localhost", PortRange{p, p}, quick()));
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].address, d->address());
    EXPECT_EQ(ports[0].hostname, "localhost");
    EXPECT_EQ(ports[0].source, "localhost");
    EXPECT_TRUE(ports[0].is_zuvo_daemon);
    EXPECT_TRUE(run(scan_host_ports("127.0.0.1", "localhost", std::nullopt,
                                    PortRange{closed, closed}, quick()))
                    .empty());
    d->stop();
}

// This machine's daemon (127.0.0.1) is shown under its Tailscale address and gives a self port;
// an online peer (127.0.0.2, a stand-in for a tailnet address) is scanned under its short DNS
// name; an offline peer is not scanned. The three listen on one port, each on an address of its
// own, so the scanned range is that one port: a wider one would probe other tests' listeners.
TEST_F(DiscoveryProbe, TailscaleScanOfSelfAndPeersFromTheProgramsStatus) {
    auto me = daemon(R"({"default": [{"auth": {"token": "", "result": {"node_name": "me"}}}],
                         "timeout_ms": 3000})");
    testing::DaemonOptions on2;
    on2.host = "127.0.0.2";
    on2.port = me->port();
    auto peer = daemon(R"({"default": [{"auth": {"token": "", "result": {"node_name": "box"}}}],
                           "timeout_ms": 3000})",
                       on2);
    testing::DaemonOptions on3;
    on3.host = "127.0.0.3";
    on3.port = me->port();
    auto offline = daemon(R"({"default": [], "timeout_ms": 3000})", on3);
    const std::string status = R"({
      "Self": {"TailscaleIPs": ["100.64.0.1"], "HostName": "desk"},
      "Peer": {
        "b": {"TailscaleIPs": ["127.0.0.3"], "DNSName": "off.tail.ts.net.", "Online": false},
        "a": {"TailscaleIPs": ["127.0.0.2", "fd7a::2"], "DNSName": "box.tail.ts.net.",
              "HostName": "BOX", "Online": true}
      }})";
    std::ofstream(tmp.path() / "status.json") << status;
    ::setenv("ZUVO_FAKE_TAILSCALE_STATUS", (tmp.path() / "status.json").c_str(), 1);

    const PortRange ports{me->port(), me->port()};
    auto r = run(scan_tailscale(ZUVO_FAKES_DIR, ports, quick()));
    ::unsetenv("ZUVO_FAKE_TAILSCALE_STATUS");
    EXPECT_FALSE(r.unavailable);
    EXPECT_TRUE(r.self_ports.contains(me->port()));
    auto with = [&](const std::string& address) {
        return std::find_if(r.nodes.begin(), r.nodes.end(),
                            [&](const DiscoveredNode& n) { return n.address == address; });
    };
    auto self = with("100.64.0.1:" + std::to_string(me->port()));
    ASSERT_NE(self, r.nodes.end());
    EXPECT_EQ(self->hostname, "desk");
    EXPECT_EQ(self->display_name, "me");
    EXPECT_EQ(self->source, "tailscale");
    auto box = with("127.0.0.2:" + std::to_string(peer->port()));
    ASSERT_NE(box, r.nodes.end());
    EXPECT_EQ(box->hostname, "box");
    EXPECT_EQ(box->display_name, "box");
    EXPECT_EQ(with("127.0.0.3:" + std::to_string(offline->port())), r.nodes.end());
    EXPECT_EQ(with("127.0.0.1:" + std::to_string(me->port())), r.nodes.end());

    auto missing = run(scan_tailscale("/nonexistent", ports, quick()));
    EXPECT_EQ(missing.unavailable, "Tailscale not available");
    EXPECT_TRUE(missing.nodes.empty());
    EXPECT_TRUE(missing.self_ports.empty());
    me->stop();
    peer->stop();
    offline->stop();
}

// Two running containers are read with one `docker inspect`. A port published on every
// address is probed on loopback; the container's own address is scanned afterwards without
// repeating an endpoint; a container-side port outside 9000-9500 gives nothing.
TEST_F(DiscoveryProbe, DockerScanProbesPublishedPortsThenTheContainerAddress) {
    auto web = daemon(R"({"default": [{"auth": {"token": "", "result": {"node_name": "web"}}}],
                          "timeout_ms": 3000})");
    testing::DaemonOptions on2;
    on2.host = "127.0.0.2";
    auto inner = daemon(R"({"default": [{"auth": {"token": "", "result": {"node_name": "db"}}}],
                            "timeout_ms": 3000})",
                        on2);
    const auto p = std::to_string(web->port());
    std::ofstream(tmp.path() / "ps") << "aaa\r\nbbb\n\n";
    std::ofstream(tmp.path() / "inspect") << R"([
      {"Name": "/web", "NetworkSettings": {"Ports": {
          "9178/tcp": [{"HostIp": "0.0.0.0", "HostPort": ")" +
                                                 p + R"("}],
          "8080/tcp": [{"HostIp": "", "HostPort": "18080"}],
          "9179/tcp": null}}},
      {"Name": "/db", "NetworkSettings": {"Ports": {},
          "Networks": {"z": {"IPAddress": ""}, "bridge": {"IPAddress": "127.0.0.2"}}}},
      {"Name": "/nonet"}])";
    ::setenv("ZUVO_FAKE_DOCKER_PS", (tmp.path() / "ps").c_str(), 1);
    ::setenv("ZUVO_FAKE_DOCKER_INSPECT", (tmp.path() / "inspect").c_str(), 1);
    ::setenv("ZUVO_FAKE_DOCKER_CALLS", (tmp.path() / "calls").c_str(), 1);
    // The container address is scanned on the inner daemon's port only: a wider range could
    // meet the daemons of tests running beside this one.
    const PortRange ports{inner->port(), inner->port()};
    auto r = run(scan_docker(ZUVO_FAKES_DIR, ports, quick()));
    ::unsetenv("ZUVO_FAKE_DOCKER_PS");
    EXPECT_FALSE(r.unavailable);
    std::vector<std::tuple<std::string, std::optional<std::string>, bool, std::string>> got;
    for (const auto& n : r.nodes)
        got.emplace_back(n.address, n.hostname, n.is_zuvo_daemon, *n.source);
    EXPECT_EQ(got, (decltype(got){{"127.0.0.1:" + p, "web", true, "docker"},
                                  {inner->address(), "db", true, "docker"}}));
    std::ifstream calls(tmp.path() / "calls");
    std::stringstream text;
    text << calls.rdbuf();
    EXPECT_EQ(text.str(), "ps -q\ninspect aaa bbb\n");

    // Docker not reachable: nothing found, and the reason is given.
    auto gone = run(scan_docker(ZUVO_FAKES_DIR, ports, quick()));
    EXPECT_EQ(gone.unavailable, "Docker not available");
    EXPECT_TRUE(gone.nodes.empty());
    ::unsetenv("ZUVO_FAKE_DOCKER_INSPECT");
    ::unsetenv("ZUVO_FAKE_DOCKER_CALLS");
    EXPECT_EQ(run(scan_docker("/nonexistent", ports, quick())).unavailable, "Docker not available");
    web->stop();
    inner->stop();
}

// The test daemons listen on loopback, which a real scan does not probe from mDNS answers.
ProbeLimits mdns_on_loopback() {
    ProbeLimits l = quick();
    l.mdns_loopback = true;
    return l;
}

// A browser that hands out the services a test gives it.
class FakeBrowser final : public MdnsBrowser {
public:
    explicit FakeBrowser(std::map<std::string, std::vector<ResolvedService>> found)
        : found_(std::move(found)) {}
    bool browse(const std::string& type) override { return found_.contains(type); }
    std::vector<ResolvedService> resolved(const std::string& type) override { return found_[type]; }

private:
    std::map<std::string, std::vector<ResolvedService>> found_;
};

// One daemon announced under both types with the same node id is probed once; of a target's
// addresses the first in order that answers is kept (a closed port first); an announcement
// without addresses is dropped.
TEST_F(DiscoveryProbe, MdnsScanMergesAnnouncementsAndProbesUntilAnAddressAnswers) {
    testing::DaemonOptions on2;
    on2.host = "127.0.0.2";
    auto d = daemon(R"({"default": [{"auth": {"token": "", "result": {"node_name": "gamma"}}}],
                        "timeout_ms": 3000})",
                    on2);
    const auto closed = closed_port("127.0.0.1");
    ResolvedService a{"gamma.local.", d->port(), {"127.0.0.2"}, {{"node_id", "n1"}}};
    ResolvedService b{"gamma.local.", closed, {"127.0.0.1"}, {{"node_id", "n1"}}};
    ResolvedService empty{"none.local.", 9178, {}, {}};
    auto make = [&]() -> std::unique_ptr<MdnsBrowser> {
        return std::make_unique<FakeBrowser>(std::map<std::string, std::vector<ResolvedService>>{
            {"_zuvo._tcp", {a, empty}}, {"_kepmar._tcp", {b}}});
    };
    auto r = run(scan_mdns(make, 10ms, mdns_on_loopback()));
    EXPECT_FALSE(r.unavailable);
    ASSERT_EQ(r.nodes.size(), 1u);
    EXPECT_EQ(r.nodes[0].address, d->address());
    EXPECT_EQ(r.nodes[0].hostname, "gamma.local");
    EXPECT_EQ(r.nodes[0].source, "lan");
    EXPECT_EQ(r.nodes[0].display_name, "gamma");

    // No address answers: the last one probed is reported, unreachable.
    ResolvedService lone{"x.local", closed, {"127.0.0.1"}, {}};
    auto lonely = [&]() -> std::unique_ptr<MdnsBrowser> {
        return std::make_unique<FakeBrowser>(
            std::map<std::string, std::vector<ResolvedService>>{{"_zuvo._tcp", {lone}}});
    };
    auto unreached = run(scan_mdns(lonely, 10ms, mdns_on_loopback()));
    ASSERT_EQ(unreached.nodes.size(), 1u);
    EXPECT_EQ(unreached.nodes[0].address, "127.0.0.1:" + std::to_string(closed));
    EXPECT_FALSE(unreached.nodes[0].reachable);

    auto none = run(scan_mdns([] { return std::unique_ptr<MdnsBrowser>(); }, 10ms, quick()));
    EXPECT_EQ(none.unavailable, "mDNS not available");
    d->stop();
}

// An answer may name any address: this machine, a group or none is not probed, so a daemon
// listening on loopback is never reached through it.
TEST_F(DiscoveryProbe, MdnsAnswersNamingLoopbackMulticastOrNoHostAreNotProbed) {
    auto d = daemon(R"({"default": [{"auth": {"token": "", "result": {"node_name": "local"}}}],
                        "timeout_ms": 3000})");
    const std::vector<std::string> skipped = {"127.0.0.1", "::1",      "::ffff:127.0.0.1",
                                              "0.0.0.0",   "::",       "224.0.0.251",
                                              "ff02::fb",  "239.1.2.3"};
    std::vector<ResolvedService> services;
    for (const auto& a : skipped)
        services.push_back({"x.local", d->port(), {a}, {{"node_id", a}}});
    auto make = [&]() -> std::unique_ptr<MdnsBrowser> {
        return std::make_unique<FakeBrowser>(
            std::map<std::string, std::vector<ResolvedService>>{{"_zuvo._tcp", services}});
    };
    auto r = run(scan_mdns(make, 10ms, quick()));
    EXPECT_FALSE(r.unavailable);
    EXPECT_TRUE(r.nodes.empty());
    // Where loopback is allowed, its answer is probed: the daemon was there to find.
    services.resize(1);
    auto allowed = run(scan_mdns(make, 10ms, mdns_on_loopback()));
    ASSERT_EQ(allowed.nodes.size(), 1u);
    EXPECT_EQ(allowed.nodes[0].display_name, "local");
    d->stop();
}

// This machine's networks as the filter sees them: a home /24, an office /16 and an IPv6 /64,
// beside loopback.
std::vector<InterfaceNetwork> lab_networks() {
    auto net = [](const char* address, const char* mask) {
        return InterfaceNetwork{asio::ip::make_address(address), asio::ip::make_address(mask)};
    };
    return {net("127.0.0.1", "255.0.0.0"), net("192.168.1.10", "255.255.255.0"),
            net("10.20.0.5", "255.255.0.0"), net("2001:db8:1::5", "ffff:ffff:ffff:ffff::"),
            // A network without a mask bit holds no address.
            net("100.64.0.1", "0.0.0.0")};
}

TEST(DiscoveryMdnsFilter, OnlyLinkLocalAddressesAndThoseOfThisMachinesNetworksAreProbed) {
    const auto nets = lab_networks();
    const std::pair<const char*, bool> cases[] = {
        {"192.168.1.77", true},       {"10.20.200.1", true},
        {"169.254.3.4", true},        {"fe80::1", true},
        {"fe80::1%eth0", true},       {"2001:db8:1::99", true},
        {"::ffff:192.168.1.5", true}, {"192.168.2.1", false},
        {"10.21.0.1", false},         {"8.8.8.8", false},
        {"172.16.0.1", false},        {"100.64.0.2", false},
        {"2001:db8:2::1", false},     {"2606:4700::1111", false},
        {"::ffff:8.8.8.8", false},    {"127.0.0.1", false},
        {"127.9.9.9", false},         {"::1", false},
        {"224.0.0.251", false},       {"ff02::fb", false},
        {"0.0.0.0", false},           {"::", false},
    };
    for (const auto& [address, probed] : cases)
        EXPECT_EQ(mdns_address_probed(address, nets, false), probed) << address;
    // Without a network list only the local link is left; loopback only where allowed.
    EXPECT_FALSE(mdns_address_probed("192.168.1.77", {}, false));
    EXPECT_TRUE(mdns_address_probed("169.254.3.4", {}, false));
    EXPECT_TRUE(mdns_address_probed("127.0.0.1", {}, true));
    EXPECT_FALSE(mdns_address_probed("8.8.8.8", nets, true));
}

// The scan's probing half with a recording probe: no address is dialled, and what is refused
// never reaches the probe; a service left without an address gives no record.
TEST(DiscoveryMdnsFilter, RefusedAddressesNeverReachTheProbe) {
    std::vector<std::string> probed;
    AddressProbe probe = [&probed](std::string address) -> asio::awaitable<ProbeOutcome> {
        probed.push_back(address);
        co_return ProbeOutcome{address == "192.168.1.20:9178", false, {}, {}};
    };
    std::vector<ResolvedService> services = {
        {"box.local.", 9178, {"8.8.8.8", "192.168.1.20", "10.99.0.1"}, {{"node_id", "n1"}}},
        {"far.local.", 9178, {"203.0.113.7", "2001:db8:9::1"}, {}},
        {"near.local.", 9178, {"fe80::2"}, {}},
    };
    auto nodes = run(probe_mdns_services(services, lab_networks(), probe, false));
    std::sort(probed.begin(), probed.end());
    EXPECT_EQ(probed, (std::vector<std::string>{"192.168.1.20:9178", "[fe80::2]:9178"}));
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].address, "192.168.1.20:9178");
    EXPECT_TRUE(nodes[0].reachable);
    EXPECT_EQ(nodes[0].hostname, "box.local");
    EXPECT_EQ(nodes[1].address, "[fe80::2]:9178");
    EXPECT_FALSE(nodes[1].reachable);
}

TEST(DiscoveryBounded, NeverMoreThanTheWidthInFlightAndResultsInIndexOrder) {
    std::atomic<int> in_flight{0}, peak{0};
    auto results = run(
        run_bounded(100, 8, [&](std::size_t i) -> asio::awaitable<std::optional<DiscoveredNode>> {
            const int now = ++in_flight;
            int seen = peak.load();
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            for (int k = 0; k < 3; ++k)
                co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            --in_flight;
            if (i % 10 == 3)
                throw std::runtime_error("lost");
            if (i % 2)
                co_return std::nullopt;
            DiscoveredNode n;
            n.address = std::to_string(i);
            co_return n;
        }));
    EXPECT_EQ(peak.load(), 8);
    ASSERT_EQ(results.size(), 100u);
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (i % 2 == 0 && i % 10 != 3) {
            ASSERT_TRUE(results[i]) << i;
            EXPECT_EQ(results[i]->address, std::to_string(i));
        } else {
            EXPECT_FALSE(results[i]) << i;
        }
    }
    EXPECT_TRUE(run(run_bounded(0, 8, {})).empty());
}

SourceResult found(std::string address, std::string source) {
    SourceResult r;
    DiscoveredNode n;
    n.address = std::move(address);
    n.source = std::move(source);
    n.reachable = true;
    r.nodes.push_back(std::move(n));
    return r;
}

TEST(DiscoveryJoin, ASlowSourceIsCutOffAndReportedWhileTheOthersCount) {
    std::atomic<bool> slow_cancelled{false};
    Scans scans;
    // The slowest is declared first, so that its wait would hold the others if they waited in turn.
    scans.tailscale = [&]() -> asio::awaitable<SourceResult> {
        asio::steady_timer never(co_await asio::this_coro::executor, 1h);
        try {
            co_await never.async_wait(asio::use_awaitable);
        } catch (const boost::system::system_error&) {
            slow_cancelled = true;
            throw;
        }
        co_return found("100.64.0.9:9178", "tailscale");
    };
    scans.localhost = []() -> asio::awaitable<SourceResult> {
        co_return found("127.0.0.1:9178", "localhost");
    };
    scans.subnet = []() -> asio::awaitable<SourceResult> {
        SourceResult r;
        r.unavailable = "network interfaces could not be listed";
        co_return r;
    };
    scans.docker = []() -> asio::awaitable<SourceResult> {
        co_return found("127.0.0.1:9178", "docker");
    };
    auto report = run(discover(std::move(scans), 200ms));
    ASSERT_EQ(report.nodes.size(), 1u);
    EXPECT_EQ(report.nodes[0].source, "localhost");
    EXPECT_EQ(report.unavailable,
              (std::vector<SourceProblem>{{"tailscale", "did not finish in time"},
                                          {"lan", "not scanned in this build"},
                                          {"subnet", "network interfaces could not be listed"}}));
    EXPECT_TRUE(slow_cancelled.load());
}

TEST(DiscoveryJoin, TheCommandAnswersTheListAndTheSourcesNotScanned) {
    Scans scans;
    scans.localhost = []() -> asio::awaitable<SourceResult> {
        auto r = found("127.0.0.1:9178", "localhost");
        r.nodes[0].is_zuvo_daemon = true;
        r.nodes[0].display_name = "alpha";
        co_return r;
    };
    scans.subnet = []() -> asio::awaitable<SourceResult> { co_return SourceResult{}; };
    const auto reply = run(commands::scan_for_daemons_with(std::move(scans), 1s));
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, boost::json::parse(R"({
        "nodes": [{"address": "127.0.0.1:9178", "hostname": null, "reachable": true,
                   "is_zuvo_daemon": true, "daemon_version": null, "display_name": "alpha",
                   "source": "localhost"}],
        "unavailable": [{"source": "tailscale", "reason": "not scanned in this build"},
                        {"source": "lan", "reason": "not scanned in this build"},
                        {"source": "docker", "reason": "not scanned in this build"}]})"));
}

} // namespace discovery_scan_test
} // namespace zuvo::app::discovery
