// Server messages about a project's git working copy (status, diff, actions) and its git
// worktrees.
#pragma once

#include <zuvo/protocol/git.hpp>
#include <zuvo/protocol/wire.hpp>
#include <zuvo/protocol/worktree.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::protocol::msg {

// The state of a project's working copy. In the array form `branch` to `behind` take their
// defaults when the values run out, but `staged` is required behind them.
struct GitStatusResult {
    Uuid project_id;
    // Even when this is false the three lists at the end are required, so they have to be sent, if
    // only as empty lists.
    bool is_repo = false;
    std::optional<std::string> branch;
    // None when no upstream is named. Look at this before reading `ahead` and `behind`: both are 0
    // when left out, so two zeros mean in step with the upstream only if there is one.
    std::optional<std::string> upstream;
    std::uint32_t ahead = 0;
    std::uint32_t behind = 0;
    // A path with only part of its changes staged can stand both here and in `unstaged`, so the
    // two lists are not to be taken as disjoint.
    std::vector<GitChange> staged;
    std::vector<GitChange> unstaged;
    std::vector<std::string> untracked;
    static constexpr std::size_t index = 107;
    static constexpr std::string_view tag = "git_status_result";
    static constexpr RecordInfo record_info{"ServerMessage::GitStatusResult", true, true};
    static constexpr auto fields() {
        using R = GitStatusResult;
        // The order runs row by row, nine values in all. An array of only two values fills the
        // third to sixth with none, none, 0 and 0, then fails at `staged`, the seventh. Leaving
        // those four out therefore works only where members are named.
        return FieldList{req("project_id", &R::project_id), req("is_repo", &R::is_repo),
                         opt("branch", &R::branch),         opt("upstream", &R::upstream),
                         dflt("ahead", &R::ahead),          dflt("behind", &R::behind),
                         req("staged", &R::staged),         req("unstaged", &R::unstaged),
                         req("untracked", &R::untracked)};
    }
    friend bool operator==(const GitStatusResult&, const GitStatusResult&) = default;
};

// The staged or unstaged changes of one path; an empty patch means no difference.
struct GitDiffResult {
    Uuid project_id;
    std::string path;
    // Tells the two diffs of one path apart. A file with both staged and unstaged changes has one
    // of each, so a stored patch needs this flag as well as the path in its key.
    bool staged = false;
    std::string patch;
    static constexpr std::size_t index = 108;
    static constexpr std::string_view tag = "git_diff_result";
    static constexpr RecordInfo record_info{"ServerMessage::GitDiffResult", true};
    static constexpr auto fields() {
        using R = GitDiffResult;
        return FieldList{req("project_id", &R::project_id), req("path", &R::path),
                         req("staged", &R::staged), req("patch", &R::patch)};
    }
    friend bool operator==(const GitDiffResult&, const GitDiffResult&) = default;
};

// Names only the project and leaves open which request failed. A failed action has its own
// message, GitActionError, which does name the action.
struct GitError {
    Uuid project_id;
    std::string message;
    static constexpr std::size_t index = 109;
    static constexpr std::string_view tag = "git_error";
    static constexpr RecordInfo record_info{"ServerMessage::GitError", true};
    static constexpr auto fields() {
        using R = GitError;
        return FieldList{req("project_id", &R::project_id), req("message", &R::message)};
    }
    friend bool operator==(const GitError&, const GitError&) = default;
};

struct GitActionResult {
    Uuid project_id;
    // The initialiser only keeps a default-constructed value determinate. The member is required
    // in fields(), so a message that leaves the action out is not read as a commit.
    GitAction action = GitAction::commit;
    std::string message;
    static constexpr std::size_t index = 110;
    static constexpr std::string_view tag = "git_action_result";
    static constexpr RecordInfo record_info{"ServerMessage::GitActionResult", true};
    static constexpr auto fields() {
        using R = GitActionResult;
        return FieldList{req("project_id", &R::project_id), req("action", &R::action),
                         req("message", &R::message)};
    }
    friend bool operator==(const GitActionResult&, const GitActionResult&) = default;
};

// Has the members of GitActionResult in the same order, so only tag and index tell failure from
// success. With no request id, two pending actions of the same kind in one project cannot be
// matched to their answers one by one.
struct GitActionError {
    Uuid project_id;
    GitAction action = GitAction::commit;
    std::string message;
    static constexpr std::size_t index = 111;
    static constexpr std::string_view tag = "git_action_error";
    static constexpr RecordInfo record_info{"ServerMessage::GitActionError", true};
    static constexpr auto fields() {
        using R = GitActionError;
        return FieldList{req("project_id", &R::project_id), req("action", &R::action),
                         req("message", &R::message)};
    }
    friend bool operator==(const GitActionError&, const GitActionError&) = default;
};

// The one git or worktree message here without a `project_id` of its own; whatever the receiver
// needs to place it has to come from `worktree`.
struct WorktreeCreated {
    WorktreeInfo worktree;
    static constexpr std::size_t index = 112;
    static constexpr std::string_view tag = "worktree_created";
    static constexpr RecordInfo record_info{"ServerMessage::WorktreeCreated", true};
    static constexpr auto fields() {
        using R = WorktreeCreated;
        return FieldList{req("worktree", &R::worktree)};
    }
    friend bool operator==(const WorktreeCreated&, const WorktreeCreated&) = default;
};

struct WorktreeList {
    Uuid project_id;
    // Required, so a project with nothing to list sends an empty list.
    std::vector<WorktreeInfo> worktrees;
    static constexpr std::size_t index = 113;
    static constexpr std::string_view tag = "worktree_list";
    static constexpr RecordInfo record_info{"ServerMessage::WorktreeList", true};
    static constexpr auto fields() {
        using R = WorktreeList;
        return FieldList{req("project_id", &R::project_id), req("worktrees", &R::worktrees)};
    }
    friend bool operator==(const WorktreeList&, const WorktreeList&) = default;
};

// The path is all that says which worktree of the project is gone; no WorktreeInfo is repeated
// here.
struct WorktreeRemoved {
    Uuid project_id;
    std::string path;
    static constexpr std::size_t index = 114;
    static constexpr std::string_view tag = "worktree_removed";
    static constexpr RecordInfo record_info{"ServerMessage::WorktreeRemoved", true};
    static constexpr auto fields() {
        using R = WorktreeRemoved;
        return FieldList{req("project_id", &R::project_id), req("path", &R::path)};
    }
    friend bool operator==(const WorktreeRemoved&, const WorktreeRemoved&) = default;
};

// Names neither the worktree nor the operation, so when several worktree requests of one project
// are pending, this does not tell which of them failed.
struct WorktreeError {
    Uuid project_id;
    std::string message;
    static constexpr std::size_t index = 115;
    static constexpr std::string_view tag = "worktree_error";
    static constexpr RecordInfo record_info{"ServerMessage::WorktreeError", true};
    static constexpr auto fields() {
        using R = WorktreeError;
        return FieldList{req("project_id", &R::project_id), req("message", &R::message)};
    }
    friend bool operator==(const WorktreeError&, const WorktreeError&) = default;
};

} // namespace zuvo::protocol::msg
