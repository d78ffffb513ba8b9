// Requests about project files, git, worktrees and a node's file system, written byte for byte.
#include "read_helpers.hpp"

#include <zuvo/protocol/requests.hpp>

#include <gtest/gtest.h>

namespace zuvo::protocol {
namespace file_requests_test {

using namespace testing;

// The UUID that ids() writes in place of @S. Requests are built from s1 and s2 while the expected
// texts use the placeholders, so the pairs s1 with @S and s2 with @T must stay matched.
const Uuid s1 = parse_uuid(sid).value();
// A second, different id, so that a request with two ids shows an exchange of project and node or
// of document and node.
const Uuid s2 = parse_uuid(sid2).value();

// One request and the exact text it must be written as; both tests below use it for their tables.
struct Golden {
    // Only used for the trace of a failing row. "Minimal" and "full" in a name tell whether the
    // optionals are unset or set.
    const char* name;
    ClientMessage request;
    // An owned string, because ids() and the joined texts are built when the table is.
    std::string text;
};

// Compares output as text, so a field that moves within a request fails even though the JSON would
// mean the same.
TEST(FileRequests, WriteByteForByte) {
    // Unset optionals come in two kinds, and the difference is part of the expected text. Path in
    // list_project_files and node_id in the fs requests are written as null, whereas base_sha256
    // and base_ref vanish together with their key. So fs_write_text with neither set still ends in
    // node_id null but has no base_sha256. Bytes are written as padded base64: 0 and 255 become
    // AP8=, the single letter a becomes YQ==. An empty list of paths stays as an empty array, and
    // the line break in the commit message comes out as a backslash and an n.
    const Golden cases[] = {
        {"list_project_files minimal", request::ListProjectFiles{.project_id = s1},
         ids(R"({"type":"list_project_files","project_id":"@S","path":null})")},
        {"list_project_files full", request::ListProjectFiles{s1, "src"},
         ids(R"({"type":"list_project_files","project_id":"@S","path":"src"})")},
        {"read_project_file", request::ReadProjectFile{s1, "a.txt"},
         ids(R"({"type":"read_project_file","project_id":"@S","path":"a.txt"})")},
        {"read_project_file_binary", request::ReadProjectFileBinary{s1, "a.png"},
         ids(R"({"type":"read_project_file_binary","project_id":"@S","path":"a.png"})")},
        // The request id comes before the project.
        {"read_project_file_chunk", request::ReadProjectFileChunk{"r1", s1, "big", 262144, 0},
         ids(R"({"type":"read_project_file_chunk","request_id":"r1","project_id":"@S",)"
             R"("path":"big","offset":262144,"len":0})")},
        {"write_project_file minimal", request::WriteProjectFile{s1, "a", "x", std::nullopt},
         ids(R"({"type":"write_project_file","project_id":"@S","path":"a","content":"x"})")},
        {"write_project_file full", request::WriteProjectFile{s1, "a", "x", "abc"},
         ids(R"({"type":"write_project_file","project_id":"@S","path":"a","content":"x",)"
             R"("base_sha256":"abc"})")},
        {"create_project_file", request::CreateProjectFile{s1, "n", "r"},
         ids(R"({"type":"create_project_file","project_id":"@S","path":"n","request_id":"r"})")},
        {"create_project_directory", request::CreateProjectDirectory{s1, "d", "r"},
         ids(R"({"type":"create_project_directory","project_id":"@S","path":"d","request_id":"r"})")},
        {"move_project_entry", request::MoveProjectEntry{s1, "a", "b", "r"},
         ids(R"({"type":"move_project_entry","project_id":"@S","from":"a","to":"b","request_id":"r"})")},
        {"copy_project_entry", request::CopyProjectEntry{s1, "a", "b", "r"},
         ids(R"({"type":"copy_project_entry","project_id":"@S","from":"a","to":"b","request_id":"r"})")},
        {"delete_project_entry", request::DeleteProjectEntry{s1, "", "r"},
         ids(R"({"type":"delete_project_entry","project_id":"@S","path":"","request_id":"r"})")},
        {"upload_project_file", request::UploadProjectFile{s1, "f", {0, 255}, "r"},
         ids(R"({"type":"upload_project_file","project_id":"@S","path":"f","data":"AP8=","request_id":"r"})")},
        {"watch_project_files", request::WatchProjectFiles{s1},
         ids(R"({"type":"watch_project_files","project_id":"@S"})")},
        {"unwatch_project_files", request::UnwatchProjectFiles{s1},
         ids(R"({"type":"unwatch_project_files","project_id":"@S"})")},
        {"git_status", request::GitStatus{s1}, ids(R"({"type":"git_status","project_id":"@S"})")},
        {"git_diff", request::GitDiff{s1, "a", true},
         ids(R"({"type":"git_diff","project_id":"@S","path":"a","staged":true})")},
        {"git_commit", request::GitCommit{s1, "fix: \"x\"\n"},
         ids(R"({"type":"git_commit","project_id":"@S","message":"fix: \"x\"\n"})")},
        {"git_push", request::GitPush{s1}, ids(R"({"type":"git_push","project_id":"@S"})")},
        {"git_pull", request::GitPull{s1}, ids(R"({"type":"git_pull","project_id":"@S"})")},
        {"git_stage", request::GitStage{s1, {"."}},
         ids(R"({"type":"git_stage","project_id":"@S","paths":["."]})")},
        {"git_unstage empty", request::GitUnstage{s1, {}},
         ids(R"({"type":"git_unstage","project_id":"@S","paths":[]})")},
        {"create_worktree minimal", request::CreateWorktree{s1, "fix bug", std::nullopt},
         ids(R"({"type":"create_worktree","project_id":"@S","short_desc":"fix bug"})")},
        {"create_worktree full", request::CreateWorktree{s1, "fix bug", "origin/main"},
         ids(R"({"type":"create_worktree","project_id":"@S","short_desc":"fix bug",)"
             R"("base_ref":"origin/main"})")},
        {"list_worktrees", request::ListWorktrees{s1},
         ids(R"({"type":"list_worktrees","project_id":"@S"})")},
        {"remove_worktree", request::RemoveWorktree{s1, "/w/t", false},
         ids(R"({"type":"remove_worktree","project_id":"@S","path":"/w/t","force":false})")},
        {"fs_list minimal", request::FsList{}, R"({"type":"fs_list","path":null,"node_id":null})"},
        {"fs_list full", request::FsList{"/", s2},
         ids(R"({"type":"fs_list","path":"/","node_id":"@T"})")},
        {"fs_tree", request::FsTree{"/d", std::nullopt},
         R"({"type":"fs_tree","path":"/d","node_id":null})"},
        {"fs_read_text", request::FsReadText{"/a", s2},
         ids(R"({"type":"fs_read_text","path":"/a","node_id":"@T"})")},
        {"fs_read_binary", request::FsReadBinary{"/a", std::nullopt},
         R"({"type":"fs_read_binary","path":"/a","node_id":null})"},
        // The request id first, the node last.
        {"fs_read_chunk", request::FsReadChunk{"r", "/a", 0, 4294967295u, s2},
         ids(R"({"type":"fs_read_chunk","request_id":"r","path":"/a","offset":0,)"
             R"("len":4294967295,"node_id":"@T"})")},
        {"fs_write_text minimal", request::FsWriteText{"/a", "c", std::nullopt, std::nullopt},
         R"({"type":"fs_write_text","path":"/a","content":"c","node_id":null})"},
        {"fs_write_text full", request::FsWriteText{"/a", "c", "h", s2},
         ids(R"({"type":"fs_write_text","path":"/a","content":"c","base_sha256":"h","node_id":"@T"})")},
        {"fs_create_file", request::FsCreateFile{"/n", "r", std::nullopt},
         R"({"type":"fs_create_file","path":"/n","request_id":"r","node_id":null})"},
        {"fs_create_dir", request::FsCreateDir{"/d", "r", s2},
         ids(R"({"type":"fs_create_dir","path":"/d","request_id":"r","node_id":"@T"})")},
        {"fs_move", request::FsMove{"/a", "/b", "r", std::nullopt},
         R"({"type":"fs_move","from":"/a","to":"/b","request_id":"r","node_id":null})"},
        {"fs_copy", request::FsCopy{"/a", "/b", "r", s2},
         ids(R"({"type":"fs_copy","from":"/a","to":"/b","request_id":"r","node_id":"@T"})")},
        {"fs_delete", request::FsDelete{"/a", "r", std::nullopt},
         R"({"type":"fs_delete","path":"/a","request_id":"r","node_id":null})"},
        {"fs_upload", request::FsUpload{"/u", {'a'}, "r", s2},
         ids(R"({"type":"fs_upload","path":"/u","data":"YQ==","request_id":"r","node_id":"@T"})")},
    };
    for (const auto& c : cases) {
        // The rows share one comparison line, so the name is what identifies a failing one.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(serialize(c.request).value(), c.text);
    }
}

// Covers requests about notes, stored SSH data and agent documents. The records that several rows
// need are built first, each next to the JSON it must turn into, and the rows then add only what
// surrounds them.
TEST(VaultRequests, WriteByteForByte) {
    // Only the fields without a useful default are set. The port, the extra arguments and the node
    // are left alone, and the expected text shows what they become: 22, an empty array and null.
    SshConnection conn;
    conn.id = s1;
    conn.name = "c";
    conn.host = "h";
    conn.username = "u";
    // The record itself says just that a password exists, as password_set true. The password
    // travels beside the record, as a separate field of the save request.
    conn.auth = {SshAuthMethod::Password{true}};
    // Both times get the same value, so this record can't reveal an exchange of created_at and
    // updated_at; the order of the keys in the text is still checked.
    conn.created_at = conn.updated_at = parse_rfc3339("2026-12-01T10:00:00Z").value();
    // Has an @S inside, so it must be joined to the rest of a row before ids() is applied, not
    // after. It ends with the record's own brace, and the row goes on with a comma and the next
    // field.
    const std::string conn_text =
        R"({"id":"@S","node_id":null,"name":"c","host":"h","port":22,"username":"u",)"
        R"("auth":{"method":"password","password_set":true},"extra_args":[],)"
        R"("created_at":"2026-12-01T10:00:00Z","updated_at":"2026-12-01T10:00:00Z"})";
    // Kind and passphrase_set aren't set here and appear in the text as key and false, which pins
    // these defaults.
    SshCredential cred;
    cred.id = s2;
    cred.name = "k";
    // Takes its time from the connection above, so that one has to be filled first.
    cred.created_at = cred.updated_at = conn.created_at;
    // The record shows passphrase_set but no secret; the key text and passphrase of the full row
    // stand outside it. Its id is @T, unlike the connection's @S.
    const std::string cred_text =
        R"({"id":"@T","node_id":null,"name":"k","kind":"key","passphrase_set":false,)"
        R"("created_at":"2026-12-01T10:00:00Z","updated_at":"2026-12-01T10:00:00Z"})";
    // Built by position: id, scope, targets, then the two times. The single target is given as
    // key, rel_path, content, enabled, the same order in which it is written.
    const AgentDocRecord doc{s1, {AgentDocScope::User{}}, {{"k", "AGENTS.md", "c", true}},
                             conn.created_at, conn.created_at};
    // Names s2 as its project, so a row with this scope can use s1 as the node and the two ids
    // stay distinguishable in the text. The user scope, by contrast, is written with its kind
    // alone.
    const AgentDocScope project{AgentDocScope::Project{s2}};

    // Secrets follow no common rule when unset: access_key, secret_key and api_key are written as
    // null, while password, passphrase, private_key and secret are left out with their key. In
    // apply_agent_doc, targets has three distinct states: unset leaves the key out, an empty list
    // writes an empty array, and a filled one writes its names. Collapsing the first two would
    // lose the difference between no selection and an empty one. Notes requests take the node as a
    // plain string such as n, the SSH and agent ones as a UUID. The bytes 1, 2, 3 become AQID.
    const Golden cases[] = {
        {"list_notes minimal", request::ListNotes{}, R"({"type":"list_notes","node_id":null})"},
        {"list_notes full", request::ListNotes{"n"}, R"({"type":"list_notes","node_id":"n"})"},
        {"read_note", request::ReadNote{"a.md", std::nullopt},
         R"({"type":"read_note","path":"a.md","node_id":null})"},
        {"read_note_binary", request::ReadNoteBinary{"a.png", "n"},
         R"({"type":"read_note_binary","path":"a.png","node_id":"n"})"},
        {"write_note minimal", request::WriteNote{"a.md", "x", std::nullopt, std::nullopt},
         R"({"type":"write_note","path":"a.md","content":"x","node_id":null})"},
        {"write_note full", request::WriteNote{"a.md", "x", "h", "n"},
         R"({"type":"write_note","path":"a.md","content":"x","base_sha256":"h","node_id":"n"})"},
        {"create_note", request::CreateNote{"b.md", "r", std::nullopt},
         R"({"type":"create_note","path":"b.md","request_id":"r","node_id":null})"},
        {"upload_note empty", request::UploadNote{"i.png", {}, "r", std::nullopt},
         R"({"type":"upload_note","path":"i.png","data":"","request_id":"r","node_id":null})"},
        {"upload_note", request::UploadNote{"i.png", {1, 2, 3}, "r", "n"},
         R"({"type":"upload_note","path":"i.png","data":"AQID","request_id":"r","node_id":"n"})"},
        {"delete_note", request::DeleteNote{"a.md", "r", "n"},
         R"({"type":"delete_note","path":"a.md","request_id":"r","node_id":"n"})"},
        {"rename_note", request::RenameNote{"a", "b", "r", std::nullopt},
         R"({"type":"rename_note","from":"a","to":"b","request_id":"r","node_id":null})"},
        {"copy_note", request::CopyNote{"a", "b", "r", "n"},
         R"({"type":"copy_note","from":"a","to":"b","request_id":"r","node_id":"n"})"},
        {"create_folder", request::CreateFolder{"f", "r", std::nullopt},
         R"({"type":"create_folder","path":"f","request_id":"r","node_id":null})"},
        {"search_notes", request::SearchNotes{"todo", "r", "n"},
         R"({"type":"search_notes","query":"todo","request_id":"r","node_id":"n"})"},
        {"get_notes_settings", request::GetNotesSettings{},
         R"({"type":"get_notes_settings","node_id":null})"},
        {"set_notes_settings minimal",
         request::SetNotesSettings{.enabled = false, .sync_interval_secs = 0},
         R"({"type":"set_notes_settings","enabled":false,"local_dir":"","user":"","bucket":"",)"
         R"("endpoint":"","region":"","access_key":null,"secret_key":null,"sync_interval_secs":0,)"
         R"("node_id":null})"},
        {"set_notes_settings full",
         request::SetNotesSettings{true, "/v", "me", "b", "https://s3", "eu", "AK", "SK", 300, "n"},
         R"({"type":"set_notes_settings","enabled":true,"local_dir":"/v","user":"me","bucket":"b",)"
         R"("endpoint":"https://s3","region":"eu","access_key":"AK","secret_key":"SK",)"
         R"("sync_interval_secs":300,"node_id":"n"})"},
        {"get_open_router_settings", request::GetOpenRouterSettings{},
         R"({"type":"get_open_router_settings"})"},
        {"set_open_router_settings clear", request::SetOpenRouterSettings{},
         R"({"type":"set_open_router_settings","api_key":null})"},
        {"set_open_router_settings", request::SetOpenRouterSettings{"sk-or"},
         R"({"type":"set_open_router_settings","api_key":"sk-or"})"},
        {"sync_notes", request::SyncNotes{NotesSyncDirection::pull, std::nullopt},
         R"({"type":"sync_notes","direction":"pull","node_id":null})"},
        {"test_notes_s3", request::TestNotesS3{"n"}, R"({"type":"test_notes_s3","node_id":"n"})"},
        {"list_ssh_connections", request::ListSshConnections{},
         R"({"type":"list_ssh_connections","node_id":null})"},
        {"save_ssh_connection minimal", request::SaveSshConnection{.connection = conn},
         ids(R"({"type":"save_ssh_connection","connection":)" + conn_text + R"(,"node_id":null})")},
        {"save_ssh_connection full", request::SaveSshConnection{conn, "pw", "pp", "KEY", s2},
         ids(R"({"type":"save_ssh_connection","connection":)" + conn_text +
             R"(,"password":"pw","passphrase":"pp","private_key":"KEY","node_id":"@T"})")},
        {"delete_ssh_connection", request::DeleteSshConnection{s1, std::nullopt},
         ids(R"({"type":"delete_ssh_connection","id":"@S","node_id":null})")},
        {"connect_ssh", request::ConnectSsh{s1, s2},
         ids(R"({"type":"connect_ssh","id":"@S","node_id":"@T"})")},
        {"list_ssh_credentials", request::ListSshCredentials{s2},
         ids(R"({"type":"list_ssh_credentials","node_id":"@T"})")},
        {"save_ssh_credential minimal", request::SaveSshCredential{.credential = cred},
         ids(R"({"type":"save_ssh_credential","credential":)" + cred_text + R"(,"node_id":null})")},
        {"save_ssh_credential full", request::SaveSshCredential{cred, "KEY", "pp", s1},
         ids(R"({"type":"save_ssh_credential","credential":)" + cred_text +
             R"(,"secret":"KEY","passphrase":"pp","node_id":"@S"})")},
        {"delete_ssh_credential", request::DeleteSshCredential{s2, std::nullopt},
         ids(R"({"type":"delete_ssh_credential","id":"@T","node_id":null})")},
        {"list_agent_docs", request::ListAgentDocs{}, R"({"type":"list_agent_docs"})"},
        {"save_agent_doc", request::SaveAgentDoc{doc},
         ids(R"({"type":"save_agent_doc","doc":{"id":"@S","scope":{"kind":"user"},)"
             R"("targets":[{"key":"k","rel_path":"AGENTS.md","content":"c","enabled":true}],)"
             R"("created_at":"2026-12-01T10:00:00Z","updated_at":"2026-12-01T10:00:00Z"}})")},
        {"delete_agent_doc", request::DeleteAgentDoc{s1},
         ids(R"({"type":"delete_agent_doc","id":"@S"})")},
        {"discover_agent_docs minimal", request::DiscoverAgentDocs{{AgentDocScope::User{}}, std::nullopt},
         R"({"type":"discover_agent_docs","scope":{"kind":"user"},"node_id":null})"},
        {"discover_agent_docs full", request::DiscoverAgentDocs{project, s1},
         ids(R"({"type":"discover_agent_docs","scope":{"kind":"project","project_id":"@T"},)"
             R"("node_id":"@S"})")},
        {"get_agent_doc_status", request::GetAgentDocStatus{s1, std::nullopt},
         ids(R"({"type":"get_agent_doc_status","doc_id":"@S","node_id":null})")},
        {"apply_agent_doc no selection", request::ApplyAgentDoc{s1, std::nullopt, std::nullopt},
         ids(R"({"type":"apply_agent_doc","doc_id":"@S","node_id":null})")},
        {"apply_agent_doc empty selection",
         request::ApplyAgentDoc{s1, std::vector<std::string>{}, std::nullopt},
         ids(R"({"type":"apply_agent_doc","doc_id":"@S","targets":[],"node_id":null})")},
        {"apply_agent_doc full", request::ApplyAgentDoc{s1, std::vector<std::string>{"k"}, s2},
         ids(R"({"type":"apply_agent_doc","doc_id":"@S","targets":["k"],"node_id":"@T"})")},
        {"list_agent_assets", request::ListAgentAssets{}, R"({"type":"list_agent_assets"})"},
        {"save_agent_asset", request::SaveAgentAsset{project, AgentAssetKind::agent, "a.md", "x"},
         ids(R"({"type":"save_agent_asset","scope":{"kind":"project","project_id":"@T"},)"
             R"("kind":"agent","rel_path":"a.md","content":"x"})")},
        {"delete_agent_asset", request::DeleteAgentAsset{s2},
         ids(R"({"type":"delete_agent_asset","id":"@T"})")},
        {"discover_agent_assets", request::DiscoverAgentAssets{{AgentDocScope::User{}}, s1},
         ids(R"({"type":"discover_agent_assets","scope":{"kind":"user"},"node_id":"@S"})")},
        {"get_agent_asset_status", request::GetAgentAssetStatus{project, std::nullopt},
         ids(R"({"type":"get_agent_asset_status","scope":{"kind":"project","project_id":"@T"},)"
             R"("node_id":null})")},
        {"apply_agent_assets empty", request::ApplyAgentAssets{{}, std::nullopt},
         R"({"type":"apply_agent_assets","ids":[],"node_id":null})"},
        {"apply_agent_assets full", request::ApplyAgentAssets{{s1, s2}, s1},
         ids(R"({"type":"apply_agent_assets","ids":["@S","@T"],"node_id":"@S"})")},
    };
    for (const auto& c : cases) {
        // Names the row in the output of a failure, which matters more here as several texts
        // differ only in the last field.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(serialize(c.request).value(), c.text);
    }
}

// Secrets never show in a debug form; the flags of the records do.
TEST(VaultRequests, SecretsRenderMasked) {
    // The two keys are passed in seventh and eighth place, after region and before the interval.
    // Their values are chosen so that they don't occur in a field name or in another value of the
    // request.
    const std::string notes = debug_string(ClientMessage{
        request::SetNotesSettings{true, "/v", "me", "b", "e", "r", "AKID", "SECRET", 1, "n"}});
    EXPECT_EQ(notes.find("AKID"), std::string::npos);
    EXPECT_EQ(notes.find("SECRET"), std::string::npos);
    // Expects both masks side by side, which shows that each key was rendered and hidden on its
    // own. The two searches above would also pass on an empty text.
    EXPECT_NE(notes.find(R"(access_key: "***", secret_key: "***")"), std::string::npos) << notes;
    // Here the whole rendering is compared, which is practical as the request has a single field.
    // It also fixes the layout: the type name without its namespace, then the field name and the
    // mask in quotes.
    EXPECT_EQ(debug_string(ClientMessage{request::SetOpenRouterSettings{"sk-or-1"}}),
              R"(SetOpenRouterSettings { api_key: "***" })");
    // A default record is enough, because the secrets are handed over beside it and not stored in
    // it.
    SshCredential cred;
    const std::string ssh = debug_string(
        ClientMessage{request::SaveSshCredential{cred, "PRIVATE KEY", "pass", std::nullopt}});
    EXPECT_EQ(ssh.find("PRIVATE"), std::string::npos);
    // The closing quote is part of the search on purpose. The bare word pass is also the start of
    // the field name passphrase and would be found there although nothing leaked; with the quote,
    // only the value itself matches.
    EXPECT_EQ(ssh.find("pass\""), std::string::npos);
    SshConnection conn;
    // The connection also stays at its defaults. The digit at the end of each secret keeps it
    // apart from field names: key alone would be found in private_key, key1 isn't.
    const std::string c = debug_string(
        ClientMessage{request::SaveSshConnection{conn, "pw1", "pp1", "key1", std::nullopt}});
    // Checks the three secrets one by one, and a failure prints the one that was found.
    for (const char* s : {"pw1", "pp1", "key1"})
        EXPECT_EQ(c.find(s), std::string::npos) << s;
}

} // namespace
} // namespace zuvo::protocol
