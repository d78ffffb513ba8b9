// Requests about a node and this connection: processes, users and addresses, session history
// and export, metrics, custom commands and defaults, logs and diagnostics (asked for and
// answered), keep-alive, client artifacts, and files handed to a session.
#pragma once

#include <zuvo/protocol/session.hpp>
#include <zuvo/protocol/updates.hpp>
#include <zuvo/protocol/wire.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::protocol::request {

// Carries the node-level and connection-level messages as plain data, each with a tag and a
// fields() list that generic code uses to map members to wire keys. Most are questions or commands
// to the daemon, and several have no members, so the tag is the whole message. AppLogResponse and
// FrontendDiagnosticsResponse run the other way: they answer a question the daemon put to this
// client and carry its request_id. Node ids come in two forms, Uuid in some requests and text in
// others, so check the member's type before copying an id across.
struct ListProcesses {
    static constexpr std::string_view tag = "list_processes";
    static constexpr RecordInfo record_info{"ClientMessage::ListProcesses", true};
    static constexpr auto fields() { return FieldList<>{}; }
    friend bool operator==(const ListProcesses&, const ListProcesses&) = default;
};

struct GetLocalAddresses {
    static constexpr std::string_view tag = "get_local_addresses";
    static constexpr RecordInfo record_info{"ClientMessage::GetLocalAddresses", true};
    static constexpr auto fields() { return FieldList<>{}; }
    friend bool operator==(const GetLocalAddresses&, const GetLocalAddresses&) = default;
};

struct ListOsUsers {
    std::optional<std::string> node_id; // as text
    static constexpr std::string_view tag = "list_os_users";
    static constexpr RecordInfo record_info{"ClientMessage::ListOsUsers", true};
    static constexpr auto fields() {
        using R = ListOsUsers;
        // There is no omit_when_none() here, so an unset node_id still appears in the message, as
        // null.
        return FieldList{opt("node_id", &R::node_id)};
    }
    friend bool operator==(const ListOsUsers&, const ListOsUsers&) = default;
};

struct GetSessionHistory {
    Uuid session_id;
    // limit, client_cols and tail_rows are separate optionals; the type does not tie them
    // together, and one can be set without the others.
    std::optional<std::uint64_t> limit;
    std::optional<std::uint16_t> client_cols; // the terminal width to lay the history out for
    std::optional<std::uint32_t> tail_rows;
    static constexpr std::string_view tag = "get_session_history";
    static constexpr RecordInfo record_info{"ClientMessage::GetSessionHistory", true};
    static constexpr auto fields() {
        using R = GetSessionHistory;
        // Unset optionals keep their keys: a request with only client_cols set to 80 is written
        // with limit and tail_rows as null.
        return FieldList{req("session_id", &R::session_id), opt("limit", &R::limit),
                         opt("client_cols", &R::client_cols), opt("tail_rows", &R::tail_rows)};
    }
    friend bool operator==(const GetSessionHistory&, const GetSessionHistory&) = default;
};

// One older page of a session's history, ending just before `before_row`.
struct GetSessionHistoryPage {
    Uuid session_id;
    std::optional<std::uint16_t> client_cols;
    std::uint64_t generation = 0; // as an earlier history reply reported it
    // An exclusive upper bound: before_row 500 with max_rows 100 asks for rows 400 to 499 at most.
    // At the default 0 no row lies before it, so a caller has to set it to get anything.
    std::uint64_t before_row = 0;
    // A ceiling, not an exact count; near the start of the history fewer rows remain. With
    // before_row 30 and max_rows 100 there are only rows 0 to 29 to return.
    std::uint32_t max_rows = 0;
    static constexpr std::string_view tag = "get_session_history_page";
    static constexpr RecordInfo record_info{"ClientMessage::GetSessionHistoryPage", true};
    static constexpr auto fields() {
        using R = GetSessionHistoryPage;
        // The position is required while the width is optional: a page has a meaning only relative
        // to an earlier reply, so generation, before_row and max_rows have to be filled in from
        // one.
        return FieldList{req("session_id", &R::session_id), opt("client_cols", &R::client_cols),
                         req("generation", &R::generation), req("before_row", &R::before_row),
                         req("max_rows", &R::max_rows)};
    }
    friend bool operator==(const GetSessionHistoryPage&, const GetSessionHistoryPage&) = default;
};

