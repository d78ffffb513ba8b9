// Grammar of the internal hook commands: name-session, stop, notify-state.
#include "grammar/commands.hpp"

namespace zuvo::client {

// Declares the three hook commands and reads the chosen one into an InternalAction.
// `read_internal` calls `internal_action_from_matches`, which picks the subcommand, fills the
// matching action by argument id and passes any usage error back. Names and ids are plain strings
// shared between setup and reader, so a change to one needs the same change in the other.
void setup_internal(CommandBuilder &c) {
    c.group();

    auto name =
        c.sub("name-session", "Rename the current Zuvo session from an in-session agent helper");
    name.option("--name", "name", "NAME", ValueKind::text, "New human-readable session name")
        .required = true;
    // No environment binding is set on this option, so the reader leaves `session_id` empty when
    // it is omitted. The fallback in the help text is up to the code that runs the action.
    name.option("--session-id", "session_id", "SESSION_ID", ValueKind::uuid,
                "Zuvo session id. Falls back to `$ZUVO_SESSION_ID`");

    auto stop = c.sub("stop", "Called by the `Stop` hook. Reports a worker's exit to the daemon");
    stop.option("--team-id", "team_id", "TEAM_ID", ValueKind::uuid,
                "Team ID. Falls back to `ZUVO_TEAM_ID` env var");
    stop.option("--session-id", "session_id", "SESSION_ID", ValueKind::uuid,
                "Session ID of the reporting worker. Falls back to `ZUVO_SESSION_ID`");
    // A path value is accepted as it is; whether the file exists is not tested in the grammar.
    stop.option("--transcript", "transcript", "TRANSCRIPT", ValueKind::path,
                "Path to Claude's transcript JSONL. Used to extract the final assistant message "
                "as the worker's `result` payload");
    stop.flag("--failure", "failure", "Mark the worker as failed instead of successful");

    auto notify = c.sub(
        "notify-state",
        "Report whether the agent in this session is waiting for the user's answer, driving the "
        "\"?\" marker in Zuvo. Tool-agnostic: call it from any CLI's notification/idle hooks, not "
        "just Claude Code. Reads the Zuvo session id from `--session-id` or `$ZUVO_SESSION_ID`, "
        "and (when waiting) a copyable prompt from `--prompt` or the hook payload on stdin");
    notify.flag("--waiting", "waiting",
                "The agent is blocked asking the user (permission prompt or question)");
    // The conflict names the other argument by its id, not by "--waiting". Declaring it on this
    // side covers the pair, and giving neither flag is not refused here.
    notify
        .flag("--idle", "idle", "The agent resumed or finished its turn; clears the waiting marker")
        .conflicts = {"waiting"};
    // Declared as text and not as a choice, so reasons other than the two examples pass as well.
    notify.option("--reason", "reason", "REASON", ValueKind::text,
                  "Why it is waiting: e.g. \"permission\" or \"question\"");
    notify.option("--prompt", "prompt", "PROMPT", ValueKind::text,
                  "Copyable prompt to surface to the user. Falls back to the last assistant "
                  "message in the hook payload's transcript when omitted");
    notify.option("--session-id", "session_id", "SESSION_ID", ValueKind::uuid,
                  "Zuvo session id. Falls back to `$ZUVO_SESSION_ID`");
}

ReadResult<InternalAction> internal_action_from_matches(const Matches &m) {
    ZUVO_TRY(const Matches *sub, chosen_subcommand(m));
    const std::string &name = sub->name();
    if (name == "name-session") {
        internal_action::NameSession v;
        // The only value in this group whose absence is an error. The ids and texts below stay
        // empty when not given.
        ZUVO_TRY(v.name, sub->required_text("name"));
        v.session_id = sub->uuid("session_id");
        return InternalAction(v);
    }
    if (name == "stop") {
        internal_action::Stop v;
        v.team_id = sub->uuid("team_id");
        v.session_id = sub->uuid("session_id");
        // Set only when given, so an omitted transcript stays distinct from a supplied path.
        if (auto t = sub->text("transcript"))
            v.transcript = std::filesystem::path(*t);
        ZUVO_TRY(v.failure, sub->flag("failure"));
        return InternalAction(v);
    }
    if (name == "notify-state") {
        internal_action::NotifyState v;
        // Both flags are stored separately: `notify-state --waiting --reason question` gives
        // waiting true, idle false, reason "question" and no prompt. With neither flag both are
        // false, so code using the action has to handle that third state.
        ZUVO_TRY(v.waiting, sub->flag("waiting"));
        ZUVO_TRY(v.idle, sub->flag("idle"));
        v.reason = sub->text("reason");
        v.prompt = sub->text("prompt");
        v.session_id = sub->uuid("session_id");
        return InternalAction(v);
    }
    // Reached when a subcommand is set up above but has no branch in this function.
    return unrecognized_subcommand(name);
}

ReadResult<Commands> read_internal(const Matches &m) {
    ZUVO_TRY(InternalAction a, internal_action_from_matches(m));
    // The action converts to Commands directly, without a wrapper struct like the one the git
    // group uses.
    return Commands(a);
}

} // namespace zuvo::client
