// MagicDNS names through the fake `tailscale` program (testing/fakes) and the cache's clock.
#include "discovery/tailscale.hpp"

#include "ws/support/daemon.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace zuvo::app::discovery {
namespace tailscale_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Covers a node with two addresses, an offline peer, and a peer whose name is nothing but dots.
constexpr const char* status_text = R"({
  "Self": {"TailscaleIPs": ["100.64.0.1", "fd7a::1"], "DNSName": "me.tail.ts.net.", "HostName": "me"},
  "Peer": {
    "k1": {"TailscaleIPs": ["100.101.102.103"], "DNSName": "box.tail.ts.net.", "Online": false},
    "k2": {"TailscaleIPs": ["100.127.255.254"], "DNSName": "..."}
  }
})";

// Points the fake at a status file and a call log for the life of the object.
struct FakeTailscale {
    // The process id keeps test programs running at the same time apart; tests within one process
    // reuse the same folder.
    fs::path dir = fs::temp_directory_path() / ("zuvo-ts-" + std::to_string(::getpid()));
    FakeTailscale() {
        fs::create_directories(dir);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a program can read it.
        std::ofstream(dir / "status.json") << status_text;
        ::setenv("ZUVO_FAKE_TAILSCALE_STATUS", (dir / "status.json").c_str(), 1);
        ::setenv("ZUVO_FAKE_TAILSCALE_CALLS", (dir / "calls").c_str(), 1);
    }
    // Also clears the variables that single tests set, so a test that returns early at an ASSERT
    // does not pass them on to the next.
    ~FakeTailscale() {
        for (const char* v : {"ZUVO_FAKE_TAILSCALE_STATUS", "ZUVO_FAKE_TAILSCALE_CALLS",
                              "ZUVO_FAKE_TAILSCALE_SLEEP", "ZUVO_FAKE_TAILSCALE_EXIT",
                              "ZUVO_FAKE_TAILSCALE_LINGER"})
            ::unsetenv(v);
        fs::remove_all(dir);
    }
    std::string calls() const { return app::testing::read_file(dir / "calls"); }
};

TEST(TailscaleStatus, RunsTheProgramOnTheSearchPathWithArgumentsAndLimit) {
    FakeTailscale fake;
    // The first folder does not have the program, so the search has to go on to the second.
    auto status = tailscale_status_json(std::string("/nonexistent:") + ZUVO_FAKES_DIR);
    ASSERT_TRUE(status);
    EXPECT_EQ(fake.calls(), "status --json\n");
    EXPECT_TRUE(status->as_object().contains("Self"));

    EXPECT_EQ(tailscale_status_json("/nonexistent").error().message(), "Tailscale not detected");
    ::setenv("ZUVO_FAKE_TAILSCALE_EXIT", "1", 1);
    EXPECT_FALSE(tailscale_status_json(ZUVO_FAKES_DIR));
    ::unsetenv("ZUVO_FAKE_TAILSCALE_EXIT");
    ::setenv("ZUVO_FAKE_TAILSCALE_SLEEP", "5", 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(tailscale_status_json(ZUVO_FAKES_DIR, 200ms));
    // The fake would sleep 5s against a limit of 200ms; 3s leaves room for a slow machine and
    // still shows that the sleep was cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// A program that printed its status and closed its output but goes on running is stopped at
// the limit: its output alone does not count.
TEST(TailscaleStatus, AProgramStillRunningAfterItsOutputIsStoppedAtTheLimit) {
    FakeTailscale fake;
    ::setenv("ZUVO_FAKE_TAILSCALE_LINGER", "5", 1);
    EXPECT_FALSE(tailscale_status_json(ZUVO_FAKES_DIR, 300ms));
    ::unsetenv("ZUVO_FAKE_TAILSCALE_LINGER");
    // The same call succeeds without the lingering, so the failure above came from the program
    // still running.
    EXPECT_TRUE(tailscale_status_json(ZUVO_FAKES_DIR, 5s));
}

// An empty PATH entry (a leading, doubled or trailing colon) is not the current folder.
TEST(TailscaleStatus, EmptySearchPathEntriesAreNotTheCurrentFolder) {
    FakeTailscale fake;
    const fs::path here = fake.dir / "cwd";
    fs::create_directories(here);
    // Puts a runnable copy in the working folder: a search that took an empty entry for that
    // folder would find it and succeed.
    fs::copy_file(fs::path(ZUVO_FAKES_DIR) / "tailscale", here / "tailscale");
    const auto before = fs::current_path();
    fs::current_path(here);
    for (const char* path : {"", ":", "/nonexistent:", ":/nonexistent", "/nonexistent::/nowhere"})
        EXPECT_FALSE(tailscale_status_json(path)) << '"' << path << '"';
    EXPECT_TRUE(tailscale_status_json(std::string(":") + ZUVO_FAKES_DIR));
    // The working folder belongs to the whole process and lies inside the folder that `fake`
    // removes, so it is put back before `fake` is destroyed.
    fs::current_path(before);
    EXPECT_EQ(fake.calls(), "status --json\n");
}

// Both of the node's addresses, IPv4 and IPv6, become keys for the same name.
TEST(MagicDns, NamesEveryAddressOfANodeWithoutTrailingDots) {
    std::map<std::string, std::string> map;
    auto status = boost::json::parse(status_text);
    collect_ip_to_dns(status.at("Self"), map);
    collect_ip_to_dns(status.at("Peer").at("k2"), map); // a name of dots only adds nothing
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"100.64.0.1", "me.tail.ts.net"},
                                                       {"fd7a::1", "me.tail.ts.net"}}));
}

