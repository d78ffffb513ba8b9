// Every message a daemon sends: the `ServerMessage` variant, its tag matcher and its reader.
// Each area's variants live in messages/<area>.hpp; a tag that names no variant reads as
// `Unknown`.
#pragma once

#include <zuvo/protocol/messages/agent_docs.hpp>
#include <zuvo/protocol/messages/agent_login.hpp>
#include <zuvo/protocol/messages/chat.hpp>
#include <zuvo/protocol/messages/cluster.hpp>
#include <zuvo/protocol/messages/daemon_control.hpp>
#include <zuvo/protocol/messages/files.hpp>
#include <zuvo/protocol/messages/git.hpp>
#include <zuvo/protocol/messages/node.hpp>
#include <zuvo/protocol/messages/notes.hpp>
#include <zuvo/protocol/messages/projects.hpp>
#include <zuvo/protocol/messages/session.hpp>
#include <zuvo/protocol/messages/ssh.hpp>
#include <zuvo/protocol/messages/tasks.hpp>
#include <zuvo/protocol/messages/team.hpp>
#include <zuvo/protocol/messages/terminal.hpp>
#include <zuvo/protocol/one_of.hpp>
#include <zuvo/protocol/wire.hpp>

#include <array>
#include <string_view>

namespace zuvo::protocol {

namespace msg {

// Tells that the notes of the cluster changed; carries nothing.
struct NotesChanged {
    // The variant's position in ServerMessageVariant, counted from zero: AuthResult is 0,
    // NoteError is 140 and this one is 141. It is written by hand and has to agree with the list,
    // so inserting or removing a variant above it means changing this number and that of every
    // variant after it. The same number is the slot of this tag in `server_message_tags`.
    static constexpr std::size_t index = 141;
    // The wire text that selects this variant. match_server_tag compares exactly and with case, so
    // "notes_changed" gives 141 while "Notes_Changed" or "notes-changed" gives 169 and the message
    // reads as `Unknown`. A changed spelling here would therefore not show up as a read error; the
    // notification would just stop arriving as this type.
    static constexpr std::string_view tag = "notes_changed";
    // The name carries the "ServerMessage::" prefix, unlike the plain records such as FsEntry that
    // are nested inside messages. The third argument, which FsEntry and GitChange set because
    // trailing fields may be left off their array form, keeps its default here: with no fields
    // there is nothing to leave off.
    static constexpr RecordInfo record_info{"ServerMessage::NotesChanged", true};
    // The list is empty but still declared, since this record goes through the same generic
    // description as those with data. A member added to the struct later also needs an entry here,
    // as FsEntry does with req, opt or dflt; without one the member would stay at its default
    // value whatever the daemon sent.
    static constexpr auto fields() { return FieldList<>{}; }
    // With no data members the defaulted comparison is true for any two values. Equality therefore
    // tells only that both are this variant, not that they report the same change; code that must
    // notice two notifications in a row has to count them as they arrive rather than compare them.
    friend bool operator==(const NotesChanged&, const NotesChanged&) = default;
};

// Any tag this client does not know; keeps nothing of the message.
struct Unknown {
    // One past the last known variant: AgentAssetError is 168, so this is 169, the same value as
    // `unknown_message_index`. Because `Unknown` stays last, a new variant placed before it pushes
    // this number up by one, and both constants below have to rise with it.
    static constexpr std::size_t index = 169;
    // This is no entry of the tag table: `server_message_tags` holds slots 0 to 168, and this
    // variant's number lies just past them. The variant is chosen because the match failed, not
    // because some text equals this member. The text that failed to match is not stored here
    // either, so a caller that wants to log it must take it from the frame.
    static constexpr std::string_view tag = "";
    // Described like any other variant, so that a message with an unfamiliar tag can travel
    // through the same Result<ServerMessage> as the rest. Such a message comes back as a value and
    // not as a ReadError, so callers have to handle this alternative themselves; checking the
    // result for an error does not reveal it.
    static constexpr RecordInfo record_info{"ServerMessage::Unknown", true};
    // No member is declared, so nothing the message carried can be recovered from the record after
    // reading.
    static constexpr auto fields() { return FieldList<>{}; }
    // Any two values are equal, even when they came from messages with different tags and
    // contents. Comparing messages thus cannot tell one unfamiliar message from another.
    friend bool operator==(const Unknown&, const Unknown&) = default;
};

} // namespace msg

// Variants in declaration order; `Unknown` is always last.
// clang-format off
using ServerMessageVariant = OneOf<msg::AuthResult, //
                                   msg::KeepaliveAck,
                                   msg::SessionCreated,
                                   msg::ChatList,
                                   msg::ChatCreated,
                                   msg::ChatUpdated,
                                   msg::ChatDeleted,
                                   msg::ChatAttachmentStatuses,
                                   msg::ChatDesignScreens,
                                   msg::ChatContextListing,
                                   msg::ChatContextFile,
                                   msg::McpServerList,
                                   msg::ChatHistory,
                                   msg::SessionList,
                                   msg::Attached,
                                   msg::Detached,
                                   msg::Output,
                                   msg::PtyResizeBoundary,
                                   msg::PtyResizeResult,
                                   msg::ResyncRequired,
                                   msg::SessionUpdated,
                                   msg::SessionCompleted,
                                   msg::AgentAuthRequired,
                                   msg::AgentLoginPrompt,
                                   msg::AgentLoginCompleted,
                                   msg::SessionKilled,
                                   msg::SessionUnknown,
                                   msg::SessionTagsUpdated,
                                   msg::AgentIdle,
                                   msg::SessionClaimed,
                                   msg::ClusterStatus,
                                   msg::Redirect,
                                   msg::ClusterConfig,
                                   msg::ClusterActionAck,
                                   msg::Error,
                                   msg::ClientNotice,
                                   msg::DirectoryListing,
                                   msg::DirectoryCreated,
                                   msg::ProjectCreated,
                                   msg::ProjectList,
                                   msg::ProjectUpdated,
                                   msg::ProjectDeleted,
                                   msg::TaskCreated,
                                   msg::TaskList,
                                   msg::Notifications,
                                   msg::TaskUpdated,
                                   msg::TaskDeleted,
                                   msg::TaskRunList,
                                   msg::TaskMoveStepResult,
                                   msg::TaskMoved,
                                   msg::TaskMoveFailed,
                                   msg::TaskMoveAborted,
                                   msg::TaskRunUpdated,
                                   msg::DaemonUpdateAck,
                                   msg::DaemonRestartAck,
                                   msg::TlsSetupAck,
                                   msg::TunnelSetupAck,
                                   msg::RemoteUpdateSettings,
                                   msg::ClusterPreferences,
                                   msg::RemoteUpdateAvailable,
                                   msg::ClientArtifactList,
                                   msg::ClientArtifact,
                                   msg::ClientArtifactChunk,
                                   msg::ClientArtifactError,
                                   msg::TerminalOpened,
                                   msg::NodeCommandStarted,
                                   msg::NodeCommandError,
                                   msg::TeamCreated,
                                   msg::WorkerSpawned,
                                   msg::TeamMessage,
                                   msg::TeamList,
                                   msg::TeamMessageHistory,
                                   msg::TeamUpdated,
                                   msg::TeamDeleted,
                                   msg::WorkerResultReceived,
                                   msg::AgentModelList,
                                   msg::HandoffResult,
                                   msg::WorkerAssigned,
                                   msg::TeamMessageDelivery,
                                   msg::TeamLeaderRefreshScheduled,
                                   msg::TeamRoster,
                                   msg::TeamMergeResult,
                                   msg::TeamWaitResult,
                                   msg::TeamInbox,
                                   msg::ProcessList,
                                   msg::LocalAddresses,
                                   msg::OsUserList,
                                   msg::DiscoveredNodes,
                                   msg::SessionHistory,
                                   msg::SessionHistoryPage,
                                   msg::NodeMetricsHistory,
                                   msg::SessionExport,
                                   msg::DaemonLog,
                                   msg::ClientList,
                                   msg::AppLog,
                                   msg::FrontendDiagnostics,
                                   msg::AppLogRequest,
                                   msg::FrontendDiagnosticsRequest,
                                   msg::LeaderChanged,
                                   msg::SessionFileSaved,
                                   msg::SessionFileError,
                                   msg::ProjectFileList,
                                   msg::ProjectFileContent,
                                   msg::ProjectFileBinary,
                                   msg::ProjectFileChunk,
                                   msg::ProjectFileChunkError,
                                   msg::ProjectFileError,
                                   msg::GitStatusResult,
                                   msg::GitDiffResult,
                                   msg::GitError,
                                   msg::GitActionResult,
                                   msg::GitActionError,
                                   msg::WorktreeCreated,
                                   msg::WorktreeList,
                                   msg::WorktreeRemoved,
                                   msg::WorktreeError,
                                   msg::AgentEvent,
                                   msg::ProjectFileSaved,
                                   msg::ProjectFileWriteConflict,
                                   msg::ProjectFsActionResult,
                                   msg::ProjectFsActionError,
                                   msg::FsListResult,
                                   msg::FsTreeResult,
                                   msg::FsTextContent,
                                   msg::FsBinaryContent,
                                   msg::FsChunk,
                                   msg::FsChunkError,
                                   msg::FsError,
                                   msg::FsSaved,
                                   msg::FsWriteConflict,
                                   msg::FsActionResult,
                                   msg::FsActionError,
                                   msg::ProjectFilesChanged,
                                   msg::NoteList,
                                   msg::NoteContent,
                                   msg::NoteBinary,
                                   msg::NoteSaved,
                                   msg::NoteWriteConflict,
                                   msg::NoteActionResult,
                                   msg::NoteSearchResults,
                                   msg::NoteError,
                                   msg::NotesChanged,
                                   msg::NotesSettings,
                                   msg::NotesSettingsError,
                                   msg::OpenRouterSettings,
                                   msg::NotesSyncResult,
                                   msg::NotesS3TestResult,
                                   msg::SshConnections,
                                   msg::SshConnectionSaved,
                                   msg::SshConnectionDeleted,
                                   msg::SshConnected,
                                   msg::SshCredentials,
                                   msg::SshCredentialSaved,
                                   msg::SshCredentialDeleted,
                                   msg::SshError,
                                   msg::AgentDocs,
                                   msg::AgentDocSaved,
                                   msg::AgentDocDeleted,
                                   msg::AgentDocDiscovered,
                                   msg::AgentDocStatus,
                                   msg::AgentDocApplied,
                                   msg::AgentDocError,
                                   msg::AgentAssets,
                                   msg::AgentAssetSaved,
                                   msg::AgentAssetDeleted,
                                   msg::AgentAssetsDiscovered,
                                   msg::AgentAssetStatus,
                                   msg::AgentAssetsApplied,
                                   msg::AgentAssetError,
                                   msg::Unknown>;
// clang-format on

// A class of its own rather than the alias, so that it can be declared ahead and its name stays
// short in diagnostics and symbols.
struct ServerMessage : ServerMessageVariant {
    using ServerMessageVariant::ServerMessageVariant;
    using ServerMessageVariant::operator=;
};

// Counts the variants that have a wire tag, numbered 0 to 168, and leaves out `Unknown`; the OneOf
// list is one longer, at 170. It also fixes the size of `server_message_tags`. If it grows without
// a new text in the table's initializer, std::array fills the last slot with an empty view and the
// compiler does not object, whereas one text too many fails to compile.
inline constexpr std::size_t server_message_tag_count = 169;
// Equal to the tag count because numbering starts at zero, which makes it the first index outside
// `server_message_tags`. A result of match_server_tag or message_index must be compared with it
// before it is used to look up a tag: 141 finds "notes_changed", but 169 would read past the end
// of the array.
inline constexpr std::size_t unknown_message_index = 169;

// The wire tags, indexed by variant number.
extern const std::array<std::string_view, server_message_tag_count> server_message_tags;

// Exact, case-sensitive match of a tag text; any other text gives `unknown_message_index`.
std::size_t match_server_tag(std::string_view tag);

// The variant number of a message (`unknown_message_index` for `Unknown`).
std::size_t message_index(const ServerMessage& m);

// Reads the text of one frame. Envelope errors carry " at line L column C"; errors in a
// variant's fields carry no position.
template <> Result<ServerMessage> from_str<ServerMessage>(std::string_view text);

// "AuthResult { success: true, … }", with secret fields shown as "***".
std::string debug_string(const ServerMessage& m);

namespace detail {

// The members (object form, without the tag member) or elements (array form, after the tag)
// of a message, as one variant's reader sees them.
struct MessageBody {
    // The whole message value, tag included, not a view of the fields alone. JsonRef is a bare
    // tree pointer and a node index, so the tree must stay alive and must not be cleared or parsed
    // into again until the variant's reader has returned.
    JsonRef container;
    // Picks the reader in read_message_body. When true, fill_record_array starts at element 1,
    // because element 0 is the tag: in ["notes_changed"] nothing is left for fields. When false,
    // fill_record_object gets the container together with `tag_member`.
    bool array_form = false;
    // Used for the object form only, where it is handed to fill_record_object so that the tag is
    // kept apart from the variant's own members. The array form never looks at it, since the tag's
    // place is fixed there, and it can keep this default, the largest 32-bit value. Code that
    // builds an object-form body should set it to the tag it found.
    std::uint32_t tag_member = UINT32_MAX;
};

using MessageReader = Result<ServerMessage> (*)(const MessageBody&);

// Defined in message_reader.hpp and instantiated once per variant in its area's source.
template <class V> Result<ServerMessage> read_message_body(const MessageBody& body);

// The reader behind from_str<ServerMessage>, which passes true. With `direct_text_lists` the
// strings of a message's top-level list of texts are made while the text is parsed, instead of
// passing through the tree; both ways give the same message or the same error.
Result<ServerMessage> read_server_message(std::string_view text, bool direct_text_lists);

} // namespace detail

} // namespace zuvo::protocol
