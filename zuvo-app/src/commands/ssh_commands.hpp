// Bodies of the SSH commands: saved connections and credentials of a node, and connecting with
// a saved connection. Each checks its identifiers, queues one request and answers null at once;
// the daemon's answers reach the page as events. The secrets of a save travel only in its
// request (never logged, never answered back).
#pragma once

#include "commands/dispatcher.hpp"

#include <zuvo/protocol/ssh.hpp>

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace zuvo::app::commands {

using SshTask = boost::asio::awaitable<CommandReply>;
using SshText = std::optional<std::string>;

SshTask ssh_list_cmd(CommandContext ctx, SshText node_id);
SshTask ssh_save_cmd(CommandContext ctx, protocol::SshConnection connection, SshText password,
                     SshText passphrase, SshText private_key, SshText node_id);
SshTask ssh_delete_cmd(CommandContext ctx, std::string id, SshText node_id);
SshTask ssh_connect_cmd(CommandContext ctx, std::string id, SshText node_id);
SshTask ssh_list_credentials_cmd(CommandContext ctx, SshText node_id);
SshTask ssh_save_credential_cmd(CommandContext ctx, protocol::SshCredential credential,
                                SshText secret, SshText passphrase, SshText node_id);
SshTask ssh_delete_credential_cmd(CommandContext ctx, std::string id, SshText node_id);

} // namespace zuvo::app::commands
