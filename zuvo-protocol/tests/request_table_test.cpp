// The request table as a whole: its size and order, its tags, the refusal of text that is not
// UTF-8; and the node, diagnostics and connection requests written byte for byte.
#include "read_helpers.hpp"

#include <zuvo/protocol/requests.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace zuvo::protocol {
namespace request_table_test {

using namespace testing;

// sid is constexpr and so already has its value when this namespace-scope constant is initialized
// at program start. The tests put s1 into the request objects, while ids() puts the same
// identifier into the expected text wherever "@S" stands.
const Uuid s1 = parse_uuid(sid).value();
// The partner of "@T". Having two different identifiers lets a row with two identifier fields show
// that they were not swapped.
const Uuid s2 = parse_uuid(sid2).value();

// The request tags in their declared order, as the protocol's two request lists number them.
constexpr std::string_view declared_order[] = {
    "auth", "new_session", "attach", "detach", "open_session", "close_session", "send_input",
    "list_sessions", "list_chats", "create_chat", "open_chat", "rename_chat",
    "update_chat_settings", "list_mcp_servers", "delete_chat", "send_chat_message",
    "approve_chat_permissions", "stop_chat", "add_chat_attachments", "remove_chat_attachments",
    "get_chat_attachment_statuses", "get_chat_design_screens", "read_chat_context_file",
    "list_chat_context", "kill_session", "cluster_status", "trigger_sync", "get_cluster_config",
    "adopt_session", "list_directory", "create_directory", "rename_session", "tag_session",
    "set_session_attention", "claim_session", "rename_node", "update_cluster_config",
    "send_pty_input", "resize_pty", "create_project", "list_projects", "update_project",
    "delete_project", "create_task", "list_tasks", "get_notifications", "get_task",
    "list_task_runs", "update_task", "delete_task", "cancel_task", "trigger_task",
    "clear_task_runs", "move_task", "abort_task_move", "task_move_step", "upload_daemon",
    "remove_node", "init_cluster", "update_node_daemon", "get_remote_update_settings",
    "set_remote_update_settings", "get_cluster_preferences", "set_cluster_preferences",
    "daemon_self_update_from_url", "relay_daemon_self_update_from_url",
    "cluster_self_update_from_url", "relay_daemon_restart", "relay_enable_tls",
    "relay_tunnel_enable", "subscribe_output", "unsubscribe_output", "open_terminal",
    "create_team", "spawn_worker", "update_team", "list_agent_models", "relay_team_message",
    "list_teams", "get_team", "get_team_roster", "get_team_messages", "delete_team",
    "report_worker_result", "handoff", "assign", "team_merge", "team_wait",
    "refresh_team_leader", "get_team_inbox", "adopt_node", "discover_nodes", "list_processes",
    "get_local_addresses", "list_os_users", "get_session_history", "get_session_history_page",
    "get_node_metrics_history", "export_session", "update_node_commands",
    "update_node_defaults", "run_node_command", "get_daemon_log", "list_connected_clients",
    "get_app_log", "get_frontend_diagnostics", "app_log_response",
    "frontend_diagnostics_response", "keepalive", "list_client_artifacts",
    "download_client_artifact", "save_session_file", "list_project_files", "read_project_file",
    "read_project_file_binary", "read_project_file_chunk", "git_status", "git_diff",
    "git_commit", "git_push", "git_pull", "git_stage", "git_unstage", "write_project_file",
    "create_project_file", "create_project_directory", "move_project_entry",
    "copy_project_entry", "delete_project_entry", "upload_project_file", "watch_project_files",
    "unwatch_project_files", "create_worktree", "list_worktrees", "remove_worktree",
    "list_notes", "read_note", "read_note_binary", "write_note", "create_note", "upload_note",
    "delete_note", "rename_note", "copy_note", "create_folder", "search_notes",
    "get_notes_settings", "set_notes_settings", "get_open_router_settings",
    "set_open_router_settings", "sync_notes", "test_notes_s3", "fs_list", "fs_tree",
    "fs_read_text", "fs_read_binary", "fs_read_chunk", "fs_write_text", "fs_create_file",
    "fs_create_dir", "fs_move", "fs_copy", "fs_delete", "fs_upload", "list_ssh_connections",
    "save_ssh_connection", "delete_ssh_connection", "connect_ssh", "list_ssh_credentials",
    "save_ssh_credential", "delete_ssh_credential", "list_agent_docs", "save_agent_doc",
    "delete_agent_doc", "discover_agent_docs", "get_agent_doc_status", "apply_agent_doc",
    "list_agent_assets", "save_agent_asset", "delete_agent_asset", "discover_agent_assets",
    "get_agent_asset_status", "apply_agent_assets", "unknown"};

// Compares the library's tag table with the hand-written list above, position by position. A
// request that is added, removed or moved must be changed in both places, and the two counts of
// 184 with it.
TEST(RequestTable, HoldsEveryRequestInDeclaredOrderWithUniqueTags) {
    // Fatal checks on purpose: with a wrong count the loop below would report a mismatch for each
    // shifted position, or index declared_order beyond its end.
    ASSERT_EQ(ClientMessageVariant::size, 184u);
    ASSERT_EQ(std::size(declared_order), 184u);
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < client_message_tags.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(client_message_tags[i], declared_order[i]);
        // insert() returns a pair whose second member is false when the tag was already in the
        // set. The string views stay valid because they point into the static tag table.
        EXPECT_TRUE(seen.insert(client_message_tags[i]).second) << "tag given twice";
    }
}

