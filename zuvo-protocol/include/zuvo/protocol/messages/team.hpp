// Server messages about agent teams: teams and their workers, team chat, worker results,
// hand-offs, assignments, waits, merges, rosters, inboxes, and the model catalogue.
#pragma once

#include <zuvo/protocol/session.hpp>
#include <zuvo/protocol/team.hpp>
#include <zuvo/protocol/wire.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::protocol::msg {

// A new team and its leader's session; a headless team comes without one.
struct TeamCreated {
    // The whole team record travels in the message, so a receiver can store it as it stands
    // without asking for the team first.
    Team team;
    // Stays empty for a headless team, so check it before use; WorkerSpawned, by contrast, always
    // carries its session.
    std::optional<SessionInfo> leader_session;
    // The numbers in this group climb by one per message in declaration order, from 67 here to 83
    // for "team_inbox", which leaves no free number for a message inserted between two others.
    static constexpr std::size_t index = 67;
    static constexpr std::string_view tag = "team_created";
    static constexpr RecordInfo record_info{"ServerMessage::TeamCreated", true};
    // Pairs each wire name with the member that holds it. The string is separate from the C++
    // name, so a member can be renamed without changing the message as long as its string stays. A
    // `req` field has to be present; a `dflt` field may be absent and then keeps the member's
    // initial value, here no session. The order matters too, because messages also have an array
    // form, where position stands in for the name.
    static constexpr auto fields() {
        return FieldList{req("team", &TeamCreated::team),
                         dflt("leader_session", &TeamCreated::leader_session)};
    }
    // Compares the non-static members in declaration order; index, tag and record_info are static
    // and take no part. Each member type needs its own `==` for this to compile, and OneOf offers
    // its comparison only when every alternative has one.
    friend bool operator==(const TeamCreated&, const TeamCreated&) = default;
};

// A team that gained a worker, and the new worker's session.
struct WorkerSpawned {
    // The complete team after the change rather than a difference, so it replaces the copy a
    // receiver holds.
    Team team;
    SessionInfo worker_session;
    static constexpr std::size_t index = 68;
    static constexpr std::string_view tag = "worker_spawned";
    static constexpr RecordInfo record_info{"ServerMessage::WorkerSpawned", true};
    // Both fields are required: without the session, the message would announce a worker that the
    // receiver cannot address.
    static constexpr auto fields() {
        return FieldList{req("team", &WorkerSpawned::team),
                         req("worker_session", &WorkerSpawned::worker_session)};
    }
    friend bool operator==(const WorkerSpawned&, const WorkerSpawned&) = default;
};

// One message passed between sessions of a team.
struct TeamMessage {
    // Sent beside the chat message so that a receiver can pick the team without looking inside
    // `message`.
    Uuid team_id;
    TeamChatMessage message;
    static constexpr std::size_t index = 69;
    static constexpr std::string_view tag = "team_message";
    static constexpr RecordInfo record_info{"ServerMessage::TeamMessage", true};
    static constexpr auto fields() {
        return FieldList{req("team_id", &TeamMessage::team_id),
                         req("message", &TeamMessage::message)};
    }
    friend bool operator==(const TeamMessage&, const TeamMessage&) = default;
};

// The answer to "list_teams", and to "get_team" (the one team or nothing).
struct TeamList {
    // For "get_team" this holds one entry, or none when there is no such team. Nothing in the
    // message says which request it answers, so an empty list can also mean that "list_teams"
    // found no teams.
    std::vector<Team> teams;
    static constexpr std::size_t index = 70;
    static constexpr std::string_view tag = "team_list";
    static constexpr RecordInfo record_info{"ServerMessage::TeamList", true};
    static constexpr auto fields() { return FieldList{req("teams", &TeamList::teams)}; }
    friend bool operator==(const TeamList&, const TeamList&) = default;
};

