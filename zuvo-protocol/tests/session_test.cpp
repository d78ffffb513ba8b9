/*
 * Reads session records and the server messages that carry them, and compares the values, the
 * rewritten JSON and the exact error texts. Most tests run a table of inputs through one reading
 * helper and then look closely at a few successful results. Session records travel inside a
 * session_created message, so they are read as part of a whole message; smaller records are read
 * directly from their text. Both input forms are covered, objects with named keys and arrays in
 * declaration order. The sample texts contain "@S" and "@T" and must pass through ids() before
 * they are parsed.
 */
#include "read_helpers.hpp"

#include <zuvo/protocol/messages.hpp>
#include <zuvo/protocol/session.hpp>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace zuvo::protocol {
namespace session_test {

using namespace testing;

// Holds the required fields only and deliberately lacks the closing brace, so that a test can
// append more members before it closes the object. The two timestamps use an hour offset and a
// short fraction to show how they are normalized when written.
const std::string minimal_session =
    R"({"id":"@S","mode":"pty","working_dir":"/w","created_at":"2026-12-01T12:00:00+02:00",)"
    R"("last_active":"2026-12-01T10:00:01.5Z","attached_clients":2)";

// Every key present, in declaration order, as the writer gives it back.
const std::string full_session =
    R"({"id":"@S","name":"build","mode":"adopted","working_dir":"/home/dev/app","model":"opus",)"
    R"("created_at":"2026-12-01T10:00:00Z","last_active":"2026-12-01T10:05:00.123456Z",)"
    R"("attached_clients":1,"adopted_pid":4242,"project_id":"@T","run_as_user":"dev",)"
    R"("command":"claude --resume","node_id":"@T",)"
    R"("kind":{"type":"shell","command":"bash","args":["-l"]},"provider":"open_router",)"
    R"("hidden":true,"team_id":"@T","is_team_leader":true,"project_root":"/home/dev",)"
    R"("tags":["x","y"],"dev_server":{"port":5173,"bound_host":"0.0.0.0",)"
    R"("urls":[{"kind":"tailnet","url":"http://box.ts.net:5173"}]},"claimed_by":"laptop",)"
    R"("claim_id":"c-1","pty_cols":0,"pty_rows":40,"terminal_title":"vim","agent_working":true,)"
    R"("awaiting_input":true,"attention_reason":"permission","attention_prompt":"Allow?"})";

// Wraps the record in a session_created message and returns the session from it, or the message's
// error unchanged. The caller passes a complete JSON value, which may also be an array or a
// string; ids() runs here, so the marks may still be in it.
Result<SessionInfo> read_session(const std::string& session_json) {
    auto r = from_str<ServerMessage>(
        ids(R"({"type":"session_created","session":)" + session_json + "}"));
    // The error must be returned before the message is accessed, as a failed result holds no
    // message.
    if (!r)
        return r.error();
    // The session is returned by value, since the message it belongs to ends with this function.
    return protocol::get<msg::SessionCreated>(*r).session;
}

// Covers what a reader fills in and what a writer leaves out when the optional keys are absent.
TEST(SessionInfo, MinimalRecordTakesDefaultsAndWritesFourteenKeys) {
    // The added brace closes the record that minimal_session leaves open.
    auto s = read_session(minimal_session + "}");
    ASSERT_TRUE(s) << s.error().message;
    // kind was not in the input, so this is the default alternative and not something that was
    // read.
    EXPECT_TRUE(std::holds_alternative<TerminalKind::Claude>(s->kind.value));
    EXPECT_EQ(s->provider, AgentProvider::claude);
    // The four flags are joined, so the check fails as soon as one of them is true; the failure
    // does not tell which.
    EXPECT_FALSE(s->hidden || s->is_team_leader || s->agent_working || s->awaiting_input);
    EXPECT_TRUE(s->tags.empty());
    EXPECT_EQ(s->dev_server, std::nullopt);
    EXPECT_EQ(s->pty_cols, std::nullopt);
    // name and model are written as null although they were absent, while other absent values such
    // as dev_server, pty_cols and the empty tags get no key. That leaves fourteen keys, in byte
    // order instead of declaration order. Times come out in UTC with the fraction in three digits:
    // 12:00:00+02:00 becomes 10:00:00Z and 01.5Z becomes 01.500Z.
    EXPECT_EQ(ui_text(*s),
              ids(R"({"agent_working":false,"attached_clients":2,"awaiting_input":false,)"
                  R"("created_at":"2026-12-01T10:00:00Z","hidden":false,"id":"@S",)"
                  R"("is_team_leader":false,"kind":{"type":"claude"},)"
                  R"("last_active":"2026-12-01T10:00:01.500Z","mode":"pty","model":null,)"
                  R"("name":null,"provider":"claude","working_dir":"/w"})"));
}

// Reads the same record from both input forms. The first half also proves that nothing is lost in
// writing, because the output must equal the input byte for byte.
TEST(SessionInfo, FullRecordRoundTripsInObjectAndArrayForm) {
    auto s = read_session(full_session);
    ASSERT_TRUE(s) << s.error().message;
    // This comparison needs full_session to list its keys in the writer's order and its times in
    // the writer's format. A new field has to be added to the sample at the matching place.
    EXPECT_EQ(to_json(*s), ids(full_session));
    EXPECT_EQ(s->pty_cols, 0); // present although zero, and written
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(s->dev_server);
    EXPECT_EQ(s->dev_server->urls.at(0).kind, DevServerUrlKind::tailnet);

    // The same values as an array in declaration order read to the same record.
    const auto object = boost::json::parse(ids(full_session));
    // Boost.JSON keeps the members of a parsed object in the order of the text. The values can
    // therefore be copied straight into an array that follows the declaration order.
    boost::json::array values;
    for (const auto& m : object.as_object())
        values.push_back(m.value());
    // Nested values such as kind and dev_server stay objects inside the outer array, so the two
    // forms are mixed here. The identifiers were already inserted, and the second pass of ids()
    // finds no marks to replace.
    auto a = read_session(boost::json::serialize(values));
    ASSERT_TRUE(a) << a.error().message;
    // Compares the whole records, so a value that landed in the wrong position is noticed even if
    // its type happened to fit.
    EXPECT_EQ(*a, *s);
}

// Separates a key that is absent from one that is null. Optional values such as name and
// dev_server accept null, but a field with a default, such as hidden, tags or provider, takes its
// default only when the key is missing and refuses null.
TEST(SessionInfo, ReadingRulesAndErrors) {
    // Appends members to the open minimal record and closes it; extra must start with a comma.
    const auto with = [](std::string extra) { return minimal_session + extra + "}"; };
    // Some rows also fix which error wins. The row with mode in capitals lacks several required
    // fields, yet the bad value is reported, because it is met while members are still being read.
    // Missing fields are looked for afterwards, in declaration order: with id and attached_clients
    // given, mode is named first. An unknown key is skipped whatever its value, but a second id is
    // an error.
    const NamedCase cases[] = {
        {"name null", with(R"(,"name":null)"), "<ok>"},
        {"unknown keys of any kind", with(R"(,"future":{"a":[null]},"x":null)"), "<ok>"},
        {"claude kind ignores members", with(R"(,"kind":{"command":"bash","type":"claude"})"),
         "<ok>"},
        {"dev_server null", with(R"(,"dev_server":null)"), "<ok>"},
        {"kind null", with(R"(,"kind":null)"),
         "invalid type: null, expected internally tagged enum TerminalKind"},
        {"provider null", with(R"(,"provider":null)"),
         "invalid type: null, expected string or map"},
        {"hidden null", with(R"(,"hidden":null)"), "invalid type: null, expected a boolean"},
        {"tags null", with(R"(,"tags":null)"), "invalid type: null, expected a sequence"},
        {"pty_cols beyond 16 bits", with(R"(,"pty_cols":70000)"),
         "invalid value: integer `70000`, expected u16"},
        {"mode in capitals", R"({"id":"@S","mode":"PTY"})",
         "unknown variant `PTY`, expected one of `pty`, `sdk`, `adopted`"},
        {"unknown provider", with(R"(,"provider":"gemini")"),
         "unknown variant `gemini`, expected one of `claude`, `codex`, `open_code`, `open_router`"},
        {"kind without type", with(R"(,"kind":{"command":"bash"})"), "missing field `type`"},
        {"shell without command", with(R"(,"kind":{"type":"shell"})"), "missing field `command`"},
        {"kind tag in capitals", with(R"(,"kind":{"type":"Shell","command":"sh"})"),
         "unknown variant `Shell`, expected `claude` or `shell`"},
        {"first missing in declaration order", R"({"id":"@S","attached_clients":1})",
         "missing field `mode`"},
        {"duplicate key", with(R"(,"id":"@T")"), "duplicate field `id`"},
        {"negative attached_clients",
         R"({"id":"@S","mode":"pty","working_dir":"/w","created_at":"2026-12-01T10:00:00Z",)"
         R"("last_active":"2026-12-01T10:00:00Z","attached_clients":-1})",
         "invalid value: integer `-1`, expected u32"},
        {"dev_server urls null", with(R"(,"dev_server":{"port":1,"bound_host":"h","urls":null})"),
         "invalid type: null, expected a sequence"},
        {"not a record", R"("x")", "invalid type: string \"x\", expected struct SessionInfo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = read_session(c.text);
        // Reduces both outcomes to one string, so that rows which must read and rows which must
        // fail share one comparison.
        EXPECT_EQ(r ? std::string("<ok>") : r.error().message, c.expected);
    }
}

// Covers the tagged forms of the terminal kind, as an object with a type key and as an array that
// starts with the tag.
TEST(TerminalKind, FormsDefaultsAndNoneVersusEmptyArgs) {
    // Lengths in the array errors do not include the tag: ["claude","bash"] is reported as length
    // 1 and ["shell"] as length 0. args may be missing at the end of the array, command may not. A
    // repeated type is an error even though both values are valid tags.
    const NamedCase cases[] = {
        {"claude", R"({"type":"claude"})", "<ok>"},
        {"claude array", R"(["claude"])", "<ok>"},
        {"claude array with element", R"(["claude","bash"])",
         "invalid length 1, expected 0 elements in sequence"},
        {"shell array without args", R"(["shell","bash"])", "<ok>"},
        {"shell array without command", R"(["shell"])",
         "invalid length 0, expected struct variant TerminalKind::Shell with 2 elements"},
        {"arg not a string", R"({"type":"shell","command":"sh","args":[1]})",
         "invalid type: integer `1`, expected a string"},
        {"command null", R"({"type":"shell","command":null})",
         "invalid type: null, expected a string"},
        {"other tag", R"({"type":"terminal"})",
         "unknown variant `terminal`, expected `claude` or `shell`"},
        {"type twice", R"({"type":"shell","type":"claude"})", "duplicate field `type`"},
        {"a string", R"("claude")",
         "invalid type: string \"claude\", expected internally tagged enum TerminalKind"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reads the kind directly, without a message around it, so the error texts come from this
        // type alone.
        EXPECT_EQ(error_of<TerminalKind>(c.text), c.expected);
    }

    // Input on the left, rewritten text on the right. Absent args and null args both come back as
    // null, while an empty list stays an empty list. The type key is written first wherever it
    // stood in the input. For claude the args member is dropped without a look at its content, so
    // even the number in it does no harm.
    const std::pair<const char*, const char*> round_trips[] = {
        {R"({"command":"bash","type":"shell"})",
         R"({"type":"shell","command":"bash","args":null})"},
        {R"({"type":"shell","command":"bash","args":null})",
         R"({"type":"shell","command":"bash","args":null})"},
        {R"({"type":"shell","command":"bash","args":[]})",
         R"({"type":"shell","command":"bash","args":[]})"},
        {R"(["shell","bash",["-c","ls"]])",
         R"({"type":"shell","command":"bash","args":["-c","ls"]})"},
        {R"({"type":"claude","args":[1]})", R"({"type":"claude"})"},
    };
    for (const auto& [in, out] : round_trips) {
        SCOPED_TRACE(in);
        auto k = read_text<TerminalKind>(in);
        // Fatal, as the next line dereferences the result.
        ASSERT_TRUE(k) << k.error().message;
        EXPECT_EQ(to_json(*k), out);
    }
}

// Enum texts are compared exactly, with no trimming, no change of case and no alternative
// spellings.
TEST(SessionEnums, ExactTextsOnly) {
    // The flag says whether the text must be accepted. " pty" with its leading space and "PTY" are
    // near misses that a lenient comparison would let through.
    const std::pair<const char*, bool> modes[] = {{"pty", true},     {"sdk", true},
                                                  {"adopted", true}, {"PTY", false},
                                                  {" pty", false},   {"terminal", false}};
    // The quotes are added to turn the plain text into a JSON string; without them the parser
    // would refuse it and the rows that expect failure would pass for the wrong reason.
    for (const auto& [text, ok] : modes)
        EXPECT_EQ(read_text<SessionMode>('"' + std::string(text) + '"').has_value(), ok)
            << text;
    // The underscore is part of the name: open_code reads, opencode does not.
    const std::pair<const char*, bool> providers[] = {{"open_code", true},   {"open_router", true},
                                                      {"codex", true},       {"opencode", false},
                                                      {"openrouter", false}, {"OpenRouter", false}};
    for (const auto& [text, ok] : providers)
        EXPECT_EQ(read_text<AgentProvider>('"' + std::string(text) + '"').has_value(), ok)
            << text;
    // The error lists the accepted names, so adding a kind changes this text as well.
    EXPECT_EQ(error_of<DevServerUrlKind>(R"("tailscale")"),
              "unknown variant `tailscale`, expected one of `localhost`, `lan`, `tailnet`");
    EXPECT_EQ(to_json(AgentProvider::open_router), R"("open_router")");
    // The desktop command argument path: a provider text, nothing else.
    EXPECT_TRUE(from_value<AgentProvider>(boost::json::value("open_code")));
    // A number must not be taken as the position of an enumerator, although 2 would be within the
    // range of the four providers.
    EXPECT_FALSE(from_value<AgentProvider>(boost::json::value(2)));
}

// Only name and program are given, so this shows both defaults: args is empty and enabled is true.
// Unlike the default fields of a session, they are written out even when they were not in the
// input.
TEST(NodeCommand, EnabledByDefaultAndWrittenWhole) {
    auto c = read_text<NodeCommand>(R"({"name":"logs","program":"journalctl"})");
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->enabled);
    EXPECT_EQ(to_json(*c), R"({"name":"logs","program":"journalctl","args":[],"enabled":true})");
    // Null does not stand for the default; it is refused by the type of the field, and the same
    // holds for args below.
    EXPECT_EQ(error_of<NodeCommand>(R"({"name":"a","program":"b","enabled":null})"),
              "invalid type: null, expected a boolean");
    EXPECT_EQ(error_of<NodeCommand>(R"({"name":"a","program":"b","args":null})"),
              "invalid type: null, expected a sequence");
    // The array form takes the four values in the order name, program, args, enabled.
    EXPECT_EQ(error_of<NodeCommand>(R"(["a","b",["-f"],false])"), "<ok>");
}

// Reads a list of already parsed JSON values, and either gives back all commands or the error of
// the first bad one.
TEST(NodeCommand, ArgumentListStopsAtTheFirstBadElement) {
    // Returns the array by value, so the variable that receives it owns the elements. The calls
    // below pass just a pointer and a size into that storage, and it has to outlive them.
    const auto list = [](const char* text) { return boost::json::parse(text).as_array(); };
    auto good = list(
        R"([{"name":"a","program":"x","args":["1"]},{"name":"b","program":"y","enabled":false}])");
    auto r = node_commands_from_values({good.data(), good.size()});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);
    // The first element has args but no enabled and the second the reverse, so each default is
    // used next to a given value.
    EXPECT_EQ((*r)[0].args, std::vector<std::string>{"1"});
    EXPECT_FALSE((*r)[1].enabled);

    // The second element lacks program, and the third has a number there and no name. The third
    // would produce a different message, so the expected text shows that reading stopped at the
    // second and that the good first element was not returned as a partial result.
    auto bad = list(R"([{"name":"a","program":"x"},{"name":"b"},{"program":7}])");
    r = node_commands_from_values({bad.data(), bad.size()});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "missing field `program`");

