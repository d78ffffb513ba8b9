// Requests for logs and diagnostics: a daemon's own log, the clients connected to it, and the
// application log and interface diagnostics of another connected client.
#pragma once

#include <zuvo/protocol/wire.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace zuvo::protocol::request {

// The tail of a node daemon's log; the node is named as text, none for the receiving one.
struct GetDaemonLog {
    std::optional<std::uint32_t> lines;
    std::optional<std::string> node_id;

    static constexpr std::string_view tag = "get_daemon_log";
    static constexpr RecordInfo record_info{"ClientMessage::GetDaemonLog", true};
    static constexpr auto fields() {
        return std::tuple{opt("lines", &GetDaemonLog::lines),
                          opt("node_id", &GetDaemonLog::node_id)};
    }
    friend bool operator==(const GetDaemonLog&, const GetDaemonLog&) = default;
};

struct ListConnectedClients {
    static constexpr std::string_view tag = "list_connected_clients";
    static constexpr RecordInfo record_info{"ClientMessage::ListConnectedClients", true};
    static constexpr auto fields() { return std::tuple<>{}; }
    friend bool operator==(const ListConnectedClients&, const ListConnectedClients&) = default;
};

// The application log of another connected client, fetched through the daemon.
struct GetAppLog {
    std::string client_id;
    std::optional<std::uint32_t> lines;

    static constexpr std::string_view tag = "get_app_log";
    static constexpr RecordInfo record_info{"ClientMessage::GetAppLog", true};
    static constexpr auto fields() {
        return std::tuple{req("client_id", &GetAppLog::client_id), opt("lines", &GetAppLog::lines)};
    }
    friend bool operator==(const GetAppLog&, const GetAppLog&) = default;
};

// The interface diagnostics of another connected client, fetched the same way.
struct GetFrontendDiagnostics {
    std::string client_id;
    std::optional<std::uint32_t> lines;

    static constexpr std::string_view tag = "get_frontend_diagnostics";
    static constexpr RecordInfo record_info{"ClientMessage::GetFrontendDiagnostics", true};
    static constexpr auto fields() {
        return std::tuple{req("client_id", &GetFrontendDiagnostics::client_id),
                          opt("lines", &GetFrontendDiagnostics::lines)};
    }
    friend bool operator==(const GetFrontendDiagnostics&, const GetFrontendDiagnostics&) = default;
};

} // namespace zuvo::protocol::request
