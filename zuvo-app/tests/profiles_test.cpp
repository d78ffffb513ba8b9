/*
 * Checks how saved connection profiles are read, brought to the current shape and written back.
 * Reading the file is lenient: older shapes are turned into nodes and unusable elements dropped,
 * and a file that is not a JSON array is moved aside. Reading a profile passed as a value is
 * strict and names the first problem. The file tests run on a fake host with its own home,
 * environment and clock inside a temporary folder, so paths, modes and time stamps can be compared
 * exactly.
 */
#include "local/profiles.hpp"
#include "support.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zuvo::app {
namespace profiles_test {

using testing::FakeHost;
using testing::TempDir;
namespace fs = std::filesystem;

// Flattens the nodes into one comparable string, such as "h:1#n" for a node with an id or "a:1
// b:2" for two without. It reads the optional without a check, so the caller must first assert
// that it holds a profile.
std::string nodes_of(const std::optional<ConnectionProfile>& p) {
    std::string out;
    for (const auto& n : p->nodes)
        out += (out.empty() ? "" : " ") + n.address + (n.node_id.empty() ? "" : "#" + n.node_id);
    return out;
}

TEST(MigrateProfile, OlderShapesBecomeNodes) {
    struct Case {
        const char* name;
        const char* json;
        const char* nodes; // addresses (with #node_id), or "-" when the element is dropped
    };
    // The sources are tried in order: node objects with an address, then a non-empty address list,
    // then host and port, then the local node. In the row with host "h" the port defaults to 9178,
    // giving "h:9178"; the equal string in nodes is skipped as a repeat of that first one, while
    // "x:2" stays twice. A missing or non-string name or token drops the element.
    const Case cases[] = {
        {"current shape", R"({"name":"a","token":"t","nodes":[{"address":"h:1","node_id":"n"}]})",
         "h:1#n"},
        {"strings dropped when nodes hold an object",
         R"({"name":"a","token":"t","nodes":["x:1",{"address":"h:1"},{"node_id":"no address"}]})",
         "h:1"},
        {"older address list", R"({"name":"a","token":"t","addresses":["a:1",5,"b:2"]})",
         "a:1 b:2"},
        {"host without port, nodes repeat the first",
         R"({"name":"a","token":"t","host":"h","nodes":["h:9178","x:2","x:2",7]})",
         "h:9178 x:2 x:2"},
        {"empty addresses does not count",
         R"({"name":"a","token":"t","addresses":[],"host":"h","port":5})", "h:5"},
        {"no node object has an address: the older forms",
         R"({"name":"a","token":"t","nodes":[{"node_id":"n"}],"addresses":["a:1"]})", "a:1"},
        {"no node object has an address, no addresses: the host",
         R"({"name":"a","token":"t","nodes":[{"node_id":"n"},"x:2"],"host":"h","port":5})",
         "h:5 x:2"},
        {"addresses without a string: the local node",
         R"({"name":"a","token":"t","addresses":[5,null]})", "127.0.0.1:9178"},
        {"nothing at all", R"({"name":"a","token":"t"})", "127.0.0.1:9178"},
        {"bad port type", R"({"name":"a","token":"t","port":-1})", "127.0.0.1:9178"},
        {"no token", R"({"name":"a"})", "-"},
        {"numeric name", R"({"name":1,"token":"t"})", "-"},
        {"not an object", R"(["a","t"])", "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = migrate_profile(boost::json::parse(c.json));
        if (std::string(c.nodes) == "-") {
            EXPECT_FALSE(p);
            continue;
        }
        ASSERT_TRUE(p);
        EXPECT_EQ(nodes_of(p), c.nodes);
        // The old address list has been turned into nodes, so it must be empty afterwards;
        // otherwise the same addresses would live in two places.
        EXPECT_TRUE(p->addresses.empty());
    }
}

// A scalar of the wrong type falls back to its default instead of dropping the profile: "yes" is
// not a boolean, and 1.5 and -4 are not unsigned integers, so they read as false and 0.
TEST(MigrateProfile, LenientScalarsAndNodeFields) {
    auto p = migrate_profile(boost::json::parse(
        R"({"name":"a","token":"t","is_default":"yes","use_tls":true,"updated_at":1.5,
            "cluster_token":"",
            "nodes":[{"address":"h:1","display_name":"","addresses":["b",3],
                      "peer_endpoint_id":"","peer_relay_url":"https://r"}]})"));
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->is_default);
    EXPECT_TRUE(p->use_tls);
    EXPECT_EQ(p->updated_at, 0u);
    // An empty string is still a value here and for the display name, unlike the empty peer
    // endpoint id further down.
    EXPECT_EQ(p->cluster_token, std::optional<std::string>(""));
    const auto& n = p->nodes.at(0);
    EXPECT_EQ(n.display_name, std::optional<std::string>(""));
    EXPECT_EQ(n.addresses, std::vector<std::string>{"b"});
    EXPECT_EQ(n.peer_endpoint_id, std::nullopt); // empty in the file reads as absent
    EXPECT_EQ(n.peer_relay_url, std::optional<std::string>("https://r"));
    EXPECT_EQ(migrate_profile(boost::json::parse(R"({"name":"a","token":"t","updated_at":-4})"))
                  ->updated_at,
              0u);
}

// The app's configuration folder is process-wide state, so it is reset before and after each test;
// a value left behind would change the paths of whichever test runs next. The fake home is only
// named here, not created, so saving has to make the folders itself.
class ProfilesFile : public ::testing::Test {
protected:
    void SetUp() override {
        detail::reset_app_config_dir_for_tests();
        fake.home = dir.path() / "home";
    }
    void TearDown() override { detail::reset_app_config_dir_for_tests(); }
    // Where the file lands by default, which holds as long as a test sets neither an environment
    // variable nor the app's folder.
    fs::path file() const { return dir.path() / "home/.config/zuvo/profiles.json"; }

