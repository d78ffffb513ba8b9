// Server messages about the authentication of a connection, the set of sessions and the
// state changes of one session.
#pragma once

#include <zuvo/protocol/session.hpp>
#include <zuvo/protocol/wire.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::protocol::msg {

// The answer to "auth".
struct AuthResult {
    // False by default, so a result that was never filled in does not count as a successful login.
    bool success = false;
    // Optional in both outcomes, so a refusal may arrive without a reason and a client needs its
    // own fallback text.
    std::optional<std::string> message;
    std::optional<std::string> daemon_version;
    std::optional<std::string> platform;
    // A plain bool, unlike its optional neighbours: a missing value cannot be told apart from
    // false once the message is held in this struct.
    bool adoption_mode = false;
    // The two tokens are ordinary strings in memory. Their secret mark is set on their entries in
    // `fields()`, so code that reads the members directly does not see it.
    std::optional<std::string> peer_token;
    std::optional<std::string> cluster_token;
    std::optional<std::string> node_name;
    std::optional<std::string> build_date;
    std::optional<std::string> connection_id;

    static constexpr std::size_t index = 0;
    static constexpr std::string_view tag = "auth_result";
    static constexpr RecordInfo record_info{"ServerMessage::AuthResult", true};
    static constexpr auto fields() {
        // Only `success` is required; the other nine entries use `dflt`, so a bare refusal needs
        // no more than that one value. The order fixes the positions in the array form, which is
        // why a new entry belongs at the end. The `.secret()` marks on the two tokens must stay
        // with them when entries are moved or renamed.
        return FieldList{req("success", &AuthResult::success),
                         dflt("message", &AuthResult::message),
                         dflt("daemon_version", &AuthResult::daemon_version),
                         dflt("platform", &AuthResult::platform),
                         dflt("adoption_mode", &AuthResult::adoption_mode),
                         dflt("peer_token", &AuthResult::peer_token).secret(),
                         dflt("cluster_token", &AuthResult::cluster_token).secret(),
                         dflt("node_name", &AuthResult::node_name),
                         dflt("build_date", &AuthResult::build_date),
                         dflt("connection_id", &AuthResult::connection_id)};
    }
    friend bool operator==(const AuthResult&, const AuthResult&) = default;
};

// Acknowledges "keepalive"; carries nothing.
struct KeepaliveAck {
    static constexpr std::size_t index = 1;
    static constexpr std::string_view tag = "keepalive_ack";
    static constexpr RecordInfo record_info{"ServerMessage::KeepaliveAck", true};
    // The empty list gives this message the same interface as the others, so generic code can call
    // `fields()` without a special case.
    static constexpr auto fields() { return FieldList<>{}; }
    // With no members to compare, two acknowledgements are always equal.
    friend bool operator==(const KeepaliveAck&, const KeepaliveAck&) = default;
};

