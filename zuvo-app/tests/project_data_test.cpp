/*
 * Checks a store that keeps per-project usage counts, command usage and runners in one JSON file.
 * Most tests write through the store or plant a file by hand, then read the result back through
 * the store or as raw text. Entries are cleaned on the way in and on the way out, with a plain
 * load leaving the file as it was. A file that cannot be parsed is moved aside and an empty state
 * returned. The remaining tests cover where the file lives, its permissions, parallel writers and
 * how a save replaces the old file.
 */
#include "local/project_data.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

namespace zuvo::app {
namespace project_data_test {

using testing::FakeHost;
using testing::TempDir;
namespace fs = std::filesystem;

// The store is constructed from dir and host, and host from fake, so the members must stay
// declared in this order. The fixture creates neither the cfg directory nor the file, so a test
// begins with nothing stored.
class ProjectDataTest : public ::testing::Test {
protected:
    ProjectDataTest() : store(dir / "cfg/project-ui-state.json", host) {}
    TempDir dir;
    FakeHost fake;
    Host host = fake.host();
    ProjectUiStateStore store;
};

TEST_F(ProjectDataTest, ProductionPathSitsBesideTheProfiles) {
    fake.home = "/home/u";
    EXPECT_EQ(ProjectUiStateStore::production(fake.host()).path(),
              "/home/u/.config/zuvo/project-ui-state.json");
    // The state file goes into the directory of the profiles file but keeps its own name;
    // "profiles-x" has no influence on it.
    fake.env["KEPMAR_PROFILES_PATH"] = "/p/profiles-x.json";
    EXPECT_EQ(ProjectUiStateStore::production(fake.host()).path(), "/p/project-ui-state.json");
    // The profiles variable is still set, so this shows that the explicit path wins over it.
    fake.env["ZUVO_PROJECT_UI_STATE_PATH"] = "/q/ui.json";
    EXPECT_EQ(ProjectUiStateStore::production(fake.host()).path(), "/q/ui.json");
}

TEST_F(ProjectDataTest, FirstRecordCreatesTheFileInItsLayout) {
    EXPECT_TRUE(store.load_project_usage().empty());
    auto e = store.record_project_usage("p", 1234);
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, (ProjectUsageEntry{1, 1234}));
    // Compared as exact text: two-space indentation, keys in alphabetical order, unused sections
    // written as empty objects and no newline at the end.
    EXPECT_EQ(testing::slurp(store.path()), R"({
  "command_usage": {},
  "project_usage": {
    "p": {
      "count": 1,
      "last_used_at_ms": 1234
    }
  },
  "runners": {}
})");
}

TEST_F(ProjectDataTest, CountStopsAtTheLargestValue) {
    ProjectUiState s;
    // One more use would wrap a plain 64-bit increment round to 0. The count stays at its maximum
    // instead, while the time still moves from 1 to 99.
    s.project_usage["p"] = {std::numeric_limits<std::uint64_t>::max(), 1};
    ASSERT_TRUE(store.save_all(s));
    auto e = store.record_project_usage("p", 99);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->count, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(e->last_used_at_ms, 99u);
}

TEST_F(ProjectDataTest, ForgettingAnUnknownProjectWritesNothing) {
    ASSERT_TRUE(store.forget_project_usage("nobody"));
    EXPECT_FALSE(fs::exists(store.path()));
    ASSERT_TRUE(store.record_project_usage("p", 1));
    // One of the two flags has to be true, or the runner would be dropped on saving and the check
    // at the end would have nothing to find.
    ASSERT_TRUE(store.save_project_runners("p", {{"r", "", "make", "", true, false}}));
    ASSERT_TRUE(store.forget_project_usage("p"));
    EXPECT_TRUE(store.load_project_usage().empty());
    EXPECT_EQ(store.load_project_runners("p").size(), 1u); // runners are not touched
}