// A default request of each variant writes its own tag first.
TEST(RequestTable, EveryVariantWritesItsTagFirst) {
    // The generic lambda deduces the pack A... from the variant type, carried by an empty
    // std::type_identity so that no variant has to be built for the call. The fold over the comma
    // operator then runs the inner lambda once for each alternative, from left to right. That
    // order is guaranteed by the language, and it is what lets the plain counter i stand for the
    // alternative's position.
    [&]<class... A>(std::type_identity<OneOf<A...>>) {
        std::size_t i = 0;
        (
            [&] {
                // A{} gives each field its default, so the test needs no sample data, but each
                // request type must stay default-constructible.
                const ClientMessage m{A{}};
                // Ties the variant's own numbering to the counter. Other code here looks up a tag
                // with index(), so the alternatives and the tag table must keep the same order.
                EXPECT_EQ(m.index(), i);
                const auto text = serialize(m).value();
                // The closing quote belongs to the compared head. Without it "read_note" would
                // also match a text that starts with "read_note_binary", and "get_session_history"
                // one that starts with "get_session_history_page".
                const std::string head = "{\"type\":\"" + std::string(declared_order[i]) + "\"";
                // Only the beginning is compared, since what follows depends on the request: a
                // comma and more fields, or the closing brace for one without fields. A text
                // shorter than head makes substr return less and the comparison fail, without
                // reading out of range.
                EXPECT_EQ(text.substr(0, head.size()), head) << i;
                ++i;
            }(),
            ...);
    }(std::type_identity<ClientMessageVariant>{});
}

// Checks the server side of the protocol in two steps for each tag: the direct lookup gives the
// tag's position, and a message with nothing but that tag is handled by the variant at that
// position.
TEST(RequestTable, EveryServerTagReadsToItsOwnVariant) {
    for (std::size_t i = 0; i < server_message_tag_count; ++i) {
        // An owned string, because the tag is joined with string literals below and a string_view
        // has no such operator here.
        const std::string tag(server_message_tags[i]);
        SCOPED_TRACE(tag);
        EXPECT_EQ(match_server_tag(tag), i);
        // A body with none of its fields reads, or fails on a missing field of this variant:
        // it never falls through to the catch-all.
        auto r = from_str<ServerMessage>("{\"type\":\"" + tag + "\"}");
        // Both outcomes are correct. A variant without required fields reads and must carry index
        // i; one with required fields, such as session_created without its session, must stop with
        // missing_field. Any other kind of error would mean that the body was refused for another
        // reason than its missing content.
        if (r)
            EXPECT_EQ(message_index(*r), i);
        else
            EXPECT_EQ(r.error().kind, ReadErrorKind::missing_field) << r.error().message;
    }
    // Only a tag outside the table reads as the catch-all.
    EXPECT_EQ(message_index(from_str<ServerMessage>(R"({"type":"brand_new"})").value()),
              unknown_message_index);
}

