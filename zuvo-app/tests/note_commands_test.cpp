// The notes commands through the dispatcher: the requests they queue, byte for byte, the order
// of their refusals (arguments, payload, direction, connection, queue), and the storage keys of
// the settings, which reach neither a log line nor a reply and cross a plain connection only
// after the user agreed.
#include "command_fixture.hpp"
#include "commands/secret_transport.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace zuvo::app::commands {
namespace note_commands_test {

namespace json = boost::json;
using fixture::CapturedLog;
using fixture::failure_text;

// One row of the request table. `args` is the raw JSON handed to the command and `request` the
// complete text expected on the wire, so a change in key order, spacing or escaping counts as a
// difference.
struct Case {
    const char* command;
    std::string args;
    std::string request;
};

// Adds to the shared fixture a way to look at what a single call queued. The tests here use it
// where the number of queued requests matters as well as the reply.
class NoteCommandsTest : public fixture::CommandFixture {
protected:
    // What `name` queued, with its reply in `reply` when asked for.
    std::vector<std::string> sent_by(const std::string& name, const std::string& args,
                                     CommandReply* reply = nullptr) {
        // Several tests call this in a loop on one connection. Without the clear, a request from
        // an earlier row would be counted for the current one, and a refused call would seem to
        // have sent something.
        conn->sent.clear();
        // The command runs once and both results come from that run, so a test can check the
        // refusal text and the empty queue together.
        auto r = call(name, args);
        if (reply)
            *reply = r;
        // The texts are copied out, so the result stays valid after the next call clears `sent`.
        // An empty result means that nothing was queued.
        std::vector<std::string> out;
        for (const auto& s : conn->sent)
            out.push_back(s.text);
        return out;
    }
};

// Settings arguments without the surrounding braces, so that a test can append more keys before
// closing the object. `syncIntervalSecs` has to stay last: the refusal test cuts at the last comma
// to replace it.
const std::string settings_args =
    R"("enabled":true,"localDir":"/v","user":"me","bucket":"b","endpoint":"https://s3.test",)"
    R"("region":"eu","syncIntervalSecs":300)";
// The wire form of `settings_args`, with `localDir` turned into `local_dir`. It stops after
// `region` because the request puts `access_key` and `secret_key` before `sync_interval_secs`, and
// each case supplies those itself.
const std::string settings_wire =
    R"("enabled":true,"local_dir":"/v","user":"me","bucket":"b","endpoint":"https://s3.test",)"
    R"("region":"eu")";

// Pins the mapping from arguments to wire text. An absent `nodeId` and an explicit null both give
// `"node_id":null`, while an empty string stays an empty string. Values pass through as given:
// paths and queries keep their outer spaces, ids need not be UUIDs, and a rename onto the same
// path is still sent.
TEST_F(NoteCommandsTest, EachRequestIsWrittenExactly) {
    conn->known.use_tls = true; // keys may travel: this test is about the request texts
    connect();
    const std::vector<Case> cases = {
        {"list_notes", "{}", R"({"type":"list_notes","node_id":null})"},
        {"list_notes", R"({"nodeId":null})", R"({"type":"list_notes","node_id":null})"},
        {"read_note", R"({"path":"a/b.md","nodeId":""})",
         R"({"type":"read_note","path":"a/b.md","node_id":""})"},
        {"read_note", R"({"path":" A.md ","nodeId":"node one"})",
         R"({"type":"read_note","path":" A.md ","node_id":"node one"})"},
        {"read_note_binary", R"({"path":"img/p.png"})",
         R"({"type":"read_note_binary","path":"img/p.png","node_id":null})"},
        // base_sha256: left out when absent or null, kept when empty
        {"write_note", R"({"path":"n.md","content":"# T\n","baseSha256":null})",
         R"({"type":"write_note","path":"n.md","content":"# T\n","node_id":null})"},
        {"write_note", R"({"path":"n.md","content":""})",
         R"({"type":"write_note","path":"n.md","content":"","node_id":null})"},
        {"write_note", R"({"path":"n.md","content":"x","baseSha256":"","nodeId":"n"})",
         R"({"type":"write_note","path":"n.md","content":"x","base_sha256":"","node_id":"n"})"},
        {"write_note", R"({"path":"n.md","content":"é\"\u0001","baseSha256":"ab12"})",
         R"({"type":"write_note","path":"n.md","content":"é\"\u0001","base_sha256":"ab12","node_id":null})"},
        {"create_note", R"({"path":"new.md","requestId":""})",
         R"({"type":"create_note","path":"new.md","request_id":"","node_id":null})"},
        {"create_folder", R"({"path":"dir","requestId":"r1","nodeId":"n"})",
         R"({"type":"create_folder","path":"dir","request_id":"r1","node_id":"n"})"},
        {"delete_note", R"({"path":"old.md","requestId":"r2"})",
         R"({"type":"delete_note","path":"old.md","request_id":"r2","node_id":null})"},
        {"rename_note", R"({"from":"a.md","to":"a.md","requestId":"r3"})",
         R"({"type":"rename_note","from":"a.md","to":"a.md","request_id":"r3","node_id":null})"},
        {"copy_note", R"({"from":"a.md","to":"d/a copy.md","requestId":"r4","nodeId":"x"})",
         R"({"type":"copy_note","from":"a.md","to":"d/a copy.md","request_id":"r4","node_id":"x"})"},
        {"search_notes", R"({"query":"","requestId":"r5"})",
         R"({"type":"search_notes","query":"","request_id":"r5","node_id":null})"},
        {"search_notes", R"({"query":" Foo ","requestId":"not-a-uuid","nodeId":""})",
         R"({"type":"search_notes","query":" Foo ","request_id":"not-a-uuid","node_id":""})"},
        // the payload travels as the caller gave it: only canonical base64 is accepted
        {"upload_note", R"({"path":"f.bin","dataBase64":"","requestId":"r6"})",
         R"({"type":"upload_note","path":"f.bin","data":"","request_id":"r6","node_id":null})"},
        {"upload_note", R"({"path":"f.bin","dataBase64":"QUI=","requestId":"r7","nodeId":"n"})",
         R"({"type":"upload_note","path":"f.bin","data":"QUI=","request_id":"r7","node_id":"n"})"},
        {"upload_note", R"({"path":"f.bin","dataBase64":"/+8A","requestId":"r8"})",
         R"({"type":"upload_note","path":"f.bin","data":"/+8A","request_id":"r8","node_id":null})"},
        // settings and synchronisation
        {"get_notes_settings", R"({"nodeId":"no-uuid"})",
         R"({"type":"get_notes_settings","node_id":"no-uuid"})"},
        {"test_notes_s3", "{}", R"({"type":"test_notes_s3","node_id":null})"},
        {"test_notes_s3", R"({"nodeId":"no-uuid"})",
         R"({"type":"test_notes_s3","node_id":"no-uuid"})"},
        {"sync_notes", R"({"direction":"push"})",
         R"({"type":"sync_notes","direction":"push","node_id":null})"},
        {"sync_notes", R"({"direction":"pull","nodeId":"n"})",
         R"({"type":"sync_notes","direction":"pull","node_id":"n"})"},
        {"sync_notes", R"({"direction":"both"})",
         R"({"type":"sync_notes","direction":"both","node_id":null})"},
        {"set_notes_settings", "{" + settings_args + "}",
         R"({"type":"set_notes_settings",)" + settings_wire +
             R"(,"access_key":null,"secret_key":null,"sync_interval_secs":300,"node_id":null})"},
        {"set_notes_settings",
         R"({"enabled":false,"localDir":"","user":"","bucket":"","endpoint":"","region":"",)"
         R"("accessKey":"","secretKey":"","syncIntervalSecs":0,"nodeId":""})",
         R"({"type":"set_notes_settings","enabled":false,"local_dir":"","user":"","bucket":"",)"
         R"("endpoint":"","region":"","access_key":"","secret_key":"","sync_interval_secs":0,)"
         R"("node_id":""})"},
        {"set_notes_settings",
         "{" + settings_args +
             R"(,"accessKey":"AK","secretKey":null,"syncIntervalSecs":18446744073709551615})",
         R"({"type":"set_notes_settings",)" + settings_wire +
             R"(,"access_key":"AK","secret_key":null,"sync_interval_secs":18446744073709551615,)"
             R"("node_id":null})"},
    };
    for (const auto& c : cases)
        expect_request(c.command, c.args, c.request);
}

