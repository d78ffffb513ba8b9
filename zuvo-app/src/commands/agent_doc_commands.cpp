/*
 * Turns the page's agent document and asset calls into daemon requests. Where a command carries
 * identifiers as text, they are parsed first, and the first bad one ends the coroutine with a
 * failure reply before anything is queued. What remains is packed into one protocol::ClientMessage
 * and passed to agent_send, whose reply becomes the command's reply. The bodies share no state of
 * their own; the connection is reached through the CommandContext that each call brings along.
 */
#include "commands/agent_doc_commands.hpp"

#include "commands/file_commands.hpp"
#include "commands/session_commands.hpp"

#include <zuvo/protocol/requests.hpp>
#include <zuvo/protocol/uuid.hpp>

namespace zuvo::app::commands {

namespace req = protocol::request;

// Each body builds its message in a local before awaiting the send: g++ 12 may destroy the
// temporaries of a co_await expression twice. No body writes a log record: documents and
// assets are the user's text.

namespace {

// `text` as a UUID, or "{label}: " and the parser's description.
util::Result<protocol::Uuid> agent_uuid(std::string_view label, const std::string& text) {
    // The label comes without a colon, which is added here: "invalid doc_id" gives "invalid
    // doc_id: " and then the parser's message. Callers can therefore tell the page which argument
    // was wrong.
    auto r = protocol::parse_uuid(text);
    if (!r)
        return util::Error::msg(std::string(label) + ": " + r.error().message);
    return *r;
}

// Both parameters are taken by value so that they live in this coroutine's frame until the awaited
// send has finished, whatever the caller does with its own copies.
AgentTask agent_send(CommandContext ctx, protocol::ClientMessage m) {
    co_return co_await send_request(ctx, std::move(m));
}

} // namespace

// ---- documents

AgentTask agent_docs_list_cmd(CommandContext ctx) {
    protocol::ClientMessage m = req::ListAgentDocs{};
    co_return co_await agent_send(std::move(ctx), std::move(m));
}

AgentTask agent_docs_save_cmd(CommandContext ctx, protocol::AgentDocRecord doc) {
    protocol::ClientMessage m = req::SaveAgentDoc{std::move(doc)};
    co_return co_await agent_send(std::move(ctx), std::move(m));
}

AgentTask agent_docs_delete_cmd(CommandContext ctx, std::string id) {
    // A text that does not parse is answered here, so the daemon sees a parsed UUID and not the
    // page's spelling of it.
    auto parsed = agent_uuid("invalid id", id);
    if (!parsed)
        co_return CommandReply::failure(parsed.error().message());
    protocol::ClientMessage m = req::DeleteAgentDoc{*parsed};
    co_return co_await agent_send(std::move(ctx), std::move(m));
}

AgentTask agent_docs_discover_cmd(CommandContext ctx, protocol::AgentDocScope scope,
                                  AgentText node_id) {
    auto node = parse_node_id(node_id);
    if (!node)
        co_return CommandReply::failure(node.error().message());
    protocol::ClientMessage m = req::DiscoverAgentDocs{std::move(scope), *node};
    co_return co_await agent_send(std::move(ctx), std::move(m));
}

AgentTask agent_docs_status_cmd(CommandContext ctx, std::string doc_id, AgentText node_id) {
    // The document is examined before the node. When both are wrong, the reply speaks of doc_id
    // alone.
    auto doc = agent_uuid("invalid doc_id", doc_id);
    if (!doc)
        co_return CommandReply::failure(doc.error().message());
    auto node = parse_node_id(node_id);
    if (!node)
        co_return CommandReply::failure(node.error().message());
    protocol::ClientMessage m = req::GetAgentDocStatus{*doc, *node};
    co_return co_await agent_send(std::move(ctx), std::move(m));
}

AgentTask agent_docs_apply_cmd(CommandContext ctx, std::string doc_id,
                               std::optional<std::vector<std::string>> targets, AgentText node_id) {
    auto doc = agent_uuid("invalid doc_id", doc_id);
    if (!doc)
        co_return CommandReply::failure(doc.error().message());
    auto node = parse_node_id(node_id);
    if (!node)
        co_return CommandReply::failure(node.error().message());
    // The targets stay optional all the way into the request, so an absent list and an empty one
    // remain two different things for the daemon.
    protocol::ClientMessage m = req::ApplyAgentDoc{*doc, std::move(targets), *node};
    co_return co_await agent_send(std::move(ctx), std::move(m));
}

// ---- assets

AgentTask agent_assets_list_cmd(CommandContext ctx) {
    protocol::ClientMessage m = req::ListAgentAssets{};
    co_return co_await agent_send(std::move(ctx), std::move(m));
}

AgentTask agent_assets_save_cmd(CommandContext ctx, protocol::AgentDocScope scope,
                                protocol::AgentAssetKind kind, std::string rel_path,
                                std::string content) {
    // Path and content are moved into the message, which saves copying what may be a long text.
    protocol::ClientMessage m =
        req::SaveAgentAsset{std::move(scope), kind, std::move(rel_path), std::move(content)};
    co_return co_await agent_send(std::move(ctx), std::move(m));
}

AgentTask agent_assets_delete_cmd(CommandContext ctx, std::string id) {
    auto parsed = agent_uuid("invalid id", id);
    if (!parsed)
        co_return CommandReply::failure(parsed.error().message());
    protocol::ClientMessage m = req::DeleteAgentAsset{*parsed};
    co_return co_await agent_send(std::move(ctx), std::move(m));
}

AgentTask agent_assets_discover_cmd(CommandContext ctx, protocol::AgentDocScope scope,
                                    AgentText node_id) {
    auto node = parse_node_id(node_id);
    if (!node)
        co_return CommandReply::failure(node.error().message());
    protocol::ClientMessage m = req::DiscoverAgentAssets{std::move(scope), *node};
    co_return co_await agent_send(std::move(ctx), std::move(m));
}

AgentTask agent_assets_status_cmd(CommandContext ctx, protocol::AgentDocScope scope,
                                  AgentText node_id) {
    auto node = parse_node_id(node_id);
    if (!node)
        co_return CommandReply::failure(node.error().message());
    protocol::ClientMessage m = req::GetAgentAssetStatus{std::move(scope), *node};
    co_return co_await agent_send(std::move(ctx), std::move(m));
}

// Sends one request for the whole list, not one per asset. It is all or nothing at this stage:
// with a valid id, then "x", then another valid id, the loop returns at "x" and not even the first
// is sent.
AgentTask agent_assets_apply_cmd(CommandContext ctx, std::vector<std::string> ids,
                                 AgentText node_id) {
    // In list order; the first text that is not a UUID ends the call, the rest unexamined.
    std::vector<protocol::Uuid> parsed;
    parsed.reserve(ids.size());
    for (const auto& text : ids) {
        auto id = agent_uuid("invalid id", text);
        if (!id)
            co_return CommandReply::failure(id.error().message());
        // Order and duplicates are kept as the page gave them, and an empty list still leads to a
        // request with no ids.
        parsed.push_back(*id);
    }
    // Reached only when every id has parsed, so a bad id is reported ahead of a bad node.
    auto node = parse_node_id(node_id);
    if (!node)
        co_return CommandReply::failure(node.error().message());
    protocol::ClientMessage m = req::ApplyAgentAssets{std::move(parsed), *node};
    co_return co_await agent_send(std::move(ctx), std::move(m));
}

} // namespace zuvo::app::commands
