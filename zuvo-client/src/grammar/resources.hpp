// The parsed subcommands of the project, file, git and task groups: one struct per subcommand,
// each field named after the argument id that fills it, in the order of the help listing.
#pragma once

#include <zuvo/protocol/uuid.hpp>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zuvo::client {

using protocol::Uuid;

namespace project_action {
// Defines plain value types that carry a parsed subcommand from the grammar readers to the code
// that acts on it. Each group has a namespace of structs, a variant that holds exactly one of
// them, and an array of names. The alternative held by the variant identifies the subcommand, so
// structs with equal fields are still kept as separate types. Names and alternatives correspond by
// position alone: a change to the order of one must be made in the other. Member-wise equality on
// the structs also makes whole variants comparable, first by alternative and then by content.
struct Ls {
    friend bool operator==(const Ls &, const Ls &) = default;
};
struct New {
    std::string name;
    std::string dir;
    std::optional<std::string> description;
    std::optional<std::string> node; // free text, not checked as a UUID
    friend bool operator==(const New &, const New &) = default;
};
struct Get {
    Uuid project_id;
    friend bool operator==(const Get &, const Get &) = default;
};
// No value means the option was not given. A present but empty string is a different state, so
// consumers must test for presence and not for emptiness.
struct Update {
    Uuid project_id;
    std::optional<std::string> name;
    std::optional<std::string> dir;
    std::optional<std::string> description;
    std::optional<std::string> node;
    friend bool operator==(const Update &, const Update &) = default;
};
struct Rm {
    Uuid project_id;
    friend bool operator==(const Rm &, const Rm &) = default;
};
} // namespace project_action
using ProjectAction = std::variant<project_action::Ls, project_action::New, project_action::Get,
                                   project_action::Update, project_action::Rm>;
// Entry i names alternative i of ProjectAction: an action holding Update has index 3, and entry 3
// is "update". Nothing here checks the match, so edit both together.
inline constexpr const char *project_action_names[] = {"ls", "new", "get", "update", "rm"};

namespace file_action {
struct Ls {
    Uuid project_id;
    std::string path; // empty: the project root
    friend bool operator==(const Ls &, const Ls &) = default;
};
struct Read {
    Uuid project_id;
    std::string path;
    friend bool operator==(const Read &, const Read &) = default;
};
// Without --force the flag stays false, which keeps the concurrency check described in the
// command's help.
struct Write {
    Uuid project_id;
    std::string path;
    bool force = false;
    friend bool operator==(const Write &, const Write &) = default;
};
struct Touch {
    Uuid project_id;
    std::string path;
    friend bool operator==(const Touch &, const Touch &) = default;
};
struct Mkdir {
    Uuid project_id;
    std::string path;
    friend bool operator==(const Mkdir &, const Mkdir &) = default;
};
// Same fields as Cp; merging the two types would lose the difference between moving and copying.
struct Mv {
    Uuid project_id;
    std::string from;
    std::string to;
    friend bool operator==(const Mv &, const Mv &) = default;
};
struct Cp {
    Uuid project_id;
    std::string from;
    std::string to;
    friend bool operator==(const Cp &, const Cp &) = default;
};
struct Rm {
    Uuid project_id;
    std::string path;
    friend bool operator==(const Rm &, const Rm &) = default;
};
} // namespace file_action
using FileAction =
    std::variant<file_action::Ls, file_action::Read, file_action::Write, file_action::Touch,
                 file_action::Mkdir, file_action::Mv, file_action::Cp, file_action::Rm>;
// Follows the order of FileAction, so index 5 is both Mv and "mv".
inline constexpr const char *file_action_names[] = {"ls",    "read", "write", "touch",
                                                    "mkdir", "mv",   "cp",    "rm"};

