// The per-call connection, the plain argument readers and the result texts.
#include "mcp/call.hpp"

#include "commands/team_render.hpp"

#include <zuvo/protocol/value_writer.hpp>

#include <boost/json/serialize.hpp>

namespace zuvo::client::mcp {

namespace json = boost::json;

namespace {

// Opens the daemon connection of one tool call, reads the call's arguments and turns JSON into
// result text. The readers look members up through member, which gives null both for an absent
// name and for arguments that are not an object. A missing member and one of the wrong type
// therefore both come out as nullopt, and the caller decides whether that is an error.
const json::value* member(const json::value& args, std::string_view name) {
    const auto* o = args.if_object();
    return o ? o->if_contains(name) : nullptr;
}

} // namespace

boost::asio::awaitable<util::Result<connect::Connection>> open(const Settings& settings) {
    connect::Limits limits;
    limits.reply = settings.reply_limit;
    auto connected = co_await connect::connect_and_auth_full(settings.host, settings.port,
                                                             settings.token, settings.tls, limits);
    if (!connected)
        co_return std::move(connected.error()).context("connecting to zuvo daemon");
    co_return std::move(connected->connection);
}

std::optional<std::string> str_arg(const json::value& args, std::string_view name) {
    const auto* v = member(args, name);
    if (!v || !v->is_string())
        return std::nullopt;
    return std::string(v->get_string());
}

std::optional<bool> flag_arg(const json::value& args, std::string_view name) {
    const auto* v = member(args, name);
    if (!v || !v->is_bool())
        return std::nullopt;
    return v->get_bool();
}

std::optional<std::uint64_t> counter_arg(const json::value& args, std::string_view name) {
    const auto* v = member(args, name);
    if (!v)
        return std::nullopt;
    // Boost.JSON parses 5 as int64 and uses uint64 only above 2^63-1, so both kinds are tested. -1
    // and 5.0 (a double) give nullopt.
    if (v->is_uint64())
        return v->get_uint64();
    if (v->is_int64() && v->get_int64() >= 0)
        return static_cast<std::uint64_t>(v->get_int64());
    return std::nullopt;
}

std::optional<std::vector<protocol::Uuid>> uuid_list_arg(const json::value& args,
                                                         std::string_view name) {
    const auto* v = member(args, name);
    if (!v || !v->is_array())
        return std::nullopt;
    std::vector<protocol::Uuid> ids;
    // Elements that are not strings or do not parse are skipped, so ["x", 5] gives an empty list,
    // while nullopt means that there was no array.
    for (const auto& element : v->get_array())
        if (element.is_string())
            if (auto id = protocol::parse_uuid(element.get_string()))
                ids.push_back(*id);
    return ids;
}

std::optional<protocol::Uuid> uuid_arg(const json::value& args, std::string_view name) {
    auto text = str_arg(args, name);
    if (!text)
        return std::nullopt;
    auto id = protocol::parse_uuid(*text);
    if (!id)
        return std::nullopt;
    return *id;
}

// Boost.JSON keeps members in insertion order; the sorted copy makes the text independent of how
// the value was built.
std::string compact_text(const json::value& v) {
    return json::serialize(protocol::detail::sorted_copy(v));
}

std::string indented_text(const json::value& v) {
    return team_render::pretty(protocol::detail::sorted_copy(v));
}

} // namespace zuvo::client::mcp
