/*
 * Checks cluster and node messages coming from the server, and the cluster requests going out,
 * against exact JSON. Incoming texts pass through from_str into a ServerMessage variant;
 * expect_reads compares the result with a hand-built message and expect_errors compares the error
 * text. Outgoing requests are serialized and compared as whole strings. Two further tests make
 * sure that debug_string masks tokens and secrets. A tagged message may be an object with a type
 * key or an array whose first element is the tag.
 */
#include <zuvo/protocol/messages.hpp>
#include <zuvo/protocol/requests.hpp>

#include <gtest/gtest.h>

namespace zuvo::protocol {
namespace cluster_messages_test {

// Shortens the building of expected values. It takes the parse result's value directly, so it is
// meant for well-formed literals; malformed ids are tested through the message reader instead.
Uuid uuid(std::string_view text) {
    return parse_uuid(text).value();
}
Timestamp ts(std::string_view text) {
    return parse_rfc3339(text).value();
}

constexpr const char* node_a = "0b6f4e0e-52a8-4c3e-9a43-6a1d2f1b7c01";
// Doubles as the id of the session fixture in the node tests; nothing links the two uses.
constexpr const char* request_id = "7e57a11d-0000-4000-8000-00000000000a";

// A text and the message it must produce. Several rows often share one expected message, which
// shows that the object and the array form are equivalent.
struct ReadCase {
    std::string text;
    ServerMessage expected;
};

struct ErrorCase {
    std::string text;
    const char* error; // exact, without position: every case fails inside a variant's fields
};

// Reads each text and compares it with its message. A failed ASSERT_TRUE returns from this helper,
// so the remaining rows of that table are not run.
void expect_reads(const std::vector<ReadCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = from_str<ServerMessage>(c.text);
        ASSERT_TRUE(r) << r.error().message;
        // Checked ahead of the content so that a wrong message type shows up as two differing
        // indexes.
        EXPECT_EQ(message_index(*r), message_index(c.expected));
        // Uses == inside EXPECT_TRUE so that a failure prints debug_string of the message that was
        // read, and the messages need no gtest printer.
        EXPECT_TRUE(*r == c.expected) << debug_string(*r);
    }
}

// Counterpart of expect_reads: a text that reads successfully is a failure here, and it also ends
// the run through the table.
void expect_errors(const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = from_str<ServerMessage>(c.text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error);
    }
}

// Sets the three keys that a cluster_config must have and leaves the other fields at their
// defaults. A row that gives only those keys can therefore be compared with the plain result, as
// with config("n1", 0, {}).
msg::ClusterConfig config(std::string node_id, std::uint16_t port, std::vector<std::string> peers) {
    msg::ClusterConfig c;
    c.node_id = std::move(node_id);
    c.peer_port = port;
    c.peers = std::move(peers);
    return c;
}

