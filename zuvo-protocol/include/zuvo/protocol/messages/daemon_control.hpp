// Server messages about daemon control (update, restart, TLS, tunnel), the node's update and
// preference settings, the update a manifest offers, and client-artifact deliveries.
#pragma once

#include <zuvo/protocol/preferences.hpp>
#include <zuvo/protocol/updates.hpp>
#include <zuvo/protocol/wire.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::protocol::msg {

// The answer to a daemon update request ("daemon_self_update_from_url" and its relays).
struct DaemonUpdateAck {
    std::optional<std::string> node_id; // none: the node that answered
    bool ok = false;
    std::string message; // with `ok` false, the reason of the refusal

    static constexpr std::size_t index = 53;
    static constexpr std::string_view tag = "daemon_update_ack";
    static constexpr RecordInfo record_info{"ServerMessage::DaemonUpdateAck", true};
    static constexpr auto fields() {
        return FieldList{dflt("node_id", &DaemonUpdateAck::node_id),
                         req("ok", &DaemonUpdateAck::ok),
                         req("message", &DaemonUpdateAck::message)};
    }
    friend bool operator==(const DaemonUpdateAck&, const DaemonUpdateAck&) = default;
};

// The answer to "relay_daemon_restart".
struct DaemonRestartAck {
    std::optional<std::string> node_id;
    bool ok = false;
    std::string message;

    static constexpr std::size_t index = 54;
    static constexpr std::string_view tag = "daemon_restart_ack";
    static constexpr RecordInfo record_info{"ServerMessage::DaemonRestartAck", true};
    static constexpr auto fields() {
        return FieldList{dflt("node_id", &DaemonRestartAck::node_id),
                         req("ok", &DaemonRestartAck::ok),
                         req("message", &DaemonRestartAck::message)};
    }
    friend bool operator==(const DaemonRestartAck&, const DaemonRestartAck&) = default;
};

// The answer to "relay_enable_tls".
struct TlsSetupAck {
    std::optional<std::string> node_id;
    bool ok = false;
    std::string message;

    static constexpr std::size_t index = 55;
    static constexpr std::string_view tag = "tls_setup_ack";
    static constexpr RecordInfo record_info{"ServerMessage::TlsSetupAck", true};
    static constexpr auto fields() {
        return FieldList{dflt("node_id", &TlsSetupAck::node_id), req("ok", &TlsSetupAck::ok),
                         req("message", &TlsSetupAck::message)};
    }
    friend bool operator==(const TlsSetupAck&, const TlsSetupAck&) = default;
};

// The answer to "relay_tunnel_enable".
struct TunnelSetupAck {
    bool ok = false;
    std::string message;

    static constexpr std::size_t index = 56;
    static constexpr std::string_view tag = "tunnel_setup_ack";
    static constexpr RecordInfo record_info{"ServerMessage::TunnelSetupAck", true};
    static constexpr auto fields() {
        return FieldList{req("ok", &TunnelSetupAck::ok), req("message", &TunnelSetupAck::message)};
    }
    friend bool operator==(const TunnelSetupAck&, const TunnelSetupAck&) = default;
};

// The remote-update settings that the node keeps.
struct RemoteUpdateSettings {
    protocol::RemoteUpdateSettings settings;

    static constexpr std::size_t index = 57;
    static constexpr std::string_view tag = "remote_update_settings";
    static constexpr RecordInfo record_info{"ServerMessage::RemoteUpdateSettings", true};
    static constexpr auto fields() {
        return FieldList{req("settings", &RemoteUpdateSettings::settings)};
    }
    friend bool operator==(const RemoteUpdateSettings&, const RemoteUpdateSettings&) = default;
};

// The user-interface preferences stored for the whole cluster.
struct ClusterPreferences {
    protocol::ClusterPreferences preferences;

    static constexpr std::size_t index = 58;
    static constexpr std::string_view tag = "cluster_preferences";
    static constexpr RecordInfo record_info{"ServerMessage::ClusterPreferences", true};
    static constexpr auto fields() {
        return FieldList{req("preferences", &ClusterPreferences::preferences)};
    }
    friend bool operator==(const ClusterPreferences&, const ClusterPreferences&) = default;
};

