// The readers of the local daemon's configuration and of the installer's summary line, and the
// line-keeping editor of the configuration.
#include "local/daemon_files.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuvo::app {
namespace {

// The summary exactly as the command-line installer prints it (keys in ascending order).
const std::string installer_line =
    R"({"binary":"/usr/local/bin/zuvod","bind":"0.0.0.0","config":"/root/.config/zuvo/config.toml","node_name":"desk","port":9178,"token":"t0k\"en"})";

// A configuration with every section the installer, the certificate command and the updates
// write, and comments.
const std::string full_config = R"(# written by zuvo install
display_name = "desk"
bind = "0.0.0.0"
port = 9300
token = "abc"
user_secret = "s3cret"
claude_bin = "/usr/bin/claude"
default_working_dir = "/srv"
default_pty_shell = "/bin/zsh"
default_session_user = "ana"
persistent_sessions = true
tls_cert = "/etc/zuvo/cert.pem"
tls_key = "/etc/zuvo/key.pem"

[cluster]
# membership
node_id = "n1"
peers = [
  "10.0.0.2:9179",
  "10.0.0.3:9179",
]
peer_port = 9200
cluster_token = "ct"
advertise_addresses = ["10.0.0.1:9300"]
display_name = "desk-c"
extra = 1

[update]
channel = "stable"
manifest_url = ""
)";

// Checks three things: reading the daemon's configuration through a raw view of the top-level keys
// and a full view that includes the cluster section, reading the installer's JSON summary, and
// editing configuration text. Each call gives a value or an error, so the cases test the result
// before they look inside. The round-trip case feeds the editor's output back to the readers, so
// quoting and parsing have to agree.
TEST(DaemonFiles, ConfigurationWithEverySectionReadsThroughBothViews) {
    const auto raw = read_raw_local_config(full_config);
    ASSERT_TRUE(raw) << raw.error().message();
    EXPECT_EQ(raw->bind, "0.0.0.0");
    EXPECT_EQ(raw->port, 9300);
    EXPECT_EQ(raw->token, "abc");
    EXPECT_EQ(raw->display_name, "desk");
    EXPECT_EQ(raw->user_secret, "s3cret");
    EXPECT_EQ(raw->default_pty_shell, "/bin/zsh");
    EXPECT_EQ(raw->default_session_user, "ana");
    EXPECT_TRUE(raw->persistent_sessions);

    const auto full = read_full_local_config(full_config);
    ASSERT_TRUE(full) << full.error().message();
    // The ports in this text, 9300 and 9200, differ from the defaults 9178 and 9179, so a default
    // cannot pass for a value that was read.
    EXPECT_EQ(full->port, 9300);
    ASSERT_TRUE(full->cluster);
    EXPECT_EQ(full->cluster->node_id, "n1");
    EXPECT_EQ(full->cluster->peers, (std::vector<std::string>{"10.0.0.2:9179", "10.0.0.3:9179"}));
    EXPECT_EQ(full->cluster->peer_port, 9200);
    EXPECT_EQ(full->cluster->cluster_token, "ct");
    EXPECT_EQ(full->cluster->advertise_addresses, std::vector<std::string>{"10.0.0.1:9300"});
    // The same key stands at the top level with "desk"; the two must not be mixed up.
    EXPECT_EQ(full->cluster->display_name, "desk-c");
}

