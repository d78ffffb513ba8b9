// The cluster administration commands through the dispatcher: the requests they queue, byte
// for byte; their refusals in order; the adoption's advertise address (given, worked out from
// the daemon's local addresses, IPv6 in brackets, none); the shared local-address reply slot;
// tokens kept off plain connections and out of logs; and the update manifest check against the
// loopback test server.
#include "command_fixture.hpp"
#include "commands/cluster_commands.hpp"
#include "commands/secret_transport.hpp"
#include "local/local_daemon.hpp"
#include "support/support.hpp"

#include <zuvo/util/release_key.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace zuvo::app::commands {
namespace cluster_commands_test {

namespace json = boost::json;
using fixture::CapturedLog;
using fixture::failure_text;

const std::string node = "0b7e3c1a-0000-4000-8000-0000000000a1";
const std::string node_upper = "0B7E3C1A-0000-4000-8000-0000000000A1";

class ClusterCommandsTest : public fixture::CommandFixture {
protected:
    std::vector<std::string> sent_texts() const {
        std::vector<std::string> out;
        for (const auto& s : conn->sent)
            out.push_back(s.text);
        return out;
    }
    // The daemon answers every local-address request with `addresses` as it leaves.
    void answer_addresses(std::string addresses) {
        conn->on_send = [this, addresses](const std::string& text) {
            if (text == R"({"type":"get_local_addresses"})")
                daemon_says(R"({"type":"local_addresses","addresses":)" + addresses + "}");
        };
    }
};

struct RequestCase {
    const char* command;
    std::string args;
    std::string request;
};

TEST_F(ClusterCommandsTest, EachRequestIsWrittenExactly) {
    conn->known.use_tls = true; // secrets may travel: this test is about the request texts
    connect();
    const std::string n = R"("node_id":")" + node + R"(")";
    const std::vector<RequestCase> cases = {
        {"cluster_status", "{}", R"({"type":"cluster_status"})"},
        {"trigger_sync", "{}", R"({"type":"trigger_sync"})"},
        {"get_cluster_config", "{}", R"({"type":"get_cluster_config"})"},
        {"discover_nodes", "{}", R"({"type":"discover_nodes"})"},
        // node ids parsed as UUIDs are written hyphenated and lower case
        {"rename_node", R"({"nodeId":")" + node_upper + R"(","name":"db-1"})",
         R"({"type":"rename_node",)" + n + R"(,"name":"db-1"})"},
        {"rename_node", R"({"nodeId":"0b7e3c1a0000400080000000000000a1","name":""})",
         R"({"type":"rename_node",)" + n + R"(,"name":""})"},
        // node ids passed as text are not checked
        {"remove_node", R"({"nodeId":"not-a-uuid"})",
         R"({"type":"remove_node","node_id":"not-a-uuid"})"},
        {"run_node_command", R"({"nodeId":"","commandName":"backup"})",
         R"({"type":"run_node_command","node_id":"","command_name":"backup"})"},
        // every setting written, null when the page left it out; empty arrays stay arrays
        {"update_cluster_config", R"({"keyboardShortcuts":{"newTab":"Ctrl+T"}})",
         R"({"type":"update_cluster_config","peers":null,"advertise_addresses":null,)"
         R"("user_secret":null,"default_pty_shell":null,"default_session_user":null,)"
         R"("keyboard_shortcuts":{"newTab":"Ctrl+T"},"tunnel_enabled":null})"},
        {"update_cluster_config",
         R"({"peers":[],"advertiseAddresses":["[fd00::2]:9179","10.0.0.2:9179"],)"
         R"("userSecret":"s","defaultPtyShell":"/bin/zsh","defaultSessionUser":"ops",)"
         R"("tunnelEnabled":false})",
         R"({"type":"update_cluster_config","peers":[],)"
         R"("advertise_addresses":["[fd00::2]:9179","10.0.0.2:9179"],"user_secret":"s",)"
         R"("default_pty_shell":"/bin/zsh","default_session_user":"ops",)"
         R"("keyboard_shortcuts":null,"tunnel_enabled":false})"},
        {"update_node_commands", R"({"nodeId":")" + node + R"(","commands":[]})",
         R"({"type":"update_node_commands",)" + n + R"(,"commands":[]})"},
        {"update_node_commands",
         R"({"nodeId":")" + node +
             R"(","commands":[{"name":"up","program":"uptime"},)"
             R"({"name":"df","program":"df","args":["-h"],"enabled":false}]})",
         R"({"type":"update_node_commands",)" + n +
             R"(,"commands":[{"name":"up","program":"uptime","args":[],"enabled":true},)"
             R"({"name":"df","program":"df","args":["-h"],"enabled":false}]})"},
        {"update_node_defaults", R"({"nodeId":")" + node + R"("})",
         R"({"type":"update_node_defaults",)" + n +
             R"(,"default_pty_shell":null,"default_session_user":null})"},
        {"update_node_defaults",
         R"({"nodeId":")" + node + R"(","defaultPtyShell":"/bin/bash","defaultSessionUser":""})",
         R"({"type":"update_node_defaults",)" + n +
             R"(,"default_pty_shell":"/bin/bash","default_session_user":""})"},
        // node updates, relays and the tunnel
        {"save_remote_update_settings", R"({"settings":{}})",
         R"({"type":"set_remote_update_settings","settings":{"manifest_url":null,)"
         R"("channel":"semi-stable","token":null,"auto_check":true,"interval_secs":21600}})"},
        {"save_remote_update_settings",
         R"({"settings":{"manifest_url":"https://u.example/m.json","channel":"unstable",)"
         R"("token":"t","auto_check":false,"interval_secs":60}})",
         R"({"type":"set_remote_update_settings","settings":{"manifest_url":)"
         R"("https://u.example/m.json","channel":"unstable","token":"t","auto_check":false,)"
         R"("interval_secs":60}})"},
        {"request_remote_update_settings", "{}", R"({"type":"get_remote_update_settings"})"},
        {"daemon_update_from_url",
         R"({"manifestUrl":"https://u.example/m.json","refreshArtifacts":true})",
         R"({"type":"daemon_self_update_from_url","manifest_url":"https://u.example/m.json",)"
         R"("token":null,"refresh_artifacts":true})"},
        {"relay_daemon_self_update_from_url",
         R"({"targetNodeId":"n2","manifestUrl":"https://u/m","token":"t","refreshArtifacts":false})",
         R"({"type":"relay_daemon_self_update_from_url","target_node_id":"n2",)"
         R"("manifest_url":"https://u/m","token":"t","refresh_artifacts":false})"},
        {"cluster_update_all_from_url", R"({"refreshArtifacts":false})",
         R"({"type":"cluster_self_update_from_url","manifest_url":null,"token":null,)"
         R"("refresh_artifacts":false})"},
        {"cluster_update_all_from_url", R"({"manifestUrl":"","refreshArtifacts":true})",
         R"({"type":"cluster_self_update_from_url","manifest_url":"","token":null,)"
         R"("refresh_artifacts":true})"},
        {"relay_daemon_restart", R"({"targetNodeId":""})",
         R"({"type":"relay_daemon_restart","target_node_id":""})"},
        {"relay_enable_tls", R"({"targetNodeId":"n2"})",
         R"({"type":"relay_enable_tls","target_node_id":"n2","tailscale_name":null})"},
        {"relay_enable_tls", R"({"targetNodeId":"n2","tailscaleName":"box.tail"})",
         R"({"type":"relay_enable_tls","target_node_id":"n2","tailscale_name":"box.tail"})"},
        {"relay_tunnel_enable", R"({"enabled":true})",
         R"({"type":"relay_tunnel_enable","enabled":true})"},
        // adoption with an advertise address of its own: no address query
        {"adopt_node",
         R"({"remoteIp":"10.0.0.9","remotePort":9178,"remoteToken":"rt","ourPeers":[],)"
         R"("ourAdvertiseAddress":"192.168.1.20:9179","peerPort":9300})",
         R"({"type":"adopt_node","remote_ip":"10.0.0.9","remote_port":9178,)"
         R"("auth_credential":"rt","cluster_token":null,)"
         R"("our_advertise_address":"192.168.1.20:9179","our_peers":[],"display_name":null})"},
    };
    for (const auto& c : cases)
        expect_request(c.command, c.args, c.request);
}

struct RefusalCase {
    const char* command;
    std::string args;
    std::string error;
};

// Argument faults come first, then the node id and command list, then the connection; each
// refusal sends nothing.
TEST_F(ClusterCommandsTest, RefusalsComeInOrderAndSendNothing) {
    const std::string ia = "invalid args ";
    const std::string groups = "invalid group count: expected 5, found 2";
    const std::vector<RefusalCase> unconnected = {
        {"rename_node", R"({"nodeId":"0b7e3c1a-0000","name":"x"})", groups},
        {"update_node_defaults", R"({"nodeId":"0b7e3c1a-0000"})", groups},
        {"update_node_commands", R"({"nodeId":"0b7e3c1a-0000","commands":[]})", groups},
        {"update_node_commands",
         R"({"nodeId":")" + node +
             R"(","commands":[{"name":"a","program":"p"},{"name":"b"},{"program":"q"}]})",
         "missing field `program`"},
        {"update_node_commands", R"({"nodeId":")" + node + R"(","commands":null})",
         ia + "`commands` for command `update_node_commands`: invalid type: null, expected a "
              "sequence"},
        {"rename_node", R"({"nodeId":")" + node + R"("})",
         ia + "`name` for command `rename_node`: command rename_node missing required key name"},
        {"adopt_node", R"({"remoteIp":"h","remotePort":70000,"remoteToken":"t","ourPeers":[]})",
         ia + "`remotePort` for command `adopt_node`: invalid value: integer `70000`, expected "
              "u16"},
        {"daemon_update_from_url", R"({"manifestUrl":"https://u/m"})",
         ia + "`refreshArtifacts` for command `daemon_update_from_url`: command "
              "daemon_update_from_url missing required key refreshArtifacts"},
        {"save_remote_update_settings", R"({"settings":{"channel":"stable"}})",
         ia + "`settings` for command `save_remote_update_settings`: unknown variant `stable`, "
              "expected `semi-stable` or `unstable`"},
        {"rename_node", R"({"nodeId":")" + node + R"(","name":"x"})", "not connected to daemon"},
        {"remove_node", R"({"nodeId":"x"})", "not connected to daemon"},
        {"relay_tunnel_enable", R"({"enabled":false})", "not connected to daemon"},
        {"get_local_addresses", "{}", "not connected to daemon"},
        {"adopt_node", R"({"remoteIp":"h","remotePort":1,"remoteToken":"t","ourPeers":[]})",
         "not connected to daemon"},
    };
    for (const auto& c : unconnected)
        EXPECT_EQ(error_of(c.command, c.args), c.error) << c.command << " " << c.args;
    // No address query left a sender behind.
    EXPECT_FALSE(state->pending_local_addresses.take());

    connect();
    conn->writer_gone = true;
    EXPECT_EQ(error_of("cluster_status"), "ws writer task gone");
    EXPECT_EQ(error_of("relay_daemon_restart", R"({"targetNodeId":"n"})"), "ws writer task gone");
    EXPECT_TRUE(conn->sent.empty());
}

