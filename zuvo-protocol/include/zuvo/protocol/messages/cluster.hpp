// Server messages about the cluster and its leader, failed requests and advisory notices.
#pragma once

#include <zuvo/protocol/cluster.hpp>
#include <zuvo/protocol/messages/clients.hpp>
#include <zuvo/protocol/wire.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::protocol::msg {

// The answering node's view of itself and its peers.
struct ClusterStatus {
    ClusterInfo cluster;

    static constexpr std::size_t index = 30;
    static constexpr std::string_view tag = "cluster_status";
    static constexpr RecordInfo record_info{"ServerMessage::ClusterStatus", true};
    static constexpr auto fields() { return FieldList{req("cluster", &ClusterStatus::cluster)}; }
    friend bool operator==(const ClusterStatus&, const ClusterStatus&) = default;
};

// Talk to the leader instead, at "host:port".
struct Redirect {
    std::string leader_address;

    static constexpr std::size_t index = 31;
    static constexpr std::string_view tag = "redirect";
    static constexpr RecordInfo record_info{"ServerMessage::Redirect", true};
    static constexpr auto fields() {
        return FieldList{req("leader_address", &Redirect::leader_address)};
    }
    friend bool operator==(const Redirect&, const Redirect&) = default;
};

// The answering node's cluster configuration. Everything after `peers` may be left off the
// end of the array form. The user secret itself never travels, only whether one is set.
struct ClusterConfig {
    std::string node_id; // text, not parsed as a UUID
    std::uint16_t peer_port = 0;
    std::vector<std::string> peers;
    std::vector<std::string> advertise_addresses;
    bool has_user_secret = false;
    std::optional<std::string> default_pty_shell;
    std::optional<std::string> cluster_token;
    std::vector<NodeCommand> commands;
    std::optional<std::string> default_session_user;
    std::map<std::string, std::string> keyboard_shortcuts; // a repeated name keeps its last chord
    bool tunnel_enabled = false;
    std::optional<std::string> tunnel_endpoint_id;
    std::optional<std::string> tunnel_relay_url;

    static constexpr std::size_t index = 32;
    static constexpr std::string_view tag = "cluster_config";
    static constexpr RecordInfo record_info{"ServerMessage::ClusterConfig", true, true};
    static constexpr auto fields() {
        using C = ClusterConfig;
        return FieldList{req("node_id", &C::node_id),
                         req("peer_port", &C::peer_port),
                         req("peers", &C::peers),
                         dflt("advertise_addresses", &C::advertise_addresses),
                         dflt("has_user_secret", &C::has_user_secret),
                         opt("default_pty_shell", &C::default_pty_shell),
                         opt("cluster_token", &C::cluster_token).secret(),
                         dflt("commands", &C::commands),
                         opt("default_session_user", &C::default_session_user),
                         dflt("keyboard_shortcuts", &C::keyboard_shortcuts),
                         dflt("tunnel_enabled", &C::tunnel_enabled),
                         opt("tunnel_endpoint_id", &C::tunnel_endpoint_id),
                         opt("tunnel_relay_url", &C::tunnel_relay_url)};
    }
    friend bool operator==(const ClusterConfig&, const ClusterConfig&) = default;
};

// The outcome of a cluster action; `action` repeats the request's tag.
struct ClusterActionAck {
    std::string action;
    bool ok = false;
    std::string message;

    static constexpr std::size_t index = 33;
    static constexpr std::string_view tag = "cluster_action_ack";
    static constexpr RecordInfo record_info{"ServerMessage::ClusterActionAck", true};
    static constexpr auto fields() {
        return FieldList{req("action", &ClusterActionAck::action), req("ok", &ClusterActionAck::ok),
                         req("message", &ClusterActionAck::message)};
    }
    friend bool operator==(const ClusterActionAck&, const ClusterActionAck&) = default;
};

// A request failed on the daemon.
struct Error {
    std::string message;

    static constexpr std::size_t index = 34;
    static constexpr std::string_view tag = "error";
    static constexpr RecordInfo record_info{"ServerMessage::Error", true};
    static constexpr auto fields() { return FieldList{req("message", &Error::message)}; }
    friend bool operator==(const Error&, const Error&) = default;
};

// An advisory notice, pushed unasked.
struct ClientNotice {
    protocol::ClientNotice notice;

    static constexpr std::size_t index = 35;
    static constexpr std::string_view tag = "client_notice";
    static constexpr RecordInfo record_info{"ServerMessage::ClientNotice", true};
    static constexpr auto fields() { return FieldList{req("notice", &ClientNotice::notice)}; }
    friend bool operator==(const ClientNotice&, const ClientNotice&) = default;
};

// The cluster has a new leader, or none is known (both optional members none).
struct LeaderChanged {
    std::optional<Uuid> leader_id;
    std::optional<std::string> leader_address;
    std::uint64_t term = 0;

    static constexpr std::size_t index = 98;
    static constexpr std::string_view tag = "leader_changed";
    static constexpr RecordInfo record_info{"ServerMessage::LeaderChanged", true, true};
    static constexpr auto fields() {
        return FieldList{opt("leader_id", &LeaderChanged::leader_id),
                         opt("leader_address", &LeaderChanged::leader_address),
                         req("term", &LeaderChanged::term)};
    }
    friend bool operator==(const LeaderChanged&, const LeaderChanged&) = default;
};

} // namespace zuvo::protocol::msg
