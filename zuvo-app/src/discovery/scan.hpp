// Finding daemons on the network: the probe of one address, the scans built on it (ports of a
// host, this machine, the private /24 subnets) with a bounded number of probes in flight, and
// the join of all sources under one deadline.
#pragma once

#include "discovery/merge.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace zuvo::app::discovery {

using Millis = std::chrono::milliseconds;

// What a probe learnt of one address. Unreachable is never a daemon and has no version or name.
struct ProbeOutcome {
    bool reachable = false;
    bool is_zuvo_daemon = false;
    std::optional<std::string> daemon_version;
    std::optional<std::string> display_name;
    friend bool operator==(const ProbeOutcome&, const ProbeOutcome&) = default;
};

// Every wait of a probe and a port test; tests shorten them.
struct ProbeLimits {
    Millis reach{1500};         // resolving and connecting for the reachability test
    Millis ws_open{3000};       // WebSocket connect plus upgrade
    Millis first_message{2000}; // the answer to the auth request
    Millis close{500};          // closing the probe's WebSocket
    Millis identify{3000};      // the whole HTTPS identify request
    Millis port_test{500};      // one port of a host scan
    Millis subnet_test{300};    // one host of a subnet scan
    // mDNS answers naming loopback addresses are probed (tests, whose daemons listen there);
    // otherwise such answers, like multicast and unspecified ones, are skipped.
    bool mdns_loopback = false;
};

// At most this many probes (each holding one socket at a time) run at once in one scan. Five
// scans side by side then stay within a few hundred descriptors, well under the usual limit of
// 1024, and a /24 is swept in four waves instead of 253 connection attempts at once.
inline constexpr std::size_t probe_width = 64;

// The daemon port probed on subnet hosts, and the port range of a host scan.
inline constexpr std::uint16_t daemon_port = 9178;
struct PortRange {
    std::uint16_t first = 9000;
    std::uint16_t last = 9500;
};

// Whether a TCP connection to `host` (a name or an IP address, IPv6 with or without brackets)
// at `port` opens within `limit`; it is closed at once.
boost::asio::awaitable<bool> port_open(std::string host, std::uint16_t port, Millis limit);

// Reaches "host:port" over TCP, then asks it over a plain WebSocket with an empty-token auth
// request: an `auth_result` (successful or not) identifies a daemon and gives its version and
// node name. Otherwise "/identify" over HTTPS is asked (a daemon that speaks only TLS). Never
// fails: a failure only makes the outcome negative.
boost::asio::awaitable<ProbeOutcome> probe_address(std::string address, ProbeLimits limits = {});

// Runs `job(0)` to `job(count - 1)` with at most `width` in flight and gives their results in
// index order. A job that throws gives none. Cancelling the caller stops new jobs from starting.
boost::asio::awaitable<std::vector<std::optional<DiscoveredNode>>>
run_bounded(std::size_t count, std::size_t width,
            std::function<boost::asio::awaitable<std::optional<DiscoveredNode>>(std::size_t)> job);

// The open ports of `host` in `ports`, each probed, in ascending port order.
boost::asio::awaitable<std::vector<DiscoveredNode>>
scan_host_ports(std::string host, std::string source, std::optional<std::string> hostname,
                PortRange ports = {}, ProbeLimits limits = {});

// Probes each of `addresses` that accepts a TCP connection within the subnet test limit, in
// the order given; entries have no host name.
boost::asio::awaitable<std::vector<DiscoveredNode>>
scan_addresses(std::vector<std::string> addresses, std::string source, ProbeLimits limits = {});

// The IPv4 addresses of this machine's interfaces, in the system's order; none when they
// cannot be listed.
std::optional<std::vector<Ipv4>> interface_ipv4_addresses();

// What one source yields: its entries, or why it could not be scanned.
struct SourceResult {
    std::vector<DiscoveredNode> nodes;
    std::unordered_set<std::uint16_t> self_ports; // Tailscale only
    std::optional<std::string> unavailable;
};

using Scan = std::function<boost::asio::awaitable<SourceResult>()>;

// The five sources, in merge order. An empty one is reported as not scanned.
struct Scans {
    Scan tailscale, lan, localhost, docker, subnet;
};

// A source that could not be scanned, and why.
struct SourceProblem {
    std::string source;
    std::string reason;
    friend bool operator==(const SourceProblem&, const SourceProblem&) = default;
};

