// Team records: the team and its worker bookkeeping, agents, permission modes, the model
// catalogue, queued assignments, merge previews, roster members, team chat and inbox entries.
#include "read_helpers.hpp"

#include <zuvo/protocol/team.hpp>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <vector>

namespace zuvo::protocol {
namespace team_test {

using namespace testing;

// The id with every digit zero. FullRecordRoundTripsWithItsMapsAndNestedRecords uses it as a
// leader id to show that such an id is read as an ordinary value and compares equal to a
// default-built Uuid, instead of being refused or taken as absent.
constexpr std::string_view nil = "00000000-0000-0000-0000-000000000000";

// The closing brace is left off on purpose, so a test can append more fields, starting with a
// comma, and then close the object. The text must pass through ids() before it is read, because @S
// and @T only stand for UUIDs. The last_active value carries a +01:00 offset, so 10:05 there has
// to come back as 09:05 in UTC.
const std::string minimal_team =
    R"({"id":"@S","name":"login-fix","leader_session_id":"@T","status":"active",)"
    R"("created_at":"2026-12-01T10:00:00Z","last_active":"2026-12-01T10:05:00+01:00")";

// Each case: input, then the written text or the exact error.
void expect_cases(const NamedCase* begin, const NamedCase* end, auto read) {
    // The checks are EXPECT, not ASSERT, so one bad row does not hide the rows after it. The trace
    // adds the row's name to a failure, which is needed because the reported source line is the
    // same for the whole table.
    for (auto c = begin; c != end; ++c) {
        SCOPED_TRACE(c->name);
        EXPECT_EQ(read(c->text), c->expected);
    }
}

// Folds both outcomes into one string so a single table can mix accepted and refused input. An
// accepted row pins the defaults, the key order and the normalised values at once; a refused row
// pins the exact error wording. If an outcome flips, the two texts differ and the row fails.
template <class T> std::string written_or_error(const std::string& text) {
    auto r = read_text<T>(text);
    return r ? to_json(*r) : r.error().message;
}

// ---- Team ------------------------------------------------------------------------------------

TEST(Team, MinimalRecordTakesEveryDefaultAndWritesAllKeys) {
    // Only the six fields without a default are present. The checks below look at the C++ values
    // first and then at the written text, so a wrong default can be told apart from a wrong
    // writer.
    auto t = read_text<Team>(ids(minimal_team + "}"));
    // This has to be an ASSERT, since the lines below dereference the result.
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_TRUE(t->worker_session_ids.empty());
    // An absent updated_at becomes the default Timestamp, which is written as 1970-01-01T00:00:00Z
    // further down. It is not copied from created_at or last_active.
    EXPECT_EQ(t->updated_at, Timestamp{});
    EXPECT_EQ(t->leader_agent, TeamAgent{});
    EXPECT_EQ(t->permission_mode, TeamPermissionMode::bypass);
    EXPECT_FALSE(t->headless);
    // The expected text names all 21 keys in the order the writer uses. Empty optionals are
    // written as null and empty containers as [] or {}, so nothing is dropped for being a default.
    // The claude leader agent is likewise spelled out with its null args and model.
    const auto written =
        ids(R"({"id":"@S","name":"login-fix","leader_session_id":"@T","worker_session_ids":[],)"
            R"("status":"active","created_at":"2026-12-01T10:00:00Z",)"
            R"("last_active":"2026-12-01T09:05:00Z","updated_at":"1970-01-01T00:00:00Z",)"
            R"("project_id":null,"worker_results":{},"final_result":null,)"
            R"("leader_agent":{"kind":"claude","args":null,"model":null},"worker_agents":{},)"
            R"("headless":false,"root_dir":null,"permission_mode":"bypass","worker_roles":{},)"
            R"("leader_instructions":null,"worker_instructions":null,"worker_meta":{},)"
            R"("queued_assignments":[]})");
    EXPECT_EQ(to_json(*t), written);
    // Reading back the written form must give an equal record. This also shows that explicit nulls
    // and empty containers are accepted wherever the writer produces them.
    EXPECT_EQ(read_text<Team>(written).value(), *t);

    // The array of the seven leading values reads the same.
    auto a = read_text<Team>(ids(
        R"(["@S","login-fix","@T",[],"active","2026-12-01T10:00:00Z","2026-12-01T09:05:00Z"])"));
    // In array form the position replaces the key. The seventh element is last_active, the last
    // field without a default, so the remaining 14 of the 21 fields may be left off the end. The
    // worker list has a default too, but it sits in the middle and needs its [] to keep the later
    // values in place.
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(*a, *t);
}

TEST(Team, FullRecordRoundTripsWithItsMapsAndNestedRecords) {
    // The text is laid out exactly as the writer produces it, because it is later compared with
    // the output character by character. A new field, or a changed order of fields, must be added
    // here at the same position. The nil id is wrapped in std::string because a string_view cannot
    // be joined to a literal with +.
    const auto full = ids(
        R"({"id":"@S","name":"t","leader_session_id":")" + std::string(nil) +
        R"(","worker_session_ids":["@T"],"status":"inactive","created_at":"2026-12-01T10:00:00Z",)"
        R"("last_active":"2026-12-01T11:00:00Z","updated_at":"2026-12-01T11:00:00.500Z",)"
        R"("project_id":"@S","worker_results":{"@T":{"success":true,"result":"done",)"
        R"("reported_at":"2026-12-01T10:30:00Z","reported_via":"stop_hook_fallback"}},)"
        R"("final_result":"shipped","leader_agent":{"kind":"codex","args":[],"model":"gpt"},)"
        R"("worker_agents":{"@T":{"kind":"custom","command":"/opt/agent","args":["-v"]},)"
        R"("not-a-uuid":{"kind":"llama","args":null,"model":null}},"headless":true,)"
        R"("root_dir":"/srv/wt","permission_mode":"plan","worker_roles":{"@T":"reviewer"},)"
        R"("leader_instructions":"lead","worker_instructions":"work",)"
        R"("worker_meta":{"@T":{"name":"w1","branch":"team/w1","working_dir":"/srv/wt/w1",)"
        R"("started_at":"2026-12-01T10:01:00Z","index":4294967295,"permission_mode":"accept_edits"}},)"
        R"("queued_assignments":[{"id":"@S","prompt":"p","name":null,"role":null,"agent":null,)"
        R"("tier":"deep","permission_mode":null,"queued_at":"2026-12-01T10:02:00Z"}]})");
    auto t = read_text<Team>(full);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->leader_session_id, Uuid{});
    // The JSON maps are keyed by text, so the worker id is looked up as a string and not as a
    // Uuid. The @T keys in the input have become sid2 by this point.
    const auto worker = std::string(sid2);
    EXPECT_EQ(t->worker_results.at(worker).reported_via, WorkerReportSource::stop_hook_fallback);
    // 4294967295 is 2^32 - 1, the largest index that fits. The next number up is refused in
    // WorkerMetaAndWorkerResultDefaultsAndLimits.
    EXPECT_EQ(t->worker_meta.at(worker).index, 4294967295u);
    // std::get throws if the variant holds another alternative, so this line also checks that kind
    // "custom" selected Custom.
    EXPECT_EQ(std::get<TeamAgent::Custom>(t->worker_agents.at(worker).value).command, "/opt/agent");
    // An args value of [] must stay an engaged optional holding an empty list. Null or absent args
    // give an empty optional, and the two are written differently, so merging them would break the
    // round trip.
    ASSERT_TRUE(std::get<TeamAgent::Codex>(t->leader_agent.value).args);
    EXPECT_TRUE(std::get<TeamAgent::Codex>(t->leader_agent.value).args->empty());
    EXPECT_EQ(t->queued_assignments.at(0).tier, ModelTier::deep);
    // The map is written in its own (key) order, which here puts the UUID key first.
    EXPECT_EQ(to_json(*t), full);
}

