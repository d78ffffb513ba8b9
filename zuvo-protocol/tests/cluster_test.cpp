/*
 * Pins down how the cluster and metrics records are read from JSON text and written back as JSON
 * values. Valid input goes through read_text, whose result is checked field by field or against a
 * whole expected record, while tables of inputs go through expect_texts, which compares the exact
 * error wording. Output comes from to_json_value and is serialized where the key order matters.
 * The builders node and sample_object supply valid object text that a test extends with the member
 * it is about. Tests share only constants and these helpers, so they can run in any order.
 */
#include <zuvo/protocol/cluster.hpp>
#include <zuvo/protocol/value_writer.hpp>

#include <boost/json/serialize.hpp>
#include "record_cases.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zuvo::protocol {
namespace cluster_test {

using testing::Case;
using testing::error_of;
using testing::read_text;

// Runs a table of inputs through the reader for T. The trace puts the JSON text into a failure
// message, and because EXPECT_EQ does not abort, one wrong row still lets the rest of the table
// run. An input that should be accepted carries "<ok>" as its expected text, so accepted and
// rejected forms can sit in one table.
template <class T> void expect_texts(std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(error_of<T>(c.json), c.expected);
    }
}

// The text must be a valid timestamp: the result is unwrapped without a check, so use this for
// expected values and not for input under test.
Timestamp ts(std::string_view text) {
    return parse_rfc3339(text).value();
}
Uuid uuid(std::string_view text) {
    return parse_uuid(text).value();
}

// ---------------------------------------------------------------------------------------------
// Project

constexpr const char* project_id = "3d6f0a52-1c7e-4b8f-9a01-2b3c4d5e6f70";

// "ID" differs from "id" only in case and holds a number, yet the read succeeds: member names
// match case-sensitively and unknown ones are skipped. An empty name and a relative working_dir
// are accepted as they stand.
TEST(Project, MinimalObjectTakesDefaults) {
    auto p = read_text<Project>(std::string(R"({"id":")") + project_id +
                                R"(","name":"","working_dir":"rel/dir","created_at":)"
                                R"("2024-05-01T14:34:56+02:00","ID":1,"description":null})");
    ASSERT_TRUE(p) << p.error().message;
    Project expected;
    expected.id = uuid(project_id);
    expected.working_dir = "rel/dir";
    // The offset is applied on reading: 14:34:56 at +02:00 is 12:34:56 in UTC, so equality
    // compares instants and not the text.
    expected.created_at = ts("2024-05-01T12:34:56Z");
    EXPECT_EQ(*p, expected); // updated_at the epoch, every optional none, no users
    EXPECT_EQ(p->updated_at, Timestamp{});
}

TEST(Project, ArrayFormAndErrorTexts) {
    // A std::string is needed because a raw literal and the const char* project_id cannot be
    // joined with +.
    const std::string id = project_id;
    // In array form the position decides the field: id, name, description, working_dir,
    // created_at. The remaining five elements are optional and may be left off the end.
    auto p = read_text<Project>(R"([")" + id + R"(","n",null,"/w","2024-01-01T00:00:00Z"])");
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->working_dir, "/w");

    // Deliberately left without its closing brace, so that each case can append one more member
    // and then close the object.
    const std::string base =
        R"({"id":")" + id +
        R"(","name":"n","working_dir":"/w","created_at":"2024-01-01T00:00:00Z")";
    // Leaving updated_at out gives the epoch, but an explicit null is an error. The default covers
    // absence only, and the same holds for run_as_users.
    const std::string updated_null = base + R"(,"updated_at":null})";
    const std::string users_null = base + R"(,"run_as_users":null})";
    const std::string users_bad = base + R"(,"run_as_users":{"*":1}})";
    const std::string name_twice = base + R"(,"name":"n"})";
    // The first description is null and still counts as seen, so duplicates must be tracked apart
    // from whether the field holds a value.
    const std::string description_twice = base + R"(,"description":null,"description":"d"})";
    // The length reported is the index of the first required element that is missing, not the
    // number supplied. With two elements, index 2 (description) falls back to none and index 3
    // (working_dir) fails, hence "invalid length 3".
    const std::string short_array = R"([")" + id + R"(","n"])";
    const std::string long_array =
        R"([")" + id +
        R"(","n",null,"/w","2024-01-01T00:00:00Z",null,"2024-01-01T00:00:00Z",null,{},null,1])";
    // When several members are missing, the first in field order is named: the input with only id
    // and created_at lacks both name and working_dir, and the text names name. The "Id" case never
    // reports a bad UUID, since an unknown member's value is not parsed as an id.
    expect_texts<Project>({
        {updated_null.c_str(),
         "invalid type: null, expected an RFC 3339 formatted date and time string"},
        {users_null.c_str(), "invalid type: null, expected a map"},
        {users_bad.c_str(), "invalid type: integer `1`, expected a string"},
        {name_twice.c_str(), "duplicate field `name`"},
        {description_twice.c_str(), "duplicate field `description`"},
        {R"({"Id":"x","name":"n","working_dir":"/w","created_at":"2024-01-01T00:00:00Z"})",
         "missing field `id`"},
        {R"({"id":"3d6f0a52-1c7e-4b8f-9a01-2b3c4d5e6f70","created_at":"2024-01-01T00:00:00Z"})",
         "missing field `name`"},
        {R"({"id":"3d6f0a52-1c7e-4b8f-9a01-2b3c4d5e6f70","name":"n","working_dir":"/w"})",
         "missing field `created_at`"},
        // A bad value beats a missing member; of two bad values the first in the text wins.
        {R"({"name":5,"id":"x"})", "invalid type: integer `5`, expected a string"},
        {R"({"created_at":"2024-01-01","id":7})", "premature end of input"},
        {short_array.c_str(), "invalid length 3, expected struct Project with 10 elements"},
        {long_array.c_str(), "invalid length 11, expected 10 elements in sequence"},
        {R"("x")", "invalid type: string \"x\", expected struct Project"},
    });
}

