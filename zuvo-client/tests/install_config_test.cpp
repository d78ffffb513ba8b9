// The daemon configuration text, the sudo user's connect config and the whole-file writers.
#include "install/config.hpp"
#include "install/files.hpp"
#include "install_fixture.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::client::testing {
namespace install_config_test {

namespace fs = std::filesystem;
using install::ClusterConfig;

// Whole texts are compared, so key order and the blank line before the table are fixed too.
// Top-level keys must come before [cluster]: in TOML, a user_secret written after that header
// would belong to the table.
TEST(BuildConfigToml, LinesInOrderWithOptionalKeysAndClusterTable) {
    struct Case {
        const char* name;
        std::optional<std::string> working_dir;
        std::optional<ClusterConfig> cluster;
        std::optional<std::string> secret;
        std::string expected;
    };
    const std::string top = "bind = \"0.0.0.0\"\n"
                            "port = 9178\n"
                            "token = \"t0k\"\n"
                            "display_name = \"node\"\n"
                            "claude_bin = \"claude\"\n";
    // An absent optional drops its line, while an empty secret still writes one. Empty lists are
    // left out instead of being written as [], and filled ones are not sorted: "b:2" stays ahead
    // of "a:1".
    const Case cases[] = {
        {"plain: five lines, no table", {}, {}, {}, top},
        {"working dir and secret (an empty one too)",
         "/srv/w",
         {},
         "",
         top + "default_working_dir = \"/srv/w\"\nuser_secret = \"\"\n"},
        {"cluster without peers or advertise addresses",
         {},
         ClusterConfig{"ct", {}, {}, 9179},
         {},
         top + "\n[cluster]\ncluster_token = \"ct\"\npeer_port = 9179\n"},
        {"cluster with both lists in entered order",
         {},
         ClusterConfig{"ct", {"b:2", "a:1"}, {"10.0.0.1:9179"}, 7000},
         "s",
         top + "user_secret = \"s\"\n\n[cluster]\ncluster_token = \"ct\"\npeer_port = 7000\n"
               "peers = [\"b:2\", \"a:1\"]\nadvertise_addresses = [\"10.0.0.1:9179\"]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(install::build_config_toml("node", "0.0.0.0", 9178, "t0k", "claude",
                                             c.working_dir, c.cluster, c.secret),
                  c.expected);
    }
}

TEST(BuildConfigToml, TextIsEscapedSoATomlReaderGetsItBack) {
    // One of each kind that needs escaping: quote, backslash, newline, tab, and two control
    // characters without a short escape, \x01 and \x7f.
    const std::string name = "a \"quoted\" \\ name\nwith\ttabs\x01 and \x7f";
    const std::string text = install::build_config_toml(name, "::", 0, "k", "/opt/c", {},
                                                        ClusterConfig{"x\"y", {"p\\q"}, {}, 65535},
                                                        std::string("line\r\nbreak"));
    EXPECT_NE(text.find(R"(display_name = "a \"quoted\" \\ name\nwith\ttabs\u0001 and \u007F")"),
              std::string::npos)
        << text;
    // The search above fixes the escaped spelling; parsing the text again shows that a reader gets
    // the original values back.
    auto doc = toml::parse(text);
    EXPECT_EQ(doc["display_name"].value<std::string>(), name);
    EXPECT_EQ(doc["user_secret"].value<std::string>(), "line\r\nbreak");
    // 0 here and 65535 below are the two ends of the port range.
    EXPECT_EQ(doc["port"].value<int64_t>(), 0);
    EXPECT_EQ(doc["cluster"]["cluster_token"].value<std::string>(), "x\"y");
    EXPECT_EQ(doc["cluster"]["peers"][0].value<std::string>(), "p\\q");
    EXPECT_EQ(doc["cluster"]["peer_port"].value<int64_t>(), 65535);
    // Bytes that are not UTF-8 would make the whole file unreadable: they become U+FFFD.
    EXPECT_EQ(install::toml_string("a\xff"), "\"a\xEF\xBF\xBD\"");
}

TEST(ClientConfig, TextLineByLine) {
    EXPECT_EQ(install::build_client_config_toml("n\"1", "127.0.0.1", 9178, "tok",
                                                "/root/.config/zuvo/config.toml"),
              "# Client connection config written by `zuvo install` (run via sudo).\n"
              "# Lets the desktop app's \"Connect to local node\" read the address and\n"
              "# token without root access. The daemon's own config lives at:\n"
              "#   /root/.config/zuvo/config.toml\n"
              "display_name = \"n\\\"1\"\n"
              "bind = \"127.0.0.1\"\n"
              "port = 9178\n"
              "token = \"tok\"\n");
    // A line break in the path cannot end the comment and start a key.
    const std::string odd = install::build_client_config_toml("n", "b", 1, "t", "/x\ntoken = 1");
    EXPECT_NE(odd.find("#   /x\\ntoken = 1\n"), std::string::npos);
}