TEST(DaemonFiles, AbsentKeysTakeTheirDefaults) {
    const auto raw = read_raw_local_config("");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->bind, "127.0.0.1");
    EXPECT_EQ(raw->port, 9178);
    // The optionals are joined with ||, so the check fails as soon as one of them holds a value,
    // even an empty string.
    EXPECT_FALSE(raw->token || raw->display_name || raw->user_secret || raw->default_pty_shell ||
                 raw->default_session_user);
    EXPECT_FALSE(raw->persistent_sessions);
    const auto full = read_full_local_config("");
    ASSERT_TRUE(full);
    // Without a cluster section the optional stays empty; it is not filled with a section of
    // defaults.
    EXPECT_FALSE(full->cluster);

    // One key is enough for the section to exist; the others then take their own defaults.
    const auto only_token = read_full_local_config("[cluster]\ncluster_token = \"x\"\n");
    ASSERT_TRUE(only_token);
    ASSERT_TRUE(only_token->cluster);
    EXPECT_TRUE(only_token->cluster->peers.empty());
    EXPECT_EQ(only_token->cluster->peer_port, 9179);
    EXPECT_TRUE(only_token->cluster->advertise_addresses.empty());
    EXPECT_FALSE(only_token->cluster->node_id || only_token->cluster->display_name);
}

TEST(DaemonFiles, KnownKeysOfTheWrongTypeFailTheRead) {
    struct Case {
        std::string text;
        bool raw_fails;
        bool full_fails;
        std::string names;
    };
    // Each view checks the keys it reads: a wrong persistent_sessions fails the raw view only, a
    // wrong cluster the full view only. 70000 is past 65535, the highest port. The cluster array
    // has five elements where six are needed. The last row is no valid TOML, so both views fail
    // and the message names the line.
    const std::vector<Case> cases = {
        {"port = 70000", true, true, "port"},
        {"port = -1", true, true, "port"},
        {"port = \"9178\"", true, true, "port"},
        {"persistent_sessions = \"true\"", true, false, "persistent_sessions"},
        {"bind = 1", true, true, "bind"},
        {"cluster = 5", false, true, "LocalClusterSection"},
        {"[cluster]\npeer_port = 70000", false, true, "cluster.peer_port"},
        {"[cluster]\npeers = [1]", false, true, "cluster.peers"},
        {"cluster = [\"n\", [], 9179, \"t\", []]", false, true, "6 elements"},
        {"port = ", true, true, "line 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto raw = read_raw_local_config(c.text);
        const auto full = read_full_local_config(c.text);
        EXPECT_EQ(!raw, c.raw_fails);
        EXPECT_EQ(!full, c.full_fails);
        // In the rows where the raw view reads, the full view is the one that fails, so there is
        // an error to look at in each row.
        const auto& err = !raw ? raw.error() : full.error();
        EXPECT_NE(err.message().find(c.names), std::string::npos) << err.message();
    }
}

TEST(DaemonFiles, ClusterGivenAsAnArrayIsReadByPosition) {
    // The elements stand for node_id, peers, peer_port, cluster_token, advertise_addresses and
    // display_name, in that order. Checking the first, third and last shows a shift by one
    // position.
    const auto full =
        read_full_local_config(R"(cluster = ["n", ["a:1"], 9300, "tok", ["b:2"], "name"])");
    ASSERT_TRUE(full) << full.error().message();
    EXPECT_EQ(full->cluster->node_id, "n");
    EXPECT_EQ(full->cluster->peer_port, 9300);
    EXPECT_EQ(full->cluster->display_name, "name");
}

TEST(DaemonFiles, InstallerLinesAreReadByTheirRules) {
    const auto r = read_install_result(installer_line);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->node_name, "desk");
    EXPECT_EQ(r->bind, "0.0.0.0");
    EXPECT_EQ(r->port, 9178);
    // The line holds the token with an escaped quote; the value read has the bare quote.
    EXPECT_EQ(r->token, "t0k\"en");
    EXPECT_EQ(r->binary, "/usr/local/bin/zuvod");
    EXPECT_EQ(r->config, "/root/.config/zuvo/config.toml");

    struct Case {
        std::string line;
        std::string error; // empty: the line reads
    };
    // Blanks around the object and unknown keys are accepted, and so is an array of exactly six
    // elements in field order. A port must be a non-negative integer: 9178.0 is refused although
    // its value is whole, and so is "1" in quotes. Repeated keys, null for a text and anything
    // after the object fail the read.
    const std::vector<Case> cases = {
        {R"( {"node_name":"a","bind":"b","port":1,"token":"t","binary":"x","config":"c","more":[1]} )",
         ""},
        {R"(["a","b",1,"t","x","c"])", ""},
        {R"(["a","b",1,"t","x"])", "6 elements"},
        {R"({"node_name":"a","bind":"b","port":1,"binary":"x","config":"c"})",
         "missing field `token`"},
        {R"({"node_name":"a","bind":"b","port":9178.0,"token":"t","binary":"x","config":"c"})",
         "port"},
        {R"({"node_name":"a","bind":"b","port":-1,"token":"t","binary":"x","config":"c"})", "port"},
        {R"({"node_name":"a","bind":"b","port":"1","token":"t","binary":"x","config":"c"})",
         "port"},
        {R"({"node_name":null,"bind":"b","port":1,"token":"t","binary":"x","config":"c"})",
         "node_name"},
        {R"({"node_name":"a","node_name":"a","bind":"b","port":1,"token":"t","binary":"x","config":"c"})",
         "duplicate field `node_name`"},
        {installer_line + " x", "column"},
        {"7", "InstallResult"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto got = read_install_result(c.line);
        if (c.error.empty()) {
            EXPECT_TRUE(got) << got.error().message();
        } else {
            // Stops here if the line was read after all, since there would be no error to take the
            // message from.
            ASSERT_FALSE(got);
            EXPECT_NE(got.error().message().find(c.error), std::string::npos)
                << got.error().message();
        }
    }
}

TEST(DaemonFiles, TheSummaryIsTheLastLineThatOpensAnObject) {
    // "{not this}" opens with a brace too, but a later line does, so it is never the one that
    // counts. The spaces before the summary, the carriage return and the empty line after it do no
    // harm.
    const auto found =
        parse_install_output("Installing...\n{not this}\n   " + installer_line + "\r\n\n");
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->node_name, "desk");

    // The last line that opens an object decides even when it is incomplete: there is no falling
    // back to the good summary above it.
    const auto last_broken =
        parse_install_output(installer_line + "\n" +
                             R"({"node_name":"a","bind":"b","port":1,"binary":"x","config":"c"})");
    ASSERT_FALSE(last_broken);
    // rfind with position 0 looks at the start only, so this is a prefix check.
    EXPECT_EQ(last_broken.error().message().rfind("JSON parse error: ", 0), 0u);
    EXPECT_NE(last_broken.error().message().find("token"), std::string::npos);

    const auto none = parse_install_output("done\n");
    ASSERT_FALSE(none);
    // With no candidate line the error quotes the whole output, its final newline included.
    EXPECT_EQ(none.error().message(), "no JSON summary in install output:\ndone\n");
}

