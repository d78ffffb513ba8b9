// Requests about agent teams: creating and changing teams, workers, hand-offs and
// assignments, team messages and inboxes, results, merges, waits, and the model catalogue.
#pragma once

#include <zuvo/protocol/team.hpp>
#include <zuvo/protocol/wire.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::protocol::request {

// Carries what is needed to set up a team before it has an id. It is the one request here with a
// node_id; the later ones that concern a single team name it by team_id instead. The name and the
// directory have to be supplied, headless falls back to false, and the rest may be none.
struct CreateTeam {
    std::string name;
    std::string working_dir; // repository root for the workers
    // None and an empty list are different values: the first is written as null, the second as a
    // list with no entries. Code that reads this must check for none before it walks the list.
    std::optional<std::vector<std::string>> arguments;
    std::optional<Uuid> project_id;
    std::optional<TeamAgent> agent; // the leader's agent
    bool headless = false;          // no leader session: the caller drives the workers
    std::optional<TeamPermissionMode> permission_mode;
    std::optional<Uuid> node_id;

    static constexpr std::string_view tag = "create_team";
    static constexpr RecordInfo record_info{"ClientMessage::CreateTeam", true};
    static constexpr auto fields() {
        using R = CreateTeam;
        // A required headless means its key is there with false even when the caller never touched
        // it, while an unset agent or permission mode shows up as null.
        return FieldList{req("name", &R::name),
                         req("working_dir", &R::working_dir),
                         opt("arguments", &R::arguments),
                         opt("project_id", &R::project_id),
                         opt("agent", &R::agent),
                         req("headless", &R::headless),
                         opt("permission_mode", &R::permission_mode),
                         opt("node_id", &R::node_id)};
    }
    friend bool operator==(const CreateTeam&, const CreateTeam&) = default;
};

// Adds a worker to a team that already exists, hence the required team_id. The agent, role, tier
// and permission mode are each optional on their own, so a caller can set the tier and leave the
// agent to be null, or the reverse.
struct SpawnWorker {
    Uuid team_id;
    // Required here, but optional in Handoff and Assign, so code that builds a SpawnWorker from
    // one of those must settle on a directory first.
    std::string working_dir;
    std::optional<std::vector<std::string>> arguments;
    std::optional<std::string> name;
    std::optional<TeamAgent> agent;
    std::optional<std::string> role;
    std::optional<ModelTier> tier;
    std::optional<TeamPermissionMode> permission_mode;

    static constexpr std::string_view tag = "spawn_worker";
    static constexpr RecordInfo record_info{"ClientMessage::SpawnWorker", true};
    static constexpr auto fields() {
        using R = SpawnWorker;
        // Two entries to a row, read across and then down; the order is that of the members above.
        // Keep to it when adding one, so that a missing entry is easy to spot.
        return FieldList{
            req("team_id", &R::team_id),     req("working_dir", &R::working_dir),
            opt("arguments", &R::arguments), opt("name", &R::name),
            opt("agent", &R::agent),         opt("role", &R::role),
            opt("tier", &R::tier),           opt("permission_mode", &R::permission_mode)};
    }
    friend bool operator==(const SpawnWorker&, const SpawnWorker&) = default;
};

// Differs from UpdateTask in that its optionals have a single level: a member is either none or a
// value, with no third state for "given as none". An empty string is a value, so an empty summary
// is not the same request as no summary.
struct UpdateTeam {
    Uuid team_id;
    std::optional<std::string> name;
    std::optional<std::string> leader_instructions;
    std::optional<std::string> worker_instructions;
    std::optional<TeamPermissionMode> permission_mode;
    std::optional<std::string> summary;

    static constexpr std::string_view tag = "update_team";
    static constexpr RecordInfo record_info{"ClientMessage::UpdateTeam", true};
    static constexpr auto fields() {
        using R = UpdateTeam;
        return FieldList{req("team_id", &R::team_id),
                         opt("name", &R::name),
                         opt("leader_instructions", &R::leader_instructions),
                         opt("worker_instructions", &R::worker_instructions),
                         opt("permission_mode", &R::permission_mode),
                         opt("summary", &R::summary)};
    }
    friend bool operator==(const UpdateTeam&, const UpdateTeam&) = default;
};

// Stands apart from the team requests in that it names no team. The provider is null when none is
// picked, and refresh is sent as false unless the caller sets it.
struct ListAgentModels {
    std::optional<std::string> provider;
    bool refresh = false;

    static constexpr std::string_view tag = "list_agent_models";
    static constexpr RecordInfo record_info{"ClientMessage::ListAgentModels", true};
    static constexpr auto fields() {
        return FieldList{opt("provider", &ListAgentModels::provider),
                         req("refresh", &ListAgentModels::refresh)};
    }
    friend bool operator==(const ListAgentModels&, const ListAgentModels&) = default;
};