// " ls " with 2 and "ls" with 3 become one entry of 5, flagged because one of them was. Trimming
// also removes the ideographic space and the tab, but the double space inside "git  status" stays,
// and blank text is dropped. Case matters, so "LS" is separate, and its sum stops at the maximum.
// The result is in byte order: capitals first, then g, then l.
TEST(Sanitize, CommandsMergeByTrimmedText) {
    auto out = sanitize_entries({{" ls ", 2, false},
                                 {"ls", 3, true},
                                 {"   ", 9, false},
                                 {"\xe3\x80\x80git  status\t", 1, false},
                                 {"LS", std::numeric_limits<std::uint64_t>::max(), false},
                                 {"LS", 5, false}});
    EXPECT_EQ(out, (std::vector<ProjectCommandUsageEntry>{
                       {"LS", std::numeric_limits<std::uint64_t>::max(), false},
                       {"git  status", 1, false},
                       {"ls", 5, true}}));
}

// Ids are trimmed before they are compared, so " a " replaces "a" entirely, flags included. "b"
// has neither flag, "c" a blank command and " " a blank id, so all three go. An empty label is
// accepted, and the result is sorted by id, which puts "0" first.
TEST(Sanitize, RunnersKeepTheLastOfAnIdAndNeedCustomOrPinned) {
    auto out = sanitize_runners({{"a", "first", "make", "", true, false},
                                 {" a ", "second", " make test ", " /w ", false, true},
                                 {"b", "plain", "run", "", false, false},
                                 {"c", "", "  ", "", true, true},
                                 {" ", "x", "y", "", true, true},
                                 {"0", "", "z", "", true, false}});
    EXPECT_EQ(out,
              (std::vector<ProjectRunnerEntry>{{"0", "", "z", "", true, false},
                                               {"a", "second", "make test", "/w", false, true}}));
}

TEST_F(ProjectDataTest, SavingAnEmptyListRemovesTheProject) {
    ASSERT_TRUE(store.save_project_runners("p", {{"a", "", "make", "", true, false}}));
    ASSERT_TRUE(store.save_project_command_usage("p", {{"ls", 1, false}}));
    // The list is not empty as passed, but its single runner has neither flag and is cleaned away.
    // What remains is empty, and that removes the project just as the literal empty list does for
    // the commands.
    ASSERT_TRUE(store.save_project_runners("p", {{"b", "", "run", "", false, false}}));
    ASSERT_TRUE(store.save_project_command_usage("p", {}));
    auto s = store.load_all();
    EXPECT_FALSE(s.runners.contains("p"));
    EXPECT_FALSE(s.command_usage.contains("p"));
}

// The file holds command lines, so it is written 0600 even over a file that was readable by all.
TEST_F(ProjectDataTest, TheFileHoldingCommandLinesIsPrivate) {
    fs::create_directories(store.path().parent_path());
    testing::spit(store.path(), "{}");
    // Set explicitly so that the starting mode does not depend on the umask of the test run.
    fs::permissions(store.path(), fs::perms(0644));
    ASSERT_TRUE(store.save_project_command_usage("p", {{"make deploy", 1, false}}));
    EXPECT_EQ(testing::mode_of(store.path()), 0600u);
    EXPECT_NE(testing::slurp(store.path()).find("make deploy"), std::string::npos);
}

// The two spellings of "ls" come back merged with a count of 2, while the file must still hold
// both, byte for byte.
TEST_F(ProjectDataTest, LoadCleansWithoutWriting) {
    const std::string text =
        R"({"command_usage":{"p":[{"command":" ls ","count":1},{"command":"ls","count":1}]}})";
    testing::spit(store.path(), text);
    EXPECT_EQ(store.load_project_command_usage("p"),
              (std::vector<ProjectCommandUsageEntry>{{"ls", 2, false}}));
    EXPECT_EQ(testing::slurp(store.path()), text);
}