TEST(Project, JsonValueOmitsEmptyUsersAndNoShell) {
    Project p;
    p.id = uuid(project_id);
    p.name = "web";
    p.working_dir = "/srv/web";
    p.created_at = ts("2024-05-01T12:34:56.5Z");
    // An empty run_as_users and an unset default_shell are left out, while the other unset
    // optionals are written as null. The half second is written with three digits, .5 becoming
    // .500, and a whole second has no fraction.
    EXPECT_EQ(boost::json::serialize(to_json_value(p)),
              std::string(R"({"created_at":"2024-05-01T12:34:56.500Z","description":null,"id":")") +
                  project_id +
                  R"(","last_active":null,"name":"web","node_id":null,)"
                  R"("updated_at":"1970-01-01T00:00:00Z","working_dir":"/srv/web"})");

    p.run_as_users = {{"*", "dev"}};
    p.default_shell = "/bin/zsh";
    const auto v = to_json_value(std::vector<Project>{p});
    EXPECT_EQ(boost::json::serialize(v.as_array().at(0).at("run_as_users")), R"({"*":"dev"})");
    EXPECT_EQ(v.as_array().at(0).at("default_shell"), "/bin/zsh");
    // The eight members of the earlier output plus run_as_users and default_shell make ten.
    EXPECT_EQ(v.as_array().at(0).as_object().size(), 10u);
    EXPECT_EQ(boost::json::serialize(to_json_value(std::vector<Project>{})), "[]");

    // A repeated user key keeps its last value.
    auto r =
        read_text<Project>(std::string(R"({"id":")") + project_id +
                           R"(","name":"n","working_dir":"/w","created_at":"2024-01-01T00:00:00Z",)"
                           R"("run_as_users":{"*":"a","*":"b"}})");
    ASSERT_TRUE(r);
    // This differs from a repeated field of the record itself, which is a "duplicate field" error:
    // the keys here are data, not field names.
    EXPECT_EQ(r->run_as_users.at("*"), "b");
}

// ---------------------------------------------------------------------------------------------
// NodeInfo, ClusterInfo, NodeRole

constexpr const char* node_id = "0b6f4e0e-52a8-4c3e-9a43-6a1d2f1b7c01";

// Builds a node with just its required members. Any extra text goes in before the closing brace,
// so it must begin with a comma.
std::string node(std::string_view extra = "") {
    return std::string(R"({"id":")") + node_id +
           R"(","role":"leader","address":"10.0.0.5:9178","peer_address":"10.0.0.5:9179")" +
           std::string(extra) + "}";
}

