// Discovery, client-artifact, manifest, update-settings and cluster-preference records.
#include "record_cases.hpp"

#include <zuvo/protocol/discovery.hpp>
#include <zuvo/protocol/preferences.hpp>
#include <zuvo/protocol/updates.hpp>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace zuvo::protocol {
namespace updates_test {

using testing::Case;
using testing::error_of;
using testing::read_text;

// Address is the one required field. The rest fall back to defaults, which is why a one-element
// array is enough as well.
TEST(DiscoveredNode, MinimalAndFullRoundTrip) {
    auto n = read_text<DiscoveredNode>(R"({"address":"10.0.0.5:9178"})");
    ASSERT_TRUE(n) << n.error().message;
    DiscoveredNode expected;
    expected.address = "10.0.0.5:9178";
    EXPECT_EQ(*n, expected);
    // Unset optionals are written as null, but source is left out altogether while it is unset, so
    // the key appears only in the full text below.
    EXPECT_EQ(to_json(*n), R"({"address":"10.0.0.5:9178","hostname":null,"reachable":false,)"
                           R"("is_zuvo_daemon":false,"daemon_version":null,"display_name":null})");

    // A one-element array holding the address reads the same.
    auto a = read_text<DiscoveredNode>(R"(["10.0.0.5:9178"])");
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(*a, *n);

    // The keys stand in the order the writer uses and without blanks, so the output can be
    // compared with the input byte for byte.
    const std::string full = R"({"address":"h:1","hostname":"box","reachable":true,)"
                             R"("is_zuvo_daemon":true,"daemon_version":"1.14.2",)"
                             R"("display_name":"Box","source":"mdns"})";
    auto f = read_text<DiscoveredNode>(full);
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_EQ(f->source, "mdns");
    EXPECT_EQ(to_json(*f), full); // source follows last
}

// Two fields are also read under a second key. Such a key is for reading only: the writer uses the
// field's own name, so a record read through it comes out under the new key.
TEST(DiscoveredNode, AliasesReadAndCollideWithTheirOwnKey) {
    auto n = read_text<DiscoveredNode>(
        R"({"address":"h:1","tailscale_hostname":"box.tail","is_jvq":true})");
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(n->hostname, "box.tail");
    EXPECT_TRUE(n->is_zuvo_daemon);
    const auto written = to_json(*n);
    // The positive check comes with the two negative ones because a writer that dropped the
    // hostname would pass those alone.
    EXPECT_NE(written.find(R"("hostname":"box.tail")"), std::string::npos) << written;
    EXPECT_EQ(written.find("tailscale_hostname"), std::string::npos) << written;
    EXPECT_EQ(written.find("is_jvq"), std::string::npos) << written;

    // A field given under both its keys counts as repeated, in either order, and the error names
    // the field's own key even when the other key was the one that came second. The null for
    // reachable shows that a default fills in for a missing key only.
    const Case cases[] = {
        {R"({"address":"h:1","hostname":"a","tailscale_hostname":"b"})",
         "duplicate field `hostname`"},
        {R"({"address":"h:1","is_jvq":false,"is_zuvo_daemon":true})",
         "duplicate field `is_zuvo_daemon`"},
        {R"({"hostname":"a"})", "missing field `address`"},
        {R"({"address":"h:1","reachable":null})", "invalid type: null, expected a boolean"},
        {R"([])", "invalid length 0, expected struct DiscoveredNode with 7 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(error_of<DiscoveredNode>(c.json), c.expected);
    }
}

// Build_date is the one field that may be missing from an object. It reads as an empty text and is
// then written out as such, not as null and not left out.
TEST(ClientArtifactInfo, DefaultsAndErrors) {
    auto i = read_text<ClientArtifactInfo>(
        R"({"kind":"app_installer","platform":"linux-x64","version":"1.14.2",)"
        R"("sha256":"ab","size":1024,"filename":"zuvo.deb"})");
    ASSERT_TRUE(i) << i.error().message;
    EXPECT_EQ(i->kind, ClientArtifactKind::app_installer);
    EXPECT_EQ(i->build_date, "");
    EXPECT_EQ(to_json(*i), R"({"kind":"app_installer","platform":"linux-x64","version":"1.14.2",)"
                           R"("sha256":"ab","size":1024,"build_date":"","filename":"zuvo.deb"})");

    // The kinds are matched exactly, including case. This list has no daemon, unlike the one for
    // artifacts in a manifest, so the two sets of kinds must not be merged.
    const Case cases[] = {
        {R"({"kind":"cli","platform":"p","version":"v","sha256":"s","size":1})",
         "missing field `filename`"},
        {R"({"kind":"daemon","platform":"p","version":"v","sha256":"s","size":1,"filename":"f"})",
         "unknown variant `daemon`, expected one of `cli`, `app_installer`, `android_apk`"},
        {R"({"kind":"Cli","platform":"p","version":"v","sha256":"s","size":1,"filename":"f"})",
         "unknown variant `Cli`, expected one of `cli`, `app_installer`, `android_apk`"},
        // build_date sits before filename, so a six-element array lacks the filename.
        {R"(["cli","p","v","s",1,""])",
         "invalid length 6, expected struct ClientArtifactInfo with 7 elements"},
        {R"(["android_apk","p","v","s",1,"","f"])", "<ok>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(error_of<ClientArtifactInfo>(c.json), c.expected);
    }
    // The wire text has a hyphen where the enumerator has an underscore; the settings test below
    // checks that the underscore form is refused.
    EXPECT_EQ(to_json(UpdateChannel::semi_stable), R"("semi-stable")");
}

// A realistic manifest as an update server publishes it: pretty-printed, extra keys.
constexpr std::string_view published_manifest = R"(
{
  "version": "1.15.0",
  "build_date": "2026-11-30",
  "notes": {"summary": "fixes", "items": [1, 2, {"deep": [null]}]},
  "artifacts": [
    {"kind": "daemon", "platform": "linux-x64", "filename": "zuvod", "sha256": "00ff",
     "size": 18446744073709551615, "url": "https://updates.example.test/zuvod", "signed": true},
    {"url": "zuvo-cli", "size": 0, "sha256": "11", "filename": "zuvo", "platform": "linux-arm64",
     "kind": "cli", "build_date": "2026-11-29"}
  ]
}
)";

// Unknown keys, here notes with its nested values and signed, have to be skipped whole without
// disturbing the fields around them.
TEST(RemoteUpdateManifest, ReadsPublishedText) {
    auto m = from_str<RemoteUpdateManifest>(published_manifest);
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->version, "1.15.0");
    EXPECT_EQ(m->build_date, "2026-11-30");
    ASSERT_EQ(m->artifacts.size(), 2u);
    // The size is the largest 64-bit unsigned value, so any detour through a double or a signed
    // integer would change it. The expected build date is empty because this artifact gives none;
    // it does not take over the manifest's date.
    EXPECT_EQ(m->artifacts[0],
              (RemoteArtifact{RemoteArtifactKind::daemon, "linux-x64", "zuvod", "00ff",
                              18446744073709551615ull, "https://updates.example.test/zuvod", ""}));
    // This artifact lists its keys in another order than the record does, which must not matter in
    // the object form.
    EXPECT_EQ(m->artifacts[1], (RemoteArtifact{RemoteArtifactKind::cli, "linux-arm64", "zuvo", "11",
                                               0, "zuvo-cli", "2026-11-29"}));

    // An empty artifacts list is valid, but the key itself is required, as the first error case
    // below shows.
    auto minimal = from_str<RemoteUpdateManifest>(R"({"version":"1.0","artifacts":[]})");
    ASSERT_TRUE(minimal) << minimal.error().message;
    EXPECT_EQ(minimal->version, "1.0");
    EXPECT_EQ(minimal->build_date, "");
    EXPECT_TRUE(minimal->artifacts.empty());

    // Array forms of the manifest and of an artifact, the artifact's build date left off.
    auto arrays = from_str<RemoteUpdateManifest>(
        R"(["2.0","",[["android_apk","android","z.apk","aa",5,"https://h/z.apk"]]])");
    // In the array form the manifest's empty build date must be written out, because artifacts
    // follows it. The artifact's own date is its last field and can simply be absent.
    ASSERT_TRUE(arrays) << arrays.error().message;
    ASSERT_EQ(arrays->artifacts.size(), 1u);
    EXPECT_EQ(arrays->artifacts[0].kind, RemoteArtifactKind::android_apk);
    EXPECT_EQ(arrays->artifacts[0].build_date, "");
}

// Takes at least one level: with 0 the unsigned subtraction would wrap to a huge length. For 127
// it makes the object and 126 nested arrays.
std::string nested_manifest(std::size_t levels) {
    // The manifest object is level 1; the unknown key holds levels - 1 arrays.
    return R"({"version":"1","artifacts":[],"x":)" + std::string(levels - 1, '[') +
           std::string(levels - 1, ']') + "}";
}

// Errors from from_str end with a line and column, which the reader used for the other records'
// error tables does not add. The position is that of the last character read when the fault was
// noticed: a missing field shows at the closing brace, column 15 in the first text, and a repeated
// key at its own closing quote, column 39, before its value is looked at.
TEST(RemoteUpdateManifest, ErrorsCarryTheirPosition) {
    // These 75 characters are part of the expected columns. The sha256 and size keys take the text
    // to column 95, so a size starts at 96: -1 ends at 97, and 1.5 and 1e3 end at 98. A change to
    // this text moves each column that is built on it.
    const std::string artifact_head =
        R"({"version":"1","artifacts":[{"kind":"daemon","platform":"p","filename":"f",)";
    // Texts are compared whole, so wording and position are both fixed. The one-element array
    // reports length 2, not 1, because build_date may be absent and artifacts, at index 2, is the
    // first field that cannot be filled in. An array with too many elements gives a
    // trailing-characters error here, where the settings test expects a length error. The number
    // 1e400 is refused as out of range before its type is compared with an artifact's.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"version":"1"})", "missing field `artifacts` at line 1 column 15"},
        {R"({"artifacts":[]})", "missing field `version` at line 1 column 16"},
        {R"({"version":"1","artifacts":[],"version":"2"})",
         "duplicate field `version` at line 1 column 39"},
        {R"({"version":1,"artifacts":[]})",
         "invalid type: integer `1`, expected a string at line 1 column 12"},
        {R"({"version":"1","artifacts":{}})",
         "invalid type: map, expected a sequence at line 1 column 29"},
        // One artifact of a kind this client does not know makes the whole manifest unreadable.
        {R"({"version":"1","artifacts":[{"kind":"firmware","platform":"p","filename":"f",)"
         R"("sha256":"s","size":1,"url":"u"}]})",
         "unknown variant `firmware`, expected one of `daemon`, `cli`, `app_installer`, "
         "`android_apk` at line 1 column 46"},
        {artifact_head + R"("sha256":"s","size":1}]})", "missing field `url` at line 1 column 97"},
        {artifact_head + R"("sha256":"s","size":-1,"url":"u"}]})",
         "invalid value: integer `-1`, expected u64 at line 1 column 97"},
        {artifact_head + R"("sha256":"s","size":1.5,"url":"u"}]})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 98"},
        {artifact_head + R"("sha256":"s","size":1e3,"url":"u"}]})",
         "invalid type: floating point `1000.0`, expected u64 at line 1 column 98"},
        // A kind given as anything but a string or a one-member object.
        {R"({"version":"1","artifacts":[{"kind":3}]})", "expected value at line 1 column 37"},
        {R"({"version":"1","artifacts":[{"kind":{"cli":{}}}]})",
         "invalid type: map, expected unit at line 1 column 45"},
        {R"({"version":"1","artifacts":[]} {"version":"2","artifacts":[]})",
         "trailing characters at line 1 column 32"},
        {R"(["1","",[],"extra"])", "trailing characters at line 1 column 12"},
        {R"(["1"])", "invalid length 2, expected struct RemoteUpdateManifest with 3 elements at "
                     "line 1 column 5"},
        {R"("1.0")",
         "invalid type: string \"1.0\", expected struct RemoteUpdateManifest at line 1 column 5"},
        // Errors in document order: a value error before a later syntax error wins, each at
        // its own position; a syntax error first, or inside a value still open, wins.
        {R"({"version":1,"artifacts":[)", "invalid type: integer `1`, expected a string at line 1 column 12"},
        {R"({"version":1,"artifacts":[1e400]})",
         "invalid type: integer `1`, expected a string at line 1 column 12"},
        {"{\"version\":\"1\",\n \"artifacts\":[{\"kind\":\"daemon\",\n  \"size\":\"x\" x",
         "invalid type: string \"x\", expected u64 at line 3 column 12"},
        {R"({"version":"1","artifacts":[{"kind":"firmware"} x)",
         "unknown variant `firmware`, expected one of `daemon`, `cli`, `app_installer`, "
         "`android_apk` at line 1 column 46"},
        {R"({"version":"1" "artifacts":5})", "expected `,` or `}` at line 1 column 16"},
        {R"({"version":"1","artifacts":[1e400]})", "number out of range at line 1 column 33"},
        {R"({"version":"1")", "EOF while parsing an object at line 1 column 14"},
        {R"({"version":"1","artifacts":[{"kind":"daemon")", "EOF while parsing an object at line 1 column 44"},
        {R"(["1","",[["cli","p","f","s",1,"u"],{"kind":"cli","size":-1}],tru])",
         "invalid value: integer `-1`, expected u64 at line 1 column 58"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"<html>", "expected value at line 1 column 1"},
        {"{\"version\":\"1\",\n\"artifacts\":[", "EOF while parsing a list at line 2 column 13"},
    };
    // The text itself serves as the trace, since these cases have no names.
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        auto r = from_str<RemoteUpdateManifest>(text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, error);
    }

