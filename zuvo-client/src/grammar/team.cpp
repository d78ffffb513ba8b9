// Grammar of the team group: nineteen subcommands, and the --agent value they share.
#include "grammar/commands.hpp"

namespace zuvo::client {

// Defines the team group's command line, reads it into TeamAction values and converts an agent
// choice into the protocol's agent type. The setup helpers register subcommands by theme, and
// team_table links each subcommand name to the reader that fills its struct.
// team_action_from_matches searches that table by name, while team_action_name indexes it by
// variant position, so its order has to follow TeamAction. The --agent text becomes an
// AgentKindArg during reading; to_agent is a separate later step that needs the kind together with
// model, command and extra arguments.
AgentKindArg agent_kind_from_name(const std::string &checked_name) {
    const auto &names = agent_kind_names();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == checked_name)
            return static_cast<AgentKindArg>(i);
    // The parser accepts only names from the same list, so arriving here means a caller skipped
    // that check. It is treated as a programming error and thrown, not returned as a user-facing
    // read failure.
    throw std::logic_error("unchecked agent kind reached a reader: " + checked_name);
}

// Takes its arguments by value so that they can be moved into the result. Exactly one case runs,
// so each value is moved at most once. Throws std::logic_error for a custom kind without a command
// or a kind outside the enumeration.
protocol::TeamAgent to_agent(AgentKindArg kind, std::optional<std::string> model,
                             std::optional<std::string> custom_cmd, std::vector<std::string> args) {
    using A = protocol::TeamAgent;
    // An empty list is turned into no value, so the protocol object says that no extra arguments
    // were given instead of carrying an empty list. One argument, for example -v, gives a present
    // list of one element.
    std::optional<std::vector<std::string>> a;
    if (!args.empty())
        a = std::move(args);
    switch (kind) {
    case AgentKindArg::claude:
        return A{A::Claude{std::move(a), std::move(model)}};
    case AgentKindArg::codex:
        return A{A::Codex{std::move(a), std::move(model)}};
    case AgentKindArg::opencode:
        return A{A::OpenCode{std::move(a), std::move(model)}};
    case AgentKindArg::openrouter:
        return A{A::OpenRouter{std::move(a), std::move(model)}};
    case AgentKindArg::copilot:
        return A{A::Copilot{std::move(a), std::move(model)}};
    case AgentKindArg::llama:
        return A{A::Llama{std::move(a), std::move(model)}};
    // The only kind that needs custom_cmd and the only one that does not carry the model: a model
    // passed with it has no place in A::Custom and is dropped. For the other kinds custom_cmd is
    // ignored.
    case AgentKindArg::custom:
        // Must precede the dereference below, which is undefined on an empty optional. On the
        // command line the required_if rule in custom_cmd covers the same condition; this guards
        // other callers.
        if (!custom_cmd)
            throw std::logic_error("--agent custom reached to_agent without --custom-cmd");
        return A{A::Custom{std::move(*custom_cmd), std::move(a)}};
    }
    // An enum object can hold a value that no case names, for instance after a cast from an
    // integer, and the function must not run off its end without a result.
    throw std::logic_error("agent kind out of range");
}

