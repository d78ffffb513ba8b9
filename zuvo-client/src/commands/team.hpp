// Bodies of the `team` subcommands that talk to the daemon: listing, lifecycle, workers and
// coordination. Each sends one request and waits for the reply that belongs to it.
#pragma once

#include "commands/session.hpp"
#include "connection/connect.hpp"
#include "grammar/cli.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>

namespace zuvo::protocol::msg {
struct TeamList;
}

namespace zuvo::client {

// Seconds to milliseconds, saturating at the largest value instead of wrapping.
std::uint64_t seconds_to_millis(std::uint64_t seconds);

// The tier named by `--tier`: none when not given; an error for an unknown word.
util::Result<std::optional<protocol::ModelTier>> parse_tier(const std::optional<std::string>& text);

// Replies to `get_team` carry at most the team asked for; a list naming other teams is not ours.
std::function<bool(const protocol::msg::TeamList&)> only_team(const protocol::Uuid& id);

// Runs one team subcommand on the open connection (`team mcp` is not one of them).
boost::asio::awaitable<BodyResult>
run_team_command(const TeamAction& action, connect::Connection& connection, Console& console);

} // namespace zuvo::client