TEST(MagicDns, CacheIsFreshFor15sAndAsksOnlyForTailscaleAddresses) {
    int reads = 0;
    // The cache reads its time through a lambda over this variable, so the test moves the clock by
    // hand and never sleeps.
    MagicDnsCache::Clock::time_point now{};
    MagicDnsCache cache(
        [&]() -> util::Result<boost::json::value> {
            ++reads;
            return boost::json::parse(status_text);
        },
        [&] { return now; });
    // The second numbers 128 and 63 lie just outside the range 64 to 127; a host name and a
    // bracketed IPv6 address are turned away too, all without a status read.
    for (const char* outside : {"10.0.0.1", "100.128.0.1", "100.63.255.255", "box", "[::1]"})
        EXPECT_EQ(cache.lookup(outside), std::nullopt) << outside;
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(cache.lookup("100.101.102.103"), "box.tail.ts.net"); // offline peers count too
    EXPECT_EQ(cache.lookup("100.64.0.1"), "me.tail.ts.net");
    now += 14s + 999ms;
    EXPECT_EQ(cache.lookup("100.127.255.254"), std::nullopt); // a miss does not refresh
    EXPECT_EQ(reads, 1);
    // The age is now exactly 15s, which already counts as stale, so the next lookup reads again.
    now += 1ms;
    EXPECT_EQ(cache.lookup("100.127.255.254"), std::nullopt);
    EXPECT_EQ(reads, 2);
}

TEST(MagicDns, FailedStatusReadAnswersNothing) {
    bool fail = false;
    MagicDnsCache::Clock::time_point now{};
    MagicDnsCache cache(
        [&]() -> util::Result<boost::json::value> {
            if (fail)
                return util::Error::msg("Tailscale not detected");
            return boost::json::parse(status_text);
        },
        [&] { return now; });
    EXPECT_EQ(cache.lookup("100.64.0.1"), "me.tail.ts.net");
    fail = true;
    now += 20s;
    // After 20s the old answer has expired, and a failed read does not bring it back.
    EXPECT_EQ(cache.lookup("100.64.0.1"), std::nullopt);
}

} // namespace
} // namespace zuvo::app::discovery
