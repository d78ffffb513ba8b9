/*
 * Builds one protocol request for each agent-team command and passes it to `send_request`,
 * returning the reply that comes back. The small checkers in `team_detail` turn raw texts into
 * typed values or a fault, and a body stops at its first fault with nothing sent. Names,
 * instructions, payloads and results go through unparsed. Arguments are held by value in the
 * coroutine frame, because the body starts only when the command is awaited. The bodies keep no
 * state between calls, so what they share is the checkers and the order check, build, send.
 */
#include "commands/team_commands.hpp"

#include "commands/session_commands.hpp"

#include <zuvo/protocol/requests.hpp>
#include <zuvo/protocol/uuid.hpp>

#include <string_view>
#include <utility>

namespace zuvo::app::commands {

namespace req = protocol::request;

// Each body builds its message in a local before awaiting the send: g++ 12 may destroy the
// temporaries of a co_await expression twice.

// A named namespace, not an anonymous one: its types are held in the frames of the commands'
// coroutines, which have external linkage.
namespace team_detail {

// A checked argument: the value, or the text the command fails with.
template <class T> struct TeamChecked {
    // Meaningful only while `fault` is empty. The checkers fill this struct by position, so the
    // order of the two members matters.
    T value{};
    std::optional<std::string> fault;
};

// Keeps the parser's message as the fault and leaves a default UUID in `value`, which must not
// reach a request.
TeamChecked<protocol::Uuid> team_uuid(std::string_view text) {
    auto r = protocol::parse_uuid(text);
    if (!r)
        return {{}, r.error().message};
    return {*r, std::nullopt};
}

// Not given stays none; a given text must be a UUID.
TeamChecked<std::optional<protocol::Uuid>> team_optional_uuid(const OptText& text) {
    if (!text)
        return {};
    auto id = team_uuid(*text);
    // On a fault the value is none, the same as for an argument not given; only `fault` tells the
    // two apart, so callers have to look at it first.
    if (id.fault)
        return {std::nullopt, std::move(id.fault)};
    return {id.value, std::nullopt};
}

// A mode typed by the user, in any of its accepted spellings; the empty text is a given value
// and is refused like any other unknown one.
TeamChecked<std::optional<protocol::TeamPermissionMode>> team_permission(const OptText& text) {
    if (!text)
        return {};
    // The refusal repeats the text as typed: "foo", if no mode has that spelling, gives "unknown
    // permission mode: foo".
    auto mode = protocol::parse_team_permission_mode(*text);
    if (!mode)
        return {std::nullopt, "unknown permission mode: " + *text};
    return {mode, std::nullopt};
}

// A tier that is blank after trimming (Unicode white space) counts as not given; any other
// text must name a tier. The blank texts are exactly those that "fast" appended to turns into a
// tier, so the parser's own trimming decides.
TeamChecked<std::optional<protocol::ModelTier>> team_tier(const OptText& text) {
    if (!text)
        return {};
    // A text that names a tier by itself is settled here, so the probe below sees only texts the
    // parser refused.
    if (auto tier = protocol::parse_model_tier(*text))
        return {tier, std::nullopt};
    // For example, two spaces are refused above, but with the suffix they parse as the tier
    // "fast", so the result is none without a fault. A word such as "turbo" becomes "turbofast",
    // which is no tier, and falls through to the refusal. This rests on "fast" staying an accepted
    // tier name: without it, blank texts would be refused as unknown.
    if (protocol::parse_model_tier(*text + "fast"))
        return {};
    return {std::nullopt, "unknown model tier: " + *text};
}

} // namespace team_detail
using namespace team_detail;

TeamCommand create_team_cmd(CommandContext ctx, std::string name, std::string working_dir,
                            TeamArgs arguments, OptText project_id,
                            std::optional<protocol::TeamAgent> agent, OptText permission_mode,
                            OptText node_id) {
    // Project, node and mode are checked in this order. With a malformed project and an unknown
    // mode together, the reply tells only of the project.
    auto project = team_optional_uuid(project_id);
    if (project.fault)
        co_return CommandReply::failure(std::move(*project.fault));
    // The node must be a UUID here, whereas the task commands forward theirs as plain text.
    auto node = team_optional_uuid(node_id);
    if (node.fault)
        co_return CommandReply::failure(std::move(*node.fault));
    auto mode = team_permission(permission_mode);
    if (mode.fault)
        co_return CommandReply::failure(std::move(*mode.fault));
    // `headless` is fixed to false, as the command takes no argument for it. A mode not given
    // stays none in the request instead of being replaced by a default.
    protocol::ClientMessage m = req::CreateTeam{.name = std::move(name),
                                                .working_dir = std::move(working_dir),
                                                .arguments = std::move(arguments),
                                                .project_id = project.value,
                                                .agent = std::move(agent),
                                                .headless = false,
                                                .permission_mode = mode.value,
                                                .node_id = node.value};
    co_return co_await send_request(ctx, std::move(m));
}

TeamCommand spawn_worker_cmd(CommandContext ctx, std::string team_id, std::string working_dir,
                             TeamArgs arguments, OptText name,
                             std::optional<protocol::TeamAgent> agent, OptText role, OptText tier) {
    auto team = team_uuid(team_id);
    if (team.fault)
        co_return CommandReply::failure(std::move(*team.fault));
    // A blank tier is accepted and sent as none, so callers need not turn an empty text into an
    // absent one first.
    auto parsed_tier = team_tier(tier);
    if (parsed_tier.fault)
        co_return CommandReply::failure(std::move(*parsed_tier.fault));
    // `role` is passed on as free text, unlike `tier`. No argument sets the permission mode, so
    // the request states none explicitly.
    protocol::ClientMessage m = req::SpawnWorker{.team_id = team.value,
                                                 .working_dir = std::move(working_dir),
                                                 .arguments = std::move(arguments),
                                                 .name = std::move(name),
                                                 .agent = std::move(agent),
                                                 .role = std::move(role),
                                                 .tier = parsed_tier.value,
                                                 .permission_mode = std::nullopt};
    co_return co_await send_request(ctx, std::move(m));
}

TeamCommand update_team_cmd(CommandContext ctx, std::string team_id, OptText name,
                            OptText leader_instructions, OptText worker_instructions,
                            OptText permission_mode, OptText summary) {
    auto team = team_uuid(team_id);
    if (team.fault)
        co_return CommandReply::failure(std::move(*team.fault));
    // Blank is not the same as absent here: an empty permission mode fails the whole command, so
    // even a new name given with it is not sent.
    auto mode = team_permission(permission_mode);
    if (mode.fault)
        co_return CommandReply::failure(std::move(*mode.fault));
    // An optional text that is present but empty stays present in the request, distinct from one
    // not given.
    protocol::ClientMessage m =
        req::UpdateTeam{.team_id = team.value,
                        .name = std::move(name),
                        .leader_instructions = std::move(leader_instructions),
                        .worker_instructions = std::move(worker_instructions),
                        .permission_mode = mode.value,
                        .summary = std::move(summary)};
    co_return co_await send_request(ctx, std::move(m));
}

TeamCommand list_teams_cmd(CommandContext ctx) {
    protocol::ClientMessage m = req::ListTeams{};
    co_return co_await send_request(ctx, std::move(m));
}

// R is built in braces from the team's UUID alone, so a request with further fields would leave
// those at their defaults without a word from this body.
template <class R> TeamCommand team_only_cmd(CommandContext ctx, std::string team_id) {
    auto team = team_uuid(team_id);
    if (team.fault)
        co_return CommandReply::failure(std::move(*team.fault));
    protocol::ClientMessage m = R{team.value};
    co_return co_await send_request(ctx, std::move(m));
}

// Callers outside this source file see only the declaration, so each request type they use has to
// be instantiated here for the program to link.
template TeamCommand team_only_cmd<req::DeleteTeam>(CommandContext, std::string);
template TeamCommand team_only_cmd<req::GetTeam>(CommandContext, std::string);
template TeamCommand team_only_cmd<req::GetTeamMessages>(CommandContext, std::string);

TeamCommand relay_team_message_cmd(CommandContext ctx, std::string team_id,
                                   std::string from_session_id, OptText to_session_id,
                                   std::string payload) {
    auto team = team_uuid(team_id);
    if (team.fault)
        co_return CommandReply::failure(std::move(*team.fault));
    auto from = team_uuid(from_session_id);
    if (from.fault)
        co_return CommandReply::failure(std::move(*from.fault));
    // Only the recipient may be missing, and it then stays none in the request. A recipient that
    // is given but malformed fails the command instead of being treated as missing.
    auto to = team_optional_uuid(to_session_id);
    if (to.fault)
        co_return CommandReply::failure(std::move(*to.fault));
    protocol::ClientMessage m = req::RelayTeamMessage{.team_id = team.value,
                                                      .from_session_id = from.value,
                                                      .to_session_id = to.value,
                                                      .payload = std::move(payload)};
    co_return co_await send_request(ctx, std::move(m));
}

TeamCommand report_worker_result_cmd(CommandContext ctx, std::string team_id,
                                     std::string worker_session_id, bool success, OptText result) {
    auto team = team_uuid(team_id);
    if (team.fault)
        co_return CommandReply::failure(std::move(*team.fault));
    auto worker = team_uuid(worker_session_id);
    if (worker.fault)
        co_return CommandReply::failure(std::move(*worker.fault));
    // `success` and `result` are not compared, so a failure without a result text is sent as it
    // is. The source is fixed to `explicit_`, spelled with an underscore because `explicit` is a
    // C++ keyword.
    protocol::ClientMessage m =
        req::ReportWorkerResult{.team_id = team.value,
                                .worker_session_id = worker.value,
                                .success = success,
                                .result = std::move(result),
                                .reported_via = protocol::WorkerReportSource::explicit_};
    co_return co_await send_request(ctx, std::move(m));
}

TeamCommand list_agent_models_cmd(CommandContext ctx, OptText provider,
                                  std::optional<bool> refresh) {
    // A missing `refresh` means false, and an absent provider stays absent; a given one is not
    // checked here.
    protocol::ClientMessage m =
        req::ListAgentModels{.provider = std::move(provider), .refresh = refresh.value_or(false)};
    co_return co_await send_request(ctx, std::move(m));
}

} // namespace zuvo::app::commands