// Each row breaks one rule and expects the full error text. The same rows run without and with a
// connection, which shows that these checks come before the connection check and that nothing is
// queued either way.
TEST_F(NoteCommandsTest, RefusalsComeInOrderAndSendNothing) {
    // Builds the common argument error. For `nodeId` and `read_note` it starts "invalid args
    // `nodeId` for command `read_note`: ", followed by the reason.
    const auto arg = [](const char* key, const char* command, const std::string& reason) {
        return "invalid args `" + std::string(key) + "` for command `" + command + "`: " + reason;
    };
    // A missing key names the command and the key twice, once in the prefix from `arg` and once in
    // the reason: "invalid args `path` for command `read_note`: command read_note missing required
    // key path".
    const auto missing = [&](const char* key, const char* command) {
        return arg(key, command,
                   "command " + std::string(command) + " missing required key " + key);
    };
    const std::string b64 = "invalid base64 payload: ";
    // The settings rows that test the interval cut `settings_args` at its last comma, which drops
    // `"syncIntervalSecs":300`, so the bad value is the only one. In the base64 rows the number is
    // the character code: `!` is 33 and the decoded newline is 10. `QR==` holds one byte, which
    // uses only the top two of R's six bits. R stands for 17, binary 010001, so a leftover bit is
    // set and the text is not canonical. `QUJDR` has one symbol beyond a full group of four.
    const struct {
        const char* command;
        std::string args;
        std::string error;
    } cases[] = {
        {"create_note", R"({"path":"a.md"})", missing("requestId", "create_note")},
        {"read_note", "{}", missing("path", "read_note")},
        {"read_note", R"({"path":"a","nodeId":5})",
         arg("nodeId", "read_note", "invalid type: integer `5`, expected a string")},
        {"write_note", R"({"path":"a","content":"x","baseSha256":1})",
         arg("baseSha256", "write_note", "invalid type: integer `1`, expected a string")},
        {"rename_note", R"({"from":"a","requestId":"r"})", missing("to", "rename_note")},
        {"set_notes_settings",
         R"({"enabled":true,"localDir":"/v","user":"","bucket":"",)"
         R"("endpoint":"","region":""})",
         missing("syncIntervalSecs", "set_notes_settings")},
        {"set_notes_settings",
         R"({"enabled":true,"user":"","bucket":"","endpoint":"",)"
         R"("region":"","syncIntervalSecs":1})",
         missing("localDir", "set_notes_settings")},
        {"set_notes_settings",
         R"({"enabled":"true","localDir":"/v","user":"","bucket":"",)"
         R"("endpoint":"","region":"","syncIntervalSecs":1})",
         arg("enabled", "set_notes_settings", "invalid type: string \"true\", expected a boolean")},
        {"set_notes_settings",
         "{" + settings_args.substr(0, settings_args.rfind(',')) + R"(,"syncIntervalSecs":-1})",
         arg("syncIntervalSecs", "set_notes_settings",
             "invalid value: integer `-1`, expected u64")},
        {"set_notes_settings",
         "{" + settings_args.substr(0, settings_args.rfind(',')) + R"(,"syncIntervalSecs":1.5})",
         arg("syncIntervalSecs", "set_notes_settings",
             "invalid type: floating point `1.5`, expected u64")},
        // the payload, before the connection
        {"upload_note", R"({"path":"f","dataBase64":"QUI","requestId":"r"})",
         b64 + "Invalid padding"},
        {"upload_note", R"({"path":"f","dataBase64":"QU!=","requestId":"r"})",
         b64 + "Invalid symbol 33, offset 2."},
        {"upload_note", R"({"path":"f","dataBase64":"QR==","requestId":"r"})",
         b64 + "Invalid last symbol 82, offset 1."},
        {"upload_note", R"({"path":"f","dataBase64":"QU\nI","requestId":"r"})",
         b64 + "Invalid symbol 10, offset 2."},
        {"upload_note", R"({"path":"f","dataBase64":"QUJDR","requestId":"r"})",
         b64 + "Invalid input length: 5"},
        // the direction, exactly, before the connection
        {"sync_notes", R"({"direction":"Pull"})", "invalid sync direction: Pull"},
        {"sync_notes", R"({"direction":"both "})", "invalid sync direction: both "},
        {"sync_notes", R"({"direction":""})", "invalid sync direction: "},
        {"sync_notes", "{}", missing("direction", "sync_notes")},
    };
    // The unconnected round has to come first, since nothing in the loop disconnects again.
    for (bool connected : {false, true}) {
        if (connected)
            connect();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.command) + " " + c.args);
            CommandReply r;
            // `sent_by` fills `r` during this call, so the reply checked next belongs to the same
            // run.
            EXPECT_TRUE(sent_by(c.command, c.args, &r).empty());
            EXPECT_EQ(failure_text(r), c.error);
        }
    }
}

