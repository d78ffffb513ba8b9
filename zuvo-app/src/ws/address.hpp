// Daemon addresses and connection candidates: reading an address text, the candidates of one
// connect command, the key that makes two candidates the same daemon, and relay look-up by label.
#pragma once

#include "ws/peer_node.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zuvo::app::ws {

inline constexpr std::uint16_t default_daemon_port = 9178;

// Host and port of an address text ("ws://h:p/ws", "h:p", "[v6]:p", "h"); none when the text
// is no usable address. An unbracketed IPv6 text splits at its last colon.
std::optional<std::pair<std::string, std::uint16_t>> parse_host_port(std::string_view text);

// `s` without leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view s);

// Whether `host` can stand in a URL without changing its meaning: a DNS name (letters, digits,
// '-', '_' and '.'), an IPv4 address, or an IPv6 address in brackets.
bool is_valid_url_host(std::string_view host);

struct AddressCandidate {
    std::string address; // as given, not normalised
    bool deferred = false;
    friend bool operator==(const AddressCandidate&, const AddressCandidate&) = default;
};

struct PeerCandidate {
    PeerNodeArg node;
    bool deferred = false;
    friend bool operator==(const PeerCandidate&, const PeerCandidate&) = default;
};

// One way of reaching a daemon.
using Candidate = std::variant<AddressCandidate, PeerCandidate>;

// Addresses first, then peer nodes, each in the given order; those beyond the preferred count
// of their kind are deferred.
std::vector<Candidate> build_candidates(const std::vector<std::string>& addresses,
                                        const std::optional<std::vector<PeerNodeArg>>& peers,
                                        std::optional<std::uint32_t> preferred_address_count,
                                        std::optional<std::uint32_t> preferred_peer_count);

// "host:port" of an address candidate (none when it does not parse), "peer:{id}" of a peer.
std::optional<std::string> candidate_key(const Candidate& c);

// "peer:{id}": the label of a peer attempt and connection.
std::string peer_label(std::string_view node_id);

// The relay URL of the first peer candidate whose id is the node id of `label` ("peer:{id}" or
// "tunnel:{id}") and that names a relay.
std::optional<std::string> relay_url_for_label(std::string_view label,
                                               const std::vector<Candidate>& candidates);

} // namespace zuvo::app::ws
