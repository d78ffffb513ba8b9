/*
 * Turns interface addresses and resolved services into probe targets, and the scans' findings into
 * the displayed list, without any shared state. For the subnet scan, addresses pass through
 * local_ipv4_candidates(), subnet_prefixes() and subnet_probe_addresses() in that order. For mDNS,
 * mdns_probe_target() makes one target per service and deduplicate_mdns_targets() then joins those
 * of one node. merge_scans() works on the finished lists: it drops repeated endpoints while
 * joining them, sorts by source so that the preferred entry of a display name survives, and sorts
 * again for display.
 */
#include "discovery/merge.hpp"

#include <zuvo/ws/address.hpp>

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace zuvo::app::discovery {

std::uint8_t source_priority(const std::optional<std::string>& source) {
    if (!source)
        return 5;
    static constexpr std::array<std::string_view, 5> order{
        source_tailscale, source_lan, source_localhost, source_docker, source_subnet};
    for (std::size_t i = 0; i < order.size(); ++i)
        if (*source == order[i])
            return static_cast<std::uint8_t>(i);
    return 5;
}

bool is_private_ipv4(const Ipv4& a) {
    return a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168);
}

std::vector<Ipv4> local_ipv4_candidates(const std::vector<Ipv4>& addresses) {
    std::vector<Ipv4> out;
    for (const auto& a : addresses)
        if (is_private_ipv4(a))
            out.push_back(a);
    return out;
}

std::vector<SubnetCandidate> subnet_prefixes(const std::vector<Ipv4>& candidates) {
    std::vector<SubnetCandidate> out;
    for (const auto& a : candidates) {
        const std::array<std::uint8_t, 3> prefix{a[0], a[1], a[2]};
        if (std::none_of(out.begin(), out.end(),
                         [&](const SubnetCandidate& c) { return c.prefix == prefix; }))
            out.push_back({prefix, a});
    }
    return out;
}

std::vector<std::string> subnet_probe_addresses(const std::vector<SubnetCandidate>& nets,
                                                std::uint16_t port) {
    std::vector<std::string> out;
    for (const auto& n : nets) {
        const std::string head = std::to_string(n.prefix[0]) + "." + std::to_string(n.prefix[1]) +
                                 "." + std::to_string(n.prefix[2]) + ".";
        // Hosts 0 and 255 are the network and broadcast addresses of a /24. With an own address
        // ending in 5, a network yields 253 entries.
        for (int h = 1; h <= 254; ++h)
            if (h != n.own[3])
                out.push_back(head + std::to_string(h) + ":" + std::to_string(port));
    }
    return out;
}

std::vector<std::string> mdns_probe_addresses(const std::vector<std::string>& ip_texts,
                                              std::uint16_t port) {
    std::vector<std::string> out;
    for (const auto& text : ip_texts) {
        boost::system::error_code ec;
        const auto ip = boost::asio::ip::make_address(text, ec);
        if (ec)
            continue;
        // For port 7000, "fe80::1" becomes "[fe80::1]:7000"; without the brackets the port would
        // read as one more IPv6 group.
        const std::string host = ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string();
        out.push_back(host + ":" + std::to_string(port));
    }
    // unique() removes only neighbours, so the sort must come first. The order is that of text, in
    // which digits precede "[", so a target's IPv4 addresses are probed before its IPv6 ones.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<MdnsProbeTarget> mdns_probe_target(const ResolvedService& service) {
    MdnsProbeTarget t;
    t.addresses = mdns_probe_addresses(service.addresses, service.port);
    if (t.addresses.empty())
        return std::nullopt;
    for (const auto& [key, value] : service.txt)
        if (key == "node_id") {
            // The first "node_id" decides even when it is empty; a later one is not looked at.
            if (!value.empty())
                t.node_id = value;
            break;
        }
    t.hostname = service.host_name;
    while (!t.hostname.empty() && t.hostname.back() == '.')
        t.hostname.pop_back();
    return t;
}