struct GetNodeMetricsHistory {
    Uuid node_id;
    static constexpr std::string_view tag = "get_node_metrics_history";
    static constexpr RecordInfo record_info{"ClientMessage::GetNodeMetricsHistory", true};
    static constexpr auto fields() {
        using R = GetNodeMetricsHistory;
        return FieldList{req("node_id", &R::node_id)};
    }
    friend bool operator==(const GetNodeMetricsHistory&, const GetNodeMetricsHistory&) = default;
};

// Replaces the node's whole list of custom commands.
struct UpdateNodeCommands {
    Uuid node_id;
    // Because the list replaces the old one, adding a command means sending the existing ones too.
    // If a node has two commands and this holds only a third, one is left; an empty list leaves
    // none.
    std::vector<NodeCommand> commands;
    static constexpr std::string_view tag = "update_node_commands";
    static constexpr RecordInfo record_info{"ClientMessage::UpdateNodeCommands", true};
    static constexpr auto fields() {
        using R = UpdateNodeCommands;
        return FieldList{req("node_id", &R::node_id), req("commands", &R::commands)};
    }
    friend bool operator==(const UpdateNodeCommands&, const UpdateNodeCommands&) = default;
};

struct UpdateNodeDefaults {
    Uuid node_id;
    std::optional<std::string> default_pty_shell;
    std::optional<std::string> default_session_user;
    static constexpr std::string_view tag = "update_node_defaults";
    static constexpr RecordInfo record_info{"ClientMessage::UpdateNodeDefaults", true};
    static constexpr auto fields() {
        using R = UpdateNodeDefaults;
        // Both defaults keep their keys in the message and are written as null when none, so
        // changing one still sends the other key.
        return FieldList{req("node_id", &R::node_id),
                         opt("default_pty_shell", &R::default_pty_shell),
                         opt("default_session_user", &R::default_session_user)};
    }
    friend bool operator==(const UpdateNodeDefaults&, const UpdateNodeDefaults&) = default;
};

struct RunNodeCommand {
    // Required text, where GetNodeMetricsHistory and the two update requests hold a Uuid; an id
    // taken from those has to be converted first.
    std::string node_id; // as text
    std::string command_name;
    static constexpr std::string_view tag = "run_node_command";
    static constexpr RecordInfo record_info{"ClientMessage::RunNodeCommand", true};
    static constexpr auto fields() {
        using R = RunNodeCommand;
        return FieldList{req("node_id", &R::node_id), req("command_name", &R::command_name)};
    }
    friend bool operator==(const RunNodeCommand&, const RunNodeCommand&) = default;
};

struct GetDaemonLog {
    // None names no line count, which differs from 0; both can be expressed, so do not use 0 to
    // mean unset.
    std::optional<std::uint32_t> lines;
    std::optional<std::string> node_id; // as text
    static constexpr std::string_view tag = "get_daemon_log";
    static constexpr RecordInfo record_info{"ClientMessage::GetDaemonLog", true};
    static constexpr auto fields() {
        using R = GetDaemonLog;
        // Either key, both or neither can hold a value; an unset one is written as null.
        return FieldList{opt("lines", &R::lines), opt("node_id", &R::node_id)};
    }
    friend bool operator==(const GetDaemonLog&, const GetDaemonLog&) = default;
};

struct ListConnectedClients {
    static constexpr std::string_view tag = "list_connected_clients";
    static constexpr RecordInfo record_info{"ClientMessage::ListConnectedClients", true};
    static constexpr auto fields() { return FieldList<>{}; }
    friend bool operator==(const ListConnectedClients&, const ListConnectedClients&) = default;
};

// Asks another connected client for its application log, through the daemon.
struct GetAppLog {
    // Required, since the log belongs to one particular client and the daemon needs to know whom
    // to ask.
    std::string client_id;
    std::optional<std::uint32_t> lines;
    static constexpr std::string_view tag = "get_app_log";
    static constexpr RecordInfo record_info{"ClientMessage::GetAppLog", true};
    static constexpr auto fields() {
        using R = GetAppLog;
        return FieldList{req("client_id", &R::client_id), opt("lines", &R::lines)};
    }
    friend bool operator==(const GetAppLog&, const GetAppLog&) = default;
};

// Has the same members as GetAppLog. The tag alone tells the two apart on the wire, so the types
// must stay separate even though their contents match.
struct GetFrontendDiagnostics {
    std::string client_id;
    std::optional<std::uint32_t> lines;
    static constexpr std::string_view tag = "get_frontend_diagnostics";
    static constexpr RecordInfo record_info{"ClientMessage::GetFrontendDiagnostics", true};
    static constexpr auto fields() {
        using R = GetFrontendDiagnostics;
        return FieldList{req("client_id", &R::client_id), opt("lines", &R::lines)};
    }
    friend bool operator==(const GetFrontendDiagnostics&, const GetFrontendDiagnostics&) = default;
};

