// Agent teams: the team record and what hangs off it (worker bookkeeping and results, queued
// assignments, merge previews), the roster's member view with its usage, team chat and inbox
// messages, the agent a member runs, permission modes, and the model catalogue.
#pragma once

#include <zuvo/protocol/wire.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zuvo::protocol {

// ---- enumerations ----------------------------------------------------------------------------

enum class TeamStatus { active, inactive };
template <> struct EnumTraits<TeamStatus> {
    static constexpr std::string_view name = "TeamStatus";
    static constexpr std::array<std::string_view, 2> names{"active", "inactive"};
};

// How a worker result came in: asserted by the worker, or its last message salvaged by the
// stop hook after it ended without reporting (unverified).
enum class WorkerReportSource { explicit_, stop_hook_fallback };
template <> struct EnumTraits<WorkerReportSource> {
    static constexpr std::string_view name = "WorkerReportSource";
    static constexpr std::array<std::string_view, 2> names{"explicit", "stop_hook_fallback"};
};

// A worker's own mode can only narrow its team's mode, never widen it.
enum class TeamPermissionMode { bypass, accept_edits, plan };
template <> struct EnumTraits<TeamPermissionMode> {
    static constexpr std::string_view name = "TeamPermissionMode";
    static constexpr std::array<std::string_view, 3> names{"bypass", "accept_edits", "plan"};
};

// A mode typed by a user: "plan", "bypass", "acceptEdits", "accept_edits" or "accept-edits",
// compared whole and case-sensitively; anything else gives none. The wire reader accepts only
// the three wire names.
std::optional<TeamPermissionMode> parse_team_permission_mode(std::string_view text);

// The capability class a leader may ask for instead of an exact model id.
enum class ModelTier { fast, balanced, deep };
template <> struct EnumTraits<ModelTier> {
    static constexpr std::string_view name = "ModelTier";
    static constexpr std::array<std::string_view, 3> names{"fast", "balanced", "deep"};
};

// A tier typed by a user: trimmed of Unicode white space, ASCII letters folded, then matched
// against the words of each tier ("cheap", "medium", "max", …); anything else gives none.
std::optional<ModelTier> parse_model_tier(std::string_view text);

enum class ModelSource { provider, open_router, config, curated };
template <> struct EnumTraits<ModelSource> {
    static constexpr std::string_view name = "ModelSource";
    static constexpr std::array<std::string_view, 4> names{"provider", "open_router", "config",
                                                           "curated"};
};

enum class MemberState { working, idle, exited, unknown };
template <> struct EnumTraits<MemberState> {
    static constexpr std::string_view name = "MemberState";
    static constexpr std::array<std::string_view, 4> names{"working", "idle", "exited", "unknown"};
};

enum class ContextWindowSource { reported, assumed };
template <> struct EnumTraits<ContextWindowSource> {
    static constexpr std::string_view name = "ContextWindowSource";
    static constexpr std::array<std::string_view, 2> names{"reported", "assumed"};
};

// ---- the agent a leader or worker runs -------------------------------------------------------

// Tagged by "kind", which is written first. Every field is written, a none as null; `args`
// none and an empty list are different values. Inside daemon messages the kind may also be its
// position (0 to 6); desktop command arguments take only the text.
struct TeamAgent {
#define ZUVO_NAMED_AGENT(Name, Tag)                                                                \
    struct Name {                                                                                  \
        std::optional<std::vector<std::string>> args;                                              \
        std::optional<std::string> model;                                                          \
        static constexpr std::string_view tag = Tag;                                               \
        static constexpr RecordInfo record_info{"TeamAgent::" #Name, true};                        \
        static constexpr auto fields() {                                                           \
            return FieldList{dflt("args", &Name::args), dflt("model", &Name::model)};              \
        }                                                                                          \
        friend bool operator==(const Name&, const Name&) = default;                                \
    }
    ZUVO_NAMED_AGENT(Claude, "claude");
    ZUVO_NAMED_AGENT(Codex, "codex");
    ZUVO_NAMED_AGENT(OpenCode, "open_code");
    ZUVO_NAMED_AGENT(OpenRouter, "open_router");
    ZUVO_NAMED_AGENT(Copilot, "copilot");
    ZUVO_NAMED_AGENT(Llama, "llama");
#undef ZUVO_NAMED_AGENT

