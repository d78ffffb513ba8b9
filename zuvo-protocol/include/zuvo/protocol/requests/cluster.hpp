// Requests about the cluster and its nodes: status, configuration, naming, joining, removing
// and updating nodes.
#pragma once

#include <zuvo/protocol/wire.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::protocol::request {

// Describes cluster and node requests as plain structs whose wire form is stated as data. The tag
// names a request on the wire, record_info holds its qualified name, and fields() pairs wire names
// with member pointers, so generic code can walk that list without knowing the struct. fields() is
// static and constexpr: it needs no instance and holds no values. The structs check nothing
// themselves, so the sender fills in the members before handing a request on. A new member also
// needs an entry in fields(), or the list does not describe it.
struct ClusterStatus {
    static constexpr std::string_view tag = "cluster_status";
    static constexpr RecordInfo record_info{"ClientMessage::ClusterStatus", true};
    static constexpr auto fields() { return FieldList<>{}; }
};

// Carries no parameters: the tag alone says what is asked, hence the empty FieldList<>.
struct TriggerSync {
    static constexpr std::string_view tag = "trigger_sync";
    static constexpr RecordInfo record_info{"ClientMessage::TriggerSync", true};
    static constexpr auto fields() { return FieldList<>{}; }
};

// Takes no node or filter; changes to the configuration travel separately, in UpdateClusterConfig.
struct GetClusterConfig {
    static constexpr std::string_view tag = "get_cluster_config";
    static constexpr RecordInfo record_info{"ClientMessage::GetClusterConfig", true};
    static constexpr auto fields() { return FieldList<>{}; }
};

// Gives a node a new display name.
struct RenameNode {
    // A typed Uuid, while RemoveNode and UpdateNodeDaemon carry node_id as text, so an id passed
    // between these requests has to be converted.
    Uuid node_id;
    std::string name;

    static constexpr std::string_view tag = "rename_node";
    static constexpr RecordInfo record_info{"ClientMessage::RenameNode", true};
    static constexpr auto fields() {
        return FieldList{req("node_id", &RenameNode::node_id), req("name", &RenameNode::name)};
    }
};

// Changes the node's cluster configuration; a none field is written as null.
struct UpdateClusterConfig {
    // None and an empty list are different values here, so code that fills this in must not use
    // one for the other.
    std::optional<std::vector<std::string>> peers;
    std::optional<std::vector<std::string>> advertise_addresses;
    // The secret() mark sits on the entry in fields(), not on the string type, so a copy of this
    // value held elsewhere does not carry it.
    std::optional<std::string> user_secret;
    std::optional<std::string> default_pty_shell;
    std::optional<std::string> default_session_user;
    // std::map keeps keys unique and sorted, so equal maps are walked in the same order however
    // they were filled.
    std::optional<std::map<std::string, std::string>> keyboard_shortcuts;
    // Three states: none, false and true. Testing the optional itself tells whether a value is
    // present, not whether the tunnel is on: an optional holding false still tests as true.
    std::optional<bool> tunnel_enabled;

    static constexpr std::string_view tag = "update_cluster_config";
    static constexpr RecordInfo record_info{"ClientMessage::UpdateClusterConfig", true};
    static constexpr auto fields() {
        using U = UpdateClusterConfig;
        // Wire names are literals separate from the member names: renaming a C++ member leaves the
        // wire form alone, while editing a literal changes it.
        return FieldList{opt("peers", &U::peers),
                         opt("advertise_addresses", &U::advertise_addresses),
                         opt("user_secret", &U::user_secret).secret(),
                         opt("default_pty_shell", &U::default_pty_shell),
                         opt("default_session_user", &U::default_session_user),
                         opt("keyboard_shortcuts", &U::keyboard_shortcuts),
                         opt("tunnel_enabled", &U::tunnel_enabled)};
    }
};

// Uploads a daemon image given as text.
struct UploadDaemon {
    std::string data;
    // Filling data does not compute this; the sender sets both.
    std::string checksum;