TEST(NodeInfo, MinimalObjectTakesDefaultsAndWritesEveryMember) {
    // "newer" appears twice with different types and is still accepted: duplicate checks apply to
    // known fields only.
    auto n = read_text<NodeInfo>(node(R"(,"display_name":null,"newer":{"a":1},"newer":2)"));
    ASSERT_TRUE(n) << n.error().message;
    // Absence means true here, unlike tls_enabled. A plain value-initialized bool would break this
    // default.
    EXPECT_TRUE(n->connected);
    EXPECT_FALSE(n->tls_enabled);
    EXPECT_EQ(n->client_artifact_count, 0u);
    EXPECT_TRUE(n->addresses.empty() && n->commands.empty() && n->daemon_platforms.empty());
    EXPECT_EQ(n->display_name, std::nullopt);
    EXPECT_EQ(n->metrics, std::nullopt);

    // Written with every member, sorted by key: "address" before "addresses",
    // "cli_version" before "client_artifact_count".
    EXPECT_EQ(boost::json::serialize(to_json_value(*n)),
              std::string(R"({"address":"10.0.0.5:9178","addresses":[],"build_date":null,)"
                          R"("cli_version":null,"client_artifact_count":0,"commands":[],)"
                          R"("connected":true,"daemon_hash":null,"daemon_platforms":[],)"
                          R"("default_pty_shell":null,"default_session_user":null,)"
                          R"("display_name":null,"id":")") +
                  node_id +
                  R"(","last_heartbeat":null,"metrics":null,"peer_address":"10.0.0.5:9179",)"
                  R"("platform":null,"role":"leader","tls_enabled":false,)"
                  R"("tunnel_endpoint_id":null,"tunnel_relay_url":null,"version":null})");

    const std::string id = node_id;
    // The role is given in its map form, {"leader":null}, to show that it is accepted inside a
    // record as well. Index 1 is display_name, so null is allowed there.
    auto a = read_text<NodeInfo>(R"([")" + id + R"(",null,{"leader":null},"a","p"])");
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(a->peer_address, "p");
    EXPECT_TRUE(a->connected);
}

