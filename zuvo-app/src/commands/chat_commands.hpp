// Bodies of the chat commands and of the MCP server listing: each converts its arguments, builds
// one request and queues it on the live connection without waiting for the daemon. None of them
// writes a log record: chat requests carry message texts and pasted files.
#pragma once

#include "commands/dispatcher.hpp"
#include "commands/records.hpp"
#include "state/state.hpp"

#include <zuvo/protocol/chat.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::app::commands {

using ChatTask = boost::asio::awaitable<CommandReply>;

// Limits of the files pasted into one chat message (decoded bytes).
inline constexpr std::size_t max_pasted_files = 16;
inline constexpr std::size_t max_pasted_file_bytes = 10 * 1024 * 1024;
inline constexpr std::size_t max_pasted_message_bytes = 32 * 1024 * 1024;

// Decodes the pasted files under the limits: the count first (before any decoding), then per
// file its base64, its size and the running total. Only the per-file texts name a file.
util::Result<std::vector<protocol::ChatFileUpload>>
decode_chat_files(std::vector<ChatFileUploadInput> files);

ChatTask mcp_servers_list_cmd(CommandContext ctx, std::optional<std::string> working_dir);
ChatTask chat_design_screens_cmd(CommandContext ctx, std::string chat_id);
ChatTask chat_attachment_statuses_cmd(CommandContext ctx, std::string chat_id, bool refresh);
ChatTask chat_remove_attachments_cmd(CommandContext ctx, std::string chat_id,
                                     std::vector<std::string> attachment_ids);
ChatTask chat_add_attachments_cmd(CommandContext ctx, std::string chat_id,
                                  std::vector<protocol::ChatAttachmentInput> items);
ChatTask chat_update_settings_cmd(CommandContext ctx, std::string chat_id,
                                  protocol::ChatSettings settings);
ChatTask chat_stop_cmd(CommandContext ctx, std::string chat_id);
ChatTask chat_approve_permissions_cmd(
    CommandContext ctx, std::string chat_id, std::vector<std::string> request_ids,
    std::optional<std::map<std::string, std::map<std::string, std::string>>> answers);
ChatTask chat_send_cmd(CommandContext ctx, std::string chat_id, std::string text,
                       std::vector<std::string> linked_notes,
                       std::vector<ChatFileUploadInput> files);
ChatTask chat_delete_cmd(CommandContext ctx, std::string chat_id);
ChatTask chat_rename_cmd(CommandContext ctx, std::string chat_id, std::string title);
ChatTask chat_open_cmd(CommandContext ctx, std::string chat_id);
ChatTask chat_create_cmd(CommandContext ctx, std::string title,
                         std::optional<std::string> project_id, protocol::AgentProvider provider,
                         protocol::ChatSettings settings,
                         protocol::ChatWorkspaceKind workspace_kind,
                         std::optional<std::string> workspace_dir,
                         std::optional<std::vector<protocol::ChatAttachmentInput>> attachments);
ChatTask chat_list_cmd(CommandContext ctx);

} // namespace zuvo::app::commands
