// Team requests, written byte for byte.
#include "read_helpers.hpp"

#include <zuvo/protocol/requests.hpp>

#include <gtest/gtest.h>

namespace zuvo::protocol {
namespace team_requests_test {

using namespace testing;

// Requests are built from Uuid values while the expected texts use placeholders. s1 corresponds to
// @S and s2 to @T, and swapping the two here would break the rows that contain ids.
const Uuid s1 = parse_uuid(sid).value();
const Uuid s2 = parse_uuid(sid2).value();

// One request and the exact JSON it must produce. The text is stored fully expanded, so rows with
// placeholders call ids() while the table is built, and the loop compares without further work.
struct Golden {
    const char* name;
    // Holds whichever request type the row builds, so a single loop can serialize them all through
    // the same call.
    ClientMessage request;
    std::string text;
};

// Serializes each request and compares the whole output string. Key order, spacing, escaping and
// the presence of null keys are therefore all part of what is tested, and reordering the fields of
// a request is enough to fail it. Most request types appear in a minimal row with the optional
// fields unset and again in a row that fills them in.
TEST(TeamRequests, WriteByteForByte) {
    // Kept outside the table to keep the create_team row readable. It must come out with kind
    // first, then command, then args.
    const TeamAgent custom{TeamAgent::Custom{"/opt/agent", std::vector<std::string>{"-q"}}};
    // The argument list is present but empty, so it must be written as [] and not as null. The
    // llama agent further down leaves its list unset and gets null.
    const TeamAgent codex{TeamAgent::Codex{std::vector<std::string>{}, "o3"}};
    // An unset optional is written as null, never left out, so the minimal rows list the same keys
    // as the full ones. An empty list is different from an unset one: team_wait writes
    // for_session_ids as [] in one row and null in the other, and a timeout of 0 stays 0. The full
    // handoff uses 18446744073709551615, the largest 64-bit unsigned value, which would lose
    // digits if it passed through a double. Its default TeamAgent comes out as claude with null
    // args and model. Rows without field names fill members by position, so they depend on
    // declaration order.
    const Golden cases[] = {
        {"create_team minimal", request::CreateTeam{.name = "t", .working_dir = "/repo"},
         R"({"type":"create_team","name":"t","working_dir":"/repo","arguments":null,)"
         R"("project_id":null,"agent":null,"headless":false,"permission_mode":null,"node_id":null})"},
        {"create_team full",
         request::CreateTeam{"t", "/repo", std::vector<std::string>{"--x"}, s2, custom, true,
                             TeamPermissionMode::accept_edits, s1},
         ids(R"({"type":"create_team","name":"t","working_dir":"/repo","arguments":["--x"],)"
             R"("project_id":"@T","agent":{"kind":"custom","command":"/opt/agent","args":["-q"]},)"
             R"("headless":true,"permission_mode":"accept_edits","node_id":"@S"})")},
        {"spawn_worker minimal", request::SpawnWorker{.team_id = s1, .working_dir = "/w"},
         ids(R"({"type":"spawn_worker","team_id":"@S","working_dir":"/w","arguments":null,)"
             R"("name":null,"agent":null,"role":null,"tier":null,"permission_mode":null})")},
        {"spawn_worker full",
         request::SpawnWorker{s1, "/w", std::vector<std::string>{}, "w1", codex, "reviewer",
                              ModelTier::balanced, TeamPermissionMode::plan},
         ids(R"({"type":"spawn_worker","team_id":"@S","working_dir":"/w","arguments":[],)"
             R"("name":"w1","agent":{"kind":"codex","args":[],"model":"o3"},"role":"reviewer",)"
             R"("tier":"balanced","permission_mode":"plan"})")},
        {"update_team summary only", request::UpdateTeam{.team_id = s1, .summary = "half done"},
         ids(R"({"type":"update_team","team_id":"@S","name":null,"leader_instructions":null,)"
             R"("worker_instructions":null,"permission_mode":null,"summary":"half done"})")},
        {"update_team full",
         request::UpdateTeam{s1, "n", "lead", "work", TeamPermissionMode::bypass, std::nullopt},
         ids(R"({"type":"update_team","team_id":"@S","name":"n","leader_instructions":"lead",)"
             R"("worker_instructions":"work","permission_mode":"bypass","summary":null})")},
        {"list_agent_models", request::ListAgentModels{std::nullopt, false},
         R"({"type":"list_agent_models","provider":null,"refresh":false})"},
        {"list_agent_models provider", request::ListAgentModels{"codex", true},
         R"({"type":"list_agent_models","provider":"codex","refresh":true})"},
        {"relay_team_message to all", request::RelayTeamMessage{s1, s2, std::nullopt, "hi"},
         ids(R"({"type":"relay_team_message","team_id":"@S","from_session_id":"@T",)"
             R"("to_session_id":null,"payload":"hi"})")},
        {"relay_team_message to one", request::RelayTeamMessage{s1, s2, s1, "\"q\""},
         ids(R"({"type":"relay_team_message","team_id":"@S","from_session_id":"@T",)"
             R"("to_session_id":"@S","payload":"\"q\""})")},
        {"list_teams", request::ListTeams{}, R"({"type":"list_teams"})"},
        {"get_team", request::GetTeam{s1}, ids(R"({"type":"get_team","team_id":"@S"})")},
        {"get_team_roster", request::GetTeamRoster{s1},
         ids(R"({"type":"get_team_roster","team_id":"@S"})")},
        {"get_team_messages", request::GetTeamMessages{s1},
         ids(R"({"type":"get_team_messages","team_id":"@S"})")},
        {"delete_team", request::DeleteTeam{s2}, ids(R"({"type":"delete_team","team_id":"@T"})")},
        {"report_worker_result explicit",
         request::ReportWorkerResult{s1, s2, true, "done", WorkerReportSource::explicit_},
         ids(R"({"type":"report_worker_result","team_id":"@S","worker_session_id":"@T",)"
             R"("success":true,"result":"done","reported_via":"explicit"})")},
        {"report_worker_result fallback",
         request::ReportWorkerResult{s1, s2, std::nullopt, std::nullopt,
                                     WorkerReportSource::stop_hook_fallback},
         ids(R"({"type":"report_worker_result","team_id":"@S","worker_session_id":"@T",)"
             R"("success":null,"result":null,"reported_via":"stop_hook_fallback"})")},
        {"handoff minimal", request::Handoff{.team_id = s1, .prompt = "do it"},
         ids(R"({"type":"handoff","team_id":"@S","worker_name":null,"working_dir":null,)"
             R"("prompt":"do it","agent":null,"role":null,"tier":null,"permission_mode":null,)"
             R"("timeout_ms":null})")},
        {"handoff full",
         request::Handoff{s1, "w", "/w", "p", TeamAgent{}, "tester", ModelTier::fast,
                          TeamPermissionMode::plan, 18446744073709551615ull},
         ids(R"({"type":"handoff","team_id":"@S","worker_name":"w","working_dir":"/w",)"
             R"("prompt":"p","agent":{"kind":"claude","args":null,"model":null},"role":"tester",)"
             R"("tier":"fast","permission_mode":"plan","timeout_ms":18446744073709551615})")},
        {"assign minimal", request::Assign{.team_id = s1, .prompt = ""},
         ids(R"({"type":"assign","team_id":"@S","worker_name":null,"working_dir":null,)"
             R"("prompt":"","agent":null,"role":null,"tier":null,"permission_mode":null})")},
        {"assign full",
         request::Assign{s1, "w", "/w", "p", TeamAgent{TeamAgent::Llama{std::nullopt, "q4"}}, "r",
                         ModelTier::deep, TeamPermissionMode::bypass},
         ids(R"({"type":"assign","team_id":"@S","worker_name":"w","working_dir":"/w","prompt":"p",)"
             R"("agent":{"kind":"llama","args":null,"model":"q4"},"role":"r","tier":"deep",)"
             R"("permission_mode":"bypass"})")},
        {"team_merge minimal", request::TeamMerge{s1, std::nullopt, std::nullopt, true},
         ids(R"({"type":"team_merge","team_id":"@S","worker_session_ids":null,)"
             R"("target_branch":null,"dry_run":true})")},
        {"team_merge full", request::TeamMerge{s1, std::vector<Uuid>{s2}, "main", false},
         ids(R"({"type":"team_merge","team_id":"@S","worker_session_ids":["@T"],)"
             R"("target_branch":"main","dry_run":false})")},
        {"team_wait minimal", request::TeamWait{s1, std::nullopt, std::nullopt, std::nullopt},
         ids(R"({"type":"team_wait","team_id":"@S","for_session_ids":null,"timeout_ms":null,)"
             R"("wait_id":null})")},
        {"team_wait full", request::TeamWait{s1, std::vector<Uuid>{}, 0, s2},
         ids(R"({"type":"team_wait","team_id":"@S","for_session_ids":[],"timeout_ms":0,)"
             R"("wait_id":"@T"})")},
        {"refresh_team_leader", request::RefreshTeamLeader{s1, std::nullopt},
         ids(R"({"type":"refresh_team_leader","team_id":"@S","carryover":null})")},
        {"refresh_team_leader note", request::RefreshTeamLeader{s1, "carry\non"},
         ids(R"({"type":"refresh_team_leader","team_id":"@S","carryover":"carry\non"})")},
        {"get_team_inbox", request::GetTeamInbox{s1, s2, std::nullopt},
         ids(R"({"type":"get_team_inbox","team_id":"@S","session_id":"@T","since_seq":null})")},
        {"get_team_inbox cursor", request::GetTeamInbox{s1, s2, 42},
         ids(R"({"type":"get_team_inbox","team_id":"@S","session_id":"@T","since_seq":42})")},
    };
    for (const auto& c : cases) {
        // Names the failing row, since the comparison below is one source line for the whole
        // table.
        SCOPED_TRACE(c.name);
        // Compares text and does not parse it back, so two JSON spellings of the same value count
        // as different. In the expected raw strings a backslash is literal: the line break in
        // "carry\non" must be written as a backslash followed by n, and the quotes around q must
        // each be escaped. EXPECT keeps going after a mismatch, so one run can report several
        // changed requests.
        EXPECT_EQ(serialize(c.request).value(), c.text);
    }
}

} // namespace
} // namespace zuvo::protocol
