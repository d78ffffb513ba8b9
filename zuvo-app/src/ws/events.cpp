// The event dispatcher: one table from message variant to typed handler.
#include "ws/events.hpp"

#include "local/artifacts.hpp"
#include "log/app_log.hpp"
#include "ws/output_decoder.hpp"

#include <zuvo/protocol/requests.hpp>
#include <zuvo/protocol/value_writer.hpp>

#include <boost/json/parse.hpp>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>
#include <variant>

namespace zuvo::app::ws {

namespace msg = protocol::msg;
using boost::json::value;
using protocol::ServerMessage;

namespace {

// ---- payloads

using Members = protocol::detail::ValueMembers;

// Callers may append extra members such as `action` last: the sorting puts them in their place.
value object_of(Members members) {
    return protocol::detail::sorted_object(members);
}

// Every field of a message under its own key; absent optionals as null.
template <class M>
Members field_members(const M& m, std::initializer_list<std::string_view> skip = {}) {
    Members out;
    // `M::fields()` lists the message's fields, each with its key and its member pointer. They
    // arrive here as one pack, and the comma fold runs the inner lambda once for each of them, in
    // the order of that list.
    protocol::apply_fields(
        [&](const auto&... f) {
            (
                [&] {
                    // A skipped field is not even converted, which spares the work for large bytes
                    // or lines that the caller delivers in another way. The other fields are read
                    // through a const reference, so the message stays whole.
                    if (std::find(skip.begin(), skip.end(), f.key) == skip.end())
                        out.emplace_back(f.key, protocol::to_json_value(m.*f.member));
                }(),
                ...);
        },
        M::fields());
    return out;
}

void emit(EventContext& c, std::string_view event, value payload) {
    c.sink.emit(std::string(event), std::move(payload));
}

// ---- handlers, grouped as the table lists them

using Handler = void (*)(EventContext&, ServerMessage&, std::string_view event);

// Leaves the message unchanged, so a handler can take values out of it for the state and still
// forward it afterwards.
template <class M> void forward(EventContext& c, M& m, std::string_view event) {
    emit(c, event, object_of(field_members(m)));
}

// A message whose `data` bytes reach the user interface as standard base64 under `Key`.
template <class M, const char* Key>
void with_base64(EventContext& c, M& m, std::string_view event) {
    // `data` is left out here and comes back under `Key`, so the bytes are converted once and the
    // payload has no member named `data`.
    auto members = field_members(m, {"data"});
    members.emplace_back(Key, protocol::to_json_value(m.data));
    emit(c, event, object_of(std::move(members)));
}
// Named arrays because a string literal cannot be a template argument of pointer type. The action
// names further down are arrays for the same reason.
constexpr char data_b64[] = "data_b64";
constexpr char data_base64[] = "data_base64";

// A message whose `lines` the sink may carry beside the JSON (a history of thousands of rows).
template <class M> void with_lines(EventContext& c, M& m, std::string_view event) {
    // The order in which the arguments are evaluated is not fixed, so `m.lines` may be moved from
    // before the other fields are read. Skipping "lines" in `field_members` is what makes either
    // order work.
    c.sink.emit_lines(std::string(event), object_of(field_members(m, {"lines"})), "lines",
                      std::move(m.lines));
}

// For messages that have no handler in this table: the debug line is the one trace they leave.
// `silent` below leaves not even that. Neither one emits an event or changes the state.
template <class M> void unrouted(EventContext&, M&, std::string_view) {
    spdlog::debug("ignoring unrouted ServerMessage variant");
}

template <class M> void silent(EventContext&, M&, std::string_view) {}

void on_unknown(EventContext&, msg::Unknown&, std::string_view) {
    spdlog::debug("ignoring unknown ServerMessage variant");
}

// connection level

void on_redirect(EventContext& c, msg::Redirect& m, std::string_view event) {
    spdlog::info("event: redirect received leader={}", m.leader_address);
    // When the state takes up the offered address, the redirect ends here and the interface gets
    // no event. Otherwise the interface is told and the state is left to it.
    if (c.state.offer_redirect(m.leader_address))
        return;
    forward(c, m, event);
}

void on_error(EventContext& c, msg::Error& m, std::string_view event) {
    spdlog::warn("event: server error message={}", m.message);
    // The text alone decides what happens. With "not in cluster mode", for example, the error is
    // still offered to the state with `complete_new_session` true, as no UUID is named, but no
    // "zuvo:error" event follows.
    const auto policy = server_error_policy(m.message);
    c.state.offer_error(m.message, policy.complete_new_session);
    if (policy.emit_error)
        forward(c, m, event);
}

void on_client_notice(EventContext& c, msg::ClientNotice& m, std::string_view event) {
    // The notice itself is the payload, not an object that holds it under a `notice` key.
    emit(c, event, protocol::to_json_value(m.notice));
}

// sessions and terminals

bool same_id(const protocol::SessionInfo& s, const protocol::Uuid& id) {
    return s.id == id;
}

void on_session_created(EventContext& c, msg::SessionCreated& m, std::string_view event) {
    spdlog::info("event: session created session_id={} name={}", m.session.id.to_string(),
                 m.session.name.value_or(""));
    // Another client's creation, in another folder or of another kind, is not ours.
    c.state.pending_new_session.complete_for(m.session,
                                             util::Result<std::string>(m.session.id.to_string()));
    // Copied, not moved: `forward` still has to turn the whole message into JSON. The list is
    // updated before the event is emitted, so code that reacts to the event finds the session in
    // the cache.
    c.state.update_sessions([&](auto& list) { list.push_back(m.session); });
    forward(c, m, event);
}

void on_session_list(EventContext& c, msg::SessionList& m, std::string_view event) {
    spdlog::info("event: session list received count={}", m.sessions.size());
    c.state.set_sessions(m.sessions);
    forward(c, m, event);
}

void on_attached(EventContext& c, msg::Attached& m, std::string_view event) {
    // Marked before the event goes out, as in `on_detached`, so that a reaction to the event does
    // not meet the earlier state.
    c.state.mark_attached(m.session_id);
    forward(c, m, event);
}

void on_detached(EventContext& c, msg::Detached& m, std::string_view event) {
    c.state.mark_detached(m.session_id);
    forward(c, m, event);
}

// Applies `change` to the first cached session with `id`, if any.
template <class F> void change_first(EventContext& c, const protocol::Uuid& id, F change) {
    // The search and the change run inside one `update_sessions` call, so the iterator is not used
    // outside the access to the list it belongs to. An id that is not cached changes nothing: no
    // entry is added for it.
    c.state.update_sessions([&](auto& list) {
        auto it = std::find_if(list.begin(), list.end(), [&](auto& s) { return same_id(s, id); });
        if (it != list.end())
            change(*it);
    });
}

void on_session_updated(EventContext& c, msg::SessionUpdated& m, std::string_view event) {
    // The whole cached entry is replaced. The handlers for tags and claims below overwrite just
    // the fields their messages carry and keep the rest of the entry.
    change_first(c, m.session.id, [&](auto& s) { s = m.session; });
    forward(c, m, event);
}

void on_tags_updated(EventContext& c, msg::SessionTagsUpdated& m, std::string_view event) {
    change_first(c, m.session_id, [&](auto& s) { s.tags = m.tags; });
    forward(c, m, event);
}

void on_session_claimed(EventContext& c, msg::SessionClaimed& m, std::string_view event) {
    // Both claim fields are written in the same call, so the cached pair comes from one message.
    change_first(c, m.session_id, [&](auto& s) {
        s.claimed_by = m.claimed_by;
        s.claim_id = m.claim_id;
    });
    forward(c, m, event);
}

// `session_killed` and `session_unknown`: the kill command waiting for this session (or one
// that named none) succeeds; every cached entry goes.
template <class M> void on_session_gone(EventContext& c, M& m, std::string_view event) {
    const auto id = m.session_id.to_string();
    spdlog::info("event: session killed session_id={}", id);
    c.state.pending_kill_session.complete_for(id, util::Result<void>{});
    c.state.update_sessions([&](auto& list) {
        // Erases by id and not just the first match, because new sessions are appended to the list
        // without a search for an earlier entry with the same id.
        std::erase_if(list, [&](auto& s) { return same_id(s, m.session_id); });
    });
    // A session that is gone is also no longer attached. The mark is cleared here without waiting
    // for a separate `Detached` message.
    c.state.mark_detached(m.session_id);
    forward(c, m, event);
}

void on_agent_idle(EventContext& c, msg::AgentIdle& m, std::string_view event) {
    spdlog::info("event: agent idle session_id={}", m.session_id.to_string());
    forward(c, m, event);
}

void on_file_saved(EventContext& c, msg::SessionFileSaved& m, std::string_view event) {
    // The waiter is found by request id and gets the saved path. `on_file_error` ends a waiter in
    // the same table with an error, so either reply releases the command, and in both cases the
    // interface gets its event as well.
    c.state.pending_session_files.complete(m.request_id, util::Result<std::string>(m.path));
    forward(c, m, event);
}

void on_file_error(EventContext& c, msg::SessionFileError& m, std::string_view event) {
    c.state.pending_session_files.complete(m.request_id, util::Error::msg(m.message));
    forward(c, m, event);
}

// cluster, nodes and daemon control

void on_cluster_status(EventContext& c, msg::ClusterStatus& m, std::string_view event) {
    // The callback edits the profiles in place and returns true when at least one of them gained
    // an address. A status that brings nothing new returns false.
    auto merged = c.state.change_profiles(
        c.host, [&](auto& profiles) { return merge_node_addresses(m.cluster, profiles); });
    // A failed save does not stop the handler: it is logged, and the interface still receives the
    // cluster status.
    if (!merged)
        spdlog::warn("auto-merged profile addresses but blocking save failed; in-memory state "
                     "and disk are now divergent error={}",
                     merged.error().message());
    forward(c, m, event);
}

void on_cluster_config(EventContext& c, msg::ClusterConfig& m, std::string_view event) {
    // Every field except the default session user reaches the interface.
    emit(c, event, object_of(field_members(m, {"default_session_user"})));
}

// An acknowledgement of a node action: its own event, then the generic one naming the action.
template <class M, const char* Action>
void on_action_ack(EventContext& c, M& m, std::string_view event) {
    forward(c, m, event);
    // The members are built a second time because the first set went into the first event. A
    // `DaemonRestartAck` thus gives "zuvo:daemon-restart-ack" with its own fields, then
    // "zuvo:cluster-action-ack" with the same fields and `action` set to "restart_node_daemon".
    auto members = field_members(m);
    members.emplace_back("action", value(Action));
    emit(c, "zuvo:cluster-action-ack", object_of(std::move(members)));
}
constexpr char update_action[] = "update_node_daemon";
constexpr char restart_action[] = "restart_node_daemon";
constexpr char tls_action[] = "enable_tls";
constexpr char tunnel_action[] = "enable_tunnel_cluster";

void on_command_started(EventContext& c, msg::NodeCommandStarted& m, std::string_view event) {
    // A started command brings a session of its own, which is cached like a created one. Unlike
    // `on_session_created`, this completes no waiter in `pending_new_session`.
    c.state.update_sessions([&](auto& list) { list.push_back(m.session); });
    // Sent before the command's own event, so that the interface has heard of the session by the
    // time `session_id` refers to it.
    emit(c, "zuvo:session-created", object_of({{"session", protocol::to_json_value(m.session)}}));
    emit(c, event,
         object_of({{"node_id", value(m.node_id)},
                    {"command_name", value(m.command_name)},
                    {"session_id", protocol::to_json_value(m.session.id)},
                    {"session_name", protocol::to_json_value(m.session.name)}}));
}

void on_local_addresses(EventContext& c, msg::LocalAddresses& m, std::string_view event) {
    // The addresses are not moved from, because `forward` reads them again for the event.
    c.state.pending_local_addresses.complete(m.addresses);
    forward(c, m, event);
}

// Puts the work into a job that holds its own copies of what it needs, since with `spawn_blocking`
// it may run after the context and the message are gone. The generation is captured on arrival, so
// the answer carries the one the request came with, however late the job runs.
void on_app_log_request(EventContext& c, msg::AppLogRequest& m, std::string_view) {
    // A daemon gets at most 500 lines of today's file, whatever it asks for.
    auto job = [request_id = m.request_id, lines = daemon_log_lines(m.lines),
                generation = c.generation, read_log = c.read_log, answer = c.answer,
                host = c.host] {
        // `read_log`, when set, takes the place of reading the app's log. Both get the line count
        // that `daemon_log_lines` has already limited. A failure to read is no reason to stay
        // silent: it travels in the result and becomes the error of the response.
        auto log = read_log ? read_log(lines) : read_app_log_for_daemon(host, lines);
        if (!answer) {
            spdlog::debug("send_response_via_active_sink: no active connection - dropping reply");
            return;
        }
        answer(generation, app_log_response_json(request_id, log));
    };
    // Without `spawn_blocking` the job runs here, so the log is read and answered before the
    // dispatch returns.
    if (c.spawn_blocking)
        c.spawn_blocking(std::move(job));
    else
        job();
}

void on_leader_changed(EventContext& c, msg::LeaderChanged& m, std::string_view event) {
    // A missing leader id or address is written as "none" in the log, while the event carries null
    // for it.
    spdlog::debug("event: leader changed leader_id={} leader_address={} term={}",
                  m.leader_id ? m.leader_id->to_string() : "none",
                  m.leader_address.value_or("none"), m.term);
    forward(c, m, event);
}

// client artifacts

void on_artifact_chunk(EventContext& c, msg::ClientArtifactChunk& m, std::string_view) {
    // Converted once, then used in each event below and, as text, as the key under which the
    // download is filed.
    const value kind = protocol::to_json_value(m.kind);
    // Failures on this side go out under the event name that the `ClientArtifactError` message
    // also uses, so the interface can handle both in one place.
    auto fail = [&](const util::Error& e) {
        emit(c, "zuvo:client-artifact-error",
             object_of({{"kind", kind}, {"message", value(e.message())}}));
    };
    // Only a download this app asked for writes anything.
    const std::string kind_text(kind.is_string() ? std::string_view(kind.get_string()) : "");
    auto download = c.state.artifact_downloads.find(kind_text);
    if (!download) {
        // The daemon's file name stays out of the log line: it is outside text.
        spdlog::warn("event: ignoring a {} artifact chunk that was not asked for offset={} len={}",
                     kind_text, m.offset, m.data.size());
        return;
    }
    auto dir = c.artifact_dir ? c.artifact_dir() : resolve_artifact_dir(c.host);
    if (!dir) {
        // Ends the download before reporting, so that it does not stay open for chunks that have
        // no directory to go to.
        c.state.artifact_downloads.finish(kind_text);
        return fail(dir.error());
    }
    auto r = write_artifact_chunk(*dir, *download,
                                  {m.filename, m.offset, m.total_size, m.data, m.sha256, m.last});
    // There are three outcomes: an error, success without a path while chunks are still to come,
    // and success with the path of the complete file. The first and the last end the download. The
    // middle one stores the record that `write_artifact_chunk` worked on, ready for the next
    // chunk.
    if (!r || *r)
        c.state.artifact_downloads.finish(kind_text);
    else
        c.state.artifact_downloads.update(kind_text, std::move(*download));
    if (!r)
        return fail(r.error());
    if (!*r) {
        // The reported offset is the end of this chunk and not its start: a chunk at 4096 with
        // 1024 bytes reports 5120, which the interface can set against `total_size`.
        emit(c, "zuvo:client-artifact-progress",
             object_of({{"kind", kind},
                        {"filename", value(m.filename)},
                        {"offset", value(m.offset + m.data.size())},
                        {"total_size", value(m.total_size)}}));
        return;
    }
    // The connected node sent it: the source its confirmation names.
    auto conn = c.state.require_connection();
    // Recorded before the event, so a command sent in reaction to the event finds the file already
    // listed. If the connection has gone in the meantime, the source is left empty and the file is
    // still recorded.
    c.state.verified_artifacts.add(**r, std::string(m.sha256), std::string(m.filename),
                                   conn ? (*conn)->facts().address : std::string());
    // The same event name as for an artifact that came in one message, but with the path of the
    // written file in place of `data_b64`. The path is made valid UTF-8 for the JSON, while the
    // record above keeps it as it is.
    emit(c, "zuvo:client-artifact",
         object_of({{"kind", kind},
                    {"sha256", value(m.sha256)},
                    {"filename", value(m.filename)},
                    {"path", value(utf8_lossy((*r)->string()))}}));
}

// projects

const protocol::Uuid& project_of(const msg::ProjectCreated& m) {
    // These overloads let one template serve all three replies, although the deletion carries just
    // an id and the others a whole project. The reference points into the message and must not
    // outlive it.
    return m.project.id;
}
const protocol::Uuid& project_of(const msg::ProjectUpdated& m) {
    return m.project.id;
}
const protocol::Uuid& project_of(const msg::ProjectDeleted& m) {
    return m.project_id;
}

// A reply to a project change completes, before its event, the command waiting in `Slot` for
// that project. Update and delete waiters name their project; a create waiter cannot (the
// daemon picks the id) and names none, so any creation completes it: creations are sent one
// at a time.
template <class M, ReplySlot<util::Result<void>> AppState::*Slot>
void on_project_reply(EventContext& c, M& m, std::string_view event) {
    (c.state.*Slot).complete_for(project_of(m).to_string(), util::Result<void>{});
    forward(c, m, event);
}

// file chunks: handed to the download waiting under the request id, never to the interface

template <class M> void on_chunk(EventContext& c, M& m, std::string_view) {
    // The bytes can be moved out because this message is not forwarded. Chunks of project files
    // and of node files complete waiters in the same table, so a request id has to be unique
    // across both kinds.
    c.state.pending_fs_chunks.complete(m.request_id,
                                       FsChunkReply{std::move(m.data), m.total_size, m.eof});
}

template <class M> void on_chunk_error(EventContext& c, M& m, std::string_view) {
    // Completes the waiter that a chunk would have completed, so a failed read ends the download
    // with the message instead of leaving it to wait.
    c.state.pending_fs_chunks.complete(m.request_id, util::Error::msg(m.message));
}

// notes and settings

// The settings' own keys at the top level, beside the node id.
void on_notes_settings(EventContext& c, msg::NotesSettings& m, std::string_view event) {
    Members members;
    // The message has nested settings; spreading them first leaves room to add the node id as one
    // more member of the same flat object.
    protocol::detail::append_value_members(members, m.settings);
    members.emplace_back("node_id", protocol::to_json_value(m.node_id));
    emit(c, event, object_of(std::move(members)));
}

void on_open_router_settings(EventContext& c, msg::OpenRouterSettings& m, std::string_view event) {
    // Only the inner settings are passed on, without a node id beside them.
    emit(c, event, protocol::to_json_value(m.settings));
}

// ---- the table: one line per message

struct Route {
    // The index of the message type in the variant. `by_position` uses it as its array index.
    std::size_t position;
    // Empty when the table names no event for the message. `event_of_tag` returns it as it is, and
    // `unreadable_report` then has nothing to report.
    std::string_view event;
    Handler handler;
};

// The typed handler is a template argument, not a stored value, so the lambda below captures
// nothing and converts to the plain function pointer that `Handler` is. This also lets the whole
// table be built at compile time.
template <class M, void (*F)(EventContext&, M&, std::string_view)>
constexpr Route route(std::string_view event = {}) {
    // Position and `get` both come from `M`. As `dispatch_event` picks the route by the message's
    // own index, the `get` in the lambda meets the type it asks for.
    return {protocol::ServerMessageVariant::index_of<M>, event,
            [](EventContext& c, ServerMessage& m, std::string_view e) {
                F(c, protocol::get<M>(m), e);
            }};
}
template <class M> constexpr Route fwd(std::string_view event) {
    return route<M, &forward<M>>(event);
}
template <class M> constexpr Route ignored() {
    return route<M, &unrouted<M>>();
}
template <class M> constexpr Route dropped() {
    return route<M, &silent<M>>();
}

// clang-format off
constexpr std::array routes{
    // connection level
    dropped<msg::AuthResult>(),
    ignored<msg::KeepaliveAck>(),
    route<msg::Redirect, on_redirect>("zuvo:redirect"),
    route<msg::Error, on_error>("zuvo:error"),
    route<msg::ClientNotice, on_client_notice>("zuvo:client-notice"),
    route<msg::Unknown, on_unknown>(),
    // sessions and terminals
    route<msg::SessionCreated, on_session_created>("zuvo:session-created"),
    route<msg::SessionList, on_session_list>("zuvo:session-list"),
    route<msg::Attached, on_attached>("zuvo:attached"),
    route<msg::Detached, on_detached>("zuvo:detached"),
    ignored<msg::Output>(),
    fwd<msg::PtyResizeBoundary>("zuvo:pty-resize-boundary"),
    fwd<msg::PtyResizeResult>("zuvo:pty-resize-result"),
    fwd<msg::ResyncRequired>("zuvo:resync-required"),
    route<msg::SessionUpdated, on_session_updated>("zuvo:session-updated"),
    fwd<msg::SessionCompleted>("zuvo:session-completed"),
    fwd<msg::AgentAuthRequired>("zuvo:agent-auth-required"),
    fwd<msg::AgentLoginPrompt>("zuvo:agent-login-prompt"),
    fwd<msg::AgentLoginCompleted>("zuvo:agent-login-completed"),
    route<msg::SessionKilled, on_session_gone<msg::SessionKilled>>("zuvo:session-killed"),
    route<msg::SessionUnknown, on_session_gone<msg::SessionUnknown>>("zuvo:session-killed"),
    route<msg::SessionTagsUpdated, on_tags_updated>("zuvo:session-tags-updated"),
    route<msg::AgentIdle, on_agent_idle>("zuvo:agent-idle"),
    route<msg::SessionClaimed, on_session_claimed>("zuvo:session-claimed"),
    fwd<msg::TerminalOpened>("zuvo:terminal-opened"),
    route<msg::SessionHistory, with_lines<msg::SessionHistory>>("zuvo:session-history"),
    route<msg::SessionHistoryPage, with_lines<msg::SessionHistoryPage>>("zuvo:session-history-page"),
    dropped<msg::SessionExport>(),
    route<msg::SessionFileSaved, on_file_saved>("zuvo:session-file-saved"),
    route<msg::SessionFileError, on_file_error>("zuvo:session-file-error"),
    // cluster, nodes and daemon control
    route<msg::ClusterStatus, on_cluster_status>("zuvo:cluster-status"),
    route<msg::ClusterConfig, on_cluster_config>("zuvo:cluster-config"),
    fwd<msg::ClusterActionAck>("zuvo:cluster-action-ack"),
    route<msg::DaemonUpdateAck, on_action_ack<msg::DaemonUpdateAck, update_action>>("zuvo:daemon-update-ack"),
    route<msg::DaemonRestartAck, on_action_ack<msg::DaemonRestartAck, restart_action>>("zuvo:daemon-restart-ack"),
    route<msg::TlsSetupAck, on_action_ack<msg::TlsSetupAck, tls_action>>("zuvo:tls-setup-ack"),
    route<msg::TunnelSetupAck, on_action_ack<msg::TunnelSetupAck, tunnel_action>>("zuvo:tunnel-setup-ack"),
    fwd<msg::RemoteUpdateSettings>("zuvo:remote-update-settings"),
    fwd<msg::ClusterPreferences>("zuvo:cluster-preferences"),
    fwd<msg::RemoteUpdateAvailable>("zuvo:remote-update-available"),
    route<msg::NodeCommandStarted, on_command_started>("zuvo:node-command-started"),
    fwd<msg::NodeCommandError>("zuvo:node-command-error"),
    dropped<msg::ProcessList>(),
    route<msg::LocalAddresses, on_local_addresses>("zuvo:local-addresses"),
    fwd<msg::OsUserList>("zuvo:os-user-list"),
    fwd<msg::DiscoveredNodes>("zuvo:discovered-nodes"),
    ignored<msg::NodeMetricsHistory>(),
    fwd<msg::DaemonLog>("zuvo:daemon-log"),
    ignored<msg::ClientList>(),
    ignored<msg::AppLog>(),
    ignored<msg::FrontendDiagnostics>(),
    route<msg::AppLogRequest, on_app_log_request>(),
    fwd<msg::FrontendDiagnosticsRequest>("zuvo:frontend-log-request"),
    route<msg::LeaderChanged, on_leader_changed>("zuvo:leader-changed"),
    // client artifacts
    fwd<msg::ClientArtifactList>("zuvo:client-artifact-list"),
    route<msg::ClientArtifact, with_base64<msg::ClientArtifact, data_b64>>("zuvo:client-artifact"),
    route<msg::ClientArtifactChunk, on_artifact_chunk>(),
    fwd<msg::ClientArtifactError>("zuvo:client-artifact-error"),
    // chats, teams and agents
    fwd<msg::ChatList>("zuvo:chat-list"),
    fwd<msg::ChatCreated>("zuvo:chat-created"),
    fwd<msg::ChatUpdated>("zuvo:chat-updated"),
    fwd<msg::ChatDeleted>("zuvo:chat-deleted"),
    fwd<msg::ChatAttachmentStatuses>("zuvo:chat-attachment-statuses"),
    fwd<msg::ChatDesignScreens>("zuvo:chat-design-screens"),
    ignored<msg::ChatContextListing>(),
    ignored<msg::ChatContextFile>(),
    fwd<msg::McpServerList>("zuvo:mcp-server-list"),
    fwd<msg::ChatHistory>("zuvo:chat-history"),
    fwd<msg::TeamCreated>("zuvo:team-created"),
    fwd<msg::WorkerSpawned>("zuvo:worker-spawned"),
    fwd<msg::TeamMessage>("zuvo:team-message"),
    fwd<msg::TeamList>("zuvo:team-list"),
    fwd<msg::TeamMessageHistory>("zuvo:team-message-history"),
    fwd<msg::TeamUpdated>("zuvo:team-updated"),
    fwd<msg::TeamDeleted>("zuvo:team-deleted"),
    fwd<msg::WorkerResultReceived>("zuvo:team-worker-result-received"),
    fwd<msg::AgentModelList>("zuvo:agent-model-list"),
    ignored<msg::HandoffResult>(),
    ignored<msg::WorkerAssigned>(),
    fwd<msg::TeamMessageDelivery>("zuvo:team-message-delivery"),
    ignored<msg::TeamLeaderRefreshScheduled>(),
    ignored<msg::TeamRoster>(),
    ignored<msg::TeamMergeResult>(),
    ignored<msg::TeamWaitResult>(),
    ignored<msg::TeamInbox>(),
    fwd<msg::AgentEvent>("zuvo:agent-event"),
    // directories, projects and tasks
    dropped<msg::DirectoryListing>(),
    fwd<msg::DirectoryCreated>("zuvo:directory-created"),
    route<msg::ProjectCreated, on_project_reply<msg::ProjectCreated, &AppState::pending_create_project>>("zuvo:project-created"),
    fwd<msg::ProjectList>("zuvo:project-list"),
    route<msg::ProjectUpdated, on_project_reply<msg::ProjectUpdated, &AppState::pending_update_project>>("zuvo:project-updated"),
    route<msg::ProjectDeleted, on_project_reply<msg::ProjectDeleted, &AppState::pending_delete_project>>("zuvo:project-deleted"),
    fwd<msg::TaskCreated>("zuvo:task-created"),
    fwd<msg::TaskList>("zuvo:task-list"),
    ignored<msg::Notifications>(),
    fwd<msg::TaskUpdated>("zuvo:task-updated"),
    fwd<msg::TaskDeleted>("zuvo:task-deleted"),
    fwd<msg::TaskRunList>("zuvo:task-run-list"),
    ignored<msg::TaskMoveStepResult>(),
    fwd<msg::TaskMoved>("zuvo:task-moved"),
    fwd<msg::TaskMoveFailed>("zuvo:task-move-failed"),
    fwd<msg::TaskMoveAborted>("zuvo:task-move-aborted"),
    fwd<msg::TaskRunUpdated>("zuvo:task-run-updated"),
    // project files, git and worktrees
    fwd<msg::ProjectFileList>("zuvo:project-file-list"),
    fwd<msg::ProjectFileContent>("zuvo:project-file-content"),
    route<msg::ProjectFileBinary, with_base64<msg::ProjectFileBinary, data_base64>>("zuvo:project-file-binary"),
    route<msg::ProjectFileChunk, on_chunk<msg::ProjectFileChunk>>(),
    route<msg::ProjectFileChunkError, on_chunk_error<msg::ProjectFileChunkError>>(),
    fwd<msg::ProjectFileError>("zuvo:project-file-error"),
    fwd<msg::GitStatusResult>("zuvo:git-status"),
    fwd<msg::GitDiffResult>("zuvo:git-diff"),
    fwd<msg::GitError>("zuvo:git-error"),
    fwd<msg::GitActionResult>("zuvo:git-action-result"),
    fwd<msg::GitActionError>("zuvo:git-action-error"),
    fwd<msg::WorktreeCreated>("zuvo:worktree-created"),
    fwd<msg::WorktreeList>("zuvo:worktree-list"),
    fwd<msg::WorktreeRemoved>("zuvo:worktree-removed"),
    fwd<msg::WorktreeError>("zuvo:worktree-error"),
    fwd<msg::ProjectFileSaved>("zuvo:project-file-saved"),
    fwd<msg::ProjectFileWriteConflict>("zuvo:project-file-write-conflict"),
    fwd<msg::ProjectFsActionResult>("zuvo:project-fs-action-result"),
    fwd<msg::ProjectFsActionError>("zuvo:project-fs-action-error"),
    fwd<msg::ProjectFilesChanged>("zuvo:project-files-changed"),
    // node file systems
    fwd<msg::FsListResult>("zuvo:fs-list"),
    ignored<msg::FsTreeResult>(),
    fwd<msg::FsTextContent>("zuvo:fs-text"),
    route<msg::FsBinaryContent, with_base64<msg::FsBinaryContent, data_base64>>("zuvo:fs-binary"),
    route<msg::FsChunk, on_chunk<msg::FsChunk>>(),
    route<msg::FsChunkError, on_chunk_error<msg::FsChunkError>>(),
    fwd<msg::FsError>("zuvo:fs-error"),
    fwd<msg::FsSaved>("zuvo:fs-saved"),
    fwd<msg::FsWriteConflict>("zuvo:fs-write-conflict"),
    fwd<msg::FsActionResult>("zuvo:fs-action-result"),
    fwd<msg::FsActionError>("zuvo:fs-action-error"),
    // notes and settings
    fwd<msg::NoteList>("zuvo:note-list"),
    fwd<msg::NoteContent>("zuvo:note-content"),
    route<msg::NoteBinary, with_base64<msg::NoteBinary, data_base64>>("zuvo:note-binary"),
    fwd<msg::NoteSaved>("zuvo:note-saved"),
    fwd<msg::NoteWriteConflict>("zuvo:note-write-conflict"),
    fwd<msg::NoteActionResult>("zuvo:note-action-result"),
    fwd<msg::NoteSearchResults>("zuvo:note-search-results"),
    fwd<msg::NoteError>("zuvo:note-error"),
    fwd<msg::NotesChanged>("zuvo:notes-changed"),
    route<msg::NotesSettings, on_notes_settings>("zuvo:notes-settings"),
    fwd<msg::NotesSettingsError>("zuvo:notes-settings-error"),
    route<msg::OpenRouterSettings, on_open_router_settings>("zuvo:openrouter-settings"),
    fwd<msg::NotesSyncResult>("zuvo:notes-sync-result"),
    fwd<msg::NotesS3TestResult>("zuvo:notes-s3-test-result"),
    // SSH, agent documents and agent assets
    fwd<msg::SshConnections>("zuvo:ssh-connections"),
    fwd<msg::SshConnectionSaved>("zuvo:ssh-connection-saved"),
    fwd<msg::SshConnectionDeleted>("zuvo:ssh-connection-deleted"),
    fwd<msg::SshConnected>("zuvo:ssh-connected"),
    fwd<msg::SshCredentials>("zuvo:ssh-credentials"),
    fwd<msg::SshCredentialSaved>("zuvo:ssh-credential-saved"),
    fwd<msg::SshCredentialDeleted>("zuvo:ssh-credential-deleted"),
    fwd<msg::SshError>("zuvo:ssh-error"),
    fwd<msg::AgentDocs>("zuvo:agent-docs"),
    fwd<msg::AgentDocSaved>("zuvo:agent-doc-saved"),
    fwd<msg::AgentDocDeleted>("zuvo:agent-doc-deleted"),
    fwd<msg::AgentDocDiscovered>("zuvo:agent-doc-discovered"),
    fwd<msg::AgentDocStatus>("zuvo:agent-doc-status"),
    fwd<msg::AgentDocApplied>("zuvo:agent-doc-applied"),
    fwd<msg::AgentDocError>("zuvo:agent-doc-error"),
    fwd<msg::AgentAssets>("zuvo:agent-assets"),
    fwd<msg::AgentAssetSaved>("zuvo:agent-asset-saved"),
    fwd<msg::AgentAssetDeleted>("zuvo:agent-asset-deleted"),
    fwd<msg::AgentAssetsDiscovered>("zuvo:agent-assets-discovered"),
    fwd<msg::AgentAssetStatus>("zuvo:agent-asset-status"),
    fwd<msg::AgentAssetsApplied>("zuvo:agent-assets-applied"),
    fwd<msg::AgentAssetError>("zuvo:agent-asset-error"),
};
// clang-format on

constexpr auto by_position = [] {
    // Starts with null pointers, so a message type without a line in the table leaves a gap that
    // `table_complete` can find.
    std::array<const Route*, protocol::ServerMessageVariant::size> t{};
    for (const auto& r : routes)
        t[r.position] = &r;
    return t;
}();

// The two checks work together. With three message types and lines for the first, the first again
// and the third, the count is right but the second slot stays null. An equal count and no empty
// slot together mean one line for each type.
constexpr bool table_complete() {
    if (routes.size() != protocol::ServerMessageVariant::size)
        return false;
    for (auto* r : by_position)
        if (!r)
            return false;
    return true;
}
// `dispatch_event` and `event_of_tag` follow the pointers in `by_position` without a null check
// and depend on this assertion.
static_assert(table_complete(), "every message variant needs exactly one line in the table");

// True when `text` holds a maximal run of hex digits and hyphens, 36 bytes long, that reads
// as a UUID.
bool names_a_uuid(std::string_view text) {
    // Hyphens belong to a run, so an id with something attached does not count: a UUID followed by
    // "-1" is a run of 38. In "session", the lone "e" is a run of one and is passed over.
    auto in_run = [](char ch) {
        return ch == '-' || (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') ||
               (ch >= 'A' && ch <= 'F');
    };
    std::size_t i = 0;
    while (i < text.size()) {
        if (!in_run(text[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && in_run(text[j]))
            ++j;
        // The length is tested first, so the parser sees just runs of the right size. It then
        // turns away those with hyphens in the wrong places.
        if (j - i == 36 && protocol::parse_uuid(text.substr(i, 36)))
            return true;
        // Goes on after the whole run and not at its next character. Otherwise the last 36
        // characters of a longer run could be taken for an id.
        i = j;
    }
    return false;
}

bool is_loopback_host(std::string_view address) {
    auto host = address.substr(0, address.find(':'));
    return host == "127.0.0.1" || host == "localhost";
}

} // namespace

// The message is taken by value, so handlers may move its bytes or lines out without touching
// anything the caller still holds.
void dispatch_event(EventContext& ctx, ServerMessage message) {
    const Route* r = by_position[message.index()];
    r->handler(ctx, message, r->event);
}

std::string_view event_of_tag(std::string_view tag) {
    const auto index = protocol::match_server_tag(tag);
    // An index outside the table means that the tag belongs to no message type. The caller gets
    // the same empty name as for a type without an event.
    if (index >= by_position.size())
        return {};
    return by_position[index]->event;
}

// Reads the text again as plain JSON, without the typed message, and takes from it just the tag
// and some ids. The tag leads through `event_of_tag` to the event the message would have caused.
// Text that is not JSON, has no text tag or belongs to no event gives no report.
std::optional<boost::json::object> unreadable_report(std::string_view text) {
    boost::system::error_code ec;
    auto parsed = boost::json::parse(text, ec);
    if (ec)
        return std::nullopt;
    // Both pointers refer into `parsed`, which has to stay alive and unchanged until the report is
    // built.
    const boost::json::string* tag = nullptr;
    const boost::json::object* members = nullptr;
    // Two shapes are understood: an object with its tag under "type", and an array with its tag as
    // the first element. The array has no named members, so its report has an empty `ids` object.
    if (auto* o = parsed.if_object()) {
        auto it = o->find("type");
        tag = it == o->end() ? nullptr : it->value().if_string();
        members = o;
    } else if (auto* a = parsed.if_array(); a && !a->empty()) {
        tag = (*a)[0].if_string();
    }
    if (!tag)
        return std::nullopt;
    const auto event = event_of_tag(*tag);
    if (event.empty())
        return std::nullopt;
    // Ids longer than this are no ids: they are not passed on.
    constexpr std::size_t max_id_length = 4096;
    boost::json::object ids;
    if (members) {
        // A fixed list of keys, looked up at the top level only, so no other content of the
        // message gets into the report.
        for (const char* key : {"chat_id", "node_id", "note_path", "path", "project_id",
                                "request_id", "session_id", "task_id", "team_id"}) {
            auto it = members->find(key);
            if (it == members->end())
                continue;
            // A value that is not text, or is longer than the limit, is left out without spoiling
            // the report: `session_id` "s1" beside `path` 7 gives `ids` with the session alone. A
            // text of exactly 4096 bytes still passes.
            if (auto* s = it->value().if_string(); s && s->size() <= max_id_length)
                ids[key] = *s;
        }
    }
    return boost::json::object{
        {"event", std::string(event)}, {"ids", std::move(ids)}, {"type", std::string_view(*tag)}};
}

// The positions come in the order of the table lines, which need not be ascending.
std::vector<std::size_t> routed_positions() {
    std::vector<std::size_t> out;
    for (const auto& r : routes)
        out.push_back(r.position);
    return out;
}

ErrorPolicy server_error_policy(std::string_view text) {
    // An error that names a UUID is taken to concern something that already exists, so it does not
    // end a pending creation. The two cluster texts must match exactly to be kept from the
    // interface; a longer text that contains one of them is still emitted.
    return {.complete_new_session = !names_a_uuid(text),
            .emit_error = text != "cluster mode not enabled" && text != "not in cluster mode"};
}

std::vector<std::string> without_loopback_addresses(std::vector<std::string> addresses) {
    // Works on the function's own list and keeps the order of the addresses that remain.
    std::erase_if(addresses, [](const std::string& a) { return is_loopback_host(a); });
    return addresses;
}

std::vector<std::string> missing_addresses(const std::vector<std::string>& candidates,
                                           const std::vector<std::string>& profile) {
    std::vector<std::string> out;
    // Keeps the order of the candidates: a, b and c against a profile with b give a and c.
    for (const auto& c : candidates)
        if (std::find(profile.begin(), profile.end(), c) == profile.end())
            out.push_back(c);
    return out;
}

// Treats a profile as belonging to a node when the two have at least one address in common, and
// then gives it the node's other addresses. Profiles that share nothing are left alone, and no
// profile is created.
bool merge_node_addresses(const protocol::ClusterInfo& cluster,
                          std::vector<ConnectionProfile>& profiles) {
    bool changed = false;
    for (const auto& node : cluster.peers) {
        auto candidates = node.addresses;
        // The node's main address joins the candidates unless it equals the peer address or is
        // already listed.
        if (node.address != node.peer_address &&
            std::find(candidates.begin(), candidates.end(), node.address) == candidates.end())
            candidates.push_back(node.address);
        // Must come before the comparison with the profiles. A loopback address means a different
        // machine on each node, so a profile for a local daemon could otherwise match a remote
        // node and take over its addresses.
        candidates = without_loopback_addresses(std::move(candidates));
        if (candidates.empty())
            continue;
        for (auto& p : profiles) {
            auto& known = p.addresses;
            // One equal text is enough, and the port is part of it: the same host with another
            // port is not a match.
            bool shares = std::any_of(candidates.begin(), candidates.end(), [&](auto& c) {
                return std::find(known.begin(), known.end(), c) != known.end();
            });
            if (!shares)
                continue;
            auto fresh = missing_addresses(candidates, known);
            // Nothing to add leaves `changed` as it was, so receiving the same status again
            // reports no change.
            if (fresh.empty())
                continue;
            // The node's new addresses first, then the profile's earlier ones.
            fresh.insert(fresh.end(), known.begin(), known.end());
            // A profile with A that meets a node with A, B and C becomes B, C, A. `known` refers
            // to the profile itself, so the peers that follow are compared with the longer list.
            known = std::move(fresh);
            changed = true;
        }
    }
    return changed;
}

std::string app_log_response_json(const protocol::Uuid& request_id,
                                  const util::Result<std::vector<std::string>>& log) {
    // Starts with no lines and no error; the result of reading then fills one of the two.
    protocol::request::AppLogResponse response{request_id, {}, std::nullopt};
    if (log)
        response.lines = *log;
    else
        response.error = log.error().message();
    // The response is copied into this first attempt, so it is still complete for the second one
    // if serializing fails.
    if (auto text = protocol::serialize(protocol::ClientMessage{response}))
        return std::move(*text);
    // A text frame carries only UTF-8: lines that are not are sent repaired, not dropped.
    for (auto& line : response.lines)
        line = utf8_lossy(line);
    if (response.error)
        response.error = utf8_lossy(*response.error);
    // Lines and error text have been repaired by now, and `value` relies on this attempt to
    // succeed. It is the last use of the response, so it can be moved.
    return protocol::serialize(protocol::ClientMessage{std::move(response)}).value();
}

} // namespace zuvo::app::ws