// Pins the order in which problems are reported as well as their wording. With several required
// fields absent, the first in declaration order is named: a team with neither name nor status
// reports `name`. A bad value is reported before missing fields, which is why the capitalised
// status wins although name is absent too.
TEST(Team, ReadingErrors) {
    // The extra text must begin with a comma, as it is appended straight after the last field of
    // the minimal team. Each use therefore starts from a valid team and changes one thing.
    const auto team = [](std::string extra) { return ids(minimal_team + extra + "}"); };
    // A default applies to an absent key, not to null: headless, updated_at and worker_results may
    // be left out, yet null is an error for them. For a short array the error gives the position
    // of the first field that has no default. Three elements end before worker_session_ids at
    // position 3, which has a default, so the reader stops at status, position 4, and reports
    // length 4. Surplus elements are counted, hence 22.
    const NamedCase cases[] = {
        {"worker_results null", team(R"(,"worker_results":null)"),
         "invalid type: null, expected a map"},
        {"final_result null", team(R"(,"final_result":null,"future":{"x":[1]})"), "<ok>"},
        {"status capitalised", ids(R"({"id":"@S","status":"Active"})"),
         "unknown variant `Active`, expected `active` or `inactive`"},
        {"status twice, once as a map", team(R"(,"status":{"inactive":null})"),
         "duplicate field `status`"},
        {"no name and no status", ids(R"({"id":"@S","leader_session_id":"@T"})"),
         "missing field `name`"},
        {"no last_active",
         ids(R"({"id":"@S","name":"n","leader_session_id":"@T","status":"active",)"
             R"("created_at":"2026-12-01T10:00:00Z"})"),
         "missing field `last_active`"},
        {"id twice, same value", ids(R"({"id":"@S","id":"@S"})"), "duplicate field `id`"},
        {"headless null", team(R"(,"headless":null)"), "invalid type: null, expected a boolean"},
        {"updated_at null", team(R"(,"updated_at":null)"),
         "invalid type: null, expected an RFC 3339 formatted date and time string"},
        {"permission_mode null", team(R"(,"permission_mode":null)"),
         "invalid type: null, expected string or map"},
        {"leader_agent null", team(R"(,"leader_agent":null)"),
         "invalid type: null, expected internally tagged enum TeamAgent"},
        {"worker list not a list", team(R"(,"worker_session_ids":"@T")"),
         ids("invalid type: string \"@T\", expected a sequence")},
        {"worker id not a uuid", team(R"(,"worker_session_ids":["w1"])"),
         "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` "
         "followed by [0-9a-fA-F-], found `w` at 1"},
        {"unknown agent kind in a map", team(R"(,"worker_agents":{"w":{"kind":"gemini"}})"),
         "unknown variant `gemini`, expected one of `claude`, `codex`, `open_code`, "
         "`open_router`, `copilot`, `llama`, `custom`"},
        {"three elements", ids(R"(["@S","n","@T"])"),
         "invalid length 4, expected struct Team with 21 elements"},
        {"twenty-two elements",
         ids(R"(["@S","n","@T",[],"active","2026-12-01T10:00:00Z","2026-12-01T10:00:00Z",)"
             R"("1970-01-01T00:00:00Z",null,{},null,{"kind":"claude"},{},false,null,"bypass",{},)"
             R"(null,null,{},[],1])"),
         "invalid length 22, expected 21 elements in sequence"},
        {"a string", R"("team")", "invalid type: string \"team\", expected struct Team"},
    };
    // Here the table compares error text only. A row that should be accepted expects "<ok>", as
    // the final_result row does; it also shows that an unknown key such as "future" is skipped
    // together with its nested value.
    expect_cases(std::begin(cases), std::end(cases),
                 [](const std::string& text) { return error_of<Team>(text); });

    // A repeated map key keeps the later value.
    auto t = read_text<Team>(team(R"(,"worker_roles":{"w":"tester","w":"reviewer"})"));
    ASSERT_TRUE(t) << t.error().message;
    // This differs from record fields, where a second occurrence is an error even when both values
    // are equal, as the "id twice, same value" row shows.
    EXPECT_EQ(t->worker_roles.at("w"), "reviewer");
    // A list fails as a whole when its second team fails.
    EXPECT_EQ(error_of<std::vector<Team>>(ids("[" + minimal_team + "}," + R"({"id":"@S"}])")),
              "missing field `name`");
}

