// The candidate sets of the subnet and mDNS scans, and the merge of the scans' lists.
#include "discovery/merge.hpp"

#include <gtest/gtest.h>

namespace zuvo::app::discovery {
namespace {

// The defaults describe a reachable daemon with no name or hostname, so a test that passes only an
// address and a source compares entries on those two alone. Passing `{}` for the name also means
// no name, which keeps an entry out of the one-per-name rule.
DiscoveredNode node(std::string address, std::optional<std::string> source,
                    std::optional<std::string> name = std::nullopt, bool daemon = true,
                    bool reachable = true, std::optional<std::string> hostname = std::nullopt) {
    DiscoveredNode n;
    n.address = std::move(address);
    n.source = std::move(source);
    n.display_name = std::move(name);
    n.is_zuvo_daemon = daemon;
    n.reachable = reachable;
    n.hostname = std::move(hostname);
    return n;
}

// Flattens a merged list to "address/source" strings, with "-" for an absent source. List order is
// kept, so one comparison checks which entries survived, which scan's copy won and how they were
// sorted.
std::vector<std::string> addresses(const std::vector<DiscoveredNode>& list) {
    std::vector<std::string> out;
    for (const auto& n : list)
        out.push_back(n.address + "/" + n.source.value_or("-"));
    return out;
}

TEST(DiscoveryCandidates, PrivateIpv4OnlyAtTheRangeEdges) {
    const std::vector<std::pair<Ipv4, bool>> cases = {
        {{10, 1, 2, 3}, true},     {{172, 16, 0, 1}, true},   {{172, 31, 255, 254}, true},
        {{192, 168, 0, 7}, true},  {{172, 15, 0, 1}, false},  {{172, 32, 0, 1}, false},
        {{192, 169, 0, 1}, false}, {{100, 100, 1, 1}, false}, {{127, 0, 0, 1}, false},
        {{169, 254, 3, 4}, false}, {{8, 8, 8, 8}, false},     {{11, 0, 0, 1}, false},
    };
    for (const auto& [a, taken] : cases)
        EXPECT_EQ(is_private_ipv4(a), taken) << int(a[0]) << "." << int(a[1]);
    const auto kept = local_ipv4_candidates(
        {{8, 8, 8, 8}, {192, 168, 1, 10}, {127, 0, 0, 1}, {10, 0, 0, 4}, {192, 168, 1, 10}});
    EXPECT_EQ(kept, (std::vector<Ipv4>{{192, 168, 1, 10}, {10, 0, 0, 4}, {192, 168, 1, 10}}));
}

TEST(DiscoveryCandidates, OneSubnetPerPrefixSkippingOnlyTheFirstOwnAddress) {
    // Both addresses share the prefix 192.168.1, so one candidate results and it remembers only
    // the first address, .10, as its own.
    const auto one = subnet_prefixes({{192, 168, 1, 10}, {192, 168, 1, 20}});
    ASSERT_EQ(one, (std::vector<SubnetCandidate>{{{192, 168, 1}, {192, 168, 1, 10}}}));
    const auto hosts = subnet_probe_addresses(one, 9178);
    // Hosts .1 to .254 make 254 addresses, less the remembered .10. The second own address, .20,
    // is still probed.
    EXPECT_EQ(hosts.size(), 253u);
    EXPECT_EQ(hosts.front(), "192.168.1.1:9178");
    EXPECT_EQ(hosts.back(), "192.168.1.254:9178");
    EXPECT_EQ(std::count(hosts.begin(), hosts.end(), "192.168.1.10:9178"), 0);
    EXPECT_EQ(std::count(hosts.begin(), hosts.end(), "192.168.1.20:9178"), 1);

    const auto two = subnet_prefixes({{192, 168, 1, 10}, {10, 0, 0, 4}, {192, 168, 1, 99}});
    EXPECT_EQ(two, (std::vector<SubnetCandidate>{{{192, 168, 1}, {192, 168, 1, 10}},
                                                 {{10, 0, 0}, {10, 0, 0, 4}}}));
    // Two prefixes with 253 hosts each. The third input, .99, adds no prefix and is not skipped.
    EXPECT_EQ(subnet_probe_addresses(two, 9178).size(), 506u);
}

TEST(DiscoveryCandidates, MdnsProbeAddressesBracketIpv6SortAndDropRepeats) {
    // The order is that of the finished strings, so "1" sorts before "[" and the IPv4 address
    // leads although it was given second. Text that is not an IP address is left out without
    // failing the call.
    EXPECT_EQ(mdns_probe_addresses({"fe80::1", "192.168.1.5", "192.168.1.5", "not an ip"}, 9178),
              (std::vector<std::string>{"192.168.1.5:9178", "[fe80::1]:9178"}));
    EXPECT_TRUE(mdns_probe_addresses({}, 9178).empty());
}

TEST(DiscoveryMerge, SourcePriorityIsExact) {
    // Lower numbers win. Matching is by the whole string, so a capital letter or a trailing space
    // falls to 5, the same as an empty or absent source.
    const std::vector<std::pair<std::optional<std::string>, int>> cases = {
        {"tailscale", 0},  {"lan", 1}, {"localhost", 2},  {"docker", 3}, {"subnet", 4},
        {std::nullopt, 5}, {"Lan", 5}, {"tailscale ", 5}, {"", 5},
    };
    for (const auto& [s, p] : cases)
        EXPECT_EQ(source_priority(s), p) << s.value_or("(none)");
}

TEST(DiscoveryMerge, NothingFoundIsEmpty) {
    EXPECT_TRUE(merge_scans({}).empty());
}

// Every entry has its own display name, so the name rule removes nothing here and each loss comes
// from an address, host or port check.
TEST(DiscoveryMerge, RepeatedAddressesAndHostsAreDropped) {
    ScanLists l;
    l.tailscale = {node("100.64.1.2:9178", "tailscale", "ts")};
    l.tailscale_self_ports = {9178};
    l.lan = {node("100.64.1.2:9178", "lan", "a"), node("100.64.1.2:9200", "lan", "b"),
             node("no-colon", "lan", "c"), node("192.168.1.5:9178", "lan", "d")};
    // "e" goes because 9178 is among the Tailscale self ports, and "g" because the lan list
    // already holds that address. Only "f" remains.
    l.localhost = {node("127.0.0.1:9178", "localhost", "e"),
                   node("127.0.0.1:9180", "localhost", "f"),
                   node("192.168.1.5:9178", "localhost", "g")};
    // "h" repeats a localhost address and is dropped, but "i" and "j" both stay: docker entries
    // are checked against the earlier lists, not against each other.
    l.docker = {node("127.0.0.1:9180", "docker", "h"), node("172.17.0.2:9178", "docker", "i"),
                node("172.17.0.2:9178", "docker", "j")};
    l.subnet = {node("192.168.1.5:9178", "subnet", "k"), node("192.168.1.6:9178", "subnet", "l")};
    EXPECT_EQ(addresses(merge_scans(std::move(l))),
              (std::vector<std::string>{"100.64.1.2:9178/tailscale", "192.168.1.5:9178/lan",
                                        "127.0.0.1:9180/localhost", "172.17.0.2:9178/docker",
                                        "172.17.0.2:9178/docker", "192.168.1.6:9178/subnet"}));
}

TEST(DiscoveryMerge, SelfPortsHideLocalEntriesOnlyWhenTailscaleReportedThem) {
    ScanLists without;
    // With no self ports set, the same address that the previous test hides is kept.
    without.localhost = {node("127.0.0.1:9178", "localhost")};
    EXPECT_EQ(merge_scans(std::move(without)).size(), 1u);

    // An unreadable port counts as 0, which is never one of this machine's Tailscale ports.
    ScanLists odd;
    odd.tailscale_self_ports = {9178};
    // "+9178" is read as 9178 and so is hidden. "x" is no number and 99999 exceeds the largest
    // port, 65535, so both count as 0 and stay.
    odd.localhost = {node("127.0.0.1:+9178", "localhost"), node("127.0.0.1:x", "localhost"),
                     node("127.0.0.1:99999", "localhost")};
    EXPECT_EQ(addresses(merge_scans(std::move(odd))),
              (std::vector<std::string>{"127.0.0.1:x/localhost", "127.0.0.1:99999/localhost"}));
}

TEST(DiscoveryMerge, OneEntryPerDisplayNameFromTheMostPreferredSource) {
    ScanLists l;
    l.subnet = {node("192.168.1.9:9178", "subnet", "alpha")};
    l.tailscale = {node("100.64.1.2:9178", "tailscale", "alpha")};
    // Priority, not merge order, decides: a "docker" entry met among the mDNS ones loses its
    // name to a later "localhost" one.
    l.lan = {node("192.168.1.7:9178", "lan", "beta"), node("172.17.0.9:9178", "docker", "delta")};
    // The two "gamma" entries tie on priority, so the earlier one is kept. Empty names are not
    // compared, which is why 9180 and 9181 both survive.
    l.localhost = {node("127.0.0.1:9178", "localhost", "gamma"),
                   node("127.0.0.1:9179", "localhost", "gamma"),
                   node("127.0.0.1:9180", "localhost", ""), node("127.0.0.1:9181", "localhost", ""),
                   node("127.0.0.1:9182", "localhost", "delta")};
    l.docker = {node("172.17.0.2:9178", "docker", "beta")};
    EXPECT_EQ(addresses(merge_scans(std::move(l))),
              (std::vector<std::string>{"100.64.1.2:9178/tailscale", "192.168.1.7:9178/lan",
                                        "127.0.0.1:9178/localhost", "127.0.0.1:9180/localhost",
                                        "127.0.0.1:9181/localhost", "127.0.0.1:9182/localhost"}));
}

// None of the nodes has a display name, so all nine survive and only the sort is under test.
TEST(DiscoveryMerge, FinalOrderDaemonsReachableSourceThenHostname) {
    ScanLists l;
    l.subnet = {node("10.0.0.1:9178", "subnet"), node("10.0.0.2:9178", "subnet", {}, false, true),
                node("10.0.0.3:9178", "subnet", {}, false, false)};
    // Within equal flags and source, a missing hostname sorts first, then plain string order:
    // none, "alpha", "alphabet", "beta". Host .8 has the lowest hostname and a preferred source,
    // yet lands near the end because the daemon and reachable flags are compared earlier.
    l.lan = {node("10.0.0.4:9178", "lan", {}, true, true, "beta"),
             node("10.0.0.5:9178", "lan", {}, true, true, "alphabet"),
             node("10.0.0.6:9178", "lan", {}, true, true, "alpha"),
             node("10.0.0.7:9178", "lan", {}, true, true),
             node("10.0.0.8:9178", "lan", {}, false, false, "a")};
    l.docker = {node("10.0.0.9:9178", "docker", {}, false, true)};
    EXPECT_EQ(addresses(merge_scans(std::move(l))),
              (std::vector<std::string>{
                  "10.0.0.7:9178/lan", "10.0.0.6:9178/lan", "10.0.0.5:9178/lan",
                  "10.0.0.4:9178/lan", "10.0.0.1:9178/subnet", "10.0.0.9:9178/docker",
                  "10.0.0.2:9178/subnet", "10.0.0.8:9178/lan", "10.0.0.3:9178/subnet"}));
}

TEST(DiscoveryMerge, UnknownSourcesSortAfterSubnet) {
    ScanLists l;
    // Rank comes from each node's own source string, not from the list that carried it. "other"
    // and the absent source both rank 5 and keep their input order.
    l.subnet = {node("10.0.0.1:9178", "other"), node("10.0.0.2:9178", std::nullopt),
                node("10.0.0.3:9178", "subnet")};
    EXPECT_EQ(addresses(merge_scans(std::move(l))),
              (std::vector<std::string>{"10.0.0.3:9178/subnet", "10.0.0.1:9178/other",
                                        "10.0.0.2:9178/-"}));
}

TEST(DiscoveryMdns, TargetsKeepTheirHostNameWithoutDotsAndOnlyANonEmptyNodeId) {
    // Only the trailing dots are cut, so the one inside "box.local" stays. The repeated address is
    // listed once, and an empty node_id counts as none.
    EXPECT_EQ(mdns_probe_target({"box.local..",
                                 9178,
                                 {"10.0.0.5", "192.168.1.20", "10.0.0.5"},
                                 {{"path", "/"}, {"node_id", ""}}}),
              (MdnsProbeTarget{{"10.0.0.5:9178", "192.168.1.20:9178"}, "box.local", {}}));
    EXPECT_EQ(mdns_probe_target({"a", 1, {"fe80::1"}, {{"node_id", "n"}}})->node_id, "n");
    // A target needs at least one usable address; otherwise the result is an empty optional, so
    // callers must test it before dereferencing.
    EXPECT_FALSE(mdns_probe_target({"a", 9178, {}, {}}));
    EXPECT_FALSE(mdns_probe_target({"a", 9178, {"not an address"}, {}}));
}

TEST(DiscoveryMdns, TargetsMergeByNodeIdThenLoseAddressesAlreadyClaimed) {
    const std::vector<MdnsProbeTarget> in = {
        {{"10.0.0.9:1"}, "plain", {}},                  // shares its only address with n1
        {{"10.0.0.2:1"}, "first", "n1"},                // n1's first announcement
        {{"10.0.0.3:1", "10.0.0.4:1"}, "other", {}},    // loses 10.0.0.3, keeps 10.0.0.4
        {{"10.0.0.9:1", "10.0.0.1:1"}, "second", "n1"}, // merged into n1; its name is lost
        {{"10.0.0.3:1"}, "m2", "n2"},
        {{"10.0.0.4:1"}, "repeat", {}}, // claimed by "other" before it
    };
    EXPECT_EQ(
        deduplicate_mdns_targets(in),
        (std::vector<MdnsProbeTarget>{{{"10.0.0.1:1", "10.0.0.2:1", "10.0.0.9:1"}, "first", "n1"},
                                      {{"10.0.0.3:1"}, "m2", "n2"},
                                      {{"10.0.0.4:1"}, "other", {}}}));
}

} // namespace
} // namespace zuvo::app::discovery
