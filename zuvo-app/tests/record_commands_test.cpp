// The commands of the records a user keeps on the cluster (SSH connections and credentials,
// agent documents and assets, cluster preferences, the OpenRouter key) through the dispatcher:
// the requests they queue, byte for byte; their refusals in order (arguments with the record
// readers' texts, identifiers, connection, queue); the check that keeps secrets off plain
// connections to other hosts; and secrets absent from logs and from what the page receives.
#include "command_fixture.hpp"
#include "commands/secret_transport.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zuvo::app::commands {
namespace record_commands_test {

namespace json = boost::json;
using fixture::CapturedLog;
using fixture::failure_text;

// Drives record commands by name with JSON arguments and compares the exact text of what comes
// back or goes out. Most tests go through the fixture's connection object, conn, which can be set
// up before connect() puts it to use and which keeps the requests queued on it. The JSON fragments
// below are shared by the tables, so a change to one changes the expected text of many cases. The
// dispatcher tests cover requests, refusals, consent and leaks in turn, while SecretTransport
// checks the transport rule alone, without a connection.
const std::string id = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
// The same identifier as id in capitals. Cases send this form and expect id in the request, which
// shows that identifiers are parsed and rewritten in lower case, not copied through.
const std::string id_upper = "1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D";
// Differs from id in its last digit alone, so a list that mixes the two shows whether order and
// repeats survive.
const std::string id2 = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5e";
const std::string node = "0b7e3c1a-0000-4000-8000-0000000000a1";
const std::string project = "0b7e3c1a-0000-4000-8000-0000000000c3";
// The reader's text for "abc": its three characters are all hexadecimal digits, so the length is
// what fails and not a character.
const std::string length_3 = "invalid length: expected length 32 for simple format, found 3";
// The text for an empty identifier. It applies to required ones such as "id"; an empty "nodeId"
// counts as no node and is accepted.
const std::string length_0 = "invalid length: expected length 32 for simple format, found 0";
// Ends before the offending character; each case appends that character in backquotes and its
// position, counted from 1.
const std::string bad_char = "invalid character: expected an optional prefix of `urn:uuid:` "
                             "followed by [0-9a-fA-F-], found ";
// A bare pair of members without braces or a leading comma. Both timestamps are placed last in
// each record that uses them, so the record supplies the comma before and the brace after.
const std::string times =
    R"("created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-02T00:00:00Z")";

// A connection record as the page sends it (no port) and as the request writes it.
const std::string ssh_in = R"({"id":")" + id + R"(","node_id":")" + node +
                           R"(","name":"box","host":"box.lan","username":"me",)"
                           R"("auth":{"method":"password","password_set":true},)" +
                           times + "}";
// What ssh_in becomes once read and written again: the absent port turns into 22 and the absent
// extra_args into an empty list, each at its fixed place among the members. The comparison is of
// text, so member order matters here.
const std::string ssh_out = R"({"id":")" + id + R"(","node_id":")" + node +
                            R"(","name":"box","host":"box.lan","port":22,"username":"me",)"
                            R"("auth":{"method":"password","password_set":true},"extra_args":[],)" +
                            times + "}";
