// Daemon-control, update-settings and client-artifact messages, and the requests they answer.
#include <zuvo/protocol/messages.hpp>
#include <zuvo/protocol/requests.hpp>

#include <gtest/gtest.h>

namespace zuvo::protocol {
namespace daemon_control_test {

// Reads one JSON text as a ServerMessage and hands back the V inside it. The checks are EXPECT and
// not ASSERT because gtest's fatal assertions return without a value and so can't be used in a
// function that returns one. A failed read or another alternative is recorded here, and the caller
// goes on with a default-built V.
template <class V> V read_as(std::string_view text) {
    auto r = from_str<ServerMessage>(text);
    EXPECT_TRUE(r) << text << ": " << r.error().message;
    // Without this return the next line would look inside a result that holds an error and no
    // message.
    if (!r)
        return V{};
    EXPECT_TRUE(holds_alternative<V>(*r)) << text << " read as index " << message_index(*r);
    // The check is repeated because the EXPECT above only records a mismatch. Calling get for an
    // alternative that isn't held would fail in its own way instead of letting the test go on.
    return holds_alternative<V>(*r) ? get<V>(*r) : V{};
}

// Reads a JSON object for each reply type and compares whole values where it can. Where the
// message wraps nested settings, preferences or a list, single fields or the rewritten JSON are
// compared instead.
TEST(DaemonControlMessages, EachVariantReadsInObjectForm) {
    // The text has no node_id key, and the optional must come back as nullopt rather than raise a
    // missing-field error.
    EXPECT_EQ(read_as<msg::DaemonUpdateAck>(
                  R"({"type":"daemon_update_ack","ok":true,"message":"updating to 1.15.0"})"),
              (msg::DaemonUpdateAck{std::nullopt, true, "updating to 1.15.0"}));
    // Here node_id is given, and ok is false, so neither value can come from a default.
    EXPECT_EQ(read_as<msg::DaemonRestartAck>(
                  R"({"type":"daemon_restart_ack","node_id":"n-2","ok":false,"message":"busy"})"),
              (msg::DaemonRestartAck{"n-2", false, "busy"}));
    // The type tag comes third here, so the reader can't count on seeing it before the other
    // fields. An explicit null node_id equals an absent one, and the unknown key x is skipped
    // together with its nested array and object.
    EXPECT_EQ(read_as<msg::TlsSetupAck>(
                  R"({"message":"done","node_id":null,"type":"tls_setup_ack","ok":true,"x":[{}]})"),
              (msg::TlsSetupAck{std::nullopt, true, "done"}));
    // This reply has no node_id at all: its two fields are ok and message, which is why its array
    // form takes 2 elements and not 3.
    EXPECT_EQ(
        read_as<msg::TunnelSetupAck>(R"({"type":"tunnel_setup_ack","ok":true,"message":"on"})"),
        (msg::TunnelSetupAck{true, "on"}));

    // All five settings differ from their defaults or from null, so a field that was dropped on
    // reading would show up below. The defaults are pinned by the ArrayForms and WriteByteForByte
    // tests.
    auto settings = read_as<msg::RemoteUpdateSettings>(
        R"({"type":"remote_update_settings","settings":{"manifest_url":"https://u.test/m.json",)"
        R"("channel":"unstable","token":"T0KEN","auto_check":false,"interval_secs":3600}})");
    EXPECT_EQ(settings.settings.manifest_url, "https://u.test/m.json");
    EXPECT_EQ(settings.settings.channel, UpdateChannel::unstable);
    EXPECT_EQ(settings.settings.token, "T0KEN");
    EXPECT_FALSE(settings.settings.auto_check);
    EXPECT_EQ(settings.settings.interval_secs, 3600u);

    auto prefs = read_as<msg::ClusterPreferences>(
        R"({"type":"cluster_preferences","preferences":{"values":{"theme":"dark"},"updated_at":7}})");
    // Writing the preferences back must give the same text as was read. That checks the free-form
    // values map and the time stamp in one comparison.
    EXPECT_EQ(to_json(prefs.preferences), R"({"values":{"theme":"dark"},"updated_at":7})");

    // The text leaves out manifest_build_date, the third field, which then reads as an empty
    // string. Only absence is accepted: ErrorTexts shows that an explicit null for the same key is
    // refused.
    EXPECT_EQ(read_as<msg::RemoteUpdateAvailable>(
                  R"({"type":"remote_update_available","manifest_url":"https://u.test/m.json",)"
                  R"("manifest_version":"1.15.0","daemon_version":"1.14.2"})"),
              (msg::RemoteUpdateAvailable{"https://u.test/m.json", "1.15.0", "", "1.14.2"}));

    // The list mixes both spellings: the first entry is an object, the second an array. In the
    // array the position decides the field, in the order kind, platform, version, sha256, size,
    // build_date, filename, so an empty build_date still needs its slot.
    auto list = read_as<msg::ClientArtifactList>(
        R"({"type":"client_artifact_list","entries":[{"kind":"cli","platform":"linux-x64",)"
        R"("version":"1.14.2","sha256":"ab","size":10,"build_date":"2026-11-30","filename":"zuvo"},)"
        R"(["android_apk","android","1.14.2","cd",20,"","zuvo.apk"]]})");
    // This one is an ASSERT because the lines below index entries 0 and 1, which would be out of
    // bounds on a shorter list.
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[0].build_date, "2026-11-30");
    EXPECT_EQ(list.entries[1].kind, ClientArtifactKind::android_apk);
    EXPECT_EQ(list.entries[1].filename, "zuvo.apk");

