/*
 * Sends project and git requests over the app's connection, in two ways. Listing and git calls
 * queue one message and return the reply of send_request at once. Creating, updating and deleting
 * describe themselves in a ProjectChange and go through confirmed_change, which takes a turn,
 * leaves a sender in a slot of AppState, sends the message and waits for the verdict under a
 * deadline. Project ids are parsed before anything is sent, so a malformed one takes no turn and
 * queues no request.
 */
#include "commands/project_commands.hpp"

#include "commands/connection_commands.hpp"
#include "commands/session_commands.hpp"
#include "ws/client.hpp"

#include <zuvo/protocol/requests.hpp>
#include <zuvo/protocol/uuid.hpp>
#include <zuvo/util/async.hpp>
#include <zuvo/util/oneshot.hpp>

#include <boost/asio/this_coro.hpp>

#include <spdlog/spdlog.h>

#include <utility>

namespace zuvo::app::commands {

namespace asio = boost::asio;
namespace req = protocol::request;

// A named namespace, not an anonymous one: its types are held in the frames of the commands'
// coroutines, which have external linkage.
namespace project_detail {

CommandReply project_failure(std::string text) {
    return CommandReply::failure(std::move(text));
}

// A project id: the parser's description of the fault, bare, when it is none.
util::Result<protocol::Uuid> project_uuid(std::string_view text) {
    auto r = protocol::parse_uuid(text);
    if (!r)
        return util::Error::msg(r.error().message);
    return *r;
}

// The node of a project change: a UUID in any accepted form, written hyphenated lower-case;
// anything else, and nothing, is sent as null (no error).
std::optional<std::string> project_node(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    auto r = protocol::parse_uuid(*text);
    if (!r)
        return std::nullopt;
    return r->to_string();
}

// Serves both as the test for a redirect and as the length to cut off: "redirect:node-b" leaves
// "node-b".
constexpr std::string_view leader_prefix = "redirect:";

// What sets one confirmed command apart from the others.
struct ProjectChange {
    // Used only in the log line written when a redirect is followed.
    std::string_view name;
    // Pointers to members let one body serve all three commands, each naming its own slot and
    // turnstile. The two must belong together: the turn is what keeps a second call of the same
    // kind out of the slot.
    ReplySlot<util::Result<void>> AppState::*slot;
    Turnstile AppState::*turn;
    // The failure text when no verdict comes before the deadline.
    std::string_view timed_out;
    std::optional<std::string> key; // the project the verdict must name; none for a creation
};

// Moves the app's connection to the leader named after "redirect:".
asio::awaitable<util::Result<void>>
follow_project_redirect(AppState& state, std::string_view command, std::string leader) {
    // The leader's name is cut from the daemon's text, so it goes through printable before it
    // reaches the log or a failure message.
    spdlog::info("{}: following redirect to leader leader={}", command, ws::printable(leader));
    // The reconnect function may be empty, so it is tested before the call; an empty one fails the
    // change rather than sending it again to the same node.
    auto reconnect = state.session_commands.leader_reconnect();
    if (!reconnect)
        co_return util::Error::msg("cannot follow the redirect to " + ws::printable(leader) +
                                   ": reconnecting is not available");
    // The name is moved only here, after the log line and the failure text that still needed it.
    auto r = co_await reconnect(std::move(leader));
    co_return r;
}

// Sends `request` and waits for the verdict in the command's slot: null on success, else the
// daemon's text; a first "redirect:" is followed and the same request sent once more. Calls of
// one kind go one at a time, and each withdraws its own sender when it ends, so a verdict that
// comes late reaches nobody.
asio::awaitable<CommandReply> confirmed_change(CommandContext ctx, ProjectChange change,
                                               protocol::ClientMessage request) {
    // state and slot are references held across every wait below, so the app state must outlive
    // this coroutine.
    auto& state = *ctx.state;
    auto& slot = state.*change.slot;
    // The turn is kept in a local so that it lasts until the coroutine ends, covering both
    // attempts and the reconnect between them. An update can still run beside a creation, as each
    // kind has its own turnstile.
    auto turn = co_await (state.*change.turn).enter();
    auto ex = co_await asio::this_coro::executor;
    // The first pass sends the request, the second repeats it after a redirect. Only a successful
    // move to the leader reaches the second pass; every other outcome returns.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto [tx, rx] = util::make_oneshot<util::Result<void>>(ex);
        // The sender is in place before the request goes out, so a verdict that arrives quickly
        // still finds its receiver. Each attempt makes a fresh pair and gets its own ticket.
        const auto ticket = slot.put(std::move(tx), change.key);
        // A copy, because the original is needed again if the first verdict is a redirect.
        protocol::ClientMessage m = request;
        auto sent = co_await send_request(ctx, std::move(m));
        // Nothing was sent, so no verdict is to be expected: the sender is taken back and the
        // reply of the send is returned as it stands.
        if (!sent.ok) {
            slot.withdraw(ticket);
            co_return sent;
        }
        auto wait = rx.receive();
        auto verdict =
            co_await util::with_deadline(std::move(wait), options_of(ctx).waits.project_change);
        // Withdrawing before the verdict is examined covers all the exits below, timeout included,
        // and clears the way for the next attempt's sender.
        slot.withdraw(ticket);
        // The verdict has three layers, peeled in order: an empty outer one means the deadline
        // passed, an empty middle one that the channel closed without a value, and the innermost
        // is the daemon's own success or error.
        if (!verdict)
            co_return project_failure(std::string(change.timed_out));
        if (!*verdict)
            co_return project_failure("internal error: channel closed");
        if (**verdict)
            co_return CommandReply::success(nullptr);
        std::string text = (**verdict).error().message();
        // On the second pass even a "redirect:" text is returned as a plain failure, which stops
        // two nodes from sending the app back and forth.
        if (attempt > 0 || !text.starts_with(leader_prefix))
            co_return project_failure(std::move(text));
        std::string leader = text.substr(leader_prefix.size());
        // After a successful move the loop goes round and sends through the same context, with a
        // new sender in the slot. A failed move ends the command with its error.
        auto moved = co_await follow_project_redirect(state, change.name, std::move(leader));
        if (!moved)
            co_return project_failure(moved.error().message());
    }
    co_return project_failure("internal error: channel closed"); // not reached
}

} // namespace project_detail
using namespace project_detail;