// Leaves out node_id and passphrase_set, so that the written form has to supply both.
const std::string cred_in = R"({"id":")" + id + R"(","name":"deploy","kind":"key",)" + times + "}";
// The written form of cred_in: a missing node_id is written as null and a missing passphrase_set
// as false, unlike the secrets beside the record, which are left out of the request when absent.
const std::string cred_out =
    R"({"id":")" + id + R"(","node_id":null,"name":"deploy","kind":"key","passphrase_set":false,)" +
    times + "}";
// Used both as an argument and as part of the expected request, since a project scope is written
// just as it is read.
const std::string project_scope = R"({"kind":"project","project_id":")" + project + R"("})";
// Complete and already in written order, so the same text serves as input and expected output. The
// \n stands in a raw string and is therefore the two-character JSON escape; it has to come out as
// that escape again, while # and the angle brackets stay unescaped.
const std::string doc = R"({"id":")" + id + R"(","scope":)" + project_scope +
                        R"(,"targets":[{"key":"claude","rel_path":"CLAUDE.md",)"
                        R"("content":"# Rules\n<b>x</b>","enabled":true}],)" +
                        times + "}";

// Adds to the fixture a way to see the requests of a single call, which the refusal and consent
// tests need in order to tell "nothing sent" from "one request sent".
class RecordCommandsTest : public fixture::CommandFixture {
protected:
    // The requests a call left; nothing when it was refused.
    std::vector<std::string> sent_by(const std::string& name, const std::string& args,
                                     CommandReply* reply = nullptr) {
        // Requests pile up on conn across calls, so earlier ones are dropped first; otherwise a
        // refused call would seem to have sent its predecessor's request. This touches conn even
        // before connect(), so conn must not be null.
        conn->sent.clear();
        auto r = call(name, args);
        // The reply is handed out only when asked for; callers that just count requests leave the
        // pointer null.
        if (reply)
            *reply = r;
        std::vector<std::string> out;
        // Copies the texts, so the result stays valid after the next call clears the list or the
        // test replaces conn.
        for (const auto& s : conn->sent)
            out.push_back(s.text);
        return out;
    }
};

// One row of the table of accepted calls: the arguments as the page gives them and the one request
// text they must produce.
struct RequestCase {
    const char* command;
    std::string args;
    std::string request;
};

// Fixes how input is normalised. Capitals, braces and the urn:uuid: prefix all end as plain
// lower-case identifiers, and a missing or empty nodeId is written as null.
TEST_F(RecordCommandsTest, EachRequestIsWrittenExactly) {
    conn->known.use_tls = true; // secrets may travel: this test is about the request texts
    connect();
    // The node_id member alone, without a comma, for cases that name a node; cases without one
    // spell out the null form.
    const std::string n = R"("node_id":")" + node + R"(")";
    // Absent and empty are kept apart. For ssh_save, "password":"" is written as an empty string
    // while "passphrase":null drops the member; for agent_docs_apply, null targets are dropped and
    // [] is written. The OpenRouter key differs: absent or null is written as null. Preference
    // values come out sorted by key, so z, b, a becomes a, b, z; the unknown member "extra" is
    // dropped and a missing updated_at becomes 0.
    const std::vector<RequestCase> cases = {
        // SSH: node ids in any accepted form, "" as none; secrets absent, empty or given
        {"ssh_list", "{}", R"({"type":"list_ssh_connections","node_id":null})"},
        {"ssh_list", R"({"nodeId":""})", R"({"type":"list_ssh_connections","node_id":null})"},
        {"ssh_list_credentials", R"({"nodeId":")" + node + R"("})",
         R"({"type":"list_ssh_credentials",)" + n + "}"},
        {"ssh_save", R"({"connection":)" + ssh_in + "}",
         R"({"type":"save_ssh_connection","connection":)" + ssh_out + R"(,"node_id":null})"},
        {"ssh_save",
         R"({"connection":)" + ssh_in +
             R"(,"password":"","passphrase":null,"privateKey":"KEY\nDATA","nodeId":"{)" + node +
             R"(}"})",
         R"({"type":"save_ssh_connection","connection":)" + ssh_out +
             R"(,"password":"","private_key":"KEY\nDATA",)" + n + "}"},
        {"ssh_save", R"({"connection":)" + ssh_in + R"(,"password":"pw","passphrase":"pp"})",
         R"({"type":"save_ssh_connection","connection":)" + ssh_out +
             R"(,"password":"pw","passphrase":"pp","node_id":null})"},
        {"ssh_delete", R"({"id":")" + id_upper + R"("})",
         R"({"type":"delete_ssh_connection","id":")" + id + R"(","node_id":null})"},
        {"ssh_connect", R"({"id":")" + id + R"(","nodeId":")" + node + R"("})",
         R"({"type":"connect_ssh","id":")" + id + R"(",)" + n + "}"},
        {"ssh_save_credential",
         R"({"credential":)" + cred_in + R"(,"secret":"s3","passphrase":""})",
         R"({"type":"save_ssh_credential","credential":)" + cred_out +
             R"(,"secret":"s3","passphrase":"","node_id":null})"},
        {"ssh_save_credential", R"({"credential":)" + cred_in + "}",
         R"({"type":"save_ssh_credential","credential":)" + cred_out + R"(,"node_id":null})"},
        {"ssh_delete_credential", R"({"id":"urn:uuid:)" + id + R"("})",
         R"({"type":"delete_ssh_credential","id":")" + id + R"(","node_id":null})"},
        // agent documents
        {"agent_docs_list", R"({"x":1})", R"({"type":"list_agent_docs"})"},
        {"agent_docs_save", R"({"doc":)" + doc + "}",
         R"({"type":"save_agent_doc","doc":)" + doc + "}"},
        {"agent_docs_delete", R"({"id":")" + id_upper + R"("})",
         R"({"type":"delete_agent_doc","id":")" + id + R"("})"},
        {"agent_docs_discover", R"({"scope":{"kind":"user"}})",
         R"({"type":"discover_agent_docs","scope":{"kind":"user"},"node_id":null})"},
        {"agent_docs_discover", R"({"scope":)" + project_scope + R"(,"nodeId":")" + node + R"("})",
         R"({"type":"discover_agent_docs","scope":)" + project_scope + "," + n + "}"},
        {"agent_docs_status", R"({"docId":")" + id_upper + R"(","nodeId":""})",
         R"({"type":"get_agent_doc_status","doc_id":")" + id + R"(","node_id":null})"},
        {"agent_docs_apply", R"({"docId":")" + id + R"(","targets":null})",
         R"({"type":"apply_agent_doc","doc_id":")" + id + R"(","node_id":null})"},
        {"agent_docs_apply", R"({"docId":")" + id + R"(","targets":[]})",
         R"({"type":"apply_agent_doc","doc_id":")" + id + R"(","targets":[],"node_id":null})"},
        {"agent_docs_apply",
         R"({"docId":")" + id + R"(","targets":["b","a","b",""],"nodeId":")" + node + R"("})",
         R"({"type":"apply_agent_doc","doc_id":")" + id + R"(","targets":["b","a","b",""],)" + n +
             "}"},
        // agent assets
        {"agent_assets_list", "{}", R"({"type":"list_agent_assets"})"},
        {"agent_assets_save",
         R"({"scope":{"kind":"user"},"kind":"command","relPath":"","content":""})",
         R"({"type":"save_agent_asset","scope":{"kind":"user"},"kind":"command","rel_path":"",)"
         R"("content":""})"},
        {"agent_assets_save",
         R"({"scope":)" + project_scope +
             R"(,"kind":"skill","relPath":"a/SKILL.md","content":"x"})",
         R"({"type":"save_agent_asset","scope":)" + project_scope +
             R"(,"kind":"skill","rel_path":"a/SKILL.md","content":"x"})"},
        {"agent_assets_delete", R"({"id":")" + id + R"("})",
         R"({"type":"delete_agent_asset","id":")" + id + R"("})"},
        {"agent_assets_discover", R"({"scope":{"kind":"user"}})",
         R"({"type":"discover_agent_assets","scope":{"kind":"user"},"node_id":null})"},
        {"agent_assets_status", R"({"scope":{"kind":"user"},"nodeId":")" + node + R"("})",
         R"({"type":"get_agent_asset_status","scope":{"kind":"user"},)" + n + "}"},
        {"agent_assets_apply", R"({"ids":[]})",
         R"({"type":"apply_agent_assets","ids":[],"node_id":null})"},
        {"agent_assets_apply",
         R"({"ids":[")" + id2 + R"(",")" + id_upper + R"(",")" + id2 + R"("]})",
         R"({"type":"apply_agent_assets","ids":[")" + id2 + R"(",")" + id + R"(",")" + id2 +
             R"("],"node_id":null})"},
        // cluster preferences and the OpenRouter key
        {"save_cluster_preferences",
         R"({"preferences":{"values":{"z":1,"b":{"x":[true]},"a":"t"},"extra":1}})",
         R"({"type":"set_cluster_preferences","preferences":{"values":{"a":"t","b":{"x":[true]},)"
         R"("z":1},"updated_at":0}})"},
        {"save_cluster_preferences", R"({"preferences":{"updated_at":-5}})",
         R"({"type":"set_cluster_preferences","preferences":{"values":{},"updated_at":-5}})"},
        {"request_cluster_preferences", "{}", R"({"type":"get_cluster_preferences"})"},
        {"set_openrouter_settings", "{}", R"({"type":"set_open_router_settings","api_key":null})"},
        {"set_openrouter_settings", R"({"apiKey":null})",
         R"({"type":"set_open_router_settings","api_key":null})"},
        {"set_openrouter_settings", R"({"apiKey":""})",
         R"({"type":"set_open_router_settings","api_key":""})"},
        {"set_openrouter_settings", R"({"apiKey":" sk-or-1 "})",
         R"({"type":"set_open_router_settings","api_key":" sk-or-1 "})"},
        {"get_openrouter_settings", "{}", R"({"type":"get_open_router_settings"})"},
    };
    // The rows share the one connection made above and run in table order.
    for (const auto& c : cases)
        expect_request(c.command, c.args, c.request);
}

