/*
 * Reads client notices and connected client records in their object and array forms, and checks
 * the exact error for malformed ones. Notices are also turned into a JSON value whose keys come
 * out sorted and whose absent fields are left out. Bad inputs sit in tables of text and expected
 * error, run through error_of.
 */
#include <zuvo/protocol/messages/clients.hpp>
#include <zuvo/protocol/value_writer.hpp>

#include <boost/json/serialize.hpp>
#include "record_cases.hpp"

#include <gtest/gtest.h>

namespace zuvo::protocol {
namespace clients_test {

using testing::Case;
using testing::error_of;
using testing::read_text;

// Kept as text so that it can be spliced into JSON, parsed into a Uuid, and compared with what
// to_string gives back.
constexpr const char* session = "6f1c2b3a-9d8e-4f70-a1b2-c3d4e5f60718";

TEST(ClientNotice, ReadsBothFormsAndNamesTheFault) {
    // The keys are out of order and `extra` is unknown; neither matters to the object form. The
    // two optional fields are missing and must read as empty.
    auto n = read_text<ClientNotice>(
        R"({"message":"slow","code":"output_backpressure","level":"warning","extra":[1]})");
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(n->level, ClientNoticeLevel::warning);
    EXPECT_EQ(n->code, ClientNoticeCode::output_backpressure);
    EXPECT_EQ(n->message, "slow");
    EXPECT_EQ(n->detail, std::nullopt);
    EXPECT_EQ(n->session_id, std::nullopt);

    // The array form may stop after `message`.
    n = read_text<ClientNotice>(R"(["info","output_lagged","m"])");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->code, ClientNoticeCode::output_lagged);
    n = read_text<ClientNotice>(std::string(R"(["info","cluster_owner_lookup","m","d",")") +
                                session + "\"]");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->detail, "d");
    EXPECT_EQ(n->session_id->to_string(), session);

    // A null still counts as an occurrence, so "detail":null followed by "detail":"x" is a
    // duplicate. The array form needs its three required elements and allows at most five: two are
    // too few, six too many.
    const Case cases[] = {
        {R"({"level":"error","code":"output_lagged","message":"m"})",
         "unknown variant `error`, expected `info` or `warning`"},
        {R"({"level":"info","code":"lagged","message":"m"})",
         "unknown variant `lagged`, expected one of `cluster_owner_lookup`, `output_lagged`, "
         "`output_backpressure`"},
        {R"({"level":"info","code":"output_lagged"})", "missing field `message`"},
        {R"({"code":"output_lagged","message":"m"})", "missing field `level`"},
        {R"({"level":"info","code":"output_lagged","message":"m","detail":null,"detail":"x"})",
         "duplicate field `detail`"},
        {R"({"level":"info","code":"output_lagged","message":"m","session_id":"nope"})",
         "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` "
         "followed by [0-9a-fA-F-], found `n` at 1"},
        {R"(["info","output_lagged"])",
         "invalid length 2, expected struct ClientNotice with 5 elements"},
        {R"(["info","output_lagged","m",null,null,1])",
         "invalid length 6, expected 5 elements in sequence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(error_of<ClientNotice>(c.json), c.expected);
    }
}

TEST(ClientNotice, JsonValueHasSortedKeysAndOmitsNone) {
    ClientNotice n{ClientNoticeLevel::info, ClientNoticeCode::output_lagged, "behind", {}, {}};
    EXPECT_EQ(boost::json::serialize(to_json_value(n)),
              R"({"code":"output_lagged","level":"info","message":"behind"})");

    // The same notice is filled in and written again. `detail` lands between code and level, which
    // shows that the keys are sorted and not merely appended.
    n.detail = "dropped 3 frames";
    n.session_id = parse_uuid(session).value();
    EXPECT_EQ(boost::json::serialize(to_json_value(n)),
              std::string(R"({"code":"output_lagged","detail":"dropped 3 frames","level":"info",)"
                          R"("message":"behind","session_id":")") +
                  session + "\"}");
}

TEST(ConnectedClientInfo, PresenceAndTypes) {
    // connected_at is signed, so a negative time is accepted. `kind` and `name` may be missing,
    // whereas the cases below show that `peer` may not.
    auto c = read_text<ConnectedClientInfo>(
        R"({"connection_id":"c1","peer":"10.0.0.2:51000","connected_at":-5})");
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(c->kind, std::nullopt);
    EXPECT_EQ(c->name, std::nullopt);
    EXPECT_EQ(c->connected_at, -5);

    // A "cli" description carrying an app version reads without it; a numeric tag is taken here.
    c = read_text<ConnectedClientInfo>(
        R"(["c2",{"kind":1,"platform":"linux-x64","app_version":"9"},"zuvo","p",1700000000000])");
    ASSERT_TRUE(c) << c.error().message;
    ASSERT_TRUE(c->kind);
    // Comparing the whole variant checks the alternative and its content together: the numeric tag
    // 1 has to select Cli, and the platform has to survive.
    EXPECT_EQ(c->kind->value,
              (std::variant<ClientKind::App, ClientKind::Cli>{ClientKind::Cli{"linux-x64"}}));
    EXPECT_EQ(c->name, "zuvo");

    // The number in quotes is refused, not converted. In the array form, null can stand for kind
    // and name, but the trailing time is required, so four elements are too few.
    const Case cases[] = {
        {R"({"connection_id":"c1","kind":null,"name":null,"connected_at":1})",
         "missing field `peer`"},
        {R"({"connection_id":"c1","peer":"p","connected_at":"1"})",
         "invalid type: string \"1\", expected i64"},
        {R"({"connection_id":"c1","peer":"p","connected_at":1,"kind":{"kind":"web"}})",
         "unknown variant `web`, expected `app` or `cli`"},
        {R"(["c1",null,null,"p"])",
         "invalid length 4, expected struct ConnectedClientInfo with 5 elements"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.json);
        EXPECT_EQ(error_of<ConnectedClientInfo>(k.json), k.expected);
    }
}

} // namespace
} // namespace zuvo::protocol