ProjectTask list_projects_cmd(CommandContext ctx) {
    protocol::ClientMessage m = req::ListProjects{};
    co_return co_await send_request(ctx, std::move(m));
}

ProjectTask list_os_users_cmd(CommandContext ctx, std::optional<std::string> node_id) {
    // node_id goes out as given, unlike in a project change, where project_node rewrites it or
    // drops it.
    protocol::ClientMessage m = req::ListOsUsers{std::move(node_id)};
    co_return co_await send_request(ctx, std::move(m));
}

ProjectTask create_project_cmd(CommandContext ctx, std::string name, std::string working_dir,
                               std::optional<std::string> description,
                               std::optional<std::string> node_id,
                               std::optional<RunAsUsers> run_as_users,
                               std::optional<std::string> default_shell) {
    // An absent run_as_users becomes an empty-constructed RunAsUsers here, whereas an update
    // leaves it absent.
    protocol::ClientMessage m =
        req::CreateProject{.name = std::move(name),
                           .description = std::move(description),
                           .working_dir = std::move(working_dir),
                           .node_id = project_node(node_id),
                           .run_as_users = std::move(run_as_users).value_or(RunAsUsers{}),
                           .default_shell = std::move(default_shell)};
    // The new project has no id yet, so there is no key for the verdict to be matched against; the
    // turnstile keeps creations apart.
    ProjectChange change{"create_project", &AppState::pending_create_project,
                         &AppState::create_project_turn, "timed out waiting for project creation",
                         std::nullopt};
    co_return co_await confirmed_change(std::move(ctx), std::move(change), std::move(m));
}