    struct Custom {
        std::string command; // the program the agent runs
        std::optional<std::vector<std::string>> args;
        static constexpr std::string_view tag = "custom";
        static constexpr RecordInfo record_info{"TeamAgent::Custom", true};
        static constexpr auto fields() {
            return FieldList{req("command", &Custom::command), dflt("args", &Custom::args)};
        }
        friend bool operator==(const Custom&, const Custom&) = default;
    };

    // Default: Claude without arguments or model.
    std::variant<Claude, Codex, OpenCode, OpenRouter, Copilot, Llama, Custom> value;

    static constexpr UnionInfo union_info{"TeamAgent", "kind"};
    friend bool operator==(const TeamAgent&, const TeamAgent&) = default;
};

// ---- model catalogue -------------------------------------------------------------------------

struct ModelInfo {
    std::string provider;
    std::string id; // exact model id, free text
    std::string label;
    ModelTier tier = ModelTier::fast;
    std::optional<std::uint32_t> context_window;
    ModelSource source = ModelSource::provider;
    bool recommended = false; // the model recommended in its tier

    static constexpr RecordInfo record_info{"ModelInfo"};
    static constexpr auto fields() {
        using M = ModelInfo;
        return FieldList{req("provider", &M::provider),
                         req("id", &M::id),
                         req("label", &M::label),
                         req("tier", &M::tier),
                         opt("context_window", &M::context_window),
                         req("source", &M::source),
                         dflt("recommended", &M::recommended)};
    }
    friend bool operator==(const ModelInfo&, const ModelInfo&) = default;
};

// ---- queued assignments and merge previews ---------------------------------------------------

// An assignment held back while the team is at its worker cap; it starts when a worker reports.
struct QueuedAssignment {
    Uuid id;
    std::string prompt;
    std::optional<std::string> name;
    std::optional<std::string> role;
    std::optional<TeamAgent> agent;
    std::optional<ModelTier> tier;
    std::optional<TeamPermissionMode> permission_mode;
    Timestamp queued_at;

    static constexpr RecordInfo record_info{"QueuedAssignment"};
    static constexpr auto fields() {
        using Q = QueuedAssignment;
        return FieldList{req("id", &Q::id),
                         req("prompt", &Q::prompt),
                         dflt("name", &Q::name),
                         dflt("role", &Q::role),
                         dflt("agent", &Q::agent),
                         dflt("tier", &Q::tier),
                         dflt("permission_mode", &Q::permission_mode),
                         req("queued_at", &Q::queued_at)};
    }
    friend bool operator==(const QueuedAssignment&, const QueuedAssignment&) = default;
};

// The outcome of a merge, or a merge dry run, for one worker branch.
struct MergePreview {
    Uuid worker_session_id;
    std::optional<std::string> name;
    std::string branch;
    std::uint64_t ahead_commits = 0; // commits the target branch lacks
    std::vector<std::string> changed_files;
    std::vector<std::string> conflicts;
    bool merged = false;
    std::optional<std::string> error; // why the branch could not be merged

    static constexpr RecordInfo record_info{"MergePreview"};
    static constexpr auto fields() {
        using P = MergePreview;
        return FieldList{req("worker_session_id", &P::worker_session_id),
                         dflt("name", &P::name),
                         req("branch", &P::branch),
                         req("ahead_commits", &P::ahead_commits),
                         dflt("changed_files", &P::changed_files),
                         dflt("conflicts", &P::conflicts),
                         dflt("merged", &P::merged),
                         dflt("error", &P::error)};
    }
    friend bool operator==(const MergePreview&, const MergePreview&) = default;
};

// ---- the team record -------------------------------------------------------------------------

// The bookkeeping a team keeps for one worker.
struct WorkerMeta {
    std::optional<std::string> name;
    std::optional<std::string> branch;
    std::optional<std::string> working_dir;
    Timestamp started_at;
    std::uint32_t index = 0; // assigned by the daemon, not interpreted here
    TeamPermissionMode permission_mode = TeamPermissionMode::bypass;

