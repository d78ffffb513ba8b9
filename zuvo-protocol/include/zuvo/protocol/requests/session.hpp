// Requests about sessions, directories, session output and terminals.
#pragma once

#include <zuvo/protocol/session.hpp>
#include <zuvo/protocol/wire.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::protocol::request {

// Declares a request whose only field is the session it names.
#define ZUVO_SESSION_ID_REQUEST(Name, Tag)                                                         \
    struct Name {                                                                                  \
        Uuid session_id;                                                                           \
        static constexpr std::string_view tag = Tag;                                               \
        static constexpr RecordInfo record_info{"ClientMessage::" #Name, true};                    \
        static constexpr auto fields() { return FieldList{req("session_id", &Name::session_id)}; } \
        friend bool operator==(const Name&, const Name&) = default;                                \
    }

// Starts a terminal or agent session.
struct NewSession {
    std::string working_dir;
    // Required and preset, so a caller who wants an agent session has to change it; setting
    // provider alone does not.
    SessionMode mode = SessionMode::pty;
    std::optional<std::string> name;
    // None and an empty list are different values: none is written as null, an empty list as a
    // list without entries.
    std::optional<std::vector<std::string>> arguments;
    std::optional<std::string> command;
    std::optional<Uuid> project_id;
    std::optional<std::string> run_as_user;
    // A Uuid here, while the notes requests and CreateProject hold the node as text.
    std::optional<Uuid> node_id;
    // cols comes before rows here, but ResizePty declares rows first. Both are 16-bit numbers, so
    // a swap compiles; set them by name.
    std::optional<std::uint16_t> cols;
    std::optional<std::uint16_t> rows;
    // Sent in each request, also when mode is pty, because the field is required and has no none
    // state.
    AgentProvider provider = AgentProvider::claude;
    std::optional<std::string> resume_id;
    bool hidden = false;
    std::vector<std::string> tags;

    static constexpr std::string_view tag = "new_session";
    static constexpr RecordInfo record_info{"ClientMessage::NewSession", true};
    static constexpr auto fields() {
        using R = NewSession;
        // All fourteen keys are present in each message: the five required ones with their values
        // and the nine optional ones as null when none. A new member has to be added here too, or
        // it will not be listed for the wire.
        return FieldList{req("working_dir", &R::working_dir),
                         req("mode", &R::mode),
                         opt("name", &R::name),
                         opt("arguments", &R::arguments),
                         opt("command", &R::command),
                         opt("project_id", &R::project_id),
                         opt("run_as_user", &R::run_as_user),
                         opt("node_id", &R::node_id),
                         opt("cols", &R::cols),
                         opt("rows", &R::rows),
                         req("provider", &R::provider),
                         opt("resume_id", &R::resume_id),
                         req("hidden", &R::hidden),
                         req("tags", &R::tags)};
    }
    friend bool operator==(const NewSession&, const NewSession&) = default;
};

// The macro turns its first argument into text, so record_info reads "ClientMessage::Attach" here.
// The tag cannot be derived that way and is passed separately. The macro ends at the closing
// brace, so the semicolon on this line completes the struct.
ZUVO_SESSION_ID_REQUEST(Attach, "attach");
ZUVO_SESSION_ID_REQUEST(Detach, "detach");
// The tag is typed by hand next to the name, and nothing checks that the two agree; a wrong tag
// compiles and sends a different message.
ZUVO_SESSION_ID_REQUEST(OpenSession, "open_session");
ZUVO_SESSION_ID_REQUEST(CloseSession, "close_session");

// Delivers text input to a session. The input is the user's keystrokes: hidden in debug output.
struct SendInput {
    Uuid session_id;
    std::string input;
    // When none, the key is left out of the message rather than written as null, unlike most
    // optionals in these requests.
    std::optional<std::string> connection_id;

    static constexpr std::string_view tag = "send_input";
    static constexpr RecordInfo record_info{"ClientMessage::SendInput", true};
    static constexpr auto fields() {
        // secret() covers input alone; session_id and connection_id still appear in debug output.
        // Removing it would print what the user types.
        return FieldList{req("session_id", &SendInput::session_id),
                         req("input", &SendInput::input).secret(),
                         opt("connection_id", &SendInput::connection_id).omit_when_none()};
    }
    friend bool operator==(const SendInput&, const SendInput&) = default;
};

struct ListSessions {
    static constexpr std::string_view tag = "list_sessions";
    static constexpr RecordInfo record_info{"ClientMessage::ListSessions", true};
    static constexpr auto fields() { return FieldList<>{}; }
    friend bool operator==(const ListSessions&, const ListSessions&) = default;
};

// Identical to CloseSession apart from name and tag, so choosing the right type is what decides
// between closing and killing.
ZUVO_SESSION_ID_REQUEST(KillSession, "kill_session");

// Takes over a running agent process as a session.
struct AdoptSession {
    // The default 0 is only a starting value; the field is required and the caller has to put the
    // process id in.
    std::uint32_t pid = 0;
    std::optional<std::string> name;
    std::optional<std::string> working_dir;

    static constexpr std::string_view tag = "adopt_session";
    static constexpr RecordInfo record_info{"ClientMessage::AdoptSession", true};
    static constexpr auto fields() {
        // Only pid is required. With nothing else set, name and working_dir are written as null.
        return FieldList{req("pid", &AdoptSession::pid), opt("name", &AdoptSession::name),
                         opt("working_dir", &AdoptSession::working_dir)};
    }
    friend bool operator==(const AdoptSession&, const AdoptSession&) = default;
};

struct ListDirectory {
    std::string path;

    static constexpr std::string_view tag = "list_directory";
    static constexpr RecordInfo record_info{"ClientMessage::ListDirectory", true};
    // The path is the only key; the message names neither a node nor a session that the path could
    // be relative to.
    static constexpr auto fields() { return FieldList{req("path", &ListDirectory::path)}; }
    friend bool operator==(const ListDirectory&, const ListDirectory&) = default;
};

struct CreateDirectory {
    std::string path;

    static constexpr std::string_view tag = "create_directory";
    static constexpr RecordInfo record_info{"ClientMessage::CreateDirectory", true};
    static constexpr auto fields() { return FieldList{req("path", &CreateDirectory::path)}; }
    friend bool operator==(const CreateDirectory&, const CreateDirectory&) = default;
};

struct RenameSession {
    Uuid session_id;
    std::string name;

    static constexpr std::string_view tag = "rename_session";
    static constexpr RecordInfo record_info{"ClientMessage::RenameSession", true};
    static constexpr auto fields() {
        return FieldList{req("session_id", &RenameSession::session_id),
                         req("name", &RenameSession::name)};
    }
    friend bool operator==(const RenameSession&, const RenameSession&) = default;
};

struct TagSession {
    Uuid session_id;
    // Required, so clearing is expressed by an empty list and there is no none state.
    std::vector<std::string> tags;

    static constexpr std::string_view tag = "tag_session";
    static constexpr RecordInfo record_info{"ClientMessage::TagSession", true};
    static constexpr auto fields() {
        return FieldList{req("session_id", &TagSession::session_id),
                         req("tags", &TagSession::tags)};
    }
    friend bool operator==(const TagSession&, const TagSession&) = default;
};

// Marks whether a session waits for the user.
struct SetSessionAttention {
    Uuid session_id;
    bool waiting = false;
    // reason and prompt are independent of waiting: the type allows them with waiting false, and
    // allows waiting true without them.
    std::optional<std::string> reason;
    std::optional<std::string> prompt;

    static constexpr std::string_view tag = "set_session_attention";
    static constexpr RecordInfo record_info{"ClientMessage::SetSessionAttention", true};
    static constexpr auto fields() {
        using R = SetSessionAttention;
        return FieldList{req("session_id", &R::session_id), req("waiting", &R::waiting),
                         opt("reason", &R::reason), opt("prompt", &R::prompt)};
    }
    friend bool operator==(const SetSessionAttention&, const SetSessionAttention&) = default;
};

// Claims a session for this client.
struct ClaimSession {
    Uuid session_id;
    std::optional<std::string> client_name;
    std::optional<std::string> connection_id;
    // A plain list rather than an optional: having no earlier connections to name is an empty
    // list, and the key is still written.
    std::vector<std::string> reclaim_connection_ids;
    // Starts as false, so forcing a claim takes a deliberate choice by the caller.
    bool force = false;

    static constexpr std::string_view tag = "claim_session";
    static constexpr RecordInfo record_info{"ClientMessage::ClaimSession", true};
    static constexpr auto fields() {
        using R = ClaimSession;
        // A minimal claim is written with session_id, a null client_name, an empty reclaim list
        // and force false. connection_id is the one key that goes missing when none.
        return FieldList{req("session_id", &R::session_id), opt("client_name", &R::client_name),
                         opt("connection_id", &R::connection_id).omit_when_none(),
                         req("reclaim_connection_ids", &R::reclaim_connection_ids),
                         req("force", &R::force)};
    }
    friend bool operator==(const ClaimSession&, const ClaimSession&) = default;
};

// Delivers input to a session's terminal. The data is the user's keystrokes: hidden in debug
// output.
struct SendPtyInput {
    Uuid session_id;
    // The key is data here but input in SendInput. The members have the same types, yet the
    // messages are not interchangeable.
    std::string data;
    std::optional<std::string> connection_id;

    static constexpr std::string_view tag = "send_pty_input";
    static constexpr RecordInfo record_info{"ClientMessage::SendPtyInput", true};
    static constexpr auto fields() {
        return FieldList{req("session_id", &SendPtyInput::session_id),
                         req("data", &SendPtyInput::data).secret(),
                         opt("connection_id", &SendPtyInput::connection_id).omit_when_none()};
    }
    friend bool operator==(const SendPtyInput&, const SendPtyInput&) = default;
};

struct ResizePty {
    Uuid session_id;
    // A Uuid, unlike the text request_id of the notes requests and SaveSessionFile.
    Uuid request_id;
    // rows is declared before cols, the reverse of NewSession. Positional values for an 80 by 24
    // terminal are therefore 24, then 80.
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
    std::optional<std::string> connection_id;

    static constexpr std::string_view tag = "resize_pty";
    static constexpr RecordInfo record_info{"ClientMessage::ResizePty", true};
    static constexpr auto fields() {
        using R = ResizePty;
        return FieldList{req("session_id", &R::session_id), req("request_id", &R::request_id),
                         req("rows", &R::rows), req("cols", &R::cols),
                         opt("connection_id", &R::connection_id).omit_when_none()};
    }
    friend bool operator==(const ResizePty&, const ResizePty&) = default;
};

// Starts receiving a session's output, from `from_seq` when given.
struct SubscribeOutput {
    Uuid session_id;
    // None and 0 differ: 0 asks for output from sequence number 0, while none names no starting
    // point and is written as null.
    std::optional<std::uint64_t> from_seq;

    static constexpr std::string_view tag = "subscribe_output";
    static constexpr RecordInfo record_info{"ClientMessage::SubscribeOutput", true};
    static constexpr auto fields() {
        return FieldList{req("session_id", &SubscribeOutput::session_id),
                         opt("from_seq", &SubscribeOutput::from_seq)};
    }
    friend bool operator==(const SubscribeOutput&, const SubscribeOutput&) = default;
};

// The counterpart of SubscribeOutput. It names only the session, so it cannot single out a
// subscription by its from_seq.
ZUVO_SESSION_ID_REQUEST(UnsubscribeOutput, "unsubscribe_output");

// Opens a plain terminal running a command.
struct OpenTerminal {
    std::string working_dir;
    // Required, while NewSession leaves its command optional.
    std::string command;
    std::optional<std::vector<std::string>> args;
    std::optional<std::string> name;

    static constexpr std::string_view tag = "open_terminal";
    static constexpr RecordInfo record_info{"ClientMessage::OpenTerminal", true};
    static constexpr auto fields() {
        // The wire key is args, not arguments as in NewSession, so the field lists of the two
        // cannot be shared. args and name are written as null when none.
        return FieldList{req("working_dir", &OpenTerminal::working_dir),
                         req("command", &OpenTerminal::command), opt("args", &OpenTerminal::args),
                         opt("name", &OpenTerminal::name)};
    }
    friend bool operator==(const OpenTerminal&, const OpenTerminal&) = default;
};

// The helper macro is undefined right after this, which keeps it from leaking into files that
// include this header. Further requests with only a session_id have to be declared above that
// point to use it.
ZUVO_SESSION_ID_REQUEST(ExportSession, "export_session");

#undef ZUVO_SESSION_ID_REQUEST

} // namespace zuvo::protocol::request