    TempDir dir;
    FakeHost fake;
};

// Each step adds a stronger source while the weaker ones stay set, so every check also proves the
// precedence. From weakest to strongest: home, an absolute XDG_CONFIG_HOME, the app's folder,
// ZUVO_PROFILES_PATH, KEPMAR_PROFILES_PATH.
TEST_F(ProfilesFile, PathRules) {
    EXPECT_EQ(profiles_path(fake.host()), file());
    fake.env["XDG_CONFIG_HOME"] = "relative/is/ignored";
    EXPECT_EQ(profiles_path(fake.host()), file());
    fake.env["XDG_CONFIG_HOME"] = "/xdg";
    EXPECT_EQ(profiles_path(fake.host()), "/xdg/zuvo/profiles.json");
    set_app_config_dir("/app/cfg");
    // The first call wins and later ones have no effect, which is why tests need the reset
    // function.
    set_app_config_dir("/second/ignored");
    EXPECT_EQ(profiles_path(fake.host()), "/app/cfg/profiles.json");
    fake.env["ZUVO_PROFILES_PATH"] = "/zuvo/p.json";
    EXPECT_EQ(profiles_path(fake.host()), "/zuvo/p.json");
    fake.env["KEPMAR_PROFILES_PATH"] = "/kepmar/p.json";
    EXPECT_EQ(profiles_path(fake.host()), "/kepmar/p.json");
    // Without this reset the app's folder would still answer for the host below. That host has no
    // home and an empty environment, so just the bare file name is left.
    detail::reset_app_config_dir_for_tests();
    FakeHost homeless;
    EXPECT_EQ(profiles_path(homeless.host()), "profiles.json");
}

TEST_F(ProfilesFile, FirstSaveCreatesPrivateFileAndFolderThenRoundTrips) {
    // A missing file is an ordinary first start and gives an empty list.
    EXPECT_TRUE(load_profiles(fake.host()).empty());
    ConnectionProfile p{"home", {}, {"old:1"}, "tok", true, false, 42, std::nullopt};
    p.nodes.push_back({"n1", std::nullopt, "h:1", {"h2:1"}, std::string("peer"), std::nullopt});
    ASSERT_TRUE(save_profiles(fake.host(), {p}));
    EXPECT_EQ(testing::mode_of(file()), 0600u);
    EXPECT_EQ(testing::mode_of(file().parent_path()), 0700u);
    // The whole text is compared, layout included. An unset display name is written as null, while
    // an unset relay address or cluster token is left out, and no newline follows the last
    // bracket.
    EXPECT_EQ(testing::slurp(file()), R"([
  {
    "name": "home",
    "nodes": [
      {
        "node_id": "n1",
        "display_name": null,
        "address": "h:1",
        "addresses": [
          "h2:1"
        ],
        "peer_endpoint_id": "peer"
      }
    ],
    "token": "tok",
    "is_default": true,
    "use_tls": false,
    "updated_at": 42
  }
])");
    // Everything but the old address list must survive the trip, so that list is cleared from the
    // expected value before comparing.
    auto back = load_profiles(fake.host());
    p.addresses.clear(); // never written
    EXPECT_EQ(back, std::vector<ConnectionProfile>{p});
}

