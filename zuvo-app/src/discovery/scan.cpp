/*
 * Finds daemons by running up to five scans side by side, probing the endpoints they come up with
 * and merging the results into one report. A scan first gathers candidates from Tailscale, Docker,
 * mDNS or the network interfaces, and run_bounded() then limits how many are probed at once.
 * probe_address() makes the common decision: a TCP connect first, then a WebSocket auth exchange,
 * then an HTTPS request. discover() starts the scans, gives them one shared deadline and notes
 * those that fail or run late, so that one bad source does not cost the others' findings. Jobs may
 * outlive the caller that started them, so their state is held by shared pointers or copied into
 * them.
 */
#include "discovery/scan.hpp"

#include "discovery/tailscale.hpp"
#include "discovery/tool_output.hpp"

#include <zuvo/protocol/messages.hpp>
#include <zuvo/protocol/requests.hpp>
#include <zuvo/util/async.hpp>
#include <zuvo/util/http.hpp>
#include <zuvo/ws/address.hpp>
#include <zuvo/ws/messages.hpp>
#include <zuvo/ws/stream.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>

#include <spdlog/spdlog.h>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <atomic>
#include <cstring>
#include <memory>

namespace zuvo::app::discovery {

namespace asio = boost::asio;
using asio::ip::tcp;

// Arguments of awaited calls are built in locals first: g++ 12 may destroy the temporaries of a
// co_await expression twice.
namespace {

std::string unbracketed(std::string host) {
    // The length test comes first because front() and back() need a non-empty string. "[::1]"
    // becomes "::1", the form the resolver accepts.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

asio::awaitable<bool> connect_once(std::string host, std::uint16_t port) {
    auto ex = co_await asio::this_coro::executor;
    tcp::resolver resolver(ex);
    boost::system::error_code parse_ec;
    asio::ip::make_address(host, parse_ec);
    // An address literal never waits for a name server.
    const auto flags = parse_ec ? tcp::resolver::flags() : tcp::resolver::numeric_host;
    // Errors come back as values through as_tuple, so a name that does not resolve is an ordinary
    // "not open" and no exception.
    auto [rec, endpoints] = co_await resolver.async_resolve(host, std::to_string(port), flags,
                                                            asio::as_tuple(asio::use_awaitable));
    if (rec)
        co_return false;
    tcp::socket socket(ex);
    // Tries the resolved endpoints in turn until one accepts. The socket closes when this
    // coroutine ends; only the fact of the connection is wanted.
    auto [cec, ep] =
        co_await asio::async_connect(socket, endpoints, asio::as_tuple(asio::use_awaitable));
    co_return !cec;
}

// The WebSocket half of the probe: an outcome when the other side answered the auth request.
asio::awaitable<std::optional<ProbeOutcome>> probe_ws_identify(std::string host, std::uint16_t port,
                                                               ProbeLimits limits) {
    ws::Options options;
    options.open_deadline = limits.ws_open;
    auto opened = co_await ws::open(host, port, false, std::move(options));
    if (!opened)
        co_return std::nullopt;
    ws::Stream& s = *opened;
    const protocol::ClientMessage auth{protocol::request::Auth{}};
    // One time limit covers both sending the auth request and waiting for the first frame.
    s.expires_after(limits.first_message);
    // A failed send shows as a failed read.
    (void)co_await ws::send(s, auth);
    const ws::Frame frame = co_await s.read_frame();
    // The close handshake gets a limit of its own, so a silent peer cannot use up more than that.
    // It runs before the frame is judged, so all outcomes below leave a closed stream.
    s.expires_after(limits.close);
    co_await s.close();
    if (frame.kind != ws::Frame::Kind::text)
        co_return std::nullopt;
    auto message = protocol::from_str<protocol::ServerMessage>(frame.data);
    if (!message)
        co_return std::nullopt;
    // Any AuthResult identifies a daemon; none of its fields is tested. Another kind of message
    // gives no outcome, and the caller goes on to HTTPS.
    auto* result = protocol::get_if<protocol::msg::AuthResult>(&*message);
    if (!result)
        co_return std::nullopt;
    co_return ProbeOutcome{true, true, result->daemon_version, result->node_name};
}

// The HTTPS half: "/identify" of a daemon that speaks only TLS. Its certificate is not checked
// (daemons commonly have self-signed ones): the request carries nothing, and the answer only
// names the daemon in the list the user picks from. Any JSON body of a 2xx answer identifies a
// daemon; its non-empty "name" and "version" texts are taken.
asio::awaitable<ProbeOutcome> probe_https_identify(std::string host_port, ProbeLimits limits) {
    // Reachable is already true here, because probe_address() calls this only after a TCP connect
    // succeeded.
    const ProbeOutcome no_daemon{true, false, std::nullopt, std::nullopt};
    auto client =
        util::http::client_builder().timeout(limits.identify).accept_any_certificate().build();
    if (!client)
        co_return no_daemon;
    std::string url = "https://" + host_port + "/identify";
    util::http::RequestOptions options;
    options.max_body = 64 * 1024;
    auto response = co_await client->get(std::move(url), options);
    if (!response || response->status < 200 || response->status > 299)
        co_return no_daemon;
    boost::system::error_code ec;
    const auto body = boost::json::parse(response->body, ec);
    if (ec)
        co_return no_daemon;
    ProbeOutcome out{true, true, std::nullopt, std::nullopt};
    if (const auto* o = body.if_object()) {
        // A key that is missing, not a string or empty gives no value, so a wrongly typed field
        // costs only that field and not the identification.
        auto text = [o](std::string_view key) -> std::optional<std::string> {
            const auto* v = o->if_contains(key);
            if (v && v->is_string() && !v->get_string().empty())
                return std::string(v->get_string());
            return std::nullopt;
        };
        out.display_name = text("name");
        out.daemon_version = text("version");
    }
    co_return out;
}

DiscoveredNode node_from(std::string address, ProbeOutcome o, std::optional<std::string> hostname,
                         std::string source) {
    DiscoveredNode n;
    n.address = std::move(address);
    n.hostname = std::move(hostname);
    n.reachable = o.reachable;
    n.is_zuvo_daemon = o.is_zuvo_daemon;
    n.daemon_version = std::move(o.daemon_version);
    n.display_name = std::move(o.display_name);
    n.source = std::move(source);
    return n;
}

// The shared state of one bounded run: workers take the next index until none is left or the
// caller has gone away.
struct Pool {
    // In the initializer, the inner "job" is the parameter, which hides the member. The width
    // becomes the capacity of the done channel, so it must be at least the number of workers.
    Pool(asio::any_io_executor ex, std::size_t count, std::size_t width,
         std::function<asio::awaitable<std::optional<DiscoveredNode>>(std::size_t)> job)
        : job(std::move(job)), results(count), done(ex, width) {}
    std::function<asio::awaitable<std::optional<DiscoveredNode>>(std::size_t)> job;
    std::vector<std::optional<DiscoveredNode>> results; // slot i written only by the job of i
    // May end above the slot count, because each worker takes one index too many before it stops.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    // Gets one message per finished worker; run_bounded() counts these to know when the results
    // are complete.
    asio::experimental::concurrent_channel<void(boost::system::error_code)> done;
};

asio::awaitable<void> worker(std::shared_ptr<Pool> pool) {
    // Checked between jobs only: a job already running is not interrupted by stop, but no new one
    // begins.
    while (!pool->stop.load()) {
        // The atomic increment hands each index to exactly one worker, which is why the result
        // slots need no lock. With 3 slots and 2 workers, indexes 0 to 2 are worked on, and 3 and
        // 4 end the workers.
        const std::size_t i = pool->next.fetch_add(1);
        if (i >= pool->results.size())
            break;
        // A throwing job leaves its slot empty and the worker goes on; otherwise one bad address
        // would end a worker and slow down the rest.
        try {
            pool->results[i] = co_await pool->job(i);
        } catch (const std::exception&) {
            // this index only
        }
    }
}

// A scan that outlives the join (stopped at the deadline) keeps its function alive.
asio::awaitable<SourceResult> run_scan(std::shared_ptr<Scan> scan) {
    // A lambda's coroutine reads its captures from the function object, not from its own frame.
    // The shared pointer in this frame keeps that object alive until the scan ends.
    co_return co_await (*scan)();
}

// Sets the stop flag however run_bounded() ends, also when its frame is destroyed while it waits.
// Workers hold the pool themselves, so they can still read the flag afterwards.
struct StopOnExit {
    std::shared_ptr<Pool> pool;
    ~StopOnExit() { pool->stop.store(true); }
};

} // namespace

asio::awaitable<bool> port_open(std::string host, std::uint16_t port, Millis limit) {
    auto attempt = connect_once(unbracketed(std::move(host)), port);
    auto r = co_await util::with_deadline(std::move(attempt), limit);
    // No answer within the limit counts as closed.
    co_return r.value_or(false);
}

asio::awaitable<ProbeOutcome> probe_address(std::string address, ProbeLimits limits) {
    // The fallback port 0 marks an address that names no port. Such an address, like one that
    // cannot be split, is not connected to and gets the default outcome.
    auto split = ws::split_host_port(address, 0);
    if (!split || split->second == 0)
        co_return ProbeOutcome{};
    auto [host, port] = std::move(*split);
    // A copy is given away because the host is still needed for both identification steps.
    std::string reach_host = host;
    if (!co_await port_open(std::move(reach_host), port, limits.reach))
        co_return ProbeOutcome{};
    // The WebSocket client wants an IPv6 address in brackets.
    std::string ws_host = host;
    boost::system::error_code ec;
    // make_address() runs first and sets ec. On failure, as for a host name, it returns an IPv4
    // address, so the name stays without brackets.
    if (asio::ip::make_address(host, ec).is_v6() && !ec)
        ws_host = "[" + host + "]";
    // An empty result and an exception lead to the same place: the HTTPS attempt below.
    try {
        std::string identify_host = ws_host;
        if (auto identified = co_await probe_ws_identify(std::move(identify_host), port, limits))
            co_return std::move(*identified);
    } catch (const std::exception&) {
        // the daemon may speak only TLS: asked over HTTPS next
    }
    try {
        std::string host_port = ws_host + ":" + std::to_string(port);
        co_return co_await probe_https_identify(std::move(host_port), limits);
    } catch (const std::exception&) {
    }
    // Reached only when the HTTPS step threw. The TCP connect did succeed, so the address is
    // reported as reachable but not as a daemon.
    co_return ProbeOutcome{true, false, std::nullopt, std::nullopt};
}

asio::awaitable<std::vector<std::optional<DiscoveredNode>>>
run_bounded(std::size_t count, std::size_t width,
            std::function<asio::awaitable<std::optional<DiscoveredNode>>(std::size_t)> job) {
    auto ex = co_await asio::this_coro::executor;
    // Never more workers than jobs, and at least one if there is a job: 3 jobs with width 0 give 1
    // worker, 0 jobs give none and an empty result at once.
    const std::size_t workers = std::min(count, std::max<std::size_t>(width, 1));
    auto pool =
        std::make_shared<Pool>(ex, count, std::max<std::size_t>(workers, 1), std::move(job));
    // Declared before the workers start, so that abandoning this coroutine at any later point
    // tells them to stop.
    StopOnExit guard{pool};
    for (std::size_t w = 0; w < workers; ++w)
        asio::co_spawn(ex, worker(pool), [pool](std::exception_ptr) {
            pool->done.try_send(boost::system::error_code{});
        });
    // Waits for the workers to end, not just for the indexes to run out, since the last jobs may
    // still be writing their slots.
    for (std::size_t w = 0; w < workers; ++w)
        co_await pool->done.async_receive(asio::use_awaitable);
    // Moving is possible because no worker is left that could write to a slot.
    co_return std::move(pool->results);
}

asio::awaitable<std::vector<DiscoveredNode>> scan_host_ports(std::string host, std::string source,
                                                             std::optional<std::string> hostname,
                                                             PortRange ports, ProbeLimits limits) {
    if (ports.last < ports.first)
        co_return std::vector<DiscoveredNode>{};
    // Widened before subtracting, so the full range 0 to 65535 gives 65536, which a 16-bit type
    // could not hold.
    const std::size_t count = std::size_t(ports.last) - ports.first + 1;
    std::function<asio::awaitable<std::optional<DiscoveredNode>>(std::size_t)> job =
        [=](std::size_t i) -> asio::awaitable<std::optional<DiscoveredNode>> {
        // The job captures copies, because a worker may still run it after this coroutine has been
        // destroyed.
        const auto port = static_cast<std::uint16_t>(ports.first + i);
        std::string test_host = host;
        // A plain connect with its own limit sorts out closed ports before the longer probe. Only
        // a port that opens here produces a node, whether or not a daemon is behind it.
        if (!co_await port_open(std::move(test_host), port, limits.port_test))
            co_return std::nullopt;
        std::string address = join_host_port(host, std::to_string(port));
        std::string probed = address;
        auto outcome = co_await probe_address(std::move(probed), limits);
        co_return node_from(std::move(address), std::move(outcome), hostname, source);
    };
    auto found = co_await run_bounded(count, probe_width, std::move(job));
    // Slots are in index order, so the nodes come out by ascending port however the jobs finished.
    std::vector<DiscoveredNode> out;
    for (auto& n : found)
        if (n)
            out.push_back(std::move(*n));
    co_return out;
}

asio::awaitable<std::vector<DiscoveredNode>>
scan_addresses(std::vector<std::string> addresses, std::string source, ProbeLimits limits) {
    // Copies of the job share this one list, and it lives as long as any of them, so the reference
    // taken inside the job stays valid across its waits.
    auto list = std::make_shared<const std::vector<std::string>>(std::move(addresses));
    std::function<asio::awaitable<std::optional<DiscoveredNode>>(std::size_t)> job =
        [=](std::size_t i) -> asio::awaitable<std::optional<DiscoveredNode>> {
        const std::string& address = (*list)[i];
        auto split = ws::split_host_port(address, daemon_port);
        if (!split)
            co_return std::nullopt;
        const auto port = split->second;
        // Most addresses of a subnet usually have no host, so this first test has a limit of its
        // own, apart from the one for ports of a known host.
        if (!co_await port_open(std::move(split->first), port, limits.subnet_test))
            co_return std::nullopt;
        std::string probed = address;
        auto outcome = co_await probe_address(std::move(probed), limits);
        co_return node_from(address, std::move(outcome), std::nullopt, source);
    };
    auto found = co_await run_bounded(list->size(), probe_width, std::move(job));
    std::vector<DiscoveredNode> out;
    for (auto& n : found)
        if (n)
            out.push_back(std::move(*n));
    co_return out;
}

std::optional<std::vector<Ipv4>> interface_ipv4_addresses() {
    ifaddrs* list = nullptr;
    // A failed call gives no value, which the subnet scan reports as unavailable; an empty list
    // means the call worked but found no IPv4 address.
    if (::getifaddrs(&list) != 0)
        return std::nullopt;
    std::vector<Ipv4> out;
    for (auto* i = list; i; i = i->ifa_next) {
        // An interface without an address has a null ifa_addr, so that is tested before the family
        // is read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        const auto* b = reinterpret_cast<const std::uint8_t*>(&sin->sin_addr.s_addr);
        out.push_back({b[0], b[1], b[2], b[3]});
    }
    ::freeifaddrs(list);
    return out;
}

asio::awaitable<DiscoveryReport> discover(Scans scans, Millis limit) {
    spdlog::info("scan_for_daemons: starting network scan");
    auto ex = co_await asio::this_coro::executor;
    // One deadline for the whole run, not one per scan: if waiting for the first scan takes 4 of
    // 10 seconds, the next wait gets at most 6.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The position in this table is also the index into tasks and results, and the assignments to
    // lists below rely on it. Reordering it means changing those too.
    const std::array<std::pair<const char*, Scan*>, 5> order{{{source_tailscale, &scans.tailscale},
                                                              {source_lan, &scans.lan},
                                                              {source_localhost, &scans.localhost},
                                                              {source_docker, &scans.docker},
                                                              {source_subnet, &scans.subnet}}};
    // All started before any is awaited, so they run side by side.
    std::vector<std::optional<util::BackgroundTask<SourceResult>>> tasks;
    for (const auto& [name, scan] : order) {
        if (!*scan) {
            // An empty place keeps the indexes of the later scans in step with the table.
            tasks.emplace_back();
            continue;
        }
        tasks.push_back(util::BackgroundTask<SourceResult>::spawn(
            ex, run_scan(std::make_shared<Scan>(std::move(*scan)))));
    }

    DiscoveryReport report;
    std::array<SourceResult, 5> results;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::string name = order[i].first;
        if (!tasks[i]) {
            report.unavailable.push_back({name, "not scanned in this build"});
            continue;
        }
        // Clamped to zero, since the deadline may have passed while an earlier scan was awaited.
        const auto left = std::max(deadline - std::chrono::steady_clock::now(),
                                   std::chrono::steady_clock::duration::zero());
        std::optional<SourceResult> r;
        // An exception from one scan is noted under its name and does not keep the others' results
        // from being merged.
        try {
            r = co_await tasks[i]->wait_for(left);
        } catch (const std::exception&) {
            report.unavailable.push_back({name, "the scan failed"});
            continue;
        }
        if (!r) {
            // The late scan is told to stop. Its entry in results stays empty, so it adds nothing
            // to the merge.
            tasks[i]->abort();
            report.unavailable.push_back({name, "did not finish in time"});
            continue;
        }
        // Read before the result is moved below. A scan that names a reason still has its nodes,
        // if any, taken over.
        if (r->unavailable)
            report.unavailable.push_back({name, *r->unavailable});
        results[i] = std::move(*r);
    }