// Three small types are tested together because they are read as parts of a Team. Their length
// errors follow the same rule: the number is the position of the first missing field without a
// default.
TEST(Team, WorkerMetaAndWorkerResultDefaultsAndLimits) {
    // started_at is the fourth field and the only one that must be present. An array of four is
    // therefore enough and gets index 0 and mode bypass, while an array of three stops at position
    // 3. Out-of-range integers are an invalid value, but 1.5 is an invalid type, so the reader
    // neither wraps nor rounds.
    const NamedCase meta[] = {
        {"only started_at", R"({"started_at":"2026-12-01T10:00:00Z"})",
         R"({"name":null,"branch":null,"working_dir":null,"started_at":"2026-12-01T10:00:00Z",)"
         R"("index":0,"permission_mode":"bypass"})"},
        {"array of four", R"([null,"b",null,"2026-12-01T10:00:00Z"])",
         R"({"name":null,"branch":"b","working_dir":null,"started_at":"2026-12-01T10:00:00Z",)"
         R"("index":0,"permission_mode":"bypass"})"},
        {"array of three", R"([null,null,null])",
         "invalid length 3, expected struct WorkerMeta with 6 elements"},
        {"array of seven", R"([null,null,null,"2026-12-01T10:00:00Z",0,"plan",1])",
         "invalid length 7, expected 6 elements in sequence"},
        {"index too large", R"({"started_at":"2026-12-01T10:00:00Z","index":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {"index negative", R"({"started_at":"2026-12-01T10:00:00Z","index":-1})",
         "invalid value: integer `-1`, expected u32"},
        {"index fractional", R"({"started_at":"2026-12-01T10:00:00Z","index":1.5})",
         "invalid type: floating point `1.5`, expected u32"},
        {"no started_at", R"({"name":"w"})", "missing field `started_at`"},
        {"a number", "1", "invalid type: integer `1`, expected struct WorkerMeta"},
    };
    expect_cases(std::begin(meta), std::end(meta), written_or_error<WorkerMeta>);

    // An absent reported_via means explicit, but null is refused because the field is an enum with
    // a default and not an optional. success and result are optionals, so absent and null both end
    // up as null. reported_at sits at position 2, which is why two elements report length 2 and
    // three are enough.
    const NamedCase result[] = {
        {"without reported_via", R"({"reported_at":"2026-12-01T10:00:00Z","success":null})",
         R"({"success":null,"result":null,"reported_at":"2026-12-01T10:00:00Z",)"
         R"("reported_via":"explicit"})"},
        {"reported_via null", R"({"reported_at":"2026-12-01T10:00:00Z","reported_via":null})",
         "invalid type: null, expected string or map"},
        {"reported_via unknown",
         R"({"reported_at":"2026-12-01T10:00:00Z","reported_via":"Explicit"})",
         "unknown variant `Explicit`, expected `explicit` or `stop_hook_fallback`"},
        {"reported_via as map",
         R"({"reported_at":"2026-12-01T10:00:00Z","reported_via":{"stop_hook_fallback":{}}})",
         R"({"success":null,"result":null,"reported_at":"2026-12-01T10:00:00Z",)"
         R"("reported_via":"stop_hook_fallback"})"},
        {"array of three", R"([false,"r","2026-12-01T10:00:00Z"])",
         R"({"success":false,"result":"r","reported_at":"2026-12-01T10:00:00Z",)"
         R"("reported_via":"explicit"})"},
        {"array of two", R"([false,"r"])",
         "invalid length 2, expected struct WorkerResult with 4 elements"},
        {"array of five", R"([false,"r","2026-12-01T10:00:00Z","explicit",null])",
         "invalid length 5, expected 4 elements in sequence"},
    };
    expect_cases(std::begin(result), std::end(result), written_or_error<WorkerResult>);

    // An enum value may be given as text or as a map with exactly one key, and it is written back
    // as text. The value under that key must be empty: null works here and {} works in the
    // reported_via table above, but 1 is refused. Zero keys and two keys give the same error.
    const NamedCase status[] = {
        {"inactive map", R"({"inactive":null})", R"("inactive")"},
        {"empty map", R"({})", "invalid value: map, expected map with a single key"},
        {"two keys", R"({"active":null,"inactive":null})",
         "invalid value: map, expected map with a single key"},
        {"map with a value", R"({"active":1})", "invalid type: integer `1`, expected unit"},
        {"null", "null", "invalid type: null, expected string or map"},
    };
    expect_cases(std::begin(status), std::end(status), written_or_error<TeamStatus>);
}

// ---- TeamAgent and permission modes ---------------------------------------------------------

