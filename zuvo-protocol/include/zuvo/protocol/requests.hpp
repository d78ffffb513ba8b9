// Every request a client sends: the `ClientMessage` variant and its writer. Each area's
// request variants live in requests/<area>.hpp.
#pragma once

#include <zuvo/protocol/requests/chat.hpp>
#include <zuvo/protocol/requests/cluster.hpp>
#include <zuvo/protocol/requests/connection.hpp>
#include <zuvo/protocol/requests/daemon_control.hpp>
#include <zuvo/protocol/requests/diagnostics.hpp>
#include <zuvo/protocol/requests/session.hpp>
#include <zuvo/protocol/requests/team.hpp>

#include <string>
#include <variant>

namespace zuvo::protocol {

// Variants in declaration order.
// clang-format off
using ClientMessage = std::variant<request::Auth,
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
                                   request::ExportSession,
                                   request::GetDaemonLog,
                                   request::ListConnectedClients,
                                   request::GetAppLog,
                                   request::GetFrontendDiagnostics>;
// clang-format on

// One compact JSON object: "type" first, then the fields in declaration order.
std::string serialize(const ClientMessage& m);

// "Auth { token: \"***\", … }", with secret fields shown as "***".
std::string debug_string(const ClientMessage& m);

} // namespace zuvo::protocol
