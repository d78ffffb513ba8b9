/*
 * Turns the printed output of outside programs into plain structs, tolerating wrong shapes: inside
 * a readable document, a missing key or a value of another JSON type skips that item or leaves a
 * field unset. The tailnet reader takes a value that is already parsed, while the docker readers
 * take raw text. Both JSON readers look up texts through text_at and walk objects through
 * sorted_members, so the order of keys in the input does not change the result. The functions
 * share no state.
 */
#include "discovery/tool_output.hpp"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>

namespace zuvo::app::discovery {

namespace json = boost::json;

namespace {

// Null covers both a missing key and a value that is not a string. The pointer refers into `o` and
// must not outlive it.
const json::string* text_at(const json::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    return v ? v->if_string() : nullptr;
}

// The first element of "TailscaleIPs" when it is a text.
std::optional<std::string> first_tailscale_ip(const json::object& node) {
    const auto* ips = node.if_contains("TailscaleIPs");
    if (!ips || !ips->is_array() || ips->get_array().empty() || !ips->get_array()[0].is_string())
        return std::nullopt;
    return std::string(ips->get_array()[0].get_string());
}

// The members of an object in ascending order of their keys.
std::vector<std::pair<std::string_view, const json::value*>> sorted_members(const json::object& o) {
    std::vector<std::pair<std::string_view, const json::value*>> out;
    // The views and pointers borrow from `o`; nothing is copied, so the object must stay alive and
    // unchanged while the result is used.
    for (const auto& [key, value] : o)
        out.emplace_back(std::string_view(key), &value);
    // Keys compare byte by byte, not as numbers: "10000/tcp" comes before "9000/tcp".
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

// A decimal port number from 1 to 65535, digits only.
std::optional<std::uint16_t> read_port(std::string_view text) {
    std::uint16_t port = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), port);
    // from_chars stops at the first non-digit and reports overflow, so "80a" fails on the end
    // position, "65536" on the error code and "0" on the last test.
    if (text.empty() || err != std::errc{} || end != text.data() + text.size() || port == 0)
        return std::nullopt;
    return port;
}

} // namespace

std::string join_host_port(const std::string& host, const std::string& port) {
    // A colon can only belong to an IPv6 host here: "::1" with "9000" gives "[::1]:9000", while a
    // host that already starts with a bracket is left as it is.
    if (host.find(':') != std::string::npos && host.front() != '[')
        return "[" + host + "]:" + port;
    return host + ":" + port;
}

TailnetHosts read_tailnet_hosts(const json::value& status) {
    TailnetHosts out;
    const auto* root = status.if_object();
    if (!root)
        return out;
    if (const auto* self = root->if_contains("Self"); self && self->is_object()) {
        const auto& me = self->get_object();
        if (auto ip = first_tailscale_ip(me)) {
            std::optional<std::string> hostname;
            if (const auto* h = text_at(me, "HostName"))
                hostname = std::string(*h);
            out.self = TailnetHost{std::move(*ip), std::move(hostname)};
        }
    }
    const auto* peers = root->if_contains("Peer");
    if (!peers || !peers->is_object())
        return out;
    for (const auto& [key, value] : sorted_members(peers->get_object())) {
        const auto* peer = value->if_object();
        if (!peer)
            continue;
        // A missing "Online", or one that is not a boolean, counts as offline.
        const auto* on = peer->if_contains("Online");
        if (!on || !on->is_bool() || !on->get_bool())
            continue;
        auto address = first_tailscale_ip(*peer);
        if (!address)
            continue;
        std::optional<std::string> hostname;
        if (const auto* dns = text_at(*peer, "DNSName")) {
            const std::string_view name(*dns);
            // "laptop.example.ts.net." gives "laptop". Without a dot, find returns npos and the
            // whole name is taken; a leading dot gives an empty label, which falls through to
            // "HostName".
            const auto label = name.substr(0, name.find('.'));
            if (!label.empty())
                hostname = std::string(label);
        }
        if (!hostname)
            if (const auto* h = text_at(*peer, "HostName"))
                hostname = std::string(*h);
        out.peers.push_back({std::move(*address), std::move(hostname)});
    }
    return out;
}

std::vector<std::string> docker_container_ids(std::string_view output) {
    std::vector<std::string> ids;
    while (!output.empty()) {
        const auto end = output.find('\n');
        std::string_view line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
        // Only a line ended by a line feed loses its carriage return: "abc\r\ndef\r" gives "abc"
        // and "def\r".
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty())
            ids.emplace_back(line);
    }
    return ids;
}

std::optional<std::vector<DockerContainer>> docker_containers(std::string_view output) {
    boost::system::error_code ec;
    const auto root = json::parse(output, ec);
    if (ec || !root.is_array())
        return std::nullopt;
    std::vector<DockerContainer> out;
    for (const auto& element : root.get_array()) {
        const auto* c = element.if_object();
        if (!c)
            continue;
        // Only presence is tested here. A "NetworkSettings" of another type, such as null, still
        // yields a container, with no endpoints and no address.
        const auto* settings_value = c->if_contains("NetworkSettings");
        if (!settings_value)
            continue;
        DockerContainer container;
        if (const auto* name = text_at(*c, "Name")) {
            std::string_view n(*name);
            // A name of slashes alone makes the search return npos, which min clamps to the
            // length: "/web" gives "web" and "//" gives an empty name.
            n.remove_prefix(std::min(n.find_first_not_of('/'), n.size()));
            container.name = std::string(n);
        }
        const auto* settings = settings_value->if_object();
        const auto* ports = settings ? settings->if_contains("Ports") : nullptr;
        if (ports && ports->is_object()) {
            for (const auto& [key, value] : sorted_members(ports->get_object())) {
                const auto port = read_port(key.substr(0, key.find('/')));
                // The range applies to the port inside the container, not to the host port: 9000
                // published on host port 32768 is kept.
                if (!port || *port < 9000 || *port > 9500)
                    continue;
                const auto* bindings = value->if_array();
                if (!bindings)
                    continue;
                for (const auto& b : *bindings) {
                    const auto* binding = b.if_object();
                    if (!binding)
                        continue;
                    // Only a port number is taken: the text goes into an address to probe.
                    const auto* host_port = text_at(*binding, "HostPort");
                    if (!host_port || !read_port(*host_port))
                        continue;
                    // A missing "HostIp" starts out as the any-address, so it ends up on loopback
                    // like an empty one.
                    std::string host = "0.0.0.0";
                    if (const auto* ip = text_at(*binding, "HostIp"))
                        host = std::string(*ip);
                    // A port published on every address is reached on loopback.
                    if (host.empty() || host == "0.0.0.0")
                        host = "127.0.0.1";
                    container.endpoints.push_back(join_host_port(host, std::string(*host_port)));
                }
            }
        }
        const auto* networks = settings ? settings->if_contains("Networks") : nullptr;
        if (networks && networks->is_object()) {
            // The first network in key order that has an address wins, so repeated scans of the
            // same container choose the same one.
            for (const auto& [key, value] : sorted_members(networks->get_object())) {
                const auto* network = value->if_object();
                const auto* ip = network ? text_at(*network, "IPAddress") : nullptr;
                if (ip && !ip->empty()) {
                    container.address = std::string(*ip);
                    break;
                }
            }
        }
        out.push_back(std::move(container));
    }
    return out;
}

} // namespace zuvo::app::discovery
