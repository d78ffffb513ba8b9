/*
 * Checks how C++ argument types and the command table are turned into TypeScript text. The tests
 * go from the inside out: single types through ts_type, then the declarations that named types
 * leave in a TsDefinitions, then the whole module from commands_typescript. ts_type returns the
 * expression to use at the point of reference, while the body of a named type goes into the
 * TsDefinitions passed along. Expected text is compared exactly, including indentation and line
 * breaks, so a change of layout in the generator also has to be made here.
 */
#include "commands/dispatcher.hpp"
#include "commands/records.hpp"
#include "commands/ts_type.hpp"
#include "commands/typescript.hpp"

#include <zuvo/protocol/session.hpp>
#include <zuvo/protocol/ssh.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace zuvo::app::commands {
namespace command_ts_test {

// Plain values map to their JSON form; each wrapper nests.
TEST(CommandTypeScript, PlainValuesMapToTheirJsonForm) {
    struct Case {
        // Each instantiation of ts_type has this one signature, which lets a single table hold
        // them all as plain function pointers.
        std::string (*ts)(TsDefinitions&);
        const char* expected;
    };
    // In TypeScript `[]` binds tighter than `|`, so a list of optionals needs parentheses, as in
    // `(string | null)[]`, while an optional list does not: `number[] | null`.
    const Case cases[] = {
        {&ts_type<bool>, "boolean"},
        {&ts_type<std::uint16_t>, "number"},
        {&ts_type<std::uint64_t>, "number"},
        {&ts_type<double>, "number"},
        {&ts_type<Text>, "string"},
        {&ts_type<protocol::Uuid>, "string"},
        {&ts_type<protocol::Bytes>, "string"},
        {&ts_type<Json>, "unknown"},
        {&ts_type<std::optional<Text>>, "string | null"},
        {&ts_type<List<Text>>, "string[]"},
        {&ts_type<List<std::optional<Text>>>, "(string | null)[]"},
        {&ts_type<std::optional<List<std::uint32_t>>>, "number[] | null"},
        {&ts_type<Map<Map<Text>>>, "Record<string, Record<string, string>>"},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so a name registered by one type cannot be blamed on the next.
        TsDefinitions defs;
        EXPECT_EQ(c.ts(defs), c.expected);
        EXPECT_TRUE(defs.named.empty()) << c.expected;
    }
}

// Records, enumerations and tagged unions become named types, declared once.
TEST(CommandTypeScript, NamedTypesAreDeclaredOnce) {
    // Shared by all four calls below: PeerNodeArg is reached twice, through a list and through an
    // optional, yet the size check further down expects three names.
    TsDefinitions defs;
    EXPECT_EQ(ts_type<List<PeerNodeArg>>(defs), "PeerNodeArg[]");
    EXPECT_EQ(ts_type<protocol::AgentProvider>(defs), "AgentProvider");
    EXPECT_EQ(ts_type<protocol::TerminalKind>(defs), "TerminalKind");
    EXPECT_EQ(ts_type<std::optional<PeerNodeArg>>(defs), "PeerNodeArg | null");
    EXPECT_EQ(defs.named.at("PeerNodeArg"), "export interface PeerNodeArg {\n"
                                            "  id: string\n"
                                            "  relay_url?: string | null\n"
                                            "}");
    EXPECT_EQ(defs.named.at("AgentProvider"),
              "export type AgentProvider = 'claude' | 'codex' | 'open_code' | 'open_router'");
    EXPECT_EQ(defs.named.at("TerminalKind"), "export type TerminalKind =\n"
                                             "  | {\n"
                                             "    type: 'claude'\n"
                                             "  }\n"
                                             "  | {\n"
                                             "    type: 'shell'\n"
                                             "    command: string\n"
                                             "    args?: string[] | null\n"
                                             "  }");
    EXPECT_EQ(defs.named.size(), 3u);
    // Two different types under one name would make the page's declarations lie about one.
    EXPECT_THROW(defs.add("PeerNodeArg", "export type PeerNodeArg = string"), std::logic_error);
    EXPECT_EQ(ts_key("relay_url"), "relay_url");
    EXPECT_EQ(ts_key("plugin:x|y"), "'plugin:x|y'");
}

// The module lists every command once, with the keys its readers read: required keys bare,
// optional ones marked, and no arguments as an empty record.
TEST(CommandTypeScript, TheModuleDeclaresEveryCommandWithItsArguments) {
    const std::string ts = commands_typescript();
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(ts.rfind("// Generated from the app's command table", 0), 0u);
    for (const auto& spec : command_table())
        EXPECT_NE(ts.find("\n  " + std::string(spec.name) + ": "), std::string::npos) << spec.name;
    // Matches the block as one string, which pins the order of the keys as well as their types.
    EXPECT_NE(ts.find("  connect: {\n"
                      "    addresses: string[]\n"
                      "    token: string\n"
                      "    useTls?: boolean | null\n"
                      "    profileName?: string | null\n"
                      "    peerNodes?: PeerNodeArg[] | null\n"
                      "    preferredAddressCount?: number | null\n"
                      "    preferredPeerCount?: number | null\n"
                      "  }\n"),
              std::string::npos);
    EXPECT_NE(ts.find("  list_sessions: Record<string, never>\n"), std::string::npos);
    EXPECT_NE(ts.find("  get_app_version: Record<string, never>\n"), std::string::npos);
    EXPECT_NE(ts.find("\nexport interface PeerNodeArg {\n"), std::string::npos);
    // Commands are in name order, so a new command changes the file in one place.
    EXPECT_LT(ts.find("\n  adopt_node: "), ts.find("\n  connect: "));
    // A second call must give identical text, so no state may carry over between calls.
    EXPECT_EQ(commands_typescript(), ts);
}

} // namespace command_ts_test
} // namespace zuvo::app::commands
