// The saved connection profiles of the desktop app: the two records, where profiles.json
// lives, the lenient loader that also takes the file's older shapes, and the writer.
#pragma once

#include "local/host.hpp"

#include <zuvo/protocol/wire.hpp>
#include <zuvo/util/error.hpp>
#include <zuvo/util/test_seam.hpp>

#include <boost/json/value.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zuvo::app {

namespace proto = zuvo::protocol;

// One daemon of a profile's cluster.
struct NodeEntry {
    std::string node_id; // empty for nodes made from bare addresses
    std::optional<std::string> display_name;
    std::string address; // "host:port"
    std::vector<std::string> addresses;
    std::optional<std::string> peer_endpoint_id;
    std::optional<std::string> peer_relay_url;

    // The strict reader of command arguments (keys in snake case).
    static constexpr proto::RecordInfo record_info{"NodeEntry"};
    static constexpr auto fields() {
        using proto::dflt, proto::req;
        return zuvo::protocol::FieldList{dflt("node_id", &NodeEntry::node_id),
                                         dflt("display_name", &NodeEntry::display_name),
                                         req("address", &NodeEntry::address),
                                         dflt("addresses", &NodeEntry::addresses),
                                         dflt("peer_endpoint_id", &NodeEntry::peer_endpoint_id),
                                         dflt("peer_relay_url", &NodeEntry::peer_relay_url)};
    }
    friend bool operator==(const NodeEntry&, const NodeEntry&) = default;
};

struct ConnectionProfile {
    std::string name;
    std::vector<NodeEntry> nodes;
    std::vector<std::string> addresses; // older node list; read from arguments, never written
    std::string token;
    bool is_default = false;
    bool use_tls = false;
    std::uint64_t updated_at = 0; // milliseconds since the UNIX epoch, 0 when never stamped
    std::optional<std::string> cluster_token{};

    static constexpr proto::RecordInfo record_info{"ConnectionProfile"};
    static constexpr auto fields() {
        using proto::dflt, proto::req;
        return zuvo::protocol::FieldList{
            req("name", &ConnectionProfile::name),
            dflt("nodes", &ConnectionProfile::nodes),
            dflt("addresses", &ConnectionProfile::addresses),
            req("token", &ConnectionProfile::token).secret(),
            req("is_default", &ConnectionProfile::is_default),
            dflt("use_tls", &ConnectionProfile::use_tls),
            dflt("updated_at", &ConnectionProfile::updated_at),
            dflt("cluster_token", &ConnectionProfile::cluster_token).secret()};
    }
    friend bool operator==(const ConnectionProfile&, const ConnectionProfile&) = default;
};

// The per-application configuration folder, set once by the start-up once it is known; a
// second set has no effect.
void set_app_config_dir(std::filesystem::path dir);
std::optional<std::filesystem::path> app_config_dir();

// Where profiles.json lives: the PROFILES_PATH setting, else the per-application folder, else
// the project's per-user configuration folder, else "profiles.json" relative (with a warning).
std::filesystem::path profiles_path(const Host& host);

// The saved profiles; a missing or unreadable file gives an empty list. A file that is not a
// JSON array is moved aside (logged) so the next save cannot destroy it.
std::vector<ConnectionProfile> load_profiles(const Host& host);

// Writes the whole list (temporary file and rename, mode 0600, folders created 0700). A
// failure is logged and returned.
util::Result<void> save_profiles(const Host& host, const std::vector<ConnectionProfile>& profiles);

// The loader's rules for one element of the file; nothing when the element is dropped.
std::optional<ConnectionProfile> migrate_profile(const boost::json::value& v);
std::optional<NodeEntry> migrate_node(const boost::json::value& v);

// The file's and the list command's form: `addresses` never written, `cluster_token` and the
// peer fields only when present, `display_name` as null when absent.
boost::json::value profile_to_json(const ConnectionProfile& p);
std::string profiles_pretty_json(const std::vector<ConnectionProfile>& profiles);
std::string profiles_compact_json(const std::vector<ConnectionProfile>& profiles);

namespace detail {
ZUVO_TEST_SEAM void reset_app_config_dir_for_tests();
}

} // namespace zuvo::app