// Declares a message whose only field is the session it concerns.
#define ZUVO_SESSION_ID_MESSAGE(Name, Index, Tag)                                                  \
    struct Name {                                                                                  \
        Uuid session_id;                                                                           \
        static constexpr std::size_t index = Index;                                                \
        static constexpr std::string_view tag = Tag;                                               \
        static constexpr RecordInfo record_info{"ServerMessage::" #Name, true};                    \
        static constexpr auto fields() { return FieldList{req("session_id", &Name::session_id)}; } \
        friend bool operator==(const Name&, const Name&) = default;                                \
    }

// A session that was just created.
struct SessionCreated {
    // The full session record, the same type that SessionList holds, so a client can add it to its
    // list without asking for the list again.
    SessionInfo session;
    static constexpr std::size_t index = 2;
    static constexpr std::string_view tag = "session_created";
    static constexpr RecordInfo record_info{"ServerMessage::SessionCreated", true};
    static constexpr auto fields() { return FieldList{req("session", &SessionCreated::session)}; }
    friend bool operator==(const SessionCreated&, const SessionCreated&) = default;
};

// Every session the daemon reports, in its order.
struct SessionList {
    // A full set and not a change: a session missing from it is no longer reported, so a client
    // replaces its list instead of merging. An empty list is valid.
    std::vector<SessionInfo> sessions;
    static constexpr std::size_t index = 13;
    static constexpr std::string_view tag = "session_list";
    static constexpr RecordInfo record_info{"ServerMessage::SessionList", true};
    static constexpr auto fields() { return FieldList{req("sessions", &SessionList::sessions)}; }
    friend bool operator==(const SessionList&, const SessionList&) = default;
};

// This client is now attached to, or no longer attached to, the session.
ZUVO_SESSION_ID_MESSAGE(Attached, 14, "attached");
// Expands to a struct with index 15, tag "detached" and record name "ServerMessage::Detached",
// which the preprocessor builds by joining the prefix with the stringised name. Renaming the
// struct therefore renames the record too, while the tag stays as written. The semicolon here ends
// the struct, since the macro body has none.
ZUVO_SESSION_ID_MESSAGE(Detached, 15, "detached");

// The new state of an existing session.
struct SessionUpdated {
    // Replaces the stored record as a whole; the id to look it up by has to come from this record,
    // because the message has no separate `session_id`.
    SessionInfo session;
    static constexpr std::size_t index = 20;
    static constexpr std::string_view tag = "session_updated";
    static constexpr RecordInfo record_info{"ServerMessage::SessionUpdated", true};
    static constexpr auto fields() { return FieldList{req("session", &SessionUpdated::session)}; }
    friend bool operator==(const SessionUpdated&, const SessionUpdated&) = default;
};

// The session's process has ended, with its exit status when it has one.
struct SessionCompleted {
    Uuid session_id;
    // None and 0 are different: 0 is a reported status, none means no status is known. Check for a
    // value before treating the session as having succeeded.
    std::optional<std::int32_t> exit_code;
    static constexpr std::size_t index = 21;
    static constexpr std::string_view tag = "session_completed";
    static constexpr RecordInfo record_info{"ServerMessage::SessionCompleted", true};
    static constexpr auto fields() {
        return FieldList{req("session_id", &SessionCompleted::session_id),
                         dflt("exit_code", &SessionCompleted::exit_code)};
    }
    friend bool operator==(const SessionCompleted&, const SessionCompleted&) = default;
};

// The session was killed; the daemon has no session with this id.
ZUVO_SESSION_ID_MESSAGE(SessionKilled, 25, "session_killed");
// Same shape as SessionKilled but a different meaning for the receiver: this one says that the id
// is not known, not that a kill took place. The macro is undefined after this last use because
// macros ignore namespaces and would otherwise leak into whatever includes the header.
ZUVO_SESSION_ID_MESSAGE(SessionUnknown, 26, "session_unknown");

#undef ZUVO_SESSION_ID_MESSAGE

// The session's whole new tag list.
struct SessionTagsUpdated {
    Uuid session_id;
    // Replaces the earlier tags. With ["a", "b"] stored and ["b"] received, "a" is gone; an empty
    // list clears them all.
    std::vector<std::string> tags;
    static constexpr std::size_t index = 27;
    static constexpr std::string_view tag = "session_tags_updated";
    static constexpr RecordInfo record_info{"ServerMessage::SessionTagsUpdated", true};
    static constexpr auto fields() {
        return FieldList{req("session_id", &SessionTagsUpdated::session_id),
                         req("tags", &SessionTagsUpdated::tags)};
    }
    friend bool operator==(const SessionTagsUpdated&, const SessionTagsUpdated&) = default;
};

// The agent running in the session has become idle.
struct AgentIdle {
    Uuid session_id;
    std::optional<Uuid> chat_id;
    std::optional<std::string> session_name;
    std::string working_dir;
    // Listed with `dflt` although it is a plain string, so "no detail" has no state of its own
    // here and shows as empty text. `chat_id` and `session_name` are optional and keep that
    // difference.
    std::string detail;
    static constexpr std::size_t index = 28;
    static constexpr std::string_view tag = "agent_idle";
    static constexpr RecordInfo record_info{"ServerMessage::AgentIdle", true};
    static constexpr auto fields() {
        return FieldList{
            req("session_id", &AgentIdle::session_id), dflt("chat_id", &AgentIdle::chat_id),
            dflt("session_name", &AgentIdle::session_name),
            req("working_dir", &AgentIdle::working_dir), dflt("detail", &AgentIdle::detail)};
    }
    friend bool operator==(const AgentIdle&, const AgentIdle&) = default;
};

// The claim on the session changed; none means nobody holds it.
struct SessionClaimed {
    Uuid session_id;
    // Separate from `claim_id`, and nothing in this struct makes the two present or absent
    // together, so test the one that is about to be read.
    std::optional<std::string> claimed_by;
    std::optional<std::string> claim_id;
    static constexpr std::size_t index = 29;
    static constexpr std::string_view tag = "session_claimed";
    static constexpr RecordInfo record_info{"ServerMessage::SessionClaimed", true};
    static constexpr auto fields() {
        return FieldList{req("session_id", &SessionClaimed::session_id),
                         dflt("claimed_by", &SessionClaimed::claimed_by),
                         dflt("claim_id", &SessionClaimed::claim_id)};
    }
    friend bool operator==(const SessionClaimed&, const SessionClaimed&) = default;
};

// A terminal session that was just opened at a client's request.
struct TerminalOpened {
    // The same payload as SessionCreated, told apart by tag and index (64 against 2). A client can
    // use the difference to switch to the terminal it asked for.
    SessionInfo session;
    static constexpr std::size_t index = 64;
    static constexpr std::string_view tag = "terminal_opened";
    static constexpr RecordInfo record_info{"ServerMessage::TerminalOpened", true};
    static constexpr auto fields() { return FieldList{req("session", &TerminalOpened::session)}; }
    friend bool operator==(const TerminalOpened&, const TerminalOpened&) = default;
};

} // namespace zuvo::protocol::msg