struct DiscoveryReport {
    std::vector<DiscoveredNode> nodes;
    std::vector<SourceProblem> unavailable;
};

// How long the whole scan may take; a source still running then is stopped and reported.
inline constexpr Millis whole_scan_limit{15000};

// Runs all sources side by side, waits for each at most until `limit` after the start, and
// merges what they found.
boost::asio::awaitable<DiscoveryReport> discover(Scans scans, Millis limit = whole_scan_limit);

// The Tailscale scan, from the status the `tailscale` program (found through `search_path`)
// prints: this machine's ports on 127.0.0.1 reported under its Tailscale address (the ports
// where a daemon answered become the self ports), then the ports of each online peer. Without
// the program: "Tailscale not available".
boost::asio::awaitable<SourceResult> scan_tailscale(std::string search_path, PortRange ports = {},
                                                    ProbeLimits limits = {});

// How long each `docker` command may run before it is stopped.
inline constexpr std::chrono::seconds docker_time_limit{5};

// The Docker scan, from `docker ps -q` and one `docker inspect` of every listed container (the
// program found through `search_path`): each container's published ports 9000 to 9500 probed
// on this machine, then the ports of its own network address, endpoints already probed left
// out. Without the program, or when a command fails: "Docker not available".
boost::asio::awaitable<SourceResult> scan_docker(std::string search_path, PortRange ports = {},
                                                 ProbeLimits limits = {});

// The service types daemons announce themselves under, browsed in this order.
inline constexpr std::array<const char*, 2> mdns_service_types{"_zuvo._tcp", "_kepmar._tcp"};

// An mDNS browser: browses service types and keeps the services it resolves. Methods may be
// called from the scan's thread while resolutions arrive on the browser's own.
class MdnsBrowser {
public:
    virtual ~MdnsBrowser() = default;
    // Starts browsing `type`; false when the browse cannot start.
    virtual bool browse(const std::string& type) = 0;
    // The services of `type` resolved so far, in the order they arrived.
    virtual std::vector<ResolvedService> resolved(const std::string& type) = 0;
};

// Makes a browser; none when mDNS cannot be used on this machine.
using MdnsBrowserFactory = std::function<std::unique_ptr<MdnsBrowser>()>;

// The browser of the system's Avahi daemon (none without a running daemon).
MdnsBrowserFactory avahi_browser_factory();

// One network of this machine's interfaces: an interface's address and its netmask, of one
// family.
struct InterfaceNetwork {
    boost::asio::ip::address address;
    boost::asio::ip::address netmask;
};

// The networks of this machine's interfaces that are up (IPv4 and IPv6); none when they cannot
// be listed.
std::vector<InterfaceNetwork> interface_networks();

// Whether an address an mDNS answer names may be probed. Any host on the network can answer,
// so only addresses of the local link (169.254/16, fe80::/10) and addresses inside one of
// `networks` are; loopback (unless `loopback_allowed`), multicast and unspecified ones, and
// every other address, are not. A text that is no address is left to the target's parsing.
bool mdns_address_probed(const std::string& text, const std::vector<InterfaceNetwork>& networks,
                         bool loopback_allowed);

// Probes one "host:port" address.
using AddressProbe = std::function<boost::asio::awaitable<ProbeOutcome>(std::string address)>;

// The probing half of the mDNS scan: the addresses mdns_address_probed refuses are dropped, the
// services become merged targets, and each target is probed with `probe` (its addresses in
// order until one is reachable; the record of the last one otherwise).
boost::asio::awaitable<std::vector<DiscoveredNode>>
probe_mdns_services(std::vector<ResolvedService> services, std::vector<InterfaceNetwork> networks,
                    AddressProbe probe, bool loopback_allowed);

// The mDNS scan: browses both service types for `window`, then probes what resolved with
// probe_mdns_services on this machine's interface networks. Without a browser: "mDNS not
// available".
boost::asio::awaitable<SourceResult> scan_mdns(MdnsBrowserFactory make_browser,
                                               Millis window = std::chrono::seconds(3),
                                               ProbeLimits limits = {});

// The sources of this build: Tailscale, mDNS, this machine's ports, Docker and the private
// subnets.
Scans default_scans();

} // namespace zuvo::app::discovery
