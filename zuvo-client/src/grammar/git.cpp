// Grammar of the git group.
#include "grammar/commands.hpp"

namespace zuvo::client {

namespace {

// Declares the arguments of the git subcommands and turns the matches of the chosen one into a
// GitOpsAction. The two halves meet only in strings: each subcommand name and argument id given in
// `setup_git` has to be spelled the same in `git_read`. Reading runs from `read_git` through
// `git_ops_action_from_matches` to `git_read`, and ZUVO_TRY hands the first usage error straight
// back to the caller.
template <class T> ReadResult<GitOpsAction> read_project_only(const Matches &m) {
    T v;
    ZUVO_TRY(v.project_id, m.required_uuid("project_id"));
    return GitOpsAction(v);
}

// An absent `paths` reads as an empty list here, not as an error. That at least one path is given
// rests on the `required` mark in `setup_git`.
template <class T> ReadResult<GitOpsAction> read_paths(const Matches &m) {
    T v;
    ZUVO_TRY(v.project_id, m.required_uuid("project_id"));
    v.paths = m.texts("paths");
    return GitOpsAction(v);
}

ReadResult<GitOpsAction> git_read(const Matches &m) {
    const std::string &name = m.name();
    if (name == "status")
        return read_project_only<git_action::Status>(m);
    if (name == "diff") {
        git_action::Diff v;
        ZUVO_TRY(v.project_id, m.required_uuid("project_id"));
        ZUVO_TRY(v.path, m.required_text("path"));
        // The flag reader fails for an id that was never recorded, so an absent --cached must
        // arrive as a recorded false.
        ZUVO_TRY(v.cached, m.flag("cached"));
        return GitOpsAction(v);
    }
    if (name == "stage")
        return read_paths<git_action::Stage>(m);
    if (name == "unstage")
        return read_paths<git_action::Unstage>(m);
    if (name == "commit") {
        git_action::Commit v;
        ZUVO_TRY(v.project_id, m.required_uuid("project_id"));
        ZUVO_TRY(v.message, m.required_text("message"));
        return GitOpsAction(v);
    }
    if (name == "pull")
        return read_project_only<git_action::Pull>(m);
    if (name == "push")
        return read_project_only<git_action::Push>(m);
    // A subcommand added to `setup_git` without a branch above ends here, as a usage error.
    return unrecognized_subcommand(name);
}

} // namespace

void setup_git(CommandBuilder &c) {
    c.group();

    auto status = c.sub("status", "Show working-tree status for a project");
    project_id_positional(status);

    auto diff = c.sub("diff", "Show the unified diff for a file in a project");
    project_id_positional(diff);
    diff.positional("path", "PATH", ValueKind::text, "File path relative to project root")
        .required = true;
    diff.flag("--cached", "cached", "Show index-vs-HEAD diff (staged) instead of worktree-vs-index");

    auto stage = c.sub("stage", "Stage a file");
    project_id_positional(stage);
    // Has to follow the project id, because CLI11 fills positionals in the order they are added:
    // in `stage ID a b` the first word is the project and `paths` becomes a, b.
    stage
        .rest("paths", "PATH", ValueKind::text,
              "File paths relative to project root. Pass \".\" to stage everything")
        .required = true;

    auto unstage = c.sub("unstage", "Unstage a file");
    project_id_positional(unstage);
    unstage
        .rest("paths", "PATH", ValueKind::text,
              "File paths relative to project root. Pass \".\" to unstage everything")
        .required = true;

    auto commit = c.sub("commit", "Commit staged changes");
    project_id_positional(commit);
    commit.option("-m,--message", "message", "MESSAGE", ValueKind::text, "Commit message").required =
        true;

    auto pull = c.sub("pull", "Pull from the configured upstream");
    project_id_positional(pull);
    auto push = c.sub("push", "Push to the configured upstream");
    project_id_positional(push);
}

// Yields the bare action, before `read_git` wraps it in the command variant.
ReadResult<GitOpsAction> git_ops_action_from_matches(const Matches &m) {
    ZUVO_TRY(const Matches *sub, chosen_subcommand(m));
    return git_read(*sub);
}

ReadResult<Commands> read_git(const Matches &m) {
    ZUVO_TRY(GitOpsAction a, git_ops_action_from_matches(m));
    return Commands(commands::Git{a});
}

} // namespace zuvo::client