// The stored messages of one team.
struct TeamMessageHistory {
    // Names the team even when `messages` is empty, so a history without entries can still be
    // matched to its team.
    Uuid team_id;
    std::vector<TeamChatMessage> messages;
    static constexpr std::size_t index = 71;
    static constexpr std::string_view tag = "team_message_history";
    static constexpr RecordInfo record_info{"ServerMessage::TeamMessageHistory", true};
    static constexpr auto fields() {
        return FieldList{req("team_id", &TeamMessageHistory::team_id),
                         req("messages", &TeamMessageHistory::messages)};
    }
    friend bool operator==(const TeamMessageHistory&, const TeamMessageHistory&) = default;
};

// A team whose record changed.
struct TeamUpdated {
    // Carries the full record without marking what changed; a receiver that needs the difference
    // has to compare it with its previous copy.
    Team team;
    static constexpr std::size_t index = 72;
    static constexpr std::string_view tag = "team_updated";
    static constexpr RecordInfo record_info{"ServerMessage::TeamUpdated", true};
    static constexpr auto fields() { return FieldList{req("team", &TeamUpdated::team)}; }
    friend bool operator==(const TeamUpdated&, const TeamUpdated&) = default;
};

// Tells clients that a team is gone. Only the id is sent, so anything else to be shown about the
// team must come from the receiver's own copy, read before that copy is dropped.
struct TeamDeleted {
    Uuid team_id;
    static constexpr std::size_t index = 73;
    static constexpr std::string_view tag = "team_deleted";
    static constexpr RecordInfo record_info{"ServerMessage::TeamDeleted", true};
    static constexpr auto fields() { return FieldList{req("team_id", &TeamDeleted::team_id)}; }
    friend bool operator==(const TeamDeleted&, const TeamDeleted&) = default;
};

// A worker's reported result and how many workers of its team have reported so far.
struct WorkerResultReceived {
    Uuid team_id;
    Uuid worker_session_id;
    // Has three states: none means no verdict was given, which is not the same as false. Test the
    // value and not just the optional, since an optional holding false still converts to true in a
    // condition.
    std::optional<bool> success;
    std::optional<std::string> result;
    WorkerReportSource reported_via = WorkerReportSource::explicit_; // absent: explicit
    // Read together with `total_workers`: 2 and 3 mean that one worker has yet to report. Both
    // start at 0, so code that computes a ratio has to allow for a total of 0.
    std::uint64_t reported_count = 0;
    std::uint64_t total_workers = 0;
    static constexpr std::size_t index = 74;
    static constexpr std::string_view tag = "worker_result_received";
    static constexpr RecordInfo record_info{"ServerMessage::WorkerResultReceived", true};
    static constexpr auto fields() {
        using W = WorkerResultReceived;
        // Required counts follow the defaulted fields, so an array form cannot simply stop after
        // `worker_session_id`; the positions in between have to be filled.
        return FieldList{req("team_id", &W::team_id),
                         req("worker_session_id", &W::worker_session_id),
                         dflt("success", &W::success),
                         dflt("result", &W::result),
                         dflt("reported_via", &W::reported_via),
                         req("reported_count", &W::reported_count),
                         req("total_workers", &W::total_workers)};
    }
    // Works on the values after defaults are applied: a message without `reported_via` equals one
    // that states the explicit source.
    friend bool operator==(const WorkerResultReceived&, const WorkerResultReceived&) = default;
};

// The model catalogue, in the daemon's order.
struct AgentModelList {
    // None when the message names no provider; the field may then be left out altogether.
    std::optional<std::string> provider;
    // The order carries meaning, so keep it when storing or showing the models; two lists with the
    // same models in another order compare unequal.
    std::vector<ModelInfo> models;
    Timestamp fetched_at;
    static constexpr std::size_t index = 75;
    static constexpr std::string_view tag = "agent_model_list";
    static constexpr RecordInfo record_info{"ServerMessage::AgentModelList", true};
    static constexpr auto fields() {
        return FieldList{dflt("provider", &AgentModelList::provider),
                         req("models", &AgentModelList::models),
                         req("fetched_at", &AgentModelList::fetched_at)};
    }
    friend bool operator==(const AgentModelList&, const AgentModelList&) = default;
};