// Provides an invoking user "alice" whose home lies under the temporary folder and belongs to uid
// 4242 and gid 4343, with a scripted getent that answers with the matching account line. Giving a
// folder to another account needs privileges, so without them SetUp fails.
class SudoUserConfig : public InstallFixture {
protected:
    fs::path alice_home() const { return tmp() / "home/alice"; }
    fs::path alice_config() const { return alice_home() / ".config/zuvo/config.toml"; }
    void SetUp() override {
        fs::create_directories(alice_home());
        ASSERT_EQ(::chown(alice_home().c_str(), 4242, 4343), 0);
        set_var("SUDO_USER", "alice");
        // The fields are name, password, uid, gid, comment, home and shell; the ids match the
        // chown above, so the home really is owned by the account reported.
        answer("getent", "alice:x:4242:4343:Alice:" + alice_home().string() + ":/bin/sh\n");
    }
    void write(bool json = false) {
        auto sys = system();
        install::write_sudo_user_client_config(sys, "node", "0.0.0.0", 9178, "tok", config(), json);
    }
    // Uses lstat, so for a link the link itself is examined and not its target. If the call fails,
    // the failure is recorded and a zeroed struct is returned, which reads as uid 0.
    static struct stat stat_of(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st;
    }
};

TEST_F(SudoUserConfig, WrittenOnceForTheUserThenLeftAlone) {
    write();
    EXPECT_EQ(output(), "Wrote client connect config to " + alice_config().string() + "\n");
    EXPECT_EQ(calls(), std::vector<std::string>{"getent passwd alice"});
    EXPECT_EQ(read_file(alice_config()),
              install::build_client_config_toml("node", "0.0.0.0", 9178, "tok", config()));
    // The file and both folders created on the way, .config/zuvo and .config, must belong to
    // alice. Left with root as owner, a 0600 file in a 0700 folder would be closed to the very
    // user it is written for.
    for (const fs::path& p : {alice_config(), alice_config().parent_path(),
                              alice_config().parent_path().parent_path()}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(stat_of(p).st_uid, 4242u);
        EXPECT_EQ(stat_of(p).st_gid, 4343u);
    }
    // The file holds the token, so nobody but its owner may read it.
    EXPECT_EQ(mode_of(alice_config()), 0600u);
    EXPECT_EQ(mode_of(alice_config().parent_path()), 0700u);

    // A second install with another token leaves the file as it is.
    write_file(alice_config(), "old = 1\n");
    write();
    EXPECT_EQ(output(),
              "Left existing " + alice_config().string() + " untouched (app connect config).\n");
    EXPECT_EQ(read_file(alice_config()), "old = 1\n");
}

TEST_F(SudoUserConfig, JsonModePrintsNothing) {
    // The flag silences the message only; the file is still written.
    write(true);
    EXPECT_EQ(output(), "");
    EXPECT_TRUE(fs::exists(alice_config()));
}

