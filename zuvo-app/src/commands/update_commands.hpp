// Bodies of this app's update commands: the connected node's client artifacts (listing them,
// fetching one over the connection or over HTTP with resumption, saving one sent whole, finding
// one already staged), the active connection's address for the page, the app's installer from
// an update manifest, and applying a verified installer. The connection's token stays in the
// backend: the page never receives it and the HTTP download takes it from the connection.
#pragma once

#include "commands/dispatcher.hpp"

#include <zuvo/util/test_seam.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace zuvo::app::commands {

using UpdateTask = boost::asio::awaitable<CommandReply>;

// Lowers the size ceiling of the HTTP download from a node (none: the remote-update ceiling), so
// tests reach it with small files.
ZUVO_TEST_SEAM void set_http_artifact_ceiling_for_tests(std::optional<std::uint64_t> bytes);

UpdateTask request_client_artifact_list_cmd(CommandContext ctx);
UpdateTask download_client_artifact_ws_cmd(CommandContext ctx, std::string kind,
                                           std::string platform);
UpdateTask save_client_artifact_cmd(CommandContext ctx, std::string data_b64, std::string sha256,
                                    std::string filename);
UpdateTask staged_artifact_path_cmd(CommandContext ctx, std::string filename,
                                    std::string expected_sha256);
UpdateTask get_active_connection_info_cmd(CommandContext ctx);
// `page_token` is ignored: the token is the active connection's own.
UpdateTask download_client_artifact_http_cmd(CommandContext ctx, std::string base_url,
                                             std::string page_token, std::string kind,
                                             std::string platform, std::string expected_sha256,
                                             std::string filename);
UpdateTask update_app_from_url_cmd(CommandContext ctx, std::string manifest_url,
                                   std::optional<std::string> token);
// What the app knows of an update it staged from a node (path, SHA-256, source, signed). With a
// pinned release key such an update, whose messages carry no signature, becomes a signed release
// only when a manifest entry of `manifest_url` gives the same SHA-256 with a release signature
// that verifies over its bytes; otherwise it is refused. Without a key nothing is fetched.
UpdateTask vouch_for_staged_update_cmd(CommandContext ctx, std::string path,
                                       std::optional<std::string> manifest_url,
                                       std::optional<std::string> token);
// An unsigned update (no pinned release key) is applied only when `confirmed_unsigned` is its
// SHA-256, which the page sends once the user confirmed the update in its dialog.
UpdateTask apply_client_update_cmd(CommandContext ctx, std::string path,
                                   std::optional<std::string> confirmed_unsigned);

} // namespace zuvo::app::commands
