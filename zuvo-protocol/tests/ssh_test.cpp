/*
 * Pins how SSH auth methods, connections and credentials are read from JSON and written back,
 * comparing whole error texts as well as values. Input takes one of two paths: read_text gets the
 * JSON text itself, while read_argument parses it into a Boost.JSON value first, and the paths
 * differ on numeric tags, repeated keys and over-long arrays. Output is checked as text from
 * to_json and as a JSON value from to_json_value. The tests share only constants and small
 * builders, so they can run in any order.
 */
#include <zuvo/protocol/ssh.hpp>
#include <zuvo/protocol/value_writer.hpp>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include "record_cases.hpp"

#include <gtest/gtest.h>

namespace zuvo::protocol {
namespace ssh_test {

using testing::read_text;

// The desktop command-argument path: the text as the user interface's JSON value.
template <class T> Result<T> read_argument(std::string_view text) {
    // boost::json::parse throws on malformed text, so a syntax error here would escape as an
    // exception instead of a failed Result. Pass well-formed JSON only.
    return from_value<T>(boost::json::parse(text));
}

// Unwraps at once, so it suits constants known to parse; malformed ids are tested through the
// readers.
Uuid uuid(std::string_view text) {
    return parse_uuid(text).value();
}

// Serves as a credential id and, in the full connection below, as a node id; the tests need only a
// well-formed UUID.
constexpr const char* cred = "9c0d1e2f-3a4b-4c5d-8e6f-7a8b9c0d1e2f";

using A = SshAuthMethod;

TEST(SshAuthMethod, ReadsEveryVariantInBothForms) {
    // Object forms may put the tag after the variant's members, so those have to be kept until the
    // tag is known. Members foreign to the variant are skipped unchecked: agent accepts a null
    // passphrase_set, which key_stored refuses in the next test. Flags left out read as false. In
    // arrays the tag comes first and the variant's values follow in order. Numeric tags count from
    // 0 through agent, key_file, key_stored, password, which makes 3 a password.
    const std::pair<std::string, A> cases[] = {
        {R"({"method":"agent","key_path":"ignored","passphrase_set":null})", A{A::Agent{}}},
        {R"(["agent"])", A{A::Agent{}}},
        {R"({"method":"password"})", A{A::Password{false}}},
        {R"(["password"])", A{A::Password{false}}},
        {R"({"password_set":true,"method":"password"})", A{A::Password{true}}},
        {R"({"method":"key_file","key_path":"~/.ssh/id"})", A{A::KeyFile{"~/.ssh/id", false}}},
        {R"({"key_path":"k","passphrase_set":true,"method":"key_file","other":1})",
         A{A::KeyFile{"k", true}}},
        {R"(["key_file","k",true])", A{A::KeyFile{"k", true}}},
        {R"({"method":"key_stored"})", A{A::KeyStored{false, false}}},
        {R"(["key_stored",true])", A{A::KeyStored{true, false}}},
        {std::string(R"({"method":"saved_key","credential_id":")") + cred + "\"}",
         A{A::SavedKey{uuid(cred)}}},
        {std::string(R"(["saved_password",")") + cred + "\"]", A{A::SavedPassword{uuid(cred)}}},
        // Inside a server message the tag may be the variant's number.
        {R"({"method":3,"password_set":true})", A{A::Password{true}}},
        {R"([0])", A{A::Agent{}}},
    };
    for (const auto& [json, expected] : cases) {
        SCOPED_TRACE(json);
        // The ASSERT below guards the dereference; it also ends the test, so rows after the first
        // unreadable one don't run.
        auto r = read_text<A>(json);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(*r, expected);
    }
}

TEST(SshAuthMethod, ErrorTexts) {
    // Array lengths leave out the tag: ["key_file","p",true,false] has four elements but reports
    // 3. Too few values name the struct variant, too many say only "elements in sequence". Tag 6
    // is a number just past the last index and fails as a value, whereas -1 cannot be an index at
    // all and fails as a type.
    const std::pair<const char*, const char*> cases[] = {
        {R"(["agent",1])", "invalid length 1, expected 0 elements in sequence"},
        {R"({"method":"key_file"})", "missing field `key_path`"},
        {R"(["key_file"])",
         "invalid length 0, expected struct variant SshAuthMethod::KeyFile with 2 elements"},
        {R"(["key_file","p",true,false])", "invalid length 3, expected 2 elements in sequence"},
        {R"({"method":"key_stored","passphrase_set":null})",
         "invalid type: null, expected a boolean"},
        {R"({"method":"saved_password","credential_id":"abc"})",
         "UUID parsing failed: invalid length: expected length 32 for simple format, found 3"},
        {R"({"method":"saved_password"})", "missing field `credential_id`"},
        {R"(["saved_key"])",
         "invalid length 0, expected struct variant SshAuthMethod::SavedKey with 1 element"},
        {R"(["saved_password"])",
         "invalid length 0, expected struct variant SshAuthMethod::SavedPassword with 1 element"},
        {R"({"method":"Password"})",
         "unknown variant `Password`, expected one of `agent`, `key_file`, "
         "`key_stored`, `password`, `saved_key`, `saved_password`"},
        {R"({"method":6})", "invalid value: integer `6`, expected variant index 0 <= i < 6"},
        {R"({"method":-1})", "invalid type: integer `-1`, expected variant identifier"},
        {R"({"method":null})", "invalid type: null, expected variant identifier"},
        {R"({"method":"agent","method":"agent"})", "duplicate field `method`"},
        {R"({"key_path":"p"})", "missing field `method`"},
        {"[]", "missing field `method`"},
        {R"("agent")",
         "invalid type: string \"agent\", expected internally tagged enum SshAuthMethod"},
        {R"({"method":"key_file","key_path":"a","key_path":"b"})", "duplicate field `key_path`"},
    };
    for (const auto& [json, error] : cases) {
        SCOPED_TRACE(json);
        auto r = read_text<A>(json);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, error);
    }
    // A command argument takes names only.
    auto r = read_argument<A>(R"({"method":3})");
    // The same tag 3 selects password in the read_text table above, so rows with numeric tags
    // can't be shared between the two paths.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "invalid type: integer `3`, expected variant identifier");
}

TEST(SshCredentialKind, Forms) {
    // A plain enum may also arrive as an object whose single key is the name and whose value is
    // null. Names are case-sensitive, and with just two of them the message says "`key` or
    // `password`" without "one of".
    auto k = read_text<SshCredentialKind>(R"({"password":null})");
    ASSERT_TRUE(k);
    EXPECT_EQ(*k, SshCredentialKind::password);
    k = read_text<SshCredentialKind>(R"("Key")");
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().message, "unknown variant `Key`, expected `key` or `password`");
}