// One row of the table of refused calls; error is the whole failure text and is compared for
// equality, not searched for.
struct RefusalCase {
    const char* command;
    std::string args;
    std::string error;
};

// Arguments first (with the record readers' own texts), then identifiers in reading order,
// then the connection: so each is reported without a connection, and nothing is sent.
TEST_F(RecordCommandsTest, RefusalsComeInOrderAndSendNothing) {
    // Begins the errors found while reading arguments. Errors in identifiers given as plain
    // arguments lack it, but a bad project_id inside a scope has it, because the scope is read as
    // an argument.
    const std::string ia = "invalid args ";
    // Several rows hold more than one mistake to fix which is reported. ssh_delete with id "abc"
    // and nodeId "junk" names the id; agent_assets_apply with a good id, "x" and "y" names "x",
    // neither "y" nor the bad nodeId. The preferences row with 9223372036854775808 is one above
    // the largest signed 64-bit integer, so it fails as an out-of-range value and not as a wrong
    // type.
    const std::vector<RefusalCase> cases = {
        {"ssh_connect", R"({"id":"abc"})", "invalid id: " + length_3},
        {"ssh_delete", R"({"id":"abc","nodeId":"junk"})", "invalid id: " + length_3},
        {"ssh_delete_credential", R"({"id":")" + id + R"(","nodeId":"abc"})",
         "invalid node_id: " + length_3},
        {"ssh_list", R"({"nodeId":"abc"})", "invalid node_id: " + length_3},
        {"ssh_save", R"({"connection":)" + ssh_in + R"(,"password":"pw","nodeId":"abc"})",
         "invalid node_id: " + length_3},
        {"ssh_save", R"({"password":"pw"})",
         ia + "`connection` for command `ssh_save`: command ssh_save missing required key "
              "connection"},
        {"ssh_save",
         R"({"connection":{"id":")" + id + R"(","name":"n","host":"h","username":"u",)" + times +
             "}}",
         ia + "`connection` for command `ssh_save`: missing field `auth`"},
        {"ssh_save_credential", R"({"credential":)" + cred_in + R"(,"secret":7})",
         ia + "`secret` for command `ssh_save_credential`: invalid type: integer `7`, expected a "
              "string"},
        {"agent_docs_delete", R"({"id":""})", "invalid id: " + length_0},
        {"agent_docs_apply", R"({"docId":"abc","nodeId":"abc"})", "invalid doc_id: " + length_3},
        {"agent_docs_status", R"({"docId":" )" + id + R"("})",
         "invalid doc_id: " + bad_char + "` ` at 1"},
        {"agent_docs_apply", R"({"docId":")" + id + R"( "})",
         "invalid doc_id: " + bad_char + "` ` at 37"},
        {"agent_docs_discover", R"({"scope":{"kind":"user"},"nodeId":"abc"})",
         "invalid node_id: " + length_3},
        {"agent_docs_discover", R"({"scope":{"kind":"team"}})",
         ia + "`scope` for command `agent_docs_discover`: unknown variant `team`, expected `user` "
              "or `project`"},
        {"agent_docs_apply", R"({"docId":")" + id + R"(","targets":["a",1]})",
         ia + "`targets` for command `agent_docs_apply`: invalid type: integer `1`, expected a "
              "string"},
        {"agent_docs_save",
         R"({"doc":{"id":")" + id +
             R"(","scope":{"kind":"user"},"targets":[],)"
             R"("updated_at":"2024-01-01T00:00:00Z"}})",
         ia + "`doc` for command `agent_docs_save`: missing field `created_at`"},
        {"agent_assets_save",
         R"({"scope":{"kind":"user"},"kind":"Skill","relPath":"a","content":"b"})",
         ia + "`kind` for command `agent_assets_save`: unknown variant `Skill`, expected one of "
              "`skill`, `agent`, `command`"},
        {"agent_assets_save",
         R"({"scope":{"kind":"project","project_id":"p1"},"kind":"skill",)"
         R"("relPath":"a","content":"b"})",
         ia + "`scope` for command `agent_assets_save`: UUID parsing failed: " + bad_char +
             "`p` at 1"},
        {"agent_assets_apply", R"({"ids":[")" + id + R"(","x","y"],"nodeId":"abc"})",
         "invalid id: " + bad_char + "`x` at 1"},
        {"agent_assets_status", R"({"scope":{"kind":"user"},"nodeId":"abc"})",
         "invalid node_id: " + length_3},
        {"save_cluster_preferences", R"({"preferences":{"updated_at":1.5}})",
         ia + "`preferences` for command `save_cluster_preferences`: invalid type: floating point "
              "`1.5`, expected i64"},
        {"save_cluster_preferences", R"({"preferences":{"updated_at":9223372036854775808}})",
         ia + "`preferences` for command `save_cluster_preferences`: invalid value: integer "
              "`9223372036854775808`, expected i64"},
        {"save_cluster_preferences", R"({"preferences":null})",
         ia + "`preferences` for command `save_cluster_preferences`: invalid type: null, expected "
              "struct ClusterPreferences"},
        {"set_openrouter_settings", R"({"apiKey":false})",
         ia + "`apiKey` for command `set_openrouter_settings`: invalid type: boolean `false`, "
              "expected a string"},
    };
    // The table runs twice and must give the same texts both times. The unconnected pass has to
    // come first, since nothing here undoes connect().
    for (bool connected : {false, true}) {
        // This connection is plain, so the ssh_save row with a password and a bad nodeId also
        // shows, in the second pass, that identifiers are checked before the consent for secrets.
        if (connected)
            connect();
        for (const auto& c : cases) {
            // Names the command and its arguments in a failure message, as both checks below sit
            // in a loop.
            SCOPED_TRACE(std::string(c.command) + " " + c.args);
            CommandReply r;
            // The call happens inside this check and fills r, so it must stay ahead of the
            // comparison of the text.
            EXPECT_TRUE(sent_by(c.command, c.args, &r).empty());
            EXPECT_EQ(failure_text(r), c.error);
        }
    }
}

