// Bodies of the file commands: any path of a node (`fs_…`), paths inside a project, chunked
// downloads to local files, uploads, and the local writes of page-held bytes (save to disk,
// clipboard staging). All but the downloads and the local writes queue one request and answer
// null; the daemon's answer reaches the page as an event.
#pragma once

#include "commands/dispatcher.hpp"

#include <zuvo/protocol/uuid.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zuvo::app::commands {

using FileTask = boost::asio::awaitable<CommandReply>;
using OptText = std::optional<std::string>;

// ---- any path of a node
FileTask fs_list_cmd(CommandContext ctx, OptText path, OptText node_id);
FileTask fs_read_text_cmd(CommandContext ctx, std::string path, OptText node_id);
FileTask fs_read_binary_cmd(CommandContext ctx, std::string path, OptText node_id);
FileTask fs_write_text_cmd(CommandContext ctx, std::string path, std::string content,
                           OptText base_sha256, OptText node_id);
FileTask fs_create_file_cmd(CommandContext ctx, std::string path, std::string request_id,
                            OptText node_id);
FileTask fs_create_dir_cmd(CommandContext ctx, std::string path, std::string request_id,
                           OptText node_id);
FileTask fs_move_cmd(CommandContext ctx, std::string from, std::string to, std::string request_id,
                     OptText node_id);
FileTask fs_copy_cmd(CommandContext ctx, std::string from, std::string to, std::string request_id,
                     OptText node_id);
FileTask fs_delete_cmd(CommandContext ctx, std::string path, std::string request_id,
                       OptText node_id);
FileTask fs_upload_cmd(CommandContext ctx, std::string path, std::string data_base64,
                       std::string request_id, OptText node_id);

// ---- paths inside a project
FileTask list_project_files_cmd(CommandContext ctx, std::string project_id, OptText path);
FileTask read_project_file_cmd(CommandContext ctx, std::string project_id, std::string path);
FileTask read_project_file_binary_cmd(CommandContext ctx, std::string project_id, std::string path);
FileTask write_project_file_cmd(CommandContext ctx, std::string project_id, std::string path,
                                std::string content, OptText base_sha256);
FileTask create_project_file_cmd(CommandContext ctx, std::string project_id, std::string path,
                                 std::string request_id);
FileTask create_project_directory_cmd(CommandContext ctx, std::string project_id, std::string path,
                                      std::string request_id);
FileTask move_project_entry_cmd(CommandContext ctx, std::string project_id, std::string from,
                                std::string to, std::string request_id);
FileTask copy_project_entry_cmd(CommandContext ctx, std::string project_id, std::string from,
                                std::string to, std::string request_id);
FileTask delete_project_entry_cmd(CommandContext ctx, std::string project_id, std::string path,
                                  std::string request_id);
FileTask watch_project_files_cmd(CommandContext ctx, std::string project_id);
FileTask unwatch_project_files_cmd(CommandContext ctx, std::string project_id);

// ---- chunked downloads
FileTask fs_download_to_path_cmd(CommandContext ctx, std::string src_path, std::string dest_path,
                                 OptText node_id);
FileTask fs_download_to_downloads_cmd(CommandContext ctx, std::string src_path,
                                      std::string filename, OptText node_id);
FileTask download_project_file_to_path_cmd(CommandContext ctx, std::string project_id,
                                           std::string src_path, std::string dest_path);
FileTask download_project_file_to_downloads_cmd(CommandContext ctx, std::string project_id,
                                                std::string src_path, std::string filename);

// ---- uploads and local writes
FileTask upload_host_file_cmd(CommandContext ctx, std::string project_id, std::string path,
                              std::string host_path, std::string request_id);
FileTask upload_project_file_cmd(CommandContext ctx, std::string project_id, std::string path,
                                 std::string data_base64, std::string request_id);
FileTask save_file_to_disk_cmd(CommandContext ctx, std::string path, std::string data_base64);
FileTask stage_clipboard_file_cmd(CommandContext ctx, std::string name, std::string data_base64);

// ---- parts the commands share, open to tests

// The largest file content an upload sends, in bytes.
inline constexpr std::uint64_t max_upload_bytes = 25ull * 1024 * 1024;
// The bytes asked for in one chunk of a download.
inline constexpr std::uint32_t download_chunk_bytes = 8u * 1024 * 1024;
// The most a download writes, whatever size the daemon gives.
inline constexpr std::uint64_t max_download_bytes = 64ull * 1024 * 1024 * 1024;

// The most a download whose first chunk gave `declared_total` may write: that total and one
// chunk more (a file growing meanwhile), at most `max_download_bytes`.
constexpr std::uint64_t download_ceiling(std::uint64_t declared_total) {
    return declared_total > max_download_bytes - download_chunk_bytes
               ? max_download_bytes
               : declared_total + download_chunk_bytes;
}

// An optional node id: none or "" is none; other text must be a UUID ("invalid node_id: …").
util::Result<std::optional<protocol::Uuid>> parse_node_id(const OptText& text);

// The last component of `name` read as a path, reduced to one safe file name (control
// characters shown as "_"); none when there is no usable component ("", "/", "..", ".").
std::optional<std::string> safe_file_name(std::string_view name);

// The private folder clipboard files are staged in: "$XDG_RUNTIME_DIR/zuvo-clipboard" when the
// runtime folder is set, else "{TMPDIR or /tmp}/zuvo-clipboard-{uid}". Created 0700; an existing
// one must be a real folder owned by this user and closed to others.
util::Result<std::filesystem::path> clipboard_staging_dir(const Host& host);

} // namespace zuvo::app::commands