TEST(ClusterMessages, Read) {
    // The fields not set here keep their defaults. That has to match both the object without a
    // leader key and the array with null in second place.
    ClusterInfo info;
    info.node_id = uuid(node_a);
    info.version = "1.14.2";

    // Fills in the ten optional fields on top of the three required ones, so the rows that use it
    // cover all 13 fields. Both a full object and a full array must read to this one value.
    auto full = config("n1", 9179, {"10.0.0.2:9179"});
    full.advertise_addresses = {"10.0.0.1:9179"};
    full.has_user_secret = true;
    full.default_pty_shell = "/bin/bash";
    full.cluster_token = "ct";
    full.commands = {NodeCommand{"logs", "journalctl", {"-f"}, false}};
    full.default_session_user = "dev";
    // Holds the later of the two chords that the object row gives for palette, so a reader that
    // kept the first would fail the comparison.
    full.keyboard_shortcuts = {{"palette", "Ctrl+Shift+P"}};
    full.tunnel_enabled = true;
    full.tunnel_endpoint_id = "ep";
    full.tunnel_relay_url = "https://relay.example";

    ClientNotice notice{ClientNoticeLevel::warning, ClientNoticeCode::cluster_owner_lookup,
                        "owner unknown", std::nullopt, std::nullopt};
    // A std::string, because two string literals or char pointers cannot be joined with +.
    const std::string a = node_a;

    // Unknown keys are skipped, even with nested content, as in redirect. In the array form,
    // trailing fields with defaults may be left out: cluster_config stops after its three required
    // fields. For leader_changed, a missing key and a null give the same empty optional, and term
    // reaches 18446744073709551615, the full range of a u64.
    expect_reads({
        {R"({"type":"cluster_status","cluster":{"node_id":")" + a +
             R"(","peers":[],"version":"1.14.2"}})",
         msg::ClusterStatus{info}},
        {R"(["cluster_status",[")" + a + R"(",null,[],"1.14.2"]])", msg::ClusterStatus{info}},
        {R"({"type":"redirect","leader_address":"10.0.0.1:9178","extra":[{"x":null}]})",
         msg::Redirect{"10.0.0.1:9178"}},
        // Only the required keys: every default.
        {R"({"type":"cluster_config","node_id":"n1","peer_port":0,"peers":[]})",
         config("n1", 0, {})},
        {R"(["cluster_config","n1",9179,["p:1"]])", config("n1", 9179, {"p:1"})},
        // A shortcut named twice keeps its later chord.
        {R"({"type":"cluster_config","node_id":"n1","peer_port":9179,"peers":["10.0.0.2:9179"],)"
         R"("advertise_addresses":["10.0.0.1:9179"],"has_user_secret":true,)"
         R"("default_pty_shell":"/bin/bash","cluster_token":"ct",)"
         R"("commands":[{"name":"logs","program":"journalctl","args":["-f"],"enabled":false}],)"
         R"("default_session_user":"dev","keyboard_shortcuts":{"palette":"Ctrl+P",)"
         R"("palette":"Ctrl+Shift+P"},"tunnel_enabled":true,"tunnel_endpoint_id":"ep",)"
         R"("tunnel_relay_url":"https://relay.example"})",
         full},
        {R"(["cluster_config","n1",9179,["10.0.0.2:9179"],["10.0.0.1:9179"],true,"/bin/bash","ct",)"
         R"([["logs","journalctl",["-f"],false]],"dev",{"palette":"Ctrl+Shift+P"},true,"ep",)"
         R"("https://relay.example"])",
         full},
        {R"({"type":"cluster_action_ack","action":"adopt_node","ok":false,"message":"no route"})",
         msg::ClusterActionAck{"adopt_node", false, "no route"}},
        {R"({"type":"error","message":""})", msg::Error{""}},
        {R"(["error","project not found"])", msg::Error{"project not found"}},
        {R"({"type":"client_notice","notice":{"level":"warning","code":"cluster_owner_lookup",)"
         R"("message":"owner unknown"}})",
         msg::ClientNotice{notice}},
        {R"({"type":"leader_changed","term":3})",
         msg::LeaderChanged{std::nullopt, std::nullopt, 3}},
        {R"({"type":"leader_changed","leader_id":null,"term":3})",
         msg::LeaderChanged{std::nullopt, std::nullopt, 3}},
        {R"({"type":"leader_changed","leader_id":")" + a +
             R"(","leader_address":"h:1","term":18446744073709551615})",
         msg::LeaderChanged{uuid(node_a), "h:1", 18446744073709551615u}},
        {R"(["leader_changed",null,null,4])", msg::LeaderChanged{std::nullopt, std::nullopt, 4}},
    });
}