// This client's answer to the daemon's "app_log_request".
struct AppLogResponse {
    // Taken over from the daemon's request, so that the answer can be matched to the question. A
    // freshly made id would match nothing.
    Uuid request_id;
    // Required also when error is set; a failed answer still has this key, with an empty list if
    // there is nothing to report.
    std::vector<std::string> lines;
    std::optional<std::string> error;
    static constexpr std::string_view tag = "app_log_response";
    static constexpr RecordInfo record_info{"ClientMessage::AppLogResponse", true};
    static constexpr auto fields() {
        using R = AppLogResponse;
        // A successful answer consists of request_id and lines, with no error key at all; a failed
        // one adds error. Dropping omit_when_none() would put a null error into each successful
        // answer.
        return FieldList{req("request_id", &R::request_id), req("lines", &R::lines),
                         opt("error", &R::error).omit_when_none()};
    }
    friend bool operator==(const AppLogResponse&, const AppLogResponse&) = default;
};

// Mirrors AppLogResponse member for member and follows the same rule for error; a change to the
// shape of one probably belongs in the other as well.
struct FrontendDiagnosticsResponse {
    Uuid request_id;
    std::vector<std::string> lines;
    std::optional<std::string> error;
    static constexpr std::string_view tag = "frontend_diagnostics_response";
    static constexpr RecordInfo record_info{"ClientMessage::FrontendDiagnosticsResponse", true};
    static constexpr auto fields() {
        using R = FrontendDiagnosticsResponse;
        return FieldList{req("request_id", &R::request_id), req("lines", &R::lines),
                         opt("error", &R::error).omit_when_none()};
    }
    friend bool operator==(const FrontendDiagnosticsResponse&,
                           const FrontendDiagnosticsResponse&) = default;
};

// Has no data members, so the tag is all it says, and any two values compare equal.
struct Keepalive {
    static constexpr std::string_view tag = "keepalive";
    static constexpr RecordInfo record_info{"ClientMessage::Keepalive", true};
    static constexpr auto fields() { return FieldList<>{}; }
    friend bool operator==(const Keepalive&, const Keepalive&) = default;
};

struct ListClientArtifacts {
    static constexpr std::string_view tag = "list_client_artifacts";
    static constexpr RecordInfo record_info{"ClientMessage::ListClientArtifacts", true};
    static constexpr auto fields() { return FieldList<>{}; }
    friend bool operator==(const ListClientArtifacts&, const ListClientArtifacts&) = default;
};

struct DownloadClientArtifact {
    // Given an initial value so that a default-built request holds a defined enumerator. The
    // platform has no such default: it starts as an empty string and the caller fills it in.
    ClientArtifactKind kind = ClientArtifactKind::cli;
    std::string platform;
    static constexpr std::string_view tag = "download_client_artifact";
    static constexpr RecordInfo record_info{"ClientMessage::DownloadClientArtifact", true};
    static constexpr auto fields() {
        using R = DownloadClientArtifact;
        return FieldList{req("kind", &R::kind), req("platform", &R::platform)};
    }
    friend bool operator==(const DownloadClientArtifact&, const DownloadClientArtifact&) = default;
};

// Hands a file to the node that runs a session; the answer carries the same `request_id`.
struct SaveSessionFile {
    Uuid session_id;
    // Text chosen by the sender, unlike the Uuid request_id in the log responses. Two files sent
    // at the same time need different values, or their answers cannot be told apart.
    std::string request_id;
    std::string filename;
    // Holds the whole file. There is no offset or part number, so a file cannot be split over
    // several of these messages, and its full size is in memory while the request exists.
    Bytes data;
    static constexpr std::string_view tag = "save_session_file";
    static constexpr RecordInfo record_info{"ClientMessage::SaveSessionFile", true};
    static constexpr auto fields() {
        using R = SaveSessionFile;
        return FieldList{req("session_id", &R::session_id), req("request_id", &R::request_id),
                         req("filename", &R::filename), req("data", &R::data)};
    }
    friend bool operator==(const SaveSessionFile&, const SaveSessionFile&) = default;
};

} // namespace zuvo::protocol::request
