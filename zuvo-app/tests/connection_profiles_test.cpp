// The profile commands: insert or replace by name, the default mark, legacy address lists,
// renaming with its three refusals, deleting every profile of a name, and failed writes.
#include "commands/connection_commands.hpp"

#include "support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

namespace zuvo::app::commands {
namespace connection_profiles_test {

namespace asio = boost::asio;
using testing::FakeHost;
using testing::TempDir;

// Runs the save, rename, delete and list commands as coroutines against a profile list in memory
// and a profiles file in a temporary folder. The fixture starts each case with a (the default), b
// and c; run() plays one command to its end, then names() shows the list in memory and
// file_names() the one on disk, so that a case can tell the two apart. The context holds the same
// state object as the fixture, so later commands of a case build on the results of earlier ones.
ConnectionProfile named(std::string name, bool is_default = false) {
    ConnectionProfile p;
    p.name = std::move(name);
    p.token = "t-" + p.name;
    p.is_default = is_default;
    return p;
}

class ProfileCommands : public ::testing::Test {
protected:
    TempDir tmp;
    FakeHost fake;
    std::shared_ptr<AppState> state = std::make_shared<AppState>(std::vector<ConnectionProfile>{});
    CommandContext ctx;

    void SetUp() override {
        fake.home = tmp.path();
        // Set before the host is built on the next line, so that the commands write inside the
        // temporary folder.
        fake.env["ZUVO_PROFILES_PATH"] = (tmp / "profiles.json").string();
        ctx = CommandContext{state, std::make_shared<const Host>(fake.host())};
        state->replace_profiles({named("a", true), named("b"), named("c")});
    }

    // Each call has its own io_context. The completion handler runs inside io.run(), which returns
    // once the coroutine has no work left, so `out` is filled by then. An exception of the command
    // is rethrown through io.run() and fails the test.
    CommandReply run(Task t) {
        asio::io_context io;
        CommandReply out;
        asio::co_spawn(io, std::move(t), [&](std::exception_ptr e, CommandReply r) {
            if (e)
                std::rethrow_exception(e);
            out = std::move(r);
        });
        io.run();
        return out;
    }
    // "name:default" of each stored profile, in order.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& p : state->profiles())
            out.push_back(p.name + (p.is_default ? "*" : ""));
        return out;
    }
    // The names in the file on disk, in order.
    std::vector<std::string> file_names() const {
        std::vector<std::string> out;
        const auto doc = boost::json::parse(testing::slurp(tmp / "profiles.json"));
        for (const auto& p : doc.as_array())
            out.emplace_back(p.at("name").as_string());
        return out;
    }
};

using Names = std::vector<std::string>;

TEST_F(ProfileCommands, SaveReplacesInPlaceOrAppendsAndMovesTheDefaultMark) {
    auto b = named("b", true);
    b.token = "new";
    EXPECT_TRUE(run(save_profile_cmd(ctx, b)).value.is_null());
    // Saving b as the default takes the mark from a, while b keeps index 1, which the next check
    // relies on.
    EXPECT_EQ(names(), (Names{"a", "b*", "c"}));
    EXPECT_EQ(state->profiles()[1].token, "new");
    EXPECT_EQ(file_names(), (Names{"a", "b", "c"}));
    // Read and write for the owner, nothing for group and others.
    EXPECT_EQ(testing::mode_of(tmp / "profiles.json"), 0600u);

    EXPECT_TRUE(run(save_profile_cmd(ctx, named("d"))).ok);
    EXPECT_EQ(names(), (Names{"a", "b*", "c", "d"})); // not default: the other marks stay

    // Legacy addresses become nodes only when the profile has none.
    auto legacy = named("e");
    legacy.addresses = {"h1:1", "h2:2"};
    run(save_profile_cmd(ctx, legacy));
    auto kept = named("f");
    kept.nodes = {NodeEntry{"n", std::nullopt, "h9:9", {}, std::nullopt, std::nullopt}};
    kept.addresses = {"ignored:1"};
    run(save_profile_cmd(ctx, kept));
    // The list is now a, b, c, d, e, f, so e is at index 4 and f at index 5.
    const auto list = state->profiles();
    ASSERT_EQ(list.size(), 6u);
    ASSERT_EQ(list[4].nodes.size(), 2u);
    EXPECT_EQ(list[4].nodes[0],
              (NodeEntry{"", std::nullopt, "h1:1", {}, std::nullopt, std::nullopt}));
    EXPECT_EQ(list[4].nodes[1].address, "h2:2");
    EXPECT_TRUE(list[4].addresses.empty());
    ASSERT_EQ(list[5].nodes.size(), 1u);
    EXPECT_EQ(list[5].nodes[0].address, "h9:9");

    auto r = run(get_profiles_cmd(ctx));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value.as_array().size(), 6u);
    EXPECT_EQ(r.value.as_array()[1].at("token"), "new");
}

