// Server messages about chats (records, attachments, context, design screens, transcripts),
// the MCP servers a chat can use, and the events of a running agent.
#pragma once

#include <zuvo/protocol/agent.hpp>
#include <zuvo/protocol/chat.hpp>
#include <zuvo/protocol/mcp.hpp>
#include <zuvo/protocol/wire.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zuvo::protocol::msg {

// Every chat; the answer to "list_chats".
struct ChatList {
    std::vector<ChatInfo> chats;
    static constexpr std::size_t index = 3;
    static constexpr std::string_view tag = "chat_list";
    static constexpr RecordInfo record_info{"ServerMessage::ChatList", true};
    static constexpr auto fields() { return FieldList{req("chats", &ChatList::chats)}; }
    friend bool operator==(const ChatList&, const ChatList&) = default;
};

// Declares a message whose only field is one whole chat record.
#define ZUVO_CHAT_MESSAGE(Name, Index, Tag)                                                        \
    struct Name {                                                                                  \
        ChatInfo chat;                                                                             \
        static constexpr std::size_t index = Index;                                                \
        static constexpr std::string_view tag = Tag;                                               \
        static constexpr RecordInfo record_info{"ServerMessage::" #Name, true};                    \
        static constexpr auto fields() { return FieldList{req("chat", &Name::chat)}; }             \
        friend bool operator==(const Name&, const Name&) = default;                                \
    }

// A new chat (the answer to "create_chat"), and a chat after a change.
ZUVO_CHAT_MESSAGE(ChatCreated, 4, "chat_created");
ZUVO_CHAT_MESSAGE(ChatUpdated, 5, "chat_updated");

#undef ZUVO_CHAT_MESSAGE

// A chat that no longer exists.
struct ChatDeleted {
    Uuid chat_id;
    static constexpr std::size_t index = 6;
    static constexpr std::string_view tag = "chat_deleted";
    static constexpr RecordInfo record_info{"ServerMessage::ChatDeleted", true};
    static constexpr auto fields() { return FieldList{req("chat_id", &ChatDeleted::chat_id)}; }
    friend bool operator==(const ChatDeleted&, const ChatDeleted&) = default;
};

// The availability of every attachment of one chat.
struct ChatAttachmentStatuses {
    Uuid chat_id;
    std::vector<ChatAttachmentStatus> statuses;
    static constexpr std::size_t index = 7;
    static constexpr std::string_view tag = "chat_attachment_statuses";
    static constexpr RecordInfo record_info{"ServerMessage::ChatAttachmentStatuses", true};
    static constexpr auto fields() {
        return FieldList{req("chat_id", &ChatAttachmentStatuses::chat_id),
                         req("statuses", &ChatAttachmentStatuses::statuses)};
    }
    friend bool operator==(const ChatAttachmentStatuses&, const ChatAttachmentStatuses&) = default;
};

// The HTML screens of one design chat (agent-written, untrusted).
struct ChatDesignScreens {
    Uuid chat_id;
    std::vector<ChatDesignScreen> screens;
    static constexpr std::size_t index = 8;
    static constexpr std::string_view tag = "chat_design_screens";
    static constexpr RecordInfo record_info{"ServerMessage::ChatDesignScreens", true};
    static constexpr auto fields() {
        return FieldList{req("chat_id", &ChatDesignScreens::chat_id),
                         req("screens", &ChatDesignScreens::screens)};
    }
    friend bool operator==(const ChatDesignScreens&, const ChatDesignScreens&) = default;
};

// Every attachment of one chat with its status and, for a folder, its files.
struct ChatContextListing {
    Uuid chat_id;
    std::vector<ChatContextEntry> entries;
    static constexpr std::size_t index = 9;
    static constexpr std::string_view tag = "chat_context_listing";
    static constexpr RecordInfo record_info{"ServerMessage::ChatContextListing", true};
    static constexpr auto fields() {
        return FieldList{req("chat_id", &ChatContextListing::chat_id),
                         req("entries", &ChatContextListing::entries)};
    }
    friend bool operator==(const ChatContextListing&, const ChatContextListing&) = default;
};

// One attached file; `stale` when its node is offline and `content` is the cached copy.
struct ChatContextFile {
    Uuid chat_id;
    std::string path;
    std::string content;
    bool stale = false;
    std::optional<Timestamp> cached_at;
    static constexpr std::size_t index = 10;
    static constexpr std::string_view tag = "chat_context_file";
    static constexpr RecordInfo record_info{"ServerMessage::ChatContextFile", true};
    static constexpr auto fields() {
        using F = ChatContextFile;
        return FieldList{req("chat_id", &F::chat_id), req("path", &F::path),
                         req("content", &F::content), req("stale", &F::stale),
                         dflt("cached_at", &F::cached_at)};
    }
    friend bool operator==(const ChatContextFile&, const ChatContextFile&) = default;
};

// The MCP servers found for a working directory.
struct McpServerList {
    std::vector<McpServerInfo> servers;
    static constexpr std::size_t index = 11;
    static constexpr std::string_view tag = "mcp_server_list";
    static constexpr RecordInfo record_info{"ServerMessage::McpServerList", true};
    static constexpr auto fields() { return FieldList{req("servers", &McpServerList::servers)}; }
    friend bool operator==(const McpServerList&, const McpServerList&) = default;
};

// A chat's record with a batch of its transcript: the whole transcript, or with `append` a
// continuation of what the client holds.
struct ChatHistory {
    ChatInfo chat;
    std::vector<std::string> lines;
    bool append = false;
    static constexpr std::size_t index = 12;
    static constexpr std::string_view tag = "chat_history";
    static constexpr RecordInfo record_info{"ServerMessage::ChatHistory", true};
    static constexpr auto fields() {
        return FieldList{req("chat", &ChatHistory::chat), req("lines", &ChatHistory::lines),
                         req("append", &ChatHistory::append)};
    }
    friend bool operator==(const ChatHistory&, const ChatHistory&) = default;
};

// One event of a running agent. The event carries its own "type" inside `event`.
struct AgentEvent {
    Uuid run_id;
    protocol::AgentEvent event;
    static constexpr std::size_t index = 116;
    static constexpr std::string_view tag = "agent_event";
    static constexpr RecordInfo record_info{"ServerMessage::AgentEvent", true};
    static constexpr auto fields() {
        return FieldList{req("run_id", &AgentEvent::run_id), req("event", &AgentEvent::event)};
    }
    friend bool operator==(const AgentEvent&, const AgentEvent&) = default;
};

} // namespace zuvo::protocol::msg