    static constexpr std::string_view tag = "upload_daemon";
    static constexpr RecordInfo record_info{"ClientMessage::UploadDaemon", true};
    static constexpr auto fields() {
        return FieldList{req("data", &UploadDaemon::data),
                         req("checksum", &UploadDaemon::checksum)};
    }
};

// Removes a node (identifier as text) from the cluster.
struct RemoveNode {
    std::string node_id;

    static constexpr std::string_view tag = "remove_node";
    static constexpr RecordInfo record_info{"ClientMessage::RemoveNode", true};
    static constexpr auto fields() { return FieldList{req("node_id", &RemoveNode::node_id)}; }
};

// Turns the node into a cluster node.
struct InitCluster {
    // Required here, while the cluster_token of AdoptNode may be none.
    std::string cluster_token;
    // Required but possibly empty; unlike UpdateClusterConfig::peers it has no separate none
    // state.
    std::vector<std::string> peers;
    std::optional<std::string> advertise_address;
    // None is distinct from port 0. A larger integer converted to this type wraps, so 65537 would
    // become 1.
    std::optional<std::uint16_t> peer_port;
    std::optional<std::string> display_name;
    // Starts as false, so a restart has to be requested explicitly.
    bool restart = false;

    static constexpr std::string_view tag = "init_cluster";
    static constexpr RecordInfo record_info{"ClientMessage::InitCluster", true};
    static constexpr auto fields() {
        using I = InitCluster;
        return FieldList{req("cluster_token", &I::cluster_token).secret(),
                         req("peers", &I::peers),
                         opt("advertise_address", &I::advertise_address),
                         opt("peer_port", &I::peer_port),
                         opt("display_name", &I::display_name),
                         req("restart", &I::restart)};
    }
};

// Replaces the daemon executable of a node (identifier as text).
struct UpdateNodeDaemon {
    std::string node_id;
    std::string platform;
    // Held as Bytes where UploadDaemon uses text, and without a checksum field beside it.
    Bytes binary;

    static constexpr std::string_view tag = "update_node_daemon";
    static constexpr RecordInfo record_info{"ClientMessage::UpdateNodeDaemon", true};
    static constexpr auto fields() {
        return FieldList{req("node_id", &UpdateNodeDaemon::node_id),
                         req("platform", &UpdateNodeDaemon::platform),
                         req("binary", &UpdateNodeDaemon::binary)};
    }
};

// Brings another node into the cluster, authenticating with that node's access token.
struct AdoptNode {
    std::string remote_ip;
    // Zero is just the initial value; InitCluster::peer_port uses none for an unset port instead.
    std::uint16_t remote_port = 0;
    std::string auth_credential;
    std::optional<std::string> cluster_token;
    std::optional<std::string> our_advertise_address;
    std::vector<std::string> our_peers;
    std::optional<std::string> display_name;

    static constexpr std::string_view tag = "adopt_node";
    static constexpr RecordInfo record_info{"ClientMessage::AdoptNode", true};
    static constexpr auto fields() {
        using A = AdoptNode;
        // The two credentials are marked one by one: secret() is chained on a required entry and
        // on an optional one alike.
        return FieldList{req("remote_ip", &A::remote_ip),
                         req("remote_port", &A::remote_port),
                         req("auth_credential", &A::auth_credential).secret(),
                         opt("cluster_token", &A::cluster_token).secret(),
                         opt("our_advertise_address", &A::our_advertise_address),
                         req("our_peers", &A::our_peers),
                         opt("display_name", &A::display_name)};
    }
};

// Has no fields, so the caller cannot narrow the search or set a time limit.
struct DiscoverNodes {
    static constexpr std::string_view tag = "discover_nodes";
    static constexpr RecordInfo record_info{"ClientMessage::DiscoverNodes", true};
    static constexpr auto fields() { return FieldList<>{}; }
};

} // namespace zuvo::protocol::request