std::vector<MdnsProbeTarget> deduplicate_mdns_targets(std::vector<MdnsProbeTarget> targets) {
    std::vector<MdnsProbeTarget> out;
    std::unordered_set<std::string> seen;
    std::unordered_map<std::string, std::size_t> by_id;
    // The first pass handles targets with an id and records all their addresses, so that the
    // second pass can drop these from targets without one, wherever they stood in the input.
    for (auto& t : targets) {
        if (!t.node_id)
            continue;
        seen.insert(t.addresses.begin(), t.addresses.end());
        if (auto at = by_id.find(*t.node_id); at != by_id.end()) {
            // by_id holds positions, not pointers, because out may reallocate as it grows.
            auto& kept = out[at->second].addresses;
            kept.insert(kept.end(), t.addresses.begin(), t.addresses.end());
            std::sort(kept.begin(), kept.end());
            kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
            continue;
        }
        std::sort(t.addresses.begin(), t.addresses.end());
        by_id.emplace(*t.node_id, out.size());
        out.push_back(std::move(t));
    }
    // Targets moved out in the first pass are still skipped here: a moved-from optional keeps its
    // engaged state, so node_id still tests true.
    for (auto& t : targets) {
        if (t.node_id)
            continue;
        std::vector<std::string> left;
        // insert() both tests and records, so an address also goes to just the first of several
        // targets without an id.
        for (auto& a : t.addresses)
            if (seen.insert(a).second)
                left.push_back(std::move(a));
        if (left.empty())
            continue;
        t.addresses = std::move(left);
        out.push_back(std::move(t));
    }
    return out;
}

std::optional<std::string> host_part(const std::string& address) {
    // The last colon is used because an IPv6 host contains colons itself: "[fe80::1]:7000" gives
    // "[fe80::1]".
    const auto colon = address.rfind(':');
    if (colon == std::string::npos)
        return std::nullopt;
    return address.substr(0, colon);
}

namespace {

std::unordered_set<std::string> addresses_of(const std::vector<DiscoveredNode>& list) {
    std::unordered_set<std::string> seen;
    for (const auto& n : list)
        seen.insert(n.address);
    return seen;
}

// The port of an address for the self-port check; 0 when it cannot be read.
std::uint16_t port_part(const std::string& address) {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos)
        return 0;
    return ws::parse_port(std::string_view(address).substr(colon + 1)).value_or(0);
}

// Appends the entries of `more` whose address is not yet in `out` (as it stood before).
void append_unseen(std::vector<DiscoveredNode>& out, std::vector<DiscoveredNode>& more) {
    const auto seen = addresses_of(out);
    for (auto& n : more)
        if (!seen.contains(n.address))
            out.push_back(std::move(n));
}

// Whether `a` has no host name and `b` has one, or both have and `a`'s sorts first.
bool hostname_before(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // Two missing names compare as equal (false both ways), which the sort needs for a consistent
    // order.
    if (!a || !b)
        return !a && b;
    return *a < *b;
}

} // namespace

std::vector<DiscoveredNode> merge_scans(ScanLists lists) {
    std::vector<DiscoveredNode> out = std::move(lists.tailscale);

    std::unordered_set<std::string> tailscale_hosts;
    for (const auto& n : out)
        if (auto h = host_part(n.address))
            tailscale_hosts.insert(std::move(*h));
    // Compared by host alone, so a LAN entry is dropped even when its port differs from the
    // Tailscale one. An entry without a colon has no host part and is dropped too.
    for (auto& n : lists.lan) {
        auto h = host_part(n.address);
        if (h && !tailscale_hosts.contains(*h))
            out.push_back(std::move(n));
    }

    {
        const auto seen = addresses_of(out);
        // The port check is needed because scan_tailscale() lists this machine's daemon under its
        // Tailscale address, which never equals the loopback address found here.
        for (auto& n : lists.localhost)
            if (!seen.contains(n.address) &&
                !lists.tailscale_self_ports.contains(port_part(n.address)))
                out.push_back(std::move(n));
    }
    append_unseen(out, lists.docker);
    append_unseen(out, lists.subnet);

    // Must run before the names are compared: the erase below keeps the first entry of a name,
    // which is now the one from the most preferred source.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return source_priority(a.source) < source_priority(b.source);
    });

    std::unordered_set<std::string> names;
    std::erase_if(out, [&](const DiscoveredNode& n) {
        // Entries without a name cannot be matched to each other, so all of them stay.
        if (!n.display_name || n.display_name->empty())
            return false;
        return !names.insert(*n.display_name).second;
    });

    // A reachable subnet daemon comes before an unreachable Tailscale daemon, since reachability
    // is compared before source. Full ties keep the order of the previous sort.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        if (a.is_zuvo_daemon != b.is_zuvo_daemon)
            return a.is_zuvo_daemon;
        if (a.reachable != b.reachable)
            return a.reachable;
        const auto pa = source_priority(a.source), pb = source_priority(b.source);
        if (pa != pb)
            return pa < pb;
        return hostname_before(a.hostname, b.hostname);
    });
    return out;
}

} // namespace zuvo::app::discovery