// Text that is not UTF-8 is refused before anything is sent; the error names the request.
TEST(RequestTable, TextThatIsNotUtf8IsRefused) {
    // Hides the two-field Case from record_cases.hpp inside this test, as the rows here need a
    // request object and a byte position.
    struct Case {
        const char* name;
        ClientMessage request;
        std::size_t at; // byte of the JSON text where the fault is found
    };
    // Positions count from zero in the JSON text, not in the field. In the second row
    // {"type":"fs_read_text","path":" takes 31 bytes and /tmp/ another 5, so the stray lead byte
    // sits at 36. In the first row the opening text with the 36-character identifier takes 82
    // bytes and the letter a one more, which gives 83. Renaming or reordering a field that is
    // written earlier therefore changes these numbers. The last row shows that map keys are
    // checked as well as values.
    const Case cases[] = {
        {"prompt with a lone continuation byte", request::SendInput{.session_id = s1, .input = "a\x80"},
         83},
        {"truncated sequence in a path", request::FsReadText{.path = "/tmp/\xc3"}, 36},
        {"surrogate encoded in a note", request::WriteNote{.path = "n", .content = "\xed\xa0\x80"},
         43},
        {"bad byte in a map key", request::CreateProject{.name = "p", .working_dir = "/",
                                                         .run_as_users = {{"\xff", "u"}}},
         105},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault is in the request object, yet it comes back as an error result of serialize()
        // and not as partly written text.
        auto r = serialize(c.request);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ReadErrorKind::invalid_utf8);
        // The expected name comes from the tag table through the variant index, so this message
        // check relies on the order that the first test establishes.
        const std::string tag(client_message_tags[c.request.index()]);
        EXPECT_EQ(r.error().message, "the " + tag +
                                         " request holds text that is not valid UTF-8 (at byte " +
                                         std::to_string(c.at) + " of its JSON text)");
    }
    // Valid multi-byte text and escaped control characters pass.
    EXPECT_EQ(serialize(request::FsReadText{.path = "/t\xc3\xa9/\x01"}).value(),
              R"({"type":"fs_read_text","path":"/t)"
              "\xc3\xa9"
              R"(/\u0001","node_id":null})");
}

// One request and the exact text it must give. The session request tests define a struct with the
// same name, and the separate namespaces keep the two types apart when both files are linked into
// one program.
struct Golden {
    const char* name;
    ClientMessage request;
    // Owned text, because ids() returns a temporary string that would be gone before the loop
    // reads it.
    std::string text;
};

