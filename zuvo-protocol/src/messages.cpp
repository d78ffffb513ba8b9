// The server-message envelope: tag table, tag matcher, dispatch to the variant readers.
#include <zuvo/protocol/messages.hpp>

#include <algorithm>
#include <tuple>
#include <type_traits>

namespace zuvo::protocol {

namespace {

constexpr std::array<std::string_view, server_message_tag_count> tag_list{
    "auth_result",                   // 0 AuthResult
    "keepalive_ack",                 // 1 KeepaliveAck
    "session_created",               // 2 SessionCreated
    "chat_list",                     // 3 ChatList
    "chat_created",                  // 4 ChatCreated
    "chat_updated",                  // 5 ChatUpdated
    "chat_deleted",                  // 6 ChatDeleted
    "chat_attachment_statuses",      // 7 ChatAttachmentStatuses
    "chat_design_screens",           // 8 ChatDesignScreens
    "chat_context_listing",          // 9 ChatContextListing
    "chat_context_file",             // 10 ChatContextFile
    "mcp_server_list",               // 11 McpServerList
    "chat_history",                  // 12 ChatHistory
    "session_list",                  // 13 SessionList
    "attached",                      // 14 Attached
    "detached",                      // 15 Detached
    "output",                        // 16 Output
    "pty_resize_boundary",           // 17 PtyResizeBoundary
    "pty_resize_result",             // 18 PtyResizeResult
    "resync_required",               // 19 ResyncRequired
    "session_updated",               // 20 SessionUpdated
    "session_completed",             // 21 SessionCompleted
    "agent_auth_required",           // 22 AgentAuthRequired
    "agent_login_prompt",            // 23 AgentLoginPrompt
    "agent_login_completed",         // 24 AgentLoginCompleted
    "session_killed",                // 25 SessionKilled
    "session_unknown",               // 26 SessionUnknown
    "session_tags_updated",          // 27 SessionTagsUpdated
    "agent_idle",                    // 28 AgentIdle
    "session_claimed",               // 29 SessionClaimed
    "cluster_status",                // 30 ClusterStatus
    "redirect",                      // 31 Redirect
    "cluster_config",                // 32 ClusterConfig
    "cluster_action_ack",            // 33 ClusterActionAck
    "error",                         // 34 Error
    "client_notice",                 // 35 ClientNotice
    "directory_listing",             // 36 DirectoryListing
    "directory_created",             // 37 DirectoryCreated
    "project_created",               // 38 ProjectCreated
    "project_list",                  // 39 ProjectList
    "project_updated",               // 40 ProjectUpdated
    "project_deleted",               // 41 ProjectDeleted
    "task_created",                  // 42 TaskCreated
    "task_list",                     // 43 TaskList
    "notifications",                 // 44 Notifications
    "task_updated",                  // 45 TaskUpdated
    "task_deleted",                  // 46 TaskDeleted
    "task_run_list",                 // 47 TaskRunList
    "task_move_step_result",         // 48 TaskMoveStepResult
    "task_moved",                    // 49 TaskMoved
    "task_move_failed",              // 50 TaskMoveFailed
    "task_move_aborted",             // 51 TaskMoveAborted
    "task_run_updated",              // 52 TaskRunUpdated
    "daemon_update_ack",             // 53 DaemonUpdateAck
    "daemon_restart_ack",            // 54 DaemonRestartAck
    "tls_setup_ack",                 // 55 TlsSetupAck
    "tunnel_setup_ack",              // 56 TunnelSetupAck
    "remote_update_settings",        // 57 RemoteUpdateSettings
    "cluster_preferences",           // 58 ClusterPreferences
    "remote_update_available",       // 59 RemoteUpdateAvailable
    "client_artifact_list",          // 60 ClientArtifactList
    "client_artifact",               // 61 ClientArtifact
    "client_artifact_chunk",         // 62 ClientArtifactChunk
    "client_artifact_error",         // 63 ClientArtifactError
    "terminal_opened",               // 64 TerminalOpened
    "node_command_started",          // 65 NodeCommandStarted
    "node_command_error",            // 66 NodeCommandError
    "team_created",                  // 67 TeamCreated
    "worker_spawned",                // 68 WorkerSpawned
    "team_message",                  // 69 TeamMessage
    "team_list",                     // 70 TeamList
    "team_message_history",          // 71 TeamMessageHistory
    "team_updated",                  // 72 TeamUpdated
    "team_deleted",                  // 73 TeamDeleted
    "worker_result_received",        // 74 WorkerResultReceived
    "agent_model_list",              // 75 AgentModelList
    "handoff_result",                // 76 HandoffResult
    "worker_assigned",               // 77 WorkerAssigned
    "team_message_delivery",         // 78 TeamMessageDelivery
    "team_leader_refresh_scheduled", // 79 TeamLeaderRefreshScheduled
    "team_roster",                   // 80 TeamRoster
    "team_merge_result",             // 81 TeamMergeResult
    "team_wait_result",              // 82 TeamWaitResult
    "team_inbox",                    // 83 TeamInbox
    "process_list",                  // 84 ProcessList
    "local_addresses",               // 85 LocalAddresses
    "os_user_list",                  // 86 OsUserList
    "discovered_nodes",              // 87 DiscoveredNodes
    "session_history",               // 88 SessionHistory
    "session_history_page",          // 89 SessionHistoryPage
    "node_metrics_history",          // 90 NodeMetricsHistory
    "session_export",                // 91 SessionExport
    "daemon_log",                    // 92 DaemonLog
    "client_list",                   // 93 ClientList
    "app_log",                       // 94 AppLog
    "frontend_diagnostics",          // 95 FrontendDiagnostics
    "app_log_request",               // 96 AppLogRequest
    "frontend_diagnostics_request",  // 97 FrontendDiagnosticsRequest
    "leader_changed",                // 98 LeaderChanged
    "session_file_saved",            // 99 SessionFileSaved
    "session_file_error",            // 100 SessionFileError
    "project_file_list",             // 101 ProjectFileList
    "project_file_content",          // 102 ProjectFileContent
    "project_file_binary",           // 103 ProjectFileBinary
    "project_file_chunk",            // 104 ProjectFileChunk
    "project_file_chunk_error",      // 105 ProjectFileChunkError
    "project_file_error",            // 106 ProjectFileError
    "git_status_result",             // 107 GitStatusResult
    "git_diff_result",               // 108 GitDiffResult
    "git_error",                     // 109 GitError
    "git_action_result",             // 110 GitActionResult
    "git_action_error",              // 111 GitActionError
    "worktree_created",              // 112 WorktreeCreated
    "worktree_list",                 // 113 WorktreeList
    "worktree_removed",              // 114 WorktreeRemoved
    "worktree_error",                // 115 WorktreeError
    "agent_event",                   // 116 AgentEvent
    "project_file_saved",            // 117 ProjectFileSaved
    "project_file_write_conflict",   // 118 ProjectFileWriteConflict
    "project_fs_action_result",      // 119 ProjectFsActionResult
    "project_fs_action_error",       // 120 ProjectFsActionError
    "fs_list_result",                // 121 FsListResult
    "fs_tree_result",                // 122 FsTreeResult
    "fs_text_content",               // 123 FsTextContent
    "fs_binary_content",             // 124 FsBinaryContent
    "fs_chunk",                      // 125 FsChunk
    "fs_chunk_error",                // 126 FsChunkError
    "fs_error",                      // 127 FsError
    "fs_saved",                      // 128 FsSaved
    "fs_write_conflict",             // 129 FsWriteConflict
    "fs_action_result",              // 130 FsActionResult
    "fs_action_error",               // 131 FsActionError
    "project_files_changed",         // 132 ProjectFilesChanged
    "note_list",                     // 133 NoteList
    "note_content",                  // 134 NoteContent
    "note_binary",                   // 135 NoteBinary
    "note_saved",                    // 136 NoteSaved
    "note_write_conflict",           // 137 NoteWriteConflict
    "note_action_result",            // 138 NoteActionResult
    "note_search_results",           // 139 NoteSearchResults
    "note_error",                    // 140 NoteError
    "notes_changed",                 // 141 NotesChanged
    "notes_settings",                // 142 NotesSettings
    "notes_settings_error",          // 143 NotesSettingsError
    "open_router_settings",          // 144 OpenRouterSettings
    "notes_sync_result",             // 145 NotesSyncResult
    "notes_s3_test_result",          // 146 NotesS3TestResult
    "ssh_connections",               // 147 SshConnections
    "ssh_connection_saved",          // 148 SshConnectionSaved
    "ssh_connection_deleted",        // 149 SshConnectionDeleted
    "ssh_connected",                 // 150 SshConnected
    "ssh_credentials",               // 151 SshCredentials
    "ssh_credential_saved",          // 152 SshCredentialSaved
    "ssh_credential_deleted",        // 153 SshCredentialDeleted
    "ssh_error",                     // 154 SshError
    "agent_docs",                    // 155 AgentDocs
    "agent_doc_saved",               // 156 AgentDocSaved
    "agent_doc_deleted",             // 157 AgentDocDeleted
    "agent_doc_discovered",          // 158 AgentDocDiscovered
    "agent_doc_status",              // 159 AgentDocStatus
    "agent_doc_applied",             // 160 AgentDocApplied
    "agent_doc_error",               // 161 AgentDocError
    "agent_assets",                  // 162 AgentAssets
    "agent_asset_saved",             // 163 AgentAssetSaved
    "agent_asset_deleted",           // 164 AgentAssetDeleted
    "agent_assets_discovered",       // 165 AgentAssetsDiscovered
    "agent_asset_status",            // 166 AgentAssetStatus
    "agent_assets_applied",          // 167 AgentAssetsApplied
    "agent_asset_error",             // 168 AgentAssetError
};

struct TagEntry {
    std::string_view text;
    std::uint8_t index = 0;
};

constexpr bool tag_less(const TagEntry& a, const TagEntry& b) {
    return a.text.size() != b.text.size() ? a.text.size() < b.text.size() : a.text < b.text;
}

// The tags ordered by length, then content.
constexpr auto sorted_tags = [] {
    std::array<TagEntry, server_message_tag_count> a{};
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = {tag_list[i], static_cast<std::uint8_t>(i)};
    std::sort(a.begin(), a.end(), tag_less);
    return a;
}();

constexpr std::size_t max_tag_length = 29;

// For each length, where its tags begin in `sorted_tags`.
constexpr auto length_start = [] {
    std::array<std::uint8_t, max_tag_length + 2> s{};
    std::size_t j = 0;
    for (std::size_t len = 0; len < s.size(); ++len) {
        while (j < sorted_tags.size() && sorted_tags[j].text.size() < len)
            ++j;
        s[len] = static_cast<std::uint8_t>(j);
    }
    return s;
}();

static_assert(sorted_tags.front().text.size() >= 5 && sorted_tags.back().text.size() <= 29);

// The key of a message's first member that is a list of texts, or none: the parser makes its
// strings for the record as it meets them (EnvelopeHook::text_list_key). A member with a
// second key is left to the tree.
template <class V> constexpr std::string_view text_list_key() {
    std::string_view key;
    apply_fields(
        [&](const auto&... f) {
            auto take = [&]<class T, class M>(const Field<T, M>& field) {
                if (key.empty() && std::is_same_v<M, std::vector<std::string>> &&
                    field.alias.empty())
                    key = field.key;
            };
            (take(f), ...);
            (void)take; // records without fields
        },
        V::fields());
    return key;
}

// Each variant's text list key at its number.
constexpr auto text_list_keys = []<class... A>(std::type_identity<OneOf<A...>>) {
    std::array<std::string_view, unknown_message_index + 1> keys{};
    ((keys[A::index] = text_list_key<A>()), ...);
    return keys;
}(std::type_identity<ServerMessageVariant>{});

static_assert(text_list_keys[89] == "lines" && text_list_keys[12] == "lines");

// Reads the envelope of the top-level value while it is parsed, in document order.
class Envelope final : public EnvelopeHook {
public:
    bool seen_type = false;
    std::size_t index = unknown_message_index;
    std::uint32_t tag_member = UINT32_MAX;

