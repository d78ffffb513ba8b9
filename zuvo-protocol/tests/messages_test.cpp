/*
 * Checks how one JSON text becomes a server message, how an auth request is written, and what the
 * debug rendering of both shows. The tag picks the variant, then the variant's fields are read,
 * and what follows the value is looked at last, so the expected errors depend on that order. An
 * unknown tag gives a catch-all value instead of an error. Envelope cases name variants by number,
 * so they rely on the tag table keeping its order. Reading reuses storage between calls, which is
 * why one test holds several results before looking at them.
 */
#include <zuvo/protocol/messages.hpp>
#include <zuvo/protocol/requests.hpp>

#include <gtest/gtest.h>

#include <set>

namespace zuvo::protocol {
namespace messages_test {

// A null error marks a text that must read, and then index is compared; with an error set, index
// is ignored. Since positioned defaults to true, a case spells it out just when the error has no
// position.
struct EnvelopeCase {
    const char* name;
    std::string text;
    std::size_t index;      // expected variant number when it reads
    const char* error;      // expected error text (prefix before " at line" when positioned)
    bool positioned = true; // whether the error carries " at line L column C"
};

// The message object counts as the first level, so nested(127) holds 126 arrays and still reads,
// while nested(128) is one too deep. levels must be at least 1, because levels - 1 is unsigned and
// would wrap at 0. The arrays sit under an unknown key, which shows that skipped content counts
// towards the depth too.
std::string nested(std::size_t levels) {
    // levels - 1 arrays inside the message object
    std::string s = R"({"type":"keepalive_ack","x":)";
    s += std::string(levels - 1, '[');
    s += std::string(levels - 1, ']');
    s += '}';
    return s;
}

TEST(ServerMessageEnvelope, ReadsOrFailsAsTheRulesSay) {
    // Tags match exactly, so another case, a trailing space or an empty tag falls to the
    // catch-all. In the array form the tag comes first and isn't counted in the length:
    // ["keepalive_ack",1] is reported as length 1. Extra object keys are skipped, but extra array
    // elements are an error, even under an unknown tag.
    const EnvelopeCase cases[] = {
        {"unit with extra keys", R"({"type":"keepalive_ack","a":{"b":[1,2]},"c":null})", 1, nullptr},
        {"tag last", R"({"success":true,"type":"auth_result"})", 0, nullptr},
        {"other case", R"({"type":"Keepalive_Ack"})", unknown_message_index, nullptr},
        {"trailing space in tag", R"({"type":"keepalive_ack "})", unknown_message_index, nullptr},
        {"empty tag", R"({"type":""})", unknown_message_index, nullptr},
        {"unknown tag with content", R"({"type":"brand_new","deep":[{"a":[[[]]]}],"n":1e300})",
         unknown_message_index, nullptr},
        {"unit array", R"(["keepalive_ack"])", 1, nullptr},
        {"unknown array", R"(["who_knows"])", unknown_message_index, nullptr},
        {"notes changed", R"({"type":"notes_changed"})", 141, nullptr},
        {"whitespace around", " \t\r\n{\"type\":\"keepalive_ack\"}\n\t ", 1, nullptr},
        {"127 levels", nested(127), 1, nullptr},
        {"unit array with element", R"(["keepalive_ack",1])", 0,
         "invalid length 1, expected 0 elements in sequence", false},
        {"unknown array with element", R"(["who_knows",{}])", 0,
         "invalid length 1, expected 0 elements in sequence", false},
        {"128 levels", nested(128), 0, "recursion limit exceeded"},
        {"empty text", "", 0, "EOF while parsing a value"},
        {"blank text", "  \n ", 0, "EOF while parsing a value"},
        {"unterminated object", R"({"type":"keepalive_ack")", 0, "EOF while parsing an object"},
        {"unterminated string", R"({"type":"keep)", 0, "EOF while parsing a string"},
        {"missing colon", R"({"type" "error"})", 0, "expected `:`"},
        {"bad literal", R"({"type":tru})", 0, "expected ident"},
        {"no type", R"({})", 0, "missing field `type`"},
        {"empty array", R"([])", 0, "missing field `type`"},
        {"type twice", R"({"type":"keepalive_ack","type":"keepalive_ack"})", 0,
         "duplicate field `type`"},
        {"type number", R"({"type":5})", 0, "invalid type: integer `5`, expected variant identifier"},
        {"type null", R"({"type":null})", 0, "invalid type: null, expected variant identifier"},
        {"type object", R"({"type":{}})", 0, "invalid type: map, expected variant identifier"},
        {"array tag number", R"([0,true])", 0, "invalid type: integer `0`, expected variant identifier"},
        {"top-level string", R"("x")", 0,
         "invalid type: string \"x\", expected internally tagged enum ServerMessage"},
        {"top-level null", "null", 0, "invalid type: null, expected internally tagged enum ServerMessage"},
        {"second object", R"({"type":"keepalive_ack"}{"type":"keepalive_ack"})", 0,
         "trailing characters"},
        {"trailing text", R"({"type":"keepalive_ack"} x)", 0, "trailing characters"},
        {"unpaired surrogate", R"({"type":"\ud800"})", 0, "unexpected end of hex escape"},
        {"lone trailing surrogate", R"({"type":"\udc00"})", 0, "lone leading surrogate in hex escape"},
        // A number beyond the double range fails while the text is parsed, whatever the tag.
        {"number overflow", R"({"type":"leader_changed","term":1e400})", 0, "number out of range"},
        {"negative overflow", R"({"type":"brand_new","n":[-1.8e308]})", 0, "number out of range"},
        {"raw control character", "{\"type\":\"a\x01\"}", 0,
         "control character (\\u0000-\\u001F) found while parsing a string"},
        // A bad field is reported before trailing text, without a position.
        {"field error before trailing", R"({"type":"auth_result"} x)", 0, "missing field `success`",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = from_str<ServerMessage>(c.text);
        if (!c.error) {
            // A failed ASSERT leaves the whole test, not just this round of the loop, so the cases
            // after it don't run.
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(message_index(*r), c.index);
            continue;
        }
        ASSERT_FALSE(r);
        const auto& msg = r.error().message;
        // Compares just the start, because a positioned error goes on with its line and column.
        // The full message is printed on failure, so the difference can be seen.
        EXPECT_EQ(msg.substr(0, std::strlen(c.error)), c.error) << msg;
        if (c.positioned)
            EXPECT_NE(msg.find(" at line "), std::string::npos) << msg;
        else
            EXPECT_EQ(msg, c.error);
    }
}

TEST(ServerMessageEnvelope, PositionsCountLinesAndColumns) {
    // With nothing read the column is 0, while the line already counts from 1.
    auto r = from_str<ServerMessage>("");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "EOF while parsing a value at line 1 column 0");
    r = from_str<ServerMessage>("x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "expected value at line 1 column 1");
    r = from_str<ServerMessage>("{}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "missing field `type` at line 1 column 2");
    r = from_str<ServerMessage>("{\n\"type\" \"x\"}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "expected `:` at line 2 column 8");
}

TEST(ServerMessageTags, MatcherMapsEveryTagToItsIndex) {
    // The set holds views into the tag table, not copies, and serves to catch a tag listed twice,
    // which could not map back to both of its indices.
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < server_message_tags.size(); ++i) {
        const auto tag = server_message_tags[i];
        SCOPED_TRACE(std::string(tag));
        EXPECT_TRUE(seen.insert(tag).second) << "tag listed twice";
        EXPECT_EQ(match_server_tag(tag), i);
        // Near misses must not match: one character too many at the end, then the first character
        // missing. This also rules out a matcher that compares just a prefix or a suffix.
        EXPECT_EQ(match_server_tag(std::string(tag) + "x"), unknown_message_index);
        EXPECT_EQ(match_server_tag(tag.substr(1)), unknown_message_index);
    }
    // Pins a few tags to their numbers. The loop above would still pass if the table were
    // reordered together with the matcher, but these lines would not, nor would the envelope case
    // that expects 141.
    EXPECT_EQ(server_message_tags[0], "auth_result");
    EXPECT_EQ(server_message_tags[141], "notes_changed");
    EXPECT_EQ(server_message_tags[168], "agent_asset_error");
    EXPECT_EQ(match_server_tag(""), unknown_message_index);
    EXPECT_EQ(match_server_tag("AUTH_RESULT"), unknown_message_index);
    EXPECT_EQ(match_server_tag(std::string(300, 'a')), unknown_message_index);
}

TEST(ServerMessageTags, EveryTagReadsAsItsVariantOrTheCatchAll) {
    for (std::size_t i = 0; i < server_message_tags.size(); ++i) {
        // The object carries nothing but its tag, so the outcome depends on the variant alone.
        const auto text = R"({"type":")" + std::string(server_message_tags[i]) + R"("})";
        auto r = from_str<ServerMessage>(text);
        // A built variant with required fields fails naming one; all others read.
        if (r)
            EXPECT_TRUE(message_index(*r) == i || message_index(*r) == unknown_message_index) << text;
        else
            EXPECT_EQ(r.error().kind, ReadErrorKind::missing_field) << text;
    }
}

TEST(AuthResult, ObjectAndArrayForms) {
    // Only success is required. The absent message stays empty and the absent adoption_mode
    // becomes false.
    auto r = from_str<ServerMessage>(R"({"type":"auth_result","success":true})");
    ASSERT_TRUE(r);
    auto a = protocol::get<msg::AuthResult>(*r);
    EXPECT_TRUE(a.success);
    EXPECT_EQ(a.message, std::nullopt);
    EXPECT_FALSE(a.adoption_mode);

    // Every value here sits under its own key, and newer_field, which the type doesn't have, is
    // skipped without an error.
    r = from_str<ServerMessage>(
        R"({"type":"auth_result","success":false,"message":"bad token","daemon_version":"1.14.2",)"
        R"("platform":"linux-x64","adoption_mode":true,"peer_token":"pt","cluster_token":"ct",)"
        R"("node_name":"n1","build_date":"2026-01-01","connection_id":"c-1","newer_field":[1]})");
    ASSERT_TRUE(r);
    a = protocol::get<msg::AuthResult>(*r);
    EXPECT_FALSE(a.success);
    EXPECT_EQ(a.message, "bad token");
    EXPECT_TRUE(a.adoption_mode);
    EXPECT_EQ(a.peer_token, "pt");
    EXPECT_EQ(a.connection_id, "c-1");

    r = from_str<ServerMessage>(R"(["auth_result",true])");
    ASSERT_TRUE(r);
    EXPECT_TRUE(protocol::get<msg::AuthResult>(*r).success);
    // Positions can't be skipped, so nulls stand in for the two optional texts between the message
    // and adoption_mode. The elements after adoption_mode are left off.
    r = from_str<ServerMessage>(R"(["auth_result",false,"m",null,null,true])");
    ASSERT_TRUE(r);
    EXPECT_EQ(protocol::get<msg::AuthResult>(*r).message, "m");
    EXPECT_TRUE(protocol::get<msg::AuthResult>(*r).adoption_mode);

    // A message may be null, so the first case fails on success instead, but adoption_mode may
    // just be absent, not null. Lengths leave out the tag: the last array has 12 elements, of
    // which 10 fill the fields and one is left over, hence length 11.
    const std::pair<const char*, const char*> errors[] = {
        {R"({"type":"auth_result","message":null})", "missing field `success`"},
        {R"({"type":"auth_result","success":true,"adoption_mode":null})",
         "invalid type: null, expected a boolean"},
        {R"({"type":"auth_result","success":"true"})",
         "invalid type: string \"true\", expected a boolean"},
        {R"({"type":"auth_result","success":true,"success":true})", "duplicate field `success`"},
        {R"(["auth_result"])",
         "invalid length 0, expected struct variant ServerMessage::AuthResult with 10 elements"},
        {R"(["auth_result",true,null,null,null,false,null,null,null,null,null,1])",
         "invalid length 11, expected 10 elements in sequence"},
    };
    for (const auto& [text, error] : errors) {
        SCOPED_TRACE(text);
        auto e = from_str<ServerMessage>(text);
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error().message, error);
    }
}

// The reader keeps its tree from one message to the next: what a message holds must be its
// own, whatever the next one reads (escaped texts, a long text kept whole, a text too large for
// the tree to keep its storage, a failing message).
TEST(ServerMessageReader, MessagesReadInTurnOwnTheirTexts) {
    auto message_of = [](const Result<ServerMessage>& r) {
        return protocol::get<msg::AuthResult>(*r).message.value_or("<none>");
    };
    const std::string long_text(70 * 1024, 'x');
    const std::string large_text(600 * 1024, 'y');
    auto escaped = from_str<ServerMessage>(
        R"({"type":"auth_result","success":true,"message":"caf\u00e9 \"one\"","node_name":"n\t1"})");
    // The leading \n is a JSON escape, so this long text has to be decoded and can't be taken over
    // from the input unchanged.
    auto kept = from_str<ServerMessage>(R"(["auth_result",true,"\n)" + long_text + R"("])");
    auto large = from_str<ServerMessage>(R"({"type":"auth_result","success":true,"message":")" +
                                         large_text + R"(\\","platform":"\/)" + large_text + R"("})");
    // Lacks success, so it fails after a text with escapes, and the next read must not be
    // disturbed by that.
    auto failed = from_str<ServerMessage>(R"({"type":"auth_result","message":"\"gone\""})");
    auto last = from_str<ServerMessage>(R"(["auth_result",false,"\"two\""])");
    // The checks wait until all five reads are done. Checked one by one, a result that still
    // pointed into the reader's storage could look right before the next read overwrote it.
    ASSERT_TRUE(escaped && kept && large && last);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "missing field `success`");
    EXPECT_EQ(message_of(escaped), "caf\u00e9 \"one\"");
    EXPECT_EQ(protocol::get<msg::AuthResult>(*escaped).node_name, "n\t1");
    EXPECT_EQ(message_of(kept), "\n" + long_text);
    EXPECT_EQ(message_of(large), large_text + "\\");
    EXPECT_EQ(protocol::get<msg::AuthResult>(*large).platform, "/" + large_text);
    EXPECT_EQ(message_of(last), "\"two\"");
}

