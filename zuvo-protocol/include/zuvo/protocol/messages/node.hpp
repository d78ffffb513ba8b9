// Server messages about one node: node commands started or failed, agent processes, addresses,
// operating-system users, discovered daemons, metrics history, the daemon's log, connected
// clients, and the log and diagnostics exchange with a desktop client.
#pragma once

#include <zuvo/protocol/cluster.hpp>
#include <zuvo/protocol/discovery.hpp>
#include <zuvo/protocol/messages/clients.hpp>
#include <zuvo/protocol/session.hpp>
#include <zuvo/protocol/system.hpp>
#include <zuvo/protocol/wire.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::protocol::msg {

// A configured node command was started in the new terminal session `session`.
struct NodeCommandStarted {
    std::string node_id;
    std::string command_name;
    SessionInfo session;

    static constexpr std::size_t index = 65;
    static constexpr std::string_view tag = "node_command_started";
    static constexpr RecordInfo record_info{"ServerMessage::NodeCommandStarted", true};
    static constexpr auto fields() {
        return FieldList{req("node_id", &NodeCommandStarted::node_id),
                         req("command_name", &NodeCommandStarted::command_name),
                         req("session", &NodeCommandStarted::session)};
    }
    friend bool operator==(const NodeCommandStarted&, const NodeCommandStarted&) = default;
};

// A configured node command could not be started.
struct NodeCommandError {
    std::string node_id;
    std::string command_name;
    std::string message;

    static constexpr std::size_t index = 66;
    static constexpr std::string_view tag = "node_command_error";
    static constexpr RecordInfo record_info{"ServerMessage::NodeCommandError", true};
    static constexpr auto fields() {
        return FieldList{req("node_id", &NodeCommandError::node_id),
                         req("command_name", &NodeCommandError::command_name),
                         req("message", &NodeCommandError::message)};
    }
    friend bool operator==(const NodeCommandError&, const NodeCommandError&) = default;
};

// The coding-agent processes running on the daemon's machine.
struct ProcessList {
    std::vector<ProcessInfo> processes;

    static constexpr std::size_t index = 84;
    static constexpr std::string_view tag = "process_list";
    static constexpr RecordInfo record_info{"ServerMessage::ProcessList", true};
    static constexpr auto fields() { return FieldList{req("processes", &ProcessList::processes)}; }
    friend bool operator==(const ProcessList&, const ProcessList&) = default;
};

// The network addresses of the daemon's machine.
struct LocalAddresses {
    std::vector<std::string> addresses;

    static constexpr std::size_t index = 85;
    static constexpr std::string_view tag = "local_addresses";
    static constexpr RecordInfo record_info{"ServerMessage::LocalAddresses", true};
    static constexpr auto fields() {
        return FieldList{req("addresses", &LocalAddresses::addresses)};
    }
    friend bool operator==(const LocalAddresses&, const LocalAddresses&) = default;
};

// The operating-system users of one node.
struct OsUserList {
    std::string node_id;
    std::vector<OsUserInfo> users;

    static constexpr std::size_t index = 86;
    static constexpr std::string_view tag = "os_user_list";
    static constexpr RecordInfo record_info{"ServerMessage::OsUserList", true};
    static constexpr auto fields() {
        return FieldList{req("node_id", &OsUserList::node_id), req("users", &OsUserList::users)};
    }
    friend bool operator==(const OsUserList&, const OsUserList&) = default;
};

// The addresses that the node's discovery probed, with an optional note for the user; the
// note may be left off the end of the array form.
struct DiscoveredNodes {
    std::vector<DiscoveredNode> nodes;
    std::optional<std::string> message;

    static constexpr std::size_t index = 87;
    static constexpr std::string_view tag = "discovered_nodes";
    static constexpr RecordInfo record_info{"ServerMessage::DiscoveredNodes", true, true};
    static constexpr auto fields() {
        return FieldList{req("nodes", &DiscoveredNodes::nodes),
                         opt("message", &DiscoveredNodes::message)};
    }
    friend bool operator==(const DiscoveredNodes&, const DiscoveredNodes&) = default;
};

// A node's recorded metrics samples.
struct NodeMetricsHistory {
    Uuid node_id;
    std::vector<NodeMetricsSample> samples;

