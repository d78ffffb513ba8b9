// The team tool catalogue. The descriptions tell the agents the working rules of a team, so
// they are part of the behaviour and kept word for word.
#include "mcp/catalogue.hpp"
#include "mcp/team_tools.hpp"

namespace zuvo::client::mcp {

namespace json = boost::json;

namespace {

// Shared by `team_assign` and `team_handoff`. `agent_arg` applies this default when a model is
// given without an agent; with neither given, the request carries no agent at all.
constexpr std::string_view agent_description = "Agent provider the worker uses. Default: claude.";
// Must agree with the names `agent_arg` compares against: a name added only here would be offered
// to the agents and then refused as unknown. The views point at string literals, so they stay
// valid for the whole run.
const std::vector<std::string_view> agents = {"claude", "codex", "opencode",
                                                            "openrouter"};
// The chosen word reaches `parse_tier` through `tier_arg`, so a new tier has to be known there
// before it is offered here.
const std::vector<std::string_view> tiers = {"fast", "balanced", "deep"};
// `permission_arg` repeats these three words in its error text, so a change here has to be made
// there and in the parser it calls.
const std::vector<std::string_view> permission_modes = {"bypass", "accept_edits",
                                                                      "plan"};

} // namespace

// Builds a fresh array of thirteen entries on each call, in the same order as the dispatch table
// in team_tools.cpp. The two lists are tied together by the name strings alone: a tool present
// only here is answered with "unknown tool", and one present only there can be called but is not
// advertised. The last list of an entry names the members whose absence its handler refuses.
json::array tool_definitions() {
    json::array tools;
    // Both lists are empty because the handler ignores its arguments; the team comes from the
    // caller's environment.
    tools.push_back(tool_entry(
        "team_status",
        "Show this team's roster: every member's name, role, agent/model, live state (working = "
        "mid-turn, idle = waiting for a message, exited = process gone), git branch, worktree, "
        "last activity, and reported result. Also lists assignments queued behind the worker "
        "cap. Call this first to orient yourself, and again whenever you need to tell a thinking "
        "worker from a dead one.",
        {}, {}));
    // The handler checks `message` before `to`, so a call with neither is told that 'message' is
    // missing. A `to` that is not a UUID is refused before a request is sent.
    tools.push_back(tool_entry(
        "team_send",
        "Send a direct message to one teammate. It is delivered into their conversation as a "
        "user turn; a busy teammate sees it after finishing the current step.",
        {{"to", "string", "Recipient session id (UUID, from team_status)"},
         {"message", "string", "The message text"}},
        {"to", "message"}));
    // Goes through the same `relay` step as `team_send`, with no recipient set.
    tools.push_back(tool_entry("team_broadcast", "Broadcast a message to every other team member.",
                               {{"message", "string", "The message text sent to all teammates"}},
                               {"message"}));
    // Only `prompt` is required; `worker_order` reads the rest as optional. A `model` without an
    // `agent` is taken as a model for claude. The reply has room for an assignment id as well as a
    // worker id, and either can be null, for example when the assignment is queued.
    tools.push_back(tool_entry(
        "team_assign",
        "Leader only: spawn a new headless worker in an isolated git worktree and hand it a task "
        "prompt. Returns immediately with the worker's session id; collect the result later with "
        "team_wait. Past the 5-worker cap the assignment is QUEUED (the reply says so) and starts "
        "automatically when a slot frees - hand over the whole backlog in one round instead of "
        "batching by hand. Pick the worker's CLI with `agent` and its capability class with "
        "`tier` - a team is expected to mix providers and model sizes by job.",
        {{"prompt", "string",
          "The worker's task brief. Tell it to write large outputs to files and report a short "
          "summary."},
         {"name", "string", "Optional worker name shown in listings"},
         {"agent", "string", agent_description, agents},
         {"model", "string",
          "Exact model id for the worker. Prefer `tier` unless you need a specific model; call "
          "team_models to see what this node offers."},
         {"tier", "string",
          "Capability class: fast for mechanical work, balanced for normal implementation, deep "
          "for planning/architecture/hard debugging. Resolved to a concrete model for the chosen "
          "agent.",
          tiers},
         {"role", "string",
          "Free-form role label recorded on the roster (e.g. reviewer, tester, explorer)"},
         {"permission_mode", "string",
          "Permission posture for this worker alone. Can only narrow the team's mode, never "
          "widen it. Use plan for a reviewer that should not write, accept_edits for ordinary "
          "work.",
          permission_modes}},
        {"prompt"}));
    // Takes the members of `team_assign` plus a timeout, and both tools read the shared ones
    // through `worker_order`, so a member added to one belongs in the other too. The 60 and 3600
    // are not applied on this side: `timeout_ms_arg` passes 7200 on as 7200000 ms and sends no
    // value when the member is absent.
    tools.push_back(tool_entry(
        "team_handoff",
        "Leader only: spawn a headless worker with a task prompt and block until it reports its "
        "result (or the timeout elapses). Use for one synchronous delegation; use team_assign + "
        "team_wait for parallel fan-out. Same agent/model/tier/role selection as team_assign.",
        {{"prompt", "string", "The worker's task brief"},
         {"name", "string", "Optional worker name"},
         {"agent", "string", agent_description, agents},
         {"model", "string", "Exact model id for the worker"},
         {"tier", "string", "Capability class resolved to a model for the chosen agent", tiers},
         {"role", "string", "Free-form role label recorded on the roster"},
         {"permission_mode", "string",
          "Permission posture for this worker alone; can only narrow the team's mode",
          permission_modes},
         {"timeout_seconds", "number", "Max seconds to block (default 60, max 3600)"}},
        {"prompt"}));
    // Nothing is required, since leaving the ids out means all pending workers. The marker
    // `stop_hook_fallback` is spelled as in the legend of `team_status`, so an agent can match the
    // two.
    tools.push_back(tool_entry(
        "team_wait",
        "Leader only: block until pending workers report their results (or the timeout "
        "elapses). Returns completed/pending worker ids plus each result and how it was "
        "reported. A result with reported_via='stop_hook_fallback' was NOT self-reported: the "
        "worker's process ended and the daemon salvaged its last message, so success is unknown "
        "- verify the branch before trusting it. On timeout, call again to keep waiting without "
        "losing completions.",
        {{"worker_session_ids", "array",
          "Worker session ids to wait for; omit for all pending workers"},
         {"timeout_seconds", "number",
          "Max seconds to block (default 60, max 3600). Worker tasks routinely run tens of "
          "minutes - use a real budget rather than polling."}},
        {}));
    // The words "Worker only" inform the agent; the refusal itself comes from the role in the
    // dispatch table. The 4 KB limit is likewise advice, as the handler forwards the text without
    // measuring it.
    tools.push_back(tool_entry(
        "team_report_result",
        "Worker only: report your task result to the team and mark yourself done. Keep the "
        "result short (under 4 KB); put large outputs in files and reference the paths.",
        {{"success", "boolean", "Whether the task succeeded"},
         {"result", "string", "Short result summary or failure reason"}},
        {"success"}));
    // The member is called `result` here but travels as the summary of a team update.
    tools.push_back(tool_entry(
        "team_summary",
        "Leader only: publish a short summary of where the team's work stands. A team is a "
        "persistent workspace - this records progress and does NOT end the team or its workers.",
        {{"result", "string", "Progress summary"}}, {}));
    // The provider list is written out instead of reusing `agents` because it is wider: it holds
    // two names that `agent_arg` does not accept for a worker. The handler forwards the text
    // without comparing it with this list.
    tools.push_back(tool_entry(
        "team_models",
        "List the models this node can give a worker, per agent CLI, with each model's "
        "capability tier and which one is recommended for that tier. Call before assigning work "
        "when you want to match model size to the job.",
        {{"provider", "string", "Limit to one agent provider; omit for all",
          {"claude", "codex", "opencode", "openrouter", "copilot", "llama"}},
         {"refresh", "boolean", "Re-probe the providers instead of serving the cached list"}},
        {}));
    // The handler needs at least one of the two members, which a list of required names cannot
    // express, so none is listed and the rule is enforced in `team_instructions`.
    tools.push_back(tool_entry(
        "team_instructions",
        "Leader only: set standing instructions injected into every worker (and optionally into "
        "yourself) on their next message. This is the team's preflight: environment quirks, "
        "build workarounds, house rules - discovered once by you instead of five times by five "
        "workers. Pass an empty string to clear.",
        {{"worker_instructions", "string",
          "Standing orders for every worker. Keep short; it rides on every message."},
         {"leader_instructions", "string", "Standing orders for the leader role"}},
        {}));
    // The promised default of a dry run is kept by `value_or(true)` in `team_merge`. If the two
    // drifted apart, an agent that asked for a preview by leaving `dry_run` out would change the
    // repository.
    tools.push_back(tool_entry(
        "team_merge",
        "Leader only: preview or perform merges of workers' branches into the repository's "
        "current branch. The default is a dry run reporting, per worker, how many commits are "
        "ahead, which files change, and exactly which paths conflict. Set dry_run=false to merge "
        "cleanly-applying branches in order (a conflicting merge is aborted, never left "
        "half-applied). Do NOT merge a worker whose result came from the Stop-hook fallback "
        "without checking it first.",
        {{"worker_session_ids", "array",
          "Workers to merge; omit for every worker that has reported"},
         {"target_branch", "string",
          "Branch to merge into; omit to use whatever the repo has checked out"},
         {"dry_run", "boolean", "Preview only (default true)"}},
        {}));
    // `carryover` is required because the conversation is thrown away after the reply; the handler
    // refuses a call without it. The reply repeats the order to end the turn and adds the delay in
    // milliseconds.
    tools.push_back(tool_entry(
        "team_refresh_context",
        "Leader only: discard your own conversation and start a fresh one, keeping the same "
        "session, team, workers, branches and standing orders. Use it when team_status shows "
        "your context_pct climbing past ~75%: everything you have read this round is being "
        "re-sent on every turn, so a long-running leader pays for its whole history over and "
        "over. Write the state that matters to disk (plan.md, notes) and publish team_summary "
        "FIRST - `carryover` is the only thing your fresh self remembers beyond the team's "
        "standing orders. The restart happens a few seconds after this returns, so finish your "
        "turn immediately after calling it and say nothing you need an answer to.",
        {{"carryover", "string",
          "Short handoff note to your fresh self: where the work stands, which workers are "
          "running, what to do next, and the paths of the files holding the detail. Keep it "
          "under a page."}},
        {"carryover"}));
    // The cursor makes a round trip: when a reply says `next_seq` is 42, passing 42 as `since_seq`
    // resumes from there.
    tools.push_back(tool_entry(
        "team_inbox",
        "Replay team messages persisted for this session (catch-up after a restart). Normally "
        "unnecessary: messages are delivered to you live as user turns.",
        {{"since_seq", "number", "Resume cursor from a previous call's next_seq"}}, {}));
    return tools;
}

} // namespace zuvo::client::mcp