namespace {

constexpr const char *team_id_help = "Team ID (UUID)";
// Shared by autopilot_args and spawn-worker, so the wording of --role stays the same in all three
// subcommands that offer it.
constexpr const char *role_help = "Free-form role label recorded for the worker (`reviewer`, "
                                  "`tester`)";
constexpr const char *tier_help = "Capability class (`fast`, `balanced`, `deep`). Resolved to a "
                                  "model of the worker's provider when `--model` is not given";
constexpr const char *extra_args_help =
    "Extra arguments appended after the daemon-configured defaults";
constexpr const char *roster_json_help =
    "Print the raw roster JSON instead of the human-readable table";

// The help is optional because the messaging and result subcommands show TEAM_ID without a
// description.
void team_id(CommandBuilder &c, const char *help = "") {
    c.positional("team_id", "TEAM_ID", ValueKind::uuid, help).required = true;
}

// Every subcommand that starts an agent declares it through this helper, which keeps the choices
// identical to the list that agent_kind_from_name searches.
void agent(CommandBuilder &c, const char *help) {
    auto &a = c.option("--agent", "agent", "AGENT", ValueKind::choice, help);
    a.choices = agent_kind_names();
    // Has to be a name in agent_kind_names; it also guarantees read_agent a value when --agent is
    // left out.
    a.default_value = "claude";
}

// Ties the option to the argument id "agent" and the value "custom". With --agent custom a missing
// --custom-cmd is rejected, while with --agent codex it may be left out. A subcommand using this
// helper should therefore also call agent.
void custom_cmd(CommandBuilder &c, const char *help) {
    c.option("--custom-cmd", "custom_cmd", "CUSTOM_CMD", ValueKind::text, help).required_if =
        std::pair<std::string, std::string>("agent", "custom");
}

void extra_args(CommandBuilder &c) {
    // Repeated once for each argument and given no delimiter: --arg -m --arg x passes two
    // arguments. The id is the plural "args", which is the name readers must use.
    c.option("--arg", "args", "ARG", ValueKind::text, extra_args_help).repeatable = true;
}

// handoff and assign share every argument but --timeout; assign shows fewer help texts.
void autopilot_args(CommandBuilder &c, bool described) {
    // Replaces a help text with an empty one when described is false. Role and tier below bypass
    // it, so assign still explains those two.
    auto h = [&](const char *text) { return described ? text : ""; };
    team_id(c, h(team_id_help));
    c.option("--name", "name", "NAME", ValueKind::text,
             h("Worker name (shown in listings; defaults to `worker`)"));
    c.option("--prompt", "prompt", "PROMPT", ValueKind::text,
             h("Initial task brief delivered to the worker as its first `__STATUS__:` message"))
        .required = true;
    // Has no default, unlike the same option of spawn-worker, because its absence carries a
    // meaning of its own: the worker gets a fresh worktree.
    c.option("--working-dir", "working_dir", "WORKING_DIR", ValueKind::text,
             h("Working dir for the worker. Defaults to a fresh worktree under the leader's cwd"));
    agent(c, h("AI provider for the worker"));
    c.option("--model", "model", "MODEL", ValueKind::text,
             h("Optional model identifier passed to the agent CLI's `--model`"));
    c.option("--role", "role", "ROLE", ValueKind::text, role_help);
    c.option("--tier", "tier", "TIER", ValueKind::text, tier_help);
    custom_cmd(c, h("For `--agent custom`: the binary to spawn"));
}

// Registers the subcommands that list, inspect, create and delete teams, in the same order as the
// first five entries of team_table.
void setup_team_listing(CommandBuilder &c) {
    c.sub("ls", "List all active teams")
        .flag("--json", "json", "Print the raw team JSON instead of the human-readable table");

    auto get = c.sub("get", "Get details of a specific team");
    team_id(get, team_id_help);
    get.flag("--json", "json",
             "Print the raw team JSON (including `final_result` and per-worker `worker_results`) "
             "instead of the human-readable summary");

    auto create =
        c.sub("create", "Create a new team with a leader session running the chosen AI provider");
    create.option("-n,--name", "name", "NAME", ValueKind::text, "Human-readable team name")
        .required = true;
    create
        .option("--working-dir", "working_dir", "WORKING_DIR", ValueKind::text,
                "Working directory for the leader session. `.` resolves to the daemon's default")
        .default_value = ".";
    // Declared before custom_cmd, whose condition refers to this option's value.
    agent(create, "AI provider for the leader. The daemon's `[agents]` table supplies the actual "
                  "binary path");
    create.option("--model", "model", "MODEL", ValueKind::text,
                  "Optional model identifier (only honoured by `claude` and `llama`)");
    custom_cmd(create, "For `--agent custom`: the binary to spawn (absolute path or PATH lookup)");
    extra_args(create);
    create.option("--project-id", "project_id", "PROJECT_ID", ValueKind::uuid,
                  "Optional project ID to associate this team with");
    create.flag("--headless", "headless",
                "Create the team without a leader session. The caller acts as the leader and "
                "drives workers directly. `working_dir` becomes the worker-worktree root");
    // No default is set, so a missing option reaches Create as no value, and applying bypass is
    // left to whoever consumes it.
    create
        .option("--permission-mode", "permission_mode", "PERMISSION_MODE", ValueKind::choice,
                "Permission posture for the team's headless agents: bypass (default, full "
                "autonomy), accept_edits, or plan")
        .choices = {"bypass", "accept_edits", "plan"};
    // The option is spelled --node but its id is "node_id"; team_read_create looks it up by the
    // id.
    create.option("--node", "node_id", "NODE_ID", ValueKind::uuid,
                  "Cluster node that should run the team. Defaults to the connected node; set it "
                  "when `working_dir` lives on another machine");

    auto spawn = c.sub("spawn-worker", "Spawn a worker session under an existing team. Workers "
                                       "can run a different provider from the leader");
    team_id(spawn, team_id_help);
    spawn
        .option("--working-dir", "working_dir", "WORKING_DIR", ValueKind::text,
                "Working directory for the worker session")
        .default_value = ".";
    spawn.option("--name", "name", "NAME", ValueKind::text,
                 "Optional worker name shown in listings");
    agent(spawn, "AI provider for the worker");
    spawn.option("--model", "model", "MODEL", ValueKind::text,
                 "Optional model identifier passed to the agent CLI's `--model`");
    spawn.option("--role", "role", "ROLE", ValueKind::text, role_help);
    spawn.option("--tier", "tier", "TIER", ValueKind::text, tier_help);
    custom_cmd(spawn, "For `--agent custom`: the binary to spawn");
    extra_args(spawn);

    // The variable is shortened because delete is a C++ keyword.
    auto del = c.sub("delete", "Delete a team and kill all its sessions");
    team_id(del, team_id_help);
}

void setup_team_autopilot(CommandBuilder &c) {
    auto handoff = c.sub("handoff", "Autopilot - spawn a worker and block until it reports");
    autopilot_args(handoff, true);
    // Added outside autopilot_args because only handoff blocks; assign returns at once and has
    // nothing to time out.
    handoff.option("--timeout", "timeout", "TIMEOUT", ValueKind::u64,
                   "Block timeout in seconds (max 300). Default 60");

    auto assign = c.sub("assign", "Autopilot - spawn a worker and return immediately");
    autopilot_args(assign, false);
}

void setup_team_messaging(CommandBuilder &c) {
    auto send = c.sub("send", "Send a message: DM a worker (`--to`) or broadcast to the team");
    team_id(send);
    // The conflict names the other option by its id, without dashes. Giving both --to and
    // --broadcast is refused, since a message cannot be both direct and for everyone.
    send.option("--to", "to", "TO", ValueKind::uuid,
                "Direct recipient session ID; omit (or pass with `--broadcast`) to fan out to "
                "every other team member")
        .conflicts = {"broadcast"};
    send.flag("--broadcast", "broadcast", "Broadcast to every team member except the sender");
    send.option("--message", "message", "MESSAGE", ValueKind::text,
                "Message payload (free-form JSON or plain text)")
        .required = true;
    // The environment fallback is not applied by the grammar: without --from the field simply has
    // no value. The same holds for --session in inbox and report.
    send.option("--from", "from", "FROM", ValueKind::uuid,
                "Sender session ID. Defaults to `ZUVO_SESSION_ID` env var");

    auto inbox = c.sub("inbox", "Replay relayed messages for a session");
    team_id(inbox);
    inbox.option("--session", "session", "SESSION", ValueKind::uuid,
                 "Session to fetch inbox for. Defaults to `ZUVO_SESSION_ID`");
    inbox.option("--since", "since", "SINCE", ValueKind::u64,
                 "Resume cursor - pass the previous call's `next_seq`");
    // A flag and not an interval, so the one-second period cannot be set from the command line.
    inbox.flag("--watch", "watch", "Long-poll for new entries every second");

    auto workers = c.sub("workers", "List the team's roster and per-worker status");
    team_id(workers);
    workers.flag("--json", "json", roster_json_help);

    auto roster = c.sub("roster", "Show the live roster: every member's state, branch, worktree "
                                  "and result provenance, plus any queued assignments");
    team_id(roster);
    roster.flag("--json", "json", roster_json_help);
}

void setup_team_results(CommandBuilder &c) {
    auto merge = c.sub("merge", "Preview (or perform) merges of workers' branches into the "
                                "repository's current branch");
    team_id(merge);
    // The option is singular because it is repeated for each worker, while its id is the plural
    // "workers" under which the collected list is read.
    merge
        .option("--worker", "workers", "SESSION_ID", ValueKind::uuid,
                "Workers to merge; repeat the flag. Defaults to every worker that has reported "
                "a result")
        .repeatable = true;
    merge.option("--target-branch", "target_branch", "TARGET_BRANCH", ValueKind::text,
                 "Branch to merge into. Defaults to whatever the repo has checked out");
    // Merging has to be asked for explicitly; without this flag the action carries apply as false
    // and stays a preview.
    merge.flag("--apply", "apply", "Actually merge instead of previewing");

    auto report = c.sub("report", "Report this worker's result back to the team");
    team_id(report);
    // The two flags exclude each other, but neither is required. A report with neither is accepted
    // and has both fields false, so consumers must handle a third, undecided state.
    report.flag("--success", "success", "Mark success").conflicts = {"failure"};
    report.flag("--failure", "failure", "Mark failure").conflicts = {"success"};
    report.option("--result", "result", "RESULT", ValueKind::text,
                  "Free-form result string (≤4 KB recommended)");
    report.option("--session", "session", "SESSION", ValueKind::uuid,
                  "Reporting session id. Defaults to `ZUVO_SESSION_ID`");

    auto summary = c.sub("summary", "Publish a progress summary for a team. Teams are persistent "
                                    "- this records where the work stands, it does not end the "
                                    "team");
    team_id(summary);
    summary.option("--result", "result", "RESULT", ValueKind::text, "");

    auto refresh = c.sub("refresh-context",
                         "Restart the team leader's conversation with an empty context, seeded by "
                         "a carryover note. Session, workers, branches and standing orders are "
                         "untouched - only the leader's own history is discarded");
    team_id(refresh);
    refresh.option("--carryover", "carryover", "CARRYOVER", ValueKind::text,
                   "Handoff note delivered as the fresh conversation's first prompt. Without one "
                   "the leader wakes up knowing only its standing orders");

    // The only subcommand in this helper without a team id, since it asks about the node and not
    // about a team.
    auto models = c.sub("models", "List the models this node can offer for an agent provider");
    models.option("--provider", "provider", "PROVIDER", ValueKind::text,
                  "Agent provider to list (`claude`, `codex`, `opencode`, `openrouter`, "
                  "`copilot`, `llama`). Omit for all");
    models.flag("--refresh", "refresh",
                "Re-probe the providers instead of serving the cached list");
    models.flag("--json", "json", "Print raw JSON instead of a table");

    auto wait = c.sub("wait", "Block on pending workers in a team");
    team_id(wait);
    // Held by reference so that the settings below reach the registered option. They let ids be
    // joined by commas, repeated with several --for options, or both.
    auto &for_workers = wait.option("--for", "for_workers", "FOR_WORKERS", ValueKind::uuid,
                                    "Comma-separated list of worker session ids to wait on. "
                                    "Defaults to all pending workers");
    for_workers.repeatable = true;
    for_workers.delimiter = ',';
    wait.option("--timeout", "timeout", "TIMEOUT", ValueKind::u64,
                "Timeout in seconds (max 300). Default 60");
    // Passes on the token of a wait that timed out, so that a later call can continue it.
    wait.option("--wait-id", "wait_id", "WAIT_ID", ValueKind::uuid,
                "Resume token from a prior `TeamWaitResult { timed_out: true }`");
}

// ---- readers ----------------------------------------------------------------------------------

using Reader = ReadResult<TeamAction> (*)(const Matches &);

ReadResult<TeamAction> team_read_ls(const Matches &m) {
    team_action::Ls v;
    ZUVO_TRY(v.json, m.flag("json"));
    return TeamAction(v);
}

ReadResult<TeamAction> team_read_get(const Matches &m) {
    team_action::Get v;
    ZUVO_TRY(v.team_id, m.required_uuid("team_id"));
    ZUVO_TRY(v.json, m.flag("json"));
    return TeamAction(v);
}

// Combines the text lookup with the mapping to AgentKindArg. A missing value comes back as a read
// error, while a name outside the known list throws.
ReadResult<AgentKindArg> read_agent(const Matches &m) {
    ZUVO_TRY(std::string name, m.required_text("agent"));
    return agent_kind_from_name(name);
}

// Copies the options without applying rules between them: headless, for example, does not suppress
// the agent or model fields. Optional settings keep their absence so that the consumer can choose
// the fallback.
ReadResult<TeamAction> team_read_create(const Matches &m) {
    team_action::Create v;
    ZUVO_TRY(v.name, m.required_text("name"));
    ZUVO_TRY(v.working_dir, m.required_text("working_dir"));
    ZUVO_TRY(v.agent, read_agent(m));
    v.model = m.text("model");
    v.custom_cmd = m.text("custom_cmd");
    v.args = m.texts("args");
    v.project_id = m.uuid("project_id");
    ZUVO_TRY(v.headless, m.flag("headless"));
    v.permission_mode = m.text("permission_mode");
    v.node_id = m.uuid("node_id");
    return TeamAction(v);
}

// Has the fields of a handoff plus extra arguments, but its working directory always has a value
// because setup_team_listing gives it a default.
ReadResult<TeamAction> team_read_spawn_worker(const Matches &m) {
    team_action::SpawnWorker v;
    ZUVO_TRY(v.team_id, m.required_uuid("team_id"));
    ZUVO_TRY(v.working_dir, m.required_text("working_dir"));
    v.name = m.text("name");
    ZUVO_TRY(v.agent, read_agent(m));
    v.model = m.text("model");
    v.role = m.text("role");
    v.tier = m.text("tier");
    v.custom_cmd = m.text("custom_cmd");
    v.args = m.texts("args");
    return TeamAction(v);
}

ReadResult<TeamAction> team_read_delete(const Matches &m) {
    team_action::Delete v;
    ZUVO_TRY(v.team_id, m.required_uuid("team_id"));
    return TeamAction(v);
}

// Reading side of autopilot_args. It returns T itself and not a TeamAction, so that
// team_read_handoff can still set the timeout before wrapping.
template <class T> ReadResult<T> read_autopilot(const Matches &m) {
    T v;
    ZUVO_TRY(v.team_id, m.required_uuid("team_id"));
    v.name = m.text("name");
    ZUVO_TRY(v.prompt, m.required_text("prompt"));
    v.working_dir = m.text("working_dir");
    ZUVO_TRY(v.agent, read_agent(m));
    v.model = m.text("model");
    v.role = m.text("role");
    v.tier = m.text("tier");
    v.custom_cmd = m.text("custom_cmd");
    return v;
}

ReadResult<TeamAction> team_read_handoff(const Matches &m) {
    ZUVO_TRY(team_action::Handoff v, read_autopilot<team_action::Handoff>(m));
    // No value when --timeout is missing; the 60 seconds named in the help are not filled in here.
    v.timeout = m.number("timeout");
    return TeamAction(v);
}

ReadResult<TeamAction> team_read_assign(const Matches &m) {
    ZUVO_TRY(team_action::Assign v, read_autopilot<team_action::Assign>(m));
    return TeamAction(v);
}

// Keeps the target and the broadcast flag as two separate fields. With neither given, to is absent
// and broadcast is false, which the help defines as sending to the whole team.
ReadResult<TeamAction> team_read_send(const Matches &m) {
    team_action::Send v;
    ZUVO_TRY(v.team_id, m.required_uuid("team_id"));
    v.to = m.uuid("to");
    ZUVO_TRY(v.broadcast, m.flag("broadcast"));
    ZUVO_TRY(v.message, m.required_text("message"));
    v.from = m.uuid("from");
    return TeamAction(v);
}

ReadResult<TeamAction> team_read_inbox(const Matches &m) {
    team_action::Inbox v;
    ZUVO_TRY(v.team_id, m.required_uuid("team_id"));
    v.session = m.uuid("session");
    v.since = m.number("since");
    ZUVO_TRY(v.watch, m.flag("watch"));
    return TeamAction(v);
}

// Shared by Workers and Roster, which take the same two arguments; T decides which alternative of
// TeamAction results.
template <class T> ReadResult<TeamAction> read_roster_like(const Matches &m) {
    T v;
    ZUVO_TRY(v.team_id, m.required_uuid("team_id"));
    ZUVO_TRY(v.json, m.flag("json"));
    return TeamAction(v);
}

ReadResult<TeamAction> team_read_merge(const Matches &m) {
    team_action::Merge v;
    ZUVO_TRY(v.team_id, m.required_uuid("team_id"));
    // Read without a contains test, so the default of all workers with a result is not recorded
    // separately from the list. Compare team_read_wait.
    v.workers = m.uuids("workers");
    v.target_branch = m.text("target_branch");
    ZUVO_TRY(v.apply, m.flag("apply"));
    return TeamAction(v);
}

// Passes both flags through unchanged instead of folding them into one outcome, which preserves
// the case where neither was given.
ReadResult<TeamAction> team_read_report(const Matches &m) {
    team_action::Report v;
    ZUVO_TRY(v.team_id, m.required_uuid("team_id"));
    ZUVO_TRY(v.success, m.flag("success"));
    ZUVO_TRY(v.failure, m.flag("failure"));
    v.result = m.text("result");
    v.session = m.uuid("session");
    return TeamAction(v);
}

ReadResult<TeamAction> team_read_summary(const Matches &m) {
    team_action::Summary v;
    ZUVO_TRY(v.team_id, m.required_uuid("team_id"));
    v.result = m.text("result");
    return TeamAction(v);
}

ReadResult<TeamAction> team_read_refresh_context(const Matches &m) {
    team_action::RefreshContext v;
    ZUVO_TRY(v.team_id, m.required_uuid("team_id"));
    v.carryover = m.text("carryover");
    return TeamAction(v);
}

ReadResult<TeamAction> team_read_models(const Matches &m) {
    team_action::Models v;
    v.provider = m.text("provider");
    ZUVO_TRY(v.refresh, m.flag("refresh"));
    ZUVO_TRY(v.json, m.flag("json"));
    return TeamAction(v);
}

ReadResult<TeamAction> team_read_wait(const Matches &m) {
    team_action::Wait v;
    ZUVO_TRY(v.team_id, m.required_uuid("team_id"));
    // Filled only when --for was used, so that waiting for named workers stays distinct from the
    // default of waiting for all pending ones.
    if (m.contains("for_workers"))
        v.for_workers = m.uuids("for_workers");
    v.timeout = m.number("timeout");
    v.wait_id = m.uuid("wait_id");
    return TeamAction(v);
}

// The unused parameter is needed to match the Reader signature, without which the function could
// not be placed in team_table.
ReadResult<TeamAction> team_read_status(const Matches &) {
    return TeamAction(team_action::Status{});
}
ReadResult<TeamAction> team_read_mcp(const Matches &) {
    return TeamAction(team_action::Mcp{});
}

// Subcommand names in declaration order, each with the reader of its variant.
struct TeamEntry {
    const char *name;
    Reader read;
};
// Order is part of the contract: entry i must belong to alternative i of TeamAction. Handoff, for
// instance, is entry 5 and must be alternative 5. Lookup by name would survive a swap, but
// team_action_name would then report the wrong subcommand.
constexpr TeamEntry team_table[] = {
    {"ls", team_read_ls},
    {"get", team_read_get},
    {"create", team_read_create},
    {"spawn-worker", team_read_spawn_worker},
    {"delete", team_read_delete},
    {"handoff", team_read_handoff},
    {"assign", team_read_assign},
    {"send", team_read_send},
    {"inbox", team_read_inbox},
    {"workers", read_roster_like<team_action::Workers>},
    {"roster", read_roster_like<team_action::Roster>},
    {"merge", team_read_merge},
    {"report", team_read_report},
    {"summary", team_read_summary},
    {"refresh-context", team_read_refresh_context},
    {"models", team_read_models},
    {"wait", team_read_wait},
    {"status", team_read_status},
    {"mcp", team_read_mcp},
};
// Stops the build when a variant alternative is added without a table entry, or the reverse. It
// compares counts only, so a wrong order still compiles.
static_assert(std::size(team_table) == std::variant_size_v<TeamAction>);

} // namespace