// Without an advertise address the adoption asks the daemon for its addresses and advertises
// the first with the peer port; an IPv6 address is written in brackets.
TEST_F(ClusterCommandsTest, AdoptionWorksOutItsAdvertiseAddress) {
    conn->known.use_tls = true;
    connect();
    struct Case {
        std::string extra;     // more arguments
        std::string addresses; // the daemon's answer
        std::string advertise; // what the request carries
    };
    const std::vector<Case> cases = {
        {R"(,"peerPort":9300)", R"(["10.0.0.5","172.17.0.1"])", R"("10.0.0.5:9300")"},
        {"", R"(["10.0.0.5"])", R"("10.0.0.5:9179")"},
        {R"(,"ourAdvertiseAddress":"")", R"(["fe80::1","10.0.0.5"])", R"("[fe80::1]:9179")"},
        {R"(,"ourAdvertiseAddress":null,"peerPort":9300)", "[]", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra + " " + c.addresses);
        answer_addresses(c.addresses);
        conn->sent.clear();
        auto r = call("adopt_node", R"({"remoteIp":"fd00::9","remotePort":9178,)"
                                    R"("remoteToken":"rt","remoteDisplayName":"db",)"
                                    R"("ourClusterToken":"ct","ourPeers":["10.0.0.2:9179"])" +
                                        c.extra + "}");
        ASSERT_TRUE(r.ok) << json::serialize(r.value);
        EXPECT_EQ(sent_texts(),
                  (std::vector<std::string>{
                      R"({"type":"get_local_addresses"})",
                      R"({"type":"adopt_node","remote_ip":"fd00::9","remote_port":9178,)"
                      R"("auth_credential":"rt","cluster_token":"ct","our_advertise_address":)" +
                          c.advertise + R"(,"our_peers":["10.0.0.2:9179"],"display_name":"db"})"}));
    }
    EXPECT_EQ(join_host_port("[::1]", 1), "[::1]:1");
    EXPECT_EQ(join_host_port("node1.lan", 9179), "node1.lan:9179");
}

