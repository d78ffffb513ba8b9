// Outside programs run by the scans, Tailscale status through the `tailscale` program, and the
// short-lived map from Tailscale addresses to MagicDNS names that TLS connections to such
// addresses use.
#pragma once

#include <zuvo/util/error.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::app::discovery {

// Runs the program `name`, found in the folders of `search_path` (a PATH value; empty entries,
// which would mean the current folder, are skipped), with the argument vector `args`; its
// standard output when it exited with 0 within `limit`. A program still running then is
// killed with its process group, and its end is awaited.
std::optional<std::string> run_tool(const std::string& name, const std::vector<std::string>& args,
                                    const std::string& search_path,
                                    std::chrono::milliseconds limit);

// How long the `tailscale` program may run before it is stopped.
inline constexpr std::chrono::seconds tailscale_time_limit{5};

// Runs "tailscale status --json", the program found through `search_path` (a PATH value),
// with an argument vector and a time limit; its standard output parsed as JSON. Error:
// "Tailscale not detected".
util::Result<boost::json::value>
tailscale_status_json(const std::string& search_path,
                      std::chrono::milliseconds limit = tailscale_time_limit);

// Adds every Tailscale address of `node` to `map` under the node's "DNSName" without its
// trailing dots; nothing when that leaves no name.
void collect_ip_to_dns(const boost::json::value& node, std::map<std::string, std::string>& map);

// Whether `host` is a dotted IPv4 address in 100.64.0.0/10.
bool is_tailscale_address(const std::string& host);

// The address-to-name map, fresh for 15 s after each status read. Clock and status source are
// passed in, so tests drive it without a tailnet.
class MagicDnsCache {
public:
    using Clock = std::chrono::steady_clock;
    using StatusSource = std::function<util::Result<boost::json::value>()>;

    MagicDnsCache(StatusSource source, std::function<Clock::time_point()> now);

    // The name of `host`; none without asking for hosts outside 100.64.0.0/10. A fresh entry
    // answers from memory, a miss included; a stale or missing one is read anew.
    std::optional<std::string> lookup(const std::string& host);

private:
    StatusSource source_;
    std::function<Clock::time_point()> now_;
    std::mutex mutex_; // never held while the status is read
    std::optional<std::pair<Clock::time_point, std::map<std::string, std::string>>> entry_;
};

// The process-wide lookup (the `tailscale` program on PATH, run on the blocking pool).
boost::asio::awaitable<std::optional<std::string>> magicdns_hostname_for_ip(std::string host);

} // namespace zuvo::app::discovery
