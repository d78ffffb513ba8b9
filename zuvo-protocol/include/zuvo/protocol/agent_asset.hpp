// Agent assets that a node daemon keeps for its user: single text files (skills, agents,
// commands) of the user or of one project, as stored, as found on disk, and as written out.
#pragma once

#include <zuvo/protocol/agent_doc.hpp>
#include <zuvo/protocol/wire.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zuvo::protocol {

enum class AgentAssetKind { skill, agent, command };
template <> struct EnumTraits<AgentAssetKind> {
    static constexpr std::string_view name = "AgentAssetKind";
    static constexpr std::array<std::string_view, 3> names{"skill", "agent", "command"};
};

// One stored asset.
struct AgentAssetRecord {
    Uuid id;
    AgentDocScope scope;
    AgentAssetKind kind = AgentAssetKind::skill;
    std::string rel_path;
    std::string content;
    Timestamp created_at;
    Timestamp updated_at;

    static constexpr RecordInfo record_info{"AgentAssetRecord"};
    static constexpr auto fields() {
        using R = AgentAssetRecord;
        return FieldList{req("id", &R::id),
                         req("scope", &R::scope),
                         req("kind", &R::kind),
                         req("rel_path", &R::rel_path),
                         req("content", &R::content),
                         req("created_at", &R::created_at),
                         req("updated_at", &R::updated_at)};
    }
    friend bool operator==(const AgentAssetRecord&, const AgentAssetRecord&) = default;
};

// One asset file found on a node's disk. Offered for saving only with content and neither flag.
struct DiscoveredAgentAsset {
    AgentAssetKind kind = AgentAssetKind::skill;
    std::string provider;
    std::string provider_label;
    std::string rel_path;
    std::string abs_path;
    std::optional<std::string> content;
    bool binary = false;
    bool too_large = false;

    static constexpr RecordInfo record_info{"DiscoveredAgentAsset", false, true};
    static constexpr auto fields() {
        using D = DiscoveredAgentAsset;
        return FieldList{req("kind", &D::kind),
                         req("provider", &D::provider),
                         req("provider_label", &D::provider_label),
                         req("rel_path", &D::rel_path),
                         req("abs_path", &D::abs_path),
                         opt("content", &D::content).omit_when_none(),
                         dflt("binary", &D::binary),
                         dflt("too_large", &D::too_large)};
    }
    friend bool operator==(const DiscoveredAgentAsset&, const DiscoveredAgentAsset&) = default;
};

// The on-disk state of one stored asset on a node.
struct AgentAssetStatusItem {
    Uuid id;
    AgentAssetKind kind = AgentAssetKind::skill;
    std::string rel_path;
    std::string abs_path;
    AgentDocFileState state = AgentDocFileState::missing;
    std::optional<std::string> current;

    static constexpr RecordInfo record_info{"AgentAssetStatusItem", false, true};
    static constexpr auto fields() {
        using S = AgentAssetStatusItem;
        return FieldList{req("id", &S::id),
                         req("kind", &S::kind),
                         req("rel_path", &S::rel_path),
                         req("abs_path", &S::abs_path),
                         req("state", &S::state),
                         opt("current", &S::current).omit_when_none()};
    }
    friend bool operator==(const AgentAssetStatusItem&, const AgentAssetStatusItem&) = default;
};

// The outcome of writing one stored asset to a node's disk.
struct AgentAssetApplyResult {
    Uuid id;
    std::string rel_path;
    std::string abs_path;
    bool written = false;
    std::optional<std::string> error;

    static constexpr RecordInfo record_info{"AgentAssetApplyResult", false, true};
    static constexpr auto fields() {
        using A = AgentAssetApplyResult;
        return FieldList{req("id", &A::id), req("rel_path", &A::rel_path),
                         req("abs_path", &A::abs_path), req("written", &A::written),
                         opt("error", &A::error).omit_when_none()};
    }
    friend bool operator==(const AgentAssetApplyResult&, const AgentAssetApplyResult&) = default;
};

} // namespace zuvo::protocol
