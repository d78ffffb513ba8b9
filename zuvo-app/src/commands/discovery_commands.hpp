// The body of "scan_for_daemons": every discovery source side by side, merged into one list.
#pragma once

#include "commands/dispatcher.hpp"
#include "discovery/scan.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>

namespace zuvo::app::commands {

// Answers {"nodes": [DiscoveredNode...], "unavailable": [{"source", "reason"}...]}: the
// daemons found, in display order, and the sources that could not be scanned.
boost::asio::awaitable<CommandReply> scan_for_daemons_cmd(CommandContext ctx);

// The same with the given sources and whole-scan limit.
boost::asio::awaitable<CommandReply> scan_for_daemons_with(discovery::Scans scans,
                                                           discovery::Millis limit);

// Makes the sources that "scan_for_daemons" runs from then on in place of this machine's (the
// test build of the program sets it, so a scan stays on loopback); none restores them.
void set_discovery_sources(std::function<discovery::Scans()> make);

} // namespace zuvo::app::commands