TEST(TeamAgent, ReadsAndWritesEveryKind) {
    // The kind decides which fields exist, yet it may come after them, so keys read earlier have
    // to be kept until it is known. In an array the kind comes first and is not counted in length
    // errors: ["custom"] leaves 0 elements, and ["claude",null,null,null] leaves 3 where 2 are
    // expected. A number selects the kind by its position in the list, so 1 is codex, 6 is custom
    // and 7 is out of range.
    const NamedCase cases[] = {
        {"claude bare", R"({"kind":"claude"})", R"({"kind":"claude","args":null,"model":null})"},
        {"model before kind, extra key", R"({"model":"o3","note":[1],"kind":"codex"})",
         R"({"kind":"codex","args":null,"model":"o3"})"},
        {"empty args kept", R"({"kind":"open_code","args":[]})",
         R"({"kind":"open_code","args":[],"model":null})"},
        {"open_router", R"({"kind":"open_router","args":["a"],"model":"m"})",
         R"({"kind":"open_router","args":["a"],"model":"m"})"},
        {"copilot", R"(["copilot"])", R"({"kind":"copilot","args":null,"model":null})"},
        {"llama array", R"(["llama",["-n"],"q4"])",
         R"({"kind":"llama","args":["-n"],"model":"q4"})"},
        {"custom", R"({"args":["x"],"command":"/bin/a","kind":"custom"})",
         R"({"kind":"custom","command":"/bin/a","args":["x"]})"},
        {"custom array", R"(["custom","prog"])",
         R"({"kind":"custom","command":"prog","args":null})"},
        {"kind as number from a daemon", R"({"kind":1})",
         R"({"kind":"codex","args":null,"model":null})"},
        {"kind 6", R"([6,"p"])", R"({"kind":"custom","command":"p","args":null})"},

        {"kind 7", R"({"kind":7})",
         "invalid value: integer `7`, expected variant index 0 <= i < 7"},
        {"kind negative", R"({"kind":-1})",
         "invalid type: integer `-1`, expected variant identifier"},
        {"kind capitalised", R"({"kind":"Claude"})",
         "unknown variant `Claude`, expected one of `claude`, `codex`, `open_code`, "
         "`open_router`, `copilot`, `llama`, `custom`"},
        {"kind twice", R"({"kind":"claude","kind":"claude"})", "duplicate field `kind`"},
        {"args twice", R"({"kind":"claude","args":[],"args":null})", "duplicate field `args`"},
        {"no kind", R"({"model":"m"})", "missing field `kind`"},
        {"custom without command", R"({"kind":"custom","args":[]})", "missing field `command`"},
        {"custom command null", R"({"kind":"custom","command":null})",
         "invalid type: null, expected a string"},
        {"custom array without command", R"(["custom"])",
         "invalid length 0, expected struct variant TeamAgent::Custom with 2 elements"},
        {"too many elements", R"(["claude",null,null,null])",
         "invalid length 3, expected 2 elements in sequence"},
        {"empty array", "[]", "missing field `kind`"},
        {"args of numbers", R"({"kind":"claude","args":[1]})",
         "invalid type: integer `1`, expected a string"},
        {"bare string", R"("claude")",
         "invalid type: string \"claude\", expected internally tagged enum TeamAgent"},
    };
    expect_cases(std::begin(cases), std::end(cases), written_or_error<TeamAgent>);

    // User-interface arguments take the kind only as text.
    auto arg = from_value<TeamAgent>(boost::json::parse(R"({"kind":1})"));
    ASSERT_FALSE(arg);
    // The same text is read as codex by read_text in the table above. The two entry points differ
    // on purpose here, so a change to one must not be carried over to the other.
    EXPECT_EQ(arg.error().message, "invalid type: integer `1`, expected variant identifier");
    arg = from_value<TeamAgent>(boost::json::parse(R"({"kind":"llama","model":"m"})"));
    ASSERT_TRUE(arg) << arg.error().message;
    EXPECT_EQ(std::get<TeamAgent::Llama>(arg->value).model, "m");
    // ui_text writes the keys in alphabetical order, whereas to_json puts kind first. Code that
    // compares texts must not mix the two forms.
    EXPECT_EQ(ui_text(*arg), R"({"args":null,"kind":"llama","model":"m"})");

    // Null is accepted only because the optional wraps the agent. A plain TeamAgent field refuses
    // it, as the leader_agent row in ReadingErrors shows.
    EXPECT_EQ(read_text<std::optional<TeamAgent>>("null").value(), std::nullopt);
}

TEST(TeamPermissionMode, WireNamesOnlyOnTheWireMoreFormsFromUsers) {
    // On the wire only the underscore spelling exists, and it is also the one written. The camel
    // case form is refused here although parse_team_permission_mode accepts it below.
    const NamedCase wire[] = {
        {"accept_edits", R"("accept_edits")", R"("accept_edits")"},
        {"plan map", R"({"plan":null})", R"("plan")"},
        {"camel case refused", R"("acceptEdits")",
         "unknown variant `acceptEdits`, expected one of `bypass`, `accept_edits`, `plan`"},
    };
    expect_cases(std::begin(wire), std::end(wire), written_or_error<TeamPermissionMode>);

    using M = TeamPermissionMode;
    // The parser for typed text adds spellings for accept_edits only, and it compares exactly: it
    // does not fold case or trim spaces. Thus "acceptEdits" passes but "AcceptEdits" and "plan "
    // do not. ModelTier's parser is looser on both points, so the two cannot share one helper
    // without changing these results.
    const std::pair<std::string_view, std::optional<M>> typed[] = {
        {"plan", M::plan},
        {"bypass", M::bypass},
        {"acceptEdits", M::accept_edits},
        {"accept_edits", M::accept_edits},
        {"accept-edits", M::accept_edits},
        {"AcceptEdits", std::nullopt},
        {"ACCEPT_EDITS", std::nullopt},
        {"acceptedits", std::nullopt},
        {"accept edits", std::nullopt},
        {"Plan", std::nullopt},
        {"BYPASS", std::nullopt},
        {"plan ", std::nullopt},
        {" bypass", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, mode] : typed) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_team_permission_mode(text), mode);
    }
}