// Makes the same well-formed calls in two states, unconnected and connected with a writer that no
// longer takes requests, so the state alone decides the error.
TEST_F(RecordCommandsTest, NoConnectionAndAGoneWriterAreReported) {
    // Two of the calls, ssh_save and set_openrouter_settings, carry a secret. With TLS on, the
    // consent check has no reason to refuse them, and they get as far as the queue.
    conn->known.use_tls = true;
    const std::vector<std::pair<const char*, std::string>> calls = {
        {"ssh_list", "{}"},
        {"ssh_save", R"({"connection":)" + ssh_in + R"(,"password":"pw"})"},
        {"ssh_connect", R"({"id":")" + id + R"("})"},
        {"agent_docs_list", "{}"},
        {"agent_docs_apply", R"({"docId":")" + id + R"("})"},
        {"agent_assets_apply", R"({"ids":[]})"},
        {"save_cluster_preferences", R"({"preferences":{}})"},
        {"set_openrouter_settings", R"({"apiKey":"k"})"},
        {"get_openrouter_settings", "{}"},
        {"allow_plain_secrets", R"({"address":"10.0.0.1:7777"})"},
    };
    // allow_plain_secrets belongs in this round too: consent is tied to a connection, so without
    // one there is nothing to allow.
    for (const auto& [name, args] : calls)
        EXPECT_EQ(error_of(name, args), "not connected to daemon") << name;
    // The connection is made first and its writer marked as gone afterwards, so that the calls
    // pass the connection check and fail at the queue.
    connect();
    conn->writer_gone = true;
    for (const auto& [name, args] : calls) {
        if (std::string(name) == "allow_plain_secrets")
            continue; // queues nothing
        EXPECT_EQ(error_of(name, args), "ws writer task gone") << name;
    }
    // A request that could not be queued must not be recorded as sent either.
    EXPECT_TRUE(conn->sent.empty());
}

