// Requests about updating, restarting and securing nodes' daemons, and about the settings and
// preferences a node keeps for its clients.
#pragma once

#include <zuvo/protocol/preferences.hpp>
#include <zuvo/protocol/updates.hpp>
#include <zuvo/protocol/wire.hpp>

#include <optional>
#include <string>

namespace zuvo::protocol::request {

// Asks for the node's remote-update settings; answered by "remote_update_settings".
struct GetRemoteUpdateSettings {
    static constexpr std::string_view tag = "get_remote_update_settings";
    static constexpr RecordInfo record_info{"ClientMessage::GetRemoteUpdateSettings", true};
    static constexpr auto fields() { return FieldList<>{}; }
};

// Stores the node's remote-update settings.
struct SetRemoteUpdateSettings {
    RemoteUpdateSettings settings;

    static constexpr std::string_view tag = "set_remote_update_settings";
    static constexpr RecordInfo record_info{"ClientMessage::SetRemoteUpdateSettings", true};
    static constexpr auto fields() {
        return FieldList{req("settings", &SetRemoteUpdateSettings::settings)};
    }
};

// Asks for the cluster preferences; answered by "cluster_preferences".
struct GetClusterPreferences {
    static constexpr std::string_view tag = "get_cluster_preferences";
    static constexpr RecordInfo record_info{"ClientMessage::GetClusterPreferences", true};
    static constexpr auto fields() { return FieldList<>{}; }
};

// Stores the cluster preferences.
struct SetClusterPreferences {
    ClusterPreferences preferences;

    static constexpr std::string_view tag = "set_cluster_preferences";
    static constexpr RecordInfo record_info{"ClientMessage::SetClusterPreferences", true};
    static constexpr auto fields() {
        return FieldList{req("preferences", &SetClusterPreferences::preferences)};
    }
};

// Updates this node's daemon from an update manifest; answered by "daemon_update_ack".
struct DaemonSelfUpdateFromUrl {
    std::string manifest_url;
    std::optional<std::string> token; // access token of the update server
    bool refresh_artifacts = false;   // also refresh the stored client artifacts

    static constexpr std::string_view tag = "daemon_self_update_from_url";
    static constexpr RecordInfo record_info{"ClientMessage::DaemonSelfUpdateFromUrl", true};
    static constexpr auto fields() {
        return FieldList{req("manifest_url", &DaemonSelfUpdateFromUrl::manifest_url),
                         opt("token", &DaemonSelfUpdateFromUrl::token).secret(),
                         req("refresh_artifacts", &DaemonSelfUpdateFromUrl::refresh_artifacts)};
    }
};

// Has another node update its daemon from an update manifest.
struct RelayDaemonSelfUpdateFromUrl {
    std::string target_node_id; // as text
    std::string manifest_url;
    std::optional<std::string> token;
    bool refresh_artifacts = false;

    static constexpr std::string_view tag = "relay_daemon_self_update_from_url";
    static constexpr RecordInfo record_info{"ClientMessage::RelayDaemonSelfUpdateFromUrl", true};
    static constexpr auto fields() {
        return FieldList{
            req("target_node_id", &RelayDaemonSelfUpdateFromUrl::target_node_id),
            req("manifest_url", &RelayDaemonSelfUpdateFromUrl::manifest_url),
            opt("token", &RelayDaemonSelfUpdateFromUrl::token).secret(),
            req("refresh_artifacts", &RelayDaemonSelfUpdateFromUrl::refresh_artifacts)};
    }
};

// Updates the daemons of the whole cluster from an update manifest.
struct ClusterSelfUpdateFromUrl {
    std::optional<std::string> manifest_url; // none: the node's configured source
    std::optional<std::string> token;
    bool refresh_artifacts = false;

    static constexpr std::string_view tag = "cluster_self_update_from_url";
    static constexpr RecordInfo record_info{"ClientMessage::ClusterSelfUpdateFromUrl", true};
    static constexpr auto fields() {
        return FieldList{opt("manifest_url", &ClusterSelfUpdateFromUrl::manifest_url),
                         opt("token", &ClusterSelfUpdateFromUrl::token).secret(),
                         req("refresh_artifacts", &ClusterSelfUpdateFromUrl::refresh_artifacts)};
    }
};

// Restarts the daemon of another node; answered by "daemon_restart_ack".
struct RelayDaemonRestart {
    std::string target_node_id; // as text

    static constexpr std::string_view tag = "relay_daemon_restart";
    static constexpr RecordInfo record_info{"ClientMessage::RelayDaemonRestart", true};
    static constexpr auto fields() {
        return FieldList{req("target_node_id", &RelayDaemonRestart::target_node_id)};
    }
};

// Turns on TLS on another node; answered by "tls_setup_ack".
struct RelayEnableTls {
    std::string target_node_id;                // as text
    std::optional<std::string> tailscale_name; // the node's name for its certificate

    static constexpr std::string_view tag = "relay_enable_tls";
    static constexpr RecordInfo record_info{"ClientMessage::RelayEnableTls", true};
    static constexpr auto fields() {
        return FieldList{req("target_node_id", &RelayEnableTls::target_node_id),
                         opt("tailscale_name", &RelayEnableTls::tailscale_name)};
    }
};

// Turns the cluster's peer tunnel on or off; answered by "tunnel_setup_ack".
struct RelayTunnelEnable {
    bool enabled = false;

    static constexpr std::string_view tag = "relay_tunnel_enable";
    static constexpr RecordInfo record_info{"ClientMessage::RelayTunnelEnable", true};
    static constexpr auto fields() {
        return FieldList{req("enabled", &RelayTunnelEnable::enabled)};
    }
};

} // namespace zuvo::protocol::request