// ---- model catalogue -------------------------------------------------------------------------

TEST(ModelTier, LenientParserAndStrictWire) {
    // U+00A0, the no-break space, in UTF-8. It takes two bytes, so trimming byte by byte with an
    // ASCII test would leave it in place and the "smart" row would fail.
    const std::string nbsp = "\xc2\xa0";
    // The text is trimmed, compared without regard to case, and then matched against whole words,
    // so "fast model" and "fast-ish" give nothing. Trimming works on whole characters at both
    // ends, including those of three bytes. The keys are std::string and not string_view because
    // some rows are built with +, and a view would outlive the temporary it points to.
    const std::pair<std::string, std::optional<ModelTier>> typed[] = {
        {" fast ", ModelTier::fast},
        {"CHEAP", ModelTier::fast},
        {"small", ModelTier::fast},
        {"Default", ModelTier::balanced},
        {"medium", ModelTier::balanced},
        {"\tbalanced\n", ModelTier::balanced},
        {"MAX", ModelTier::deep},
        {nbsp + "smart" + nbsp, ModelTier::deep},
        {"\xe3\x80\x80large\xe2\x80\x83", ModelTier::deep}, // ideographic space, em space
        {"", std::nullopt},
        {"   ", std::nullopt},
        {nbsp, std::nullopt},
        {"quick", std::nullopt},
        {"fast-ish", std::nullopt},
        {"fast model", std::nullopt},
        {"f\xc3\xa4st", std::nullopt},
        {"\xc2", std::nullopt}, // a cut multi-byte character is not white space
    };
    for (const auto& [text, tier] : typed) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_model_tier(text), tier);
    }
    // "max" and "Fast" are both fine for parse_model_tier but not in JSON. Stored or transmitted
    // tiers must use one of the three lower-case names.
    EXPECT_EQ(error_of<ModelTier>(R"("max")"),
              "unknown variant `max`, expected one of `fast`, `balanced`, `deep`");
    EXPECT_EQ(error_of<ModelTier>(R"("Fast")"),
              "unknown variant `Fast`, expected one of `fast`, `balanced`, `deep`");
}

// Shows the difference between an optional field and a field with a default. context_window may be
// missing from an object and becomes null, but an array must hold a slot for it.
TEST(ModelInfo, DefaultsErrorsAndLists) {
    // An array of four stops at context_window, position 4, and not at source, position 5: being
    // optional does not let a position be skipped. An array of five has the null slot and fails at
    // source. Only recommended, the last field, can be left off the end, and it then becomes
    // false.
    const NamedCase cases[] = {
        {"required only, extra key",
         R"({"provider":"claude","id":"claude-opus-4","label":"Opus","tier":"deep",)"
         R"("source":"open_router","description":"big"})",
         R"({"provider":"claude","id":"claude-opus-4","label":"Opus","tier":"deep",)"
         R"("context_window":null,"source":"open_router","recommended":false})"},
        {"array of six", R"(["p","i","l","fast",4294967295,"config"])",
         R"({"provider":"p","id":"i","label":"l","tier":"fast","context_window":4294967295,)"
         R"("source":"config","recommended":false})"},
        {"array of five", R"(["p","i","l","fast",null])",
         "invalid length 5, expected struct ModelInfo with 7 elements"},
        {"array of four", R"(["p","i","l","fast"])",
         "invalid length 4, expected struct ModelInfo with 7 elements"},
        {"array of eight", R"(["p","i","l","fast",null,"config",true,1])",
         "invalid length 8, expected 7 elements in sequence"},
        {"no source", R"({"provider":"p","id":"i","label":"l","tier":"fast"})",
         "missing field `source`"},
        {"no provider and no id", R"({"label":"l"})", "missing field `provider`"},
        {"source without underscore",
         R"({"provider":"p","id":"i","label":"l","tier":"fast","source":"openrouter"})",
         "unknown variant `openrouter`, expected one of `provider`, `open_router`, `config`, "
         "`curated`"},
        {"recommended null",
         R"({"provider":"p","id":"i","label":"l","tier":"fast","source":"curated","recommended":null})",
         "invalid type: null, expected a boolean"},
        {"window negative", R"(["p","i","l","fast",-1,"config"])",
         "invalid value: integer `-1`, expected u32"},
        {"window too large", R"(["p","i","l","fast",4294967296,"config"])",
         "invalid value: integer `4294967296`, expected u32"},
        {"id twice", R"({"id":"a","id":"a"})", "duplicate field `id`"},
        {"a boolean", "true", "invalid type: boolean `true`, expected struct ModelInfo"},
    };
    expect_cases(std::begin(cases), std::end(cases), written_or_error<ModelInfo>);
    EXPECT_EQ(written_or_error<std::vector<ModelInfo>>("[]"), "[]");
    // The list must be a bare array. An object wrapping it under a "models" key is a type error
    // and is not unwrapped.
    EXPECT_EQ(written_or_error<std::vector<ModelInfo>>(R"({"models":[]})"),
              "invalid type: map, expected a sequence");
}

// ---- queued assignments and merge previews --------------------------------------------------