TEST(ClusterMessages, ErrorTexts) {
    // Array lengths in these errors leave out the tag. For leader_changed the count is 2 whether
    // zero, one or two fields follow, because the two leading optionals may be absent and the
    // first field that cannot be is term, at index 2. In the port cases, 65536 is one above the
    // u16 maximum and 9179.5 is refused, not rounded.
    expect_errors({
        {R"({"type":"redirect","leader_address":"a","leader_address":"a"})",
         "duplicate field `leader_address`"},
        {R"({"type":"cluster_status"})", "missing field `cluster`"},
        {R"({"type":"cluster_status","cluster":{"node_id":"abc","peers":[]}})",
         "UUID parsing failed: invalid length: expected length 32 for simple format, found 3"},
        {R"({"type":"cluster_config","peer_port":1})", "missing field `node_id`"},
        {R"({"type":"cluster_config","node_id":"n","peers":[]})", "missing field `peer_port`"},
        {R"({"type":"cluster_config","node_id":"n","peer_port":65536,"peers":[]})",
         "invalid value: integer `65536`, expected u16"},
        {R"({"type":"cluster_config","node_id":"n","peer_port":9179.5,"peers":[]})",
         "invalid type: floating point `9179.5`, expected u16"},
        {R"({"type":"cluster_config","node_id":"n","peer_port":1,"peers":[],"has_user_secret":null})",
         "invalid type: null, expected a boolean"},
        // A malformed node command fails the whole message.
        {R"({"type":"cluster_config","node_id":"n","peer_port":1,"peers":[],)"
         R"("commands":[{"name":"a","program":"x"},{"name":"logs"}]})",
         "missing field `program`"},
        {R"({"type":"cluster_config","node_id":"n","peer_port":1,"peers":[],"commands":null})",
         "invalid type: null, expected a sequence"},
        {R"({"type":"cluster_config","node_id":"n","peer_port":1,"peers":[],"commands":["logs"]})",
         "invalid type: string \"logs\", expected struct NodeCommand"},
        {R"({"type":"cluster_config","node_id":"n","peer_port":1,"peers":[],"keyboard_shortcuts":null})",
         "invalid type: null, expected a map"},
        {R"({"type":"cluster_config","node_id":"n","peer_port":1,"peers":[],"keyboard_shortcuts":{"a":1}})",
         "invalid type: integer `1`, expected a string"},
        {R"(["cluster_config","n",1])",
         "invalid length 2, expected struct variant ServerMessage::ClusterConfig with 13 elements"},
        {R"(["cluster_config","n",1,[],[],false,null,null,[],null,{},false,null,null,null])",
         "invalid length 14, expected 13 elements in sequence"},
        // A bad early element is reported before the missing ones.
        {R"(["cluster_config",5])", "invalid type: integer `5`, expected a string"},
        {R"(["cluster_action_ack","adopt_node",true])",
         "invalid length 2, expected struct variant ServerMessage::ClusterActionAck with 3 "
         "elements"},
        {R"({"type":"cluster_action_ack","ok":true})", "missing field `action`"},
        {R"({"type":"error"})", "missing field `message`"},
        {R"(["error","a","b"])", "invalid length 2, expected 1 element in sequence"},
        {R"(["error"])",
         "invalid length 0, expected struct variant ServerMessage::Error with 1 element"},
        {R"({"type":"client_notice","notice":{"level":"error","code":"output_lagged","message":"m"}})",
         "unknown variant `error`, expected `info` or `warning`"},
        {R"({"type":"leader_changed","term":-3})", "invalid value: integer `-3`, expected u64"},
        {R"({"type":"leader_changed","leader_id":"abc","term":1})",
         "UUID parsing failed: invalid length: expected length 32 for simple format, found 3"},
        {R"(["leader_changed"])",
         "invalid length 2, expected struct variant ServerMessage::LeaderChanged with 3 elements"},
        {R"(["leader_changed",null])",
         "invalid length 2, expected struct variant ServerMessage::LeaderChanged with 3 elements"},
        {R"(["leader_changed",null,null])",
         "invalid length 2, expected struct variant ServerMessage::LeaderChanged with 3 elements"},
    });
}