// The outcome of handing work to a worker and waiting. With `completed` false the wait ended
// with the worker still running, and a later team wait carrying `wait_id` resumes it.
struct HandoffResult {
    Uuid team_id;
    Uuid worker_session_id;
    std::optional<bool> success;
    std::optional<std::string> result;
    // Unlike in WorkerResultReceived, an absent source stays distinct from the explicit one, and
    // the two compare unequal. A wait that ended early can thus say that there is no report yet.
    std::optional<WorkerReportSource> reported_via; // absent: none (no default here)
    // Check this before `success` and `result`. It is a required field, so a sender that omits it
    // is not silently read as "still running".
    bool completed = false;
    // Keep this id when `completed` is false, since the later team wait needs it to resume.
    std::optional<Uuid> wait_id;
    static constexpr std::size_t index = 76;
    static constexpr std::string_view tag = "handoff_result";
    static constexpr RecordInfo record_info{"ServerMessage::HandoffResult", true};
    static constexpr auto fields() {
        using H = HandoffResult;
        return FieldList{req("team_id", &H::team_id),
                         req("worker_session_id", &H::worker_session_id),
                         dflt("success", &H::success),
                         dflt("result", &H::result),
                         dflt("reported_via", &H::reported_via),
                         req("completed", &H::completed),
                         dflt("wait_id", &H::wait_id)};
    }
    friend bool operator==(const HandoffResult&, const HandoffResult&) = default;
};

// The outcome of an assignment: started on a worker, or queued at the team's worker cap.
struct WorkerAssigned {
    Uuid team_id;
    // Set when the work started on a worker; a queued assignment has none to name yet.
    std::optional<Uuid> worker_session_id;
    // Decides how the optional fields are read. It defaults to false, so a message holding only
    // `team_id` and `worker_session_id` reads as started, with no queue position and no assignment
    // id.
    bool queued = false;
    std::optional<std::uint64_t> queue_position;
    std::optional<Uuid> assignment_id;
    static constexpr std::size_t index = 77;
    static constexpr std::string_view tag = "worker_assigned";
    static constexpr RecordInfo record_info{"ServerMessage::WorkerAssigned", true};
    static constexpr auto fields() {
        using W = WorkerAssigned;
        return FieldList{req("team_id", &W::team_id),
                         dflt("worker_session_id", &W::worker_session_id),
                         dflt("queued", &W::queued), dflt("queue_position", &W::queue_position),
                         dflt("assignment_id", &W::assignment_id)};
    }
    friend bool operator==(const WorkerAssigned&, const WorkerAssigned&) = default;
};

// Which members received a relayed message.
struct TeamMessageDelivery {
    Uuid team_id;
    Uuid message_id;
    // Both lists are required even when empty. Delivery to two of three members gives two ids here
    // and one in `undelivered`, so a partial delivery is visible per member.
    std::vector<Uuid> delivered;
    std::vector<Uuid> undelivered;
    static constexpr std::size_t index = 78;
    static constexpr std::string_view tag = "team_message_delivery";
    static constexpr RecordInfo record_info{"ServerMessage::TeamMessageDelivery", true};
    static constexpr auto fields() {
        using D = TeamMessageDelivery;
        return FieldList{req("team_id", &D::team_id), req("message_id", &D::message_id),
                         req("delivered", &D::delivered), req("undelivered", &D::undelivered)};
    }
    friend bool operator==(const TeamMessageDelivery&, const TeamMessageDelivery&) = default;
};

// The leader's conversation restarts after `delay_ms` milliseconds.
struct TeamLeaderRefreshScheduled {
    Uuid team_id;
    Uuid leader_session_id;
    // A relative delay, 1500 being one and a half seconds; the message carries no clock time to
    // count from.
    std::uint64_t delay_ms = 0;
    static constexpr std::size_t index = 79;
    static constexpr std::string_view tag = "team_leader_refresh_scheduled";
    static constexpr RecordInfo record_info{"ServerMessage::TeamLeaderRefreshScheduled", true};
    static constexpr auto fields() {
        using R = TeamLeaderRefreshScheduled;
        return FieldList{req("team_id", &R::team_id),
                         req("leader_session_id", &R::leader_session_id),
                         req("delay_ms", &R::delay_ms)};
    }
    friend bool operator==(const TeamLeaderRefreshScheduled&,
                           const TeamLeaderRefreshScheduled&) = default;
};