    static constexpr RecordInfo record_info{"WorkerMeta"};
    static constexpr auto fields() {
        using W = WorkerMeta;
        return FieldList{dflt("name", &W::name),
                         dflt("branch", &W::branch),
                         dflt("working_dir", &W::working_dir),
                         req("started_at", &W::started_at),
                         dflt("index", &W::index),
                         dflt("permission_mode", &W::permission_mode)};
    }
    friend bool operator==(const WorkerMeta&, const WorkerMeta&) = default;
};

// The result one worker reported.
struct WorkerResult {
    std::optional<bool> success; // none: no outcome asserted
    std::optional<std::string> result;
    Timestamp reported_at;
    WorkerReportSource reported_via = WorkerReportSource::explicit_;

    static constexpr RecordInfo record_info{"WorkerResult"};
    static constexpr auto fields() {
        using W = WorkerResult;
        return FieldList{dflt("success", &W::success), dflt("result", &W::result),
                         req("reported_at", &W::reported_at),
                         dflt("reported_via", &W::reported_via)};
    }
    friend bool operator==(const WorkerResult&, const WorkerResult&) = default;
};

// One agent team. The per-worker maps are keyed by the worker's session id in hyphenated
// lower-case text; on the wire any text is accepted as a key.
struct Team {
    Uuid id;
    std::string name;
    Uuid leader_session_id; // the nil UUID: no leader session (a headless team)
    std::vector<Uuid> worker_session_ids;
    TeamStatus status = TeamStatus::active;
    Timestamp created_at;
    Timestamp last_active;
    Timestamp updated_at; // absent: the Unix epoch
    std::optional<Uuid> project_id;
    std::map<std::string, WorkerResult> worker_results; // no entry: not reported yet
    std::optional<std::string> final_result;            // the leader's latest summary
    TeamAgent leader_agent;
    std::map<std::string, TeamAgent> worker_agents;
    bool headless = false;
    std::optional<std::string> root_dir; // root of the workers' git worktrees
    TeamPermissionMode permission_mode = TeamPermissionMode::bypass;
    std::map<std::string, std::string> worker_roles;
    std::optional<std::string> leader_instructions;
    std::optional<std::string> worker_instructions;
    std::map<std::string, WorkerMeta> worker_meta;
    std::vector<QueuedAssignment> queued_assignments;

    static constexpr RecordInfo record_info{"Team"};
    static constexpr auto fields() {
        using T = Team;
        return FieldList{req("id", &T::id),
                         req("name", &T::name),
                         req("leader_session_id", &T::leader_session_id),
                         dflt("worker_session_ids", &T::worker_session_ids),
                         req("status", &T::status),
                         req("created_at", &T::created_at),
                         req("last_active", &T::last_active),
                         dflt("updated_at", &T::updated_at),
                         dflt("project_id", &T::project_id),
                         dflt("worker_results", &T::worker_results),
                         dflt("final_result", &T::final_result),
                         dflt("leader_agent", &T::leader_agent),
                         dflt("worker_agents", &T::worker_agents),
                         dflt("headless", &T::headless),
                         dflt("root_dir", &T::root_dir),
                         dflt("permission_mode", &T::permission_mode),
                         dflt("worker_roles", &T::worker_roles),
                         dflt("leader_instructions", &T::leader_instructions),
                         dflt("worker_instructions", &T::worker_instructions),
                         dflt("worker_meta", &T::worker_meta),
                         dflt("queued_assignments", &T::queued_assignments)};
    }
    friend bool operator==(const Team&, const Team&) = default;
};

// ---- the roster's member view ----------------------------------------------------------------

struct MemberUsage {
    std::uint64_t context_tokens = 0; // tokens in the conversation now
    std::optional<std::uint32_t> context_window;
    std::optional<ContextWindowSource> context_window_source;
    std::optional<std::uint8_t> context_pct; // share of the window in use, in percent
    std::uint64_t total_input_tokens = 0;
    std::uint64_t total_output_tokens = 0;
    std::uint64_t turns = 0;