// Tests the decision by itself: protects_secrets looks at the facts of a connection, here its
// address and whether it uses TLS, so no dispatcher or fixture is involved.
TEST(SecretTransport, OnlyEncryptedOrLoopbackConnectionsProtectSecrets) {
    struct Case {
        const char* address;
        bool tls;
        bool protects;
    };
    const Case cases[] = {
        {"127.0.0.1:9178", false, true},
        {"127.9.8.7:1", false, true},
        {"localhost:9178", false, true},
        {"[::1]:9178", false, true},
        {"::1", false, true},
        {"peer:5f1c", false, true},
        {"tunnel:5f1c", false, true},
        {"10.0.0.1:9178", true, true},
        {"10.0.0.1:9178", false, false},
        {"128.0.0.1:9178", false, false},
        {"localhost.evil:9178", false, false},
        {"127.0.0.1.nip.io:9178", false, false},
        {"[::2]:9178", false, false},
        {"node1.lan:9178", false, false},
        {"[::ffff:10.0.0.1]:9178", false, false},
    };
    // A fresh ConnectionFacts for each row keeps one row's values from reaching the next.
    for (const auto& c : cases) {
        ConnectionFacts f;
        f.address = c.address;
        f.use_tls = c.tls;
        EXPECT_EQ(protects_secrets(f), c.protects) << c.address << " tls=" << c.tls;
    }
}