// A message between team sessions; no recipient: every other member.
struct RelayTeamMessage {
    Uuid team_id;
    Uuid from_session_id;
    // Leaving this unset by mistake is not an error but widens the message to every other member,
    // so a sender who means one session must make sure it is filled.
    std::optional<Uuid> to_session_id;
    // Plain text as far as this struct goes: any structure inside it is a matter between sender
    // and receiver, and an empty payload is still a valid value.
    std::string payload;

    static constexpr std::string_view tag = "relay_team_message";
    static constexpr RecordInfo record_info{"ClientMessage::RelayTeamMessage", true};
    static constexpr auto fields() {
        using R = RelayTeamMessage;
        return FieldList{req("team_id", &R::team_id), req("from_session_id", &R::from_session_id),
                         opt("to_session_id", &R::to_session_id), req("payload", &R::payload)};
    }
    friend bool operator==(const RelayTeamMessage&, const RelayTeamMessage&) = default;
};

// Without members, like ListTasks: the tag is the whole request and its field list is empty.
struct ListTeams {
    static constexpr std::string_view tag = "list_teams";
    static constexpr RecordInfo record_info{"ClientMessage::ListTeams", true};
    static constexpr auto fields() { return FieldList<>{}; }
    friend bool operator==(const ListTeams&, const ListTeams&) = default;
};