    // With `direct_text_lists`, the message's list of texts is made while parsing.
    explicit Envelope(bool direct_text_lists)
        : EnvelopeHook("type"), direct_text_lists_(direct_text_lists) {}

    std::optional<ReadError> on_watched_key() override {
        if (seen_type)
            return detail::duplicate_field("type");
        seen_type = true;
        return std::nullopt;
    }
    std::optional<ReadError> on_top_value(JsonRef ref) override {
        tag_member = ref.index;
        auto err = take_tag(ref);
        if (direct_text_lists_)
            text_list_key = text_list_keys[index];
        return err;
    }
    std::optional<ReadError> on_first_element(JsonRef ref) override {
        seen_type = true;
        return take_tag(ref);
    }

private:
    std::optional<ReadError> take_tag(JsonRef ref) {
        if (ref.kind() != NodeKind::string)
            return detail::invalid_type(ref, "variant identifier");
        index = match_server_tag(ref.node().text());
        return std::nullopt;
    }

    bool direct_text_lists_;
};

// The variant lists every tag's alternative in ascending index order, the catch-all last.
static_assert(ServerMessageVariant::size == server_message_tag_count + 1);
static_assert([]<class... A>(std::type_identity<OneOf<A...>>) {
    constexpr std::array<std::size_t, sizeof...(A)> index{A::index...};
    for (std::size_t i = 1; i < index.size(); ++i)
        if (index[i - 1] >= index[i])
            return false;
    return index.back() == unknown_message_index;
}(std::type_identity<ServerMessageVariant>{}));

// Each variant's own tag is the table's text at its number.
static_assert([]<class... A>(std::type_identity<OneOf<A...>>) {
    return ((A::index == unknown_message_index || A::tag == tag_list[A::index]) && ...);
}(std::type_identity<ServerMessageVariant>{}));

// Each variant's reader at its number; every tag of the table has its variant.
const std::array<detail::MessageReader, unknown_message_index + 1> readers =
    []<class... A>(std::type_identity<OneOf<A...>>) {
        std::array<detail::MessageReader, unknown_message_index + 1> r{};
        ((r[A::index] = &detail::read_message_body<A>), ...);
        return r;
    }(std::type_identity<ServerMessageVariant>{});

} // namespace

const std::array<std::string_view, server_message_tag_count> server_message_tags = tag_list;

std::size_t match_server_tag(std::string_view tag) {
    if (tag.size() > max_tag_length)
        return unknown_message_index;
    // The tags of one length are few (at most 15): compared in turn, a word at a time.
    const auto* first = sorted_tags.begin() + length_start[tag.size()];
    const auto* last = sorted_tags.begin() + length_start[tag.size() + 1];
    for (const auto* it = first; it != last; ++it)
        if (detail::same_bytes(it->text.data(), tag.data(), tag.size()))
            return it->index;
    return unknown_message_index;
}

std::size_t message_index(const ServerMessage& m) {
    // Ascending numbers ending at the catch-all's are the positions themselves.
    return m.index();
}

namespace {

// The tree of the thread's last message, kept so that the next one reuses its storage, and
// the parser that filled it.
struct ReaderTree {
    JsonTree tree;
    TreeParser parser;
    bool busy = false; // a message read while reading another gets a tree of its own
};
thread_local ReaderTree reader_tree;

// Above this, a tree lets go of its storage once the message is read rather than keep it for
// the next.
constexpr std::size_t max_retained_bytes = 1 << 20;

// Lends the thread's tree for one message (the next parse empties it), or a tree of its own
// while the thread's is in use.
class TreeLoan {
public:
    TreeLoan() : state_(reader_tree) {
        if (state_.busy)
            own_.emplace();
        else
            state_.busy = true;
    }
    ~TreeLoan() {
        if (own_)
            return;
        if (state_.tree.retained_bytes() > max_retained_bytes)
            state_.tree = JsonTree();
        state_.busy = false;
    }
    TreeLoan(const TreeLoan&) = delete;
    TreeLoan& operator=(const TreeLoan&) = delete;
    JsonTree& tree() { return own_ ? *own_ : state_.tree; }
    std::optional<ReadError> parse(std::string_view text, std::size_t& consumed,
                                   EnvelopeHook* hook) {
        if (own_)
            return parse_json_into(*own_, text, consumed, hook);
        return state_.parser.parse(state_.tree, text, consumed, hook);
    }

private:
    ReaderTree& state_;
    std::optional<JsonTree> own_;
};

} // namespace

template <> Result<ServerMessage> from_str<ServerMessage>(std::string_view text) {
    return detail::read_server_message(text, true);
}

Result<ServerMessage> detail::read_server_message(std::string_view text, bool direct_text_lists) {
    std::size_t consumed = 0;
    Envelope envelope(direct_text_lists);
    TreeLoan loan;
    JsonTree& tree = loan.tree();
    if (auto e = loan.parse(text, consumed, &envelope))
        return std::move(*e);
    const JsonRef top{&tree, 0};
    auto with_position = [&](ReadError e) {
        e.message += position_suffix(text, consumed == 0 ? 0 : consumed - 1);
        return e;
    };
    if (top.kind() != NodeKind::object && top.kind() != NodeKind::array)
        return with_position(detail::invalid_type(top, "internally tagged enum ServerMessage"));
    if (!envelope.seen_type)
        return with_position(detail::missing_field("type"));

    const detail::MessageBody body{top, top.kind() == NodeKind::array, envelope.tag_member};
    // An error of the body comes before trailing characters. Without any, the message is read
    // straight into the result, so the large variant is never moved.
    if (auto e = check_trailing(text, consumed)) {
        auto message = readers[envelope.index](body);
        if (!message)
            return message;
        return *e;
    }
    return readers[envelope.index](body);
}

std::string debug_string(const ServerMessage& m) {
    return visit(
        [](const auto& v) { return protocol::debug_string<std::remove_cvref_t<decltype(v)>>(v); },
        m);
}

} // namespace zuvo::protocol