TEST_F(SudoUserConfig, NoUserNoHomeOrTheDaemonsOwnFileEndSilently) {
    struct Case {
        const char* name;
        std::optional<std::string> sudo_user;
        std::string getent_out;
        int getent_status;
        bool home_is_daemon_home;
        bool getent_called;
    };
    const std::string good = "alice:x:4242:4343::" + alice_home().string() + ":/bin/sh\n";
    // The first three cases are settled by SUDO_USER alone, before a program is run. The others
    // call getent once and then stop at a failed lookup, a missing home or a config path that is
    // the daemon's own.
    const Case cases[] = {
        {"no SUDO_USER", std::nullopt, good, 0, false, false},
        {"SUDO_USER root", "root", good, 0, false, false},
        {"not UTF-8", "al\xffice", good, 0, false, false},
        {"unknown user", "alice", "", 2, false, true},
        {"empty home field", "alice", "alice:x:4242:4343:::/bin/sh\n", 0, false, true},
        {"short entry", "alice", "alice:x:4242\n", 0, false, true},
        {"sudo kept the user's home", "alice", good, 0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the log makes the call count below cover this case alone.
        fs::remove(bin() / "calls.log");
        set_var("SUDO_USER", c.sudo_user);
        answer("getent", c.getent_out, c.getent_status);
        auto sys = system();
        // When sudo keeps the user's HOME, the daemon's file and the client file are the same
        // path. It is filled beforehand to show that the daemon's settings are not overwritten.
        const fs::path daemon_config = c.home_is_daemon_home ? alice_config() : config();
        if (c.home_is_daemon_home)
            write_file(alice_config(), "bind = \"x\"\n");
        install::write_sudo_user_client_config(sys, "n", "b", 1, "t", daemon_config, false);
        EXPECT_EQ(output(), "");
        EXPECT_EQ(calls().size(), c.getent_called ? 1u : 0u);
        if (c.home_is_daemon_home)
            EXPECT_EQ(read_file(alice_config()), "bind = \"x\"\n");
        else
            EXPECT_FALSE(fs::exists(alice_config()));
        // Otherwise the file prepared by one case could be taken for output of the next.
        fs::remove_all(alice_home() / ".config");
    }
}

TEST_F(SudoUserConfig, LinksAndForeignFoldersUnderTheHomeAreRefused) {
    // ~/.config pointing elsewhere: nothing is written through it.
    const fs::path elsewhere = tmp() / "elsewhere";
    // The zuvo folder exists behind the link, so a write that followed the link would succeed and
    // leave a file there.
    fs::create_directories(elsewhere / "zuvo");
    fs::create_directory_symlink(elsewhere, alice_home() / ".config");
    write();
    // A refusal is reported as a note naming both the wanted file and the path component that
    // stopped it.
    EXPECT_EQ(output(), "Note: could not write client config to " + alice_config().string() + ": " +
                            (alice_home() / ".config").string() +
                            " is a symbolic link; not following it\n");
    EXPECT_TRUE(fs::is_empty(elsewhere / "zuvo"));

    // ~/.config belonging to a third account.
    fs::remove(alice_home() / ".config");
    fs::create_directories(alice_home() / ".config");
    // Uid 999 differs from alice's 4242, which is what triggers the refusal.
    ASSERT_EQ(::chown((alice_home() / ".config").c_str(), 999, 999), 0);
    write();
    EXPECT_EQ(output(), "Note: could not write client config to " + alice_config().string() + ": " +
                            (alice_home() / ".config").string() +
                            " belongs to another account (uid 999)\n");
    // The owner is checked before anything is created inside the folder.
    EXPECT_FALSE(fs::exists(alice_home() / ".config/zuvo"));

    // A link in the file's place counts as an existing file and is left alone.
    fs::remove_all(alice_home() / ".config");
    fs::create_directories(alice_home() / ".config/zuvo");
    const fs::path victim = tmp() / "victim";
    write_file(victim, "precious\n");
    fs::create_symlink(victim, alice_config());
    write();
    // A write through the link would have replaced this content.
    EXPECT_EQ(read_file(victim), "precious\n");
}

// A file written whole: the old file is replaced, never rewritten in place.
TEST(WriteWhole, ReplacesTheFileAndKeepsNoPartOnFailure) {
    TempDir t;
    const fs::path target = t.path() / "zuvod";
    write_file(target, "old image");
    // A second name for the same inode. Rewriting in place would change what both names show,
    // while a replacement leaves the old content under "old-link".
    ASSERT_EQ(::link(target.c_str(), (t.path() / "old-link").c_str()), 0);
    ASSERT_TRUE(install::write_whole(target, "new image", 0755));
    EXPECT_EQ(read_file(target), "new image");
    EXPECT_EQ(read_file(t.path() / "old-link"), "old image");
    EXPECT_EQ(mode_of(target), 0755u);

    // Rename onto a folder fails after the data was written: the temporary file is gone.
    fs::create_directories(t.path() / "busy/inner");
    auto onto_dir = install::write_whole(t.path() / "busy", "x", 0600);
    EXPECT_FALSE(onto_dir);
    // Comparing the full listing reveals a leftover temporary file whatever its name is.
    EXPECT_EQ(InstallFixture::entries(t.path()),
              (std::vector<std::string>{"busy", "old-link", "zuvod"}));

    // A write that fails half-way (the file size limit) leaves the old file and no other.
    const std::string report = test::in_child([&]() -> std::string {
        // SIGXFSZ would by default kill the process at the limit. Ignored, it lets the write fail
        // with EFBIG, which is error 27 on Linux.
        std::signal(SIGXFSZ, SIG_IGN);
        // Only 4096 of the 100000 bytes fit, so the failure comes after part of the data is
        // written.
        rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return "setrlimit failed";
        auto r = install::write_whole(target, std::string(100000, 'z'), 0755);
        if (r)
            return "the oversized write succeeded";
        if (r.error().message() != "File too large (os error 27)")
            return "unexpected error: " + r.error().message();
        return "";
    });
    EXPECT_EQ(report, "");
    EXPECT_EQ(read_file(target), "new image");
    EXPECT_EQ(InstallFixture::entries(t.path()),
              (std::vector<std::string>{"busy", "old-link", "zuvod"}));
}

} // namespace
} // namespace zuvo::client::testing
