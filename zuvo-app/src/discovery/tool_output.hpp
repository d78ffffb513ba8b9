// Readers of what the outside programs of the scans print: the `tailscale status --json` status
// and the `docker ps -q` / `docker inspect` output. Their output is untrusted: every reader
// takes any text or JSON value and keeps only the keys it knows. No I/O.
#pragma once

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::app::discovery {

// One machine of the tailnet to scan: its first Tailscale address and the name shown for it.
struct TailnetHost {
    std::string address;
    std::optional<std::string> hostname;
    friend bool operator==(const TailnetHost&, const TailnetHost&) = default;
};

// What a status names: this machine (when "Self" has an address; its "HostName") and the
// online peers in ascending order of their keys (the first label of "DNSName", else
// "HostName"). Peers without an address are left out.
struct TailnetHosts {
    std::optional<TailnetHost> self;
    std::vector<TailnetHost> peers;
    friend bool operator==(const TailnetHosts&, const TailnetHosts&) = default;
};

TailnetHosts read_tailnet_hosts(const boost::json::value& status);

// The container identifiers of `docker ps -q`: its non-empty lines, a carriage return before a
// line feed removed. The bytes are kept as they are: they only go back to `docker inspect`.
std::vector<std::string> docker_container_ids(std::string_view output);

// "host:port", with an IPv6 host in brackets.
std::string join_host_port(const std::string& host, const std::string& port);

// One container of `docker inspect`: its name without leading "/", the host endpoints of its
// published ports 9000 to 9500 ("127.0.0.1" for an empty or any-address host; bindings whose
// host port is not a port number are left out), and its first non-empty network address.
struct DockerContainer {
    std::string name;
    std::vector<std::string> endpoints;
    std::optional<std::string> address;
    friend bool operator==(const DockerContainer&, const DockerContainer&) = default;
};

// The containers of `docker inspect` output, in its order; those without "NetworkSettings"
// are left out. None when the output is not a JSON array.
std::optional<std::vector<DockerContainer>> docker_containers(std::string_view output);

} // namespace zuvo::app::discovery