    static constexpr RecordInfo record_info{"MemberUsage"};
    static constexpr auto fields() {
        using U = MemberUsage;
        return FieldList{req("context_tokens", &U::context_tokens),
                         dflt("context_window", &U::context_window),
                         dflt("context_window_source", &U::context_window_source),
                         dflt("context_pct", &U::context_pct),
                         req("total_input_tokens", &U::total_input_tokens),
                         req("total_output_tokens", &U::total_output_tokens),
                         req("turns", &U::turns)};
    }
    friend bool operator==(const MemberUsage&, const MemberUsage&) = default;
};

// One member of a team (the leader or a worker) as a roster shows it.
struct TeamMember {
    Uuid session_id;
    bool is_leader = false;
    std::optional<std::string> name;
    std::optional<std::string> role;
    TeamAgent agent;
    std::optional<std::string> model;
    MemberState state = MemberState::working;
    std::optional<std::string> branch;
    std::optional<std::string> working_dir;
    std::optional<Timestamp> started_at;
    std::optional<Timestamp> last_activity;
    std::optional<WorkerResult> result; // none while it has not reported
    TeamPermissionMode permission_mode = TeamPermissionMode::bypass;
    std::optional<MemberUsage> usage;

    static constexpr RecordInfo record_info{"TeamMember"};
    static constexpr auto fields() {
        using M = TeamMember;
        return FieldList{req("session_id", &M::session_id),
                         req("is_leader", &M::is_leader),
                         dflt("name", &M::name),
                         dflt("role", &M::role),
                         req("agent", &M::agent),
                         dflt("model", &M::model),
                         req("state", &M::state),
                         dflt("branch", &M::branch),
                         dflt("working_dir", &M::working_dir),
                         dflt("started_at", &M::started_at),
                         dflt("last_activity", &M::last_activity),
                         dflt("result", &M::result),
                         dflt("permission_mode", &M::permission_mode),
                         dflt("usage", &M::usage)};
    }
    friend bool operator==(const TeamMember&, const TeamMember&) = default;
};

// ---- messages between team sessions ---------------------------------------------------------

// Their array forms take no defaults: every element must be present.
struct TeamChatMessage {
    Uuid id;
    Uuid from_session_id;
    std::optional<Uuid> to_session_id; // none: to every other member
    std::string payload;
    Timestamp sent_at;

    static constexpr RecordInfo record_info{"TeamChatMessage"};
    static constexpr auto fields() {
        using M = TeamChatMessage;
        return FieldList{req("id", &M::id), req("from_session_id", &M::from_session_id),
                         opt("to_session_id", &M::to_session_id), req("payload", &M::payload),
                         req("sent_at", &M::sent_at)};
    }
    friend bool operator==(const TeamChatMessage&, const TeamChatMessage&) = default;
};

// One message as delivered into one member's inbox.
struct InboxEntry {
    std::uint64_t seq = 0; // number of the entry within the inbox
    Uuid from_session_id;
    std::string payload;
    Timestamp delivered_at;

    static constexpr RecordInfo record_info{"InboxEntry"};
    static constexpr auto fields() {
        using E = InboxEntry;
        return FieldList{req("seq", &E::seq), req("from_session_id", &E::from_session_id),
                         req("payload", &E::payload), req("delivered_at", &E::delivered_at)};
    }
    friend bool operator==(const InboxEntry&, const InboxEntry&) = default;
};

} // namespace zuvo::protocol