// Covers the two failures that come after the arguments are accepted: no connection at all, then a
// connection whose writer no longer takes requests.
TEST_F(NoteCommandsTest, NoConnectionAndAGoneWriterAreReported) {
    // The arguments are valid in every row, so the connection is the only reason left to refuse.
    // The last row carries a secret key, to show that a missing connection is reported as such and
    // not as a question of consent.
    const std::vector<std::pair<const char*, std::string>> calls = {
        {"list_notes", "{}"},
        {"read_note", R"({"path":"a"})"},
        {"read_note_binary", R"({"path":"a"})"},
        {"write_note", R"({"path":"a","content":"x","baseSha256":"h"})"},
        {"create_note", R"({"path":"a","requestId":"r"})"},
        {"upload_note", R"({"path":"a","dataBase64":"QQ==","requestId":"r"})"},
        {"delete_note", R"({"path":"a","requestId":"r"})"},
        {"rename_note", R"({"from":"a","to":"b","requestId":"r"})"},
        {"copy_note", R"({"from":"a","to":"b","requestId":"r"})"},
        {"create_folder", R"({"path":"a","requestId":"r"})"},
        {"search_notes", R"({"query":"q","requestId":"r"})"},
        {"get_notes_settings", "{}"},
        {"test_notes_s3", "{}"},
        {"sync_notes", R"({"direction":"both"})"},
        {"set_notes_settings", "{" + settings_args + "}"},
        {"set_notes_settings", "{" + settings_args + R"(,"secretKey":"sk"})"},
    };
    // This round must run before `connect()`.
    for (const auto& [name, args] : calls)
        EXPECT_EQ(error_of(name, args), "not connected to daemon") << name;
    // With TLS the row holding a secret key needs no consent. On a plain connection it would be
    // refused for that reason and never get as far as the writer.
    conn->known.use_tls = true;
    connect();
    conn->writer_gone = true;
    for (const auto& [name, args] : calls)
        EXPECT_EQ(error_of(name, args), "ws writer task gone") << name;
    // Failed calls must leave no request behind in the queue.
    EXPECT_TRUE(conn->sent.empty());
}