TEST_F(ProfilesFile, SaveNarrowsAnOpenConfigurationFolderButNotAChosenOne) {
    // The mode is set explicitly after creating the folder, because the one it is created with
    // depends on the process's umask.
    fs::create_directories(file().parent_path());
    ::chmod(file().parent_path().c_str(), 0755);
    ASSERT_TRUE(save_profiles(fake.host(), {}));
    EXPECT_EQ(testing::mode_of(file().parent_path()), 0700u);
    // A file placed by the profiles-path setting: its folder is the user's to set.
    const auto chosen = dir.path() / "shared";
    fs::create_directories(chosen);
    ::chmod(chosen.c_str(), 0755);
    fake.env["ZUVO_PROFILES_PATH"] = (chosen / "p.json").string();
    ASSERT_TRUE(save_profiles(fake.host(), {}));
    EXPECT_EQ(testing::mode_of(chosen), 0755u);
    EXPECT_EQ(testing::mode_of(chosen / "p.json"), 0600u);
}

TEST_F(ProfilesFile, SaveReplacesTheFileInsteadOfRewritingIt) {
    ASSERT_TRUE(save_profiles(fake.host(), {}));
    const fs::path old_link = dir.path() / "old";
    // A second name for the same file shows which way the save went: writing in place would change
    // the text under both names, while replacing the file leaves the old text "[]" under this one.
    fs::create_hard_link(file(), old_link);
    ConnectionProfile p{"a", {}, {}, "t", false, false, 0, std::string("ct")};
    ASSERT_TRUE(save_profiles(fake.host(), {p}));
    EXPECT_EQ(testing::slurp(old_link), "[]");
    EXPECT_NE(testing::slurp(file()).find("\"cluster_token\": \"ct\""), std::string::npos);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), {}), 1);
}

TEST_F(ProfilesFile, CorruptFileIsMovedAsideNotOverwritten) {
    // Each body fails differently: an object or null instead of an array, text after the array, an
    // array cut short, and a byte that is not valid UTF-8.
    const char* bodies[] = {R"({"name":"a"})", "null", "[] x", "[", "\xff[]"};
    int n = 0;
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        TempDir d;
        FakeHost f;
        f.home = d.path();
        // The clock moves on by n seconds, so the second body expects a name ending in "000002Z".
        // The expected name below adds n to five zeros, which fits while n has one digit.
        f.now += std::chrono::seconds(++n);
        const fs::path path = d.path() / ".config/zuvo/profiles.json";
        testing::spit(path, body);
        EXPECT_TRUE(load_profiles(f.host()).empty());
        EXPECT_FALSE(fs::exists(path));
        std::vector<fs::path> aside;
        for (const auto& e : fs::directory_iterator(path.parent_path()))
            aside.push_back(e.path());
        // Each body has its own folder, so exactly one file may be there: the damaged one under
        // its new name, with its bytes unchanged.
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(aside[0].filename().string(),
                  "profiles.json.corrupt-20261216T00000" + std::to_string(n) + "Z");
        EXPECT_EQ(testing::slurp(aside[0]), body);
    }
}