ProjectTask
update_project_cmd(CommandContext ctx, std::string project_id, std::optional<std::string> name,
                   std::optional<std::string> working_dir, std::optional<std::string> description,
                   std::optional<std::string> node_id, std::optional<RunAsUsers> run_as_users,
                   std::optional<std::string> default_shell) {
    auto id = project_uuid(project_id);
    if (!id)
        co_return project_failure(id.error().message());
    // Fields the caller left out stay absent in the request. A node_id that is no UUID also ends
    // up absent, so it looks the same as one not given.
    protocol::ClientMessage m = req::UpdateProject{.project_id = *id,
                                                   .name = std::move(name),
                                                   .description = std::move(description),
                                                   .working_dir = std::move(working_dir),
                                                   .node_id = project_node(node_id),
                                                   .run_as_users = std::move(run_as_users),
                                                   .default_shell = std::move(default_shell)};
    // The key is the parsed id written out again, not the caller's text, so an id typed in upper
    // case is still matched in its one standard form.
    ProjectChange change{"update_project", &AppState::pending_update_project,
                         &AppState::update_project_turn, "timed out waiting for project update",
                         id->to_string()};
    co_return co_await confirmed_change(std::move(ctx), std::move(change), std::move(m));
}

ProjectTask delete_project_cmd(CommandContext ctx, std::string project_id) {
    auto id = project_uuid(project_id);
    if (!id)
        co_return project_failure(id.error().message());
    // The id is copied into the message, since the key below is made from it too.
    protocol::ClientMessage m = req::DeleteProject{*id};
    ProjectChange change{"delete_project", &AppState::pending_delete_project,
                         &AppState::delete_project_turn, "timed out waiting for project deletion",
                         id->to_string()};
    co_return co_await confirmed_change(std::move(ctx), std::move(change), std::move(m));
}

// ---- git: each request is queued and answered null; the outcome arrives as an event

template <class R> ProjectTask git_project_cmd(CommandContext ctx, std::string project_id) {
    auto id = project_uuid(project_id);
    if (!id)
        co_return project_failure(id.error().message());
    // R must be constructible from the project id alone; a request with more fields needs a body
    // of its own, as the diff has.
    protocol::ClientMessage m = R{*id};
    co_return co_await send_request(ctx, std::move(m));
}

// The template's body is visible only in this source file, so each request type used elsewhere
// needs its instantiation here, or the program fails to link.
template ProjectTask git_project_cmd<req::GitStatus>(CommandContext, std::string);
template ProjectTask git_project_cmd<req::GitPull>(CommandContext, std::string);
template ProjectTask git_project_cmd<req::GitPush>(CommandContext, std::string);

ProjectTask git_diff_cmd(CommandContext ctx, std::string project_id, std::string path,
                         bool staged) {
    auto id = project_uuid(project_id);
    if (!id)
        co_return project_failure(id.error().message());
    // Only the id is checked; path is sent as given.
    protocol::ClientMessage m = req::GitDiff{*id, std::move(path), staged};
    co_return co_await send_request(ctx, std::move(m));
}

template <class R>
ProjectTask git_paths_cmd(CommandContext ctx, std::string project_id,
                          std::vector<std::string> paths) {
    auto id = project_uuid(project_id);
    if (!id)
        co_return project_failure(id.error().message());
    // The list is passed on whole, and an empty one is sent too rather than refused.
    protocol::ClientMessage m = R{*id, std::move(paths)};
    co_return co_await send_request(ctx, std::move(m));
}

template ProjectTask git_paths_cmd<req::GitStage>(CommandContext, std::string,
                                                  std::vector<std::string>);
template ProjectTask git_paths_cmd<req::GitUnstage>(CommandContext, std::string,
                                                    std::vector<std::string>);

ProjectTask git_commit_cmd(CommandContext ctx, std::string project_id, std::string message) {
    auto id = project_uuid(project_id);
    if (!id)
        co_return project_failure(id.error().message());
    // An empty commit message is not caught here; the request is queued all the same.
    protocol::ClientMessage m = req::GitCommit{*id, std::move(message)};
    co_return co_await send_request(ctx, std::move(m));
}

} // namespace zuvo::app::commands
