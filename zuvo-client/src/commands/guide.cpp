// The text of `zuvo guide`.
#include "commands/guide.hpp"

namespace zuvo::client {

// Returns a view of a string literal, which has static storage, so callers may keep the view for
// the whole run and nothing is allocated or copied. The text is plain data: the command names,
// flags, port and limits in it are not tied to the code that implements them, so a change to a
// command or its options needs a matching edit here.
std::string_view guide_text() {
    // A raw string, so quotes, backslashes and line breaks stand in the output just as they are
    // typed, and source indentation must not be added to the text. The GUIDE delimiter means that
    // the literal ends only at a closing parenthesis followed by GUIDE and a quote; parentheses
    // and quotes in the examples need no escaping. The text starts right after the opening
    // parenthesis, which avoids a blank first line, and the closing delimiter sits on its own
    // line, which gives the final line break.
    static constexpr std::string_view text = R"GUIDE(# Driving Zuvo as a team leader

You are an AI assistant with shell access to the `zuvo` command-line tool. Zuvo runs and
coordinates other AI coding sessions ("workers") on this machine or cluster. This guide teaches
you to orchestrate them as a **team leader** while spending as few of your own tokens as
possible.

## The one rule that matters: never relay transcripts

Your context is the scarce resource. Everything a worker produces stays inside Zuvo and on disk;
you exchange only references (file paths) and bounded summaries.

- Tell workers to write their output to a file and report a short summary.
- Read results with `zuvo team get <id> --json` and `zuvo team workers <id> --json`, never by
  streaming a session.
- Never use `zuvo attach`, and avoid `zuvo send` without `--detach`: both stream a full
  transcript into your context.
- Keep each worker's reported result under about 4 KB. Pass `./plan.md`, not the plan.

## Connect

The tool reads the daemon from the environment:

```sh
export ZUVO_HOST=127.0.0.1
export ZUVO_PORT=9178
export ZUVO_TOKEN=<your-daemon-token>
```

Verify with `zuvo cluster-status`. Run `zuvo <command> --help` for exact flags.

## Two shapes - pick by complexity

### Simple request -> one delegated session

Create a session with `zuvo new -d <project-dir> --name <topic>`; it prints the session id.
Brief it with `zuvo send <session-id> "..." --detach`, asking it to write its answer to a file
and stop, then poll that file.

### Complex request -> a team you lead (headless)

```sh
# 1. Create a headless team; it prints the team id. Workers run in isolated git
#    worktrees under the repository root.
zuvo team create --name <topic> --headless --working-dir <repo>
# 2. Fan out up to 5 workers, each told where to write its report.
zuvo team assign <team-id> --name <n> --prompt "<p>"
# 3. Wait. On time-out a wait id comes back; pass it again to resume.
zuvo team wait <team-id> --timeout <s>
# 4. Read bounded results.
zuvo team workers <team-id> --json
zuvo team get <team-id> --json
# 5. Synthesise, then record the outcome for the team and tear it down.
zuvo team summary <team-id> --result "<one-paragraph outcome and report paths>"
zuvo team delete <team-id>
```

Worker cap is **5 per team**. For more, spawn 5, `wait`, then spawn the next batch.

### Alternative: a delegated leader does the synthesis

A led team (created without `--headless`) makes Zuvo spawn a Claude leader session that runs the
team-autopilot skill: it fans out workers, merges their worktrees and finishes the team. Brief it
once with `zuvo send <leader-id> "<brief>" --detach`.

## Mid-task coordination (cheap)

- `zuvo team send <team-id> --to <worker-id> --message "..."`: a direct message to one worker.
- `zuvo team send <team-id> --broadcast --message "..."`: a message to all workers.
- `zuvo team inbox <team-id> --since <seq>`: replay the messages since a sequence number.

## Command reference

| Command | Use |
|---|---|
| `zuvo ls` | List sessions. Check before spawning - reuse, don't duplicate. |
| `zuvo new -d <dir> --name <n>` | Create a session. |
| `zuvo send <id> "<p>" [--detach]` | Send a prompt. `--detach` = don't stream the reply. |
| `zuvo kill <id>` | Stop a session when done. Don't leave orphans. |
| `zuvo team create --name <n> [--headless]` | Start a team. |
| `zuvo team assign <t> --name <n> --prompt <p>` | Spawn a worker (async). |
| `zuvo team handoff <t> --name <n> --prompt <p>` | Spawn a worker and block for its report. |
| `zuvo team wait <t> [--timeout <s>] [--wait-id <id>]` | Wait for pending workers. |
| `zuvo team workers <t> [--json]` | Roster + per-worker status. |
| `zuvo team get <t> [--json]` | Full team incl. `final_result` / `worker_results`. |
| `zuvo team summary <t> --result <text>` | Record the team's progress summary before you finish. |
| `zuvo team delete <t>` | Tear down the team and its worktrees. |
| `zuvo cluster-status` | Node health. |

Run `zuvo --help` and `zuvo team --help` for the complete surface.
)GUIDE";
    // Copies only the pointer and the length. The length was fixed at compile time and leaves out
    // the literal's terminating null character.
    return text;
}

} // namespace zuvo::client