TEST(DaemonFiles, EditingChangesOnlyTheEditedLines) {
    // The empty section name means the top level, and nullopt removes the key with its line. The
    // values are TOML text already, so strings go through toml_quoted first.
    const auto edited = edit_config_text(full_config, "",
                                         {{"display_name", toml_quoted("new \"name\"")},
                                          {"user_secret", std::nullopt},
                                          {"persistent_sessions", std::nullopt},
                                          {"default_pty_shell", toml_quoted("/bin/bash")}});
    ASSERT_TRUE(edited) << edited.error().message();
    std::string expected = full_config;
    // Builds the expected text from the same source by exact replacements, so any other changed
    // byte, comments and blank lines included, fails the comparison. The assertion leaves only
    // this lambda, before a position that was not found reaches replace().
    auto replace = [&](const std::string& from, const std::string& to) {
        const auto at = expected.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        expected.replace(at, from.size(), to);
    };
    // The closing quote in the searched text keeps it from matching the cluster's "desk-c", which
    // has to stay as it is.
    replace("display_name = \"desk\"\n", "display_name = \"new \\\"name\\\"\"\n");
    replace("user_secret = \"s3cret\"\n", "");
    replace("persistent_sessions = true\n", "");
    replace("default_pty_shell = \"/bin/zsh\"", "default_pty_shell = \"/bin/bash\"");
    EXPECT_EQ(*edited, expected);

    // A new top-level key goes after the last plain key, before the first section.
    const auto added = edit_config_text("# c\nport = 1\n\n[update]\nchannel = \"beta\"\n", "",
                                        {{"persistent_sessions", "true"}});
    ASSERT_TRUE(added);
    EXPECT_EQ(*added,
              "# c\nport = 1\npersistent_sessions = true\n\n[update]\nchannel = \"beta\"\n");
}