    // No values is a valid input and gives an empty list, not an error.
    EXPECT_TRUE(node_commands_from_values({}).value().empty());
}

// urls has to be present, though it may be empty, in contrast to the tags of a session, which may
// be left out.
TEST(DevServerInfo, RequiredListAndPortWidth) {
    // 65536 is one more than a 16-bit port can hold, and -1 is below its range. Both are reported
    // with the original number instead of being wrapped into the range.
    const NamedCase cases[] = {
        {"empty urls", R"({"port":3000,"bound_host":"127.0.0.1","urls":[]})", "<ok>"},
        {"no urls", R"({"port":3000,"bound_host":"127.0.0.1"})", "missing field `urls`"},
        {"port too large", R"({"port":65536,"bound_host":"h","urls":[]})",
         "invalid value: integer `65536`, expected u16"},
        {"negative port", R"({"port":-1,"bound_host":"h","urls":[]})",
         "invalid value: integer `-1`, expected u16"},
        {"kind in capitals", R"({"port":1,"bound_host":"h","urls":[{"kind":"LAN","url":"u"}]})",
         "unknown variant `LAN`, expected one of `localhost`, `lan`, `tailnet`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of<DevServerInfo>(c.text), c.expected);
    }
    // The host is kept as the text that was sent; "::" must come back unchanged.
    auto d = read_text<DevServerInfo>(R"({"port":3000,"bound_host":"::","urls":[]})");
    ASSERT_TRUE(d);
    EXPECT_EQ(to_json(*d), R"({"port":3000,"bound_host":"::","urls":[]})");
}

// Checks that records are read the same way as the single member of a message and as elements of a
// list, in messages given as objects and as arrays.
TEST(SessionMessages, RecordsAndLists) {
    auto r = from_str<ServerMessage>(ids(R"({"type":"session_list","sessions":[]})"));
    ASSERT_TRUE(r);
    EXPECT_TRUE(protocol::get<msg::SessionList>(*r).sessions.empty());

    // The brace after the first record closes it; full_session is already complete. The error
    // table below reuses this text and adds a third record.
    const std::string two = minimal_session + "}," + full_session;
    // The type comes last here, so the sessions are met before it is known which message they
    // belong to. The result must not depend on that order.
    r = from_str<ServerMessage>(ids(R"({"sessions":[)" + two + R"(],"type":"session_list"})"));
    ASSERT_TRUE(r) << r.error().message;
    // at(1) is the full record; checking the second element shows that the list keeps its order.
    EXPECT_EQ(protocol::get<msg::SessionList>(*r).sessions.at(1).name, "build");

    // In the array form the tag is the first element and the fields follow without their names.
    r = from_str<ServerMessage>(ids(R"(["session_updated",)" + full_session + "]"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(protocol::get<msg::SessionUpdated>(*r).session.run_as_user, "dev");

    // The first of the two braces closes the session, the second the message.
    r = from_str<ServerMessage>(
        ids(R"({"type":"terminal_opened","session":)" + minimal_session + "}}"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(protocol::get<msg::TerminalOpened>(*r).session.attached_clients, 2u);

    // One bad session makes the whole list fail, even after two good ones, and the error is that
    // of the record itself, without its position in the list. In the array row two elements follow
    // the tag where one is allowed, hence length 2.
    const NamedCase errors[] = {
        {"third session bad",
         R"({"type":"session_list","sessions":[)" + two + "," + minimal_session +
             R"(,"provider":"gemini"}]})",
         "unknown variant `gemini`, expected one of `claude`, `codex`, `open_code`, `open_router`"},
        {"sessions null", R"({"type":"session_list","sessions":null})",
         "invalid type: null, expected a sequence"},
        {"no session", R"({"type":"session_created"})", "missing field `session`"},
        {"bad session", R"({"type":"terminal_opened","session":{"id":"@S"}})",
         "missing field `mode`"},
        {"array with extra", R"(["session_list",[],1])",
         "invalid length 2, expected 1 element in sequence"},
    };
    for (const auto& c : errors) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message_outcome(ids(c.text)), c.expected);
    }
}

// Covers the small messages about the state of a session. The table settles which texts are
// accepted, and the checks after it look at the values that were read.
TEST(SessionStateMessages, ReadsAndErrors) {
    // Optional values may be missing at the end of an array, so ["session_completed","@S"] reads.
    // agent_idle has five fields, but four elements are enough because the last one, detail, has a
    // default; with three the required working_dir is missing. chat_id and session_name accept
    // null and detail does not. 2147483648 is one more than a signed 32-bit exit code can hold.
    // The text c1 consists of valid hexadecimal digits, so its length is what is reported.
    const NamedCase cases[] = {
        {"attached", R"({"type":"attached","session_id":"@S","extra":1})", "<ok>"},
        {"detached", R"({"type":"detached","session_id":"@S"})", "<ok>"},
        {"killed", R"({"type":"session_killed","session_id":"@S"})", "<ok>"},
        {"unknown session", R"({"type":"session_unknown","session_id":"@S"})", "<ok>"},
        {"completed without code", R"({"type":"session_completed","session_id":"@S"})", "<ok>"},
        {"completed code null",
         R"({"type":"session_completed","session_id":"@S","exit_code":null})", "<ok>"},
        {"completed array", R"(["session_completed","@S"])", "<ok>"},
        {"completed code too large",
         R"({"type":"session_completed","session_id":"@S","exit_code":2147483648})",
         "invalid value: integer `2147483648`, expected i32"},
        {"tags empty", R"({"type":"session_tags_updated","session_id":"@S","tags":[]})", "<ok>"},
        {"tags missing", R"({"type":"session_tags_updated","session_id":"@S"})",
         "missing field `tags`"},
        {"tags array short", R"(["session_tags_updated","@S"])",
         "invalid length 1, expected struct variant ServerMessage::SessionTagsUpdated with 2 "
         "elements"},
        {"idle minimal", R"({"type":"agent_idle","session_id":"@S","working_dir":"/w"})", "<ok>"},
        {"idle nulls",
         R"({"type":"agent_idle","session_id":"@S","chat_id":null,"session_name":null,"working_dir":"/w"})",
         "<ok>"},
        {"idle array with nulls", R"(["agent_idle","@S",null,null,"/w"])", "<ok>"},
        {"idle array too short", R"(["agent_idle","@S",null,null])",
         "invalid length 3, expected struct variant ServerMessage::AgentIdle with 5 elements"},
        {"idle detail null",
         R"({"type":"agent_idle","session_id":"@S","working_dir":"/w","detail":null})",
         "invalid type: null, expected a string"},
        {"idle nothing", R"({"type":"agent_idle"})", "missing field `session_id`"},
        {"idle no working_dir", R"({"type":"agent_idle","session_id":"@S"})",
         "missing field `working_dir`"},
        {"idle chat_id not a uuid",
         R"({"type":"agent_idle","session_id":"@S","chat_id":"c1","working_dir":"/w"})",
         "UUID parsing failed: invalid length: expected length 32 for simple format, found 2"},
        {"claimed minimal", R"({"type":"session_claimed","session_id":"@S"})", "<ok>"},
        {"claimed array", R"(["session_claimed","@S","me","c-9"])", "<ok>"},
        {"second session_id", R"({"type":"detached","session_id":"@S","session_id":"@T"})",
         "duplicate field `session_id`"},
        {"attached array empty", R"(["attached"])",
         "invalid length 0, expected struct variant ServerMessage::Attached with 1 element"},
        {"attached array long", R"(["attached","@S","x"])",
         "invalid length 2, expected 1 element in sequence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message_outcome(ids(c.text)), c.expected);
    }

    auto r = from_str<ServerMessage>(
        ids(R"({"type":"session_completed","session_id":"@S","exit_code":-1})"));
    ASSERT_TRUE(r);
    // A negative exit code is a valid value and must keep its sign.
    EXPECT_EQ(protocol::get<msg::SessionCompleted>(*r).exit_code, -1);
    // Four elements after the tag, so detail is absent and has to take its default.
    r = from_str<ServerMessage>(ids(R"(["agent_idle","@S","@T","api","/w"])"));
    ASSERT_TRUE(r) << r.error().message;
    // Refers into r, which is assigned again further down; the checks on idle have to stay before
    // that.
    const auto& idle = protocol::get<msg::AgentIdle>(*r);
    EXPECT_EQ(idle.chat_id, parse_uuid(sid2).value());
    EXPECT_EQ(idle.session_name, "api");
    // The default is an empty text and not an absent value, which fits the refusal of null in the
    // table.
    EXPECT_EQ(idle.detail, "");
    r = from_str<ServerMessage>(
        ids(R"({"type":"session_claimed","session_id":"@S","claimed_by":"me"})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(protocol::get<msg::SessionClaimed>(*r).claimed_by, "me");
    // An absent claim_id stays absent even when claimed_by is given; the two are read
    // independently.
    EXPECT_EQ(protocol::get<msg::SessionClaimed>(*r).claim_id, std::nullopt);
    // The fields stand in the reverse of their declared order, which matters only for arrays.
    r = from_str<ServerMessage>(
        ids(R"({"type":"session_tags_updated","tags":["a"],"session_id":"@S"})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(protocol::get<msg::SessionTagsUpdated>(*r).tags, std::vector<std::string>{"a"});
    r = from_str<ServerMessage>(ids(R"({"type":"session_unknown","session_id":"@S"})"));
    ASSERT_TRUE(r);
    // session_unknown is a message with its own variant and must not be confused with the
    // catch-all for tags outside the table.
    EXPECT_TRUE(protocol::holds_alternative<msg::SessionUnknown>(*r));
}

// Covers the messages around an agent's login: that it is needed, what to show the user, and how
// it ended.
TEST(AgentLoginMessages, ReadsAndErrors) {
    // detail is required here, whereas agent_idle gives it a default. In the short array a single
    // element follows the tag, yet length 2 is reported: run_as_user at position 1 may be missing,
    // and working_dir at position 2 is the first field that may not. An exit code of 1.5 is an
    // invalid type, while 2147483648 is an integer and so an invalid value. The identifier s fails
    // on its character, not its length, because it is not a hexadecimal digit.
    const NamedCase cases[] = {
        {"auth required minimal",
         R"({"type":"agent_auth_required","session_id":"@S","working_dir":"/w","provider":"codex","detail":"d","new":1})",
         "<ok>"},
        {"auth required no detail",
         R"({"type":"agent_auth_required","session_id":"@S","working_dir":"/w","provider":"codex"})",
         "missing field `detail`"},
        {"auth required detail null",
         R"({"type":"agent_auth_required","session_id":"@S","working_dir":"/w","provider":"codex","detail":null})",
         "invalid type: null, expected a string"},
        {"auth required unknown provider",
         R"({"type":"agent_auth_required","session_id":"@S","working_dir":"/w","provider":"gemini","detail":""})",
         "unknown variant `gemini`, expected one of `claude`, `codex`, `open_code`, `open_router`"},
        {"auth required array", R"(["agent_auth_required","@S",null,"/w","claude","d"])", "<ok>"},
        {"auth required array short", R"(["agent_auth_required","@S"])",
         "invalid length 2, expected struct variant ServerMessage::AgentAuthRequired with 5 "
         "elements"},
        {"prompt without code",
         R"({"type":"agent_login_prompt","session_id":"@S","provider":"claude","url":"https://x","needs_code":false})",
         "<ok>"},
        {"prompt no needs_code",
         R"({"type":"agent_login_prompt","session_id":"@S","provider":"claude","url":"https://x"})",
         "missing field `needs_code`"},
        {"prompt url null",
         R"({"type":"agent_login_prompt","session_id":"@S","provider":"claude","url":null,"needs_code":true})",
         "invalid type: null, expected a string"},
        {"completed minimal",
         R"({"type":"agent_login_completed","session_id":"@S","success":true})", "<ok>"},
        {"completed array", R"(["agent_login_completed","@S",false])", "<ok>"},
        {"completed code too large",
         R"({"type":"agent_login_completed","session_id":"@S","success":true,"exit_code":2147483648})",
         "invalid value: integer `2147483648`, expected i32"},
        {"completed code fraction",
         R"({"type":"agent_login_completed","session_id":"@S","success":true,"exit_code":1.5})",
         "invalid type: floating point `1.5`, expected i32"},
        {"session_id not a uuid",
         R"({"type":"agent_login_completed","session_id":"s","success":true})",
         "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` "
         "followed by "
         "[0-9a-fA-F-], found `s` at 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Goes through the complete message reader, so the expected errors are those a caller of
        // from_str() would see.
        EXPECT_EQ(message_outcome(ids(c.text)), c.expected);
    }

    auto r = from_str<ServerMessage>(ids(
        R"({"type":"agent_login_prompt","session_id":"@S","provider":"open_router","url":"https://x","user_code":"AB-12","needs_code":true})"));
    ASSERT_TRUE(r);
    // A reference into r, valid until the assignment that follows these checks.
    const auto& p = protocol::get<msg::AgentLoginPrompt>(*r);
    EXPECT_EQ(p.provider, AgentProvider::open_router);
    // The prompt row in the table leaves user_code out and still reads; here it is present and
    // must be kept as text.
    EXPECT_EQ(p.user_code, "AB-12");
    EXPECT_TRUE(p.needs_code);
    r = from_str<ServerMessage>(ids(
        R"({"type":"agent_login_completed","session_id":"@S","success":false,"exit_code":-1})"));
    ASSERT_TRUE(r);
    // A failed login may carry a negative exit code, as a completed session may.
    EXPECT_EQ(protocol::get<msg::AgentLoginCompleted>(*r).exit_code, -1);
    // The second value after the tag is run_as_user. The table has null in that place; this input
    // shows that a text there ends up in the right field.
    r = from_str<ServerMessage>(ids(R"(["agent_auth_required","@S","dev","/w","claude","d"])"));
    ASSERT_TRUE(r);
    EXPECT_EQ(protocol::get<msg::AgentAuthRequired>(*r).run_as_user, "dev");
}

} // namespace
} // namespace zuvo::protocol
