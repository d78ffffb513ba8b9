// Requests about chats: listing, creating and changing chats, their messages, attachments,
// design screens and context, and the MCP servers a chat can use.
#pragma once

#include <zuvo/protocol/chat.hpp>
#include <zuvo/protocol/session.hpp>
#include <zuvo/protocol/wire.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::protocol::request {

// Takes no filter, so the message is {"type":"list_chats"} and nothing else. The sixteen requests
// declared in this header hold variant numbers 8 to 23 in `ClientMessageVariant`, counted from
// zero and in this same order.
struct ListChats {
    static constexpr std::string_view tag = "list_chats";
    static constexpr RecordInfo record_info{"ClientMessage::ListChats", true};
    static constexpr auto fields() { return FieldList<>{}; }
    friend bool operator==(const ListChats&, const ListChats&) = default;
};

// Creates a chat; without a project the `project_id` key is left out.
struct CreateChat {
    std::string title;
    std::optional<Uuid> project_id;
    // This and `workspace_kind` have starting values, so a caller that sets only a title still
    // sends a definite provider, claude, and a dedicated workspace. The two are listed with `req`,
    // unlike the optional settings around them.
    AgentProvider provider = AgentProvider::claude;
    std::optional<std::string> model;
    std::optional<std::string> permission_mode;
    // Three states can be told apart: none, an empty list, and a list of names. Do not fold an
    // empty list into none, since the optional then holds no value and the choice of naming zero
    // servers is lost.
    std::optional<std::vector<std::string>> mcp_servers;
    ChatWorkspaceKind workspace_kind = ChatWorkspaceKind::dedicated;
    std::optional<std::string> workspace_dir;
    std::vector<ChatAttachmentInput> attachments;

    static constexpr std::string_view tag = "create_chat";
    static constexpr RecordInfo record_info{"ClientMessage::CreateChat", true};
    static constexpr auto fields() {
        using R = CreateChat;
        // The order of this list is the order of the keys in the JSON, after "type". "project_id"
        // alone carries `omit_when_none()`; the other optional fields are plain `opt` and do not
        // share that behaviour. A member added to the struct but not to this list still takes part
        // in `operator==`, yet would never reach the wire.
        return FieldList{req("title", &R::title),
                         opt("project_id", &R::project_id).omit_when_none(),
                         req("provider", &R::provider),
                         opt("model", &R::model),
                         opt("permission_mode", &R::permission_mode),
                         opt("mcp_servers", &R::mcp_servers),
                         req("workspace_kind", &R::workspace_kind),
                         opt("workspace_dir", &R::workspace_dir),
                         req("attachments", &R::attachments)};
    }
    friend bool operator==(const CreateChat&, const CreateChat&) = default;
};

