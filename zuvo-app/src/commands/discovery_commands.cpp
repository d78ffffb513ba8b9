/*
 * Runs the daemon scans and turns their report into one reply, where unavailable sources are
 * listed beside the nodes found instead of failing the command. The scans come from a replaceable
 * process-wide factory, or from the defaults.
 */
#include "commands/discovery_commands.hpp"

#include <zuvo/protocol/value_writer.hpp>

#include <mutex>

namespace zuvo::app::commands {

namespace json = boost::json;

boost::asio::awaitable<CommandReply> scan_for_daemons_with(discovery::Scans scans,
                                                           discovery::Millis limit) {
    auto report = co_await discovery::discover(std::move(scans), limit);
    json::array nodes;
    for (const auto& n : report.nodes)
        nodes.push_back(protocol::to_json_value(n));
    json::array unavailable;
    for (const auto& p : report.unavailable)
        unavailable.push_back(json::object{{"source", p.source}, {"reason", p.reason}});
    co_return CommandReply::success(
        json::object{{"nodes", std::move(nodes)}, {"unavailable", std::move(unavailable)}});
}

namespace {

std::mutex sources_mutex;
std::function<discovery::Scans()> sources;

discovery::Scans current_sources() {
    // The factory runs with the mutex held, so it must not call `set_discovery_sources`: the mutex
    // is not recursive.
    std::lock_guard lock(sources_mutex);
    return sources ? sources() : discovery::default_scans();
}

} // namespace

// An empty function brings the default scans back; a command that already built its scans keeps
// them.
void set_discovery_sources(std::function<discovery::Scans()> make) {
    std::lock_guard lock(sources_mutex);
    sources = std::move(make);
}

boost::asio::awaitable<CommandReply> scan_for_daemons_cmd(CommandContext) {
    // Built before the await: g++ 12 may destroy a co_await's temporaries twice.
    auto scans = current_sources();
    co_return co_await scan_for_daemons_with(std::move(scans), discovery::whole_scan_limit);
}

} // namespace zuvo::app::commands