TEST(QueuedAssignment, DefaultsAndErrors) {
    // Between prompt and queued_at lie five fields with defaults. An array of two therefore passes
    // positions 2 to 6 and fails at queued_at, reporting length 7, while an empty array fails at
    // once on id and reports 0. Arrays shorter than eight cannot succeed, as the last field is
    // required. An error inside the nested agent comes out with its own wording.
    const NamedCase cases[] = {
        {"required only",
         ids(R"({"id":"@S","prompt":"fix it","queued_at":"2026-12-01T10:00:00Z"})"),
         ids(R"({"id":"@S","prompt":"fix it","name":null,"role":null,"agent":null,"tier":null,)"
             R"("permission_mode":null,"queued_at":"2026-12-01T10:00:00Z"})")},
        {"tier null, future key",
         ids(R"({"id":"@S","prompt":"p","tier":null,"future":{"a":1},)"
             R"("agent":{"kind":"custom","command":"c"},"permission_mode":"plan",)"
             R"("queued_at":"2026-12-01T10:00:00Z"})"),
         ids(R"({"id":"@S","prompt":"p","name":null,"role":null,)"
             R"("agent":{"kind":"custom","command":"c","args":null},"tier":null,)"
             R"("permission_mode":"plan","queued_at":"2026-12-01T10:00:00Z"})")},
        {"full array",
         ids(R"(["@S","p","w","tester",{"kind":"claude"},"fast","bypass","2026-12-01T10:00:00Z"])"),
         ids(R"({"id":"@S","prompt":"p","name":"w","role":"tester",)"
             R"("agent":{"kind":"claude","args":null,"model":null},"tier":"fast",)"
             R"("permission_mode":"bypass","queued_at":"2026-12-01T10:00:00Z"})")},
        {"unknown agent kind",
         ids(R"({"id":"@S","prompt":"p","agent":{"kind":"gemini"},"queued_at":"2026-12-01T10:00:00Z"})"),
         "unknown variant `gemini`, expected one of `claude`, `codex`, `open_code`, "
         "`open_router`, `copilot`, `llama`, `custom`"},
        {"array of two", ids(R"(["@S","p"])"),
         "invalid length 7, expected struct QueuedAssignment with 8 elements"},
        {"empty array", "[]", "invalid length 0, expected struct QueuedAssignment with 8 elements"},
        {"array of nine", ids(R"(["@S","p",null,null,null,null,null,"2026-12-01T10:00:00Z",null])"),
         "invalid length 9, expected 8 elements in sequence"},
        {"no queued_at", ids(R"({"id":"@S","prompt":"p"})"), "missing field `queued_at`"},
        {"prompt twice", ids(R"({"id":"@S","prompt":"p","prompt":"p"})"),
         "duplicate field `prompt`"},
    };
    expect_cases(std::begin(cases), std::end(cases), written_or_error<QueuedAssignment>);

    const auto good = ids(R"({"id":"@S","prompt":"p","queued_at":"2026-12-01T10:00:00Z"})");
    // The first two entries are valid and the third lacks its prompt. The error for that entry
    // replaces the whole result, so a caller does not receive the two good ones.
    EXPECT_EQ(error_of<std::vector<QueuedAssignment>>(
                  "[" + good + "," + good + "," +
                  ids(R"({"id":"@S","queued_at":"2026-12-01T10:00:00Z"}])")),
              "missing field `prompt`");
}

TEST(MergePreview, DefaultsAndErrors) {
    // name has a default, so an array of one moves on to branch at position 2 and reports length
    // 2. Four elements reach ahead_commits, the last required field, and the rest take defaults.
    // 18446744073709551615 is 2^64 - 1, and it must come back digit for digit, which a detour
    // through a double would spoil. 1.0 is refused although its value is whole.
    const NamedCase cases[] = {
        {"required only", ids(R"({"worker_session_id":"@S","branch":"team/w1","ahead_commits":3})"),
         ids(R"({"worker_session_id":"@S","name":null,"branch":"team/w1","ahead_commits":3,)"
             R"("changed_files":[],"conflicts":[],"merged":false,"error":null})")},
        {"array of four", ids(R"(["@S",null,"b",18446744073709551615])"),
         ids(R"({"worker_session_id":"@S","name":null,"branch":"b",)"
             R"("ahead_commits":18446744073709551615,"changed_files":[],"conflicts":[],)"
             R"("merged":false,"error":null})")},
        {"array of one", ids(R"(["@S"])"),
         "invalid length 2, expected struct MergePreview with 8 elements"},
        {"array of nine", ids(R"(["@S",null,"b",1,[],[],false,null,null])"),
         "invalid length 9, expected 8 elements in sequence"},
        {"conflicts null",
         ids(R"({"worker_session_id":"@S","branch":"b","ahead_commits":1,"conflicts":null})"),
         "invalid type: null, expected a sequence"},
        {"ahead negative", ids(R"({"worker_session_id":"@S","branch":"b","ahead_commits":-1})"),
         "invalid value: integer `-1`, expected u64"},
        {"ahead fractional", ids(R"({"worker_session_id":"@S","branch":"b","ahead_commits":1.0})"),
         "invalid type: floating point `1.0`, expected u64"},
        {"branch twice", ids(R"({"branch":"b","branch":"b"})"), "duplicate field `branch`"},
        {"no branch, no ahead", ids(R"({"worker_session_id":"@S"})"), "missing field `branch`"},
        {"null", "null", "invalid type: null, expected struct MergePreview"},
    };
    expect_cases(std::begin(cases), std::end(cases), written_or_error<MergePreview>);
}

// ---- roster members ---------------------------------------------------------------------------

