// Renderings of team records. The text forms start from the wire writer's compact text, so
// they write the same members in the same order as the protocol does; the generic values come
// from the protocol's value writer, which keeps object members in key order.
#include "commands/team_render.hpp"

#include <zuvo/protocol/value_writer.hpp>
#include <zuvo/protocol/wire.hpp>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace zuvo::client::team_render {

using namespace protocol;

namespace {

// Turns team records into JSON text, generic JSON values and printable words. The to_pretty_json
// overloads meet in pretty_of, which writes a record as compact text, parses that text back and
// hands the value to pretty, whose recursive worker pretty_into appends everything to one string.
// The compact and generic-value forms go straight to the protocol's writers without that round
// trip. Words taken from a table are found by enumerator or variant index, so a table has to
// follow the order of its type.
void indent(std::string& out, int level) {
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

// The caller has already indented the line on which the value starts, so only inner lines and the
// closing bracket are indented here. {"a":[1]} at level 0 gives the lines {, then "a": [ after two
// spaces, 1 after four, ] after two, and }.
void pretty_into(std::string& out, const boost::json::value& v, int level) {
    if (const auto* o = v.if_object()) {
        if (o->empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        bool first = true;
        for (const auto& [key, member] : *o) {
            // The separator goes before every member but the first, so no comma is left before the
            // closing brace.
            if (!first)
                out += ",\n";
            first = false;
            indent(out, level + 1);
            // Serialising the key as a JSON string adds its quotes and escapes what needs it.
            out += boost::json::serialize(boost::json::string_view(key));
            out += ": ";
            pretty_into(out, member, level + 1);
        }
        out += '\n';
        indent(out, level);
        out += '}';
        return;
    }
    if (const auto* a = v.if_array()) {
        if (a->empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        bool first = true;
        for (const auto& element : *a) {
            if (!first)
                out += ",\n";
            first = false;
            indent(out, level + 1);
            pretty_into(out, element, level + 1);
        }
        out += '\n';
        indent(out, level);
        out += ']';
        return;
    }
    // Strings, numbers, booleans and null end the recursion.
    out += boost::json::serialize(v);
}

// The wire text of `x`, read back as a value whose objects keep the written order.
template <class T> util::Result<std::string> pretty_of(const T& x) {
    std::string compact;
    write_value(compact, x);
    boost::system::error_code ec;
    // The parser's default limits apply, nesting depth among them, so text nested too deeply comes
    // back through ec as an error.
    auto v = boost::json::parse(compact, ec);
    if (ec)
        return util::Error::msg(ec.message()).context("rendering JSON");
    return pretty(v);
}

} // namespace

std::string pretty(const boost::json::value& v) {
    std::string out;
    pretty_into(out, v, 0);
    return out;
}

util::Result<std::string> to_pretty_json(const std::vector<Team>& teams) {
    return pretty_of(teams);
}
util::Result<std::string> to_pretty_json(const Team& team) {
    return pretty_of(team);
}
util::Result<std::string> to_pretty_json(const std::vector<ModelInfo>& models) {
    return pretty_of(models);
}

util::Result<std::string> to_compact_json(const std::vector<ModelInfo>& models) {
    std::string out;
    write_value(out, models);
    return out;
}

util::Result<boost::json::value> to_json_value(const MemberUsage& usage) {
    // The qualification matters: an unqualified call would also find this namespace's own
    // overload.
    return protocol::to_json_value(usage);
}
util::Result<boost::json::value> to_json_value(const std::vector<TeamMember>& members) {
    return protocol::to_json_value(members);
}
util::Result<boost::json::value> to_json_value(const std::vector<MergePreview>& entries) {
    return protocol::to_json_value(entries);
}
util::Result<boost::json::value> to_json_value(const std::vector<InboxEntry>& entries) {
    return protocol::to_json_value(entries);
}

std::string_view agent_kind_name(const TeamAgent& agent) {
    static constexpr std::string_view names[] = {"claude",  "codex", "opencode", "openrouter",
                                                 "copilot", "llama", "custom"};
    // The alternative's position picks the name, so index 1 gives "codex". A new alternative needs
    // its name at the same position, or the lookup shifts or runs past the end.
    return names[agent.value.index()];
}

std::string_view status_lower(TeamStatus s) {
    return s == TeamStatus::active ? "active" : "inactive";
}
std::string_view status_capitalised(TeamStatus s) {
    return s == TeamStatus::active ? "Active" : "Inactive";
}
std::string_view state_word(MemberState s) {
    return EnumTraits<MemberState>::names[int(s)];
}
std::string_view tier_word(ModelTier t) {
    return EnumTraits<ModelTier>::names[int(t)];
}
std::string_view source_word(ModelSource s) {
    static constexpr std::string_view words[] = {"provider", "openrouter", "config", "curated"};
    return words[static_cast<int>(s)];
}

} // namespace zuvo::client::team_render
