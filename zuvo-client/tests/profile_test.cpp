/*
 * Drives the profile subcommands and the code that loads, saves, parses and writes profiles.toml.
 * The fixture's helpers each run one subcommand on the same path and return its output or its
 * error as a string, so a test reads like a shell session whose state passes from step to step
 * through the file on disk. Other tests work on the text form directly, or on the choice of path
 * and of effective profile. Besides exact output, they check file modes, replacement on write,
 * locking between writers, and that tokens stay out of messages and logs.
 */
#include "commands/profile.hpp"

#include "temp_dir.hpp"
#include "support/support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>
#include <thread>
#include <vector>
#include <sstream>

namespace zuvo::client {
namespace profile_test {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Stands in for the process environment and the account's home folder. Both lookups capture
// copies, so the result may outlive the arguments. An unset variable gives nullopt, which differs
// from one set to the empty string.
Environment fake_env(std::map<std::string, std::string> vars, std::optional<std::string> account) {
    return Environment{
        [vars](const std::string &name) -> std::optional<std::string> {
            auto it = vars.find(name);
            return it == vars.end() ? std::nullopt : std::optional(it->second);
        },
        [account] { return account; },
    };
}

// Runs one subcommand and returns what it printed, or "ERR:" and the error's outer message.
template <class F> std::string run(F &&f) {
    std::ostringstream out;
    util::Result<void> r = f(out);
    if (!r) {
        EXPECT_EQ(out.str(), "") << "a failed command prints nothing";
        return "ERR:" + r.error().message();
    }
    return out.str();
}

class ProfileFile : public ::testing::Test {
protected:
    TempDir tmp;
    // Neither cfg nor zuvo exists at the start, so the first save has to create two levels of
    // folders.
    fs::path file = tmp.path() / "cfg" / "zuvo" / "profiles.toml";