constexpr const char* conn_id = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";

// Builds a readable connection and puts extra just before the closing brace, so extra must be
// empty or begin with a comma. Because it comes last, it can also repeat a member already present,
// which the duplicate cases rely on. port, node_id, remote_dir and extra_args are left out to
// exercise their defaults. updated_at has a +01:00 offset: midnight on 2 January is written back
// as 23:00Z on 1 January.
std::string connection(std::string_view extra) {
    return std::string(R"({"id":")") + conn_id +
           R"(","name":"box","host":"box.lan","username":"me","auth":{"method":"agent"},)"
           R"("created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-02T00:00:00+01:00")" +
           std::string(extra) + "}";
}

TEST(SshConnection, DefaultsAndTheTwoWriters) {
    // The unknown member holds an object, so the reader has to skip a whole nested value, not just
    // a scalar.
    auto c = read_text<SshConnection>(connection(R"(,"newer":{"x":1})"));
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(c->port, 22);
    EXPECT_EQ(c->node_id, std::nullopt);
    EXPECT_EQ(c->remote_dir, std::nullopt);
    EXPECT_TRUE(c->extra_args.empty());

    // Request text: declaration order, node_id null, no remote_dir.
    const std::string expected_text =
        std::string(R"({"id":")") + conn_id +
        R"(","node_id":null,"name":"box","host":"box.lan","port":22,"username":"me",)"
        R"("auth":{"method":"agent"},"extra_args":[],"created_at":"2024-01-01T00:00:00Z",)"
        R"("updated_at":"2024-01-01T23:00:00Z"})";
    EXPECT_EQ(to_json(*c), expected_text);
    // auto makes v an object of its own; a reference into the temporary value would dangle after
    // this statement. Members are looked up by name, so the order of the value form isn't fixed
    // here.
    auto v = to_json_value(*c).as_object();
    EXPECT_TRUE(v.at("node_id").is_null());
    EXPECT_FALSE(v.contains("remote_dir"));
    EXPECT_EQ(boost::json::serialize(v.at("extra_args")), "[]");

    // Every member given; the auth's members follow its tag in declaration order.
    c->node_id = uuid(cred);
    c->port = 2222;
    c->remote_dir = "/srv";
    // One flag is true and the other false, so that swapping them in the writer would change the
    // text.
    c->auth = A{A::KeyStored{true, false}};
    c->extra_args = {"-A", "-o", "ServerAliveInterval=30"};
    const std::string full = to_json(*c);
    EXPECT_EQ(full,
              std::string(R"({"id":")") + conn_id + R"(","node_id":")" + cred +
                  R"(","name":"box","host":"box.lan","port":2222,"username":"me",)"
                  R"("remote_dir":"/srv","auth":{"method":"key_stored","key_set":true,)"
                  R"("passphrase_set":false},"extra_args":["-A","-o","ServerAliveInterval=30"],)"
                  R"("created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-01T23:00:00Z"})");
    // c was read with the +01:00 offset and back with the Z form, so this equality also requires
    // that times compare by instant and not by their original spelling.
    auto back = read_text<SshConnection>(full);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *c);
}

