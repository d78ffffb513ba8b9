// Worktree records: object and array forms, lists, and the exact reading errors.
#include "read_helpers.hpp"

#include <zuvo/protocol/worktree.hpp>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <cctype>
#include <vector>

namespace zuvo::protocol {
namespace worktree_test {

using namespace testing;

// A template, not yet valid input: `ids` must replace @S and @T with real ids first. Its keys
// stand in the writer's order, so the expanded text can be compared directly with `to_json`
// output.
const std::string worktree =
    R"({"path":"/srv/zuvo/wt/feat-login","project_id":"@S","branch":"team/feat-login",)"
    R"("base_sha":"4f2a9c1","head_sha":"9e0d7b3","dirty":true,"team_id":"@T",)"
    R"("created_at":"2026-12-01T10:00:00Z"})";

TEST(WorktreeInfo, ReadsEitherFormInAnyKeyOrderAndWritesEveryKey) {
    const auto written = ids(worktree);
    auto w = read_text<WorktreeInfo>(written);
    ASSERT_TRUE(w) << w.error().message;
    EXPECT_EQ(w->branch, "team/feat-login");
    EXPECT_TRUE(w->dirty);
    // @T expands to `sid2`, while the project's @S stands for `sid`.
    EXPECT_EQ(w->team_id, parse_uuid(sid2).value());
    EXPECT_EQ(to_json(*w), written);

    // Reverse key order, an unknown key, upper-case hex: the same record, written in lower case.
    std::string upper(sid);
    // `toupper` is undefined for negative values, so the character goes through `unsigned char`
    // first.
    for (auto& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The upper-case id is spliced in directly in place of @S; `ids` only has @T left to replace.
    const auto reversed = ids(
        R"({"locked":true,"created_at":"2026-12-01T10:00:00Z","team_id":"@T","dirty":true,)"
        R"("head_sha":"9e0d7b3","base_sha":"4f2a9c1","branch":"team/feat-login","project_id":")" +
        upper + R"(","path":"/srv/zuvo/wt/feat-login"})");
    // Comparing with the first record shows that neither key order, the unknown `locked` key nor
    // the case of the hex digits leaves a trace in the value.
    EXPECT_EQ(read_text<WorktreeInfo>(reversed).value(), *w);

