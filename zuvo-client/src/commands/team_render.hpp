// Team records rendered back into JSON for scripts (`--json`) and agents (MCP tool results),
// and the printable words of their enumerations used by the tables.
#pragma once

#include <zuvo/protocol/team.hpp>
#include <zuvo/util/error.hpp>

#include <boost/json/value.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace zuvo::client::team_render {

// Indented text: two spaces per level, one member or element per line, "[]" and "{}" for
// empty ones, members in the wire writer's order, absent values as null. No final line break.
util::Result<std::string> to_pretty_json(const std::vector<protocol::Team>& teams);
util::Result<std::string> to_pretty_json(const protocol::Team& team);
util::Result<std::string> to_pretty_json(const std::vector<protocol::ModelInfo>& models);
// Any value in the same layout, its object members in their own order.
std::string pretty(const boost::json::value& v);

// Compact text, no white space between tokens.
util::Result<std::string> to_compact_json(const std::vector<protocol::ModelInfo>& models);

// Generic values whose objects hold their members in ascending key order.
util::Result<boost::json::value> to_json_value(const protocol::MemberUsage& usage);
util::Result<boost::json::value> to_json_value(const std::vector<protocol::TeamMember>& members);
util::Result<boost::json::value> to_json_value(const std::vector<protocol::MergePreview>& entries);
util::Result<boost::json::value> to_json_value(const std::vector<protocol::InboxEntry>& entries);

// Printable words of the tables (the tool's own, which differ from the wire tags in places).
std::string_view agent_kind_name(const protocol::TeamAgent& agent);
std::string_view status_lower(protocol::TeamStatus s);
std::string_view status_capitalised(protocol::TeamStatus s);
std::string_view state_word(protocol::MemberState s);
std::string_view tier_word(protocol::ModelTier t);
std::string_view source_word(protocol::ModelSource s);

} // namespace zuvo::client::team_render