// Over plain ws:// to another host a secret leaves only after the user allowed it for this
// connection; requests without a secret are not held up, and a new connection asks again.
TEST_F(RecordCommandsTest, SecretsOverAPlainConnectionWaitForTheUsersConsent) {
    connect(); // 10.0.0.1:7777 without TLS
    // The full text names the address of the current connection, so comparing it also checks that
    // the user is told which connection is meant.
    const std::string refusal = std::string(plain_secret_refusal) +
                                ": the connection to 10.0.0.1:7777 is plain ws://; confirm sending "
                                "it unencrypted first";
    // Each call carries exactly one non-empty secret, so that every secret field is shown to
    // trigger the refusal by itself.
    const std::vector<std::pair<const char*, std::string>> secret_calls = {
        {"ssh_save", R"({"connection":)" + ssh_in + R"(,"password":"pw"})"},
        {"ssh_save", R"({"connection":)" + ssh_in + R"(,"passphrase":"pp"})"},
        {"ssh_save", R"({"connection":)" + ssh_in + R"(,"privateKey":"k"})"},
        {"ssh_save_credential", R"({"credential":)" + cred_in + R"(,"secret":"s"})"},
        {"ssh_save_credential", R"({"credential":)" + cred_in + R"(,"passphrase":"p"})"},
        {"set_openrouter_settings", R"({"apiKey":"sk"})"},
    };
    // The counterparts that must go through without consent. An empty password or key counts as no
    // secret, although it is still written into the request.
    const std::vector<std::pair<const char*, std::string>> plain_calls = {
        {"ssh_save", R"({"connection":)" + ssh_in + R"(,"password":""})"},
        {"ssh_save_credential", R"({"credential":)" + cred_in + "}"},
        {"set_openrouter_settings", R"({"apiKey":""})"},
        {"set_openrouter_settings", "{}"},
        {"ssh_list", "{}"},
    };
    // Runs before any consent is given; both the empty list of requests and the text are checked,
    // as a refusal that still sent the secret would be useless.
    for (const auto& [name, args] : secret_calls) {
        CommandReply r;
        EXPECT_TRUE(sent_by(name, args, &r).empty()) << name << args;
        EXPECT_EQ(failure_text(r), refusal) << name << args;
    }
    // Exactly one request each: the refusals just before must neither block later calls nor leave
    // something queued behind.
    for (const auto& [name, args] : plain_calls)
        EXPECT_EQ(sent_by(name, args).size(), 1u) << name << args;

    // Consent names the connection it was given for.
    EXPECT_EQ(error_of("allow_plain_secrets", R"({"address":"10.0.0.2:7777"})"),
              "the connection is no longer the one to 10.0.0.2:7777; nothing was allowed");
    EXPECT_EQ(error_of("ssh_save", secret_calls[0].second), refusal);
    // An assertion that stops the test, because the loop after it makes sense only once consent
    // was accepted.
    ASSERT_TRUE(call("allow_plain_secrets", R"({"address":"10.0.0.1:7777"})").ok);
    // The same calls that were refused above now each send one request, so a single consent covers
    // every kind of secret on this connection.
    for (const auto& [name, args] : secret_calls)
        EXPECT_EQ(sent_by(name, args).size(), 1u) << name << args;

    // A new connection to the same address starts without consent.
    conn = std::make_shared<fixture::RecordingConnection>();
    // Makes the replacement object the current connection; without this step the calls would not
    // be tried against it.
    connect();
    EXPECT_EQ(error_of("set_openrouter_settings", R"({"apiKey":"sk"})"), refusal);
    // The new object has had no other call, so its list is empty only if the refused key was never
    // queued.
    EXPECT_TRUE(conn->sent.empty());
}

