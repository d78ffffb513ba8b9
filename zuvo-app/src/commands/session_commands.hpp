// Bodies of the terminal and agent session commands: the requests that are queued and answered
// at once, creation and termination (which wait for the daemon's reply in their slot), claims,
// side-channel requests (directory listings, agent processes, transcripts) and attachments.
#pragma once

#include "commands/dispatcher.hpp"
#include "state/state.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::protocol {
struct ClientMessage;
}

namespace zuvo::app::commands {

using SessionTask = boost::asio::awaitable<CommandReply>;

// ---- requests queued without waiting for an answer
SessionTask list_sessions_cmd(CommandContext ctx);
SessionTask attach_session_cmd(CommandContext ctx, std::string session_id);
SessionTask detach_session_cmd(CommandContext ctx, std::string session_id);
SessionTask open_session_cmd(CommandContext ctx, std::string session_id);
SessionTask close_session_cmd(CommandContext ctx, std::string session_id);
SessionTask subscribe_output_cmd(CommandContext ctx, std::string session_id,
                                 std::optional<std::uint64_t> from_seq);
SessionTask unsubscribe_output_cmd(CommandContext ctx, std::string session_id);
SessionTask send_input_cmd(CommandContext ctx, std::string session_id, std::string input);
SessionTask send_pty_input_cmd(CommandContext ctx, std::string session_id, std::string data);
SessionTask resize_pty_cmd(CommandContext ctx, std::string session_id, std::string request_id,
                           std::uint16_t rows, std::uint16_t cols);
SessionTask get_session_history_cmd(CommandContext ctx, std::string session_id,
                                    std::optional<std::uint32_t> limit,
                                    std::optional<std::uint16_t> client_cols,
                                    std::optional<std::uint32_t> tail_rows);
SessionTask get_session_history_page_cmd(CommandContext ctx, std::string session_id,
                                         std::optional<std::uint16_t> client_cols,
                                         std::uint64_t generation, std::uint64_t before_row,
                                         std::uint32_t max_rows);
SessionTask rename_session_cmd(CommandContext ctx, std::string session_id, std::string name);
SessionTask tag_session_cmd(CommandContext ctx, std::string session_id,
                            std::vector<std::string> tags);
SessionTask adopt_session_cmd(CommandContext ctx, std::uint32_t pid,
                              std::optional<std::string> name,
                              std::optional<std::string> working_dir);
SessionTask get_daemon_log_cmd(CommandContext ctx, std::optional<std::uint32_t> lines,
                               std::optional<std::string> node_id);
SessionTask claim_session_cmd(CommandContext ctx, std::string session_id, bool force,
                              std::vector<std::string> reclaim_connection_ids);

// ---- creation and termination
SessionTask new_session_cmd(CommandContext ctx, std::string working_dir, std::string mode,
                            std::optional<std::string> name,
                            std::optional<std::vector<std::string>> arguments,
                            std::optional<std::string> command,
                            std::optional<std::string> project_id,
                            std::optional<std::string> run_as_user,
                            std::optional<std::string> node_id, std::optional<std::uint16_t> cols,
                            std::optional<std::uint16_t> rows, std::optional<std::string> provider,
                            std::optional<std::string> resume_id, std::optional<bool> hidden,
                            std::optional<std::vector<std::string>> tags);
SessionTask kill_session_cmd(CommandContext ctx, std::string session_id);

// ---- side channels
SessionTask list_directory_cmd(CommandContext ctx, std::string path,
                               std::optional<std::string> node_address);
SessionTask find_claude_processes_cmd(CommandContext ctx);
SessionTask export_session_cmd(CommandContext ctx, std::string session_id);

// ---- attachments
SessionTask save_session_file_cmd(CommandContext ctx, std::string session_id,
                                  std::string filename, std::string data_base64);
SessionTask save_session_host_file_cmd(CommandContext ctx, std::string session_id,
                                       std::string host_path);

// ---- parts the commands share, open to tests

// Queues the one request of a command that answers as soon as it is queued: null once queued,
// else "not connected to daemon" or the queue's failure text.
boost::asio::awaitable<CommandReply> send_request(const CommandContext& ctx,
                                                  protocol::ClientMessage m, bool priority = false);

// Where a side channel goes and with which credentials.
struct SideChannelTarget {
    std::string address;
    std::string token;
    std::optional<std::string> relay_url;
    bool use_tls = false;
    friend bool operator==(const SideChannelTarget&, const SideChannelTarget&) = default;
};
// The node of the live connection (its own token), or the node at `node_address` (the
// cluster token when the connection has one). "not connected to daemon" without connection.
util::Result<SideChannelTarget> side_channel_target(const AppState& state,
                                                    const std::optional<std::string>& node_address);
// The relay of the first saved node with this peer endpoint id, in the profile named (or in
// every profile when none is named); the first match decides even without a relay.
std::optional<std::string> relay_url_for_endpoint(const AppState& state,
                                                  const std::optional<std::string>& profile_name,
                                                  std::string_view endpoint_id);

// The largest attachment, in bytes.
inline constexpr std::uint64_t attachment_limit = 10ull * 1024 * 1024;

// The folder transcripts are saved in: the user's download folder when the user directories
// name one, else $TMPDIR or /tmp (then `shared` is true).
struct ExportFolder {
    std::filesystem::path path;
    bool shared = false;
};
ExportFolder export_folder(const Host& host);

// Writes `content` whole into `folder` under the final "/"-separated component of `name`
// (control characters shown as "_"): through a temporary file renamed into place, never
// following a link, never replacing a file (" (1)", " (2)", … before the extension instead),
// 0600 when `shared`. The path written, or the error ("failed to write export file: …", or
// "export file name has no usable final component: …").
util::Result<std::filesystem::path> write_export_file(const ExportFolder& folder,
                                                      std::string_view name,
                                                      std::string_view content);

} // namespace zuvo::app::commands
