// Notifications that a node daemon keeps; they reach a client only inside the "notifications"
// message, and no client writes them.
#pragma once

#include <zuvo/protocol/wire.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace zuvo::protocol {

// Identifiers here are free text, never parsed as UUIDs.
struct NotificationRecord {
    std::string id;
    std::int64_t created_at_ms = 0;
    std::string kind; // no fixed set of values
    std::optional<std::string> session_id;
    std::optional<std::string> node_id;
    std::string title;
    std::string body;

    static constexpr RecordInfo record_info{"NotificationRecord"};
    static constexpr auto fields() {
        using N = NotificationRecord;
        return FieldList{req("id", &N::id),           req("created_at_ms", &N::created_at_ms),
                         req("kind", &N::kind),       opt("session_id", &N::session_id),
                         opt("node_id", &N::node_id), req("title", &N::title),
                         req("body", &N::body)};
    }
    friend bool operator==(const NotificationRecord&, const NotificationRecord&) = default;
};

} // namespace zuvo::protocol
