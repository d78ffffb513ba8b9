// Bodies of the agent document and agent asset commands: the stored records of the cluster,
// finding them on a node's disk, comparing and writing them out. Each checks its identifiers,
// queues one request and answers null at once; the daemon's answers reach the page as events.
#pragma once

#include "commands/dispatcher.hpp"

#include <zuvo/protocol/agent_asset.hpp>
#include <zuvo/protocol/agent_doc.hpp>

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zuvo::app::commands {

using AgentTask = boost::asio::awaitable<CommandReply>;
using AgentText = std::optional<std::string>;

// ---- documents
AgentTask agent_docs_list_cmd(CommandContext ctx);
AgentTask agent_docs_save_cmd(CommandContext ctx, protocol::AgentDocRecord doc);
AgentTask agent_docs_delete_cmd(CommandContext ctx, std::string id);
AgentTask agent_docs_discover_cmd(CommandContext ctx, protocol::AgentDocScope scope,
                                  AgentText node_id);
AgentTask agent_docs_status_cmd(CommandContext ctx, std::string doc_id, AgentText node_id);
AgentTask agent_docs_apply_cmd(CommandContext ctx, std::string doc_id,
                               std::optional<std::vector<std::string>> targets, AgentText node_id);

// ---- assets
AgentTask agent_assets_list_cmd(CommandContext ctx);
AgentTask agent_assets_save_cmd(CommandContext ctx, protocol::AgentDocScope scope,
                                protocol::AgentAssetKind kind, std::string rel_path,
                                std::string content);
AgentTask agent_assets_delete_cmd(CommandContext ctx, std::string id);
AgentTask agent_assets_discover_cmd(CommandContext ctx, protocol::AgentDocScope scope,
                                    AgentText node_id);
AgentTask agent_assets_status_cmd(CommandContext ctx, protocol::AgentDocScope scope,
                                  AgentText node_id);
AgentTask agent_assets_apply_cmd(CommandContext ctx, std::vector<std::string> ids,
                                 AgentText node_id);

} // namespace zuvo::app::commands
