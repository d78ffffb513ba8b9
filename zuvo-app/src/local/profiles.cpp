/*
 * Turns profiles.json into connection profiles and back. Loading finds the path, reads the text
 * under the file's lock, parses it and passes each array element through migrate_profile, which
 * passes node objects on to migrate_node. Saving goes the other way, through profile_to_json and
 * the pretty writer to a whole-file replacement under the same lock. The path is worked out anew
 * on each call, so set_app_config_dir has to run before the first load or save, or these may use a
 * different file from later ones.
 */
#include "local/profiles.hpp"

#include "local/local_file.hpp"

#include <zuvo/util/env_compat.hpp>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <mutex>

namespace zuvo::app {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// Guards config_dir_value, which any thread may ask for; readers get a copy, not a reference.
std::mutex config_dir_mutex;
std::optional<fs::path> config_dir_value;

const json::value* member(const json::object& o, std::string_view key) {
    return o.if_contains(key);
}

// A value of another type counts as missing, so one odd field does not make the loader throw.
std::optional<std::string> string_of(const json::object& o, std::string_view key) {
    if (auto v = member(o, key); v && v->is_string())
        return std::string(v->get_string());
    return std::nullopt;
}

// The parser stores a number that fits as int64 and uses uint64 only above that range, so both
// kinds must be taken: 9178 arrives as int64. Negative numbers and those with a fraction give
// nothing.
std::optional<std::uint64_t> unsigned_of(const json::object& o, std::string_view key) {
    auto v = member(o, key);
    if (!v)
        return std::nullopt;
    if (v->is_uint64())
        return v->get_uint64();
    if (v->is_int64() && v->get_int64() >= 0)
        return static_cast<std::uint64_t>(v->get_int64());
    return std::nullopt;
}

// True only for a JSON true; a missing key, the number 1 or the text "true" gives false.
bool bool_of(const json::object& o, std::string_view key) {
    auto v = member(o, key);
    return v && v->is_bool() && v->get_bool();
}

NodeEntry node_from_address(std::string address) {
    NodeEntry n;
    n.address = std::move(address);
    return n;
}

} // namespace

void set_app_config_dir(fs::path dir) {
    std::lock_guard lock(config_dir_mutex);
    if (!config_dir_value)
        config_dir_value = std::move(dir);
}

std::optional<fs::path> app_config_dir() {
    std::lock_guard lock(config_dir_mutex);
    return config_dir_value;
}

// Empties the value so that the next set_app_config_dir takes effect again.
void detail::reset_app_config_dir_for_tests() {
    std::lock_guard lock(config_dir_mutex);
    config_dir_value.reset();
}

fs::path profiles_path(const Host& host) {
    if (auto p = setting(host, "PROFILES_PATH"))
        return fs::path(*p);
    if (auto dir = app_config_dir())
        return *dir / "profiles.json";
    if (auto dir = config_dir(host))
        return *dir / "profiles.json";
    spdlog::warn("profiles: no user or app configuration folder is known; profiles.json is "
                 "read and written in the working folder and may not persist");
    return "profiles.json";
}

// Only the address is required; a missing node_id becomes an empty string, and entries of
// `addresses` that are not strings are skipped.
std::optional<NodeEntry> migrate_node(const json::value& v) {
    if (!v.is_object())
        return std::nullopt;
    const auto& o = v.get_object();
    auto address = string_of(o, "address");
    if (!address)
        return std::nullopt;
    NodeEntry n;
    n.address = std::move(*address);
    n.node_id = string_of(o, "node_id").value_or("");
    n.display_name = string_of(o, "display_name");
    if (auto a = member(o, "addresses"); a && a->is_array())
        for (const auto& e : a->get_array())
            if (e.is_string())
                n.addresses.emplace_back(e.get_string());
    // An empty peer field is read as absent, so profile_to_json leaves its key out when the
    // profile is saved again.
    auto non_empty = [&](std::string_view key) -> std::optional<std::string> {
        auto s = string_of(o, key);
        if (s && s->empty())
            return std::nullopt;
        return s;
    };
    n.peer_endpoint_id = non_empty("peer_endpoint_id");
    n.peer_relay_url = non_empty("peer_relay_url");
    return n;
}

// A profile without a string name and a string token is dropped; both may be empty strings. The
// other fields fall back to defaults.
std::optional<ConnectionProfile> migrate_profile(const json::value& v) {
    if (!v.is_object())
        return std::nullopt;
    const auto& o = v.get_object();
    auto name = string_of(o, "name");
    auto token = string_of(o, "token");
    if (!name || !token)
        return std::nullopt;
    ConnectionProfile p;
    p.name = std::move(*name);
    p.token = std::move(*token);
    p.is_default = bool_of(o, "is_default");
    p.use_tls = bool_of(o, "use_tls");
    p.updated_at = unsigned_of(o, "updated_at").value_or(0);
    p.cluster_token = string_of(o, "cluster_token");

    const json::value* nodes = member(o, "nodes");
    const json::value* addresses = member(o, "addresses");
    // Tells whether the list is an array with at least one element of the wanted type; a null
    // pointer, another type and an empty array all give false. Mixed arrays pass, so the loops
    // still have to test each element.
    auto holds = [](const json::value* list, bool (json::value::*is)() const noexcept) {
        return list && list->is_array() &&
               std::any_of(list->get_array().begin(), list->get_array().end(),
                           [&](const json::value& e) { return (e.*is)(); });
    };
    // The current form (node objects), else the older ones: a list of addresses, else a host
    // and port with more addresses in `nodes`, else the local node. A form that yields no node
    // gives way to the next, so that a profile always has one, as its written-back copy will.
    if (holds(nodes, &json::value::is_object))
        for (const auto& e : nodes->get_array())
            if (auto n = migrate_node(e))
                p.nodes.push_back(std::move(*n));
    if (p.nodes.empty() && holds(addresses, &json::value::is_string))
        for (const auto& e : addresses->get_array())
            if (e.is_string())
                p.nodes.push_back(node_from_address(std::string(e.get_string())));
    if (p.nodes.empty()) {
        const std::string host = string_of(o, "host").value_or("127.0.0.1");
        const std::uint64_t port = unsigned_of(o, "port").value_or(9178);
        const std::string first = host + ":" + std::to_string(port);
        p.nodes.push_back(node_from_address(first));
        if (nodes && nodes->is_array())
            for (const auto& e : nodes->get_array())
                if (e.is_string() && e.get_string() != first)
                    p.nodes.push_back(node_from_address(std::string(e.get_string())));
    }
    return p;
}

