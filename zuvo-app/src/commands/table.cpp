// The command table: every command the user interface can call, one line each, with the
// arguments it reads (key and type, in reading order). The page's declarations of the commands
// (frontend/src/bridge/commands.ts) are generated from the argument specs here
// (`make commands-ts`).
#include "commands/agent_doc_commands.hpp"
#include "commands/chat_commands.hpp"
#include "commands/cluster_commands.hpp"
#include "commands/connection_commands.hpp"
#include "commands/desktop_commands.hpp"
#include "commands/discovery_commands.hpp"
#include "commands/dispatcher.hpp"
#include "commands/file_commands.hpp"
#include "commands/local_commands.hpp"
#include "commands/local_daemon_commands.hpp"
#include "commands/note_commands.hpp"
#include "commands/preference_commands.hpp"
#include "commands/project_commands.hpp"
#include "commands/records.hpp"
#include "commands/secret_transport.hpp"
#include "commands/session_commands.hpp"
#include "commands/ssh_commands.hpp"
#include "commands/task_commands.hpp"
#include "commands/team_commands.hpp"
#include "commands/ts_type.hpp"
#include "commands/update_commands.hpp"
#include "local/profiles.hpp"
#include "local/project_data.hpp"

#include <zuvo/protocol/chat.hpp>
#include <zuvo/protocol/preferences.hpp>
#include <zuvo/protocol/session.hpp>
#include <zuvo/protocol/ssh.hpp>
#include <zuvo/protocol/updates.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zuvo::app::commands {

namespace asio = boost::asio;