// A storage key crosses plain ws:// to another host only once the user agreed for this
// connection; settings without a key are not held up.
TEST_F(NoteCommandsTest, KeysOverAPlainConnectionWaitForTheUsersConsent) {
    connect(); // 10.0.0.1:7777 without TLS
    // The text after the shared prefix names the host and port, the same address that the consent
    // call below has to pass.
    const std::string refusal = std::string(plain_secret_refusal) +
                                ": the connection to 10.0.0.1:7777 is plain ws://; confirm sending "
                                "it unencrypted first";
    // One non-empty key is enough to hold the request back, whichever of the two it is. The third
    // row shows that an empty access key does not hide a filled secret key.
    const std::vector<std::string> with_key = {
        "{" + settings_args + R"(,"accessKey":"AK"})",
        "{" + settings_args + R"(,"secretKey":"SK"})",
        "{" + settings_args + R"(,"accessKey":"","secretKey":"SK"})",
    };
    // Absent, empty and null keys all count as no key.
    const std::vector<std::string> without_key = {
        "{" + settings_args + "}",
        "{" + settings_args + R"(,"accessKey":"","secretKey":null})",
    };
    // Runs before consent is given, so each of these must be refused with nothing queued.
    for (const auto& args : with_key) {
        CommandReply r;
        EXPECT_TRUE(sent_by("set_notes_settings", args, &r).empty()) << args;
        EXPECT_EQ(failure_text(r), refusal) << args;
    }
    // Still before consent: the connection itself is usable, and only requests with a key are held
    // up.
    for (const auto& args : without_key)
        EXPECT_EQ(sent_by("set_notes_settings", args).size(), 1u) << args;
    // An assertion, because the loop below means nothing if consent was not recorded. The one
    // consent then covers all three calls, so it is not used up by the first send.
    ASSERT_TRUE(call("allow_plain_secrets", R"({"address":"10.0.0.1:7777"})").ok);
    for (const auto& args : with_key)
        EXPECT_EQ(sent_by("set_notes_settings", args).size(), 1u) << args;
}