    static constexpr std::size_t index = 90;
    static constexpr std::string_view tag = "node_metrics_history";
    static constexpr RecordInfo record_info{"ServerMessage::NodeMetricsHistory", true};
    static constexpr auto fields() {
        return FieldList{req("node_id", &NodeMetricsHistory::node_id),
                         req("samples", &NodeMetricsHistory::samples)};
    }
    friend bool operator==(const NodeMetricsHistory&, const NodeMetricsHistory&) = default;
};

// Lines of a daemon's own log, oldest first.
struct DaemonLog {
    std::string node_id;
    std::vector<std::string> lines;

    static constexpr std::size_t index = 92;
    static constexpr std::string_view tag = "daemon_log";
    static constexpr RecordInfo record_info{"ServerMessage::DaemonLog", true};
    static constexpr auto fields() {
        return FieldList{req("node_id", &DaemonLog::node_id), req("lines", &DaemonLog::lines)};
    }
    friend bool operator==(const DaemonLog&, const DaemonLog&) = default;
};

// The client connections the daemon holds.
struct ClientList {
    std::vector<ConnectedClientInfo> clients;

    static constexpr std::size_t index = 93;
    static constexpr std::string_view tag = "client_list";
    static constexpr RecordInfo record_info{"ServerMessage::ClientList", true};
    static constexpr auto fields() { return FieldList{req("clients", &ClientList::clients)}; }
    friend bool operator==(const ClientList&, const ClientList&) = default;
};

// A desktop client's newest log lines, fetched through the daemon. When `error` is set
// the lines are to be disregarded.
struct AppLog {
    std::string client_id;
    std::vector<std::string> lines;
    std::optional<std::string> error;

    static constexpr std::size_t index = 94;
    static constexpr std::string_view tag = "app_log";
    static constexpr RecordInfo record_info{"ServerMessage::AppLog", true, true};
    static constexpr auto fields() {
        return FieldList{req("client_id", &AppLog::client_id), dflt("lines", &AppLog::lines),
                         opt("error", &AppLog::error)};
    }
    friend bool operator==(const AppLog&, const AppLog&) = default;
};

// The same for the diagnostics buffer of a desktop client's user interface.
struct FrontendDiagnostics {
    std::string client_id;
    std::vector<std::string> lines;
    std::optional<std::string> error;

    static constexpr std::size_t index = 95;
    static constexpr std::string_view tag = "frontend_diagnostics";
    static constexpr RecordInfo record_info{"ServerMessage::FrontendDiagnostics", true, true};
    static constexpr auto fields() {
        return FieldList{req("client_id", &FrontendDiagnostics::client_id),
                         dflt("lines", &FrontendDiagnostics::lines),
                         opt("error", &FrontendDiagnostics::error)};
    }
    friend bool operator==(const FrontendDiagnostics&, const FrontendDiagnostics&) = default;
};

// The daemon asks this desktop client for its newest log lines; none leaves the count to
// the client. The answer echoes `request_id`.
struct AppLogRequest {
    Uuid request_id;
    std::optional<std::uint32_t> lines;

    static constexpr std::size_t index = 96;
    static constexpr std::string_view tag = "app_log_request";
    static constexpr RecordInfo record_info{"ServerMessage::AppLogRequest", true, true};
    static constexpr auto fields() {
        return FieldList{req("request_id", &AppLogRequest::request_id),
                         opt("lines", &AppLogRequest::lines)};
    }
    friend bool operator==(const AppLogRequest&, const AppLogRequest&) = default;
};

// The same for the diagnostics buffer of this client's user interface.
struct FrontendDiagnosticsRequest {
    Uuid request_id;
    std::optional<std::uint32_t> lines;

    static constexpr std::size_t index = 97;
    static constexpr std::string_view tag = "frontend_diagnostics_request";
    static constexpr RecordInfo record_info{"ServerMessage::FrontendDiagnosticsRequest", true,
                                            true};
    static constexpr auto fields() {
        return FieldList{req("request_id", &FrontendDiagnosticsRequest::request_id),
                         opt("lines", &FrontendDiagnosticsRequest::lines)};
    }
    friend bool operator==(const FrontendDiagnosticsRequest&,
                           const FrontendDiagnosticsRequest&) = default;
};

} // namespace zuvo::protocol::msg