    std::string add(ProfileAddOptions o) {
        return run([&](std::ostream &out) { return profile_add(file, o, out); });
    }
    std::string list() {
        return run([&](std::ostream &out) { return profile_list(file, out); });
    }
    // Without a name, the command shows the default profile.
    std::string show(std::optional<std::string> name = std::nullopt) {
        return run([&](std::ostream &out) { return profile_show(file, name, out); });
    }
    std::string use(const std::string &name) {
        return run([&](std::ostream &out) { return profile_use(file, name, out); });
    }
    std::string remove(const std::string &name) {
        return run([&](std::ostream &out) { return profile_remove(file, name, out); });
    }
};

constexpr const char *no_profiles_hint =
    "No profiles saved. Run: zuvo profile add <name> --host ... --token ...\n";

TEST(ProfilesPath, FollowsXdgConfigHomeThenHomeThenAccount) {
    struct Case {
        const char *name;
        std::map<std::string, std::string> vars;
        std::optional<std::string> account;
        const char *expected;
    };
    // A relative XDG_CONFIG_HOME is passed over in favour of HOME, and an empty HOME counts as
    // unset. With no account folder either, there is no path to return and the call fails.
    const Case cases[] = {
        {"xdg absolute",
         {{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/h"}},
         "/acct",
         "/x/cfg/zuvo/profiles.toml"},
        {"xdg relative is ignored",
         {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/h"}},
         "/acct",
         "/h/.config/zuvo/profiles.toml"},
        {"empty home falls to account",
         {{"HOME", ""}},
         "/acct",
         "/acct/.config/zuvo/profiles.toml"},
        {"no home at all", {}, std::nullopt, "ERR:could not determine config directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = profiles_path(fake_env(c.vars, c.account));
        // Folding the error into an "ERR:" string lets one expected column cover both paths and
        // failures.
        EXPECT_EQ(r ? r->string() : "ERR:" + r.error().message(), c.expected);
    }
}

TEST_F(ProfileFile, FirstAddCreatesPrivateFileAndBecomesDefault) {
    // Having no file at all is an empty list, not an error.
    EXPECT_EQ(list(), no_profiles_hint);
    EXPECT_FALSE(fs::exists(file)) << "listing never writes";

    EXPECT_EQ(add({.name = "work", .host = "h"}), "Profile 'work' saved.\n(Set as default.)\n");
    EXPECT_EQ(testing::mode_of(file), 0600u);
    // Both folders were created by this add, so both must be closed to others; otherwise the names
    // beneath them could be listed.
    EXPECT_EQ(testing::mode_of(file.parent_path()), 0700u);
    EXPECT_EQ(testing::mode_of(file.parent_path().parent_path()), 0700u);
    EXPECT_EQ(read_file(file), "default = \"work\"\n\n[profiles.work]\nhost = \"h\"\n");
    // No stray temporary files are left beside it; only the lock file of the writers.
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(file.parent_path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // The lock file stays after the command ends, so its presence is expected here. The extra
    // parentheses keep the macro from splitting the braces at the comma.
    EXPECT_EQ(names, (std::vector<std::string>{"profiles.toml", "profiles.toml.lock"}));
}

// A write replaces the file: a hard link to the old file keeps the old content.
TEST_F(ProfileFile, WritesReplaceTheFileRatherThanRewriteIt) {
    add({.name = "work", .host = "h"});
    const fs::path old = tmp.path() / "old";
    // Both names share one inode, so a write in place would change the content seen through old as
    // well.
    fs::create_hard_link(file, old);
    const std::string before = read_file(old);
    add({.name = "home", .host = "h2"});
    EXPECT_EQ(read_file(old), before);
    EXPECT_NE(read_file(file), before);
}

// A profiles file that is a symbolic link (dotfiles in a repository) stays a link; its target
// is replaced in its own folder.
TEST_F(ProfileFile, SymbolicLinkIsKeptAndItsTargetWritten) {
    const fs::path repo = tmp.path() / "dotfiles" / "zuvo";
    // An empty file parses as no profiles, which is why the add below also sets the default.
    write_file(repo / "profiles.toml", "");
    fs::create_directories(file.parent_path());
    // A relative target is resolved from the link's own folder: from cfg/zuvo, two levels up is
    // the temporary folder that holds dotfiles.
    fs::create_symlink("../../dotfiles/zuvo/profiles.toml", file);
    EXPECT_EQ(add({.name = "work", .host = "h"}), "Profile 'work' saved.\n(Set as default.)\n");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
    EXPECT_EQ(read_file(repo / "profiles.toml"),
              "default = \"work\"\n\n[profiles.work]\nhost = \"h\"\n");
    EXPECT_EQ(testing::mode_of(repo / "profiles.toml"), 0600u);
    // One entry means that neither a temporary file nor a lock file is left in the link target's
    // folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(repo), fs::directory_iterator()), 1);
}

// Concurrent adds (each with its own lock file description, as separate processes have) keep
// every profile.
TEST_F(ProfileFile, ConcurrentAddsLoseNothing) {
    std::vector<std::thread> writers;
    // Eight threads with five adds each write 40 different names, p0-0 to p7-4. If two writers
    // loaded the same state, the later save would drop the other's profile and the count would
    // fall below 40.
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                std::ostringstream out;
                ProfileAddOptions o;
                o.name = "p" + std::to_string(t) + "-" + std::to_string(i);
                o.host = "h";
                EXPECT_TRUE(profile_add(file, o, out));
            }
        });
    for (auto &w : writers)
        w.join();
    auto loaded = Profiles::load(file);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->profiles.size(), 40u);
}

TEST_F(ProfileFile, EditingSessionPrintsExactLines) {
    // This is the first profile, so it becomes the default that the later steps rely on.
    add({.name = "work",
         .host = "w.example",
         .token = "s3cret-token",
         .tls = true,
         .nodes = std::vector<std::string>{"a:1"}});
    // Another name leaves the default alone.
    EXPECT_EQ(add({.name = "home", .port = 1}), "Profile 'home' saved.\n");
    // Updating only the port of the default keeps every other field and names the default.
    EXPECT_EQ(add({.name = "work", .port = 9000}), "Profile 'work' saved.\n(Set as default.)\n");
    // Repeated --nodes arrive accumulated and replace the whole list.
    add({.name = "home", .nodes = std::vector<std::string>{"a:1", "b:2", "c:3"}});

    EXPECT_EQ(list(), "home  127.0.0.1:1 nodes=a:1,b:2,c:3\n"
                      "work (default)  w.example:9000 tls nodes=a:1\n");
    // Only saved fields get a line, and the token is masked.
    EXPECT_EQ(show(), "Profile: work\n  (default)\n  host:  w.example\n  port:  9000\n"
                      "  token: ****\n  tls:   true\n  nodes: a:1\n");
    // No host was ever saved for home, so there is no host line here, although the listing shows
    // the fallback address.
    EXPECT_EQ(show("home"), "Profile: home\n  port:  1\n  nodes: a:1, b:2, c:3\n");

    EXPECT_EQ(use("home"), "Default profile set to 'home'.\n");
    // Choosing the current default again succeeds with the same message.
    EXPECT_EQ(use("home"), "Default profile set to 'home'.\n");
    EXPECT_EQ(use("nope"),
              "ERR:profile 'nope' not found - run `zuvo profile list` to see saved profiles");

    // home is the default at this point, so removing it also clears the default key. The show
    // below then has nothing to fall back on, although work still exists.
    EXPECT_EQ(remove("home"), "Profile 'home' removed.\n");
    EXPECT_EQ(remove("home"), "ERR:profile 'home' not found");
    EXPECT_EQ(show(), "ERR:no profile specified and no default set");
    EXPECT_THAT(read_file(file), Not(HasSubstr("default")));

    // With the default gone, the next add sets one only because a single profile remains.
    EXPECT_EQ(add({.name = "work"}), "Profile 'work' saved.\n(Set as default.)\n");
    EXPECT_EQ(remove("work"), "Profile 'work' removed.\n");
    // Removing the last profile keeps the file, with an empty table and no default line.
    EXPECT_EQ(read_file(file), "[profiles]\n");
    EXPECT_EQ(list(), no_profiles_hint);
}

TEST_F(ProfileFile, AddSetsNoDefaultWhenSeveralProfilesRemain) {
    write_file(file, "[profiles.a]\n[profiles.b]\n");
    EXPECT_EQ(add({.name = "c"}), "Profile 'c' saved.\n");
    EXPECT_EQ(list(), "a  127.0.0.1:9178\nb  127.0.0.1:9178\nc  127.0.0.1:9178\n");
}

TEST(ProfileText, WriterLayoutAndRoundTrip) {
    Profiles p;
    p.default_name = "my \"box\"";
    // Port 0 and tls false are set values and must be written, unlike fields that were never set,
    // which get no line at all.
    p.profiles["my \"box\""] = Profile{.host = "h",
                                       .port = 0,
                                       .token = "t\\x",
                                       .tls = false,
                                       .nodes = std::vector<std::string>{"a:1", "b:2"}};
    p.profiles["one"] = Profile{.nodes = std::vector<std::string>{"n:1"}};
    // An empty node list is not the same as none: it is written as [] and must read back as an
    // empty list.
    p.profiles["none"] = Profile{.nodes = std::vector<std::string>{}};
    p.profiles["bare"] = Profile{};
    p.profiles["ctl\tname"] = Profile{.host = "line\nbreak"};

    const auto text = serialize_profiles(p);
    ASSERT_TRUE(text);
    // Tables come out in name order, and names that TOML does not allow as bare keys are quoted
    // and escaped. One node stays on the key's line; two or more get a line each with a trailing
    // comma.
    EXPECT_EQ(*text, "default = \"my \\\"box\\\"\"\n"
                     "\n"
                     "[profiles.bare]\n"
                     "\n"
                     "[profiles.\"ctl\\tname\"]\n"
                     "host = \"line\\nbreak\"\n"
                     "\n"
                     "[profiles.\"my \\\"box\\\"\"]\n"
                     "host = \"h\"\n"
                     "port = 0\n"
                     "token = \"t\\\\x\"\n"
                     "tls = false\n"
                     "nodes = [\n"
                     "    \"a:1\",\n"
                     "    \"b:2\",\n"
                     "]\n"
                     "\n"
                     "[profiles.none]\n"
                     "nodes = []\n"
                     "\n"
                     "[profiles.one]\n"
                     "nodes = [\"n:1\"]\n");
    const auto back = parse_profiles(*text, "p.toml");
    ASSERT_TRUE(back) << back.error().causes().at(0);
    // Whole-value equality also catches a field that comes back as a default instead of unset.
    EXPECT_EQ(*back, p);
}

// Awkward text in every written place (the default, a profile's name as a key, host, token,
// nodes) reads back exactly.
TEST(ProfileText, AwkwardTextRoundTrips) {
    const std::vector<std::string> values = zuvo::test::awkward_texts();
    for (const auto& v : values) {
        SCOPED_TRACE(v);
        Profiles p;
        // The same text serves as default and as key, so both spellings must decode to one name.
        p.default_name = v;
        p.profiles[v] = Profile{.host = v, .token = v, .nodes = std::vector<std::string>{v, v}};
        const auto text = serialize_profiles(p);
        ASSERT_TRUE(text);
        const auto back = parse_profiles(*text, "p.toml");
        ASSERT_TRUE(back) << back.error().joined() << "\n" << *text;
        EXPECT_EQ(*back, p);
    }
}

TEST(ProfileText, SerializingRefusesTextThatIsNotUtf8) {
    Profiles p;
    // The byte 0xff cannot occur in UTF-8, and a TOML file must be UTF-8, so there is no way to
    // write this host.
    p.profiles["x"] = Profile{.host = std::string("\xff")};
    const auto r = serialize_profiles(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "serializing profiles");
}

TEST(ProfileText, ReadingIgnoresUnknownKeysAndKeepsFalseTls) {
    // Unknown keys are tried at the top level, inside a profile and as a whole table.
    const auto r = parse_profiles("other = 1\n[profiles.a]\ntls = false\nextra = \"x\"\n"
                                  "[profiles.b]\nport = 65535\n[more]\nx = 1\n",
                                  "p.toml");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->default_name, std::nullopt);
    // A tls read as unset would not equal this, so an explicit false has to survive reading.
    EXPECT_EQ(r->profiles.at("a"), Profile{.tls = false});
    // 65535 is the largest port that fits; 70000 is among the refused values in the next test.
    EXPECT_EQ(r->profiles.at("b"), Profile{.port = 65535});
    EXPECT_EQ(parse_profiles("", "p.toml")->profiles.size(), 0u);
}

TEST(ProfileText, ValuesThatDoNotFitFailTheWholeFile) {
    // Covers numbers out of range, wrong types, a table defined twice and plain syntax errors. One
    // bad value refuses the whole file, so a profile is never loaded with a field quietly missing.
    const char *cases[] = {
        "[profiles.a]\nport = 70000\n",
        "[profiles.a]\nport = -1\n",
        "[profiles.a]\nport = \"9178\"\n",
        "[profiles.a]\nnodes = [\"a:1\", 2]\n",
        "[profiles.a]\nnodes = \"a:1\"\n",
        "[profiles.a]\ntls = \"true\"\n",
        "[profiles.a]\ntoken = 12345678\n",
        "default = 1\n",
        "profiles = 3\n",
        "[profiles]\na = 1\n",
        "[profiles.a]\nhost = \"x\"\n[profiles.a]\n",
        "token = secret-xyz\n",
        "token = 12345678123456789012345\n", // the parser quotes the digits it refuses
    };
    for (const char *text : cases) {
        SCOPED_TRACE(text);
        const auto r = parse_profiles(text, "/d/p.toml");
        ASSERT_FALSE(r);
        // The outer message names just the file; the detail sits in a single cause, which is where
        // a quoted value could slip through.
        EXPECT_EQ(r.error().message(), "parsing /d/p.toml");
        ASSERT_EQ(r.error().causes().size(), 1u);
        // The value is never quoted back: it may be a token.
        EXPECT_THAT(r.error().causes()[0], Not(HasSubstr("12345678")));
        EXPECT_THAT(r.error().causes()[0], Not(HasSubstr("secret")));
    }
}

TEST_F(ProfileFile, BrokenFileIsKeptAndCountsAsEmptyForReaders) {
    // The second line lacks its closing bracket, so the text is not TOML.
    const std::string broken = "default = \"work\"\n[profiles.work\nhost = \"h\"\n";
    write_file(file, broken);

    EXPECT_EQ(list(), no_profiles_hint);
    EXPECT_EQ(show(), "ERR:no profile specified and no default set");
    EXPECT_EQ(show("work"), "ERR:profile 'work' not found");
    // remove and use see no profiles and stop at "not found", so they never reach a save that
    // would overwrite the user's text.
    EXPECT_EQ(remove("work"), "ERR:profile 'work' not found");
    EXPECT_EQ(use("work"),
              "ERR:profile 'work' not found - run `zuvo profile list` to see saved profiles");
    // add would go on to save, so it must report the parse error instead of starting from an empty
    // set and losing what the file holds.
    EXPECT_EQ(add({.name = "new", .host = "x"}), "ERR:parsing " + file.string());
    EXPECT_EQ(read_file(file), broken);
}

TEST_F(ProfileFile, UnreadableFileIsAReadingError) {
    fs::create_directories(file); // a folder where the file should be
    auto r = Profiles::load(file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "reading " + file.string());
    EXPECT_EQ(add({.name = "a"}), "ERR:reading " + file.string());

    fs::remove(file);
    // Bytes that are not UTF-8 are reported as a reading error, not as a parsing one.
    write_file(file, "default = \"\xff\"\n");
    r = Profiles::load(file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "reading " + file.string());
}

TEST_F(ProfileFile, DefaultNamingMissingProfile) {
    write_file(file, "default = \"gone\"\n[profiles.a]\nhost = \"h\"\n");
    // A default that names no profile is an error here, even though exactly one profile exists.
    EXPECT_EQ(show(), "ERR:profile 'gone' not found");
    // The listing still works and marks no row as default.
    EXPECT_EQ(list(), "a  h:9178\n");
}

TEST_F(ProfileFile, SaveNarrowsAnExistingFileToOwnerOnly) {
    write_file(file, "[profiles.a]\n");
    fs::permissions(file, fs::perms(0644));
    fs::permissions(file.parent_path(), fs::perms(0755));
    // use rewrites the file to store the new default, and that save is what narrows the mode from
    // 0644 to 0600.
    ASSERT_EQ(use("a"), "Default profile set to 'a'.\n");
    EXPECT_EQ(testing::mode_of(file), 0600u);
    EXPECT_EQ(testing::mode_of(file.parent_path()), 0755u) << "existing folders are left alone";
}

TEST_F(ProfileFile, FailedWritesAreErrors) {
    // The folder cannot be created: a file stands where it should be.
    write_file(tmp.path() / "cfg", "x");
    // The error names the folder that could not be made, not the profiles file.
    EXPECT_EQ(add({.name = "a"}), "ERR:creating " + file.parent_path().string());

    // The file cannot be replaced: it is a non-empty folder. Load sees it first as
    // unreadable, so check save directly.
    fs::remove(tmp.path() / "cfg");
    // This makes the profiles path itself a folder with something in it, which a rename cannot
    // replace.
    fs::create_directories(file / "sub");
    Profiles p;
    p.profiles["a"] = Profile{};
    const auto r = p.save(file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "writing " + file.string());
    // The one entry left is the folder standing at profiles.toml.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
              1)
        << "the temporary file is removed";
}

TEST_F(ProfileFile, TokenNeverReachesOutputErrorsOrLog) {
    std::ostringstream log;
    // The default logger is shared by the whole process, so it is kept here to be put back once
    // the capture is done.
    auto previous = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>(
        "capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
    // At trace level nothing is filtered out, so a token in a debug record would be caught too.
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);

    const std::string token = "tok-0123456789";
    // Output and errors are gathered into one string, so a single search at the end covers them.
    std::string seen = add({.name = "a", .host = "h", .token = token});
    seen += list() + show("a");
    // A failed save of a profile that holds the token.
    Profiles p;
    p.profiles["a"] = Profile{.token = token};
    // A non-empty folder at the target path makes the save fail while the profile still holds the
    // token.
    fs::create_directories(tmp.path() / "dir" / "profiles.toml" / "sub");
    const auto r = p.save(tmp.path() / "dir" / "profiles.toml");
    ASSERT_FALSE(r);
    seen += r.error().message();
    for (const auto &c : r.error().causes()) {
        seen += c;
    }

    spdlog::set_default_logger(previous);
    // This also proves that the capture worked: with an empty log, the token check below would
    // pass without testing anything.
    EXPECT_THAT(log.str(), HasSubstr("saving")) << "the failed write is logged";
    EXPECT_THAT(seen + log.str(), Not(HasSubstr(token)));
}

TEST(ProfilesEffective, NamedElseDefaultWithoutFallback) {
    Profiles p;
    p.default_name = "d";
    p.profiles["d"] = Profile{.host = "dh"};
    p.profiles["x"] = Profile{.host = "xh"};
    // The result points into p's own map, so the addresses are compared. The key already exists,
    // so operator[] does not insert a new entry.
    EXPECT_EQ(p.effective(std::nullopt), &p.profiles["d"]);
    EXPECT_EQ(p.effective("x"), &p.profiles["x"]);
    EXPECT_EQ(p.effective("X"), nullptr) << "names compare exactly";
    EXPECT_EQ(p.effective("missing"), nullptr) << "a given name never falls back";
    p.default_name = "gone";
    // A default that names no profile gives null, even though two others are there to choose from.
    EXPECT_EQ(p.effective(std::nullopt), nullptr);
    EXPECT_EQ(Profiles{}.effective(std::nullopt), nullptr);
}

} // namespace
} // namespace zuvo::client