TEST_F(ClusterCommandsTest, LocalAddressQueriesShareOneReplySlot) {
    connect();
    answer_addresses(R"(["10.0.0.5","::1"])");
    auto r = call("get_local_addresses");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(json::serialize(r.value), R"(["10.0.0.5","::1"])");
    answer_addresses("[]");
    EXPECT_EQ(json::serialize(call("get_local_addresses").value), "[]");

    // Two queries at once: the later one drops the earlier's sender and takes the first answer.
    conn->on_send = nullptr;
    std::optional<CommandReply> first, second;
    start("get_local_addresses", "{}", first);
    start("get_local_addresses", "{}", second);
    ASSERT_TRUE(first);
    EXPECT_EQ(failure_text(*first), "local addresses reply channel closed");
    EXPECT_FALSE(second);
    daemon_says(R"({"type":"local_addresses","addresses":["10.0.0.7"]})");
    settle();
    ASSERT_TRUE(second);
    EXPECT_EQ(json::serialize(second->value), R"(["10.0.0.7"])");

    // No answer: each command ends at its deadline; an adoption then sends no request.
    options->waits.local_addresses = std::chrono::milliseconds(5);
    EXPECT_EQ(error_of("get_local_addresses"), "timed out waiting for local addresses");
    conn->sent.clear();
    EXPECT_EQ(
        error_of("adopt_node", R"({"remoteIp":"h","remotePort":1,"remoteToken":"","ourPeers":[]})"),
        "timed out detecting local addresses");
    EXPECT_EQ(sent_texts(), std::vector<std::string>{R"({"type":"get_local_addresses"})"});
}