TEST_F(ProfilesFile, CorruptFileMovedAsideKeepsEarlierFilesOfTheSameName) {
    // Two damaged files within one second: the second takes the next free name, and the first
    // (and anything else that holds a taken name) is left as it was.
    const fs::path folder = file().parent_path();
    // The fake clock has not been moved, so this is the name the damaged file would get first.
    // With it and "-1" taken, the search ends at "-2".
    const std::string stamp = "profiles.json.corrupt-20261216T000000Z";
    testing::spit(folder / stamp, "first");
    testing::spit(folder / (stamp + "-1"), "second");
    testing::spit(file(), "third");
    EXPECT_TRUE(load_profiles(fake.host()).empty());
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(testing::slurp(folder / stamp), "first");
    EXPECT_EQ(testing::slurp(folder / (stamp + "-1")), "second");
    EXPECT_EQ(testing::slurp(folder / (stamp + "-2")), "third");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 3);
}

// Damage inside an element is not damage to the file: the number and the profile without a token
// are skipped, and the file stays in place. White space after the array is accepted, unlike the
// stray letter in the corrupt bodies.
TEST_F(ProfilesFile, ValidArrayWithBadElementsKeepsTheRestAndTheFile) {
    testing::spit(file(), "[{\"name\":\"a\",\"token\":\"t\"}, 5, {\"name\":\"b\"}] \n\t");
    auto list = load_profiles(fake.host());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "a");
    EXPECT_TRUE(fs::exists(file()));
}

TEST_F(ProfilesFile, FailedWriteIsReturnedAndLeavesNoTemporaryFile) {
    // A folder where the file should be: the final rename fails, even for root.
    fs::create_directories(file() / "occupied");
    auto r = save_profiles(fake.host(), {ConnectionProfile{"a", {}, {}, "t"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed to write " + file().string());
    // The one entry left is the folder that blocked the rename, so the temporary file was removed
    // on the failure path too.
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), {}), 1);
}

TEST_F(ProfilesFile, FolderThatCannotBeMadeIsReturned) {
    // A plain file takes the place of a parent folder, which makes creating the folders fail
    // whatever the user's rights are.
    testing::spit(dir.path() / "home/.config", "a file where a folder should be");
    auto r = save_profiles(fake.host(), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed to create " + file().parent_path().string());
}

// The strict reader still ignores unknown keys such as "extra", but keeps what it is given: the
// old address list is not turned into nodes and an empty peer endpoint id stays present.
TEST(ConnectionProfileArgument, StrictReaderAndCompactWriter) {
    auto ok = protocol::from_value<ConnectionProfile>(boost::json::parse(
        R"({"name":"a","token":"t","is_default":false,"addresses":["x:1"],"extra":1,
            "nodes":[{"address":"h:1","peer_endpoint_id":""}]})"));
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->addresses, std::vector<std::string>{"x:1"});
    EXPECT_EQ(ok->nodes.at(0).peer_endpoint_id, std::optional<std::string>("")); // stays present
    // The writer fills in what the input left out, such as the empty node id and the null display
    // name, and again omits the profile's old address list.
    EXPECT_EQ(profiles_compact_json({*ok}),
              R"([{"name":"a","nodes":[{"node_id":"","display_name":null,"address":"h:1",)"
              R"("addresses":[],"peer_endpoint_id":""}],"token":"t","is_default":false,)"
              R"("use_tls":false,"updated_at":0}])");

    // Each row has one fault, so the expected text does not depend on which field is checked
    // first. The last row shows that a fault inside a node fails the whole profile, where the
    // lenient reader would move on to another source.
    const std::pair<const char*, const char*> errors[] = {
        {R"({"name":"a","token":"t"})", "missing field `is_default`"},
        {R"({"name":"a","is_default":true})", "missing field `token`"},
        {R"({"name":"a","token":"t","is_default":true,"use_tls":"yes"})",
         "invalid type: string \"yes\", expected a boolean"},
        {R"({"name":"a","token":"t","is_default":true,"nodes":[{"node_id":"n"}]})",
         "missing field `address`"},
    };
    for (const auto& [json, text] : errors) {
        SCOPED_TRACE(json);
        auto r = protocol::from_value<ConnectionProfile>(boost::json::parse(json));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, text);
    }
}

} // namespace
} // namespace zuvo::app