namespace {

// Coroutine behind each command made by task(). It turns the raw call into typed values, hands
// them to the body and passes on the body's reply. Body, context, call and specs are taken by
// value because an awaitable starts to run only when awaited: by then the lambda call that created
// it has returned, and references to its parameters would dangle. The specs must stand in the
// order of the body's parameters after the context, since values are matched by position and keys
// serve only to find them in the call.
template <class Body, class... S>
asio::awaitable<CommandReply> run_task(Body body, CommandContext ctx, Call call, S... specs) {
    // One slot for each spec, default constructed first and filled by read_args, so every argument
    // type needs a default constructor. The slots form a tuple that std::apply can spread; for a
    // command without arguments, such as ssh_list_cmd's neighbour list_projects, it is empty and
    // the body gets the context alone. The tuple lives in the coroutine frame and so outlasts the
    // call that unpacks it.
    ArgValues<S...> values;
    // Reading comes before the body is even created, so a call with an argument that cannot be
    // read ends here with a failure reply and has no effect: for ssh_delete, no request is queued
    // when the arguments are refused. Slots filled before the error are simply dropped with the
    // frame. The body can therefore count on having a value of the declared type for each of its
    // parameters.
    if (auto err = read_args(call, values, specs...))
        co_return CommandReply::failure(std::move(*err));
    // Made before the await, so that the frame holds no lambda (this file may be compiled
    // inside another, as a header would be).
    auto reply =
        std::apply([&](auto&... v) { return body(std::move(ctx), std::move(v)...); }, values);
    // Creating the body's awaitable did not run it; its code starts at this await, and this
    // coroutine stays suspended until the body has its reply. An awaitable can be moved but not
    // copied, hence the move. The values were moved out of the tuple into the body's own
    // parameters, so nothing here may read them or the context any more. An exception that leaves
    // the body passes through this await to whoever awaits run_task.
    co_return co_await std::move(reply);
}

// Describes one argument for readers of the table, without any call at hand. It works from the
// same spec object that run_task later reads with, so the declared key, type and optionality
// cannot drift away from what is really read. A changed spec in the table changes both sides at
// once, and the page's generated declarations then have to be generated again to match.
template <class S> ArgDecl declare(const S& spec) {
    // The second field says whether the argument is required, so the spec's optional flag is
    // inverted: for ssh_delete, "id" is declared with true and "nodeId" with false. The last field
    // takes only the address of the ts_type instance for the value type; no type text is produced
    // while the table is built. That also means each value type used in a spec needs a ts_type
    // that compiles for it.
    return ArgDecl{spec.key, !S::optional, &ts_type<typename S::value_type>};
}

// Makes the table entry of a command that runs as a coroutine. Body is deduced as a function
// pointer, so commands with the same signature and spec types share one run_task instance:
// ssh_delete and ssh_delete_credential both take a text and an optional text, and differ only in
// the pointer and keys stored at run time. Swapping two specs of equal type still compiles: in
// ssh_save, exchanging "password" and "passphrase" would hand each secret to the other parameter.
template <class Body, class... S> CommandSpec task(std::string_view name, Body body, S... specs) {
    // The fields are filled by position. The empty braces after the kind are the slot of the
    // direct function that at_once fills, so a task entry has only its coroutine starter set.
    // Whoever runs an entry must look at the kind first and then use the slot that belongs to it.
    // The last field expands declare over the specs and keeps their order, which is thus the order
    // of reading, of the body's parameters and of the declarations.
    return CommandSpec{name,
                       Runs::task,
                       {},
                       [body, specs...](CommandContext ctx, Call call) {
                           // A plain lambda that returns the awaitable, not a coroutine itself: a
                           // coroutine lambda would reach its captures through the closure object,
                           // which would then have to outlive every suspended call. Here the body
                           // and the specs are copied into run_task's frame on each call, so the
                           // entry can be called again and several calls can be in progress
                           // together without sharing arguments. The context and the call belong
                           // to one call only and are moved.
                           return run_task(body, std::move(ctx), std::move(call), specs...);
                       },
                       {declare(specs)...}};
}

// Makes the entry of a command that answers directly, without a coroutine and without arguments.
// The body must be an ordinary function that takes the context by const reference and returns the
// finished reply, so it cannot await anything, and whatever time it takes is spent in the caller.
// The application information commands, such as get_app_version, use this form. A command that
// needs an argument or has to wait must go through task() instead.
CommandSpec at_once(std::string_view name, CommandReply (*body)(const CommandContext&)) {
    // The trailing empty braces are the coroutine starter, left empty here, and not the list of
    // arguments. That list is the field after it; it is omitted and so starts out empty, which
    // declares a command without arguments. The result mirrors task(): there the direct function
    // is empty and the starter is set, here it is the other way round. A field added in the middle
    // of CommandSpec would shift both initializers.
    return CommandSpec{name, Runs::at_once, body, {}};
}

// Builds the whole table in two steps: the entries are written grouped by subject for people to
// read, then sorted into the order that callers see. The place of a new line in the list therefore
// does not matter for the result. The work allocates and sorts, and command_table calls it a
// single time and keeps the outcome, so code that wants the table should ask command_table and not
// build its own.
std::vector<CommandSpec> build_table() {
    // A braced list gives the vector constant elements, which it copies, so bodies and specs must
    // be copyable. Names and keys are string literals and stay valid for the whole run. The value
    // type also limits what a body can receive: a port read as std::uint16_t is at most 65535.
    // Some bodies are templates over the request type, so get_team and delete_team share
    // team_only_cmd and differ only in that type; picking the wrong one compiles and sends another
    // request.
    std::vector<CommandSpec> t = {
        // Project interface state (usage counts, runners, command usage)
        task("forget_project_usage", forget_project_usage_cmd, Req<Text>{"projectId"}),
        task("record_project_usage", record_project_usage_cmd, Req<Text>{"projectId"}),
        task("load_project_usage", load_project_usage_cmd),
        task("save_project_runners", save_project_runners_cmd, Req<Text>{"projectId"},
             Req<List<ProjectRunnerEntry>>{"entries"}),
        task("load_project_runners", load_project_runners_cmd, Req<Text>{"projectId"}),
        task("save_project_command_usage", save_project_command_usage_cmd, Req<Text>{"projectId"},
             Req<List<ProjectCommandUsageEntry>>{"entries"}),
        task("load_project_command_usage", load_project_command_usage_cmd, Req<Text>{"projectId"}),
        // Local network scan
        task("scan_for_daemons", scan_for_daemons_cmd),
        // Git
        task("git_unstage", git_paths_cmd<protocol::request::GitUnstage>, Req<Text>{"projectId"},
             Req<List<Text>>{"paths"}),
        task("git_stage", git_paths_cmd<protocol::request::GitStage>, Req<Text>{"projectId"},
             Req<List<Text>>{"paths"}),
        task("git_pull", git_project_cmd<protocol::request::GitPull>, Req<Text>{"projectId"}),
        task("git_push", git_project_cmd<protocol::request::GitPush>, Req<Text>{"projectId"}),
        task("git_commit", git_commit_cmd, Req<Text>{"projectId"}, Req<Text>{"message"}),
        task("git_diff", git_diff_cmd, Req<Text>{"projectId"}, Req<Text>{"path"},
             Req<bool>{"staged"}),
        task("git_status", git_project_cmd<protocol::request::GitStatus>, Req<Text>{"projectId"}),
        // OpenRouter key
        task("set_openrouter_settings", set_openrouter_settings_cmd, Opt<Text>{"apiKey"}),
        task("get_openrouter_settings", get_openrouter_settings_cmd),
        // Secrets over a connection that is not encrypted, once the user agreed
        task("allow_plain_secrets", allow_plain_secrets_cmd, Req<Text>{"address"}),
        // Notes
        task("test_notes_s3", test_notes_s3_cmd, Opt<Text>{"nodeId"}),
        task("sync_notes", sync_notes_cmd, Req<Text>{"direction"}, Opt<Text>{"nodeId"}),
        task("set_notes_settings", set_notes_settings_cmd, Req<bool>{"enabled"},
             Req<Text>{"localDir"}, Req<Text>{"user"}, Req<Text>{"bucket"}, Req<Text>{"endpoint"},
             Req<Text>{"region"}, Opt<Text>{"accessKey"}, Opt<Text>{"secretKey"},
             Req<std::uint64_t>{"syncIntervalSecs"}, Opt<Text>{"nodeId"}),
        task("get_notes_settings", get_notes_settings_cmd, Opt<Text>{"nodeId"}),
        task("search_notes", search_notes_cmd, Req<Text>{"query"}, Req<Text>{"requestId"},
             Opt<Text>{"nodeId"}),
        task("create_folder", create_folder_cmd, Req<Text>{"path"}, Req<Text>{"requestId"},
             Opt<Text>{"nodeId"}),
        task("copy_note", copy_note_cmd, Req<Text>{"from"}, Req<Text>{"to"}, Req<Text>{"requestId"},
             Opt<Text>{"nodeId"}),
        task("rename_note", rename_note_cmd, Req<Text>{"from"}, Req<Text>{"to"},
             Req<Text>{"requestId"}, Opt<Text>{"nodeId"}),
        task("delete_note", delete_note_cmd, Req<Text>{"path"}, Req<Text>{"requestId"},
             Opt<Text>{"nodeId"}),
        task("upload_note", upload_note_cmd, Req<Text>{"path"}, Req<Text>{"dataBase64"},
             Req<Text>{"requestId"}, Opt<Text>{"nodeId"}),
        task("create_note", create_note_cmd, Req<Text>{"path"}, Req<Text>{"requestId"},
             Opt<Text>{"nodeId"}),
        task("write_note", write_note_cmd, Req<Text>{"path"}, Req<Text>{"content"},
             Opt<Text>{"baseSha256"}, Opt<Text>{"nodeId"}),
        task("read_note_binary", read_note_binary_cmd, Req<Text>{"path"}, Opt<Text>{"nodeId"}),
        task("read_note", read_note_cmd, Req<Text>{"path"}, Opt<Text>{"nodeId"}),
        task("list_notes", list_notes_cmd, Opt<Text>{"nodeId"}),
        // Agent assets
        task("agent_assets_apply", agent_assets_apply_cmd, Req<List<Text>>{"ids"},
             Opt<Text>{"nodeId"}),
        task("agent_assets_status", agent_assets_status_cmd, Req<protocol::AgentDocScope>{"scope"},
             Opt<Text>{"nodeId"}),
        task("agent_assets_discover", agent_assets_discover_cmd,
             Req<protocol::AgentDocScope>{"scope"}, Opt<Text>{"nodeId"}),
        task("agent_assets_delete", agent_assets_delete_cmd, Req<Text>{"id"}),
        task("agent_assets_save", agent_assets_save_cmd, Req<protocol::AgentDocScope>{"scope"},
             Req<protocol::AgentAssetKind>{"kind"}, Req<Text>{"relPath"}, Req<Text>{"content"}),
        task("agent_assets_list", agent_assets_list_cmd),
        // Agent instruction documents
        task("agent_docs_apply", agent_docs_apply_cmd, Req<Text>{"docId"},
             Opt<List<Text>>{"targets"}, Opt<Text>{"nodeId"}),
        task("agent_docs_status", agent_docs_status_cmd, Req<Text>{"docId"}, Opt<Text>{"nodeId"}),
        task("agent_docs_discover", agent_docs_discover_cmd, Req<protocol::AgentDocScope>{"scope"},
             Opt<Text>{"nodeId"}),
        task("agent_docs_delete", agent_docs_delete_cmd, Req<Text>{"id"}),
        task("agent_docs_save", agent_docs_save_cmd, Req<protocol::AgentDocRecord>{"doc"}),
        task("agent_docs_list", agent_docs_list_cmd),
        // SSH connections and credentials
        task("ssh_delete_credential", ssh_delete_credential_cmd, Req<Text>{"id"},
             Opt<Text>{"nodeId"}),
        task("ssh_save_credential", ssh_save_credential_cmd,
             Req<protocol::SshCredential>{"credential"}, Opt<Text>{"secret"},
             Opt<Text>{"passphrase"}, Opt<Text>{"nodeId"}),
        task("ssh_list_credentials", ssh_list_credentials_cmd, Opt<Text>{"nodeId"}),
        task("ssh_connect", ssh_connect_cmd, Req<Text>{"id"}, Opt<Text>{"nodeId"}),
        task("ssh_delete", ssh_delete_cmd, Req<Text>{"id"}, Opt<Text>{"nodeId"}),
        task("ssh_save", ssh_save_cmd, Req<protocol::SshConnection>{"connection"},
             Opt<Text>{"password"}, Opt<Text>{"passphrase"}, Opt<Text>{"privateKey"},
             Opt<Text>{"nodeId"}),
        task("ssh_list", ssh_list_cmd, Opt<Text>{"nodeId"}),
        // Node file system
        task("fs_upload", fs_upload_cmd, Req<Text>{"path"}, Req<Text>{"dataBase64"},
             Req<Text>{"requestId"}, Opt<Text>{"nodeId"}),
        task("fs_delete", fs_delete_cmd, Req<Text>{"path"}, Req<Text>{"requestId"},
             Opt<Text>{"nodeId"}),
        task("fs_copy", fs_copy_cmd, Req<Text>{"from"}, Req<Text>{"to"}, Req<Text>{"requestId"},
             Opt<Text>{"nodeId"}),
        task("fs_move", fs_move_cmd, Req<Text>{"from"}, Req<Text>{"to"}, Req<Text>{"requestId"},
             Opt<Text>{"nodeId"}),
        task("fs_create_dir", fs_create_dir_cmd, Req<Text>{"path"}, Req<Text>{"requestId"},
             Opt<Text>{"nodeId"}),
        task("fs_create_file", fs_create_file_cmd, Req<Text>{"path"}, Req<Text>{"requestId"},
             Opt<Text>{"nodeId"}),
        task("fs_write_text", fs_write_text_cmd, Req<Text>{"path"}, Req<Text>{"content"},
             Opt<Text>{"baseSha256"}, Opt<Text>{"nodeId"}),
        task("fs_download_to_downloads", fs_download_to_downloads_cmd, Req<Text>{"srcPath"},
             Req<Text>{"filename"}, Opt<Text>{"nodeId"}),
        task("fs_download_to_path", fs_download_to_path_cmd, Req<Text>{"srcPath"},
             Req<Text>{"destPath"}, Opt<Text>{"nodeId"}),
        task("fs_read_binary", fs_read_binary_cmd, Req<Text>{"path"}, Opt<Text>{"nodeId"}),
        task("fs_read_text", fs_read_text_cmd, Req<Text>{"path"}, Opt<Text>{"nodeId"}),
        task("fs_list", fs_list_cmd, Opt<Text>{"path"}, Opt<Text>{"nodeId"}),
        // Clipboard staging, project files and local saving
        task("stage_clipboard_file", stage_clipboard_file_cmd, Req<Text>{"name"},
             Req<Text>{"dataBase64"}),
        task("upload_host_file", upload_host_file_cmd, Req<Text>{"projectId"}, Req<Text>{"path"},
             Req<Text>{"hostPath"}, Req<Text>{"requestId"}),
        task("upload_project_file", upload_project_file_cmd, Req<Text>{"projectId"},
             Req<Text>{"path"}, Req<Text>{"dataBase64"}, Req<Text>{"requestId"}),
        task("download_project_file_to_downloads", download_project_file_to_downloads_cmd,
             Req<Text>{"projectId"}, Req<Text>{"srcPath"}, Req<Text>{"filename"}),
        task("download_project_file_to_path", download_project_file_to_path_cmd,
             Req<Text>{"projectId"}, Req<Text>{"srcPath"}, Req<Text>{"destPath"}),
        task("save_file_to_disk", save_file_to_disk_cmd, Req<Text>{"path"},
             Req<Text>{"dataBase64"}),
        task("delete_project_entry", delete_project_entry_cmd, Req<Text>{"projectId"},
             Req<Text>{"path"}, Req<Text>{"requestId"}),
        task("copy_project_entry", copy_project_entry_cmd, Req<Text>{"projectId"},
             Req<Text>{"from"}, Req<Text>{"to"}, Req<Text>{"requestId"}),
        task("move_project_entry", move_project_entry_cmd, Req<Text>{"projectId"},
             Req<Text>{"from"}, Req<Text>{"to"}, Req<Text>{"requestId"}),
        task("create_project_directory", create_project_directory_cmd, Req<Text>{"projectId"},
             Req<Text>{"path"}, Req<Text>{"requestId"}),
        task("create_project_file", create_project_file_cmd, Req<Text>{"projectId"},
             Req<Text>{"path"}, Req<Text>{"requestId"}),
        task("write_project_file", write_project_file_cmd, Req<Text>{"projectId"},
             Req<Text>{"path"}, Req<Text>{"content"}, Opt<Text>{"baseSha256"}),
        task("read_project_file_binary", read_project_file_binary_cmd, Req<Text>{"projectId"},
             Req<Text>{"path"}),
        task("read_project_file", read_project_file_cmd, Req<Text>{"projectId"}, Req<Text>{"path"}),
        task("unwatch_project_files", unwatch_project_files_cmd, Req<Text>{"projectId"}),
        task("watch_project_files", watch_project_files_cmd, Req<Text>{"projectId"}),
        task("list_project_files", list_project_files_cmd, Req<Text>{"projectId"},
             Opt<Text>{"path"}),
        // Projects and system users
        task("list_os_users", list_os_users_cmd, Opt<Text>{"nodeId"}),
        task("delete_project", delete_project_cmd, Req<Text>{"projectId"}),
        task("update_project", update_project_cmd, Req<Text>{"projectId"}, Opt<Text>{"name"},
             Opt<Text>{"workingDir"}, Opt<Text>{"description"}, Opt<Text>{"nodeId"},
             Opt<Map<Text>>{"runAsUsers"}, Opt<Text>{"defaultShell"}),
        task("create_project", create_project_cmd, Req<Text>{"name"}, Req<Text>{"workingDir"},
             Opt<Text>{"description"}, Opt<Text>{"nodeId"}, Opt<Map<Text>>{"runAsUsers"},
             Opt<Text>{"defaultShell"}),
        task("list_projects", list_projects_cmd),
        // Agent teams and agent models
        task("report_worker_result", report_worker_result_cmd, Req<Text>{"teamId"},
             Req<Text>{"workerSessionId"}, Req<bool>{"success"}, Opt<Text>{"result"}),
        task("list_agent_models", list_agent_models_cmd, Opt<Text>{"provider"},
             Opt<bool>{"refresh"}),
        task("update_team", update_team_cmd, Req<Text>{"teamId"}, Opt<Text>{"name"},
             Opt<Text>{"leaderInstructions"}, Opt<Text>{"workerInstructions"},
             Opt<Text>{"permissionMode"}, Opt<Text>{"summary"}),
        task("relay_team_message", relay_team_message_cmd, Req<Text>{"teamId"},
             Req<Text>{"fromSessionId"}, Opt<Text>{"toSessionId"}, Req<Text>{"payload"}),
        task("get_team_messages", team_only_cmd<protocol::request::GetTeamMessages>,
             Req<Text>{"teamId"}),
        task("get_team", team_only_cmd<protocol::request::GetTeam>, Req<Text>{"teamId"}),
        task("delete_team", team_only_cmd<protocol::request::DeleteTeam>, Req<Text>{"teamId"}),
        task("spawn_worker", spawn_worker_cmd, Req<Text>{"teamId"}, Req<Text>{"workingDir"},
             Opt<List<Text>>{"arguments"}, Opt<Text>{"name"}, Opt<protocol::TeamAgent>{"agent"},
             Opt<Text>{"role"}, Opt<Text>{"tier"}),
        task("create_team", create_team_cmd, Req<Text>{"name"}, Req<Text>{"workingDir"},
             Opt<List<Text>>{"arguments"}, Opt<Text>{"projectId"},
             Opt<protocol::TeamAgent>{"agent"}, Opt<Text>{"permissionMode"}, Opt<Text>{"nodeId"}),
        task("list_teams", list_teams_cmd),
        // Scheduled tasks
        task("clear_task_runs", task_id_cmd<protocol::request::ClearTaskRuns>, Req<Text>{"taskId"},
             Opt<Text>{"nodeId"}),
        task("trigger_task", task_id_cmd<protocol::request::TriggerTask>, Req<Text>{"taskId"},
             Opt<Text>{"nodeId"}),
        task("cancel_task", task_id_cmd<protocol::request::CancelTask>, Req<Text>{"taskId"},
             Opt<Text>{"nodeId"}),
        task("delete_task", task_id_cmd<protocol::request::DeleteTask>, Req<Text>{"taskId"},
             Opt<Text>{"nodeId"}),
        task("abort_task_move", abort_task_move_cmd, Req<Text>{"operationId"},
             Req<Text>{"sourceNodeId"}, Req<Text>{"targetNodeId"}),
        task("move_task", move_task_cmd, Req<Text>{"operationId"}, Req<Text>{"taskId"},
             Req<Text>{"sourceNodeId"}, Req<Text>{"targetNodeId"},
             Opt<Text>{"destinationProjectId"}, Req<Text>{"destinationWorkingDir"}),
        task("update_task", update_task_cmd, Req<Text>{"taskId"}, Opt<Text>{"name"},
             Opt<protocol::TaskExecutor>{"executor"}, Opt<Text>{"workingDir"},
             Opt<protocol::TaskSchedule>{"schedule"}, Opt<Text>{"projectId"}, Opt<Map<Text>>{"env"},
             Opt<std::uint64_t>{"timeoutSeconds"}, Opt<std::uint32_t>{"maxRetries"},
             Opt<std::uint64_t>{"retryDelaySeconds"}, Opt<bool>{"notifyOnSuccess"},
             Opt<bool>{"notifyOnFailure"}, Opt<Text>{"nodeId"}),
        task("create_task", create_task_cmd, Opt<Text>{"name"},
             Req<protocol::TaskExecutor>{"executor"}, Req<Text>{"workingDir"},
             Req<protocol::TaskSchedule>{"schedule"}, Opt<Text>{"projectId"}, Opt<Map<Text>>{"env"},
             Opt<std::uint64_t>{"timeoutSeconds"}, Opt<std::uint32_t>{"maxRetries"},
             Opt<std::uint64_t>{"retryDelaySeconds"}, Opt<bool>{"notifyOnSuccess"},
             Opt<bool>{"notifyOnFailure"}, Opt<Text>{"nodeId"}),
        task("list_task_runs", task_id_cmd<protocol::request::ListTaskRuns>, Req<Text>{"taskId"},
             Opt<Text>{"nodeId"}),
        task("get_task", task_id_cmd<protocol::request::GetTask>, Req<Text>{"taskId"},
             Opt<Text>{"nodeId"}),
        task("list_tasks", list_tasks_cmd),
        // Cluster preferences
        task("save_cluster_preferences", save_cluster_preferences_cmd,
             Req<protocol::ClusterPreferences>{"preferences"}),
        task("request_cluster_preferences", request_cluster_preferences_cmd),
        // Remote updates of nodes and of the application
        task("check_remote_manifest", check_remote_manifest_cmd, Req<Text>{"manifestUrl"},
             Opt<Text>{"token"}),
        task("save_remote_update_settings", save_remote_update_settings_cmd,
             Req<protocol::RemoteUpdateSettings>{"settings"}),
        task("request_remote_update_settings", request_remote_update_settings_cmd),
        task("relay_tunnel_enable", relay_tunnel_enable_cmd, Req<bool>{"enabled"}),
        task("relay_enable_tls", relay_enable_tls_cmd, Req<Text>{"targetNodeId"},
             Opt<Text>{"tailscaleName"}),
        task("relay_daemon_restart", relay_daemon_restart_cmd, Req<Text>{"targetNodeId"}),
        task("cluster_update_all_from_url", cluster_update_all_from_url_cmd,
             Opt<Text>{"manifestUrl"}, Opt<Text>{"token"}, Req<bool>{"refreshArtifacts"}),
        task("relay_daemon_self_update_from_url", relay_daemon_self_update_from_url_cmd,
             Req<Text>{"targetNodeId"}, Req<Text>{"manifestUrl"}, Opt<Text>{"token"},
             Req<bool>{"refreshArtifacts"}),
        task("daemon_update_from_url", daemon_update_from_url_cmd, Req<Text>{"manifestUrl"},
             Opt<Text>{"token"}, Req<bool>{"refreshArtifacts"}),
        task("update_app_from_url", update_app_from_url_cmd, Req<Text>{"manifestUrl"},
             Opt<Text>{"token"}),
        // Application information and client artifacts
        at_once("get_app_artifact_kind", get_app_artifact_kind),
        at_once("get_app_platform", get_app_platform),
        at_once("get_app_build_date", get_app_build_date),
        at_once("get_app_version", get_app_version),
        task("vouch_for_staged_update", vouch_for_staged_update_cmd, Req<Text>{"path"},
             Opt<Text>{"manifestUrl"}, Opt<Text>{"token"}),
        task("apply_client_update", apply_client_update_cmd, Req<Text>{"path"},
             Opt<Text>{"confirmedUnsigned"}),
        task("get_active_connection_info", get_active_connection_info_cmd),
        task("staged_artifact_path", staged_artifact_path_cmd, Req<Text>{"filename"},
             Req<Text>{"expectedSha256"}),
        task("download_client_artifact_ws", download_client_artifact_ws_cmd, Req<Text>{"kind"},
             Req<Text>{"platform"}),
        task("download_client_artifact_http", download_client_artifact_http_cmd,
             Req<Text>{"baseUrl"}, Req<Text>{"token"}, Req<Text>{"kind"}, Req<Text>{"platform"},
             Req<Text>{"expectedSha256"}, Req<Text>{"filename"}),
        task("save_client_artifact", save_client_artifact_cmd, Req<Text>{"dataB64"},
             Req<Text>{"sha256"}, Req<Text>{"filename"}),
        task("request_client_artifact_list", request_client_artifact_list_cmd),
        // Desktop notifications, window focus and the local daemon
        task("show_native_notification", show_native_notification_cmd, Req<Text>{"title"},
             Req<Text>{"body"}, Req<Text>{"target"}, Req<bool>{"silent"}),
        task("focus_main_window", focus_main_window_cmd),
        task("join_local_to_cluster", join_local_to_cluster_cmd, Req<Text>{"localIp"},
             Req<Text>{"clusterToken"}, Req<List<Text>>{"remotePeers"}),
        task("update_local_daemon_config", update_local_daemon_config_cmd, Opt<Text>{"displayName"},
             Opt<Text>{"userSecret"}, Opt<std::uint16_t>{"port"}, Opt<Text>{"bind"},
             Opt<Text>{"defaultPtyShell"}, Opt<Text>{"defaultSessionUser"},
             Opt<bool>{"persistentSessions"}, Opt<bool>{"removeUserSecret"}),
        task("get_local_daemon_config", get_local_daemon_config_cmd),
        task("open_config_folder", open_config_folder_cmd),
        task("send_frontend_diagnostics_response", send_frontend_diagnostics_response_cmd,
             Req<Text>{"requestId"}, Req<List<Text>>{"lines"}, Opt<Text>{"error"}),
        task("clear_app_log", clear_app_log_cmd),
        task("read_app_log", read_app_log_cmd, Opt<std::uint32_t>{"limit"}),
        task("open_log_folder", open_log_folder_cmd),
        task("save_local_tool_profile", save_local_tool_profile_cmd),
        task("check_local_daemon_update", check_local_daemon_update_cmd, Req<Text>{"manifestUrl"},
             Opt<Text>{"token"}),
        task("update_local_daemon_from_url", update_local_daemon_from_url_cmd,
             Req<Text>{"manifestUrl"}, Opt<Text>{"token"}, Opt<Map<Text>>{"confirmedUnsigned"}),
        task("uninstall_daemon", uninstall_daemon_cmd),
        task("restart_daemon", restart_daemon_cmd),
        task("stop_daemon", stop_daemon_cmd),
        task("start_daemon", start_daemon_cmd),
        task("daemon_status", daemon_status_cmd),
        task("install_daemon", install_daemon_cmd, Opt<Text>{"name"}, Opt<std::uint16_t>{"port"},
             Opt<Text>{"bind"}, Opt<Text>{"userSecret"}),
        // Cluster and nodes
        task("run_node_command", run_node_command_cmd, Req<Text>{"nodeId"},
             Req<Text>{"commandName"}),
        task("update_node_defaults", update_node_defaults_cmd, Req<Text>{"nodeId"},
             Opt<Text>{"defaultPtyShell"}, Opt<Text>{"defaultSessionUser"}),
        task("update_node_commands", update_node_commands_cmd, Req<Text>{"nodeId"},
             Req<List<Json>>{"commands"}),
        task("discover_nodes", discover_nodes_cmd),
        task("get_local_addresses", get_local_addresses_cmd),
        task("adopt_node", adopt_node_cmd, Req<Text>{"remoteIp"}, Req<std::uint16_t>{"remotePort"},
             Req<Text>{"remoteToken"}, Opt<Text>{"remoteDisplayName"}, Opt<Text>{"ourClusterToken"},
             Req<List<Text>>{"ourPeers"}, Opt<Text>{"ourAdvertiseAddress"},
             Opt<std::uint16_t>{"peerPort"}),
        task("remove_node", remove_node_cmd, Req<Text>{"nodeId"}),
        task("update_cluster_config", update_cluster_config_cmd, Opt<List<Text>>{"peers"},
             Opt<List<Text>>{"advertiseAddresses"}, Opt<Text>{"userSecret"},
             Opt<Text>{"defaultPtyShell"}, Opt<Text>{"defaultSessionUser"},
             Opt<Map<Text>>{"keyboardShortcuts"}, Opt<bool>{"tunnelEnabled"}),
        task("rename_node", rename_node_cmd, Req<Text>{"nodeId"}, Req<Text>{"name"}),
        task("get_cluster_config", get_cluster_config_cmd),
        task("trigger_sync", trigger_sync_cmd),
        task("cluster_status", cluster_status_cmd),
        // Chats and MCP servers
        task("mcp_servers_list", mcp_servers_list_cmd, Opt<Text>{"workingDir"}),
        task("chat_design_screens", chat_design_screens_cmd, Req<Text>{"chatId"}),
        task("chat_attachment_statuses", chat_attachment_statuses_cmd, Req<Text>{"chatId"},
             Req<bool>{"refresh"}),
        task("chat_remove_attachments", chat_remove_attachments_cmd, Req<Text>{"chatId"},
             Req<List<Text>>{"attachmentIds"}),
        task("chat_add_attachments", chat_add_attachments_cmd, Req<Text>{"chatId"},
             Req<List<protocol::ChatAttachmentInput>>{"items"}),
        task("chat_update_settings", chat_update_settings_cmd, Req<Text>{"chatId"},
             Req<protocol::ChatSettings>{"settings"}),
        task("chat_stop", chat_stop_cmd, Req<Text>{"chatId"}),
        task("chat_approve_permissions", chat_approve_permissions_cmd, Req<Text>{"chatId"},
             Req<List<Text>>{"requestIds"}, Opt<Map<Map<Text>>>{"answers"}),
        task("chat_send", chat_send_cmd, Req<Text>{"chatId"}, Req<Text>{"text"},
             Req<List<Text>>{"linkedNotes"}, Req<List<ChatFileUploadInput>>{"files"}),
        task("chat_delete", chat_delete_cmd, Req<Text>{"chatId"}),
        task("chat_rename", chat_rename_cmd, Req<Text>{"chatId"}, Req<Text>{"title"}),
        task("chat_open", chat_open_cmd, Req<Text>{"chatId"}),
        task("chat_create", chat_create_cmd, Req<Text>{"title"}, Opt<Text>{"projectId"},
             Req<protocol::AgentProvider>{"provider"}, Req<protocol::ChatSettings>{"settings"},
             Req<protocol::ChatWorkspaceKind>{"workspaceKind"}, Opt<Text>{"workspaceDir"},
             Opt<List<protocol::ChatAttachmentInput>>{"attachments"}),
        task("chat_list", chat_list_cmd),
        // Terminal and agent sessions
        task("save_session_host_file", save_session_host_file_cmd, Req<Text>{"sessionId"},
             Req<Text>{"hostPath"}),
        task("save_session_file", save_session_file_cmd, Req<Text>{"sessionId"},
             Req<Text>{"filename"}, Req<Text>{"dataBase64"}),
        task("get_daemon_log", get_daemon_log_cmd, Opt<std::uint32_t>{"lines"},
             Opt<Text>{"nodeId"}),
        task("claim_session", claim_session_cmd, Req<Text>{"sessionId"}, Req<bool>{"force"},
             Req<List<Text>>{"reclaimConnectionIds"}),
        task("tag_session", tag_session_cmd, Req<Text>{"sessionId"}, Req<List<Text>>{"tags"}),
        task("export_session", export_session_cmd, Req<Text>{"sessionId"}),
        task("get_session_history_page", get_session_history_page_cmd, Req<Text>{"sessionId"},
             Opt<std::uint16_t>{"clientCols"}, Req<std::uint64_t>{"generation"},
             Req<std::uint64_t>{"beforeRow"}, Req<std::uint32_t>{"maxRows"}),
        task("get_session_history", get_session_history_cmd, Req<Text>{"sessionId"},
             Opt<std::uint32_t>{"limit"}, Opt<std::uint16_t>{"clientCols"},
             Opt<std::uint32_t>{"tailRows"}),
        task("unsubscribe_output", unsubscribe_output_cmd, Req<Text>{"sessionId"}),
        task("subscribe_output", subscribe_output_cmd, Req<Text>{"sessionId"},
             Opt<std::uint64_t>{"fromSeq"}),
        task("resize_pty", resize_pty_cmd, Req<Text>{"sessionId"}, Req<Text>{"requestId"},
             Req<std::uint16_t>{"rows"}, Req<std::uint16_t>{"cols"}),
        task("send_pty_input", send_pty_input_cmd, Req<Text>{"sessionId"}, Req<Text>{"data"}),
        task("list_directory", list_directory_cmd, Req<Text>{"path"}, Opt<Text>{"nodeAddress"}),
        task("find_claude_processes", find_claude_processes_cmd),
        task("adopt_session", adopt_session_cmd, Req<std::uint32_t>{"pid"}, Opt<Text>{"name"},
             Opt<Text>{"workingDir"}),
        task("rename_session", rename_session_cmd, Req<Text>{"sessionId"}, Req<Text>{"name"}),
        task("kill_session", kill_session_cmd, Req<Text>{"sessionId"}),
        task("send_input", send_input_cmd, Req<Text>{"sessionId"}, Req<Text>{"input"}),
        task("close_session", close_session_cmd, Req<Text>{"sessionId"}),
        task("open_session", open_session_cmd, Req<Text>{"sessionId"}),
        task("detach_session", detach_session_cmd, Req<Text>{"sessionId"}),
        task("attach_session", attach_session_cmd, Req<Text>{"sessionId"}),
        task("list_sessions", list_sessions_cmd),
        task("new_session", new_session_cmd, Req<Text>{"workingDir"}, Req<Text>{"mode"},
             Opt<Text>{"name"}, Opt<List<Text>>{"arguments"}, Opt<Text>{"command"},
             Opt<Text>{"projectId"}, Opt<Text>{"runAsUser"}, Opt<Text>{"nodeId"},
             Opt<std::uint16_t>{"cols"}, Opt<std::uint16_t>{"rows"}, Opt<Text>{"provider"},
             Opt<Text>{"resumeId"}, Opt<bool>{"hidden"}, Opt<List<Text>>{"tags"}),
        // Connection and profiles
        task("rename_profile", rename_profile_cmd, Req<Text>{"oldName"}, Req<Text>{"newName"}),
        task("delete_profile", delete_profile_cmd, Req<Text>{"name"}),
        task("save_profile", save_profile_cmd, Req<ConnectionProfile>{"profile"}),
        task("get_profiles", get_profiles_cmd),
        task("probe_connection", probe_connection_cmd, Req<std::uint64_t>{"timeoutMs"}),
        task("is_connected", is_connected_cmd),
        task("get_connection_state", get_connection_state_cmd),
        task("disconnect", disconnect_cmd),
        task("connect", connect_cmd, Req<List<Text>>{"addresses"}, Req<Text>{"token"},
             Opt<bool>{"useTls"}, Opt<Text>{"profileName"}, Opt<List<PeerNodeArg>>{"peerNodes"},
             Opt<std::uint64_t>{"preferredAddressCount"}, Opt<std::uint64_t>{"preferredPeerCount"}),
    };
    // Puts the entries into the order of their names, shorter names first and equal lengths by
    // their characters. This is not alphabetical: ssh_list with 8 characters comes before
    // chat_open with 9. A lookup that halves the table has to compare in this same order or it
    // will miss entries that exist. Nothing here merges entries with the same name; the stable
    // sort would leave two such lines next to each other, in the order they were written.
    std::stable_sort(t.begin(), t.end(), [](const CommandSpec& a, const CommandSpec& b) {
        // The characters are compared only when the lengths agree. For git_pull and git_push both
        // lengths are 8, so the text decides: they first differ at the seventh character, and "l"
        // sorts before "s", which puts git_pull first. For connect and ssh_list the lengths 7 and
        // 8 settle it at once. Two equal names give false in both directions, as a sort comparison
        // must; using "less or equal" here would break that rule.
        return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
    });
    // Returned by its plain name so that the vector is built in place or moved out, and the
    // entries with their stored callables are not copied again. From here on the order is final:
    // the caller keeps the result as a constant, so any step that adds, drops or renames entries
    // belongs before the sort above.
    return t;
}

} // namespace

// The one way into the table from outside. It gives a view and not a copy: the caller owns
// nothing, cannot change an entry, and may keep the span or pointers to entries while the program
// runs, because the vector behind it is neither changed nor freed before the static objects are
// destroyed at exit. Repeated calls return the same entries at the same addresses, so calling it
// for each lookup costs little.
std::span<const CommandSpec> command_table() {
    // Built on the first call, not at program start, so the table does not depend on the order in
    // which static objects of different source files are set up. The language lets one thread do
    // the building while others that arrive meanwhile wait, and the constant vector can then be
    // read from several threads without a lock. If building throws, the next call tries again.
    // Nothing run by build_table may call command_table, since entering this initialization again
    // is undefined.
    static const std::vector<CommandSpec> table = build_table();
    // The vector converts to a span, which is only a pointer to the first entry and a count. This
    // is valid because the vector is static; with an ordinary local vector the span would point to
    // freed memory as soon as the function returned.
    return table;
}

} // namespace zuvo::app::commands
