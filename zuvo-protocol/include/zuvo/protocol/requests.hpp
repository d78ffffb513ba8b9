// Every request a client sends: the `ClientMessage` variant and its writer. Each area's
// request variants live in requests/<area>.hpp.
#pragma once

#include <zuvo/protocol/one_of.hpp>
#include <zuvo/protocol/requests/agent_docs.hpp>
#include <zuvo/protocol/requests/chat.hpp>
#include <zuvo/protocol/requests/cluster.hpp>
#include <zuvo/protocol/requests/connection.hpp>
#include <zuvo/protocol/requests/daemon_control.hpp>
#include <zuvo/protocol/requests/files.hpp>
#include <zuvo/protocol/requests/git.hpp>
#include <zuvo/protocol/requests/node.hpp>
#include <zuvo/protocol/requests/notes.hpp>
#include <zuvo/protocol/requests/projects.hpp>
#include <zuvo/protocol/requests/session.hpp>
#include <zuvo/protocol/requests/ssh.hpp>
#include <zuvo/protocol/requests/tasks.hpp>
#include <zuvo/protocol/requests/team.hpp>

#include <array>
#include <string>
#include <string_view>

namespace zuvo::protocol {

namespace request {

// The catch-all; it carries nothing of any message it may stand for.
struct Unknown {
    // The wire name is written by hand and is independent of the C++ type name, so renaming the
    // struct leaves the wire format alone while editing this text changes it. `serialize` puts the
    // tag under "type", and a request of this kind is therefore the whole object
    // {"type":"unknown"}. The tag has to differ from that of every other request, since "type" is
    // what tells the variants apart on the wire.
    static constexpr std::string_view tag = "unknown";
    // The qualified name is a second label, separate from `tag`: it follows the C++ nesting, while
    // `tag` is the snake_case name used on the wire. Both are plain literals, so a rename of the
    // struct does not carry over to either. The request records pass true as the second argument,
    // where `OpenRouterSettings` and `ClusterPreferences` leave it at its default; a new request
    // should match its neighbours here.
    static constexpr RecordInfo record_info{"ClientMessage::Unknown", true};
    // An empty list is still returned rather than leaving the function out, so that this type has
    // the same three parts as every other request: `tag`, `record_info` and `fields()`. Code that
    // walks the fields of a variant can then treat it like the rest, and simply finds nothing to
    // write after "type".
    static constexpr auto fields() { return FieldList<>{}; }
    // With no members to compare, the defaulted operator gives true for two objects of this type.
    // Equality therefore does not show that two catch-all requests stood for the same message: two
    // different unrecognised messages, once held as this type, compare equal.
    friend bool operator==(const Unknown&, const Unknown&) = default;
};

} // namespace request

// Variants in declaration order.
// clang-format off
using ClientMessageVariant = OneOf<request::Auth,
                                   request::NewSession,
                                   request::Attach,
                                   request::Detach,
                                   request::OpenSession,
                                   request::CloseSession,
                                   request::SendInput,
                                   request::ListSessions,
                                   request::ListChats,
                                   request::CreateChat,
                                   request::OpenChat,
                                   request::RenameChat,
                                   request::UpdateChatSettings,
                                   request::ListMcpServers,
                                   request::DeleteChat,
                                   request::SendChatMessage,
                                   request::ApproveChatPermissions,
                                   request::StopChat,
                                   request::AddChatAttachments,
                                   request::RemoveChatAttachments,
                                   request::GetChatAttachmentStatuses,
                                   request::GetChatDesignScreens,
                                   request::ReadChatContextFile,
                                   request::ListChatContext,
                                   request::KillSession,
                                   request::ClusterStatus,
                                   request::TriggerSync,
                                   request::GetClusterConfig,
                                   request::AdoptSession,
                                   request::ListDirectory,
                                   request::CreateDirectory,
                                   request::RenameSession,
                                   request::TagSession,
                                   request::SetSessionAttention,
                                   request::ClaimSession,
                                   request::RenameNode,
                                   request::UpdateClusterConfig,
                                   request::SendPtyInput,
                                   request::ResizePty,
                                   request::CreateProject,
                                   request::ListProjects,
                                   request::UpdateProject,
                                   request::DeleteProject,
                                   request::CreateTask,
                                   request::ListTasks,
                                   request::GetNotifications,
                                   request::GetTask,
                                   request::ListTaskRuns,
                                   request::UpdateTask,
                                   request::DeleteTask,
                                   request::CancelTask,
                                   request::TriggerTask,
                                   request::ClearTaskRuns,
                                   request::MoveTask,
                                   request::AbortTaskMove,
                                   request::TaskMoveStep,
                                   request::UploadDaemon,
                                   request::RemoveNode,
                                   request::InitCluster,
                                   request::UpdateNodeDaemon,
                                   request::GetRemoteUpdateSettings,
                                   request::SetRemoteUpdateSettings,
                                   request::GetClusterPreferences,
                                   request::SetClusterPreferences,
                                   request::DaemonSelfUpdateFromUrl,
                                   request::RelayDaemonSelfUpdateFromUrl,
                                   request::ClusterSelfUpdateFromUrl,
                                   request::RelayDaemonRestart,
                                   request::RelayEnableTls,
                                   request::RelayTunnelEnable,
                                   request::SubscribeOutput,
                                   request::UnsubscribeOutput,
                                   request::OpenTerminal,
                                   request::CreateTeam,
                                   request::SpawnWorker,
                                   request::UpdateTeam,
                                   request::ListAgentModels,
                                   request::RelayTeamMessage,
                                   request::ListTeams,
                                   request::GetTeam,
                                   request::GetTeamRoster,
                                   request::GetTeamMessages,
                                   request::DeleteTeam,
                                   request::ReportWorkerResult,
                                   request::Handoff,
                                   request::Assign,
                                   request::TeamMerge,
                                   request::TeamWait,
                                   request::RefreshTeamLeader,
                                   request::GetTeamInbox,
                                   request::AdoptNode,
                                   request::DiscoverNodes,
                                   request::ListProcesses,
                                   request::GetLocalAddresses,
                                   request::ListOsUsers,
                                   request::GetSessionHistory,
                                   request::GetSessionHistoryPage,
                                   request::GetNodeMetricsHistory,
                                   request::ExportSession,
                                   request::UpdateNodeCommands,
                                   request::UpdateNodeDefaults,
                                   request::RunNodeCommand,
                                   request::GetDaemonLog,
                                   request::ListConnectedClients,
                                   request::GetAppLog,
                                   request::GetFrontendDiagnostics,
                                   request::AppLogResponse,
                                   request::FrontendDiagnosticsResponse,
                                   request::Keepalive,
                                   request::ListClientArtifacts,
                                   request::DownloadClientArtifact,
                                   request::SaveSessionFile,
                                   request::ListProjectFiles,
                                   request::ReadProjectFile,
                                   request::ReadProjectFileBinary,
                                   request::ReadProjectFileChunk,
                                   request::GitStatus,
                                   request::GitDiff,
                                   request::GitCommit,
                                   request::GitPush,
                                   request::GitPull,
                                   request::GitStage,
                                   request::GitUnstage,
                                   request::WriteProjectFile,
                                   request::CreateProjectFile,
                                   request::CreateProjectDirectory,
                                   request::MoveProjectEntry,
                                   request::CopyProjectEntry,
                                   request::DeleteProjectEntry,
                                   request::UploadProjectFile,
                                   request::WatchProjectFiles,
                                   request::UnwatchProjectFiles,
                                   request::CreateWorktree,
                                   request::ListWorktrees,
                                   request::RemoveWorktree,
                                   request::ListNotes,
                                   request::ReadNote,
                                   request::ReadNoteBinary,
                                   request::WriteNote,
                                   request::CreateNote,
                                   request::UploadNote,
                                   request::DeleteNote,
                                   request::RenameNote,
                                   request::CopyNote,
                                   request::CreateFolder,
                                   request::SearchNotes,
                                   request::GetNotesSettings,
                                   request::SetNotesSettings,
                                   request::GetOpenRouterSettings,
                                   request::SetOpenRouterSettings,
                                   request::SyncNotes,
                                   request::TestNotesS3,
                                   request::FsList,
                                   request::FsTree,
                                   request::FsReadText,
                                   request::FsReadBinary,
                                   request::FsReadChunk,
                                   request::FsWriteText,
                                   request::FsCreateFile,
                                   request::FsCreateDir,
                                   request::FsMove,
                                   request::FsCopy,
                                   request::FsDelete,
                                   request::FsUpload,
                                   request::ListSshConnections,
                                   request::SaveSshConnection,
                                   request::DeleteSshConnection,
                                   request::ConnectSsh,
                                   request::ListSshCredentials,
                                   request::SaveSshCredential,
                                   request::DeleteSshCredential,
                                   request::ListAgentDocs,
                                   request::SaveAgentDoc,
                                   request::DeleteAgentDoc,
                                   request::DiscoverAgentDocs,
                                   request::GetAgentDocStatus,
                                   request::ApplyAgentDoc,
                                   request::ListAgentAssets,
                                   request::SaveAgentAsset,
                                   request::DeleteAgentAsset,
                                   request::DiscoverAgentAssets,
                                   request::GetAgentAssetStatus,
                                   request::ApplyAgentAssets,
                                   request::Unknown>;
// clang-format on

// A class of its own rather than the alias, so that it can be declared ahead and its name stays
// short in diagnostics and symbols.
struct ClientMessage : ClientMessageVariant {
    using ClientMessageVariant::ClientMessageVariant;
    using ClientMessageVariant::operator=;
};

// Must equal the number of types in `ClientMessageVariant`, with the catch-all counted. Numbering
// from zero, `Auth` is 0 and `Unknown` is 183, so 184 entries cover every variant number. Adding
// one request before `Unknown` moves the catch-all to 184 and needs 185 here, plus a tag at the
// matching place in `client_message_tags`. The constant is also part of that array's type, so the
// declaration and the definition must agree. An initialiser with too many tags does not compile,
// but one with too few leaves empty views at the end, and a tag out of order shifts names without
// any error.
inline constexpr std::size_t client_message_count = 184;

// The wire tags of the requests, indexed by variant number.
extern const std::array<std::string_view, client_message_count> client_message_tags;

// One compact JSON object: "type" first, then the fields in declaration order. Fails, and
// gives no text, when a string of the request is not valid UTF-8: a WebSocket peer must
// refuse such a text frame, so the request is not to be sent.
Result<std::string> serialize(const ClientMessage& m);

// "Auth { token: \"***\", … }", with secret fields shown as "***".
std::string debug_string(const ClientMessage& m);

} // namespace zuvo::protocol