// Errors inside nested records surface with the inner text alone, without a path. metrics itself
// may be null, but its current may not, and the message then names NodeMetricsSample. For the
// one-element array, index 1 is optional and index 2 (role) is missing, hence length 2.
TEST(NodeInfo, ErrorTexts) {
    const std::string id_only = std::string(R"([")") + node_id + R"("])";
    const std::string connected_null = node(R"(,"connected":null)");
    const std::string name_twice = node(R"(,"display_name":null,"display_name":"x")");
    const std::string count_negative = node(R"(,"client_artifact_count":-1)");
    const std::string bad_metrics = node(R"(,"metrics":{"current":null})");
    const std::string bad_command = node(R"(,"commands":[{"name":"logs"}])");
    const std::string commands_null = node(R"(,"commands":null)");
    expect_texts<NodeInfo>({
        {R"({"address":"a","peer_address":"p"})", "missing field `id`"},
        {R"({"id":"0b6f4e0e-52a8-4c3e-9a43-6a1d2f1b7c01","role":"leader"})",
         "missing field `address`"},
        {connected_null.c_str(), "invalid type: null, expected a boolean"},
        {name_twice.c_str(), "duplicate field `display_name`"},
        {count_negative.c_str(), "invalid value: integer `-1`, expected u32"},
        {bad_metrics.c_str(), "invalid type: null, expected struct NodeMetricsSample"},
        {bad_command.c_str(), "missing field `program`"},
        {commands_null.c_str(), "invalid type: null, expected a sequence"},
        {id_only.c_str(), "invalid length 2, expected struct NodeInfo with 22 elements"},
        {"[]", "invalid length 0, expected struct NodeInfo with 22 elements"},
        {"true", "invalid type: boolean `true`, expected struct NodeInfo"},
    });
}

TEST(NodeInfo, CommandsAreNodeCommandRecords) {
    // The two commands use different forms in one list. The object has its members out of order
    // plus an unknown one, and leaves args and enabled to their defaults; the array relies on the
    // order name, program, args, enabled.
    auto n = read_text<NodeInfo>(node(
        R"(,"commands":[{"program":"journalctl","name":"logs","extra":1},["top","htop",[],false]])"));
    ASSERT_TRUE(n) << n.error().message;
    ASSERT_EQ(n->commands.size(), 2u);
    EXPECT_EQ(n->commands[0], (NodeCommand{"logs", "journalctl", {}, true}));
    EXPECT_EQ(n->commands[1], (NodeCommand{"top", "htop", {}, false}));
    // Written whole, with keys in byte order like every other object of the value.
    EXPECT_EQ(boost::json::serialize(to_json_value(*n).at("commands")),
              R"([{"args":[],"enabled":true,"name":"logs","program":"journalctl"},)"
              R"({"args":[],"enabled":false,"name":"top","program":"htop"}])");
}

// A role is either a bare string or a map with exactly one key whose value is empty, written as
// null or {}. Variant names are case-sensitive. Whichever form was read, writing gives the bare
// string.
TEST(NodeRole, Forms) {
    expect_texts<NodeRole>({
        {R"("leader")", "<ok>"},
        {R"({"leader":null})", "<ok>"},
        {R"({"leader":{}})", "<ok>"},
        {R"("follower")", "unknown variant `follower`, expected `leader`"},
        {R"("Leader")", "unknown variant `Leader`, expected `leader`"},
        {"null", "invalid type: null, expected string or map"},
        {R"({"leader":1})", "invalid type: integer `1`, expected unit"},
        {R"({})", "invalid value: map, expected map with a single key"},
    });
    EXPECT_EQ(to_json_value(NodeRole::leader), "leader");
}

TEST(ClusterInfo, PeersAndErrors) {
    const std::string self = R"({"node_id":"5a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d")";
    // peers may be empty but must be present, as the missing-field case below shows; metrics
    // accepts null.
    auto c = read_text<ClusterInfo>(self + R"(,"peers":[],"metrics":null})");
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_TRUE(c->peers.empty());
    EXPECT_EQ(c->metrics, std::nullopt);

    c = read_text<ClusterInfo>(self + R"(,"peers":[)" + node() + "," +
                               node(R"(,"connected":false)") + R"(],"tls_enabled":true})");
    ASSERT_TRUE(c) << c.error().message;
    ASSERT_EQ(c->peers.size(), 2u);
    EXPECT_FALSE(c->peers[1].connected);
    EXPECT_TRUE(c->tls_enabled);

    const std::string no_peers = self + "}";
    const std::string bad_command = self + R"(,"peers":[],"commands":[{"program":"p"}]})";
    const std::string null_peers = self + R"(,"peers":null})";
    // The first peer is valid and the second has a four-character id, so the failure must come
    // from a later element of the list, and it fails the whole read.
    const std::string bad_peer =
        self + R"(,"peers":[)" + node() +
        R"(,{"id":"abcd","role":"leader","address":"a","peer_address":"p"}]})";
    expect_texts<ClusterInfo>({
        {no_peers.c_str(), "missing field `peers`"},
        {bad_command.c_str(), "missing field `name`"},
        {null_peers.c_str(), "invalid type: null, expected a sequence"},
        {bad_peer.c_str(), "UUID parsing failed: invalid length: expected length 32 for simple "
                           "format, found 4"},
        {R"(["5a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",null])",
         "invalid length 2, expected struct ClusterInfo with 18 elements"},
    });
}

// ---------------------------------------------------------------------------------------------
// Metrics

constexpr const char* sample_values =
    R"("2024-05-01T14:34:56+02:00",50,1024,4096,0,0,1.5,2.5,10,20,8)";

// Holds the same values as sample_values, in object form with the time in UTC, so both forms must
// read as equal records. Extra text must begin with a comma.
std::string sample_object(std::string_view extra = "") {
    return std::string(R"({"at":"2024-05-01T12:34:56Z","cpu_pct":50,"mem_used":1024,)"
                       R"("mem_total":4096,"swap_used":0,"swap_total":0,"net_rx_bps":1.5,)"
                       R"("net_tx_bps":2.5,"disk_used":10,"disk_total":20,"logical_cpu_count":8)") +
           std::string(extra) + "}";
}

TEST(NodeMetricsSample, ReadsRequiredOnlyAndWritesAllEighteenKeys) {
    auto s = read_text<NodeMetricsSample>(sample_object(R"(,"load_one":null,"x":[1])"));
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->cpu_pct, 50.0f);
    EXPECT_EQ(s->logical_cpu_count, 8u);
    EXPECT_EQ(s->load_one, std::nullopt);
    EXPECT_EQ(s->zuvo_workload_mem_used, std::nullopt);

    const auto v = to_json_value(*s);
    ASSERT_EQ(v.as_object().size(), 18u);
    // Of the 18 keys, 11 are required and set, leaving 7 optionals. They are written as null
    // rather than omitted.
    int nulls = 0;
    for (const auto& m : v.as_object())
        nulls += m.value().is_null();
    EXPECT_EQ(nulls, 7);
    EXPECT_EQ(v.at("at"), "2024-05-01T12:34:56Z");

    // The array form: eleven values read (same instant from a +02:00 offset).
    auto a = read_text<NodeMetricsSample>(std::string("[") + sample_values + "]");
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(*a, *s);
    // Elements 12 and 13 are the first optionals, load_one and runnable_tasks; the five after them
    // may be left off.
    a = read_text<NodeMetricsSample>(std::string("[") + sample_values + ",0.75,3]");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->load_one, 0.75);
    EXPECT_EQ(a->runnable_tasks, 3u);

    // A value beyond single precision reads as infinity and is written back as null.
    auto big = read_text<NodeMetricsSample>(sample_object(R"(,"cpu_pressure_pct":1e39)"));
    ASSERT_TRUE(big);
    // The largest finite float is about 3.4e38, so 1e39 overflows on narrowing. JSON has no number
    // for infinity, which is why null is written.
    EXPECT_TRUE(std::isinf(*big->cpu_pressure_pct));
    EXPECT_TRUE(to_json_value(*big).at("cpu_pressure_pct").is_null());
}