namespace git_action {
struct Status {
    Uuid project_id;
    friend bool operator==(const Status &, const Status &) = default;
};
struct Diff {
    Uuid project_id;
    std::string path;
    bool cached = false;
    friend bool operator==(const Diff &, const Diff &) = default;
};
// Equality compares paths element by element, so the same paths in another order make a different
// Stage. Unstage behaves likewise.
struct Stage {
    Uuid project_id;
    std::vector<std::string> paths;
    friend bool operator==(const Stage &, const Stage &) = default;
};
struct Unstage {
    Uuid project_id;
    std::vector<std::string> paths;
    friend bool operator==(const Unstage &, const Unstage &) = default;
};
struct Commit {
    Uuid project_id;
    std::string message;
    friend bool operator==(const Commit &, const Commit &) = default;
};
struct Pull {
    Uuid project_id;
    friend bool operator==(const Pull &, const Pull &) = default;
};
struct Push {
    Uuid project_id;
    friend bool operator==(const Push &, const Push &) = default;
};
} // namespace git_action
using GitOpsAction = std::variant<git_action::Status, git_action::Diff, git_action::Stage,
                                  git_action::Unstage, git_action::Commit, git_action::Pull,
                                  git_action::Push>;
// Follows the order of GitOpsAction, from Status at 0 to Push at 6.
inline constexpr const char *git_action_names[] = {"status", "diff", "stage", "unstage",
                                                   "commit", "pull", "push"};

namespace task_action {
// No node means that the listing is not narrowed to one owner.
struct Ls {
    std::optional<Uuid> node;
    friend bool operator==(const Ls &, const Ls &) = default;
};
// Only cmd has no usable initial value. The initial dir and schedule repeat the defaults that
// setup_task declares, so a New with just cmd set equals the one read from new --cmd X; change
// both places together.
struct New {
    std::string cmd;
    std::string dir = ".";
    std::string schedule = "once";
    std::optional<std::string> name;
    std::optional<Uuid> project;
    // Held as a parsed Uuid, so unlike the free-text node of project_action::New it cannot carry
    // an empty or malformed value.
    std::optional<Uuid> node;
    friend bool operator==(const New &, const New &) = default;
};
struct Get {
    Uuid task_id;
    std::optional<Uuid> node;
    friend bool operator==(const Get &, const Get &) = default;
};
// Leaves dir and schedule without defaults, in contrast to New: a filled-in "." or "once" could
// not be told from a change the user asked for.
struct Update {
    Uuid task_id;
    std::optional<std::string> cmd;
    std::optional<std::string> dir;
    std::optional<std::string> schedule;
    std::optional<std::string> name;
    std::optional<Uuid> node;
    friend bool operator==(const Update &, const Update &) = default;
};
// Both ends of the move are mandatory, as is the directory on the destination. The operation id is
// present only when an earlier move is being resumed.
struct Move {
    Uuid task_id;
    Uuid from_node;
    Uuid to_node;
    std::string working_dir;
    std::optional<Uuid> project;
    std::optional<Uuid> operation_id;
    friend bool operator==(const Move &, const Move &) = default;
};
// Identifies the move by its operation and not by the task, so here the id is mandatory.
struct MoveAbort {
    Uuid operation_id;
    Uuid from_node;
    Uuid to_node;
    friend bool operator==(const MoveAbort &, const MoveAbort &) = default;
};
// rm, cancel and trigger name one task and, optionally, the node that owns it.
struct Rm {
    Uuid task_id;
    std::optional<Uuid> node;
    friend bool operator==(const Rm &, const Rm &) = default;
};
struct Cancel {
    Uuid task_id;
    std::optional<Uuid> node;
    friend bool operator==(const Cancel &, const Cancel &) = default;
};
struct Trigger {
    Uuid task_id;
    std::optional<Uuid> node;
    friend bool operator==(const Trigger &, const Trigger &) = default;
};
} // namespace task_action
using TaskAction =
    std::variant<task_action::Ls, task_action::New, task_action::Get, task_action::Update,
                 task_action::Move, task_action::MoveAbort, task_action::Rm, task_action::Cancel,
                 task_action::Trigger>;
// Follows the order of TaskAction. MoveAbort at index 5 has the hyphenated name "move-abort", so
// names cannot be derived from the type names.
inline constexpr const char *task_action_names[] = {"ls",         "new", "get",    "update", "move",
                                                    "move-abort", "rm",  "cancel", "trigger"};

} // namespace zuvo::client