// The token has to be read into the message yet stay out of its debug text, which tends to end up
// in logs and, here, in failed test output.
TEST(ClusterMessages, DebugRenderingHidesTheClusterToken) {
    auto r = from_str<ServerMessage>(
        R"({"type":"cluster_config","node_id":"n","peer_port":1,"peers":[],"cluster_token":"TOPSECRET"})");
    ASSERT_TRUE(r);
    const auto text = debug_string(*r);
    EXPECT_EQ(text.find("TOPSECRET"), std::string::npos) << text;
    // The field itself must still be shown with a mask. Without this check, a rendering that
    // dropped the field would pass as well.
    EXPECT_NE(text.find(R"(cluster_token: "***")"), std::string::npos) << text;
}

TEST(NodeMessages, Read) {
    // Only the fields that differ from zero are set. They correspond to positions 1, 2, 4 and 11
    // of the array row, whose other elements are 0. 12.5 has an exact binary form, so comparing
    // floats with == is sound here.
    NodeMetricsSample sample;
    sample.at = ts("2024-05-01T12:00:00Z");
    sample.cpu_pct = 12.5f;
    sample.mem_total = 8;
    sample.logical_cpu_count = 4;

    // Leaves mode and attached_clients at their defaults, which therefore have to equal the "pty"
    // and 0 given in the JSON text.
    SessionInfo session;
    session.id = uuid(request_id);
    session.working_dir = "/var/log";
    session.created_at = ts("2024-05-01T12:00:00Z");
    session.last_active = session.created_at;
    session.command = "journalctl -f";

    // The member called hostname is read from the key tailscale_hostname, so the member name and
    // the JSON key cannot be derived from each other.
    DiscoveredNode found;
    found.address = "100.64.0.2:9178";
    found.hostname = "pi";
    found.reachable = true;
    found.is_zuvo_daemon = true;
    found.daemon_version = "1.14.2";

    // connected_at is a plain integer in this record, unlike the session and sample times, which
    // are RFC 3339 text.
    ConnectedClientInfo client{"c7", ClientKind{ClientKind::App{"linux-x64", "1.14.2"}}, "laptop",
                               "127.0.0.1:50000", 1714564800000};
    const std::string rid = request_id;

    // Lists can mix forms: os_user_list has one user as an object and root as the array
    // ["root",0,true], which stops before the home directory. A process needs only its pid. For
    // the two log requests, a null or missing `lines` is an empty optional, while 0 is a real
    // value and must stay distinct from it.
    expect_reads({
        {R"({"type":"node_command_started","node_id":"n","command_name":"logs","session":{"id":")" +
             rid +
             R"(","mode":"pty","working_dir":"/var/log","created_at":"2024-05-01T12:00:00Z",)"
             R"("last_active":"2024-05-01T12:00:00Z","attached_clients":0,"command":"journalctl -f"}})",
         msg::NodeCommandStarted{"n", "logs", session}},
        {R"({"type":"process_list","processes":[{"pid":4242,"working_dir":"/srv/app",)"
         R"("cmdline":"claude --resume"},{"pid":7}]})",
         msg::ProcessList{
             {{4242, "/srv/app", "claude --resume"}, {7, std::nullopt, std::nullopt}}}},
        {R"({"type":"process_list","processes":[]})", msg::ProcessList{}},
        {R"({"type":"os_user_list","node_id":"n","users":[{"username":"dev","uid":1000,)"
         R"("home_dir":"/home/dev"},["root",0,true]]})",
         msg::OsUserList{"n",
                         {{"dev", 1000u, false, "/home/dev"}, {"root", 0u, true, std::nullopt}}}},
        {R"({"type":"discovered_nodes","nodes":[{"address":"100.64.0.2:9178",)"
         R"("tailscale_hostname":"pi","reachable":true,"is_zuvo_daemon":true,)"
         R"("daemon_version":"1.14.2"}],"message":"1 of 3 peers answered"})",
         msg::DiscoveredNodes{{found}, "1 of 3 peers answered"}},
        {R"({"type":"discovered_nodes","nodes":[]})", msg::DiscoveredNodes{}},
        {R"(["discovered_nodes",[]])", msg::DiscoveredNodes{}},
        {R"(["discovered_nodes",[],null])", msg::DiscoveredNodes{}},
        {R"({"type":"node_command_error","node_id":"n","command_name":"logs","message":"not found"})",
         msg::NodeCommandError{"n", "logs", "not found"}},
        {R"({"type":"local_addresses","addresses":["192.168.1.4","fd7a::1"]})",
         msg::LocalAddresses{{"192.168.1.4", "fd7a::1"}}},
        {R"({"type":"node_metrics_history","node_id":")" + std::string(node_a) +
             R"(","samples":[["2024-05-01T12:00:00Z",12.5,0,8,0,0,0,0,0,0,4]]})",
         msg::NodeMetricsHistory{uuid(node_a), {sample}}},
        {R"({"type":"daemon_log","node_id":"n","lines":["a","b"]})",
         msg::DaemonLog{"n", {"a", "b"}}},
        {R"({"type":"client_list","clients":[{"connection_id":"c7","kind":{"kind":"app",)"
         R"("platform":"linux-x64","app_version":"1.14.2"},"name":"laptop","peer":"127.0.0.1:50000",)"
         R"("connected_at":1714564800000}]})",
         msg::ClientList{{client}}},
        {R"({"type":"app_log","client_id":"c7"})", msg::AppLog{"c7", {}, std::nullopt}},
        {R"(["app_log","c7"])", msg::AppLog{"c7", {}, std::nullopt}},
        {R"({"type":"app_log","client_id":"c7","lines":["x"],"error":null})",
         msg::AppLog{"c7", {"x"}, std::nullopt}},
        {R"({"type":"frontend_diagnostics","client_id":"c7","error":"window closed"})",
         msg::FrontendDiagnostics{"c7", {}, "window closed"}},
        {R"({"type":"app_log_request","request_id":")" + rid + R"(","lines":null})",
         msg::AppLogRequest{uuid(request_id), std::nullopt}},
        {R"(["app_log_request",")" + rid + R"("])",
         msg::AppLogRequest{uuid(request_id), std::nullopt}},
        {R"({"type":"frontend_diagnostics_request","request_id":")" + rid + R"(","lines":0})",
         msg::FrontendDiagnosticsRequest{uuid(request_id), 0u}},
    });
}