TEST(NodeMetricsSample, ErrorTexts) {
    const std::string load_twice = sample_object(R"(,"load_one":null,"load_one":null)");
    const std::string ten = R"(["2024-05-01T12:34:56Z",50,1,1,0,0,1,1,1,1])";
    // Eleven values, seven nulls for the optionals and one surplus element make 19. The surplus
    // alone causes the error.
    const std::string nineteen =
        std::string("[") + sample_values + ",null,null,null,null,null,null,null,1]";
    // Integer fields reject any number written with a fraction, even 1.0, whereas float fields
    // accept plain integers such as 50. A number of the right kind but out of range is an "invalid
    // value" and not an "invalid type": 4294967296 is 2^32, one more than a u32 can hold.
    expect_texts<NodeMetricsSample>({
        {load_twice.c_str(), "duplicate field `load_one`"},
        {R"({"mem_used":1})", "missing field `at`"},
        {ten.c_str(), "invalid length 10, expected struct NodeMetricsSample with 18 elements"},
        {nineteen.c_str(), "invalid length 19, expected 18 elements in sequence"},
        {R"({"mem_used":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"mem_used":1.0})", "invalid type: floating point `1.0`, expected u64"},
        {R"({"mem_used":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"logical_cpu_count":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"cpu_pct":null})", "invalid type: null, expected f32"},
        {R"({"net_rx_bps":"1"})", "invalid type: string \"1\", expected f64"},
        {R"({"at":null})",
         "invalid type: null, expected an RFC 3339 formatted date and time string"},
    });
}

TEST(NodeMetricsSummary, CurrentIsReadWithTheSampleReader) {
    // Only the members, without braces, so that cases can put different current values, or none,
    // in front of them.
    const std::string averages = R"("avg_cpu_pct":1,"avg_mem_pct":2,"avg_swap_pct":0,)"
                                 R"("avg_net_rx_bps":3,"avg_net_tx_bps":4,"sample_count":5)";
    auto s =
        read_text<NodeMetricsSummary>("{\"current\":" + sample_object() + "," + averages + "}");
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->sample_count, 5u);
    EXPECT_EQ(s->current.mem_total, 4096u);
    EXPECT_EQ(to_json_value(*s).at("current").at("mem_total"), 4096u);

    auto a = read_text<NodeMetricsSummary>(std::string("[[") + sample_values + "],1,2,0,3,4,5]");
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(a->current.at, s->current.at);

    const std::string no_current = "{" + averages + "}";
    const std::string current_null = "{\"current\":null," + averages + "}";
    // cpu_pct is valid here, so the error is the nested sample's own missing "at", reported just
    // as for a sample read by itself.
    const std::string current_without_at = R"({"current":{"cpu_pct":1},)" + averages + "}";
    const std::string six = std::string("[[") + sample_values + "],1,2,0,3,4]";
    expect_texts<NodeMetricsSummary>({
        {no_current.c_str(), "missing field `current`"},
        {current_null.c_str(), "invalid type: null, expected struct NodeMetricsSample"},
        {current_without_at.c_str(), "missing field `at`"},
        {six.c_str(), "invalid length 6, expected struct NodeMetricsSummary with 7 elements"},
    });
    // A list can also be the top-level value. An empty object is not taken as an empty list.
    expect_texts<std::vector<NodeMetricsSample>>({
        {"{}", "invalid type: map, expected a sequence"},
        {"[]", "<ok>"},
    });
}

} // namespace
} // namespace zuvo::protocol