// No key reaches a log line or a reply from any notes settings command, on success or on any
// refusal.
TEST_F(NoteCommandsTest, KeysStayOutOfLogsAndReplies) {
    // A distinctive value, so that finding it in a log or reply can only mean that a key got
    // there.
    const std::string secret = "S3cr3t-Value-42";
    CapturedLog log;
    std::vector<std::string> replies;
    // Both keys hold the same value, which lets one search cover either of them.
    const std::string keys = R"("accessKey":")" + secret + R"(","secretKey":")" + secret + R"(")";
    // The first two rows are valid. The third fails on `enabled` while valid keys sit beside it.
    // The next two put the secret inside an array and an object, so the key argument itself has
    // the wrong type, and an error that quoted the offending value would reveal it. The rest carry
    // no key but go through the same checks.
    const std::vector<std::pair<const char*, std::string>> calls = {
        {"set_notes_settings", "{" + settings_args + "," + keys + "}"},
        {"set_notes_settings", "{" + settings_args + "," + keys + R"(,"nodeId":"n"})"},
        {"set_notes_settings", R"({"enabled":"x",)" + keys + "}"},
        {"set_notes_settings", "{" + settings_args + R"(,"accessKey":[")" + secret + R"("]})"},
        {"set_notes_settings", "{" + settings_args + R"(,"secretKey":{"k":")" + secret + R"("}})"},
        {"get_notes_settings", "{}"},
        {"test_notes_s3", "{}"},
        {"sync_notes", R"({"direction":"push"})"},
    };
    // This fills `replies` and produces the log text, so it has to run before the checks below.
    EXPECT_EQ(call_in_every_secret_state(calls, secret, replies), 2) << "the two valid changes reach the daemon";
    for (const auto& r : replies)
        EXPECT_EQ(r.find(secret), std::string::npos) << r;

    EXPECT_EQ(log.text().find(secret), std::string::npos) << log.text();
    // The bodies write nothing; the only lines are the dispatcher's note of a failed call.
    std::istringstream lines(log.text());
    // The line has to end with the fixed phrase, so a reason or argument appended after it would
    // fail the test, even one without the secret. A line from any other source fails because it
    // lacks the dispatcher's name.
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.ends_with(" answered an error") &&
                    line.find(" dispatcher: ") != std::string::npos)
            << line;
}

} // namespace note_commands_test
} // namespace zuvo::app::commands