TEST(NodeMessages, ErrorTexts) {
    const std::string rid = request_id;
    // One bad list element fails the whole message, as the pid -1 after a valid process shows. In
    // app_log, `lines` may be missing but not null, whereas the request accepts null because its
    // `lines` is an optional number. A misnamed key does not help: {"hostname":"h"} is passed over
    // as unknown, and the error is about the missing address.
    expect_errors({
        {R"({"type":"node_command_started","node_id":"n","command_name":"c",)"
         R"("session":{"id":")" +
             rid + R"(","mode":"pty"}})",
         "missing field `working_dir`"},
        {R"({"type":"node_command_started","node_id":"n","command_name":"c","session":null})",
         "invalid type: null, expected struct SessionInfo"},
        {R"(["node_command_started","n","c"])",
         "invalid length 2, expected struct variant ServerMessage::NodeCommandStarted with 3 "
         "elements"},
        {R"(["process_list"])",
         "invalid length 0, expected struct variant ServerMessage::ProcessList with 1 element"},
        {R"({"type":"process_list","processes":[{"pid":1},{"pid":-1}]})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"type":"os_user_list"})", "missing field `node_id`"},
        {R"({"type":"os_user_list","node_id":"n"})", "missing field `users`"},
        {R"({"type":"discovered_nodes","message":"m"})", "missing field `nodes`"},
        {R"({"type":"discovered_nodes","nodes":[{"hostname":"h"}]})", "missing field `address`"},
        {R"(["discovered_nodes",[],null,1])", "invalid length 3, expected 2 elements in sequence"},
        {R"({"type":"node_command_error","node_id":"n","command_name":"c"})",
         "missing field `message`"},
        {R"(["node_command_error","n","c","m",1])",
         "invalid length 4, expected 3 elements in sequence"},
        {R"(["local_addresses"])",
         "invalid length 0, expected struct variant ServerMessage::LocalAddresses with 1 element"},
        {R"({"type":"node_metrics_history","node_id":"0123-4567","samples":[]})",
         "UUID parsing failed: invalid group count: expected 5, found 2"},
        {R"({"type":"node_metrics_history","node_id":")" + std::string(node_a) +
             R"(","samples":[{}]})",
         "missing field `at`"},
        {R"({"type":"daemon_log","node_id":"n","node_id":"n","lines":[]})",
         "duplicate field `node_id`"},
        {R"({"type":"daemon_log","node_id":"n"})", "missing field `lines`"},
        {R"({"type":"client_list","clients":[{"connection_id":"c","connected_at":1}]})",
         "missing field `peer`"},
        {R"({"type":"app_log","client_id":"c","lines":null})",
         "invalid type: null, expected a sequence"},
        {R"({"type":"frontend_diagnostics","lines":[]})", "missing field `client_id`"},
        {R"({"type":"app_log_request","request_id":")" + rid + R"(","lines":-1})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"type":"frontend_diagnostics_request","request_id":")" + rid +
             R"(","lines":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"type":"app_log_request","request_id":7})",
         "invalid type: integer `7`, expected a formatted UUID string"},
    });
}

