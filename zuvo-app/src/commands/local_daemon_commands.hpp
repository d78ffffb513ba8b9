// Bodies of the commands on the node daemon installed on this machine: install, status,
// service control, its configuration and joining it to a cluster.
#pragma once

#include "commands/dispatcher.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::app::commands {

using LocalDaemonTask = boost::asio::awaitable<CommandReply>;

LocalDaemonTask install_daemon_cmd(CommandContext ctx, std::optional<std::string> name,
                                   std::optional<std::uint16_t> port,
                                   std::optional<std::string> bind,
                                   std::optional<std::string> user_secret);
LocalDaemonTask daemon_status_cmd(CommandContext ctx);
LocalDaemonTask start_daemon_cmd(CommandContext ctx);
LocalDaemonTask stop_daemon_cmd(CommandContext ctx);
LocalDaemonTask restart_daemon_cmd(CommandContext ctx);
LocalDaemonTask uninstall_daemon_cmd(CommandContext ctx);
LocalDaemonTask get_local_daemon_config_cmd(CommandContext ctx);
// The command-line tool's profile for the local daemon, as the copied setup task names it.
inline constexpr std::string_view local_tool_profile = "zuvo-app-local";
// Saves that profile (address and token of the local configuration) in the tool's profiles
// file and answers {profile, host, port, path}: no token.
LocalDaemonTask save_local_tool_profile_cmd(CommandContext ctx);
// `remove_user_secret` removes the secret; a blank `user_secret` keeps it.
LocalDaemonTask update_local_daemon_config_cmd(
    CommandContext ctx, std::optional<std::string> display_name,
    std::optional<std::string> user_secret, std::optional<std::uint16_t> port,
    std::optional<std::string> bind, std::optional<std::string> default_pty_shell,
    std::optional<std::string> default_session_user, std::optional<bool> persistent_sessions,
    std::optional<bool> remove_user_secret);
// Updates the daemon and the tool beside it from a manifest; answers the daemon's path and
// reports each download's progress as "zuvo:remote-update-progress".
// What an update of this machine's daemon and tool from the manifest would install (version,
// the manifest's host, each artifact's SHA-256, signed or not), for the page's confirmation.
LocalDaemonTask check_local_daemon_update_cmd(CommandContext ctx, std::string manifest_url,
                                              std::optional<std::string> token);
// The update itself; an unsigned one only with the SHA-256 of each part ("daemon", "cli")
// confirmed for that part.
LocalDaemonTask update_local_daemon_from_url_cmd(
    CommandContext ctx, std::string manifest_url, std::optional<std::string> token,
    std::optional<std::map<std::string, std::string>> confirmed_unsigned);
LocalDaemonTask join_local_to_cluster_cmd(CommandContext ctx, std::string local_ip,
                                          std::string cluster_token,
                                          std::vector<std::string> remote_peers);

} // namespace zuvo::app::commands
