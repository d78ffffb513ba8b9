// Server messages about a terminal session's output stream: output in JSON form, PTY size
// changes and resize answers, resynchronisation, stored history, exports and files handed to a
// session.
#pragma once

#include <zuvo/protocol/system.hpp>
#include <zuvo/protocol/wire.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::protocol::msg {

// A piece of a session's output; `seq` 0 means the piece carries no sequence number.
struct Output {
    Uuid session_id;
    std::uint64_t seq = 0;
    std::string data;
    static constexpr std::size_t index = 16;
    static constexpr std::string_view tag = "output";
    static constexpr RecordInfo record_info{"ServerMessage::Output", true};
    static constexpr auto fields() {
        return FieldList{req("session_id", &Output::session_id), dflt("seq", &Output::seq),
                         req("data", &Output::data)};
    }
    friend bool operator==(const Output&, const Output&) = default;
};

// The session's PTY took a new size at output position `seq`.
struct PtyResizeBoundary {
    Uuid session_id;
    std::uint64_t seq = 0;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    std::optional<Uuid> request_id;
    static constexpr std::size_t index = 17;
    static constexpr std::string_view tag = "pty_resize_boundary";
    static constexpr RecordInfo record_info{"ServerMessage::PtyResizeBoundary", true};
    static constexpr auto fields() {
        using M = PtyResizeBoundary;
        return FieldList{req("session_id", &M::session_id), req("seq", &M::seq),
                         req("cols", &M::cols), req("rows", &M::rows),
                         dflt("request_id", &M::request_id)};
    }
    friend bool operator==(const PtyResizeBoundary&, const PtyResizeBoundary&) = default;
};

// The answer to one PTY resize request, matched by `request_id`; the array form may end
// after `rows`.
struct PtyResizeResult {
    Uuid session_id;
    Uuid request_id;
    PtyResizeStatus status = PtyResizeStatus::applied;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    std::optional<std::string> message;
    static constexpr std::size_t index = 18;
    static constexpr std::string_view tag = "pty_resize_result";
    static constexpr RecordInfo record_info{"ServerMessage::PtyResizeResult", true};
    static constexpr auto fields() {
        using M = PtyResizeResult;
        return FieldList{req("session_id", &M::session_id),
                         req("request_id", &M::request_id),
                         req("status", &M::status),
                         req("cols", &M::cols),
                         req("rows", &M::rows),
                         dflt("message", &M::message)};
    }
    friend bool operator==(const PtyResizeResult&, const PtyResizeResult&) = default;
};

// The output subscription cannot continue without a gap: the client has to fetch history.
struct ResyncRequired {
    Uuid session_id;
    std::uint64_t last_seq = 0;
    static constexpr std::size_t index = 19;
    static constexpr std::string_view tag = "resync_required";
    static constexpr RecordInfo record_info{"ServerMessage::ResyncRequired", true};
    static constexpr auto fields() {
        return FieldList{req("session_id", &ResyncRequired::session_id),
                         req("last_seq", &ResyncRequired::last_seq)};
    }
    friend bool operator==(const ResyncRequired&, const ResyncRequired&) = default;
};

// One message of a session's stored history; `more` says another one follows.
struct SessionHistory {
    Uuid session_id;
    std::uint64_t last_seq = 0;
    std::vector<std::string> lines;
    bool more = false;
    std::optional<std::uint64_t> total_rows;
    std::optional<std::uint64_t> start_row;
    std::optional<std::uint64_t> generation;
    static constexpr std::size_t index = 88;
    static constexpr std::string_view tag = "session_history";
    static constexpr RecordInfo record_info{"ServerMessage::SessionHistory", true};
    static constexpr auto fields() {
        using M = SessionHistory;
        return FieldList{req("session_id", &M::session_id),
                         dflt("last_seq", &M::last_seq),
                         req("lines", &M::lines),
                         dflt("more", &M::more),
                         dflt("total_rows", &M::total_rows),
                         dflt("start_row", &M::start_row),
                         dflt("generation", &M::generation)};
    }
    friend bool operator==(const SessionHistory&, const SessionHistory&) = default;
};

// One older page of a session's history.
struct SessionHistoryPage {
    Uuid session_id;
    std::uint64_t generation = 0;
    std::uint64_t start_row = 0;
    std::uint64_t total_rows = 0;
    std::vector<std::string> lines;
    bool stale = false;
    static constexpr std::size_t index = 89;
    static constexpr std::string_view tag = "session_history_page";
    static constexpr RecordInfo record_info{"ServerMessage::SessionHistoryPage", true};
    static constexpr auto fields() {
        using M = SessionHistoryPage;
        return FieldList{req("session_id", &M::session_id), req("generation", &M::generation),
                         req("start_row", &M::start_row),   req("total_rows", &M::total_rows),
                         req("lines", &M::lines),           req("stale", &M::stale)};
    }
    friend bool operator==(const SessionHistoryPage&, const SessionHistoryPage&) = default;
};

// A full export of one session. `filename` is the daemon's proposal, not a safe path.
struct SessionExport {
    Uuid session_id;
    std::string filename;
    std::string content;
    static constexpr std::size_t index = 91;
    static constexpr std::string_view tag = "session_export";
    static constexpr RecordInfo record_info{"ServerMessage::SessionExport", true};
    static constexpr auto fields() {
        return FieldList{req("session_id", &SessionExport::session_id),
                         req("filename", &SessionExport::filename),
                         req("content", &SessionExport::content)};
    }
    friend bool operator==(const SessionExport&, const SessionExport&) = default;
};

// A file handed to a session was stored at `path`; `request_id` is the client's free text.
struct SessionFileSaved {
    Uuid session_id;
    std::string request_id;
    std::string path;
    static constexpr std::size_t index = 99;
    static constexpr std::string_view tag = "session_file_saved";
    static constexpr RecordInfo record_info{"ServerMessage::SessionFileSaved", true};
    static constexpr auto fields() {
        return FieldList{req("session_id", &SessionFileSaved::session_id),
                         req("request_id", &SessionFileSaved::request_id),
                         req("path", &SessionFileSaved::path)};
    }
    friend bool operator==(const SessionFileSaved&, const SessionFileSaved&) = default;
};

// A file handed to a session was not stored.
struct SessionFileError {
    Uuid session_id;
    std::string request_id;
    std::string message;
    static constexpr std::size_t index = 100;
    static constexpr std::string_view tag = "session_file_error";
    static constexpr RecordInfo record_info{"ServerMessage::SessionFileError", true};
    static constexpr auto fields() {
        return FieldList{req("session_id", &SessionFileError::session_id),
                         req("request_id", &SessionFileError::request_id),
                         req("message", &SessionFileError::message)};
    }
    friend bool operator==(const SessionFileError&, const SessionFileError&) = default;
};

} // namespace zuvo::protocol::msg
