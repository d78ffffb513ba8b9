// Chat requests, written byte for byte.
#include "read_helpers.hpp"

#include <zuvo/protocol/requests.hpp>

#include <gtest/gtest.h>

namespace zuvo::protocol {
namespace chat_requests_test {

using namespace testing;

// s1 is the id that expected texts spell as @S, and s2 the one they spell as @T; `ids` puts the
// real text in before the comparison. Two different ids let a case show order, as
// remove_chat_attachments does: {s2, s1} must come out as @T, then @S.
const Uuid s1 = parse_uuid(sid).value();
const Uuid s2 = parse_uuid(sid2).value();

// One request with the exact text it must serialize to. `text` is a std::string because many of
// the expected texts are built at run time by `ids`.
struct Golden {
    const char* name;
    // ClientMessage can be made from any of the request structs used below, which lets one table
    // hold them together.
    ClientMessage request;
    std::string text;
};

// Compares whole strings instead of parsed JSON, so key order, spacing, explicit nulls and
// left-out keys all count. Reordering the fields a writer emits breaks this test even though the
// JSON would mean the same.
TEST(ChatRequests, WriteByteForByte) {
    // Fields not named here keep their defaults. The expected text shows two treatments of an
    // absent value: project_id has no key at all, while model, permission_mode, mcp_servers and
    // workspace_dir are written as null.
    const request::CreateChat minimal_chat{.title = "Fix login",
                                           .provider = AgentProvider::claude,
                                           .workspace_kind = ChatWorkspaceKind::dedicated};
    // Sets the optional fields that minimal_chat leaves out. The empty but present server list
    // must be written as [], which is distinct from the null of an absent list, and the quotes in
    // the title must come out escaped.
    const request::CreateChat full_chat{
        .title = "Design \"home\"",
        .project_id = s2,
        .provider = AgentProvider::open_router,
        .model = "m",
        .permission_mode = "plan",
        .mcp_servers = std::vector<std::string>{},
        .workspace_kind = ChatWorkspaceKind::design,
        .workspace_dir = "/w",
        .attachments = {
            ChatAttachmentInput{s1, "box", "/src", ChatAttachmentKind::dir},
            ChatAttachmentInput{std::nullopt, std::nullopt, "/a.md", ChatAttachmentKind::file}}};
    // Answers are keyed by request id, then by a name within that request. r2 is filled before r1,
    // yet the expected text lists r1 first, so the output follows key order and not insertion
    // order.
    request::ApproveChatPermissions approve{s1, {"r1", "r2"}, {}};
    approve.answers["r2"]["answer"] = "yes";
    approve.answers["r1"]["choice"] = "allow";
    // An empty answer still counts as one: it is written as "reason":"" and not dropped.
    approve.answers["r1"]["reason"] = "";

    // The text of send_chat_message ends in a real newline, while the raw string expects the two
    // characters \n. The upload bytes 1, 2, 3 travel as base64: their 24 bits split into 0, 16, 8
    // and 3, which gives AQID.
    const Golden cases[] = {
        {"list_chats", request::ListChats{}, R"({"type":"list_chats"})"},
        {"create_chat minimal", minimal_chat,
         R"({"type":"create_chat","title":"Fix login","provider":"claude","model":null,)"
         R"("permission_mode":null,"mcp_servers":null,"workspace_kind":"dedicated",)"
         R"("workspace_dir":null,"attachments":[]})"},
        {"create_chat full", full_chat,
         ids(R"({"type":"create_chat","title":"Design \"home\"","project_id":"@T",)"
             R"("provider":"open_router","model":"m","permission_mode":"plan","mcp_servers":[],)"
             R"("workspace_kind":"design","workspace_dir":"/w","attachments":[)"
             R"({"node_id":"@S","node_label":"box","path":"/src","kind":"dir"},)"
             R"({"node_id":null,"node_label":null,"path":"/a.md","kind":"file"}]})")},
        {"open_chat", request::OpenChat{s1}, ids(R"({"type":"open_chat","chat_id":"@S"})")},
        {"rename_chat", request::RenameChat{s1, ""},
         ids(R"({"type":"rename_chat","chat_id":"@S","title":""})")},
        {"update_chat_settings none", request::UpdateChatSettings{s1, {}},
         ids(R"({"type":"update_chat_settings","chat_id":"@S","settings":)"
             R"({"model":null,"permission_mode":null,"mcp_servers":null}})")},
        {"update_chat_settings",
         request::UpdateChatSettings{s1, {"opus", "acceptEdits", std::vector<std::string>{"git"}}},
         ids(R"({"type":"update_chat_settings","chat_id":"@S","settings":)"
             R"({"model":"opus","permission_mode":"acceptEdits","mcp_servers":["git"]}})")},
        {"list_mcp_servers none", request::ListMcpServers{},
         R"({"type":"list_mcp_servers","working_dir":null})"},
        {"list_mcp_servers", request::ListMcpServers{"/srv/app"},
         R"({"type":"list_mcp_servers","working_dir":"/srv/app"})"},
        {"delete_chat", request::DeleteChat{s2}, ids(R"({"type":"delete_chat","chat_id":"@T"})")},
        {"send_chat_message bare", request::SendChatMessage{s1, "hi\n", {}, {}},
         ids(R"({"type":"send_chat_message","chat_id":"@S","text":"hi\n","linked_notes":[],)"
             R"("files":[]})")},
        {"send_chat_message full",
         request::SendChatMessage{s1, "see", {"daily/a.md"}, {ChatFileUpload{"x.png", {1, 2, 3}}}},
         ids(R"({"type":"send_chat_message","chat_id":"@S","text":"see",)"
             R"("linked_notes":["daily/a.md"],"files":[{"name":"x.png","data":"AQID"}]})")},
        {"approve_chat_permissions", approve,
         ids(R"({"type":"approve_chat_permissions","chat_id":"@S","request_ids":["r1","r2"],)"
             R"("answers":{"r1":{"choice":"allow","reason":""},"r2":{"answer":"yes"}}})")},
        {"approve_chat_permissions empty", request::ApproveChatPermissions{s1, {}, {}},
         ids(R"({"type":"approve_chat_permissions","chat_id":"@S","request_ids":[],"answers":{}})")},
        {"stop_chat", request::StopChat{s1}, ids(R"({"type":"stop_chat","chat_id":"@S"})")},
        {"add_chat_attachments",
         request::AddChatAttachments{
             s1, {ChatAttachmentInput{std::nullopt, "laptop", "/n", ChatAttachmentKind::dir}}},
         ids(R"({"type":"add_chat_attachments","chat_id":"@S","items":[)"
             R"({"node_id":null,"node_label":"laptop","path":"/n","kind":"dir"}]})")},
        {"remove_chat_attachments", request::RemoveChatAttachments{s1, {s2, s1}},
         ids(R"({"type":"remove_chat_attachments","chat_id":"@S","attachment_ids":["@T","@S"]})")},
        {"get_chat_attachment_statuses", request::GetChatAttachmentStatuses{s1, true},
         ids(R"({"type":"get_chat_attachment_statuses","chat_id":"@S","refresh":true})")},
        {"get_chat_design_screens", request::GetChatDesignScreens{s1},
         ids(R"({"type":"get_chat_design_screens","chat_id":"@S"})")},
        {"read_chat_context_file local", request::ReadChatContextFile{s1, "/src/a.rs", {}},
         ids(R"({"type":"read_chat_context_file","chat_id":"@S","path":"/src/a.rs","node_id":null})")},
        {"read_chat_context_file remote", request::ReadChatContextFile{s1, "/b", s2},
         ids(R"({"type":"read_chat_context_file","chat_id":"@S","path":"/b","node_id":"@T"})")},
        {"list_chat_context", request::ListChatContext{s1},
         ids(R"({"type":"list_chat_context","chat_id":"@S"})")},
    };
    // The rows share one assertion, so the trace is what tells which request failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(serialize(c.request).value(), c.text);
    }
}

} // namespace
} // namespace zuvo::protocol
