/*
 * Checks how address texts become connection candidates: splitting a text into host and port,
 * judging whether a host may stand in a URL, ordering addresses and peers, and deriving keys and
 * relay URLs from them. The tests are tables of inputs and exact results, with no network and no
 * shared state. Parsing is more lenient than the host check, so a parsed address is not yet one
 * that can be dialled.
 */
#include "ws/address.hpp"

#include <gtest/gtest.h>

namespace zuvo::app::ws {
namespace address_test {

TEST(ParseHostPort, ReadsAddressTexts) {
    struct Case {
        const char* text;
        std::optional<std::pair<std::string, std::uint16_t>> want;
    };
    using P = std::pair<std::string, std::uint16_t>;
    // A text without a port gets 9178, but a colon with nothing after it is an error, not a
    // request for the default. Ports run from 0 to 65535 and may carry a plus sign. Letter case of
    // the host is kept, while that of the scheme and the /ws suffix does not matter.
    const Case cases[] = {
        {"ws://192.168.1.20:9000/ws/", P{"192.168.1.20", 9000}},
        {"WSS://Node1/WS", P{"Node1", 9178}},
        {"  192.168.1.20\t", P{"192.168.1.20", 9178}},
        {"\u00a0host\u3000", P{"host", 9178}}, // Unicode white space
        {"192.168.1.20:+80", P{"192.168.1.20", 80}},
        {"h:0", P{"h", 0}},
        {"h:65535", P{"h", 65535}},
        {"192.168.1.20:", std::nullopt},
        {"192.168.1.20:-1", std::nullopt},
        {"192.168.1.20:65536", std::nullopt},
        {"192.168.1.20:80x", std::nullopt},
        {"h:+", std::nullopt},
        {":9000", P{"", 9000}},
        {"[::1]", P{"[::1]", 9178}},
        {"[::1]:9000", P{"[::1]", 9000}},
        {"https://[fd00::5]:1/ws", P{"[fd00::5]", 1}},
        {"[::1]:", std::nullopt},
        {"[::1", std::nullopt},
        {"fe80::1", P{"fe80:", 1}}, // unbracketed IPv6 splits at the last colon
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"/", std::nullopt},
        {"/ws", std::nullopt},
        {"ws://", std::nullopt},
        {"ws://wss://x", std::nullopt}, // only one prefix goes
        {"node1/api", P{"node1/api", 9178}},
        {"http://h//ws//", P{"h", 9178}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_host_port(c.text), c.want);
    }
}

// Refuses some hosts that parse_host_port lets through: the empty one from ":9000", "node1/api",
// and "fe80:" from "fe80::1".
TEST(UrlHost, AcceptsNamesAddressesAndBracketedIpv6Only) {
    for (const char* ok : {"node-1.example", "192.168.1.20", "[::1]", "[fd00::5]", "a_b", "x"})
        EXPECT_TRUE(is_valid_url_host(ok)) << ok;
    // Each of these would change what the URL "ws://{host}:{port}/ws" means, or is no host.
    for (const char* bad : {"", "node1/api", "evil@host", "h?x", "h#x", "fe80:", "::1", "[::1",
                            "[not-v6]", "[fe80::1%eth0]", "a b", "h\r\nX: y", "h\\x"})
        EXPECT_FALSE(is_valid_url_host(bad)) << bad;
}

// The third argument counts the preferred addresses and the fourth the preferred peers, each
// within its own group. With 1 and no peer count, "a" starts at once, "b" and "c" are deferred,
// and neither peer is. No count defers nothing, whereas 0 defers the whole group.
TEST(Candidates, AddressesFirstThenPeersWithDeferredBeyondPreferredCounts) {
    const std::vector<std::string> addrs{"a", "b", "c"};
    const std::vector<PeerNodeArg> peers{{"p1", std::nullopt}, {"p2", "https://relay"}};
    auto deferred = [](const std::vector<Candidate>& cs) {
        std::vector<bool> out;
        for (const auto& c : cs)
            out.push_back(std::visit([](const auto& x) { return x.deferred; }, c));
        return out;
    };
    EXPECT_EQ(deferred(build_candidates(addrs, peers, 1, std::nullopt)),
              (std::vector<bool>{false, true, true, false, false}));
    EXPECT_EQ(deferred(build_candidates(addrs, peers, 0, 1)),
              (std::vector<bool>{true, true, true, false, true}));
    EXPECT_EQ(deferred(build_candidates(addrs, std::nullopt, std::nullopt, 0)),
              (std::vector<bool>{false, false, false}));
    auto cs = build_candidates({"x"}, peers, std::nullopt, std::nullopt);
    EXPECT_EQ(std::get<AddressCandidate>(cs[0]).address, "x");
    EXPECT_EQ(std::get<PeerCandidate>(cs[2]).node.id, "p2");
}

// An address key is built from the parsed host and port, so different spellings of one daemon can
// share a key; an address that does not parse has none. A peer key uses the id and leaves out the
// relay.
TEST(Candidates, KeysAndRelayLookup) {
    EXPECT_EQ(candidate_key(AddressCandidate{"ws://192.168.1.20/ws"}), "192.168.1.20:9178");
    EXPECT_EQ(candidate_key(AddressCandidate{"[::1]"}), "[::1]:9178");
    EXPECT_EQ(candidate_key(AddressCandidate{"h:x"}), std::nullopt);
    EXPECT_EQ(candidate_key(PeerCandidate{{"abc", "r"}}), "peer:abc");

    // The first entry is an address whose text looks like a peer label; it must not be taken for
    // the peer.
    const std::vector<Candidate> cs{
        AddressCandidate{"peer:n1"}, PeerCandidate{{"n1", std::nullopt}},
        PeerCandidate{{"n1", "https://r1"}}, PeerCandidate{{"n2", "https://r2"}}};
    EXPECT_EQ(relay_url_for_label("peer:n1", cs),
              "https://r1"); // the one without a relay is passed over
    EXPECT_EQ(relay_url_for_label("tunnel:n1", cs), "https://r1");
    EXPECT_EQ(relay_url_for_label("peer:n2", cs), "https://r2");
    // No relay is found for an empty id, a label without prefix, an id in other letter case or an
    // unknown id.
    EXPECT_EQ(relay_url_for_label("peer:", cs), std::nullopt);
    EXPECT_EQ(relay_url_for_label("n1", cs), std::nullopt);
    EXPECT_EQ(relay_url_for_label("peer:N1", cs), std::nullopt);
    EXPECT_EQ(relay_url_for_label("peer:n3", cs), std::nullopt);
}

} // namespace
} // namespace zuvo::app::ws
