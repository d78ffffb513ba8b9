// The thirteen team tools. A call learns who is calling, refuses a tool that belongs to the
// other role, opens its own daemon connection, sends one request (two for `team_wait`) and
// turns the reply that belongs to the caller's team into the result text.
#include "mcp/team_tools.hpp"

#include "commands/team.hpp"
#include "commands/team_render.hpp"
#include "mcp/call.hpp"
#include "utf8.hpp"

#include <zuvo/protocol/value_writer.hpp>
#include <zuvo/util/env_compat.hpp>

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace zuvo::client::mcp {

namespace json = boost::json;
namespace asio = boost::asio;
using namespace protocol;
using connect::Connection;

namespace {

using Tool = asio::awaitable<ToolResult> (*)(Connection&, const TeamIdentity&, const json::value&);

// Looks the variable up by suffix and parses it as a UUID. An unset variable and one that does not
// parse end in the same error; for TEAM_ID it names both KEPMAR_TEAM_ID and ZUVO_TEAM_ID.
util::Result<Uuid> identity_uuid(std::string_view suffix) {
    auto text = util::env_compat::var(suffix);
    std::optional<Uuid> id;
    // A failed read or parse just leaves `id` empty, which brings both cases to the single check
    // below.
    if (text)
        if (auto parsed = parse_uuid(*text))
            id = *parsed;
    if (!id)
        return util::Error::msg(fmt::format(
            "KEPMAR_{0}/ZUVO_{0} is not set - this tool only works inside a Zuvo team session",
            suffix));
    return *id;
}

// Makes the test that picks this team's reply out of what arrives on the connection. The id is
// captured by value, so the test does not depend on the lifetime of the argument. It fits reply
// types with a `team_id` member; the others write their own test.
template <class T> auto for_team(const Uuid& team) {
    return [team](const T& r) { return r.team_id == team; };
}

// Keeps the wording the same for each required argument, for example: missing 'prompt'.
util::Error missing(std::string_view member) {
    return util::Error::msg(fmt::format("missing '{}'", member));
}

json::value uuid_strings(const std::vector<Uuid>& ids) {
    return protocol::to_json_value(ids);
}

// ---------------------------------------------------------------------------------------------
// Status and messaging

constexpr std::string_view advice_filling =
    "Your context is filling up. Stop reading new material into it: pass file paths to workers, "
    "keep results short, and checkpoint your plan to disk now so a refresh stays cheap.";
// Used from 75 percent up, the same mark the description of `team_refresh_context` gives. The
// order of the steps matters: the state must be on disk before the conversation is dropped.
constexpr std::string_view advice_full =
    "Your context is nearly full. Write state to disk, publish team_summary, then call "
    "team_refresh_context with a carryover note.";

// Chooses advice by the share of the context window in use: 59 gives null, 60 to 74 the first
// text, 75 to 100 the second, and 101 or more null again. Missing usage or a missing percentage
// also gives null, so the key stays in the result either way.
json::value context_advice(const std::optional<MemberUsage>& usage) {
    if (!usage || !usage->context_pct)
        return nullptr;
    const unsigned pct = *usage->context_pct;
    if (pct >= 60 && pct <= 74)
        return json::string(advice_filling);
    if (pct >= 75 && pct <= 100)
        return json::string(advice_full);
    return nullptr;
}

// Travels with each status result so that the agent can read the roster without knowing the state
// names beforehand. A change in what a state or report source means has to be reflected in these
// texts.
json::object status_legend() {
    return json::object{
        {"state", "working = agent process running (mid-turn); idle = alive, waiting for a "
                  "message; exited = process gone; unknown = session lives on another node"},
        {"reported_via",
         "explicit = the worker asserted this outcome; stop_hook_fallback = the worker exited "
         "without reporting and this is its salvaged last message - success is unknown"},
        {"usage", "context_tokens = tokens in that member's conversation right now, re-sent on "
                  "every turn it takes; context_pct = share of its window; context_window_source "
                  "= reported (the CLI said so) or assumed (derived from the model). totals are "
                  "what the conversation has cost so far"}};
}

// Fetches the roster, then derives two things from it: the caller's own usage with advice, and the
// list of results that were not self-reported. The arguments are ignored.
asio::awaitable<ToolResult> team_status(Connection& c, const TeamIdentity& who,
                                        const json::value&) {
    // A named local stays in the coroutine frame until the exchange is over, so a reference to it
    // holds across the suspension. The other tools build their requests the same way.
    const ClientMessage request = request::GetTeamRoster{who.team_id};
    auto roster =
        co_await exchange<msg::TeamRoster>(c, request, for_team<msg::TeamRoster>(who.team_id));
    if (!roster)
        co_return roster.error();
    // Stays empty when the caller is not on the roster or its row has no usage; both the advice
    // and the usage then come out as null instead of failing the call.
    std::optional<MemberUsage> usage;
    for (const auto& m : roster->members)
        if (m.session_id == who.session_id) {
            usage = m.usage;
            break;
        }
    // Gathers members whose result was salvaged after the worker ended, so the leader sees at once
    // which ones to check. A member with no result yet is not listed.
    std::vector<Uuid> unverified;
    for (const auto& m : roster->members)
        if (m.result && m.result->reported_via == WorkerReportSource::stop_hook_fallback)
            unverified.push_back(m.session_id);
    // If rendering fails, the whole call fails; no partial roster is returned.
    auto members = team_render::to_json_value(roster->members);
    if (!members)
        co_return members.error();
    json::value usage_value = nullptr;
    if (usage) {
        auto v = team_render::to_json_value(*usage);
        if (!v)
            co_return v.error();
        usage_value = std::move(*v);
    }
    // Role and session id come from the caller's environment, not from the roster, so they are
    // present even when the caller has no row there. Boost.JSON keeps insertion order, and the
    // keys are listed alphabetically, as in the other tools' results.
    json::object you{{"context_advice", context_advice(usage)},
                     {"role", who.role},
                     {"session_id", who.session_id.to_string()},
                     {"usage", std::move(usage_value)}};
    json::object result{{"legend", status_legend()},
                        {"members", std::move(*members)},
                        {"queued_assignments", protocol::to_json_value(roster->queued_assignments)},
                        {"unverified_results", uuid_strings(unverified)},
                        {"you", std::move(you)}};
    // Status and merge results are indented; the other JSON results built in this file go out
    // compact.
    co_return indented_text(result);
}

// Common path of `team_send` and `team_broadcast`; an empty `to` means every other member. The
// payload is taken by value because it is moved into the request.
asio::awaitable<ToolResult> relay(Connection& c, const TeamIdentity& who, std::string payload,
                                  std::optional<Uuid> to) {
    const ClientMessage request =
        request::RelayTeamMessage{who.team_id, who.session_id, to, std::move(payload)};
    auto delivery = co_await exchange<msg::TeamMessageDelivery>(
        c, request, for_team<msg::TeamMessageDelivery>(who.team_id));
    if (!delivery)
        co_return delivery.error();
    // Partial delivery still counts as success. With three members reached and one not, the result
    // lists all four under their two keys and adds this note; with nobody missed the note is null.
    json::value note = nullptr;
    if (!delivery->undelivered.empty())
        note = "some members are not running on this node; they received nothing";
    const json::object result{{"delivered", uuid_strings(delivery->delivered)},
                              {"note", std::move(note)},
                              {"undelivered", uuid_strings(delivery->undelivered)}};
    co_return compact_text(result);
}

// Checks the text, then the presence of the recipient, then its form, and sends nothing until all
// three pass.
asio::awaitable<ToolResult> team_send(Connection& c, const TeamIdentity& who,
                                      const json::value& args) {
    auto message = str_arg(args, "message");
    if (!message)
        co_return missing("message");
    auto to_text = str_arg(args, "to");
    if (!to_text)
        co_return missing("to");
    auto to = parse_uuid(*to_text);
    // The parser's message is kept as the cause under a context that names the argument at fault.
    if (!to)
        co_return util::Error::msg(to.error().message).context("'to' is not a valid UUID");
    co_return co_await relay(c, who, std::move(*message), *to);
}

asio::awaitable<ToolResult> team_broadcast(Connection& c, const TeamIdentity& who,
                                           const json::value& args) {
    auto message = str_arg(args, "message");
    if (!message)
        co_return missing("message");
    co_return co_await relay(c, who, std::move(*message), std::nullopt);
}

// Reads stored messages from the given cursor on and returns `next_seq` for the following call.
asio::awaitable<ToolResult> team_inbox(Connection& c, const TeamIdentity& who,
                                       const json::value& args) {
    const ClientMessage request =
        request::GetTeamInbox{who.team_id, who.session_id, counter_arg(args, "since_seq")};
    // An inbox belongs to one member, so the team alone is not enough to recognise the reply.
    // Capturing `who` by reference works because it lives in the frame of `handle_tool_call`,
    // which stays suspended until this tool ends.
    auto inbox = co_await exchange<msg::TeamInbox>(c, request, [&who](const msg::TeamInbox& r) {
        return r.team_id == who.team_id && r.session_id == who.session_id;
    });
    if (!inbox)
        co_return inbox.error();
    auto messages = team_render::to_json_value(inbox->messages);
    if (!messages)
        co_return messages.error();
    const json::object result{{"messages", std::move(*messages)}, {"next_seq", inbox->next_seq}};
    co_return compact_text(result);
}

// ---------------------------------------------------------------------------------------------
// Work distribution

// The arguments `team_assign` and `team_handoff` share, read in their order.
struct WorkerOrder {
    // The one argument that must be present.
    std::string prompt;
    std::optional<std::string> name;
    // Also carries the model, which has no field of its own here; empty when neither agent nor
    // model was given.
    std::optional<TeamAgent> agent;
    std::optional<std::string> role;
    std::optional<ModelTier> tier;
    // Empty when the caller named no mode, in which case the request names none either.
    std::optional<TeamPermissionMode> permission_mode;
};

// Stops at the first bad argument in the order prompt, agent, tier, permission mode. A call with
// no prompt and an unknown tier therefore hears only about the prompt. Name and role are free text
// and cannot fail here.
util::Result<WorkerOrder> worker_order(const json::value& args) {
    WorkerOrder o;
    auto prompt = str_arg(args, "prompt");
    if (!prompt)
        return missing("prompt");
    o.prompt = std::move(*prompt);
    o.name = str_arg(args, "name");
    auto agent = agent_arg(args);
    if (!agent)
        return agent.error();
    o.agent = std::move(*agent);
    o.role = str_arg(args, "role");
    auto tier = tier_arg(args);
    if (!tier)
        return tier.error();
    o.tier = *tier;
    auto mode = permission_arg(args);
    if (!mode)
        return mode.error();
    o.permission_mode = *mode;
    return o;
}

// Writes null for a missing id, so the key is there for the reader in both cases.
json::value optional_uuid(const std::optional<Uuid>& id) {
    return id ? json::value(id->to_string()) : json::value(nullptr);
}

// Returns once the assignment is accepted or queued; it does not wait for the worker's task, which
// is what `team_wait` is for.
asio::awaitable<ToolResult> team_assign(Connection& c, const TeamIdentity& who,
                                        const json::value& args) {
    auto o = worker_order(args);
    if (!o)
        co_return o.error();
    // The fields are filled by position. Name and role have the same type, so swapping them would
    // still compile and send the wrong values.
    const ClientMessage request =
        request::Assign{who.team_id, o->name, std::nullopt, o->prompt,
                        o->agent,    o->role, o->tier,      o->permission_mode};
    auto r = co_await exchange<msg::WorkerAssigned>(c, request,
                                                    for_team<msg::WorkerAssigned>(who.team_id));
    if (!r)
        co_return r.error();
    // Explains a queued reply, where the agent might otherwise look for a worker that has not
    // started.
    json::value note = nullptr;
    if (r->queued)
        note = "team is at its worker cap; this assignment starts automatically when a worker "
               "reports";
    const json::object result{{"assignment_id", optional_uuid(r->assignment_id)},
                              {"note", std::move(note)},
                              {"queue_position", protocol::to_json_value(r->queue_position)},
                              {"queued", r->queued},
                              {"worker_session_id", optional_uuid(r->worker_session_id)}};
    co_return compact_text(result);
}

// Same order as `team_assign`, but the reply comes when the worker reports or the time runs out.
// It is therefore awaited as daemon paced: a wait of 600 seconds would not fit the default limit
// of 30 seconds for replies due at once.
asio::awaitable<ToolResult> team_handoff(Connection& c, const TeamIdentity& who,
                                         const json::value& args) {
    auto o = worker_order(args);
    if (!o)
        co_return o.error();
    const ClientMessage request =
        request::Handoff{who.team_id, o->name, std::nullopt,       o->prompt,           o->agent,
                         o->role,     o->tier, o->permission_mode, timeout_ms_arg(args)};
    auto r = co_await exchange<msg::HandoffResult>(
        c, request, for_team<msg::HandoffResult>(who.team_id), connect::ReplyWait::daemon_paced);
    if (!r)
        co_return r.error();
    // Running out of time is not an error. The call succeeds with `completed` false, and the hint
    // tells the agent how to go on waiting.
    json::value hint = nullptr;
    if (!r->completed)
        hint = "worker still running; use team_wait to keep waiting";
    // True only when the worker itself reported and reported success. A salvaged result marked
    // successful gives false, and so does an explicit failure; an empty optional compares unequal
    // to a value, so a missing report gives false as well.
    const bool verified = r->reported_via == WorkerReportSource::explicit_ && r->success == true;
    const json::object result{{"completed", r->completed},
                              {"hint", std::move(hint)},
                              {"reported_via", protocol::to_json_value(r->reported_via)},
                              {"result", protocol::to_json_value(r->result)},
                              {"success", protocol::to_json_value(r->success)},
                              {"timed_out", !r->completed},
                              {"verified", verified},
                              {"wait_id", optional_uuid(r->wait_id)},
                              {"worker_session_id", r->worker_session_id.to_string()}};
    co_return compact_text(result);
}

// Sends two requests over one connection: first the wait, then a read of the team. The order
// matters, because the read has to come after the wait to include results reported during it.
asio::awaitable<ToolResult> team_wait(Connection& c, const TeamIdentity& who,
                                      const json::value& args) {
    const ClientMessage request = request::TeamWait{
        who.team_id, uuid_list_arg(args, "worker_session_ids"), timeout_ms_arg(args), std::nullopt};
    auto r = co_await exchange<msg::TeamWaitResult>(
        c, request, for_team<msg::TeamWaitResult>(who.team_id), connect::ReplyWait::daemon_paced);
    if (!r)
        co_return r.error();
    // The team's record of results; any failure of this second answer leaves it null.
    const ClientMessage get = request::GetTeam{who.team_id};
    // Failing to send this request fails the whole call, unlike a failed answer to it.
    if (auto sent = co_await c.send(get); !sent)
        co_return sent.error();
    json::value results = nullptr;
    // The record needs no waiting for workers, so the ordinary reply limit applies and a slow
    // answer cannot hold back the finished wait for long.
    auto list = co_await connect::within_reply_limit(
        c, connect::ReplyWait::at_once, await_reply<msg::TeamList>(c, only_team(who.team_id)));
    // The emptiness test must come before `front()`, which is undefined on an empty list; an empty
    // list leaves the results null.
    if (list && !list->teams.empty())
        results = protocol::to_json_value(list->teams.front().worker_results);
    const json::object result{{"completed_workers", uuid_strings(r->completed_workers)},
                              {"pending_workers", uuid_strings(r->pending_workers)},
                              {"timed_out", r->timed_out},
                              {"worker_results", std::move(results)}};
    co_return compact_text(result);
}

// Tests whether `success` was given, not whether it is true: a worker reporting false is a valid
// report and must get through.
asio::awaitable<ToolResult> team_report_result(Connection& c, const TeamIdentity& who,
                                               const json::value& args) {
    auto success = flag_arg(args, "success");
    if (!success)
        co_return missing("success");
    // Marks the outcome as the worker's own statement. This is what keeps it out of
    // `unverified_results` in `team_status` and lets `verified` become true in `team_handoff`.
    const ClientMessage request =
        request::ReportWorkerResult{who.team_id, who.session_id, *success, str_arg(args, "result"),
                                    WorkerReportSource::explicit_};
    // Matches the worker as well as the team, since a message about a teammate's report would
    // carry the same team id.
    auto r = co_await exchange<msg::WorkerResultReceived>(
        c, request, [&who](const msg::WorkerResultReceived& m) {
            return m.team_id == who.team_id && m.worker_session_id == who.session_id;
        });
    if (!r)
        co_return r.error();
    // A plain sentence instead of JSON, for example: result recorded (2/5 workers reported).
    co_return fmt::format("result recorded ({}/{} workers reported)", r->reported_count,
                          r->total_workers);
}

// ---------------------------------------------------------------------------------------------
// Leader controls

asio::awaitable<ToolResult> update_team(Connection& c, const TeamIdentity& who,
                                        request::UpdateTeam update, std::string sentence) {
    // The update is moved into the request, so it must not be read after this line.
    const ClientMessage request = std::move(update);
    // This reply carries the whole team, with its id at `team.id`, so `for_team` does not fit. The
    // caller's sentence is returned only once the matching reply has arrived.
    auto r = co_await exchange<msg::TeamUpdated>(
        c, request, [&who](const msg::TeamUpdated& m) { return m.team.id == who.team_id; });
    if (!r)
        co_return r.error();
    co_return sentence;
}

// Sets the summary alone; the instruction fields stay empty in the update.
asio::awaitable<ToolResult> team_summary(Connection& c, const TeamIdentity& who,
                                         const json::value& args) {
    request::UpdateTeam update{.team_id = who.team_id, .summary = str_arg(args, "result")};
    co_return co_await update_team(c, who, std::move(update),
                                   "summary recorded; the team stays active");
}

asio::awaitable<ToolResult> team_instructions(Connection& c, const TeamIdentity& who,
                                              const json::value& args) {
    request::UpdateTeam update{.team_id = who.team_id,
                               .leader_instructions = str_arg(args, "leader_instructions"),
                               .worker_instructions = str_arg(args, "worker_instructions")};
    // Checks that at least one value is present, so an update with nothing in it is not sent. It
    // looks at presence, not at whether the text is empty.
    if (!update.worker_instructions && !update.leader_instructions)
        co_return util::Error::msg("pass worker_instructions and/or leader_instructions");
    co_return co_await update_team(
        c, who, std::move(update),
        "instructions recorded; they ride on every member's next message");
}

// The list concerns the node, not a team, so the identity is unused and any reply of this type is
// accepted.
asio::awaitable<ToolResult> team_models(Connection& c, const TeamIdentity&,
                                        const json::value& args) {
    // Leaving `refresh` out means false, which asks for the cached list.
    const ClientMessage request = request::ListAgentModels{
        str_arg(args, "provider"), flag_arg(args, "refresh").value_or(false)};
    auto r = co_await exchange<msg::AgentModelList>(
        c, request, [](const msg::AgentModelList&) { return true; });
    if (!r)
        co_return r.error();
    co_return team_render::to_compact_json(r->models);
}

// Asks for a merge or its preview, then adds a short list of the branches that conflict to the
// full entries.
asio::awaitable<ToolResult> team_merge(Connection& c, const TeamIdentity& who,
                                       const json::value& args) {
    auto ids = uuid_list_arg(args, "worker_session_ids");
    // A call that leaves `dry_run` out gets the preview; merging has to be asked for with an
    // explicit false.
    const bool dry_run = flag_arg(args, "dry_run").value_or(true);
    const ClientMessage request =
        request::TeamMerge{who.team_id, std::move(ids), str_arg(args, "target_branch"), dry_run};
    auto r = co_await exchange<msg::TeamMergeResult>(c, request,
                                                     for_team<msg::TeamMergeResult>(who.team_id));
    if (!r)
        co_return r.error();
    // Holds the branch of each entry with at least one conflict. Three entries with 0, 2 and 0
    // conflicting paths give one name.
    json::array conflicting;
    for (const auto& e : r->entries)
        if (!e.conflicts.empty())
            conflicting.emplace_back(json::string_view(e.branch));
    auto entries = team_render::to_json_value(r->entries);
    if (!entries)
        co_return entries.error();
    // `dry_run` and `target_branch` are taken from the reply, not the arguments, so a caller that
    // named no target learns which branch was used.
    const json::object result{{"conflicting_branches", std::move(conflicting)},
                              {"dry_run", r->dry_run},
                              {"entries", std::move(*entries)},
                              {"target_branch", r->target_branch}};
    co_return indented_text(result);
}

// Schedules the restart and returns ahead of it; the reply gives the delay that remains.
asio::awaitable<ToolResult> team_refresh_context(Connection& c, const TeamIdentity& who,
                                                 const json::value& args) {
    auto carryover = str_arg(args, "carryover");
    if (!carryover)
        co_return missing("carryover");
    // The optional is moved as a whole, after the check above has shown that it holds a value.
    const ClientMessage request = request::RefreshTeamLeader{who.team_id, std::move(carryover)};
    auto r = co_await exchange<msg::TeamLeaderRefreshScheduled>(
        c, request, for_team<msg::TeamLeaderRefreshScheduled>(who.team_id));
    if (!r)
        co_return r.error();
    // The note is part of the function, not decoration: work done after this reply is lost with
    // the conversation.
    const json::object result{
        {"leader_session_id", r->leader_session_id.to_string()},
        {"note", "End your turn now. Your conversation is discarded when the timer fires; you "
                 "will wake up with your carryover note and the team's standing orders, and "
                 "nothing else."},
        {"restarts_in_ms", r->delay_ms},
        {"scheduled", true}};
    co_return compact_text(result);
}

// ---------------------------------------------------------------------------------------------
// Dispatch

enum class Role { any, leader, worker };

// One row of the dispatch table: the name a call is matched on, the coroutine to run and who may
// run it.
struct ToolEntry {
    std::string_view name;
    // A plain function pointer, which lets the table be constexpr. The tools take their arguments
    // by reference, so the caller must keep them alive until the tool has finished.
    Tool run;
    Role role;
};

// A new tool needs a row here and an entry of the same name in `tool_definitions`. The role given
// here is what enforces the "Leader only" and "Worker only" of the descriptions.
constexpr ToolEntry tools[] = {
    {"team_status", team_status, Role::any},
    {"team_send", team_send, Role::any},
    {"team_broadcast", team_broadcast, Role::any},
    {"team_assign", team_assign, Role::leader},
    {"team_handoff", team_handoff, Role::leader},
    {"team_wait", team_wait, Role::leader},
    {"team_report_result", team_report_result, Role::worker},
    {"team_summary", team_summary, Role::leader},
    {"team_models", team_models, Role::any},
    {"team_instructions", team_instructions, Role::leader},
    {"team_merge", team_merge, Role::leader},
    {"team_refresh_context", team_refresh_context, Role::leader},
    {"team_inbox", team_inbox, Role::any},
};

} // namespace

// Reads the environment anew at each tool call. Both ids are required, with the team checked
// first; the role is optional.
util::Result<TeamIdentity> resolve_identity() {
    auto team = identity_uuid("TEAM_ID");
    if (!team)
        return team.error();
    auto session = identity_uuid("SESSION_ID");
    if (!session)
        return session.error();
    // Without a role the caller counts as a worker and so cannot use the leader's tools.
    std::string role = "worker";
    // The role text is not checked against a list. `r` is still in scope in the else branch, which
    // keeps a value that is not valid Unicode in decoded form instead of falling back to worker.
    if (auto r = util::env_compat::var("TEAM_ROLE"))
        role = std::move(*r);
    else if (r.error().kind == util::env_compat::VarError::Kind::not_unicode)
        role = decode_utf8_lossy(r.error().raw);
    return TeamIdentity{*team, *session, std::move(role)};
}

util::Result<std::optional<ModelTier>> tier_arg(const json::value& args) {
    return parse_tier(str_arg(args, "tier"));
}

// An absent mode is a success holding an empty optional, which keeps it apart from an unknown
// mode, which is an error.
util::Result<std::optional<TeamPermissionMode>> permission_arg(const json::value& args) {
    auto text = str_arg(args, "permission_mode");
    if (!text)
        return std::optional<TeamPermissionMode>{};
    if (auto mode = parse_team_permission_mode(*text))
        return std::optional<TeamPermissionMode>{*mode};
    return util::Error::msg(fmt::format(
        "unknown permission_mode '{}' (expected bypass, accept_edits, or plan)", *text));
}

// Converts seconds to whole milliseconds: 1.5 gives 1500 and -5 gives 0. An absent member, or one
// that is not a number such as the string "60", gives no value.
std::optional<std::uint64_t> timeout_ms_arg(const json::value& args) {
    // The arguments may be something other than an object; `if_object` then yields null, and the
    // member counts as absent.
    const auto* o = args.if_object();
    const json::value* v = o ? o->if_contains("timeout_seconds") : nullptr;
    if (!v || !v->is_number())
        return std::nullopt;
    // Negative values are raised to zero because converting a negative double of that size to an
    // unsigned integer is undefined.
    const double seconds = std::max(0.0, v->to_number<double>());
    // A very large input such as 1e308 becomes infinity here and is caught by the bound below,
    // which must stay ahead of the cast.
    const double ms = seconds * 1000.0;
    // 2^64 as a double: anything from there up does not fit.
    if (!(ms < 18446744073709551616.0))
        return std::numeric_limits<std::uint64_t>::max();
    // The value is now known to fit, and the cast drops any fraction: 1.9 ms becomes 1.
    return static_cast<std::uint64_t>(ms);
}

// Combines `agent` and `model` into one value. Neither gives an empty optional, a model alone
// gives claude with that model, and an agent alone gives that provider with no model. The model
// text is not checked here.
util::Result<std::optional<TeamAgent>> agent_arg(const json::value& args) {
    auto agent = str_arg(args, "agent");
    auto model = str_arg(args, "model");
    if (!agent && !model)
        return std::optional<TeamAgent>{};
    const std::string kind = agent ? *agent : "claude";
    TeamAgent out;
    if (kind == "claude")
        out.value = TeamAgent::Claude{std::nullopt, model};
    else if (kind == "codex")
        out.value = TeamAgent::Codex{std::nullopt, model};
    else if (kind == "opencode")
        out.value = TeamAgent::OpenCode{std::nullopt, model};
    else if (kind == "openrouter")
        out.value = TeamAgent::OpenRouter{std::nullopt, model};
    else
        return util::Error::msg(fmt::format(
            "unknown agent '{}' (expected claude, codex, opencode, or openrouter)", kind));
    return std::optional<TeamAgent>{std::move(out)};
}

// Runs the cheap checks first: name, identity, role, and only then the connection. Argument errors
// are found by the tool itself, after the connection is open.
asio::awaitable<ToolResult> handle_tool_call(const std::string& name, const json::value& args,
                                             const Settings& settings) {
    // Points into the static table, so it stays valid across the suspensions below. The loop does
    // not stop at a match, which makes no difference while names are unique.
    const ToolEntry* tool = nullptr;
    for (const auto& t : tools)
        if (t.name == name)
            tool = &t;
    if (!tool)
        co_return util::Error::msg("unknown tool: " + name);
    auto who = resolve_identity();
    if (!who)
        co_return who.error();
    // Tools of one role are refused to the other before anything is connected.
    if (tool->role == Role::leader && who->role != "leader")
        co_return util::Error::msg(fmt::format("{} is leader only", name));
    // The two role checks are not mirror images. A role such as "tester" is refused the leader's
    // tools but may report a result, because anything except exactly "leader" is treated as a
    // worker.
    if (tool->role == Role::worker && who->role == "leader")
        co_return util::Error::msg(fmt::format("{} is worker only", name));
    // The connection belongs to this call alone, so a reply left over from an earlier call cannot
    // turn up on it.
    auto connection = co_await open(settings);
    if (!connection)
        co_return connection.error();
    // Awaited here because the connection and the identity are locals of this frame and the tool
    // holds references to them.
    co_return co_await tool->run(*connection, *who, args);
}

// Ties the catalogue and the dispatcher to the shared server loop. `serve` takes the spec by
// reference, and awaiting it keeps this frame, and with it the spec, alive while the loop runs.
asio::awaitable<util::Result<void>> run(Settings settings) {
    const ServerSpec spec{.server_name = "zuvo-team",
                          .log_target = "zuvo::mcp",
                          .dropped_line_text = "mcp: dropping unparseable line",
                          .log_requests = true,
                          .tool_definitions = tool_definitions,
                          .call_tool = handle_tool_call};
    co_return co_await serve(spec, std::move(settings));
}

} // namespace zuvo::client::mcp