    // The data field is base64 text that arrives as raw bytes: AAEC gives 0, 1, 2 and /w== gives
    // the single byte 255. A byte above 127 shows that the data isn't handled as text.
    EXPECT_EQ(read_as<msg::ClientArtifact>(
                  R"({"type":"client_artifact","kind":"app_installer","platform":"linux-x64",)"
                  R"("version":"1.14.2","sha256":"ef","filename":"zuvo.deb","data":"AAEC/w=="})"),
              (msg::ClientArtifact{ClientArtifactKind::app_installer, "linux-x64", "1.14.2", "ef",
                                   "zuvo.deb", Bytes{0, 1, 2, 255}}));
    // The total size is 2^64 - 1, the largest u64, and must arrive exactly; going through a signed
    // integer or a double would change it. Empty data is valid and gives zero bytes.
    EXPECT_EQ(
        read_as<msg::ClientArtifactChunk>(
            R"({"type":"client_artifact_chunk","kind":"cli","platform":"linux-x64",)"
            R"("version":"1.14.2","sha256":"ef","filename":"zuvo","total_size":18446744073709551615,)"
            R"("offset":4,"data":"","last":false})"),
        (msg::ClientArtifactChunk{ClientArtifactKind::cli, "linux-x64", "1.14.2", "ef", "zuvo",
                                  18446744073709551615ull, 4, Bytes{}, false}));
    // The kind must be one of the known names, but the platform is a plain string, so a value that
    // no other row uses is passed through.
    EXPECT_EQ(
        read_as<msg::ClientArtifactError>(
            R"({"type":"client_artifact_error","kind":"cli","platform":"freebsd-x64",)"
            R"("message":"no such artifact"})"),
        (msg::ClientArtifactError{ClientArtifactKind::cli, "freebsd-x64", "no such artifact"}));
}

// In the array form the tag comes first and the fields follow by position, without their names.
TEST(DaemonControlMessages, ArrayForms) {
    // The null holds the place of node_id. Leaving it out would shift ok into the string slot,
    // which is the error that ErrorTexts expects for the array with true in first place.
    EXPECT_EQ(read_as<msg::TlsSetupAck>(R"(["tls_setup_ack",null,false,"no certificate"])"),
              (msg::TlsSetupAck{std::nullopt, false, "no certificate"}));
    // The empty third element is needed here although the object form may omit that field, because
    // daemon_version after it can only be found by position.
    EXPECT_EQ(
        read_as<msg::RemoteUpdateAvailable>(R"(["remote_update_available","u","1.2","","1.1"])"),
        (msg::RemoteUpdateAvailable{"u", "1.2", "", "1.1"}));
    // All fields of the nested settings have defaults, so a short array reads.
    auto s = read_as<msg::RemoteUpdateSettings>(R"(["remote_update_settings",[null,"unstable"]])");
    // The nested array stops after two elements: null for manifest_url, then the channel. The
    // interval below was never sent and takes its default of 21600 seconds, which is 6 hours.
    EXPECT_EQ(s.settings.channel, UpdateChannel::unstable);
    EXPECT_EQ(s.settings.interval_secs, 21600u);
}

// Compares the complete error text for malformed input, so a change in wording or in the order of
// checks breaks a row.
TEST(DaemonControlMessages, ErrorTexts) {
    // An object left open on purpose: it ends in a comma, and a row appends offset, data, last and
    // the closing brace. In the base64 row, Q and R stand for 16 and 17. One byte needs only the
    // top two bits of the second symbol, and the low four bits of 17 aren't zero, so R, character
    // 82 at offset 1, is refused.
    const std::string chunk_head = R"({"type":"client_artifact_chunk","kind":"cli","platform":"p",)"
                                   R"("version":"v","sha256":"s","filename":"f","total_size":1,)";
    // For a short array the reported length is the position of the first element that is missing
    // and has no default. With only the tag, tls_setup_ack reports 1, as node_id at position 0 may
    // be absent, while tunnel_setup_ack reports 0. For remote_update_available with two values,
    // position 2 is defaulted and position 3 isn't, which gives 3, the same as with three values.
    // For an array that is too long the length is the number of elements after the tag: null,
    // true, "m" and 1 make 4 where 3 are expected.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"type":"daemon_update_ack","node_id":5,"ok":true,"message":"m"})",
         "invalid type: integer `5`, expected a string"},
        {R"({"type":"daemon_restart_ack"})", "missing field `ok`"},
        {R"({"type":"daemon_restart_ack","ok":null,"message":"m"})",
         "invalid type: null, expected a boolean"},
        {R"(["tls_setup_ack"])",
         "invalid length 1, expected struct variant ServerMessage::TlsSetupAck with 3 elements"},
        {R"(["tls_setup_ack",true,"m"])", "invalid type: boolean `true`, expected a string"},
        {R"(["daemon_update_ack",null,true,"m",1])",
         "invalid length 4, expected 3 elements in sequence"},
        {R"(["tunnel_setup_ack"])",
         "invalid length 0, expected struct variant ServerMessage::TunnelSetupAck with 2 elements"},
        {R"({"type":"tunnel_setup_ack","ok":true})", "missing field `message`"},
        {R"({"type":"remote_update_settings"})", "missing field `settings`"},
        {R"(["remote_update_settings",{},{}])", "invalid length 2, expected 1 element in sequence"},
        {R"(["cluster_preferences"])", "invalid length 0, expected struct variant "
                                       "ServerMessage::ClusterPreferences with 1 element"},
        {R"({"type":"cluster_preferences","preferences":{"values":null}})",
         "invalid type: null, expected a map"},
        {R"({"type":"remote_update_available","manifest_url":"u","manifest_version":"1",)"
         R"("manifest_build_date":null,"daemon_version":"1"})",
         "invalid type: null, expected a string"},
        {R"({"type":"remote_update_available","manifest_version":"1"})",
         "missing field `manifest_url`"},
        {R"(["remote_update_available","u","1"])",
         "invalid length 3, expected struct variant ServerMessage::RemoteUpdateAvailable with 4 "
         "elements"},
        {R"(["remote_update_available","u","1",""])",
         "invalid length 3, expected struct variant ServerMessage::RemoteUpdateAvailable with 4 "
         "elements"},
        {R"({"type":"client_artifact_list","entries":null})",
         "invalid type: null, expected a sequence"},
        {R"({"type":"client_artifact","kind":"daemon","platform":"p","version":"v","sha256":"s",)"
         R"("filename":"f","data":""})",
         "unknown variant `daemon`, expected one of `cli`, `app_installer`, `android_apk`"},
        {R"(["client_artifact","cli","p","v","s","f"])",
         "invalid length 5, expected struct variant ServerMessage::ClientArtifact with 6 elements"},
        {chunk_head + R"("offset":-1,"data":"","last":true})",
         "invalid value: integer `-1`, expected u64"},
        {chunk_head + R"("offset":1.5,"data":"","last":true})",
         "invalid type: floating point `1.5`, expected u64"},
        {chunk_head + R"("offset":0,"data":"QR==","last":true})",
         "Invalid last symbol 82, offset 1."},
        {chunk_head + R"("offset":0,"data":null,"last":true})",
         "invalid type: null, expected a string"},
        {chunk_head + R"("offset":0,"data":""})", "missing field `last`"},
        {R"({"type":"client_artifact_chunk","platform":"p"})", "missing field `kind`"},
        {R"({"type":"client_artifact_error","kind":"cli","platform":"p","message":"m",)"
         R"("message":"m"})",
         "duplicate field `message`"},
        {R"(["client_artifact_error","cli"])",
         "invalid length 1, expected struct variant ServerMessage::ClientArtifactError with 3 "
         "elements"},
    };
    for (const auto& [text, error] : cases) {
        // Adds the JSON text to the output of a failing check, since the rows share the same lines
        // and couldn't be told apart otherwise.
        SCOPED_TRACE(text);
        auto r = from_str<ServerMessage>(text);
        // A row that reads without error has no error to look at, so the test has to stop here,
        // and the rows after it aren't run.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, error);
    }
}