    // With 128 levels the limit is hit even though the nesting sits under a key that is otherwise
    // ignored. Only the start of the message is compared, which leaves the column open.
    auto too_deep = from_str<RemoteUpdateManifest>(nested_manifest(128));
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().message.rfind("recursion limit exceeded at line 1 column ", 0), 0u)
        << too_deep.error().message;
    // One level less is accepted, so the two checks together fix the limit exactly.
    auto deep = from_str<RemoteUpdateManifest>(nested_manifest(127));
    EXPECT_TRUE(deep) << deep.error().message;
    // The counterpart of the firmware case: the same text with a known kind is read, which shows
    // that the kind alone caused that refusal.
    auto daemon_kind = from_str<RemoteUpdateManifest>(
        R"({"version":"1","artifacts":[{"kind":"daemon","platform":"p","filename":"f",)"
        R"("sha256":"s","size":1,"url":"u"}]})");
    EXPECT_TRUE(daemon_kind) << daemon_kind.error().message;
}

// No field is required, so an empty object, an empty array and a default-built record all mean the
// same settings.
TEST(RemoteUpdateSettings, DefaultsChannelTextsAndSecretToken) {
    auto s = read_text<RemoteUpdateSettings>("{}");
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(*s, RemoteUpdateSettings{});
    // Six hours, in seconds. It is checked as a number of its own because the comparison above
    // would still pass if the default in the record changed.
    EXPECT_EQ(s->interval_secs, 21600u);
    EXPECT_TRUE(s->auto_check);
    EXPECT_EQ(to_json(*s), R"({"manifest_url":null,"channel":"semi-stable","token":null,)"
                           R"("auto_check":true,"interval_secs":21600})");

    // Every field may be left off the end of the array form.
    auto a = read_text<RemoteUpdateSettings>(R"(["https://u/m.json","unstable"])");
    // Two of the five elements are given, so the token, auto_check and the interval take their
    // defaults.
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(a->channel, UpdateChannel::unstable);
    EXPECT_EQ(a->token, std::nullopt);
    EXPECT_EQ(a->interval_secs, 21600u);
    EXPECT_TRUE(read_text<RemoteUpdateSettings>("[]"));

    // Null is accepted for the two optional texts only; the channel, the flag and the interval
    // refuse it or have no null form in their errors. An interval of 60.0 is refused although it
    // is a whole number, since the reader goes by how the number is written.
    const Case cases[] = {
        {R"({"channel":"semi_stable"})",
         "unknown variant `semi_stable`, expected `semi-stable` or `unstable`"},
        {R"({"channel":"stable"})",
         "unknown variant `stable`, expected `semi-stable` or `unstable`"},
        {R"({"channel":"Unstable"})",
         "unknown variant `Unstable`, expected `semi-stable` or `unstable`"},
        {R"({"channel":null})", "invalid type: null, expected string or map"},
        {R"({"auto_check":null})", "invalid type: null, expected a boolean"},
        {R"({"interval_secs":-60})", "invalid value: integer `-60`, expected u64"},
        {R"({"interval_secs":60.0})", "invalid type: floating point `60.0`, expected u64"},
        {R"({"token":null,"manifest_url":null})", "<ok>"},
        {R"([null,"unstable",null,false,60,"extra"])",
         "invalid length 6, expected 5 elements in sequence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(error_of<RemoteUpdateSettings>(c.json), c.expected);
    }

    // The desktop application reads the settings from a user-interface argument.
    auto ui = from_value<RemoteUpdateSettings>(boost::json::value{
        {"token", "tok-SECRET"}, {"channel", "unstable"}, {"interval_secs", 3600}});
    // The value is built in memory and not parsed from text, so this covers the second way in. The
    // interval arrives as a signed integer and must still be accepted for the unsigned field.
    ASSERT_TRUE(ui) << ui.error().message;
    EXPECT_EQ(ui->token, "tok-SECRET");
    EXPECT_EQ(ui->interval_secs, 3600u);
    // The token must not reach logs through the debug text. The check looks for a part of the
    // token, so a partly masked one would fail as well.
    const auto debug = debug_string(*ui);
    EXPECT_EQ(debug.find("SECRET"), std::string::npos) << debug;
    // The mask still tells that a token is set. Without this check, a debug text that left the
    // field out would pass.
    EXPECT_NE(debug.find(R"(token: "***")"), std::string::npos) << debug;
}

// The values are free-form JSON under keys of the user's choosing, so only their container and the
// time stamp are checked by the reader.
TEST(ClusterPreferences, ValuesAreKeptOrderedByKey) {
    auto empty = read_text<ClusterPreferences>("{}");
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_TRUE(empty->values.empty());
    EXPECT_EQ(empty->updated_at, 0);
    EXPECT_EQ(to_json(*empty), R"({"values":{},"updated_at":0})");

    // One text covers several rules: keys out of order, a repeated theme, a nested object whose
    // own keys are not sorted, and the smallest 64-bit signed number.
    auto p = read_text<ClusterPreferences>(
        R"({"values":{"theme":"dark","b":{"z":[1,2.5,null],"a":true},"a":-3,"theme":"light"},)"
        R"("updated_at":-9223372036854775808})");
    ASSERT_TRUE(p) << p.error().message;
    // Keys come out in byte order; nested values unchanged; a repeated key keeps its later value.
    EXPECT_EQ(to_json(*p), R"({"values":{"a":-3,"b":{"z":[1,2.5,null],"a":true},"theme":"light"},)"
                           R"("updated_at":-9223372036854775808})");

    // Values that are already parsed take the same path as text and get the same default of 0 for
    // updated_at.
    auto ui = from_value<ClusterPreferences>(boost::json::parse(R"({"values":{"x":{"y":1}}})"));
    ASSERT_TRUE(ui) << ui.error().message;
    EXPECT_EQ(to_json(*ui), R"({"values":{"x":{"y":1}},"updated_at":0})");

    // The number 9223372036854775808 is one more than a signed 64-bit integer can hold, so it is
    // refused instead of wrapping to a negative one. A repeated values key is an error, while a
    // repeated key inside values, as above, is not: the first is a field of the record, the second
    // only data.
    const Case cases[] = {
        {R"({"updated_at":1.5})", "invalid type: floating point `1.5`, expected i64"},
        {R"({"updated_at":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"updated_at":null})", "invalid type: null, expected i64"},
        {R"({"values":[]})", "invalid type: sequence, expected a map"},
        {R"({"values":null})", "invalid type: null, expected a map"},
        {R"({"values":{},"values":{}})", "duplicate field `values`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(error_of<ClusterPreferences>(c.json), c.expected);
    }
}

} // namespace
} // namespace zuvo::protocol