// Pins the whole text, so key order, spacing and the treatment of absent values all count. An
// absent optional is not written the same way everywhere: node_id, limit and lines appear as null,
// while error in the two response requests is left out.
TEST(NodeRequests, WriteByteForByte) {
    // Rows with positional initializers also depend on the member order of the request structs. A
    // present zero stays a number: lines set to 0 gives "lines":0 and not null. The largest
    // values, 65535 for client_cols and 4294967295 for tail_rows, must come out unsigned and in
    // full. File bytes are written as base64, so the three bytes of hi! become aGkh and an empty
    // list becomes an empty string.
    const Golden cases[] = {
        {"list_processes", request::ListProcesses{}, R"({"type":"list_processes"})"},
        {"get_local_addresses", request::GetLocalAddresses{}, R"({"type":"get_local_addresses"})"},
        {"list_os_users minimal", request::ListOsUsers{}, R"({"type":"list_os_users","node_id":null})"},
        {"list_os_users full", request::ListOsUsers{"n"}, R"({"type":"list_os_users","node_id":"n"})"},
        {"get_session_history minimal", request::GetSessionHistory{.session_id = s1},
         ids(R"({"type":"get_session_history","session_id":"@S","limit":null,"client_cols":null,)"
             R"("tail_rows":null})")},
        {"get_session_history full", request::GetSessionHistory{s1, 10, 65535, 4294967295u},
         ids(R"({"type":"get_session_history","session_id":"@S","limit":10,"client_cols":65535,)"
             R"("tail_rows":4294967295})")},
        {"get_session_history_page minimal",
         request::GetSessionHistoryPage{s1, std::nullopt, 2, 100, 50},
         ids(R"({"type":"get_session_history_page","session_id":"@S","client_cols":null,)"
             R"("generation":2,"before_row":100,"max_rows":50})")},
        {"get_session_history_page full", request::GetSessionHistoryPage{s1, 80, 2, 100, 50},
         ids(R"({"type":"get_session_history_page","session_id":"@S","client_cols":80,)"
             R"("generation":2,"before_row":100,"max_rows":50})")},
        {"get_node_metrics_history", request::GetNodeMetricsHistory{s2},
         ids(R"({"type":"get_node_metrics_history","node_id":"@T"})")},
        {"update_node_commands empty", request::UpdateNodeCommands{s1, {}},
         ids(R"({"type":"update_node_commands","node_id":"@S","commands":[]})")},
        {"update_node_commands full",
         request::UpdateNodeCommands{s1, {NodeCommand{"up", "/bin/up", {"-v"}, false}}},
         ids(R"({"type":"update_node_commands","node_id":"@S","commands":[{"name":"up",)"
             R"("program":"/bin/up","args":["-v"],"enabled":false}]})")},
        {"update_node_defaults minimal", request::UpdateNodeDefaults{.node_id = s1},
         ids(R"({"type":"update_node_defaults","node_id":"@S","default_pty_shell":null,)"
             R"("default_session_user":null})")},
        {"update_node_defaults full", request::UpdateNodeDefaults{s1, "/bin/bash", "ops"},
         ids(R"({"type":"update_node_defaults","node_id":"@S","default_pty_shell":"/bin/bash",)"
             R"("default_session_user":"ops"})")},
        {"run_node_command", request::RunNodeCommand{"n1", "deploy"},
         R"({"type":"run_node_command","node_id":"n1","command_name":"deploy"})"},
        {"get_daemon_log minimal", request::GetDaemonLog{},
         R"({"type":"get_daemon_log","lines":null,"node_id":null})"},
        {"get_daemon_log full", request::GetDaemonLog{200, "n"},
         R"({"type":"get_daemon_log","lines":200,"node_id":"n"})"},
        {"list_connected_clients", request::ListConnectedClients{},
         R"({"type":"list_connected_clients"})"},
        {"get_app_log minimal", request::GetAppLog{.client_id = "c"},
         R"({"type":"get_app_log","client_id":"c","lines":null})"},
        {"get_app_log full", request::GetAppLog{"c", 5},
         R"({"type":"get_app_log","client_id":"c","lines":5})"},
        {"get_frontend_diagnostics minimal", request::GetFrontendDiagnostics{.client_id = "c"},
         R"({"type":"get_frontend_diagnostics","client_id":"c","lines":null})"},
        {"get_frontend_diagnostics full", request::GetFrontendDiagnostics{"c", 0},
         R"({"type":"get_frontend_diagnostics","client_id":"c","lines":0})"},
        {"app_log_response without error", request::AppLogResponse{s1, {"a", "b"}, std::nullopt},
         ids(R"({"type":"app_log_response","request_id":"@S","lines":["a","b"]})")},
        {"app_log_response with error", request::AppLogResponse{s1, {}, "no log"},
         ids(R"({"type":"app_log_response","request_id":"@S","lines":[],"error":"no log"})")},
        {"frontend_diagnostics_response without error",
         request::FrontendDiagnosticsResponse{s2, {"x"}, std::nullopt},
         ids(R"({"type":"frontend_diagnostics_response","request_id":"@T","lines":["x"]})")},
        {"frontend_diagnostics_response with error",
         request::FrontendDiagnosticsResponse{s2, {}, "e"},
         ids(R"({"type":"frontend_diagnostics_response","request_id":"@T","lines":[],"error":"e"})")},
        {"keepalive", request::Keepalive{}, R"({"type":"keepalive"})"},
        {"list_client_artifacts", request::ListClientArtifacts{},
         R"({"type":"list_client_artifacts"})"},
        {"download_client_artifact",
         request::DownloadClientArtifact{ClientArtifactKind::app_installer, "linux-x86_64"},
         R"({"type":"download_client_artifact","kind":"app_installer","platform":"linux-x86_64"})"},
        {"save_session_file empty", request::SaveSessionFile{s1, "r1", "a.txt", {}},
         ids(R"({"type":"save_session_file","session_id":"@S","request_id":"r1",)"
             R"("filename":"a.txt","data":""})")},
        {"save_session_file", request::SaveSessionFile{s1, "r1", "a.txt", {'h', 'i', '!'}},
         ids(R"({"type":"save_session_file","session_id":"@S","request_id":"r1",)"
             R"("filename":"a.txt","data":"aGkh"})")},
        {"unknown", request::Unknown{}, R"({"type":"unknown"})"},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message; the rows share one assertion line and could not be
        // told apart otherwise.
        SCOPED_TRACE(c.name);
        // A non-fatal check, so a mismatch in one row does not keep the following rows from being
        // compared.
        EXPECT_EQ(serialize(c.request).value(), c.text);
    }
}

} // namespace
} // namespace zuvo::protocol
