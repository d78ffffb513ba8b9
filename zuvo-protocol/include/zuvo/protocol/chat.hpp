// Chat records: a chat, its attachments and their availability, the context listing an agent
// reads, the screens of a design chat, and what a client sends to change or feed a chat.
#pragma once

#include <zuvo/protocol/session.hpp>
#include <zuvo/protocol/wire.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::protocol {

enum class ChatWorkspaceKind { dedicated, notes, design };
template <> struct EnumTraits<ChatWorkspaceKind> {
    static constexpr std::string_view name = "ChatWorkspaceKind";
    static constexpr std::array<std::string_view, 3> names{"dedicated", "notes", "design"};
};

enum class ChatAttachmentKind { file, dir };
template <> struct EnumTraits<ChatAttachmentKind> {
    static constexpr std::string_view name = "ChatAttachmentKind";
    static constexpr std::array<std::string_view, 2> names{"file", "dir"};
};

enum class ChatAttachmentAvailability { local, fresh, cached, unavailable };
template <> struct EnumTraits<ChatAttachmentAvailability> {
    static constexpr std::string_view name = "ChatAttachmentAvailability";
    static constexpr std::array<std::string_view, 4> names{"local", "fresh", "cached",
                                                           "unavailable"};
};

// A file or folder attached to a chat as context.
struct ChatAttachment {
    Uuid id;
    std::optional<Uuid> node_id;
    std::string node_label;
    std::string path;
    ChatAttachmentKind kind = ChatAttachmentKind::file;
    Timestamp added_at;

    static constexpr RecordInfo record_info{"ChatAttachment"};
    static constexpr auto fields() {
        using A = ChatAttachment;
        return FieldList{
            req("id", &A::id),     opt("node_id", &A::node_id), req("node_label", &A::node_label),
            req("path", &A::path), req("kind", &A::kind),       req("added_at", &A::added_at)};
    }
    friend bool operator==(const ChatAttachment&, const ChatAttachment&) = default;
};

// How available one attachment is; its array form may end after `availability`.
struct ChatAttachmentStatus {
    ChatAttachment attachment;
    ChatAttachmentAvailability availability = ChatAttachmentAvailability::local;
    std::optional<Timestamp> cached_at;
    std::uint32_t file_count = 0;
    std::optional<std::string> message;

    static constexpr RecordInfo record_info{"ChatAttachmentStatus", false, true};
    static constexpr auto fields() {
        using S = ChatAttachmentStatus;
        return FieldList{req("attachment", &S::attachment), req("availability", &S::availability),
                         opt("cached_at", &S::cached_at), dflt("file_count", &S::file_count),
                         opt("message", &S::message)};
    }
    friend bool operator==(const ChatAttachmentStatus&, const ChatAttachmentStatus&) = default;
};

// One file of a context listing.
struct ChatContextFileEntry {
    std::string path;
    std::uint64_t size = 0;
    bool cached = false;

    static constexpr RecordInfo record_info{"ChatContextFileEntry"};
    static constexpr auto fields() {
        using F = ChatContextFileEntry;
        return FieldList{req("path", &F::path), req("size", &F::size), dflt("cached", &F::cached)};
    }
    friend bool operator==(const ChatContextFileEntry&, const ChatContextFileEntry&) = default;
};

// The context listing of one attachment, as an agent of the chat reads it.
struct ChatContextEntry {
    ChatAttachmentStatus status;
    std::vector<ChatContextFileEntry> files;
    bool truncated = false;

    static constexpr RecordInfo record_info{"ChatContextEntry"};
    static constexpr auto fields() {
        using E = ChatContextEntry;
        return FieldList{req("status", &E::status), req("files", &E::files),
                         dflt("truncated", &E::truncated)};
    }
    friend bool operator==(const ChatContextEntry&, const ChatContextEntry&) = default;
};

// One HTML screen of a design chat. The HTML is agent-written and untrusted.
struct ChatDesignScreen {
    std::string name;
    std::string html;

    static constexpr RecordInfo record_info{"ChatDesignScreen"};
    static constexpr auto fields() {
        return FieldList{req("name", &ChatDesignScreen::name),
                         req("html", &ChatDesignScreen::html)};
    }
    friend bool operator==(const ChatDesignScreen&, const ChatDesignScreen&) = default;
};

// One chat. `project_id` is the only key left out when none.
struct ChatInfo {
    Uuid id;
    std::optional<Uuid> project_id;
    std::string title;
    AgentProvider provider = AgentProvider::claude;
    std::optional<std::string> model;
    std::optional<std::string> permission_mode;
    // None: no explicit selection; an empty list: no server enabled.
    std::optional<std::vector<std::string>> mcp_servers;
    ChatWorkspaceKind workspace_kind = ChatWorkspaceKind::dedicated;
    std::string workspace_dir;
    std::optional<Uuid> session_id;
    std::vector<ChatAttachment> attachments;
    bool is_working = false;
    std::optional<Timestamp> last_answer_at;
    Timestamp created_at;
    Timestamp updated_at;

    static constexpr RecordInfo record_info{"ChatInfo"};
    static constexpr auto fields() {
        using C = ChatInfo;
        return FieldList{req("id", &C::id),
                         opt("project_id", &C::project_id).omit_when_none(),
                         req("title", &C::title),
                         req("provider", &C::provider),
                         opt("model", &C::model),
                         opt("permission_mode", &C::permission_mode),
                         opt("mcp_servers", &C::mcp_servers),
                         req("workspace_kind", &C::workspace_kind),
                         req("workspace_dir", &C::workspace_dir),
                         opt("session_id", &C::session_id),
                         dflt("attachments", &C::attachments),
                         req("is_working", &C::is_working),
                         opt("last_answer_at", &C::last_answer_at),
                         req("created_at", &C::created_at),
                         req("updated_at", &C::updated_at)};
    }
    friend bool operator==(const ChatInfo&, const ChatInfo&) = default;
};

// The changeable settings of a chat, as a client sends them (each key null when none).
struct ChatSettings {
    std::optional<std::string> model;
    std::optional<std::string> permission_mode;
    std::optional<std::vector<std::string>> mcp_servers;

    static constexpr RecordInfo record_info{"ChatSettings"};
    static constexpr auto fields() {
        using S = ChatSettings;
        return FieldList{opt("model", &S::model), opt("permission_mode", &S::permission_mode),
                         opt("mcp_servers", &S::mcp_servers)};
    }
    friend bool operator==(const ChatSettings&, const ChatSettings&) = default;
};

// A file or folder a client asks to attach to a chat.
struct ChatAttachmentInput {
    std::optional<Uuid> node_id;
    std::optional<std::string> node_label;
    std::string path;
    ChatAttachmentKind kind = ChatAttachmentKind::file;

    static constexpr RecordInfo record_info{"ChatAttachmentInput"};
    static constexpr auto fields() {
        using I = ChatAttachmentInput;
        return FieldList{opt("node_id", &I::node_id), opt("node_label", &I::node_label),
                         req("path", &I::path), req("kind", &I::kind)};
    }
    friend bool operator==(const ChatAttachmentInput&, const ChatAttachmentInput&) = default;
};

// A file pasted into a chat message; `data` travels as base64 text.
struct ChatFileUpload {
    std::string name;
    Bytes data;

    static constexpr RecordInfo record_info{"ChatFileUpload"};
    static constexpr auto fields() {
        return FieldList{req("name", &ChatFileUpload::name), req("data", &ChatFileUpload::data)};
    }
    friend bool operator==(const ChatFileUpload&, const ChatFileUpload&) = default;
};

} // namespace zuvo::protocol