TEST(SshConnection, ErrorTextsOnBothReadingPaths) {
    const std::string id = conn_id;
    // The length in a short array's error is the position of the first element that is required
    // and absent, not the number given. The array here has four elements; port, at index 4, falls
    // back to its default, and username, at index 5, gives "invalid length 5". Elements are read
    // in order, so ["a"] fails on its UUID before its length matters. 65536 is one above the u16
    // maximum.
    const std::pair<std::string, const char*> message_cases[] = {
        {connection(R"(,"port":null)"), "invalid type: null, expected u16"},
        {connection(R"(,"port":65536)"), "invalid value: integer `65536`, expected u16"},
        {connection(R"(,"extra_args":null)"), "invalid type: null, expected a sequence"},
        {connection(R"(,"name":"box")"), "duplicate field `name`"},
        {R"([")" + id + R"(",null,"n","h"])",
         "invalid length 5, expected struct SshConnection with 11 elements"},
        {R"(["a"])", "UUID parsing failed: invalid length: expected length 32 for simple format, "
                     "found 1"},
        {R"("x")", "invalid type: string \"x\", expected struct SshConnection"},
    };
    for (const auto& [json, error] : message_cases) {
        SCOPED_TRACE(json);
        auto r = read_text<SshConnection>(json);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, error);
    }
    // One failing element fails the whole list.
    auto list = read_text<std::vector<SshConnection>>(
        "[" + connection("") + R"(,{"id":")" + id +
        R"(","name":"n","username":"u","auth":["agent"],"created_at":"2024-01-01T00:00:00Z",)"
        R"("updated_at":"2024-01-01T00:00:00Z"}])");
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message, "missing field `host`");

    // The command argument: members met in key order, a repeated key collapses, numeric tags
    // and over-long arrays refused with their own texts.
    auto ok = read_argument<SshConnection>(connection(R"(,"name":"second")"));
    ASSERT_TRUE(ok) << ok.error().message;
    // Parsing keeps the last of two equal keys, so from_value sees a single name. On the text path
    // a repeated name is a duplicate field error.
    EXPECT_EQ(ok->name, "second");
    // The second auth replaces the agent one from connection() during parsing, which is why its
    // tag 0 is what gets refused. The last row gives 12 elements for 11 members.
    const std::pair<std::string, const char*> argument_cases[] = {
        {R"({"id":")" + id +
             R"(","name":"n","host":"h","username":"u",)"
             R"("created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-01T00:00:00Z"})",
         "missing field `auth`"},
        {connection(R"(,"auth":{"method":0})"),
         "invalid type: integer `0`, expected variant identifier"},
        {R"([")" + id +
             R"(",null,"n","h",22,"u",null,["agent"],[],"2024-01-01T00:00:00Z",)"
             R"("2024-01-01T00:00:00Z",null])",
         "invalid length 12, expected fewer elements in array"},
    };
    for (const auto& [json, error] : argument_cases) {
        SCOPED_TRACE(json);
        auto r = read_argument<SshConnection>(json);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, error);
    }
}

TEST(SshCredential, DefaultFlagIsAlwaysWritten) {
    auto c = read_text<SshCredential>(
        std::string(R"({"id":")") + cred +
        R"(","name":"deploy key","kind":"key",)"
        R"("created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-01T00:00:00Z"})");
    ASSERT_TRUE(c) << c.error().message;
    // passphrase_set is absent from the input, and the text below must still spell out false.
    EXPECT_FALSE(c->passphrase_set);
    EXPECT_EQ(to_json(*c),
              std::string(R"({"id":")") + cred +
                  R"(","node_id":null,"name":"deploy key","kind":"key","passphrase_set":false,)"
                  R"("created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-01T00:00:00Z"})");
    EXPECT_EQ(to_json_value(*c).at("passphrase_set"), false);

    // Three elements reach only as far as name; kind, at index 3, has no default, so the array
    // can't end there.
    auto e = read_text<SshCredential>(std::string(R"([")") + cred + R"(",null,"n"])");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message, "invalid length 3, expected struct SshCredential with 7 elements");
}

} // namespace
} // namespace zuvo::protocol