// Tokens and the cluster secret leave over plain ws:// to another host only after consent,
// and never reach a log line.
TEST_F(ClusterCommandsTest, SecretsWaitForConsentAndStayOutOfLogs) {
    const std::string secret = "S3cr3t-Value-42";
    CapturedLog log;
    connect(); // 10.0.0.1:7777 without TLS
    answer_addresses(R"(["10.0.0.5"])");
    const std::vector<std::pair<const char*, std::string>> secret_calls = {
        {"adopt_node", R"({"remoteIp":"h","remotePort":1,"remoteToken":")" + secret +
                           R"(","ourClusterToken":")" + secret + R"(","ourPeers":[]})"},
        {"update_cluster_config", R"({"userSecret":")" + secret + R"("})"},
        {"save_remote_update_settings", R"({"settings":{"token":")" + secret + R"("}})"},
        {"daemon_update_from_url",
         R"({"manifestUrl":"https://u/m","token":")" + secret + R"(","refreshArtifacts":false})"},
        {"relay_daemon_self_update_from_url",
         R"({"targetNodeId":"n","manifestUrl":"https://u/m","token":")" + secret +
             R"(","refreshArtifacts":false})"},
        {"cluster_update_all_from_url",
         R"({"token":")" + secret + R"(","refreshArtifacts":false})"},
    };
    for (const auto& [name, args] : secret_calls) {
        conn->sent.clear();
        auto text = error_of(name, args);
        EXPECT_TRUE(text.starts_with(plain_secret_refusal)) << name << ": " << text;
        for (const auto& s : conn->sent)
            EXPECT_EQ(s.text.find(secret), std::string::npos) << name;
    }
    // Without a token nothing is held up.
    EXPECT_TRUE(call("cluster_update_all_from_url", R"({"token":"","refreshArtifacts":false})").ok);
    EXPECT_TRUE(call("update_cluster_config", R"({"tunnelEnabled":true})").ok);

    ASSERT_TRUE(call("allow_plain_secrets", R"({"address":"10.0.0.1:7777"})").ok);
    for (const auto& [name, args] : secret_calls) {
        conn->sent.clear();
        auto r = call(name, args);
        EXPECT_TRUE(r.ok) << name << json::serialize(r.value);
        ASSERT_FALSE(conn->sent.empty());
        EXPECT_NE(conn->sent.back().text.find(secret), std::string::npos) << name;
    }
    const auto logged = log.text();
    EXPECT_NE(logged.find("adopt_node: delegating to daemon"), std::string::npos);
    EXPECT_EQ(logged.find(secret), std::string::npos) << logged;
}