// No secret reaches a log line or a reply, on success or on any refusal.
TEST_F(RecordCommandsTest, SecretsStayOutOfLogsAndReplies) {
    // Distinctive enough not to occur by chance in ordinary log or error text, so finding it means
    // it leaked.
    const std::string secret = "S3cr3t-Value-42";
    // Created before the calls so that the lines they log are captured.
    CapturedLog log;
    std::vector<std::string> replies;
    // Three calls are valid and five are refused at different points. In the calls with a list or
    // object in place of a string, the secret sits inside the offending value, where an error that
    // quotes what it found, as the one for the integer `7` does, would reveal it.
    const std::vector<std::pair<const char*, std::string>> calls = {
        {"ssh_save", R"({"connection":)" + ssh_in + R"(,"password":")" + secret +
                         R"(","passphrase":")" + secret + R"(","privateKey":")" + secret + R"("})"},
        {"ssh_save",
         R"({"connection":)" + ssh_in + R"(,"password":")" + secret + R"(","nodeId":"x"})"},
        {"ssh_save", R"({"connection":{"id":"x"},"password":")" + secret + R"("})"},
        {"ssh_save", R"({"connection":)" + ssh_in + R"(,"password":[")" + secret + R"("]})"},
        {"ssh_save_credential", R"({"credential":)" + cred_in + R"(,"secret":")" + secret +
                                    R"(","passphrase":")" + secret + R"("})"},
        {"ssh_save_credential",
         R"({"credential":)" + cred_in + R"(,"secret":{"k":")" + secret + R"("}})"},
        {"set_openrouter_settings", R"({"apiKey":")" + secret + R"("})"},
        {"set_openrouter_settings", R"({"apiKey":[")" + secret + R"("]})"},
    };
    // The count guards the searches below: if every call were refused, they could pass without a
    // secret ever having been put into a request.
    EXPECT_EQ(call_in_every_secret_state(calls, secret, replies), 3) << "the three valid saves reach the daemon";
    for (const auto& r : replies)
        EXPECT_EQ(r.find(secret), std::string::npos) << r;
    // Searched once at the end, so it covers the lines of all the calls together.
    EXPECT_EQ(log.text().find(secret), std::string::npos) << log.text();
}

} // namespace record_commands_test
} // namespace zuvo::app::commands
