// Agent instruction documents that a node daemon keeps for its user: the stored documents with
// their target files, and what the daemon reports about those files on a node's disk.
#pragma once

#include <zuvo/protocol/wire.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zuvo::protocol {

// Whom a document (or an agent asset) belongs to. Inside server messages the tag may also be
// the variant's number; command arguments take names only.
struct AgentDocScope {
    struct User {
        static constexpr std::string_view tag = "user";
        static constexpr RecordInfo record_info{"AgentDocScope::User", true};
        static constexpr auto fields() { return FieldList<>{}; }
        friend bool operator==(const User&, const User&) = default;
    };
    struct Project {
        Uuid project_id;
        static constexpr std::string_view tag = "project";
        static constexpr RecordInfo record_info{"AgentDocScope::Project", true};
        static constexpr auto fields() {
            return FieldList{req("project_id", &Project::project_id)};
        }
        friend bool operator==(const Project&, const Project&) = default;
    };

    std::variant<User, Project> value;

    static constexpr UnionInfo union_info{"AgentDocScope", "kind"};
    friend bool operator==(const AgentDocScope&, const AgentDocScope&) = default;
};

// One file a document is written to.
struct AgentDocTarget {
    std::string key; // names the target in status and apply results
    std::string rel_path;
    std::string content;
    bool enabled = false;

    static constexpr RecordInfo record_info{"AgentDocTarget"};
    static constexpr auto fields() {
        using T = AgentDocTarget;
        return FieldList{req("key", &T::key), req("rel_path", &T::rel_path),
                         req("content", &T::content), req("enabled", &T::enabled)};
    }
    friend bool operator==(const AgentDocTarget&, const AgentDocTarget&) = default;
};

// One stored document; its targets keep the order received.
struct AgentDocRecord {
    Uuid id;
    AgentDocScope scope;
    std::vector<AgentDocTarget> targets;
    Timestamp created_at;
    Timestamp updated_at;

    static constexpr RecordInfo record_info{"AgentDocRecord"};
    static constexpr auto fields() {
        using R = AgentDocRecord;
        return FieldList{req("id", &R::id), req("scope", &R::scope), req("targets", &R::targets),
                         req("created_at", &R::created_at), req("updated_at", &R::updated_at)};
    }
    friend bool operator==(const AgentDocRecord&, const AgentDocRecord&) = default;
};

// How a file on disk compares with what it should hold.
enum class AgentDocFileState { missing, in_sync, diverged };
template <> struct EnumTraits<AgentDocFileState> {
    static constexpr std::string_view name = "AgentDocFileState";
    static constexpr std::array<std::string_view, 3> names{"missing", "insync", "diverged"};
};

// The on-disk state of one target of a stored document. The optional texts may be left off
// the end of the array form and are left out of written values when none.
struct AgentDocTargetStatus {
    std::string key;
    std::string rel_path;
    std::string abs_path;
    bool enabled = false;
    AgentDocFileState state = AgentDocFileState::missing;
    std::string expected;
    std::optional<std::string> current;
    std::optional<std::string> symlink_target;
    std::optional<std::string> apply_blocked_reason;

    static constexpr RecordInfo record_info{"AgentDocTargetStatus", false, true};
    static constexpr auto fields() {
        using S = AgentDocTargetStatus;
        return FieldList{req("key", &S::key),
                         req("rel_path", &S::rel_path),
                         req("abs_path", &S::abs_path),
                         req("enabled", &S::enabled),
                         req("state", &S::state),
                         req("expected", &S::expected),
                         opt("current", &S::current).omit_when_none(),
                         opt("symlink_target", &S::symlink_target).omit_when_none(),
                         opt("apply_blocked_reason", &S::apply_blocked_reason).omit_when_none()};
    }
    friend bool operator==(const AgentDocTargetStatus&, const AgentDocTargetStatus&) = default;
};

// An instruction file that the daemon looked for on a node's disk.
struct DiscoveredAgentFile {
    std::string key;
    std::string label;
    std::string rel_path;
    std::string abs_path;
    bool exists = false;
    std::optional<std::string> content;
    std::optional<std::string> symlink_target;
    std::optional<std::string> apply_blocked_reason;

    static constexpr RecordInfo record_info{"DiscoveredAgentFile", false, true};
    static constexpr auto fields() {
        using F = DiscoveredAgentFile;
        return FieldList{req("key", &F::key),
                         req("label", &F::label),
                         req("rel_path", &F::rel_path),
                         req("abs_path", &F::abs_path),
                         req("exists", &F::exists),
                         opt("content", &F::content).omit_when_none(),
                         opt("symlink_target", &F::symlink_target).omit_when_none(),
                         opt("apply_blocked_reason", &F::apply_blocked_reason).omit_when_none()};
    }
    friend bool operator==(const DiscoveredAgentFile&, const DiscoveredAgentFile&) = default;
};

// The outcome of writing one target to disk.
struct AgentDocApplyResult {
    std::string key;
    std::string rel_path;
    std::string abs_path;
    bool written = false;
    std::optional<std::string> error;

    static constexpr RecordInfo record_info{"AgentDocApplyResult", false, true};
    static constexpr auto fields() {
        using A = AgentDocApplyResult;
        return FieldList{req("key", &A::key), req("rel_path", &A::rel_path),
                         req("abs_path", &A::abs_path), req("written", &A::written),
                         opt("error", &A::error).omit_when_none()};
    }
    friend bool operator==(const AgentDocApplyResult&, const AgentDocApplyResult&) = default;
};

} // namespace zuvo::protocol
