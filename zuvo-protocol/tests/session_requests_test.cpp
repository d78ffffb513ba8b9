/*
 * Writes session and terminal requests to JSON and compares the result with fixed texts, then
 * checks that typed input does not show up in debug renderings. Each table row pairs a request
 * object with its expected text, and one loop serializes the object and compares the two. Expected
 * texts name the sample sessions as "@S" and "@T", which ids() replaces with the identifiers that
 * s1 and s2 were parsed from. Most of the risk lies in absent values, since some optional fields
 * are written as null and others are left out, so many requests have a minimal and a full row.
 */
#include "read_helpers.hpp"

#include <zuvo/protocol/requests.hpp>

#include <gtest/gtest.h>

namespace zuvo::protocol {
namespace session_requests_test {

using namespace testing;

// Must come from the same text that ids() inserts for "@S"; otherwise the rows with this
// identifier would fail although the writer is right.
const Uuid s1 = parse_uuid(sid).value();
// Stands for "@T" in the expected texts. Rows such as resize_pty use it beside s1 to show which
// identifier goes under which key.
const Uuid s2 = parse_uuid(sid2).value();

// One table row; the name appears in failure messages.
struct Golden {
    const char* name;
    // Holds a request of whichever type the row names, so that one loop can serialize rows of
    // different types.
    ClientMessage request;
    // A std::string and not a pointer, since many rows are built from the temporary that ids()
    // returns.
    std::string text;
};

// Compares complete texts, so a renamed key, a changed order or a null that appears or disappears
// breaks the row.
TEST(SessionRequests, WriteByteForByte) {
    // Sets just the directory and the mode. The expected text therefore also fixes the defaults:
    // provider is claude, hidden is false, tags is an empty list, and the unset optionals are
    // written as null.
    request::NewSession minimal_session{.working_dir = "/home/dev", .mode = SessionMode::pty};
    // Gives each field a value that differs from its default. The quotes in the name must be
    // escaped, cols is the 16-bit maximum, and rows is 0 to show that a present zero is written as
    // 0 and not as null. project_id takes s2 and node_id takes s1, so an exchange of the two would
    // be seen.
    request::NewSession full_session{.working_dir = "/srv/app",
                                     .mode = SessionMode::sdk,
                                     .name = "api \"v2\"",
                                     .arguments = std::vector<std::string>{"--model", "opus"},
                                     .command = "claude",
                                     .project_id = s2,
                                     .run_as_user = "dev",
                                     .node_id = s1,
                                     .cols = 65535,
                                     .rows = 0,
                                     .provider = AgentProvider::open_code,
                                     .resume_id = "r-1",
                                     .hidden = true,
                                     .tags = {"a", "b"}};
    const Golden cases[] = {
        {"new_session minimal", minimal_session,
         R"({"type":"new_session","working_dir":"/home/dev","mode":"pty","name":null,"arguments":null,)"
         R"("command":null,"project_id":null,"run_as_user":null,"node_id":null,"cols":null,"rows":null,)"
         R"("provider":"claude","resume_id":null,"hidden":false,"tags":[]})"},
        {"new_session full", full_session,
         ids(R"({"type":"new_session","working_dir":"/srv/app","mode":"sdk","name":"api \"v2\"",)"
             R"("arguments":["--model","opus"],"command":"claude","project_id":"@T","run_as_user":"dev",)"
             R"("node_id":"@S","cols":65535,"rows":0,"provider":"open_code","resume_id":"r-1",)"
             R"("hidden":true,"tags":["a","b"]})")},
        {"attach", request::Attach{s1}, ids(R"({"type":"attach","session_id":"@S"})")},
        {"detach", request::Detach{s1}, ids(R"({"type":"detach","session_id":"@S"})")},
        {"open_session", request::OpenSession{s1},
         ids(R"({"type":"open_session","session_id":"@S"})")},
        {"close_session", request::CloseSession{s1},
         ids(R"({"type":"close_session","session_id":"@S"})")},
        {"send_input minimal", request::SendInput{s1, "ls\n", std::nullopt},
         ids(R"({"type":"send_input","session_id":"@S","input":"ls\n"})")},
        {"send_input full", request::SendInput{s1, "\x03", "c-7"},
         ids(R"({"type":"send_input","session_id":"@S","input":"\u0003","connection_id":"c-7"})")},
        {"list_sessions", request::ListSessions{}, R"({"type":"list_sessions"})"},
        {"kill_session", request::KillSession{s2},
         ids(R"({"type":"kill_session","session_id":"@T"})")},
        {"adopt_session minimal", request::AdoptSession{4294967295u, std::nullopt, std::nullopt},
         R"({"type":"adopt_session","pid":4294967295,"name":null,"working_dir":null})"},
        {"adopt_session full", request::AdoptSession{42, "old", "/w"},
         R"({"type":"adopt_session","pid":42,"name":"old","working_dir":"/w"})"},
        {"list_directory", request::ListDirectory{""}, R"({"type":"list_directory","path":""})"},
        {"create_directory", request::CreateDirectory{"/tmp/ü"},
         "{\"type\":\"create_directory\",\"path\":\"/tmp/\xc3\xbc\"}"},
        {"rename_session", request::RenameSession{s1, "n"},
         ids(R"({"type":"rename_session","session_id":"@S","name":"n"})")},
        {"tag_session empty", request::TagSession{s1, {}},
         ids(R"({"type":"tag_session","session_id":"@S","tags":[]})")},
        {"tag_session", request::TagSession{s1, {"x"}},
         ids(R"({"type":"tag_session","session_id":"@S","tags":["x"]})")},
        {"set_session_attention minimal",
         request::SetSessionAttention{s1, false, std::nullopt, std::nullopt},
         ids(R"({"type":"set_session_attention","session_id":"@S","waiting":false,"reason":null,"prompt":null})")},
        {"set_session_attention full",
         request::SetSessionAttention{s1, true, "permission", "Allow?"},
         ids(R"({"type":"set_session_attention","session_id":"@S","waiting":true,"reason":"permission",)"
             R"("prompt":"Allow?"})")},
        {"claim_session minimal", request::ClaimSession{s1, std::nullopt, std::nullopt, {}, false},
         ids(R"({"type":"claim_session","session_id":"@S","client_name":null,"reclaim_connection_ids":[],)"
             R"("force":false})")},
        {"claim_session full", request::ClaimSession{s1, "laptop", "c-2", {"c-1", "c-0"}, true},
         ids(R"({"type":"claim_session","session_id":"@S","client_name":"laptop","connection_id":"c-2",)"
             R"("reclaim_connection_ids":["c-1","c-0"],"force":true})")},
        {"send_pty_input minimal", request::SendPtyInput{s1, "\x1b[A", std::nullopt},
         ids(R"({"type":"send_pty_input","session_id":"@S","data":"\u001b[A"})")},
        {"send_pty_input full", request::SendPtyInput{s1, "q", "c-3"},
         ids(R"({"type":"send_pty_input","session_id":"@S","data":"q","connection_id":"c-3"})")},
        {"resize_pty minimal", request::ResizePty{s1, s2, 0, 65535, std::nullopt},
         ids(R"({"type":"resize_pty","session_id":"@S","request_id":"@T","rows":0,"cols":65535})")},
        {"resize_pty full", request::ResizePty{s1, s2, 24, 80, "c-4"},
         ids(R"({"type":"resize_pty","session_id":"@S","request_id":"@T","rows":24,"cols":80,)"
             R"("connection_id":"c-4"})")},
        {"subscribe_output minimal", request::SubscribeOutput{s1, std::nullopt},
         ids(R"({"type":"subscribe_output","session_id":"@S","from_seq":null})")},
        {"subscribe_output full", request::SubscribeOutput{s1, 18446744073709551615ull},
         ids(R"({"type":"subscribe_output","session_id":"@S","from_seq":18446744073709551615})")},
        {"unsubscribe_output", request::UnsubscribeOutput{s1},
         ids(R"({"type":"unsubscribe_output","session_id":"@S"})")},
        {"open_terminal minimal", request::OpenTerminal{"/w", "bash", std::nullopt, std::nullopt},
         R"({"type":"open_terminal","working_dir":"/w","command":"bash","args":null,"name":null})"},
        {"open_terminal full",
         request::OpenTerminal{"/w", "htop", std::vector<std::string>{}, "top"},
         R"({"type":"open_terminal","working_dir":"/w","command":"htop","args":[],"name":"top"})"},
        {"export_session", request::ExportSession{s1},
         ids(R"({"type":"export_session","session_id":"@S"})")},
    };
    for (const auto& c : cases) {
        // Puts the row's name into the failure message of the shared check below.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(serialize(c.request).value(), c.text);
    }
}

// Input sent to a session may be a password, so the debug rendering must not repeat it, although
// serialize() writes the same field in full.
TEST(SessionRequests, KeystrokesStayOutOfDebugRenderings) {
    // The request is wrapped in ClientMessage so that the rendering goes through the variant, not
    // just through the single struct.
    const auto input = debug_string(ClientMessage{request::SendInput{s1, "hunter2\n", "c-1"}});
    EXPECT_EQ(input.find("hunter2"), std::string::npos) << input;
    // Absence alone would also be satisfied by an empty rendering or a dropped field; this check
    // requires the field to be there with the mask as its value.
    EXPECT_NE(input.find(R"(input: "***")"), std::string::npos) << input;
    // Terminal input is a separate request type with its text in another field, so its masking has
    // to be checked separately.
    const auto pty =
        debug_string(ClientMessage{request::SendPtyInput{s1, "hunter2", std::nullopt}});
    EXPECT_EQ(pty.find("hunter2"), std::string::npos) << pty;
}

} // namespace
} // namespace zuvo::protocol
