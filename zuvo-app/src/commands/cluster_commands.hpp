// Bodies of the cluster administration commands: the cluster's status and configuration, the
// nodes' names, commands and defaults, adopting a node, the nodes' update settings, relayed
// restarts, TLS and updates, and checking an update manifest. All but the address query, the
// adoption and the manifest check queue one request and answer null at once; the daemon's
// answers reach the page as events. Tokens and secrets travel only in their request, through
// the one secret check, and are never logged.
#pragma once

#include "commands/dispatcher.hpp"

#include <zuvo/protocol/updates.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::app::commands {

using ClusterTask = boost::asio::awaitable<CommandReply>;
using ClusterText = std::optional<std::string>;
using ClusterTexts = std::optional<std::vector<std::string>>;

// The peer port an adoption advertises when the caller names none.
inline constexpr std::uint16_t default_peer_port = 9179;

// "host:port", with an IPv6 literal in brackets ("[fe80::1]:9179"); a host already in
// brackets is left as it is.
std::string join_host_port(std::string_view host, std::uint16_t port);

ClusterTask cluster_status_cmd(CommandContext ctx);
ClusterTask trigger_sync_cmd(CommandContext ctx);
ClusterTask get_cluster_config_cmd(CommandContext ctx);
ClusterTask discover_nodes_cmd(CommandContext ctx);
ClusterTask rename_node_cmd(CommandContext ctx, std::string node_id, std::string name);
ClusterTask remove_node_cmd(CommandContext ctx, std::string node_id);
ClusterTask update_cluster_config_cmd(CommandContext ctx, ClusterTexts peers,
                                      ClusterTexts advertise_addresses, ClusterText user_secret,
                                      ClusterText default_pty_shell,
                                      ClusterText default_session_user,
                                      std::optional<std::map<std::string, std::string>> shortcuts,
                                      std::optional<bool> tunnel_enabled);
ClusterTask update_node_commands_cmd(CommandContext ctx, std::string node_id,
                                     std::vector<boost::json::value> commands);
ClusterTask update_node_defaults_cmd(CommandContext ctx, std::string node_id,
                                     ClusterText default_pty_shell,
                                     ClusterText default_session_user);
ClusterTask run_node_command_cmd(CommandContext ctx, std::string node_id, std::string command_name);

// ---- adoption
ClusterTask get_local_addresses_cmd(CommandContext ctx);
ClusterTask adopt_node_cmd(CommandContext ctx, std::string remote_ip, std::uint16_t remote_port,
                           std::string remote_token, ClusterText remote_display_name,
                           ClusterText our_cluster_token, std::vector<std::string> our_peers,
                           ClusterText our_advertise_address,
                           std::optional<std::uint16_t> peer_port);

// ---- node updates, relays and the tunnel
ClusterTask save_remote_update_settings_cmd(CommandContext ctx,
                                            protocol::RemoteUpdateSettings settings);
ClusterTask request_remote_update_settings_cmd(CommandContext ctx);
ClusterTask daemon_update_from_url_cmd(CommandContext ctx, std::string manifest_url,
                                       ClusterText token, bool refresh_artifacts);
ClusterTask relay_daemon_self_update_from_url_cmd(CommandContext ctx, std::string target_node_id,
                                                  std::string manifest_url, ClusterText token,
                                                  bool refresh_artifacts);
ClusterTask cluster_update_all_from_url_cmd(CommandContext ctx, ClusterText manifest_url,
                                            ClusterText token, bool refresh_artifacts);
ClusterTask relay_daemon_restart_cmd(CommandContext ctx, std::string target_node_id);
ClusterTask relay_enable_tls_cmd(CommandContext ctx, std::string target_node_id,
                                 ClusterText tailscale_name);
ClusterTask relay_tunnel_enable_cmd(CommandContext ctx, bool enabled);

// ---- the manifest an update server publishes
// Answers {version, build_date, artifact_count, app_installable}, the last whether this app
// could install the update the manifest holds for it here. Fetched over HTTPS (plain HTTP only to a
// loopback address); the token goes as a bearer token to the manifest's own host only.
ClusterTask check_remote_manifest_cmd(CommandContext ctx, std::string manifest_url,
                                      ClusterText token);

} // namespace zuvo::app::commands