TEST(DaemonControlMessages, DebugRenderingHidesTheUpdateToken) {
    // The token is the only setting given; the other ones have defaults, so the text still reads.
    auto r = from_str<ServerMessage>(
        R"({"type":"remote_update_settings","settings":{"token":"UPDATE-SECRET"}})");
    ASSERT_TRUE(r) << r.error().message;
    const auto text = debug_string(*r);
    EXPECT_EQ(text.find("UPDATE-SECRET"), std::string::npos) << text;
    // Checks that the mask is there. Without this line, a rendering that dropped the field or
    // printed nothing would pass too.
    EXPECT_NE(text.find(R"(token: "***")"), std::string::npos) << text;
}

// Compares the output as text and not as parsed JSON, so the order of fields, the spelling of enum
// names and the way unset values are written are fixed as well.
TEST(DaemonControlRequests, WriteByteForByte) {
    // Left untouched for the first table, so that the default values themselves are written out:
    // semi-stable, auto_check true, 21600 seconds, an empty map and updated_at 0.
    RemoteUpdateSettings settings;
    ClusterPreferences prefs;
    // Requests with as little set as possible. Unset optionals are written as null and not left
    // out, an empty target_node_id stays an empty string, and false is written like any other
    // value.
    const std::pair<ClientMessage, std::string_view> minimal[] = {
        {request::GetRemoteUpdateSettings{}, R"({"type":"get_remote_update_settings"})"},
        {request::SetRemoteUpdateSettings{settings},
         R"({"type":"set_remote_update_settings","settings":{"manifest_url":null,)"
         R"("channel":"semi-stable","token":null,"auto_check":true,"interval_secs":21600}})"},
        {request::GetClusterPreferences{}, R"({"type":"get_cluster_preferences"})"},
        {request::SetClusterPreferences{prefs},
         R"({"type":"set_cluster_preferences","preferences":{"values":{},"updated_at":0}})"},
        {request::DaemonSelfUpdateFromUrl{"https://u.test/m.json", std::nullopt, false},
         R"({"type":"daemon_self_update_from_url","manifest_url":"https://u.test/m.json",)"
         R"("token":null,"refresh_artifacts":false})"},
        {request::RelayDaemonSelfUpdateFromUrl{"n-2", "m.json", std::nullopt, false},
         R"({"type":"relay_daemon_self_update_from_url","target_node_id":"n-2",)"
         R"("manifest_url":"m.json","token":null,"refresh_artifacts":false})"},
        {request::ClusterSelfUpdateFromUrl{std::nullopt, std::nullopt, false},
         R"({"type":"cluster_self_update_from_url","manifest_url":null,"token":null,)"
         R"("refresh_artifacts":false})"},
        {request::RelayDaemonRestart{""}, R"({"type":"relay_daemon_restart","target_node_id":""})"},
        {request::RelayEnableTls{"n-2", std::nullopt},
         R"({"type":"relay_enable_tls","target_node_id":"n-2","tailscale_name":null})"},
        {request::RelayTunnelEnable{false}, R"({"type":"relay_tunnel_enable","enabled":false})"},
    };
    for (const auto& [message, text] : minimal) {
        SCOPED_TRACE(text);
        EXPECT_EQ(serialize(message).value(), text);
    }

    // The same two objects are now filled for the second table, so this must stay below the loop
    // that checks the defaults. The token contains a quote, which has to come out escaped.
    settings = {"https://u.test/m.json", UpdateChannel::unstable, "t\"k", false, 60};
    // The keys are given as z, a, but the expected text has a before z: the output order doesn't
    // follow the order of insertion.
    prefs.values = {{"z", boost::json::value(1)}, {"a", boost::json::value("x")}};
    // A negative time stamp shows that the field is signed and is written as it is.
    prefs.updated_at = -5;
    // Counterpart of the first table with the optionals set, so that values take the place of the
    // nulls at the same positions. GetRemoteUpdateSettings, GetClusterPreferences and
    // RelayDaemonRestart have no optional to fill and aren't repeated.
    const std::pair<ClientMessage, std::string_view> full[] = {
        {request::SetRemoteUpdateSettings{settings},
         R"({"type":"set_remote_update_settings","settings":{"manifest_url":"https://u.test/m.json",)"
         R"("channel":"unstable","token":"t\"k","auto_check":false,"interval_secs":60}})"},
        {request::SetClusterPreferences{prefs},
         R"({"type":"set_cluster_preferences","preferences":{"values":{"a":"x","z":1},)"
         R"("updated_at":-5}})"},
        {request::DaemonSelfUpdateFromUrl{"m.json", "tok", true},
         R"({"type":"daemon_self_update_from_url","manifest_url":"m.json","token":"tok",)"
         R"("refresh_artifacts":true})"},
        {request::RelayDaemonSelfUpdateFromUrl{"n-2", "m.json", "tok", true},
         R"({"type":"relay_daemon_self_update_from_url","target_node_id":"n-2",)"
         R"("manifest_url":"m.json","token":"tok","refresh_artifacts":true})"},
        {request::ClusterSelfUpdateFromUrl{"m.json", "tok", true},
         R"({"type":"cluster_self_update_from_url","manifest_url":"m.json","token":"tok",)"
         R"("refresh_artifacts":true})"},
        {request::RelayEnableTls{"n-2", "box.tail.test"},
         R"({"type":"relay_enable_tls","target_node_id":"n-2","tailscale_name":"box.tail.test"})"},
        {request::RelayTunnelEnable{true}, R"({"type":"relay_tunnel_enable","enabled":true})"},
    };
    for (const auto& [message, text] : full) {
        SCOPED_TRACE(text);
        EXPECT_EQ(serialize(message).value(), text);
    }
}

// Covers the four requests that carry an update token, once inside nested settings and three times
// as a field of the request itself.
TEST(DaemonControlRequests, DebugRenderingHidesTokens) {
    RemoteUpdateSettings settings;
    settings.token = "SECRET-1";
    // The tokens share the prefix SECRET, so one search in the loop finds any of them, and the
    // digit in the printed text tells which request leaked.
    const ClientMessage messages[] = {
        request::SetRemoteUpdateSettings{settings},
        request::DaemonSelfUpdateFromUrl{"m.json", "SECRET-2", true},
        request::RelayDaemonSelfUpdateFromUrl{"n-2", "m.json", "SECRET-3", true},
        request::ClusterSelfUpdateFromUrl{std::nullopt, "SECRET-4", true},
    };
    for (const auto& m : messages) {
        const auto text = debug_string(m);
        EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
        // The same masked form is expected for a nested token and for a direct one, and its
        // presence shows that the field was rendered.
        EXPECT_NE(text.find(R"(token: "***")"), std::string::npos) << text;
    }
}

} // namespace
} // namespace zuvo::protocol