// The calls follow the order of team_table, with status and mcp last. A subcommand registered here
// without a table entry would parse and then be reported as unrecognized.
void setup_team(CommandBuilder &c) {
    c.group();
    setup_team_listing(c);
    setup_team_autopilot(c);
    setup_team_messaging(c);
    setup_team_results(c);
    c.sub("status", "Print this session's team identity (env-derived) and the team summary");
    c.sub("mcp", "Serve team coordination tools over MCP (stdio). Spawned by the daemon via "
                 "`--mcp-config` for headless team agents; not intended for direct interactive "
                 "use");
}

// Searches the table in order and hands the subcommand's own matches to the reader found. The
// comparison is by text, as a std::string against a C string, and a linear search is enough for
// nineteen names.
ReadResult<TeamAction> team_action_from_matches(const Matches &m) {
    ZUVO_TRY(const Matches *sub, chosen_subcommand(m));
    for (const auto &e : team_table)
        if (sub->name() == e.name)
            return e.read(*sub);
    return unrecognized_subcommand(sub->name());
}

ReadResult<Commands> read_team(const Matches &m) {
    ZUVO_TRY(TeamAction a, team_action_from_matches(m));
    return Commands(commands::Team{a});
}

} // namespace zuvo::client

namespace zuvo::client {

// Gives the subcommand name for an action without looking at its fields. The action must hold a
// value: a variant left valueless by an exception has index variant_npos, far outside the table.
// The returned view refers to a string literal and so stays valid for the whole run.
std::string_view team_action_name(const TeamAction &action) {
    return team_table[action.index()].name;
}

} // namespace zuvo::client
