/*
 * Turns the SSH connection and credential commands into daemon requests. Node and record ids
 * arrive as text and are parsed first, so a malformed one ends the command with a failure reply
 * before anything is sent. Listing, deleting and connecting go through two templates that differ
 * only in the request type they build. The two saves build their own message and pick between the
 * plain and the secret-checking send.
 */
#include "commands/ssh_commands.hpp"

#include "commands/file_commands.hpp"
#include "commands/secret_transport.hpp"
#include "commands/session_commands.hpp"

#include <zuvo/protocol/requests.hpp>
#include <zuvo/protocol/uuid.hpp>

namespace zuvo::app::commands {

namespace req = protocol::request;

// Each body builds its message in a local before awaiting the send: g++ 12 may destroy the
// temporaries of a co_await expression twice. No body writes a log record.

namespace {

// The request R about the node `node_id` names; the node-id fault ends it.
template <class R> SshTask ssh_node_request(CommandContext ctx, const SshText& node_id) {
    // The reference stays valid across the await because each caller holds the text in its own
    // coroutine frame until this task finishes.
    auto node = parse_node_id(node_id);
    if (!node)
        co_return CommandReply::failure(node.error().message());
    protocol::ClientMessage m = R{*node};
    // The reply reports only the queueing; the list itself is not part of it.
    co_return co_await send_request(ctx, std::move(m));
}

// The request R about the saved record `id` on the node `node_id`.
template <class R> SshTask ssh_id_request(CommandContext ctx, std::string id, SshText node_id) {
    // The record id is parsed before the node id, so when both are malformed the reply names the
    // record id.
    auto parsed = protocol::parse_uuid(id);
    if (!parsed)
        co_return CommandReply::failure("invalid id: " + parsed.error().message);
    auto node = parse_node_id(node_id);
    if (!node)
        co_return CommandReply::failure(node.error().message());
    // Both results are dereferenced only here, after each has passed its check.
    protocol::ClientMessage m = R{*parsed, *node};
    co_return co_await send_request(ctx, std::move(m));
}

// A save: through the secret check when a secret is in it.
SshTask ssh_send_save(CommandContext ctx, protocol::ClientMessage m, bool carries_secret) {
    // The flag comes from the caller because the secret texts have already been moved into the
    // message.
    if (carries_secret)
        co_return co_await send_secret_request(ctx, std::move(m));
    co_return co_await send_request(ctx, std::move(m));
}

} // namespace

SshTask ssh_list_cmd(CommandContext ctx, SshText node_id) {
    co_return co_await ssh_node_request<req::ListSshConnections>(std::move(ctx), node_id);
}

SshTask ssh_list_credentials_cmd(CommandContext ctx, SshText node_id) {
    co_return co_await ssh_node_request<req::ListSshCredentials>(std::move(ctx), node_id);
}

SshTask ssh_save_cmd(CommandContext ctx, protocol::SshConnection connection, SshText password,
                     SshText passphrase, SshText private_key, SshText node_id) {
    auto node = parse_node_id(node_id);
    if (!node)
        co_return CommandReply::failure(node.error().message());
    // Must run before the message is built, since the moves below empty these texts of their
    // values. One secret is enough: a password with neither passphrase nor key still takes the
    // checked send.
    const bool secret =
        holds_secret(password) || holds_secret(passphrase) || holds_secret(private_key);
    protocol::ClientMessage m =
        req::SaveSshConnection{std::move(connection), std::move(password), std::move(passphrase),
                               std::move(private_key), *node};
    co_return co_await ssh_send_save(std::move(ctx), std::move(m), secret);
}

SshTask ssh_save_credential_cmd(CommandContext ctx, protocol::SshCredential credential,
                                SshText secret, SshText passphrase, SshText node_id) {
    auto node = parse_node_id(node_id);
    if (!node)
        co_return CommandReply::failure(node.error().message());
    // Taken before the moves for the same reason as in ssh_save_cmd; a passphrase alone also
    // counts.
    const bool carries = holds_secret(secret) || holds_secret(passphrase);
    protocol::ClientMessage m = req::SaveSshCredential{std::move(credential), std::move(secret),
                                                       std::move(passphrase), *node};
    co_return co_await ssh_send_save(std::move(ctx), std::move(m), carries);
}

SshTask ssh_delete_cmd(CommandContext ctx, std::string id, SshText node_id) {
    co_return co_await ssh_id_request<req::DeleteSshConnection>(std::move(ctx), std::move(id),
                                                                std::move(node_id));
}

// A null reply means the connect request was queued, not that the SSH connection was established.
SshTask ssh_connect_cmd(CommandContext ctx, std::string id, SshText node_id) {
    co_return co_await ssh_id_request<req::ConnectSsh>(std::move(ctx), std::move(id),
                                                       std::move(node_id));
}

SshTask ssh_delete_credential_cmd(CommandContext ctx, std::string id, SshText node_id) {
    co_return co_await ssh_id_request<req::DeleteSshCredential>(std::move(ctx), std::move(id),
                                                                std::move(node_id));
}

} // namespace zuvo::app::commands
