// Requests about a project's git working copy and its worktrees.
#pragma once

#include <zuvo/protocol/wire.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zuvo::protocol::request {

// Models git and worktree operations as plain structs that carry arguments only; no git command is
// run here. Each struct pairs its data members with a tag that names the message and a fields()
// list that ties wire keys to member pointers, so generic code can walk a request without knowing
// its type. Every request names its project through project_id. The structs share no state and
// need no order of calls. Equality compares the members themselves, not fields(), so a new member
// has to be added to fields() as well or it counts in comparisons without being listed for the
// wire.
struct GitStatus {
    Uuid project_id;
    static constexpr std::string_view tag = "git_status";
    static constexpr RecordInfo record_info{"ClientMessage::GitStatus", true};
    static constexpr auto fields() {
        using R = GitStatus;
        return FieldList{req("project_id", &R::project_id)};
    }
    friend bool operator==(const GitStatus&, const GitStatus&) = default;
};

struct GitDiff {
    Uuid project_id;
    std::string path;
    bool staged = false; // true: index against HEAD; false: working tree against index
    static constexpr std::string_view tag = "git_diff";
    static constexpr RecordInfo record_info{"ClientMessage::GitDiff", true};
    static constexpr auto fields() {
        using R = GitDiff;
        // staged is a required key, so the default false is listed like any other value and the
        // side to compare is always spelled out.
        return FieldList{req("project_id", &R::project_id), req("path", &R::path),
                         req("staged", &R::staged)};
    }
    friend bool operator==(const GitDiff&, const GitDiff&) = default;
};

struct GitCommit {
    Uuid project_id;
    std::string message;
    static constexpr std::string_view tag = "git_commit";
    static constexpr RecordInfo record_info{"ClientMessage::GitCommit", true};
    static constexpr auto fields() {
        using R = GitCommit;
        return FieldList{req("project_id", &R::project_id), req("message", &R::message)};
    }
    friend bool operator==(const GitCommit&, const GitCommit&) = default;
};

struct GitPush {
    Uuid project_id;
    // A struct copied from here needs both its tag and its record_info name changed; GitPush and
    // GitPull have the same members, and the tag is what separates them on the wire.
    static constexpr std::string_view tag = "git_push";
    static constexpr RecordInfo record_info{"ClientMessage::GitPush", true};
    static constexpr auto fields() {
        using R = GitPush;
        return FieldList{req("project_id", &R::project_id)};
    }
    friend bool operator==(const GitPush&, const GitPush&) = default;
};

struct GitPull {
    Uuid project_id;
    static constexpr std::string_view tag = "git_pull";
    static constexpr RecordInfo record_info{"ClientMessage::GitPull", true};
    static constexpr auto fields() {
        using R = GitPull;
        return FieldList{req("project_id", &R::project_id)};
    }
    friend bool operator==(const GitPull&, const GitPull&) = default;
};

struct GitStage {
    Uuid project_id;
    std::vector<std::string> paths; // "." stands for everything
    static constexpr std::string_view tag = "git_stage";
    static constexpr RecordInfo record_info{"ClientMessage::GitStage", true};
    static constexpr auto fields() {
        using R = GitStage;
        return FieldList{req("project_id", &R::project_id), req("paths", &R::paths)};
    }
    friend bool operator==(const GitStage&, const GitStage&) = default;
};

struct GitUnstage {
    Uuid project_id;
    // The type does not check the list, so an empty one is passed on as it is.
    std::vector<std::string> paths;
    static constexpr std::string_view tag = "git_unstage";
    static constexpr RecordInfo record_info{"ClientMessage::GitUnstage", true};
    static constexpr auto fields() {
        using R = GitUnstage;
        return FieldList{req("project_id", &R::project_id), req("paths", &R::paths)};
    }
    friend bool operator==(const GitUnstage&, const GitUnstage&) = default;
};

struct CreateWorktree {
    Uuid project_id;
    std::string short_desc;
    std::optional<std::string> base_ref;
    static constexpr std::string_view tag = "create_worktree";
    static constexpr RecordInfo record_info{"ClientMessage::CreateWorktree", true};
    static constexpr auto fields() {
        using R = CreateWorktree;
        // With base_ref none the message holds project_id and short_desc only; with base_ref
        // "main" it holds all three keys. Without omit_when_none() a none would be written as null
        // instead of being left out.
        return FieldList{req("project_id", &R::project_id), req("short_desc", &R::short_desc),
                         opt("base_ref", &R::base_ref).omit_when_none()};
    }
    friend bool operator==(const CreateWorktree&, const CreateWorktree&) = default;
};

struct ListWorktrees {
    Uuid project_id;
    static constexpr std::string_view tag = "list_worktrees";
    static constexpr RecordInfo record_info{"ClientMessage::ListWorktrees", true};
    static constexpr auto fields() {
        using R = ListWorktrees;
        return FieldList{req("project_id", &R::project_id)};
    }
    friend bool operator==(const ListWorktrees&, const ListWorktrees&) = default;
};

struct RemoveWorktree {
    Uuid project_id;
    std::string path;
    // Starts as false, so a caller who fills in only the project and the path does not ask for
    // force by accident.
    bool force = false;
    static constexpr std::string_view tag = "remove_worktree";
    static constexpr RecordInfo record_info{"ClientMessage::RemoveWorktree", true};
    static constexpr auto fields() {
        using R = RemoveWorktree;
        return FieldList{req("project_id", &R::project_id), req("path", &R::path),
                         req("force", &R::force)};
    }
    friend bool operator==(const RemoveWorktree&, const RemoveWorktree&) = default;
};

} // namespace zuvo::protocol::request
