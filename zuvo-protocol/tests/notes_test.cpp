// Notes search hits, vault settings, synchronisation direction and OpenRouter settings.
#include "record_cases.hpp"

#include <zuvo/protocol/notes.hpp>
#include <zuvo/protocol/open_router.hpp>

#include <gtest/gtest.h>

namespace zuvo::protocol {
namespace notes_test {

using testing::Case;
using testing::error_of;
using testing::read_text;

TEST(NoteSearchHit, ContextListsAndRanges) {
    // `score` is not a field of the record. The read still succeeds, since unknown keys are
    // skipped, and the rewritten text further down no longer holds it.
    auto h = read_text<NoteSearchHit>(
        R"({"path":"daily/2026-12-01.md","line":4,"column":9,"line_text":"- [ ] call zuvo",)"
        R"("before":["# Today","","## Calls"],"after":[],"score":0.93})");
    ASSERT_TRUE(h) << h.error().message;
    // The blank line inside `before` has to stay an element of its own, and `after` arrives as an
    // empty list.
    EXPECT_EQ(
        *h, (NoteSearchHit{
                "daily/2026-12-01.md", 4, 9, "- [ ] call zuvo", {"# Today", "", "## Calls"}, {}}));
    EXPECT_EQ(to_json(*h), R"({"path":"daily/2026-12-01.md","line":4,"column":9,)"
                           R"("line_text":"- [ ] call zuvo","before":["# Today","","## Calls"],)"
                           R"("after":[]})");

    // In the array form the values go by position: path, line, column, line_text, before, after.
    // 4294967295 is the largest u32 and passes, while one more is refused with the number quoted.
    // Five values fail with the count found, 5, because neither list has a default; the object
    // form likewise reports a missing `after`. `<ok>` is the outcome expected of a successful
    // read.
    const Case cases[] = {
        {R"(["p",4294967295,1,"t",[],[]])", "<ok>"},
        {R"(["p",4294967296,1,"t",[],[]])", "invalid value: integer `4294967296`, expected u32"},
        {R"(["p",1,-1,"t",[],[]])", "invalid value: integer `-1`, expected u32"},
        {R"(["p",1,1,"t",[]])", "invalid length 5, expected struct NoteSearchHit with 6 elements"},
        {R"({"path":"p","line":1,"column":1,"line_text":"t","before":[1],"after":[]})",
         "invalid type: integer `1`, expected a string"},
        {R"({"path":"p","line":1,"column":1,"line_text":"t","before":"x","after":[]})",
         "invalid type: string \"x\", expected a sequence"},
        {R"({"path":"p","line":1,"column":1,"line_text":"t","before":[]})",
         "missing field `after`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(error_of<NoteSearchHit>(c.json), c.expected);
    }
    // An empty map is not taken for an empty list: the container's own type is checked.
    EXPECT_EQ(error_of<std::vector<NoteSearchHit>>("{}"), "invalid type: map, expected a sequence");
}

TEST(NotesSettings, OptionalTextsAndRequiredFlags) {
    // Holds the seven required keys only, so the five optional texts must come back as none
    // without an error.
    const std::string required_only =
        R"({"configured":true,"enabled":false,"resolved_dir":"/home/ana/notes",)"
        R"("access_key_set":true,"secret_key_set":false,"sync_interval_secs":300,)"
        R"("sync_enabled":false})";
    auto s = read_text<NotesSettings>(required_only);
    // ASSERT ends the test here on failure, because the lines below dereference `s`.
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->local_dir, std::nullopt);
    EXPECT_EQ(s->user, std::nullopt);
    EXPECT_EQ(s->bucket, std::nullopt);
    EXPECT_EQ(s->endpoint, std::nullopt);
    EXPECT_EQ(s->region, std::nullopt);
    EXPECT_TRUE(s->access_key_set);
    EXPECT_EQ(s->sync_interval_secs, 300u);
    // Written whole: all twelve keys, the absent texts as null.
    EXPECT_EQ(to_json(*s),
              R"({"configured":true,"enabled":false,"local_dir":null,"user":null,)"
              R"("resolved_dir":"/home/ana/notes","bucket":null,"endpoint":null,"region":null,)"
              R"("access_key_set":true,"secret_key_set":false,"sync_interval_secs":300,)"
              R"("sync_enabled":false})");

    // All twelve values by position, with the optional texts filled in. The interval is the
    // largest 64-bit unsigned number, which would be lost if it passed through a signed integer or
    // a double.
    auto full = read_text<NotesSettings>(
        R"([true,true,"~/vault","ana","/home/ana/vault","notes","https://s3.example.test",)"
        R"("eu-1",true,true,18446744073709551615,true])");
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(full->user, "ana");
    EXPECT_EQ(full->region, "eu-1");
    EXPECT_EQ(full->sync_interval_secs, 18446744073709551615ull);

    // A wrong value is reported as soon as it is met, so `configured` given as 1 hides the keys
    // missing after it. A second `user` is a duplicate although the first was null, so having seen
    // a key is tracked apart from its value. The two-element array stops at index 2: `local_dir`
    // may be left out of an object but not of an array, unlike `user` at index 3.
    const Case cases[] = {
        {R"({"configured":true,"enabled":false,"access_key_set":true,"secret_key_set":false,)"
         R"("sync_interval_secs":300,"sync_enabled":false})",
         "missing field `resolved_dir`"},
        {R"({"configured":true,"enabled":false,"resolved_dir":"d","access_key_set":true,)"
         R"("secret_key_set":false,"sync_enabled":false})",
         "missing field `sync_interval_secs`"},
        {R"({"configured":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"configured":true,"user":null,"local_dir":null,"user":"x"})",
         "duplicate field `user`"},
        // The default of `user` never applies in the array form: required fields follow it.
        {R"([true,false,null,null,"d",null,null,null,true,false,300])",
         "invalid length 11, expected struct NotesSettings with 12 elements"},
        // `user` may be left off but `resolved_dir` after it may not: the position is 4.
        {R"([true,false,null])",
         "invalid length 4, expected struct NotesSettings with 12 elements"},
        {R"([true,false])", "invalid length 2, expected struct NotesSettings with 12 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(error_of<NotesSettings>(c.json), c.expected);
    }
}

TEST(NotesSyncDirection, ExactTexts) {
    // Reading and writing are each tried with a different variant. Names match case and all, so
    // `Push` is refused although `push` exists, and the message then lists the three accepted
    // names.
    auto d = read_text<NotesSyncDirection>(R"("both")");
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ(*d, NotesSyncDirection::both);
    EXPECT_EQ(to_json(NotesSyncDirection::pull), R"("pull")");
    EXPECT_EQ(error_of<NotesSyncDirection>(R"("Push")"),
              "unknown variant `Push`, expected one of `pull`, `push`, `both`");
}

TEST(OpenRouterSettings, SourceDefaultsToNoneAndIsAlwaysWritten) {
    // A source left out and a source of null mean the same when read; writing always picks the
    // explicit null.
    auto s = read_text<OpenRouterSettings>(R"({"api_key_set":false})");
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->api_key_source, std::nullopt);
    EXPECT_EQ(to_json(*s), R"({"api_key_set":false,"api_key_source":null})");

    auto full = read_text<OpenRouterSettings>(R"([true,"environment"])");
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(full->api_key_source, OpenRouterApiKeySource::environment);
    EXPECT_EQ(to_json(*full), R"({"api_key_set":true,"api_key_source":"environment"})");

    // The source is the last field and has a default, so an array with the flag alone is complete,
    // whereas an empty one fails at index 0. A surplus element has its own message, giving the
    // full length found, 3, against the 2 allowed. With just two variants the unknown-variant text
    // joins them by `or` instead of `expected one of`.
    const Case cases[] = {
        {R"([true])", "<ok>"},
        {R"({"api_key_set":true,"api_key_source":null})", "<ok>"},
        {R"([])", "invalid length 0, expected struct OpenRouterSettings with 2 elements"},
        {R"([true,"config",1])", "invalid length 3, expected 2 elements in sequence"},
        {R"({"api_key_set":true,"api_key_source":"Config"})",
         "unknown variant `Config`, expected `config` or `environment`"},
        {R"({"api_key_source":"config"})", "missing field `api_key_set`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(error_of<OpenRouterSettings>(c.json), c.expected);
    }
}

} // namespace
} // namespace zuvo::protocol