// Awkward text written by the editor, as a value and inside an array, reads back exactly.
TEST(DaemonFiles, AwkwardTextRoundTripsThroughTheEditor) {
    const std::vector<std::string> values = zuvo::test::awkward_texts();
    for (const auto& v : values) {
        SCOPED_TRACE(v);
        const auto top = edit_config_text(
            "port = 1\n", "",
            {{"display_name", toml_quoted(v)}, {"default_pty_shell", toml_quoted(v)}});
        ASSERT_TRUE(top) << top.error().message();
        const auto raw = read_raw_local_config(*top);
        ASSERT_TRUE(raw) << raw.error().message() << "\n" << *top;
        EXPECT_EQ(raw->display_name, v);
        EXPECT_EQ(raw->default_pty_shell, v);

        // Edits the result of the first edit, which has no cluster section yet, so the section is
        // created here. The plain "x" between two awkward values shows whether one of them runs
        // into its neighbour.
        const auto cluster = edit_config_text(
            *top, "cluster",
            {{"peers", toml_string_array({v, "x", v})}, {"cluster_token", toml_quoted(v)}});
        ASSERT_TRUE(cluster) << cluster.error().message();
        const auto full = read_full_local_config(*cluster);
        ASSERT_TRUE(full && full->cluster) << *cluster;
        EXPECT_EQ(full->cluster->peers, (std::vector<std::string>{v, "x", v}));
        EXPECT_EQ(full->cluster->cluster_token, v);
    }
}

TEST(DaemonFiles, EditingTheClusterSectionKeepsItsOtherKeys) {
    const auto edited = edit_config_text(
        full_config, "cluster",
        {{"peers", toml_string_array({"10.0.0.9:9179"})}, {"cluster_token", toml_quoted("new")}});
    ASSERT_TRUE(edited) << edited.error().message();
    // The old peers array spans four lines and is replaced as a whole by one line, in the same
    // place; the comment above and the keys around it keep their order.
    EXPECT_NE(edited->find("# membership\nnode_id = \"n1\"\npeers = [\"10.0.0.9:9179\"]\n"
                           "peer_port = 9200\ncluster_token = \"new\"\n"),
              std::string::npos)
        << *edited;
    EXPECT_NE(edited->find("extra = 1\n\n[update]\n"), std::string::npos) << *edited;

    // A missing section is added at the end after a blank line, with its keys in the order given.
    // The values "[]" and "9179" are written as they are, without quotes.
    const auto created =
        edit_config_text("token = \"t\"\n", "cluster", {{"peers", "[]"}, {"peer_port", "9179"}});
    ASSERT_TRUE(created);
    EXPECT_EQ(*created, "token = \"t\"\n\n[cluster]\npeers = []\npeer_port = 9179\n");

    // A cluster that is a number cannot take keys, so the edit is refused.
    EXPECT_FALSE(edit_config_text("cluster = 5\n", "cluster", {{"peers", "[]"}}));
    // Text that does not parse is refused even though the edit would replace the broken line
    // itself.
    EXPECT_FALSE(edit_config_text("port = \n", "", {{"port", "1"}}));
}

} // namespace
} // namespace zuvo::app