TEST_F(ProjectDataTest, ReadingIsLenientAboutAbsenceAndStrictAboutTheRest) {
    struct Case {
        const char* name;
        const char* text;
        bool readable;
    };
    // Missing sections, unknown top-level keys and absent project usage fields are accepted, but a
    // runner needs its label and a command its count. A repeated project id is a repeated map key
    // and the later one wins; a repeated field name, at the top or inside an entry, makes the
    // whole file unreadable.
    const Case cases[] = {
        {"empty object", "{}", true},
        {"missing usage fields and trailing space",
         R"({"project_usage":{"p":{}},"other":1})"
         "\n\t ",
         true},
        {"project id twice: the later counts",
         R"({"project_usage":{"p":{"count":1},"p":{"count":2}}})", true},
        {"runner without label", R"({"runners":{"p":[{"id":"a","command":"c"}]}})", false},
        {"command usage without count", R"({"command_usage":{"p":[{"command":"c"}]}})", false},
        {"key twice in an entry", R"({"project_usage":{"p":{"count":1,"count":2}}})", false},
        {"top-level key twice", R"({"runners":{},"runners":{}})", false},
        {"wrong type", R"({"project_usage":{"p":{"count":"1"}}})", false},
        {"trailing text", "{} x", false},
        {"not JSON", "{", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A directory of its own for each case, so the search below cannot find a file set aside
        // by an earlier one.
        TempDir d;
        ProjectUiStateStore s(d / "ui.json", host);
        testing::spit(s.path(), c.text);
        auto state = s.load_all();
        EXPECT_EQ(fs::exists(s.path()), c.readable);
        if (!c.readable) {
            EXPECT_EQ(state, ProjectUiState{});
            // The unreadable file was moved aside, not lost.
            bool found = false;
            // The name continues after "corrupt-" with a part the test does not fix, so the file
            // is found by its prefix and recognised by its unchanged contents.
            for (const auto& e : fs::directory_iterator(d.path()))
                found = found || (e.path().filename().string().starts_with("ui.json.corrupt-") &&
                                  testing::slurp(e.path()) == c.text);
            EXPECT_TRUE(found);
        }
    }
    TempDir d;
    ProjectUiStateStore s(d / "ui.json", host);
    testing::spit(s.path(), R"({"project_usage":{"p":{"count":1},"p":{"count":2}}})");
    EXPECT_EQ(s.load_project_usage().at("p").count, 2u);
}

TEST_F(ProjectDataTest, ConcurrentWritersLoseNothing) {
    std::vector<std::thread> threads;
    // Eight threads record five uses each, every thread for its own project but all in the same
    // file. If two writers read the same old state, the later save would erase the other's update,
    // leaving a project missing or a count below 5.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 5; ++k)
                ASSERT_TRUE(store.record_project_usage("p" + std::to_string(i), k));
        });
    for (auto& t : threads)
        t.join();
    auto usage = store.load_project_usage();
    ASSERT_EQ(usage.size(), 8u);
    for (const auto& [id, e] : usage)
        EXPECT_EQ(e.count, 5u) << id;
}

TEST_F(ProjectDataTest, SaveErrorsCarryTheirTexts) {
    // A regular file where a directory is needed makes creating the parent directory fail, and the
    // error names that directory.
    testing::spit(dir / "blocker", "a file");
    ProjectUiStateStore under_file(dir / "blocker/sub/ui.json", host);
    auto r = under_file.save_all({});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed to create " + (dir / "blocker/sub").string());

    ASSERT_TRUE(store.save_all({}));
    const fs::path link = dir / "old";
    // The hard link shares the file's contents under a second name. Writing in place would change
    // what both names show; replacing the file leaves the link with the old text.
    fs::create_hard_link(store.path(), link);
    const std::string before = testing::slurp(store.path());
    ASSERT_TRUE(store.record_project_usage("p", 1));
    // The file was replaced, not rewritten: the old name still holds the old text.
    EXPECT_EQ(testing::slurp(link), before);
    EXPECT_NE(testing::slurp(store.path()), before);
}

} // namespace
} // namespace zuvo::app