// Declares a request whose only field is the team it names.
#define ZUVO_TEAM_ID_REQUEST(Name, Tag)                                                            \
    struct Name {                                                                                  \
        Uuid team_id;                                                                              \
        static constexpr std::string_view tag = Tag;                                               \
        static constexpr RecordInfo record_info{"ClientMessage::" #Name, true};                    \
        static constexpr auto fields() { return FieldList{req("team_id", &Name::team_id)}; }       \
        friend bool operator==(const Name&, const Name&) = default;                                \
    }

// Works as the macro for task ids does, with the team as the only field: the name argument gives
// "ClientMessage::GetTeam" and the tag is passed beside it. There is no node here.
ZUVO_TEAM_ID_REQUEST(GetTeam, "get_team");
ZUVO_TEAM_ID_REQUEST(GetTeamRoster, "get_team_roster");
// Asks by team alone; GetTeamInbox below is the request that also names a session and a starting
// point.
ZUVO_TEAM_ID_REQUEST(GetTeamMessages, "get_team_messages");
// Declare further requests of this shape before the macro is undefined on the next lines.
ZUVO_TEAM_ID_REQUEST(DeleteTeam, "delete_team");

#undef ZUVO_TEAM_ID_REQUEST

struct ReportWorkerResult {
    Uuid team_id;
    // The session of the worker, which must not be confused with team_id: both are Uuid and a swap
    // compiles.
    Uuid worker_session_id;
    // Three states: none for no verdict, true and false. Testing the optional itself only tells
    // whether there is a verdict, so a reported failure passes that test too; dereference it to
    // tell failure from success.
    std::optional<bool> success;
    std::optional<std::string> result; // short summary or failure reason
    // The underscore is there because explicit is a C++ keyword. The default applies when the
    // caller sets nothing, so a report that came about in another way has to name its source.
    WorkerReportSource reported_via = WorkerReportSource::explicit_;

    static constexpr std::string_view tag = "report_worker_result";
    static constexpr RecordInfo record_info{"ClientMessage::ReportWorkerResult", true};
    static constexpr auto fields() {
        using R = ReportWorkerResult;
        return FieldList{req("team_id", &R::team_id),
                         req("worker_session_id", &R::worker_session_id),
                         opt("success", &R::success), opt("result", &R::result),
                         req("reported_via", &R::reported_via)};
    }
    friend bool operator==(const ReportWorkerResult&, const ReportWorkerResult&) = default;
};

// Gives a task to a worker and waits for its result (up to `timeout_ms`).
struct Handoff {
    Uuid team_id;
    // Optional, like the directory, so the prompt and the team are all that a hand-off must
    // supply.
    std::optional<std::string> worker_name;
    std::optional<std::string> working_dir;
    std::string prompt;
    std::optional<TeamAgent> agent;
    std::optional<std::string> role;
    std::optional<ModelTier> tier;
    std::optional<TeamPermissionMode> permission_mode;
    // In milliseconds, so 90 seconds is 90000. None is written as null and 0 as 0; don't use one
    // to stand for the other.
    std::optional<std::uint64_t> timeout_ms;

    static constexpr std::string_view tag = "handoff";
    static constexpr RecordInfo record_info{"ClientMessage::Handoff", true};
    static constexpr auto fields() {
        using R = Handoff;
        // Apart from timeout_ms at the end, this is the same list as in Assign. A member that
        // describes the worker or the work usually belongs in both, and in both structs as well as
        // both lists.
        return FieldList{req("team_id", &R::team_id),
                         opt("worker_name", &R::worker_name),
                         opt("working_dir", &R::working_dir),
                         req("prompt", &R::prompt),
                         opt("agent", &R::agent),
                         opt("role", &R::role),
                         opt("tier", &R::tier),
                         opt("permission_mode", &R::permission_mode),
                         opt("timeout_ms", &R::timeout_ms)};
    }
    friend bool operator==(const Handoff&, const Handoff&) = default;
};

// Gives a task to a worker without waiting; queued while the team is at its worker cap.
struct Assign {
    // Has the members of Handoff without timeout_ms, since nothing waits on this request. The two
    // are unrelated types, so turning one into the other means copying member by member.
    Uuid team_id;
    std::optional<std::string> worker_name;
    std::optional<std::string> working_dir;
    std::string prompt;
    std::optional<TeamAgent> agent;
    std::optional<std::string> role;
    std::optional<ModelTier> tier;
    std::optional<TeamPermissionMode> permission_mode;

    static constexpr std::string_view tag = "assign";
    static constexpr RecordInfo record_info{"ClientMessage::Assign", true};
    static constexpr auto fields() {
        using R = Assign;
        return FieldList{req("team_id", &R::team_id),
                         opt("worker_name", &R::worker_name),
                         opt("working_dir", &R::working_dir),
                         req("prompt", &R::prompt),
                         opt("agent", &R::agent),
                         opt("role", &R::role),
                         opt("tier", &R::tier),
                         opt("permission_mode", &R::permission_mode)};
    }
    friend bool operator==(const Assign&, const Assign&) = default;
};

// Names the team, and optionally which workers and which branch; what is left as none goes out as
// null, so the choice is then the receiver's.
struct TeamMerge {
    Uuid team_id;
    // An empty list is not none: it names no worker at all, whereas none makes no selection. A
    // caller who filters a list down to nothing should decide which of the two is meant.
    std::optional<std::vector<Uuid>> worker_session_ids;
    std::optional<std::string> target_branch;
    // Off by default, so a caller who wants only a trial must set it; forgetting it asks for a
    // real merge.
    bool dry_run = false;

    static constexpr std::string_view tag = "team_merge";
    static constexpr RecordInfo record_info{"ClientMessage::TeamMerge", true};
    static constexpr auto fields() {
        using R = TeamMerge;
        return FieldList{req("team_id", &R::team_id),
                         opt("worker_session_ids", &R::worker_session_ids),
                         opt("target_branch", &R::target_branch), req("dry_run", &R::dry_run)};
    }
    // Vectors compare in order, so the same two workers listed as A, B and as B, A make unequal
    // requests.
    friend bool operator==(const TeamMerge&, const TeamMerge&) = default;
};

// Waits for workers to report; `wait_id` resumes an earlier wait.
struct TeamWait {
    Uuid team_id;
    // Use none, not an empty list, to mean every pending worker: the two are different values and
    // are written differently.
    std::optional<std::vector<Uuid>> for_session_ids; // none: every pending worker
    std::optional<std::uint64_t> timeout_ms;
    // None starts a new wait. To go on with an earlier one, for instance after timeout_ms ran out,
    // its id has to be kept and passed here.
    std::optional<Uuid> wait_id;

    static constexpr std::string_view tag = "team_wait";
    static constexpr RecordInfo record_info{"ClientMessage::TeamWait", true};
    static constexpr auto fields() {
        using R = TeamWait;
        return FieldList{req("team_id", &R::team_id), opt("for_session_ids", &R::for_session_ids),
                         opt("timeout_ms", &R::timeout_ms), opt("wait_id", &R::wait_id)};
    }
    friend bool operator==(const TeamWait&, const TeamWait&) = default;
};

// Restarts the leader's conversation, handing it a carry-over note.
struct RefreshTeamLeader {
    Uuid team_id;
    // None is written as null; an empty note is a value of its own and goes out as "".
    std::optional<std::string> carryover;

    static constexpr std::string_view tag = "refresh_team_leader";
    static constexpr RecordInfo record_info{"ClientMessage::RefreshTeamLeader", true};
    static constexpr auto fields() {
        return FieldList{req("team_id", &RefreshTeamLeader::team_id),
                         opt("carryover", &RefreshTeamLeader::carryover)};
    }
    friend bool operator==(const RefreshTeamLeader&, const RefreshTeamLeader&) = default;
};

struct GetTeamInbox {
    Uuid team_id;
    // Whose inbox to read. Both ids are required, and since both are Uuid, a swap with team_id
    // compiles.
    Uuid session_id;
    // Optional, where GetNotifications has a plain since_ms starting at 0: here "from no given
    // point" is null, and 0 is a value like others. It is unsigned, so it can't go below 0 as
    // since_ms can.
    std::optional<std::uint64_t> since_seq;

    static constexpr std::string_view tag = "get_team_inbox";
    static constexpr RecordInfo record_info{"ClientMessage::GetTeamInbox", true};
    static constexpr auto fields() {
        return FieldList{req("team_id", &GetTeamInbox::team_id),
                         req("session_id", &GetTeamInbox::session_id),
                         opt("since_seq", &GetTeamInbox::since_seq)};
    }
    friend bool operator==(const GetTeamInbox&, const GetTeamInbox&) = default;
};

} // namespace zuvo::protocol::request
