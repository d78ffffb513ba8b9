#include "commands/team_render.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace zuvo::client::team_render {
namespace team_render_test {

using namespace protocol;

Uuid id(char last) {
    return parse_uuid(std::string("7eab0000-0000-4000-8000-00000000000") + last).value();
}
Timestamp ts() {
    return parse_rfc3339("2026-12-01T10:00:00Z").value();
}

TEST(TeamRender, EmptyListsAndCompactModels) {
    EXPECT_EQ(*to_pretty_json(std::vector<Team>{}), "[]");
    EXPECT_EQ(*to_compact_json(std::vector<ModelInfo>{}), "[]");
    ModelInfo m{
        "claude", "opus \"4\"", "Opus é", ModelTier::deep, std::nullopt, ModelSource::open_router,
        true};
    EXPECT_EQ(*to_compact_json({m}),
              R"([{"provider":"claude","id":"opus \"4\"","label":"Opus é","tier":"deep",)"
              R"("context_window":null,"source":"open_router","recommended":true}])");
}

TEST(TeamRender, BareTeamKeepsEveryMemberInWireOrder) {
    Team t;
    t.id = id('a');
    t.name = "line\nbreak";
    t.leader_session_id = id('b');
    t.created_at = t.last_active = ts();
    t.leader_agent = TeamAgent{TeamAgent::Custom{"/bin/a", std::nullopt}};
    EXPECT_EQ(*to_pretty_json(t), R"({
  "id": "7eab0000-0000-4000-8000-00000000000a",
  "name": "line\nbreak",
  "leader_session_id": "7eab0000-0000-4000-8000-00000000000b",
  "worker_session_ids": [],
  "status": "active",
  "created_at": "2026-12-01T10:00:00Z",
  "last_active": "2026-12-01T10:00:00Z",
  "updated_at": "1970-01-01T00:00:00Z",
  "project_id": null,
  "worker_results": {},
  "final_result": null,
  "leader_agent": {
    "kind": "custom",
    "command": "/bin/a",
    "args": null
  },
  "worker_agents": {},
  "headless": false,
  "root_dir": null,
  "permission_mode": "bypass",
  "worker_roles": {},
  "leader_instructions": null,
  "worker_instructions": null,
  "worker_meta": {},
  "queued_assignments": []
})");
}

TEST(TeamRender, ValuesSortTheirKeys) {
    InboxEntry e{7, id('c'), "hi", ts()};
    EXPECT_EQ(boost::json::serialize(*to_json_value(std::vector<InboxEntry>{e})),
              R"([{"delivered_at":"2026-12-01T10:00:00Z","from_session_id":)"
              R"("7eab0000-0000-4000-8000-00000000000c","payload":"hi","seq":7}])");

    MergePreview p;
    p.worker_session_id = id('d');
    p.branch = "b";
    EXPECT_EQ(boost::json::serialize(*to_json_value(std::vector<MergePreview>{p})),
              R"([{"ahead_commits":0,"branch":"b","changed_files":[],"conflicts":[],)"
              R"("error":null,"merged":false,"name":null,)"
              R"("worker_session_id":"7eab0000-0000-4000-8000-00000000000d"}])");

    MemberUsage u;
    u.context_tokens = 5;
    EXPECT_EQ(boost::json::serialize(*to_json_value(u)),
              R"({"context_pct":null,"context_tokens":5,"context_window":null,)"
              R"("context_window_source":null,"total_input_tokens":0,)"
              R"("total_output_tokens":0,"turns":0})");

    TeamMember m;
    m.session_id = id('e');
    m.agent = TeamAgent{TeamAgent::Custom{"/bin/a", std::vector<std::string>{"-x"}}};
    EXPECT_EQ(boost::json::serialize(*to_json_value(std::vector<TeamMember>{m})),
              R"([{"agent":{"args":["-x"],"command":"/bin/a","kind":"custom"},"branch":null,)"
              R"("is_leader":false,"last_activity":null,"model":null,"name":null,)"
              R"("permission_mode":"bypass","result":null,"role":null,)"
              R"("session_id":"7eab0000-0000-4000-8000-00000000000e","started_at":null,)"
              R"("state":"working","usage":null,"working_dir":null}])");
}

TEST(TeamRender, PrintableWords) {
    const TeamAgent agents[] = {{TeamAgent::Claude{}},
                                {TeamAgent::Codex{}},
                                {TeamAgent::OpenCode{}},
                                {TeamAgent::OpenRouter{}},
                                {TeamAgent::Copilot{}},
                                {TeamAgent::Llama{}},
                                {TeamAgent::Custom{"c", std::nullopt}}};
    std::string names;
    for (const auto& a : agents)
        names += std::string(agent_kind_name(a)) + ",";
    EXPECT_EQ(names, "claude,codex,opencode,openrouter,copilot,llama,custom,");
    EXPECT_EQ(source_word(ModelSource::open_router), "openrouter");
    EXPECT_EQ(status_capitalised(TeamStatus::inactive), "Inactive");
}

} // namespace
} // namespace zuvo::client::team_render