// The version that the node's update manifest offers; sent by the daemon on its own.
struct RemoteUpdateAvailable {
    std::string manifest_url;
    std::string manifest_version;
    std::string manifest_build_date; // empty when the manifest gives none
    std::string daemon_version;      // of the daemon that sends the message

    static constexpr std::size_t index = 59;
    static constexpr std::string_view tag = "remote_update_available";
    static constexpr RecordInfo record_info{"ServerMessage::RemoteUpdateAvailable", true};
    static constexpr auto fields() {
        return FieldList{req("manifest_url", &RemoteUpdateAvailable::manifest_url),
                         req("manifest_version", &RemoteUpdateAvailable::manifest_version),
                         dflt("manifest_build_date", &RemoteUpdateAvailable::manifest_build_date),
                         req("daemon_version", &RemoteUpdateAvailable::daemon_version)};
    }
    friend bool operator==(const RemoteUpdateAvailable&, const RemoteUpdateAvailable&) = default;
};

// The client artifacts that the node can deliver.
struct ClientArtifactList {
    std::vector<ClientArtifactInfo> entries;

    static constexpr std::size_t index = 60;
    static constexpr std::string_view tag = "client_artifact_list";
    static constexpr RecordInfo record_info{"ServerMessage::ClientArtifactList", true};
    static constexpr auto fields() {
        return FieldList{req("entries", &ClientArtifactList::entries)};
    }
    friend bool operator==(const ClientArtifactList&, const ClientArtifactList&) = default;
};

// One artifact delivered whole. `filename` comes from the daemon: whoever stores the file
// reduces it to one safe name first.
struct ClientArtifact {
    ClientArtifactKind kind = ClientArtifactKind::cli;
    std::string platform;
    std::string version;
    std::string sha256;
    std::string filename;
    Bytes data;

    static constexpr std::size_t index = 61;
    static constexpr std::string_view tag = "client_artifact";
    static constexpr RecordInfo record_info{"ServerMessage::ClientArtifact", true};
    static constexpr auto fields() {
        return FieldList{
            req("kind", &ClientArtifact::kind),         req("platform", &ClientArtifact::platform),
            req("version", &ClientArtifact::version),   req("sha256", &ClientArtifact::sha256),
            req("filename", &ClientArtifact::filename), req("data", &ClientArtifact::data)};
    }
    friend bool operator==(const ClientArtifact&, const ClientArtifact&) = default;
};

// One piece of an artifact delivered in pieces; `sha256` is that of the whole artifact.
struct ClientArtifactChunk {
    ClientArtifactKind kind = ClientArtifactKind::cli;
    std::string platform;
    std::string version;
    std::string sha256;
    std::string filename;
    std::uint64_t total_size = 0;
    std::uint64_t offset = 0; // where `data` starts within the artifact
    Bytes data;
    bool last = false;

    static constexpr std::size_t index = 62;
    static constexpr std::string_view tag = "client_artifact_chunk";
    static constexpr RecordInfo record_info{"ServerMessage::ClientArtifactChunk", true};
    static constexpr auto fields() {
        return FieldList{req("kind", &ClientArtifactChunk::kind),
                         req("platform", &ClientArtifactChunk::platform),
                         req("version", &ClientArtifactChunk::version),
                         req("sha256", &ClientArtifactChunk::sha256),
                         req("filename", &ClientArtifactChunk::filename),
                         req("total_size", &ClientArtifactChunk::total_size),
                         req("offset", &ClientArtifactChunk::offset),
                         req("data", &ClientArtifactChunk::data),
                         req("last", &ClientArtifactChunk::last)};
    }
    friend bool operator==(const ClientArtifactChunk&, const ClientArtifactChunk&) = default;
};

// An artifact that could not be delivered.
struct ClientArtifactError {
    ClientArtifactKind kind = ClientArtifactKind::cli;
    std::string platform;
    std::string message;

    static constexpr std::size_t index = 63;
    static constexpr std::string_view tag = "client_artifact_error";
    static constexpr RecordInfo record_info{"ServerMessage::ClientArtifactError", true};
    static constexpr auto fields() {
        return FieldList{req("kind", &ClientArtifactError::kind),
                         req("platform", &ClientArtifactError::platform),
                         req("message", &ClientArtifactError::message)};
    }
    friend bool operator==(const ClientArtifactError&, const ClientArtifactError&) = default;
};

} // namespace zuvo::protocol::msg
