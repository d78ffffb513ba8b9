// A git worktree that a node keeps for a project, as the daemon reports it.
#pragma once

#include <zuvo/protocol/wire.hpp>

#include <optional>
#include <string>

namespace zuvo::protocol {

// Paths, branch names and hashes are passed on as the daemon gave them, never interpreted.
struct WorktreeInfo {
    std::string path; // the worktree's directory on the node
    Uuid project_id;
    std::string branch;
    std::string base_sha;        // the commit the worktree was created from
    std::string head_sha;        // the commit it is at now
    bool dirty = false;          // uncommitted changes present
    std::optional<Uuid> team_id; // the agent team using it; written as null when none
    Timestamp created_at;

    static constexpr RecordInfo record_info{"WorktreeInfo"};
    static constexpr auto fields() {
        return FieldList{
            req("path", &WorktreeInfo::path),         req("project_id", &WorktreeInfo::project_id),
            req("branch", &WorktreeInfo::branch),     req("base_sha", &WorktreeInfo::base_sha),
            req("head_sha", &WorktreeInfo::head_sha), req("dirty", &WorktreeInfo::dirty),
            opt("team_id", &WorktreeInfo::team_id),   req("created_at", &WorktreeInfo::created_at)};
    }
    friend bool operator==(const WorktreeInfo&, const WorktreeInfo&) = default;
};

} // namespace zuvo::protocol
