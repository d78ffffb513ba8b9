// The --agent choice turned into the agent description that team requests carry.
#include "grammar/cli.hpp"

#include <zuvo/protocol/wire.hpp>

#include <gtest/gtest.h>

#include <stdexcept>

namespace zuvo::client {
namespace agent_kind_test {

TEST(AgentKindArg, ToAgentBuildsTheWireAgent) {
    struct Case {
        AgentKindArg kind;
        std::optional<std::string> model;
        std::optional<std::string> custom_cmd;
        std::vector<std::string> args;
        const char* written;
    };
    // The rows also show what is dropped. The codex row passes a custom command that does not
    // reach the JSON, and the first custom row passes a model that does not. An empty argument
    // list is written as null, not as [], and the names on the wire differ from the enumerators
    // for open_code and open_router.
    const Case cases[] = {
        {AgentKindArg::claude,
         std::nullopt,
         std::nullopt,
         {},
         R"({"kind":"claude","args":null,"model":null})"},
        {AgentKindArg::codex,
         "o3",
         "/ignored",
         {"--fast"},
         R"({"kind":"codex","args":["--fast"],"model":"o3"})"},
        {AgentKindArg::opencode,
         std::nullopt,
         std::nullopt,
         {"a", "b"},
         R"({"kind":"open_code","args":["a","b"],"model":null})"},
        {AgentKindArg::openrouter,
         "x/y",
         std::nullopt,
         {},
         R"({"kind":"open_router","args":null,"model":"x/y"})"},
        {AgentKindArg::copilot,
         std::nullopt,
         std::nullopt,
         {},
         R"({"kind":"copilot","args":null,"model":null})"},
        {AgentKindArg::llama,
         "q4",
         std::nullopt,
         {},
         R"({"kind":"llama","args":null,"model":"q4"})"},
        {AgentKindArg::custom,
         "dropped",
         "/opt/agent",
         {"-v"},
         R"({"kind":"custom","command":"/opt/agent","args":["-v"]})"},
        {AgentKindArg::custom,
         std::nullopt,
         "",
         {},
         R"({"kind":"custom","command":"","args":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(protocol::to_json(to_agent(c.kind, c.model, c.custom_cmd, c.args)), c.written);
    }
    // A custom agent without any command is a caller's mistake and throws. The last row above
    // passes an empty string instead, which counts as a command and is written out, so the test is
    // for presence and not for content.
    EXPECT_THROW(to_agent(AgentKindArg::custom, "m", std::nullopt, {}), std::logic_error);
}

} // namespace
} // namespace zuvo::client
