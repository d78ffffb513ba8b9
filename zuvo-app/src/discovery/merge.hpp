// What the daemon scans start from and what is made of their findings: the private IPv4
// addresses and /24 networks the subnet scan covers, the probe addresses of a resolved mDNS
// service, and the merge of the five scans' lists into the one list the user sees. No I/O.
#pragma once

#include <zuvo/protocol/discovery.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zuvo::app::discovery {

using protocol::DiscoveredNode;

// The fixed `source` texts of the scans, most preferred first.
inline constexpr const char* source_tailscale = "tailscale";
inline constexpr const char* source_lan = "lan";
inline constexpr const char* source_localhost = "localhost";
inline constexpr const char* source_docker = "docker";
inline constexpr const char* source_subnet = "subnet";

// 0 for "tailscale" up to 4 for "subnet"; 5 for no source or any other text (exact match).
std::uint8_t source_priority(const std::optional<std::string>& source);

using Ipv4 = std::array<std::uint8_t, 4>;

// Whether `a` is a private address the subnet scan starts from: 10/8, 172.16/12 or
// 192.168/16 (loopback, link-local, carrier-grade NAT and public addresses are not).
bool is_private_ipv4(const Ipv4& a);

// The private IPv4 addresses among `addresses`, in their order; repeats stay.
std::vector<Ipv4> local_ipv4_candidates(const std::vector<Ipv4>& addresses);

// One /24 network to scan and the local address in it, which the scan skips.
struct SubnetCandidate {
    std::array<std::uint8_t, 3> prefix;
    Ipv4 own;
    friend bool operator==(const SubnetCandidate&, const SubnetCandidate&) = default;
};

// One candidate per distinct /24 of `candidates`, from its first address, in order of first
// appearance.
std::vector<SubnetCandidate> subnet_prefixes(const std::vector<Ipv4>& candidates);

// The addresses "a.b.c.h:port" of hosts 1 to 254 of each network, skipping its own address.
std::vector<std::string> subnet_probe_addresses(const std::vector<SubnetCandidate>& nets,
                                                std::uint16_t port);

// The probe addresses of one resolved service: each address in its standard text form
// (IPv6 bracketed, so that the port stays readable), ":" and the port; sorted, no repeats.
std::vector<std::string> mdns_probe_addresses(const std::vector<std::string>& ip_texts,
                                              std::uint16_t port);

// One service an mDNS browse resolved: its host name, port, addresses in text form and TXT
// properties.
struct ResolvedService {
    std::string host_name;
    std::uint16_t port = 0;
    std::vector<std::string> addresses;
    std::vector<std::pair<std::string, std::string>> txt;
};

// One resolved service to probe: its probe addresses (never empty), its host name without
// trailing dots, and the "node_id" it announced when not empty.
struct MdnsProbeTarget {
    std::vector<std::string> addresses;
    std::string hostname;
    std::optional<std::string> node_id;
    friend bool operator==(const MdnsProbeTarget&, const MdnsProbeTarget&) = default;
};

// The target of `service`; none when it has no usable address.
std::optional<MdnsProbeTarget> mdns_probe_target(const ResolvedService& service);

// Targets of one node merged: those with a "node_id" first, one per id in order of first
// appearance with the union of its addresses (the first host name kept); then those without,
// each keeping only addresses no earlier target had, and dropped when none is left.
std::vector<MdnsProbeTarget> deduplicate_mdns_targets(std::vector<MdnsProbeTarget> targets);

// What the five scans found.
struct ScanLists {
    std::vector<DiscoveredNode> tailscale;
    std::unordered_set<std::uint16_t> tailscale_self_ports;
    std::vector<DiscoveredNode> lan;
    std::vector<DiscoveredNode> localhost;
    std::vector<DiscoveredNode> docker;
    std::vector<DiscoveredNode> subnet;
};

// The host part of an address (before its last ":"); none without a ":".
std::optional<std::string> host_part(const std::string& address);

// The five lists merged without repeated addresses (Tailscale hosts hide mDNS entries, this
// machine's Tailscale ports hide local-host entries), one entry per display name from the most
// preferred source, in display order: daemons, then reachable, then by source, then by host name.
std::vector<DiscoveredNode> merge_scans(ScanLists lists);

} // namespace zuvo::app::discovery