// ---------------------------------------------------------------------------------------------
// Requests

TEST(ClusterRequests, WriteByteForByte) {
    // Nothing is set, so each of the seven fields must be written as null and no key may be
    // dropped.
    request::UpdateClusterConfig nothing;
    // The inner braces matter: {{}} makes an optional that holds an empty list, written as [],
    // where {} would leave it empty and give null. The shortcuts are given as b, then a, and come
    // out as a, then b. tunnel_enabled is set to false, which has to be written as false and not
    // as null.
    request::UpdateClusterConfig everything{{{"10.0.0.2:9179"}},
                                            {{}},
                                            "s3cret",
                                            "/bin/zsh",
                                            "dev",
                                            {{{"b", "Ctrl+B"}, {"a", "Ctrl+A"}}},
                                            false};
    // An empty peer list is written as [] because `peers` is a plain list, whereas the three empty
    // optionals after it become null.
    request::InitCluster init_min{"tok", {}, std::nullopt, std::nullopt, std::nullopt, false};
    // The quotes inside the display name have to be escaped on output.
    request::InitCluster init_full{
        "tok", {"10.0.0.2:9179", "10.0.0.3:9179"}, "10.0.0.1:9179", 9179, "node \"one\"", true};
    // `our_peers` is likewise a plain list and stays [] when empty, between optionals that become
    // null.
    request::AdoptNode adopt_min{"10.0.0.9",   9178, "node-token", std::nullopt,
                                 std::nullopt, {},   std::nullopt};
    // 65535 is the largest port a u16 can hold, and it must be written unchanged.
    request::AdoptNode adopt_full{
        "10.0.0.9", 65535, "node-token", "cluster-token", "10.0.0.1:9179", {"10.0.0.1:9179"}, "pi"};

    // rename_node takes a parsed id, so upper-case digits without hyphens come out lower-case and
    // hyphenated; remove_node takes text and passes "not-a-uuid" through. upload_daemon writes its
    // data string as it stands, while update_node_daemon encodes bytes as base64: the five bytes
    // 7f 45 4c 46 02 give eight characters, f0VMRgI=, the last one padding.
    const std::pair<ClientMessage, const char*> cases[] = {
        {request::ClusterStatus{}, R"({"type":"cluster_status"})"},
        {request::TriggerSync{}, R"({"type":"trigger_sync"})"},
        {request::GetClusterConfig{}, R"({"type":"get_cluster_config"})"},
        {request::DiscoverNodes{}, R"({"type":"discover_nodes"})"},
        {request::RenameNode{uuid("0B6F4E0E52A84C3E9A436A1D2F1B7C01"), ""},
         R"({"type":"rename_node","node_id":"0b6f4e0e-52a8-4c3e-9a43-6a1d2f1b7c01","name":""})"},
        {nothing,
         R"({"type":"update_cluster_config","peers":null,"advertise_addresses":null,"user_secret":null,)"
         R"("default_pty_shell":null,"default_session_user":null,"keyboard_shortcuts":null,)"
         R"("tunnel_enabled":null})"},
        {everything,
         R"({"type":"update_cluster_config","peers":["10.0.0.2:9179"],"advertise_addresses":[],)"
         R"("user_secret":"s3cret","default_pty_shell":"/bin/zsh","default_session_user":"dev",)"
         R"("keyboard_shortcuts":{"a":"Ctrl+A","b":"Ctrl+B"},"tunnel_enabled":false})"},
        {request::UploadDaemon{"", ""}, R"({"type":"upload_daemon","data":"","checksum":""})"},
        {request::UploadDaemon{"ELF\n", "sha256:ab"},
         R"({"type":"upload_daemon","data":"ELF\n","checksum":"sha256:ab"})"},
        {request::RemoveNode{"not-a-uuid"}, R"({"type":"remove_node","node_id":"not-a-uuid"})"},
        {init_min,
         R"({"type":"init_cluster","cluster_token":"tok","peers":[],"advertise_address":null,)"
         R"("peer_port":null,"display_name":null,"restart":false})"},
        {init_full,
         R"({"type":"init_cluster","cluster_token":"tok","peers":["10.0.0.2:9179","10.0.0.3:9179"],)"
         R"("advertise_address":"10.0.0.1:9179","peer_port":9179,"display_name":"node \"one\"",)"
         R"("restart":true})"},
        {request::UpdateNodeDaemon{"n1", "linux-x64", {}},
         R"({"type":"update_node_daemon","node_id":"n1","platform":"linux-x64","binary":""})"},
        {request::UpdateNodeDaemon{"n1", "linux-arm64", {0x7f, 'E', 'L', 'F', 0x02}},
         R"({"type":"update_node_daemon","node_id":"n1","platform":"linux-arm64","binary":"f0VMRgI="})"},
        {adopt_min,
         R"({"type":"adopt_node","remote_ip":"10.0.0.9","remote_port":9178,)"
         R"("auth_credential":"node-token","cluster_token":null,"our_advertise_address":null,)"
         R"("our_peers":[],"display_name":null})"},
        {adopt_full,
         R"({"type":"adopt_node","remote_ip":"10.0.0.9","remote_port":65535,)"
         R"("auth_credential":"node-token","cluster_token":"cluster-token",)"
         R"("our_advertise_address":"10.0.0.1:9179","our_peers":["10.0.0.1:9179"],"display_name":"pi"})"},
    };
    for (const auto& [m, text] : cases) {
        SCOPED_TRACE(text);
        // Compares the text itself, so a change in key order or in how nulls are written fails
        // here.
        EXPECT_EQ(serialize(m).value(), text);
    }
}

TEST(ClusterRequests, DebugRenderingHidesTokensAndSecrets) {
    // The values share the prefix TOKEN, so the one search below covers the four of them.
    // adopt_node carries two, which checks that masking the first does not leave the second
    // readable.
    const ClientMessage messages[] = {
        request::InitCluster{"TOKEN1", {}, std::nullopt, std::nullopt, std::nullopt, false},
        request::AdoptNode{"h", 1, "TOKEN2", "TOKEN3", std::nullopt, {}, std::nullopt},
        request::UpdateClusterConfig{std::nullopt, std::nullopt, "TOKEN4", std::nullopt,
                                     std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& m : messages) {
        const auto text = debug_string(m);
        EXPECT_EQ(text.find("TOKEN"), std::string::npos) << text;
        // Looks for the mask with its quotes. Finding it once is enough to show that a masked
        // field was rendered, while the search above is what covers the rest.
        EXPECT_NE(text.find(R"("***")"), std::string::npos) << text;
    }
}

} // namespace
} // namespace zuvo::protocol