// The manifest check against the loopback test server: the summary, the failure texts, and
// the token sent to the manifest's own host only.
TEST_F(ClusterCommandsTest, ManifestCheckSummarisesAndKeepsTheTokenOnItsHost) {
    namespace fs = std::filesystem;
    fs::create_directories(dir.path() / "files");
    fs::create_directories(dir.path() / "certs");
    zuvo::test::make_test_ca(dir.path() / "certs");
    std::ofstream(dir.path() / "files" / "full.json")
        << R"({"version":"1.4.0","build_date":"2026-12-01","artifacts":[)"
           R"({"kind":"daemon","platform":"linux-x64","url":"d","filename":"d","sha256":"00",)"
           R"("size":1},{"kind":"app_installer","platform":"linux-arm64","url":"a",)"
           R"("filename":"a","sha256":"00","size":1}]})";
    std::ofstream(dir.path() / "files" / "bare.json") << R"({"version":"2.0.0","artifacts":[]})";
    zuvo::test::TestServer server(dir.path() / "files", dir.path() / "certs");

    auto summary = [&](const std::string& url, const std::string& token = "null") {
        auto r = call("check_remote_manifest",
                      R"({"manifestUrl":")" + url + R"(","token":)" + token + "}");
        return r.ok ? json::serialize(r.value) : "error: " + failure_text(r);
    };
    EXPECT_EQ(summary(server.http_url("/files/full.json")),
              R"({"version":"1.4.0","build_date":"2026-12-01","artifact_count":2,"app_installable":false})");
    EXPECT_EQ(summary(server.http_url("/files/bare.json")),
              R"({"version":"2.0.0","build_date":"","artifact_count":0,"app_installable":false})");
    EXPECT_EQ(summary(server.http_url("/files/none.json")),
              "error: manifest fetch failed: manifest fetch failed: HTTP 404 Not Found: not found");
    EXPECT_TRUE(summary(server.http_url("/files/full.json"), R"("a\u0001b")")
                    .starts_with("error: build http client failed: "));

    // The token goes with the request and with a redirect on the same host, never to another.
    EXPECT_EQ(summary(server.http_url("/auth-manifest"), R"("tok")"),
              R"({"version":"with-token","build_date":"","artifact_count":0,"app_installable":false})");
    EXPECT_EQ(summary(server.http_url("/redirect/1/auth-manifest"), R"("tok")"),
              R"({"version":"with-token","build_date":"","artifact_count":0,"app_installable":false})");
    EXPECT_EQ(summary(server.http_url("/to-localhost/auth-manifest"), R"("tok")"),
              R"({"version":"no-token","build_date":"","artifact_count":0,"app_installable":false})");
    EXPECT_EQ(summary(server.http_url("/auth-manifest")),
              R"({"version":"no-token","build_date":"","artifact_count":0,"app_installable":false})");
}