// Declares a request whose only field is the chat it names.
#define ZUVO_CHAT_ID_REQUEST(Name, Tag)                                                            \
    struct Name {                                                                                  \
        Uuid chat_id;                                                                              \
        static constexpr std::string_view tag = Tag;                                               \
        static constexpr RecordInfo record_info{"ClientMessage::" #Name, true};                    \
        static constexpr auto fields() { return FieldList{req("chat_id", &Name::chat_id)}; }       \
        friend bool operator==(const Name&, const Name&) = default;                                \
    }

// Expands to a struct `OpenChat` whose tag is "open_chat". `#Name` turns the first argument into
// text, and the neighbouring literals join to give "ClientMessage::OpenChat". The macro body ends
// without a semicolon, so each use supplies its own. Uses have to come before the `#undef` at the
// end of the header, which keeps the macro from reaching files that include this one.
ZUVO_CHAT_ID_REQUEST(OpenChat, "open_chat");

struct RenameChat {
    Uuid chat_id;
    // Must be valid UTF-8, or `serialize` returns a failure instead of text. The type itself
    // accepts an empty title.
    std::string title;

    static constexpr std::string_view tag = "rename_chat";
    static constexpr RecordInfo record_info{"ClientMessage::RenameChat", true};
    static constexpr auto fields() {
        return FieldList{req("chat_id", &RenameChat::chat_id), req("title", &RenameChat::title)};
    }
    friend bool operator==(const RenameChat&, const RenameChat&) = default;
};

// The settings travel as one nested object under "settings", beside "chat_id" and not merged with
// it, so keys inside `ChatSettings` cannot clash with those of the request.
struct UpdateChatSettings {
    Uuid chat_id;
    ChatSettings settings;

    static constexpr std::string_view tag = "update_chat_settings";
    static constexpr RecordInfo record_info{"ClientMessage::UpdateChatSettings", true};
    static constexpr auto fields() {
        return FieldList{req("chat_id", &UpdateChatSettings::chat_id),
                         req("settings", &UpdateChatSettings::settings)};
    }
    friend bool operator==(const UpdateChatSettings&, const UpdateChatSettings&) = default;
};

// Lists the MCP servers configured for a directory.
struct ListMcpServers {
    // None means that no directory is named, which is not the same value as an empty string. The
    // request is about a directory and has no chat id, so it can be sent before any chat exists.
    std::optional<std::string> working_dir;

    static constexpr std::string_view tag = "list_mcp_servers";
    static constexpr RecordInfo record_info{"ClientMessage::ListMcpServers", true};
    static constexpr auto fields() {
        return FieldList{opt("working_dir", &ListMcpServers::working_dir)};
    }
    friend bool operator==(const ListMcpServers&, const ListMcpServers&) = default;
};

// Same shape as `OpenChat`, though a distinct C++ type with its own tag. An overload or visitor
// can therefore tell the two apart, and a chat id cannot turn an open into a delete by accident of
// layout.
ZUVO_CHAT_ID_REQUEST(DeleteChat, "delete_chat");

struct SendChatMessage {
    Uuid chat_id;
    std::string text;
    std::vector<std::string> linked_notes;
    // Base64 writes four characters for every three bytes, so a 3000-byte file takes 4000
    // characters of the message. The files are held in memory in that form and then copied into
    // one JSON string, which makes large pastes costly.
    std::vector<ChatFileUpload> files; // pasted files, as base64

    static constexpr std::string_view tag = "send_chat_message";
    static constexpr RecordInfo record_info{"ClientMessage::SendChatMessage", true};
    static constexpr auto fields() {
        using R = SendChatMessage;
        return FieldList{req("chat_id", &R::chat_id), req("text", &R::text),
                         req("linked_notes", &R::linked_notes), req("files", &R::files)};
    }
    friend bool operator==(const SendChatMessage&, const SendChatMessage&) = default;
};

// Answers pending permission requests of a chat's agent.
struct ApproveChatPermissions {
    Uuid chat_id;
    std::vector<std::string> request_ids;
    // A map from text to a map from text to text. Both levels are ordered by key, so the output
    // does not depend on the order of insertion, and a key can occur only once at each level.
    // `request_ids`, as a vector, keeps the caller's order and any repeats. Nothing in the type
    // ties the two together, so the caller has to keep them consistent.
    std::map<std::string, std::map<std::string, std::string>> answers;

    static constexpr std::string_view tag = "approve_chat_permissions";
    static constexpr RecordInfo record_info{"ClientMessage::ApproveChatPermissions", true};
    static constexpr auto fields() {
        using R = ApproveChatPermissions;
        return FieldList{req("chat_id", &R::chat_id), req("request_ids", &R::request_ids),
                         req("answers", &R::answers)};
    }
    friend bool operator==(const ApproveChatPermissions&, const ApproveChatPermissions&) = default;
};

ZUVO_CHAT_ID_REQUEST(StopChat, "stop_chat");

struct AddChatAttachments {
    Uuid chat_id;
    // Uses the same `ChatAttachmentInput` as `CreateChat::attachments`, so attachments can be
    // given when a chat is made or added later in the same form.
    std::vector<ChatAttachmentInput> items;

    static constexpr std::string_view tag = "add_chat_attachments";
    static constexpr RecordInfo record_info{"ClientMessage::AddChatAttachments", true};
    static constexpr auto fields() {
        return FieldList{req("chat_id", &AddChatAttachments::chat_id),
                         req("items", &AddChatAttachments::items)};
    }
    friend bool operator==(const AddChatAttachments&, const AddChatAttachments&) = default;
};

struct RemoveChatAttachments {
    Uuid chat_id;
    // Removal goes by attachment id, while adding takes `ChatAttachmentInput` items. A caller
    // therefore needs the ids of existing attachments and cannot reuse the items it once sent.
    std::vector<Uuid> attachment_ids;

    static constexpr std::string_view tag = "remove_chat_attachments";
    static constexpr RecordInfo record_info{"ClientMessage::RemoveChatAttachments", true};
    static constexpr auto fields() {
        return FieldList{req("chat_id", &RemoveChatAttachments::chat_id),
                         req("attachment_ids", &RemoveChatAttachments::attachment_ids)};
    }
    friend bool operator==(const RemoveChatAttachments&, const RemoveChatAttachments&) = default;
};

struct GetChatAttachmentStatuses {
    Uuid chat_id;
    // A plain bool has no unset state: a caller that does not touch it sends false, and has to ask
    // for a refresh explicitly.
    bool refresh = false;

    static constexpr std::string_view tag = "get_chat_attachment_statuses";
    static constexpr RecordInfo record_info{"ClientMessage::GetChatAttachmentStatuses", true};
    static constexpr auto fields() {
        return FieldList{req("chat_id", &GetChatAttachmentStatuses::chat_id),
                         req("refresh", &GetChatAttachmentStatuses::refresh)};
    }
    friend bool operator==(const GetChatAttachmentStatuses&,
                           const GetChatAttachmentStatuses&) = default;
};

ZUVO_CHAT_ID_REQUEST(GetChatDesignScreens, "get_chat_design_screens");

// Reads one file of a chat's context, on the node that holds it.
struct ReadChatContextFile {
    Uuid chat_id;
    // Sent as JSON text, so a file name that is not valid UTF-8 cannot be requested: `serialize`
    // fails and there is no message to send.
    std::string path;
    std::optional<Uuid> node_id;

    static constexpr std::string_view tag = "read_chat_context_file";
    static constexpr RecordInfo record_info{"ClientMessage::ReadChatContextFile", true};
    static constexpr auto fields() {
        using R = ReadChatContextFile;
        return FieldList{req("chat_id", &R::chat_id), req("path", &R::path),
                         opt("node_id", &R::node_id)};
    }
    friend bool operator==(const ReadChatContextFile&, const ReadChatContextFile&) = default;
};

// The last use of the macro. It gives {"type":"list_chat_context"} followed by "chat_id", and
// names no node, unlike `ReadChatContextFile`, which has an optional one.
ZUVO_CHAT_ID_REQUEST(ListChatContext, "list_chat_context");

#undef ZUVO_CHAT_ID_REQUEST

} // namespace zuvo::protocol::request