// The lock covers the move aside as well as the read, so a save in this process cannot put a new
// file in place between the two and have it moved away.
std::vector<ConnectionProfile> load_profiles(const Host& host) {
    const fs::path path = profiles_path(host);
    std::lock_guard lock(file_lock(path));
    auto text = read_file(path);
    if (!text)
        return {}; // missing or unreadable: nothing to protect, nothing to move
    std::error_code ec;
    json::value doc;
    // Text that is not UTF-8 is not parsed at all; it is treated below like a syntax error. An
    // empty file is a syntax error too, and is moved aside.
    if (util::env_compat::is_utf8(*text))
        doc = json::parse(*text, ec);
    if (!util::env_compat::is_utf8(*text) || ec || !doc.is_array()) {
        auto moved = move_aside(path, host.now());
        if (moved)
            spdlog::warn("profiles: {} is not a JSON array of profiles; moved aside to {}",
                         path.string(), moved->string());
        else
            spdlog::warn("profiles: {} is not a JSON array of profiles and could not be moved "
                         "aside: {}",
                         path.string(), moved.error().joined());
        return {};
    }
    std::vector<ConnectionProfile> out;
    // A dropped element costs only itself; the others are still loaded, in file order.
    for (const auto& e : doc.get_array())
        if (auto p = migrate_profile(e))
            out.push_back(std::move(*p));
    return out;
}

// The object keeps its keys in the order they are inserted, so the order of these statements is
// the order in the file.
json::value profile_to_json(const ConnectionProfile& p) {
    json::object o;
    o["name"] = p.name;
    json::array nodes;
    for (const auto& n : p.nodes) {
        json::object e;
        e["node_id"] = n.node_id;
        e["display_name"] = n.display_name ? json::value(*n.display_name) : json::value(nullptr);
        e["address"] = n.address;
        json::array addrs;
        for (const auto& a : n.addresses)
            addrs.emplace_back(a);
        e["addresses"] = std::move(addrs);
        if (n.peer_endpoint_id)
            e["peer_endpoint_id"] = *n.peer_endpoint_id;
        if (n.peer_relay_url)
            e["peer_relay_url"] = *n.peer_relay_url;
        nodes.emplace_back(std::move(e));
    }
    o["nodes"] = std::move(nodes);
    o["token"] = p.token;
    o["is_default"] = p.is_default;
    o["use_tls"] = p.use_tls;
    o["updated_at"] = p.updated_at;
    if (p.cluster_token)
        o["cluster_token"] = *p.cluster_token;
    return o;
}

namespace {
// Shared by the pretty and the compact form, so the two differ only in white space.
json::value profiles_value(const std::vector<ConnectionProfile>& profiles) {
    json::array a;
    for (const auto& p : profiles)
        a.push_back(profile_to_json(p));
    return a;
}
} // namespace

std::string profiles_pretty_json(const std::vector<ConnectionProfile>& profiles) {
    return pretty_json(profiles_value(profiles));
}

std::string profiles_compact_json(const std::vector<ConnectionProfile>& profiles) {
    return json::serialize(profiles_value(profiles));
}

// The inner function lets each failure return early and still pass the single log call at the end.
// It takes the file's lock itself, and that mutex is not recursive, so a caller must not already
// hold file_lock for this path.
util::Result<void> save_profiles(const Host& host, const std::vector<ConnectionProfile>& profiles) {
    const fs::path path = profiles_path(host);
    auto result = [&]() -> util::Result<void> {
        // The bare "profiles.json" fallback has no parent, so there is no folder to create.
        if (path.has_parent_path()) {
            // Folders made here for the token file are private to the user; the app's own
            // configuration folder is narrowed too when it was left open. A folder named
            // through the profiles-path setting is the user's choice and is left as it is.
            const bool own_folder = !setting(host, "PROFILES_PATH");
            if (auto r = own_folder ? create_private_dirs(path.parent_path())
                                    : create_dirs(path.parent_path(), 0700);
                !r)
                return std::move(r.error()).context("failed to create " +
                                                    path.parent_path().string());
        }
        std::lock_guard lock(file_lock(path));
        // The mode belongs to the new temporary file, so an older file with wider permissions is
        // replaced by one that only its owner can read.
        auto r = replace_file(path, profiles_pretty_json(profiles), 0600);
        if (!r)
            return std::move(r.error()).context("failed to write " + path.string());
        return {};
    }();
    if (!result)
        spdlog::error("profiles: save failed: {}", result.error().joined());
    return result;
}

} // namespace zuvo::app
