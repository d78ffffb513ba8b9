// The body of "scan_for_daemons": every discovery source side by side, merged into one list.
#pragma once

#include "commands/dispatcher.hpp"
#include "discovery/scan.hpp"

#include <boost/asio/awaitable.hpp>

namespace zuvo::app::commands {

// Answers {"nodes": [DiscoveredNode...], "unavailable": [{"source", "reason"}...]}: the
// daemons found, in display order, and the sources that could not be scanned.
boost::asio::awaitable<CommandReply> scan_for_daemons_cmd(CommandContext ctx);

// The same with the given sources and whole-scan limit.
boost::asio::awaitable<CommandReply> scan_for_daemons_with(discovery::Scans scans,
                                                           discovery::Millis limit);

} // namespace zuvo::app::commands