    // Values stand in the same order as the written keys, with the team seventh and the creation
    // time last.
    auto a = read_text<WorktreeInfo>(
        ids(R"(["/srv/zuvo/wt/feat-login","@S","team/feat-login","4f2a9c1","9e0d7b3",true,"@T",)"
            R"("2026-12-01T10:00:00Z"])"));
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(*a, *w);
}

// Absent and null read as the same value, but the writer always spells the key out, between
// `dirty` and `created_at`.
TEST(WorktreeInfo, TeamAbsentOrNullIsNoneAndWrittenAsNull) {
    const auto no_team =
        ids(R"({"path":"/p","project_id":"@S","branch":"main","base_sha":"a",)"
            R"("head_sha":"b","dirty":false,"created_at":"2026-12-01T10:00:00Z"})");
    auto w = read_text<WorktreeInfo>(no_team);
    ASSERT_TRUE(w) << w.error().message;
    EXPECT_EQ(w->team_id, std::nullopt);
    const auto written = ids(R"({"path":"/p","project_id":"@S","branch":"main","base_sha":"a",)"
                             R"("head_sha":"b","dirty":false,"team_id":null,)"
                             R"("created_at":"2026-12-01T10:00:00Z"})");
    EXPECT_EQ(to_json(*w), written);
    // Reads the explicit null back and must get the record that came from the text without the
    // key.
    EXPECT_EQ(read_text<WorktreeInfo>(written).value(), *w);
    // The UI text has its keys in alphabetical order, unlike `to_json`, so the two outputs cannot
    // share an expected string.
    EXPECT_EQ(ui_text(*w), ids(R"({"base_sha":"a","branch":"main",)"
                               R"("created_at":"2026-12-01T10:00:00Z","dirty":false,)"
                               R"("head_sha":"b","path":"/p","project_id":"@S","team_id":null})"));
}

TEST(WorktreeInfo, ReadingErrors) {
    const std::string full = worktree;
    // Erasing may move another member into the gap, which does no harm because key order is free.
    // A misspelled key would erase nothing, and the row would then read as "<ok>".
    auto without = [&](std::string_view key) {
        auto o = boost::json::parse(ids(full)).as_object();
        o.erase(key);
        return boost::json::serialize(o);
    };
    // Inserts before the closing brace, so the key comes last and repeats the one already there.
    // `value` is raw JSON: a string must bring its own quotes.
    auto with = [&](std::string_view key, std::string_view value) {
        auto text = ids(full);
        text.insert(text.size() - 1, ",\"" + std::string(key) + "\":" + std::string(value));
        return text;
    };
    // The team is optional in an object, but the array form needs its place filled: six values
    // stop at the team, and seven at the required creation time after it. A repeated `team_id` is
    // a duplicate even when the second value is null. The position in the UUID error counts from
    // 1, so the `n` of "nope" is at 1.
    const NamedCase cases[] = {
        {"empty object", "{}", "missing field `path`"},
        {"no project", without("project_id"), "missing field `project_id`"},
        {"no branch", without("branch"), "missing field `branch`"},
        {"no base", without("base_sha"), "missing field `base_sha`"},
        {"no head", without("head_sha"), "missing field `head_sha`"},
        {"only dirty missing", without("dirty"), "missing field `dirty`"},
        {"no created_at", without("created_at"), "missing field `created_at`"},
        {"path twice", with("path", R"("/q")"), "duplicate field `path`"},
        {"team twice", with("team_id", "null"), "duplicate field `team_id`"},
        {"created twice", with("created_at", R"("2026-12-01T10:00:00Z")"),
         "duplicate field `created_at`"},
        {"seven values", ids(R"(["/p","@S","main","a","b",false,null])"),
         "invalid length 7, expected struct WorktreeInfo with 8 elements"},
        {"team not left off", ids(R"(["/p","@S","main","a","b",false])"),
         "invalid length 6, expected struct WorktreeInfo with 8 elements"},
        {"nine values", ids(R"(["/p","@S","main","a","b",false,null,"2026-12-01T10:00:00Z",1])"),
         "invalid length 9, expected 8 elements in sequence"},
        {"a string", R"("wt")", "invalid type: string \"wt\", expected struct WorktreeInfo"},
        {"bad project", ids(R"(["/p","nope","main","a","b",false,null,"2026-12-01T10:00:00Z"])"),
         "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` "
         "followed by [0-9a-fA-F-], found `n` at 1"},
        {"bad created", ids(R"(["/p","@S","main","a","b",false,null,"2026-12-01"])"),
         "premature end of input"},
        {"numeric created", ids(R"(["/p","@S","main","a","b",false,null,1700000000])"),
         "invalid type: integer `1700000000`, expected an RFC 3339 formatted date and time "
         "string"},
        {"dirty as text", ids(R"(["/p","@S","main","a","b","yes",null,"2026-12-01T10:00:00Z"])"),
         "invalid type: string \"yes\", expected a boolean"},
    };
    for (const auto& c : cases) {
        // Traces the row's name, as the generated texts are long and much alike.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of<WorktreeInfo>(c.text), c.expected);
    }
}

TEST(WorktreeInfo, ListsReadWholeOrNotAtAll) {
    auto empty = read_text<std::vector<WorktreeInfo>>("[]");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(to_json(*empty), "[]");

    // The same record twice must stay two elements.
    auto two = read_text<std::vector<WorktreeInfo>>(ids("[" + worktree + "," + worktree + "]"));
    ASSERT_TRUE(two) << two.error().message;
    EXPECT_EQ(to_json(*two), ids("[" + worktree + "," + worktree + "]"));

    // The first element is complete, yet the whole read fails with the second one's error. That
    // element has `path`, so the next required field, `project_id`, is the one named.
    EXPECT_EQ(error_of<std::vector<WorktreeInfo>>(ids("[" + worktree + R"(,{"path":"/p"}])")),
              "missing field `project_id`");
    // A lone record is not accepted as a list of one.
    EXPECT_EQ(error_of<std::vector<WorktreeInfo>>(ids(worktree)),
              "invalid type: map, expected a sequence");
}

} // namespace
} // namespace zuvo::protocol