// The check says whether this app could install the manifest's update here: the installer an
// update takes (the first for this platform) must have a safe name, the form this app was
// installed in (the package database's word, from the fake dpkg-query) and, with a pinned key,
// a signature. A version that is not plain refuses the manifest.
TEST_F(ClusterCommandsTest, ManifestCheckSaysWhetherThisAppCouldInstallItsUpdate) {
    namespace fs = std::filesystem;
    const fs::path files = dir.path() / "files", bin = dir.path() / "bin";
    fs::create_directories(files);
    fs::create_directories(bin);
    fs::create_directories(dir.path() / "certs");
    zuvo::test::make_test_ca(dir.path() / "certs");
    zuvo::test::TestServer server(files, dir.path() / "certs");
    LocalDaemonPlaces places;
    places.system_bin = {bin};
    set_local_daemon_places_for_tests(places);
    const zuvo::test::TestReleaseKey key;
    struct Reset {
        ~Reset() {
            set_local_daemon_places_for_tests({});
            util::set_release_public_key_for_tests(std::nullopt);
        }
    } reset;
    auto installer = [](const std::string& platform, const std::string& filename,
                        const std::string& more = "") {
        return R"({"kind":"app_installer","platform":")" + platform +
               R"(","url":"a","filename":")" + filename + R"(","sha256":"00","size":1)" + more +
               "}";
    };
    struct Case {
        const char* name;
        std::string artifacts;
        bool from_package;
        bool pinned;
        bool installable;
    };
    const std::string tarball = installer("linux-x64", "zuvo-app-1.4.0.tar.gz");
    const std::string deb = installer("linux-x64", "zuvo-app_1.4.0_amd64.deb");
    const std::string daemon =
        R"({"kind":"daemon","platform":"linux-x64","url":"d","filename":"d.tar.gz","sha256":"00","size":1})";
    const Case cases[] = {
        {"a tarball for a tarball install", daemon + "," + tarball, false, false, true},
        {"a package for a tarball install", deb, false, false, false},
        {"a package for a package install", deb, true, false, true},
        {"a tarball for a package install", tarball, true, false, false},
        {"only another platform's", installer("linux-arm64", "zuvo-app-1.4.0.tar.gz"), false,
         false, false},
        {"only the daemon's", daemon, false, false, false},
        {"the first of another form, then one of this", deb + "," + tarball, false, false, false},
        {"a name with a path", installer("linux-x64", "../zuvo-app.tar.gz"), false, false, false},
        {"over the size ceiling",
         R"({"kind":"app_installer","platform":"linux-x64","url":"a","filename":"z.tar.gz",)"
         R"("sha256":"00","size":536870913})",
         false, false, false},
        {"unsigned with a pinned key", tarball, false, true, false},
        {"signed with a pinned key",
         installer("linux-x64", "zuvo-app-1.4.0.tar.gz", R"(,"signature":"c2ln")"), false, true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(files / "m.json")
            << R"({"version":"1.4.0","artifacts":[)" + c.artifacts + "]}";
        fs::remove(bin / "dpkg-query");
        if (c.from_package) {
            std::ofstream(bin / "dpkg-query") << "#!/bin/sh\necho \"zuvo-app: $2\"\n";
            fs::permissions(bin / "dpkg-query", fs::perms(0755));
        }
        util::set_release_public_key_for_tests(c.pinned ? std::optional(key.public_key())
                                                        : std::nullopt);
        auto r = call("check_remote_manifest",
                      R"({"manifestUrl":")" + server.http_url("/files/m.json") + R"(","token":null})");
        ASSERT_TRUE(r.ok) << failure_text(r);
        EXPECT_EQ(r.value.at("app_installable"), c.installable);
    }

    std::ofstream(files / "m.json") << R"({"version":"1.4.0\u2003","artifacts":[]})";
    EXPECT_EQ(failure_text(call("check_remote_manifest",
                                R"({"manifestUrl":")" + server.http_url("/files/m.json") +
                                    R"(","token":null})")),
              "manifest fetch failed: refusing the manifest: its version \"1.4.0\\u{2003}\" is "
              "not 1 to 64 of the characters 0-9, A-Z, a-z, \".\", \"+\" and \"-\"");
}

} // namespace cluster_commands_test
} // namespace zuvo::app::commands
