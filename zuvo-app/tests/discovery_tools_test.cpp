// The readers of what `tailscale` and `docker` print.
#include "discovery/tool_output.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace zuvo::app::discovery {
namespace {

// A peer needs to be an object that is online and has an address: "a" is offline, "d" has no
// address and "f" is text, so all three drop out. Self is kept although its Online is false.
TEST(DiscoveryTools, TailnetHostsOfSelfAndOnlinePeersInKeyOrder) {
    const auto status = boost::json::parse(R"({
      "Self": {"TailscaleIPs": ["100.64.0.1", "fd7a::1"], "HostName": "desk", "Online": false},
      "Peer": {
        "c": {"TailscaleIPs": ["100.64.0.3"], "DNSName": ".odd.", "HostName": "Odd", "Online": true},
        "b": {"TailscaleIPs": ["100.64.0.2"], "DNSName": "box.tail.ts.net.", "Online": true},
        "a": {"TailscaleIPs": ["100.64.0.4"], "DNSName": "off.tail.ts.net.", "Online": false},
        "d": {"TailscaleIPs": [], "HostName": "noip", "Online": true},
        "e": {"TailscaleIPs": ["100.64.0.5"], "DNSName": "", "Online": true},
        "f": "not a node"
      }})");
    // The peers are written c, b, e but come out b, c, e. A name is the first label of DNSName, so
    // "box.tail.ts.net." gives "box"; ".odd." starts with an empty label and falls back to
    // HostName; "e" has neither and stays unnamed.
    EXPECT_EQ(read_tailnet_hosts(status),
              (TailnetHosts{TailnetHost{"100.64.0.1", "desk"},
                            {{"100.64.0.2", "box"}, {"100.64.0.3", "Odd"}, {"100.64.0.5", {}}}}));
    for (const char* odd : {"[]", "null", R"({"Self": {"TailscaleIPs": [7]}, "Peer": []})"})
        EXPECT_EQ(read_tailnet_hosts(boost::json::parse(odd)), TailnetHosts{}) << odd;
}

TEST(DiscoveryTools, DockerIdsAreTheNonEmptyLines) {
    EXPECT_EQ(docker_container_ids("a1\r\n\nb2\nc3"), (std::vector<std::string>{"a1", "b2", "c3"}));
    EXPECT_TRUE(docker_container_ids("\n\r\n").empty());
    EXPECT_TRUE(docker_container_ids("").empty());
}

TEST(DiscoveryTools, DockerEndpointsOfPublishedDaemonPortsAndTheFirstNetworkAddress) {
    auto containers = docker_containers(R"([
      {"Name": "//web", "NetworkSettings": {
         "Ports": {"9178/tcp": [{"HostIp": "0.0.0.0", "HostPort": "19178"},
                                {"HostIp": "::", "HostPort": "19178"},
                                {"HostPort": "19179"}, {"HostIp": "10.1.1.1", "HostPort": ""},
                                {"HostPort": "1:"}, {"HostPort": "0"}, {"HostPort": "70000"}],
                   "8080/tcp": [{"HostIp": "", "HostPort": "18080"}],
                   "9000": [{"HostIp": "", "HostPort": "9000"}],
                   "9501/tcp": [{"HostPort": "9501"}], "9200/udp": null, "x/tcp": []},
         "Networks": {"b": {"IPAddress": "172.17.0.3"}, "a": {"IPAddress": ""}}}},
      {"NetworkSettings": null},
      {"Name": "/gone"},
      7])");
    ASSERT_TRUE(containers);
    EXPECT_EQ(*containers, (std::vector<DockerContainer>{{"web",
                                                          {"127.0.0.1:9000", "127.0.0.1:19178",
                                                           "[::]:19178", "127.0.0.1:19179"},
                                                          "172.17.0.3"},
                                                         {"", {}, {}}}));
    // Valid JSON that is not an array fails just as unparsable text does.
    EXPECT_FALSE(docker_containers("{}"));
    EXPECT_FALSE(docker_containers("not json"));
}

} // namespace
} // namespace zuvo::app::discovery