TEST(TeamMember, DefaultsWrittenFormsAndErrors) {
    // Holds just the four required fields. The same member is given below as a map-style state and
    // as an array, and each form has to produce the one text in `written`.
    const auto bare =
        ids(R"({"session_id":"@S","is_leader":false,"agent":{"kind":"claude"},"state":"idle"})");
    const auto written =
        ids(R"({"session_id":"@S","is_leader":false,"name":null,"role":null,)"
            R"("agent":{"kind":"claude","args":null,"model":null},"model":null,"state":"idle",)"
            R"("branch":null,"working_dir":null,"started_at":null,"last_activity":null,)"
            R"("result":null,"permission_mode":"bypass","usage":null})");
    EXPECT_EQ(written_or_error<TeamMember>(bare), written);
    // Covers two things at once: state given as a single-key map, and usage given as null instead
    // of being left out. Neither may leave a trace in the output.
    EXPECT_EQ(written_or_error<TeamMember>(
                  ids(R"({"session_id":"@S","is_leader":false,"agent":{"kind":"claude"},)"
                      R"("state":{"idle":null},"usage":null})")),
              written);
    // state is the seventh field and the last required one, so the array can end there. The four
    // nulls and defaults before it need their slots.
    EXPECT_EQ(written_or_error<TeamMember>(
                  ids(R"(["@S",false,null,null,{"kind":"claude"},null,"idle"])")),
              written);
    auto m = read_text<TeamMember>(bare);
    ASSERT_TRUE(m);
    // The user-interface form holds the same values as `written` with the keys sorted, also inside
    // the nested agent. Nulls are kept here too.
    EXPECT_EQ(ui_text(*m),
              ids(R"({"agent":{"args":null,"kind":"claude","model":null},"branch":null,)"
                  R"("is_leader":false,"last_activity":null,"model":null,"name":null,)"
                  R"("permission_mode":"bypass","result":null,"role":null,"session_id":"@S",)"
                  R"("started_at":null,"state":"idle","usage":null,"working_dir":null})"));

    // This text is both input and expected output, so it has to follow the writer's key order,
    // down to the nested result and usage records. The usage figures agree with one another,
    // 120000 of 200000 being 60 percent, but the test only checks that they are carried through.
    const auto full =
        ids(R"({"session_id":"@S","is_leader":true,"name":"lead","role":"planner",)"
            R"("agent":{"kind":"codex","args":null,"model":"o3"},"model":"o3","state":"working",)"
            R"("branch":"main","working_dir":"/w","started_at":"2026-12-01T10:00:00Z",)"
            R"("last_activity":"2026-12-01T10:10:00Z","result":{"success":true,"result":"ok",)"
            R"("reported_at":"2026-12-01T10:09:00Z","reported_via":"explicit"},)"
            R"("permission_mode":"accept_edits","usage":{"context_tokens":120000,)"
            R"("context_window":200000,"context_window_source":"assumed","context_pct":60,)"
            R"("total_input_tokens":5000000,"total_output_tokens":40000,"turns":31}})");
    EXPECT_EQ(written_or_error<TeamMember>(full), full);

    // Required and defaulted fields alternate here. With two elements, name and role at positions
    // 2 and 3 are filled in and agent at position 4 is missing, so the length reported is 4. With
    // six, state at position 6 is the one missing. The "no agent" row supplies the other required
    // fields, so that agent alone can be the cause.
    const NamedCase cases[] = {
        {"state capitalised",
         ids(R"({"session_id":"@S","is_leader":false,"agent":{"kind":"claude"},"state":"Working"})"),
         "unknown variant `Working`, expected one of `working`, `idle`, `exited`, `unknown`"},
        {"no agent",
         ids(R"({"session_id":"@S","is_leader":false,"name":"n","role":"r","model":"m",)"
             R"("state":"idle","permission_mode":"plan"})"),
         "missing field `agent`"},
        {"permission_mode null",
         ids(R"({"session_id":"@S","is_leader":false,"agent":{"kind":"claude"},"state":"idle",)"
             R"("permission_mode":null})"),
         "invalid type: null, expected string or map"},
        {"array of six", ids(R"(["@S",false,null,null,{"kind":"claude"},null])"),
         "invalid length 6, expected struct TeamMember with 14 elements"},
        {"array of two", ids(R"(["@S",false])"),
         "invalid length 4, expected struct TeamMember with 14 elements"},
        {"array of fifteen",
         ids(R"(["@S",false,null,null,{"kind":"claude"},null,"idle",null,null,null,null,null,)"
             R"("bypass",null,0])"),
         "invalid length 15, expected 14 elements in sequence"},
        {"a string", R"("m")", "invalid type: string \"m\", expected struct TeamMember"},
    };
    expect_cases(std::begin(cases), std::end(cases),
                 [](const std::string& t) { return error_of<TeamMember>(t); });
}