// The members of a team and the assignments waiting for a free worker.
struct TeamRoster {
    Uuid team_id;
    std::vector<TeamMember> members;
    // May be absent, which leaves the list empty; after reading, a missing list and an empty one
    // look the same.
    std::vector<QueuedAssignment> queued_assignments;
    static constexpr std::size_t index = 80;
    static constexpr std::string_view tag = "team_roster";
    static constexpr RecordInfo record_info{"ServerMessage::TeamRoster", true};
    static constexpr auto fields() {
        return FieldList{req("team_id", &TeamRoster::team_id), req("members", &TeamRoster::members),
                         dflt("queued_assignments", &TeamRoster::queued_assignments)};
    }
    friend bool operator==(const TeamRoster&, const TeamRoster&) = default;
};

// The outcome of merging, or previewing the merge of, worker branches.
struct TeamMergeResult {
    Uuid team_id;
    std::string target_branch;
    // Required, so a preview has to be declared as one and a missing flag is never taken for a
    // real merge. Check it before reporting the entries as merged.
    bool dry_run = false;
    std::vector<MergePreview> entries; // one per worker branch
    static constexpr std::size_t index = 81;
    static constexpr std::string_view tag = "team_merge_result";
    static constexpr RecordInfo record_info{"ServerMessage::TeamMergeResult", true};
    static constexpr auto fields() {
        using M = TeamMergeResult;
        return FieldList{req("team_id", &M::team_id), req("target_branch", &M::target_branch),
                         req("dry_run", &M::dry_run), req("entries", &M::entries)};
    }
    friend bool operator==(const TeamMergeResult&, const TeamMergeResult&) = default;
};

// The outcome of waiting for workers; `wait_id` comes last and resumes the wait.
struct TeamWaitResult {
    Uuid team_id;
    std::vector<Uuid> completed_workers;
    // Workers still running when the wait ended. They are listed by id, so a caller can tell which
    // ones to wait for again.
    std::vector<Uuid> pending_workers;
    // Required, unlike `wait_id` after it, which may be missing; the array form can therefore end
    // here.
    bool timed_out = false;
    std::optional<Uuid> wait_id;
    static constexpr std::size_t index = 82;
    static constexpr std::string_view tag = "team_wait_result";
    static constexpr RecordInfo record_info{"ServerMessage::TeamWaitResult", true};
    static constexpr auto fields() {
        using W = TeamWaitResult;
        return FieldList{req("team_id", &W::team_id),
                         req("completed_workers", &W::completed_workers),
                         req("pending_workers", &W::pending_workers),
                         req("timed_out", &W::timed_out), dflt("wait_id", &W::wait_id)};
    }
    friend bool operator==(const TeamWaitResult&, const TeamWaitResult&) = default;
};

// The inbox of one member after the requested cursor; `next_seq` is the next cursor.
struct TeamInbox {
    Uuid team_id;
    Uuid session_id;
    std::vector<InboxEntry> messages;
    // Pass this back as the cursor of the next request. It is required even when `messages` is
    // empty, so a client can store it as received and need not work it out from the last entry.
    std::uint64_t next_seq = 0;
    static constexpr std::size_t index = 83;
    static constexpr std::string_view tag = "team_inbox";
    static constexpr RecordInfo record_info{"ServerMessage::TeamInbox", true};
    static constexpr auto fields() {
        using I = TeamInbox;
        return FieldList{req("team_id", &I::team_id), req("session_id", &I::session_id),
                         req("messages", &I::messages), req("next_seq", &I::next_seq)};
    }
    friend bool operator==(const TeamInbox&, const TeamInbox&) = default;
};

} // namespace zuvo::protocol::msg
