/*
 * Turns the page's cluster commands into daemon requests: a body checks what it must, builds one
 * message and hands it to the plain or the secret-checking sender, whose reply becomes the
 * command's reply. Requests without arguments share one template, and those that may carry a token
 * pick the sender before the text is moved into the message. Two commands also wait for an answer,
 * which arrives through a one-shot slot in the shared state. The manifest check sends the daemon
 * nothing: it fetches the manifest itself and asks on a blocking thread whether the app could
 * install the update.
 */
#include "commands/cluster_commands.hpp"

#include "commands/connection_commands.hpp"
#include "commands/secret_transport.hpp"
#include "commands/session_commands.hpp"
#include "local/app_update.hpp"
#include "ws/client.hpp"

#include <zuvo/protocol/requests.hpp>
#include <zuvo/protocol/uuid.hpp>
#include <zuvo/util/async.hpp>
#include <zuvo/util/oneshot.hpp>
#include <zuvo/util/remote_update.hpp>

#include <boost/json/object.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

namespace zuvo::app::commands {

namespace asio = boost::asio;
namespace req = protocol::request;
using ws::printable;

// Each body builds its message in a local before awaiting the send: g++ 12 may destroy the
// temporaries of a co_await expression twice.

// A named namespace, not an anonymous one: its types are held in the frames of the commands'
// coroutines, which have external linkage.
namespace cluster_detail {

// The caller works out `secret` before it moves the token into `m`, because the flag can't be read
// back from the finished message here. `ctx` is a reference, so the caller must await this task
// while its own frame still holds the context.
ClusterTask send_maybe_secret(const CommandContext& ctx, protocol::ClientMessage m, bool secret) {
    if (secret)
        co_return co_await send_secret_request(ctx, std::move(m));
    co_return co_await send_request(ctx, std::move(m));
}

// Joins the error's whole chain with ": ", so a chain of "fetch" and "timeout" reads "fetch:
// timeout" and the page sees the cause as well as the outermost text.
std::string whole_chain(const util::Error& e) {
    return fmt::format("{}", fmt::join(e.chain(), ": "));
}

// The four ways a query can end. They are kept apart because the two callers word the timeout
// differently, and `failed` alone comes with a text of its own.
enum class AddressWait { got, timed_out, closed, failed };

struct AddressAnswer {
    // Starts as `failed`, so an answer that nobody filled in is not taken for an empty address
    // list.
    AddressWait outcome = AddressWait::failed;
    // Filled for `got` alone, and may be empty even then: the daemon can answer with no address.
    std::vector<std::string> addresses;
    std::string failure; // the queue's text when the request could not be queued
};

// Asks the daemon for its local addresses through the one reply slot: the sender goes in
// before the request leaves, so the answer cannot come first; a newer query drops ours.
asio::awaitable<AddressAnswer> query_local_addresses(const CommandContext& ctx) {
    auto& state = *ctx.state;
    auto ex = co_await asio::this_coro::executor;
    // `tx` goes into the shared state and `rx` stays in this frame. Replacing or dropping `tx`
    // unsent is what ends the wait below as `closed`.
    auto [tx, rx] = util::make_oneshot<std::vector<std::string>>(ex);
    state.pending_local_addresses.put(std::move(tx));
    protocol::ClientMessage m = req::GetLocalAddresses{};
    auto sent = co_await send_request(ctx, std::move(m));
    // When the request could not be queued no answer will come, so this returns at once with the
    // sender's text instead of sitting out the deadline.
    if (!sent.ok)
        co_return AddressAnswer{AddressWait::failed, {}, std::string(sent.value.as_string())};
    // The wait is a named local that is moved into the deadline call, for the same reason as the
    // messages: no temporary awaitable inside the co_await expression.
    auto wait = rx.receive();
    auto reply =
        co_await util::with_deadline(std::move(wait), options_of(ctx).waits.local_addresses);
    // The reply is an optional within an optional. The outer one is empty when the deadline passed
    // first.
    if (!reply)
        co_return AddressAnswer{AddressWait::timed_out, {}, {}};
    // The inner one is empty when the sender went away without a value, for example because a
    // newer query took the slot.
    if (!*reply)
        co_return AddressAnswer{AddressWait::closed, {}, {}};
    // The first star opens the deadline's layer and the second the channel's; both were checked
    // above, so the list can be moved out.
    co_return AddressAnswer{AddressWait::got, std::move(**reply), {}};
}

// Sends a request that has no arguments, so `R{}` is the whole message. The context is taken by
// value and therefore lives in this coroutine's frame for as long as the send is suspended.
template <class R> ClusterTask constant_request(CommandContext ctx) {
    protocol::ClientMessage m = R{};
    co_return co_await send_request(ctx, std::move(m));
}

} // namespace cluster_detail
using namespace cluster_detail;

std::string join_host_port(std::string_view host, std::uint16_t port) {
    if (host.find(':') != std::string_view::npos && !host.starts_with('['))
        return fmt::format("[{}]:{}", host, port);
    return fmt::format("{}:{}", host, port);
}

// ---------------------------------------------------------------------------------------------
// Cluster and nodes

ClusterTask cluster_status_cmd(CommandContext ctx) {
    co_return co_await constant_request<req::ClusterStatus>(std::move(ctx));
}
ClusterTask trigger_sync_cmd(CommandContext ctx) {
    co_return co_await constant_request<req::TriggerSync>(std::move(ctx));
}
ClusterTask get_cluster_config_cmd(CommandContext ctx) {
    co_return co_await constant_request<req::GetClusterConfig>(std::move(ctx));
}
ClusterTask discover_nodes_cmd(CommandContext ctx) {
    co_return co_await constant_request<req::DiscoverNodes>(std::move(ctx));
}

// The id is parsed here, so a malformed one is answered with the parser's message and nothing is
// sent. The log line comes first because `name` is moved into the request afterwards.
ClusterTask rename_node_cmd(CommandContext ctx, std::string node_id, std::string name) {
    spdlog::info("rename_node node_id={} name={}", printable(node_id), printable(name));
    auto id = protocol::parse_uuid(node_id);
    if (!id)
        co_return CommandReply::failure(id.error().message);
    protocol::ClientMessage m = req::RenameNode{*id, std::move(name)};
    co_return co_await send_request(ctx, std::move(m));
}

// The id is passed on as text, unlike in the rename: it is not parsed here, so this function does
// not turn down a malformed one.
ClusterTask remove_node_cmd(CommandContext ctx, std::string node_id) {
    spdlog::info("remove_node node_id={}", printable(node_id));
    protocol::ClientMessage m = req::RemoveNode{std::move(node_id)};
    co_return co_await send_request(ctx, std::move(m));
}

ClusterTask update_cluster_config_cmd(CommandContext ctx, ClusterTexts peers,
                                      ClusterTexts advertise_addresses, ClusterText user_secret,
                                      ClusterText default_pty_shell,
                                      ClusterText default_session_user,
                                      std::optional<std::map<std::string, std::string>> shortcuts,
                                      std::optional<bool> tunnel_enabled) {
    // Logs the bare event without any value, since one of the arguments may be the cluster secret.
    spdlog::info("update_cluster_config");
    // Must come before the message is built: `user_secret` is moved into it, and a moved-from text
    // no longer tells what it held.
    const bool secret = holds_secret(user_secret);
    // The members are filled by position and several neighbours share a type, so swapping two of
    // them would still compile. Optionals the caller left unset stay unset in the request.
    protocol::ClientMessage m = req::UpdateClusterConfig{std::move(peers),
                                                         std::move(advertise_addresses),
                                                         std::move(user_secret),
                                                         std::move(default_pty_shell),
                                                         std::move(default_session_user),
                                                         std::move(shortcuts),
                                                         tunnel_enabled};
    co_return co_await send_maybe_secret(ctx, std::move(m), secret);
}

// Both the id and the command list are checked before anything is sent, so one entry that can't be
// read fails the whole update instead of sending part of the list. The logged count is that of the
// raw values, before they are read.
ClusterTask update_node_commands_cmd(CommandContext ctx, std::string node_id,
                                     std::vector<boost::json::value> commands) {
    spdlog::info("update_node_commands node_id={} count={}", printable(node_id), commands.size());
    auto id = protocol::parse_uuid(node_id);
    if (!id)
        co_return CommandReply::failure(id.error().message);
    auto read = protocol::node_commands_from_values(commands);
    if (!read)
        co_return CommandReply::failure(read.error().message);
    // `id` and `read` are dereferenced here and nowhere earlier, since both hold a value only past
    // the two checks above.
    protocol::ClientMessage m = req::UpdateNodeCommands{*id, std::move(*read)};
    co_return co_await send_request(ctx, std::move(m));
}

ClusterTask update_node_defaults_cmd(CommandContext ctx, std::string node_id,
                                     ClusterText default_pty_shell,
                                     ClusterText default_session_user) {
    spdlog::info("update_node_defaults node_id={}", printable(node_id));
    auto id = protocol::parse_uuid(node_id);
    if (!id)
        co_return CommandReply::failure(id.error().message);
    // Shell and user have the same type and are told apart by position alone.
    protocol::ClientMessage m =
        req::UpdateNodeDefaults{*id, std::move(default_pty_shell), std::move(default_session_user)};
    co_return co_await send_request(ctx, std::move(m));
}

// Node and command are both forwarded as plain text; neither is parsed or looked up here.
ClusterTask run_node_command_cmd(CommandContext ctx, std::string node_id,
                                 std::string command_name) {
    spdlog::info("run_node_command node_id={} command_name={}", printable(node_id),
                 printable(command_name));
    protocol::ClientMessage m = req::RunNodeCommand{std::move(node_id), std::move(command_name)};
    co_return co_await send_request(ctx, std::move(m));
}

// ---------------------------------------------------------------------------------------------
// Adoption

ClusterTask get_local_addresses_cmd(CommandContext ctx) {
    // Asked first so that a missing connection is reported in its own words, before the reply slot
    // is touched and a query already waiting there is displaced.
    if (auto conn = ctx.state->require_connection(); !conn)
        co_return CommandReply::failure(conn.error().message());
    auto answer = co_await query_local_addresses(ctx);
    switch (answer.outcome) {
    case AddressWait::got: {
        boost::json::array list;
        // An empty list gives an empty JSON array, which is a success and not an error.
        for (auto& a : answer.addresses)
            list.emplace_back(boost::json::string(a));
        co_return CommandReply::success(std::move(list));
    }
    case AddressWait::timed_out:
        co_return CommandReply::failure("timed out waiting for local addresses");
    case AddressWait::closed:
        co_return CommandReply::failure("local addresses reply channel closed");
    case AddressWait::failed:
        // Leaves the switch for the shared return below, where the text from the failed send is
        // handed on.
        break;
    }
    co_return CommandReply::failure(std::move(answer.failure));
}

ClusterTask adopt_node_cmd(CommandContext ctx, std::string remote_ip, std::uint16_t remote_port,
                           std::string remote_token, ClusterText remote_display_name,
                           ClusterText our_cluster_token, std::vector<std::string> our_peers,
                           ClusterText our_advertise_address,
                           std::optional<std::uint16_t> peer_port) {
    // Names the remote node but says nothing of its token or of our cluster token. An unset
    // display name is logged as empty text.
    spdlog::info("adopt_node: delegating to daemon remote_ip={} remote_port={} name={}",
                 printable(remote_ip), remote_port, printable(remote_display_name.value_or("")));
    if (auto conn = ctx.state->require_connection(); !conn)
        co_return CommandReply::failure(conn.error().message());

    std::optional<std::string> advertise;
    // An address that is set but empty counts as not given, so it is detected like a missing one.
    // A given address is used as it stands, and `peer_port` is then ignored.
    if (our_advertise_address && !our_advertise_address->empty()) {
        advertise = std::move(our_advertise_address);
    } else {
        // Asks the daemon for its addresses and waits for the answer, because the adoption request
        // needs one that the remote node can be told.
        auto answer = co_await query_local_addresses(ctx);
        switch (answer.outcome) {
        case AddressWait::got:
            if (!answer.addresses.empty())
                advertise =
                    join_host_port(answer.addresses.front(), peer_port.value_or(default_peer_port));
            break;
        case AddressWait::timed_out:
            co_return CommandReply::failure("timed out detecting local addresses");
        case AddressWait::closed:
            co_return CommandReply::failure("local addresses reply channel closed");
        case AddressWait::failed:
            co_return CommandReply::failure(std::move(answer.failure));
        }
    }
    // Filled by position: our cluster token, the address and our peers come before the display
    // name, which is not the order of this function's parameters.
    protocol::ClientMessage m =
        req::AdoptNode{std::move(remote_ip),          remote_port,          std::move(remote_token),
                       std::move(our_cluster_token),  std::move(advertise), std::move(our_peers),
                       std::move(remote_display_name)};
    // The remote node's token always travels in it.
    co_return co_await send_secret_request(ctx, std::move(m));
}

// ---------------------------------------------------------------------------------------------
// Node updates, relays and the tunnel

ClusterTask save_remote_update_settings_cmd(CommandContext ctx,
                                            protocol::RemoteUpdateSettings settings) {
    // Looked up while `settings` still owns the token; the next line moves the whole struct away.
    const bool secret = holds_secret(settings.token);
    protocol::ClientMessage m = req::SetRemoteUpdateSettings{std::move(settings)};
    co_return co_await send_maybe_secret(ctx, std::move(m), secret);
}

ClusterTask request_remote_update_settings_cmd(CommandContext ctx) {
    co_return co_await constant_request<req::GetRemoteUpdateSettings>(std::move(ctx));
}

// The token is optional, so the choice between the two senders depends on this call's arguments
// and is made before the token is moved.
ClusterTask daemon_update_from_url_cmd(CommandContext ctx, std::string manifest_url,
                                       ClusterText token, bool refresh_artifacts) {
    const bool secret = holds_secret(token);
    protocol::ClientMessage m =
        req::DaemonSelfUpdateFromUrl{std::move(manifest_url), std::move(token), refresh_artifacts};
    co_return co_await send_maybe_secret(ctx, std::move(m), secret);
}

// Same course as the direct update, with the target node's id put in front; the id is not parsed
// here.
ClusterTask relay_daemon_self_update_from_url_cmd(CommandContext ctx, std::string target_node_id,
                                                  std::string manifest_url, ClusterText token,
                                                  bool refresh_artifacts) {
    const bool secret = holds_secret(token);
    protocol::ClientMessage m = req::RelayDaemonSelfUpdateFromUrl{
        std::move(target_node_id), std::move(manifest_url), std::move(token), refresh_artifacts};
    co_return co_await send_maybe_secret(ctx, std::move(m), secret);
}

// Here the manifest address is optional too, and an unset one is sent on as unset.
ClusterTask cluster_update_all_from_url_cmd(CommandContext ctx, ClusterText manifest_url,
                                            ClusterText token, bool refresh_artifacts) {
    const bool secret = holds_secret(token);
    protocol::ClientMessage m =
        req::ClusterSelfUpdateFromUrl{std::move(manifest_url), std::move(token), refresh_artifacts};
    co_return co_await send_maybe_secret(ctx, std::move(m), secret);
}

// Carries no token, so it takes the plain sender. The reply tells how the sending went, not
// whether the node has restarted.
ClusterTask relay_daemon_restart_cmd(CommandContext ctx, std::string target_node_id) {
    protocol::ClientMessage m = req::RelayDaemonRestart{std::move(target_node_id)};
    co_return co_await send_request(ctx, std::move(m));
}

// `tailscale_name` may be unset and is then passed on unset, without a default filled in here.
ClusterTask relay_enable_tls_cmd(CommandContext ctx, std::string target_node_id,
                                 ClusterText tailscale_name) {
    protocol::ClientMessage m =
        req::RelayEnableTls{std::move(target_node_id), std::move(tailscale_name)};
    co_return co_await send_request(ctx, std::move(m));
}

ClusterTask relay_tunnel_enable_cmd(CommandContext ctx, bool enabled) {
    protocol::ClientMessage m = req::RelayTunnelEnable{enabled};
    co_return co_await send_request(ctx, std::move(m));
}

// ---------------------------------------------------------------------------------------------
// The update manifest

ClusterTask check_remote_manifest_cmd(CommandContext ctx, std::string manifest_url,
                                      ClusterText token) {
    // The client refuses plain http:// except to loopback and never leaves https on a
    // redirect; a redirect to another host or port does not carry the bearer header along.
    auto client = util::remote_update::build_client(token);
    // A client that can't be built ends the command before any network traffic. The whole error
    // chain is shown, since the outermost text alone may not name the cause.
    if (!client)
        co_return CommandReply::failure("build http client failed: " + whole_chain(client.error()));
    auto manifest = co_await util::remote_update::fetch_manifest(*client, std::move(manifest_url));
    if (!manifest)
        co_return CommandReply::failure("manifest fetch failed: " + whole_chain(manifest.error()));
    // Whether an update of this app from this manifest could be installed here: the page
    // offers one only then. Telling the install form may ask the package database.
    auto work = util::run_blocking([&](const std::atomic<bool>&) {
        // The lambda works through references to `ctx` and `manifest`. They stay valid because
        // this coroutine's frame holds both and is suspended until the work is done.
        return installable_app_installer(*ctx.host, *manifest, app_update_seams()) != nullptr;
    });
    // The result is needed before the summary is built, and awaiting it leaves the command thread
    // free for other tasks meanwhile.
    const bool installable = co_await std::move(work);
    boost::json::object summary;
    summary["version"] = manifest->version;
    summary["build_date"] = manifest->build_date;
    // Only the number of artifacts is reported, not the artifacts; the cast gives the JSON value a
    // fixed-width unsigned type on every platform.
    summary["artifact_count"] = static_cast<std::uint64_t>(manifest->artifacts.size());
    summary["app_installable"] = installable;
    co_return CommandReply::success(std::move(summary));
}

} // namespace zuvo::app::commands