TEST(AuthResult, DebugRenderingHidesTokens) {
    auto r = from_str<ServerMessage>(
        R"({"type":"auth_result","success":true,"peer_token":"PEERSECRET","cluster_token":"CLUSTERSECRET"})");
    ASSERT_TRUE(r);
    const auto text = debug_string(*r);
    // rfind with position 0 can match just at the start, so this tests for a prefix.
    EXPECT_EQ(text.rfind("AuthResult { success: true, message: None", 0), 0u) << text;
    // Both token values contain SECRET, so one search covers them both.
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(peer_token: "***")"), std::string::npos) << text;
    EXPECT_EQ(debug_string(ServerMessage{msg::Unknown{}}), "Unknown");
}

TEST(AuthRequest, WritesByteForByte) {
    request::Auth auth;
    auth.token = "s3cr\"t";
    auth.prefer_leader = true;
    auth.client_kind = ClientKind{ClientKind::Cli{"linux-x64"}};
    // An unset client_name is written as null, not left out, and the quote inside the token comes
    // out escaped. The type tag goes first, as kind does in the nested object.
    EXPECT_EQ(serialize(ClientMessage{auth}).value(),
              R"({"type":"auth","token":"s3cr\"t","client_name":null,"prefer_leader":true,)"
              R"("client_kind":{"kind":"cli","platform":"linux-x64"}})");

    // The same request is changed and written again, so the token carries over while the other
    // fields take new values.
    auth.client_name = "zuvo";
    auth.prefer_leader = false;
    auth.client_kind = ClientKind{ClientKind::App{"linux-x64", "1.14.2"}};
    EXPECT_EQ(serialize(ClientMessage{auth}).value(),
              R"({"type":"auth","token":"s3cr\"t","client_name":"zuvo","prefer_leader":false,)"
              R"("client_kind":{"kind":"app","platform":"linux-x64","app_version":"1.14.2"}})");

    // An emptied client_kind keeps its key with null, just like an unset name.
    auth.client_kind.reset();
    EXPECT_EQ(serialize(ClientMessage{auth}).value(),
              R"({"type":"auth","token":"s3cr\"t","client_name":"zuvo","prefer_leader":false,"client_kind":null})");
    // Searches for the part of the token before its quote, so that escaping the quote in the
    // rendering could not hide a leaked token from this check.
    EXPECT_EQ(debug_string(ClientMessage{auth}).find("s3cr"), std::string::npos);
}

} // namespace
} // namespace zuvo::protocol