    ScanLists lists;
    lists.tailscale = std::move(results[0].nodes);
    // Passed along separately because only the merge sees both the Tailscale and the localhost
    // findings.
    lists.tailscale_self_ports = std::move(results[0].self_ports);
    lists.lan = std::move(results[1].nodes);
    lists.localhost = std::move(results[2].nodes);
    lists.docker = std::move(results[3].nodes);
    lists.subnet = std::move(results[4].nodes);
    report.nodes = merge_scans(std::move(lists));
    spdlog::info("scan_for_daemons: scan complete count={}", report.nodes.size());
    co_return report;
}

asio::awaitable<SourceResult> scan_tailscale(std::string search_path, PortRange ports,
                                             ProbeLimits limits) {
    SourceResult r;
    auto read_status = [search_path](const std::atomic<bool>&) {
        // The command blocks, so run_blocking() keeps it off the coroutine's executor. The lambda
        // owns a copy of the search path and does not depend on this frame.
        return tailscale_status_json(search_path);
    };
    auto status = co_await util::run_blocking(std::move(read_status));
    if (!status) {
        r.unavailable = "Tailscale not available";
        co_return r;
    }
    auto hosts = read_tailnet_hosts(*status);
    if (hosts.self) {
        // This machine's own daemon is reached on loopback and shown under its Tailscale
        // address; its ports let the merge drop the same daemon found as "localhost".
        std::string loopback = "127.0.0.1", source = source_tailscale;
        auto own = co_await scan_host_ports(std::move(loopback), std::move(source),
                                            hosts.self->hostname, ports, limits);
        for (auto& n : own) {
            const auto colon = n.address.rfind(':');
            if (colon != std::string::npos) {
                const std::string port = n.address.substr(colon + 1);
                // Only ports of daemons are recorded. Another service on this machine therefore
                // does not hide the localhost entry on its port.
                if (n.is_zuvo_daemon)
                    if (auto p = ws::parse_port(port))
                        r.self_ports.insert(*p);
                n.address = join_host_port(hosts.self->address, port);
            }
            r.nodes.push_back(std::move(n));
        }
    }
    // One peer after another, so that the scan's bound on sockets holds across peers.
    for (auto& peer : hosts.peers) {
        std::string source = source_tailscale;
        auto theirs = co_await scan_host_ports(std::move(peer.address), std::move(source),
                                               std::move(peer.hostname), ports, limits);
        for (auto& n : theirs)
            r.nodes.push_back(std::move(n));
    }
    co_return r;
}

asio::awaitable<SourceResult> scan_docker(std::string search_path, PortRange ports,
                                          ProbeLimits limits) {
    SourceResult r;
    // No value means that a docker command failed; an empty list means that docker ran and has no
    // running container. Only the first is reported as unavailable.
    auto list =
        [search_path](const std::atomic<bool>&) -> std::optional<std::vector<DockerContainer>> {
        auto ps = run_tool("docker", {"ps", "-q"}, search_path, docker_time_limit);
        if (!ps)
            return std::nullopt;
        auto ids = docker_container_ids(*ps);
        // "docker inspect" without a name is an error, so having no containers must be settled
        // before it is called.
        if (ids.empty())
            return std::vector<DockerContainer>{};
        // One call inspects all containers together, so the number of processes stays at two
        // however many containers run.
        std::vector<std::string> args{"inspect"};
        args.insert(args.end(), ids.begin(), ids.end());
        auto inspect = run_tool("docker", args, search_path, docker_time_limit);
        if (!inspect)
            return std::nullopt;
        return docker_containers(*inspect);
    };
    auto containers = co_await util::run_blocking(std::move(list));
    if (!containers) {
        r.unavailable = "Docker not available";
        co_return r;
    }
    // One container after another, so that the scan's bound on sockets holds across them; the
    // published endpoints are probed first, then the container's own address.
    for (auto& c : *containers) {
        // Kept per container: it stops the scan of the container's own address from adding an
        // endpoint that was already probed as a published one.
        std::unordered_set<std::string> seen;
        for (auto& endpoint : c.endpoints) {
            seen.insert(endpoint);
            std::string probed = endpoint;
            auto outcome = co_await probe_address(std::move(probed), limits);
            // Added even when the probe did not connect, so a published endpoint that does not
            // answer still shows up. The port scan below, in contrast, gives only open ports.
            r.nodes.push_back(node_from(endpoint, std::move(outcome), c.name, source_docker));
        }
        if (!c.address)
            continue;
        std::string source = source_docker;
        auto theirs = co_await scan_host_ports(std::move(*c.address), std::move(source), c.name,
                                               ports, limits);
        for (auto& n : theirs)
            if (!seen.contains(n.address))
                r.nodes.push_back(std::move(n));
    }
    co_return r;
}

std::vector<InterfaceNetwork> interface_networks() {
    std::vector<InterfaceNetwork> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    for (auto* i = list; i; i = i->ifa_next) {
        // Entries without an address or netmask cannot describe a network, and an interface that
        // is down leads to none at the moment.
        if (!i->ifa_addr || !i->ifa_netmask || !(i->ifa_flags & IFF_UP))
            continue;
        if (i->ifa_addr->sa_family == AF_INET) {
            auto v4 = [](const sockaddr* sa) {
                const auto* sin = reinterpret_cast<const sockaddr_in*>(sa);
                // address_v4 takes its number in host byte order while the socket address holds
                // network order; without ntohl() the bytes would be reversed on a little-endian
                // machine.
                return asio::ip::address(asio::ip::address_v4(ntohl(sin->sin_addr.s_addr)));
            };
            out.push_back({v4(i->ifa_addr), v4(i->ifa_netmask)});
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            auto v6 = [](const sockaddr* sa) {
                const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(sa);
                asio::ip::address_v6::bytes_type b;
                // IPv6 addresses are byte arrays in network order on both sides, so they are
                // copied without conversion.
                std::memcpy(b.data(), sin6->sin6_addr.s6_addr, b.size());
                return asio::ip::address(asio::ip::address_v6(b));
            };
            out.push_back({v6(i->ifa_addr), v6(i->ifa_netmask)});
        }
    }
    ::freeifaddrs(list);
    return out;
}

namespace {

// The address's bytes; IPv4-mapped IPv6 addresses become the IPv4 address they carry.
asio::ip::address plain(asio::ip::address ip) {
    if (ip.is_v6() && ip.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
    return ip;
}

template <class Bytes> bool same_network(const Bytes& a, const Bytes& b, const Bytes& mask) {
    bool any_bit = false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if ((a[i] & mask[i]) != (b[i] & mask[i]))
            return false;
        any_bit = any_bit || mask[i] != 0;
    }
    // A mask without a single bit would hold every address: it is no network of this link.
    return any_bit;
}

bool inside(const asio::ip::address& ip, const InterfaceNetwork& net) {
    const auto own = plain(net.address);
    // Address, interface and netmask must be of one family, which also keeps the to_v4() and
    // to_v6() calls from throwing. The caller has already passed ip through plain().
    if (ip.is_v4() && own.is_v4() && net.netmask.is_v4())
        return same_network(ip.to_v4().to_bytes(), own.to_v4().to_bytes(),
                            net.netmask.to_v4().to_bytes());
    if (ip.is_v6() && own.is_v6() && net.netmask.is_v6())
        return same_network(ip.to_v6().to_bytes(), own.to_v6().to_bytes(),
                            net.netmask.to_v6().to_bytes());
    return false;
}

} // namespace

bool mdns_address_probed(const std::string& text, const std::vector<InterfaceNetwork>& networks,
                         bool loopback_allowed) {
    boost::system::error_code ec;
    auto parsed = asio::ip::make_address(text, ec);
    if (ec)
        return true; // left to the target's own parsing, which drops it
    const auto ip = plain(parsed);
    // These two are refused before the networks are compared, as neither names a single host to
    // connect to.
    if (ip.is_multicast() || ip.is_unspecified())
        return false;
    // Decided here for good: the network comparison below is never reached for a loopback address.
    if (ip.is_loopback())
        return loopback_allowed;
    // The upper 16 bits are compared with 169.254, the IPv4 link-local range. It is accepted
    // without a matching interface, as such an address is valid on the local link only.
    if (ip.is_v4() && (ip.to_v4().to_uint() >> 16) == ((169u << 8) | 254u))
        return true;
    if (ip.is_v6() && ip.to_v6().is_link_local())
        return true;
    // The loopback interface's own network does not count as an attached one. An address that
    // matches no other network either is not probed.
    for (const auto& net : networks)
        if (!plain(net.address).is_loopback() && inside(ip, net))
            return true;
    return false;
}

asio::awaitable<std::vector<DiscoveredNode>>
probe_mdns_services(std::vector<ResolvedService> services, std::vector<InterfaceNetwork> networks,
                    AddressProbe probe, bool loopback_allowed) {
    std::vector<MdnsProbeTarget> targets;
    for (auto& service : services) {
        // Filtering comes before the target is built, so a service left without addresses yields
        // no target and no node.
        std::erase_if(service.addresses, [&](const std::string& a) {
            return !mdns_address_probed(a, networks, loopback_allowed);
        });
        if (auto t = mdns_probe_target(service))
            targets.push_back(std::move(*t));
    }
    // Shared with the jobs, which hold references into the list while they wait for a probe.
    auto merged = std::make_shared<const std::vector<MdnsProbeTarget>>(
        deduplicate_mdns_targets(std::move(targets)));
    auto shared_probe = std::make_shared<AddressProbe>(std::move(probe));
    // Targets side by side; the addresses of one target one after the other, until one answers.
    std::function<asio::awaitable<std::optional<DiscoveredNode>>(std::size_t)> job =
        [=](std::size_t i) -> asio::awaitable<std::optional<DiscoveredNode>> {
        const auto& target = (*merged)[i];
        std::optional<DiscoveredNode> last;
        // With two addresses of which only the second answers, the node carries the second. If
        // none answers, the last one tried is returned as unreachable, so the announced service
        // still appears. Targets are never empty, so last is set.
        for (const auto& address : target.addresses) {
            std::string probed = address;
            auto outcome = co_await (*shared_probe)(std::move(probed));
            last = node_from(address, std::move(outcome), target.hostname, source_lan);
            if (last->reachable)
                break;
        }
        co_return last;
    };
    auto found = co_await run_bounded(merged->size(), probe_width, std::move(job));
    std::vector<DiscoveredNode> out;
    for (auto& n : found)
        if (n)
            out.push_back(std::move(*n));
    co_return out;
}

asio::awaitable<SourceResult> scan_mdns(MdnsBrowserFactory make_browser, Millis window,
                                        ProbeLimits limits) {
    SourceResult r;
    // A missing factory and a factory that returns null are treated alike.
    auto browser = make_browser ? make_browser() : nullptr;
    if (!browser) {
        r.unavailable = "mDNS not available";
        co_return r;
    }
    std::vector<std::string> browsed;
    // Browsing starts for all types before the wait, so they share one window. A type whose
    // browser could not be started is left out, and the scan goes on with the others.
    for (const char* type : mdns_service_types)
        if (browser->browse(type))
            browsed.emplace_back(type);
    asio::steady_timer timer(co_await asio::this_coro::executor, window);
    // The browser fills its list in the background during this wait; what is not resolved when the
    // window ends is not probed.
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    std::vector<ResolvedService> services;
    for (const auto& type : browsed)
        for (auto& service : browser->resolved(type))
            services.push_back(std::move(service));
    // The services were handed out by value, so the browser can go before the probing starts, and
    // its thread and daemon connection do not stay open meanwhile.
    browser.reset();
    AddressProbe probe = [limits](std::string address) -> asio::awaitable<ProbeOutcome> {
        co_return co_await probe_address(std::move(address), limits);
    };
    auto networks = interface_networks();
    r.nodes = co_await probe_mdns_services(std::move(services), std::move(networks),
                                           std::move(probe), limits.mdns_loopback);
    co_return r;
}

Scans default_scans() {
    Scans s;
    s.tailscale = []() -> asio::awaitable<SourceResult> {
        // Read when the scan runs, not when the list is built. getenv() returns null for an unset
        // variable, which a std::string must not be constructed from.
        const char* path = std::getenv("PATH");
        std::string search_path = path ? path : "";
        co_return co_await scan_tailscale(std::move(search_path));
    };
    s.lan = []() -> asio::awaitable<SourceResult> {
        // Named, not a temporary inside the co_await: g++ 12 may destroy such temporaries twice.
        MdnsBrowserFactory browsers = avahi_browser_factory();
        co_return co_await scan_mdns(std::move(browsers));
    };
    s.docker = []() -> asio::awaitable<SourceResult> {
        const char* path = std::getenv("PATH");
        std::string search_path = path ? path : "";
        co_return co_await scan_docker(std::move(search_path));
    };
    s.localhost = []() -> asio::awaitable<SourceResult> {
        SourceResult r;
        std::string host = "127.0.0.1", source = source_localhost;
        // The fixed host name serves the list only; connections go to the numeric address and need
        // no name lookup.
        std::optional<std::string> hostname = "localhost";
        r.nodes = co_await scan_host_ports(std::move(host), std::move(source), std::move(hostname));
        co_return r;
    };
    s.subnet = []() -> asio::awaitable<SourceResult> {
        SourceResult r;
        auto addresses = interface_ipv4_addresses();
        if (!addresses) {
            r.unavailable = "network interfaces could not be listed";
            co_return r;
        }
        auto nets = subnet_prefixes(local_ipv4_candidates(*addresses));
        auto targets = subnet_probe_addresses(nets, daemon_port);
        std::string source = source_subnet;
        r.nodes = co_await scan_addresses(std::move(targets), std::move(source));
        co_return r;
    };
    return s;
}

} // namespace zuvo::app::discovery