TEST(MemberUsage, RangesAndForms) {
    // The limits row puts the largest value into each of three integer widths: 2^64 - 1, 2^32 - 1
    // and 255. context_pct is bounded by its byte, not by 100, so code that draws it must not
    // assume a real percentage. The 256 and 2^32 rows are one step over and must fail instead of
    // wrapping to 0.
    const NamedCase cases[] = {
        {"required only",
         R"({"context_tokens":1,"total_input_tokens":2,"total_output_tokens":3,"turns":4})",
         R"({"context_tokens":1,"context_window":null,"context_window_source":null,)"
         R"("context_pct":null,"total_input_tokens":2,"total_output_tokens":3,"turns":4})"},
        {"limits", R"([18446744073709551615,4294967295,"reported",255,0,0,0])",
         R"({"context_tokens":18446744073709551615,"context_window":4294967295,)"
         R"("context_window_source":"reported","context_pct":255,"total_input_tokens":0,)"
         R"("total_output_tokens":0,"turns":0})"},
        {"pct 256", R"([0,null,null,256,0,0,0])", "invalid value: integer `256`, expected u8"},
        {"window 2^32", R"([0,4294967296,null,null,0,0,0])",
         "invalid value: integer `4294967296`, expected u32"},
        {"source capitalised", R"([0,null,"Reported",null,0,0,0])",
         "unknown variant `Reported`, expected `reported` or `assumed`"},
        {"array of six", R"([0,null,null,null,0,0])",
         "invalid length 6, expected struct MemberUsage with 7 elements"},
        {"array of eight", R"([0,null,null,null,0,0,0,0])",
         "invalid length 8, expected 7 elements in sequence"},
        {"no turns", R"({"context_tokens":1,"total_input_tokens":2,"total_output_tokens":3})",
         "missing field `turns`"},
    };
    expect_cases(std::begin(cases), std::end(cases), written_or_error<MemberUsage>);
}

// ---- team chat and inbox ---------------------------------------------------------------------

TEST(TeamChatMessage, ArrayFormTakesNoDefaults) {
    // to_session_id may be absent from an object, but an array must give it a slot, with null for
    // no recipient. If it is left out, the later values move up by one and "hi" is read as the
    // recipient's UUID, hence the complaint about `h` at 1. Four elements with the null in place
    // get as far as sent_at, position 4.
    const NamedCase cases[] = {
        {"no recipient",
         ids(R"({"id":"@S","from_session_id":"@T","payload":"hi","sent_at":"2026-12-01T10:00:00Z"})"),
         ids(R"({"id":"@S","from_session_id":"@T","to_session_id":null,"payload":"hi",)"
             R"("sent_at":"2026-12-01T10:00:00Z"})")},
        {"recipient null",
         ids(R"({"id":"@S","from_session_id":"@T","to_session_id":null,"payload":"hi","sent_at":"2026-12-01T10:00:00Z"})"),
         ids(R"({"id":"@S","from_session_id":"@T","to_session_id":null,"payload":"hi",)"
             R"("sent_at":"2026-12-01T10:00:00Z"})")},
        {"array of five", ids(R"(["@S","@T","@S","hi","2026-12-01T10:00:00Z"])"),
         ids(R"({"id":"@S","from_session_id":"@T","to_session_id":"@S","payload":"hi",)"
             R"("sent_at":"2026-12-01T10:00:00Z"})")},
        {"array of four", ids(R"(["@S","@T",null,"hi"])"),
         "invalid length 4, expected struct TeamChatMessage with 5 elements"},
        {"recipient left out", ids(R"(["@S","@T","hi","2026-12-01T10:00:00Z"])"),
         "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` "
         "followed by [0-9a-fA-F-], found `h` at 1"},
        {"array of six", ids(R"(["@S","@T",null,"hi","2026-12-01T10:00:00Z",null])"),
         "invalid length 6, expected 5 elements in sequence"},
        {"payload null", ids(R"({"id":"@S","from_session_id":"@T","payload":null})"),
         "invalid type: null, expected a string"},
        {"no sent_at", ids(R"({"id":"@S","from_session_id":"@T","payload":"p"})"),
         "missing field `sent_at`"},
        {"a number", "3", "invalid type: integer `3`, expected struct TeamChatMessage"},
    };
    expect_cases(std::begin(cases), std::end(cases), written_or_error<TeamChatMessage>);
}

TEST(InboxEntry, AllFieldsRequired) {
    // With no optional or defaulted field, an array must have exactly four elements. Object keys
    // may come in a different order and are rewritten with seq first; the unknown "x" is dropped.
    // A seq of 0 is valid, and the text "1" is not converted to a number. With two fields missing,
    // payload is named because it is declared before delivered_at.
    const NamedCase cases[] = {
        {"object",
         ids(R"({"delivered_at":"2026-12-01T10:00:00Z","payload":"p","from_session_id":"@T","seq":7,"x":null})"),
         ids(R"({"seq":7,"from_session_id":"@T","payload":"p","delivered_at":"2026-12-01T10:00:00Z"})")},
        {"array", ids(R"([0,"@T","p","2026-12-01T10:00:00Z"])"),
         ids(R"({"seq":0,"from_session_id":"@T","payload":"p","delivered_at":"2026-12-01T10:00:00Z"})")},
        {"array of three", ids(R"([0,"@T","p"])"),
         "invalid length 3, expected struct InboxEntry with 4 elements"},
        {"array of five", ids(R"([0,"@T","p","2026-12-01T10:00:00Z",0])"),
         "invalid length 5, expected 4 elements in sequence"},
        {"seq negative", ids(R"([-1,"@T","p","2026-12-01T10:00:00Z"])"),
         "invalid value: integer `-1`, expected u64"},
        {"seq fractional", ids(R"([0.5,"@T","p","2026-12-01T10:00:00Z"])"),
         "invalid type: floating point `0.5`, expected u64"},
        {"seq text", ids(R"(["1","@T","p","2026-12-01T10:00:00Z"])"),
         "invalid type: string \"1\", expected u64"},
        {"no payload, no delivered_at", ids(R"({"seq":1,"from_session_id":"@T"})"),
         "missing field `payload`"},
        {"seq twice", R"({"seq":1,"seq":1})", "duplicate field `seq`"},
    };
    expect_cases(std::begin(cases), std::end(cases), written_or_error<InboxEntry>);
}

} // namespace
} // namespace zuvo::protocol