TEST_F(ProfileCommands, RenameTrimsAndRefusesEmptyTakenAndUnknownNames) {
    struct Case {
        const char* old_name;
        const char* new_name;
        std::string error; // empty: success
        Names after;
    };
    // Only the new name is trimmed, of U+3000 and U+00A0 too: " c " collides with c, but the old
    // name " b" is looked up as it stands and not found. The rows share one list, so the last
    // needs the rename to bee before it.
    const std::vector<Case> cases = {
        {"b", "  \t\u3000", "Name cannot be empty", {"a*", "b", "c"}},
        {"b", " c ", "A profile named \"c\" already exists", {"a*", "b", "c"}},
        {" b", "x", "Profile \" b\" not found", {"a*", "b", "c"}},
        {"b", "\u00a0bee ", "", {"a*", "bee", "c"}},
        {"bee", " bee", "", {"a*", "bee", "c"}}, // its own name: fine, rewritten
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.new_name);
        auto r = run(rename_profile_cmd(ctx, c.old_name, c.new_name));
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok);
            EXPECT_TRUE(r.value.is_null());
        } else {
            EXPECT_FALSE(r.ok);
            // A refusal carries its message as a plain JSON string in the reply's value.
            EXPECT_EQ(r.value, boost::json::value(c.error));
        }
        EXPECT_EQ(names(), c.after);
    }
    EXPECT_EQ(file_names(), (Names{"a", "bee", "c"}));
}

TEST_F(ProfileCommands, DeleteRemovesEveryProfileOfTheNameAndAlwaysWrites) {
    run(save_profile_cmd(ctx, named("d")));
    auto list = state->profiles();
    // Saving replaces by name and so cannot make a second b; it is put into the state directly,
    // giving a, b, c, d, b.
    list.push_back(named("b"));
    state->replace_profiles(list);
    EXPECT_TRUE(run(delete_profile_cmd(ctx, "b")).value.is_null());
    EXPECT_EQ(names(), (Names{"a*", "c", "d"}));
    // With the file gone, it can only be back if deleting an unknown name writes the whole list
    // again.
    std::filesystem::remove(tmp / "profiles.json");
    EXPECT_TRUE(run(delete_profile_cmd(ctx, "nobody")).ok);
    EXPECT_EQ(file_names(), (Names{"a", "c", "d"}));
}

// A profiles file that cannot be written is reported; the change stays in memory.
TEST_F(ProfileCommands, FailedWriteIsReported) {
    // A regular file in the middle of the path makes the write fail for root too, which missing
    // permissions would not.
    testing::spit(tmp / "blocker", "a file where a folder should be");
    fake.env["ZUVO_PROFILES_PATH"] = (tmp / "blocker" / "profiles.json").string();
    ctx.host = std::make_shared<const Host>(fake.host());
    auto r = run(save_profile_cmd(ctx, named("d")));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.value.as_string(), "");
    // d stays in memory although the command answered with an error.
    EXPECT_EQ(names(), (Names{"a*", "b", "c", "d"}));
}

} // namespace
} // namespace zuvo::app::commands
