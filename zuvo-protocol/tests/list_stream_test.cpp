// Reading a long list message record by record gives what reading it whole gives, and gives up
// (for the whole read to decide) on anything else.
#include "read_helpers.hpp"

#include <zuvo/protocol/list_stream.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuvo::protocol {
namespace list_stream_test {

using testing::ids;

// Both arguments are pasted in without escaping, so a caller passes text already escaped for JSON.
// The result has to end in the record's closing brace, because one case below cuts off that last
// character to append another key.
std::string session(std::string_view id, std::string_view dir) {
    return R"({"id":")" + std::string(id) + R"(","name":null,"mode":"pty","working_dir":")" +
           std::string(dir) +
           R"(","model":null,"created_at":"2026-12-01T10:00:00Z","last_active":"2026-12-01T10:05:00Z","attached_clients":2})";
}

// A false streams means that read_list_each must return false, not that the text is bad JSON.
struct Case {
    const char* name;
    std::string text;
    bool streams; // read record by record
};

TEST(ListStream, AgreesWithTheWholeRead) {
    const std::string a = session(testing::sid, "/srv/a");
    // The directory holds brackets, braces, escaped quotes and an escaped backslash right before
    // the closing quote. Looking for the end of a record by counting brackets alone, or by taking
    // \" at face value after \\, would stop in the wrong place.
    const std::string b = session(testing::sid2, R"(/srv/b ]}{[ \"q\" \\)");
    const std::vector<Case> cases{
        {"two records", R"({"type":"session_list","sessions":[)" + a + "," + b + "]}", true},
        {"white space everywhere", " \n{ \"type\" : \"session_list\" ,\r\n\t\"sessions\" : [ " +
                                       a + " , " + b + " ] } \n",
         true},
        {"empty list", R"({"type":"session_list","sessions":[]})", true},
        {"tag after the list, unknown key",
         R"({"sessions":[)" + a + R"(],"extra":{"x":[1,"]"]},"type":"session_list"})", true},
        {"record with unknown nested key",
         R"({"type":"session_list","sessions":[)" + a.substr(0, a.size() - 1) +
             R"(,"future":[[{"k":"v"}],null,-1.5e3,true]}]})",
         true},
        {"key written with an escape",
         R"({"type":"session_list","sess\u0069ons":[)" + a + "]}", false},
        {"list key twice", R"({"type":"session_list","sessions":[],"sessions":[)" + a + "]}",
         false},
        {"record of the wrong type", R"({"type":"session_list","sessions":[)" + a + R"(,7]})",
         false},
        {"record missing a field",
         R"({"type":"session_list","sessions":[{"id":")" + std::string(testing::sid) + R"("}]})",
         false},
        {"comma missing between records",
         R"({"type":"session_list","sessions":[)" + a + " " + b + "]}", false},
        {"syntax error inside a record",
         R"({"type":"session_list","sessions":[{"id":]}]})", false},
        {"trailing characters", R"({"type":"session_list","sessions":[)" + a + "]} x", false},
        {"unterminated", R"({"type":"session_list","sessions":[)" + a, false},
        {"list is null", R"({"type":"session_list","sessions":null})", false},
        {"another message", R"({"type":"team_roster","sessions":[)" + a + "]}", false},
        {"array form", R"(["session_list",[)" + a + "]]", false},
        {"nested past the depth limit",
         R"({"type":"session_list","sessions":[{"x":)" + std::string(130, '[') +
             std::string(130, ']') + "}]}",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SessionInfo> handed;
        const bool streamed = read_list_each<msg::SessionList, SessionInfo>(
            c.text, "sessions", [&](SessionInfo&& s) { handed.push_back(std::move(s)); });
        EXPECT_EQ(streamed, c.streams);
        if (!streamed)
            continue;
        // A text that was streamed must also read as a whole, and both ways must give equal
        // records in the same order.
        auto whole = from_str<ServerMessage>(c.text);
        ASSERT_TRUE(whole) << whole.error().message;
        EXPECT_EQ(handed, protocol::get<msg::SessionList>(*whole).sessions);
    }
}

TEST(ListStream, RecordsComeInOrderWithTheirOwnTexts) {
    // Long and escaped texts live in the reading tree's storage, which the next record reuses.
    std::string text = R"({"type":"session_list","sessions":[)";
    for (int i = 0; i < 50; ++i) {
        if (i)
            text += ',';
        // The directory grows by 40 characters a record, from none to 1960, so short and long
        // texts alternate with the storage being reused. The "\\n" puts a backslash and an n into
        // the JSON, an escape the reader has to decode.
        const std::string dir = "/srv/" + std::string(i * 40, 'd') + "\\n" + std::to_string(i);
        // Ten zeros and a two-digit number make the last group of the id 12 characters long:
        // record 7 ends in 07.
        text += session("00000000-0000-0000-0000-" + std::string(10, '0') +
                            (i < 10 ? "0" : "") + std::to_string(i),
                        dir);
    }
    text += "]}";
    std::vector<SessionInfo> handed;
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // between the template arguments.
    ASSERT_TRUE((read_list_each<msg::SessionList, SessionInfo>(
        text, "sessions", [&](SessionInfo&& s) { handed.push_back(std::move(s)); })));
    auto whole = from_str<ServerMessage>(text);
    ASSERT_TRUE(whole) << whole.error().message;
    // This has to stop the test on a wrong count, because handed[49] is indexed below.
    ASSERT_EQ(handed.size(), 50u);
    EXPECT_EQ(handed, protocol::get<msg::SessionList>(*whole).sessions);
    EXPECT_EQ(handed[49].working_dir, "/srv/" + std::string(49 * 40, 'd') + "\n49");
}

} // namespace
} // namespace zuvo::protocol
