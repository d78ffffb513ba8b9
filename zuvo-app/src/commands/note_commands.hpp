// Bodies of the notes commands: the vault of a node (list, read, write, create, upload, delete,
// rename, copy, search) and its settings and synchronisation. Each passes its texts on unchanged,
// queues one request on the live connection and answers null at once; the daemon's answers reach
// the page as events. None writes a log record. The storage keys of a settings change travel
// only in its request, through the check that keeps secrets off unprotected connections.
#pragma once

#include "commands/dispatcher.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace zuvo::app::commands {

using NoteTask = boost::asio::awaitable<CommandReply>;
using NoteText = std::optional<std::string>;

NoteTask list_notes_cmd(CommandContext ctx, NoteText node_id);
NoteTask read_note_cmd(CommandContext ctx, std::string path, NoteText node_id);
NoteTask read_note_binary_cmd(CommandContext ctx, std::string path, NoteText node_id);
NoteTask write_note_cmd(CommandContext ctx, std::string path, std::string content,
                        NoteText base_sha256, NoteText node_id);
NoteTask create_note_cmd(CommandContext ctx, std::string path, std::string request_id,
                         NoteText node_id);
NoteTask upload_note_cmd(CommandContext ctx, std::string path, std::string data_base64,
                         std::string request_id, NoteText node_id);
NoteTask delete_note_cmd(CommandContext ctx, std::string path, std::string request_id,
                         NoteText node_id);
NoteTask rename_note_cmd(CommandContext ctx, std::string from, std::string to,
                         std::string request_id, NoteText node_id);
NoteTask copy_note_cmd(CommandContext ctx, std::string from, std::string to, std::string request_id,
                       NoteText node_id);
NoteTask create_folder_cmd(CommandContext ctx, std::string path, std::string request_id,
                           NoteText node_id);
NoteTask search_notes_cmd(CommandContext ctx, std::string query, std::string request_id,
                          NoteText node_id);

NoteTask get_notes_settings_cmd(CommandContext ctx, NoteText node_id);
NoteTask test_notes_s3_cmd(CommandContext ctx, NoteText node_id);
// `direction` must be exactly "pull", "push" or "both"; it is checked before the connection.
NoteTask sync_notes_cmd(CommandContext ctx, std::string direction, NoteText node_id);
NoteTask set_notes_settings_cmd(CommandContext ctx, bool enabled, std::string local_dir,
                                std::string user, std::string bucket, std::string endpoint,
                                std::string region, NoteText access_key, NoteText secret_key,
                                std::uint64_t sync_interval_secs, NoteText node_id);

} // namespace zuvo::app::commands
