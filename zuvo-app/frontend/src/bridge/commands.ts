// Generated from the app's command table by zuvo-app-commands-ts: do not edit.
// `make commands-ts` writes it again; building the app fails while it is out of date.

// Each command's arguments as the app reads them: a key marked `?` may be left out or
// null.
export interface CommandArgs {
  abort_task_move: {
    operationId: string
    sourceNodeId: string
    targetNodeId: string
  }
  adopt_node: {
    remoteIp: string
    remotePort: number
    remoteToken: string
    remoteDisplayName?: string | null
    ourClusterToken?: string | null
    ourPeers: string[]
    ourAdvertiseAddress?: string | null
    peerPort?: number | null
  }
  adopt_session: {
    pid: number
    name?: string | null
    workingDir?: string | null
  }
  agent_assets_apply: {
    ids: string[]
    nodeId?: string | null
  }
  agent_assets_delete: {
    id: string
  }
  agent_assets_discover: {
    scope: AgentDocScope
    nodeId?: string | null
  }
  agent_assets_list: Record<string, never>
  agent_assets_save: {
    scope: AgentDocScope
    kind: AgentAssetKind
    relPath: string
    content: string
  }
  agent_assets_status: {
    scope: AgentDocScope
    nodeId?: string | null
  }
  agent_docs_apply: {
    docId: string
    targets?: string[] | null
    nodeId?: string | null
  }
  agent_docs_delete: {
    id: string
  }
  agent_docs_discover: {
    scope: AgentDocScope
    nodeId?: string | null
  }
  agent_docs_list: Record<string, never>
  agent_docs_save: {
    doc: AgentDocRecord
  }
  agent_docs_status: {
    docId: string
    nodeId?: string | null
  }
  allow_plain_secrets: {
    address: string
  }
  apply_client_update: {
    path: string
    confirmedUnsigned?: string | null
  }
  attach_session: {
    sessionId: string
  }
  cancel_task: {
    taskId: string
    nodeId?: string | null
  }
  chat_add_attachments: {
    chatId: string
    items: ChatAttachmentInput[]
  }
  chat_approve_permissions: {
    chatId: string
    requestIds: string[]
    answers?: Record<string, Record<string, string>> | null
  }
  chat_attachment_statuses: {
    chatId: string
    refresh: boolean
  }
  chat_create: {
    title: string
    projectId?: string | null
    provider: AgentProvider
    settings: ChatSettings
    workspaceKind: ChatWorkspaceKind
    workspaceDir?: string | null
    attachments?: ChatAttachmentInput[] | null
  }
  chat_delete: {
    chatId: string
  }
  chat_design_screens: {
    chatId: string
  }
  chat_list: Record<string, never>
  chat_open: {
    chatId: string
  }
  chat_remove_attachments: {
    chatId: string
    attachmentIds: string[]
  }
  chat_rename: {
    chatId: string
    title: string
  }
  chat_send: {
    chatId: string
    text: string
    linkedNotes: string[]
    files: ChatFileUploadInput[]
  }
  chat_stop: {
    chatId: string
  }
  chat_update_settings: {
    chatId: string
    settings: ChatSettings
  }
  check_local_daemon_update: {
    manifestUrl: string
    token?: string | null
  }
  check_remote_manifest: {
    manifestUrl: string
    token?: string | null
  }
  claim_session: {
    sessionId: string
    force: boolean
    reclaimConnectionIds: string[]
  }
  clear_app_log: Record<string, never>
  clear_task_runs: {
    taskId: string
    nodeId?: string | null
  }
  close_session: {
    sessionId: string
  }
  cluster_status: Record<string, never>
  cluster_update_all_from_url: {
    manifestUrl?: string | null
    token?: string | null
    refreshArtifacts: boolean
  }
  connect: {
    addresses: string[]
    token: string
    useTls?: boolean | null
    profileName?: string | null
    peerNodes?: PeerNodeArg[] | null
    preferredAddressCount?: number | null
    preferredPeerCount?: number | null
  }
  copy_note: {
    from: string
    to: string
    requestId: string
    nodeId?: string | null
  }
  copy_project_entry: {
    projectId: string
    from: string
    to: string
    requestId: string
  }
  create_folder: {
    path: string
    requestId: string
    nodeId?: string | null
  }
  create_note: {
    path: string
    requestId: string
    nodeId?: string | null
  }
  create_project: {
    name: string
    workingDir: string
    description?: string | null
    nodeId?: string | null
    runAsUsers?: Record<string, string> | null
    defaultShell?: string | null
  }
  create_project_directory: {
    projectId: string
    path: string
    requestId: string
  }
  create_project_file: {
    projectId: string
    path: string
    requestId: string
  }
  create_task: {
    name?: string | null
    executor: TaskExecutor
    workingDir: string
    schedule: TaskSchedule
    projectId?: string | null
    env?: Record<string, string> | null
    timeoutSeconds?: number | null
    maxRetries?: number | null
    retryDelaySeconds?: number | null
    notifyOnSuccess?: boolean | null
    notifyOnFailure?: boolean | null
    nodeId?: string | null
  }
  create_team: {
    name: string
    workingDir: string
    arguments?: string[] | null
    projectId?: string | null
    agent?: TeamAgent | null
    permissionMode?: string | null
    nodeId?: string | null
  }
  daemon_status: Record<string, never>
  daemon_update_from_url: {
    manifestUrl: string
    token?: string | null
    refreshArtifacts: boolean
  }
  delete_note: {
    path: string
    requestId: string
    nodeId?: string | null
  }
  delete_profile: {
    name: string
  }
  delete_project: {
    projectId: string
  }
  delete_project_entry: {
    projectId: string
    path: string
    requestId: string
  }
  delete_task: {
    taskId: string
    nodeId?: string | null
  }
  delete_team: {
    teamId: string
  }
  detach_session: {
    sessionId: string
  }
  disconnect: Record<string, never>
  discover_nodes: Record<string, never>
  download_client_artifact_http: {
    baseUrl: string
    token: string
    kind: string
    platform: string
    expectedSha256: string
    filename: string
  }
  download_client_artifact_ws: {
    kind: string
    platform: string
  }
  download_project_file_to_downloads: {
    projectId: string
    srcPath: string
    filename: string
  }
  download_project_file_to_path: {
    projectId: string
    srcPath: string
    destPath: string
  }
  export_session: {
    sessionId: string
  }
  find_claude_processes: Record<string, never>
  focus_main_window: Record<string, never>
  forget_project_usage: {
    projectId: string
  }
  fs_copy: {
    from: string
    to: string
    requestId: string
    nodeId?: string | null
  }
  fs_create_dir: {
    path: string
    requestId: string
    nodeId?: string | null
  }
  fs_create_file: {
    path: string
    requestId: string
    nodeId?: string | null
  }
  fs_delete: {
    path: string
    requestId: string
    nodeId?: string | null
  }
  fs_download_to_downloads: {
    srcPath: string
    filename: string
    nodeId?: string | null
  }
  fs_download_to_path: {
    srcPath: string
    destPath: string
    nodeId?: string | null
  }
  fs_list: {
    path?: string | null
    nodeId?: string | null
  }
  fs_move: {
    from: string
    to: string
    requestId: string
    nodeId?: string | null
  }
  fs_read_binary: {
    path: string
    nodeId?: string | null
  }
  fs_read_text: {
    path: string
    nodeId?: string | null
  }
  fs_upload: {
    path: string
    dataBase64: string
    requestId: string
    nodeId?: string | null
  }
  fs_write_text: {
    path: string
    content: string
    baseSha256?: string | null
    nodeId?: string | null
  }
  get_active_connection_info: Record<string, never>
  get_app_artifact_kind: Record<string, never>
  get_app_build_date: Record<string, never>
  get_app_platform: Record<string, never>
  get_app_version: Record<string, never>
  get_cluster_config: Record<string, never>
  get_connection_state: Record<string, never>
  get_daemon_log: {
    lines?: number | null
    nodeId?: string | null
  }
  get_local_addresses: Record<string, never>
  get_local_daemon_config: Record<string, never>
  get_notes_settings: {
    nodeId?: string | null
  }
  get_openrouter_settings: Record<string, never>
  get_profiles: Record<string, never>
  get_session_history: {
    sessionId: string
    limit?: number | null
    clientCols?: number | null
    tailRows?: number | null
  }
  get_session_history_page: {
    sessionId: string
    clientCols?: number | null
    generation: number
    beforeRow: number
    maxRows: number
  }
  get_task: {
    taskId: string
    nodeId?: string | null
  }
  get_team: {
    teamId: string
  }
  get_team_messages: {
    teamId: string
  }
  git_commit: {
    projectId: string
    message: string
  }
  git_diff: {
    projectId: string
    path: string
    staged: boolean
  }
  git_pull: {
    projectId: string
  }
  git_push: {
    projectId: string
  }
  git_stage: {
    projectId: string
    paths: string[]
  }
  git_status: {
    projectId: string
  }
  git_unstage: {
    projectId: string
    paths: string[]
  }
  install_daemon: {
    name?: string | null
    port?: number | null
    bind?: string | null
    userSecret?: string | null
  }
  is_connected: Record<string, never>
  join_local_to_cluster: {
    localIp: string
    clusterToken: string
    remotePeers: string[]
  }
  kill_session: {
    sessionId: string
  }
  list_agent_models: {
    provider?: string | null
    refresh?: boolean | null
  }
  list_directory: {
    path: string
    nodeAddress?: string | null
  }
  list_notes: {
    nodeId?: string | null
  }
  list_os_users: {
    nodeId?: string | null
  }
  list_project_files: {
    projectId: string
    path?: string | null
  }
  list_projects: Record<string, never>
  list_sessions: Record<string, never>
  list_task_runs: {
    taskId: string
    nodeId?: string | null
  }
  list_tasks: Record<string, never>
  list_teams: Record<string, never>
  load_project_command_usage: {
    projectId: string
  }
  load_project_runners: {
    projectId: string
  }
  load_project_usage: Record<string, never>
  mcp_servers_list: {
    workingDir?: string | null
  }
  move_project_entry: {
    projectId: string
    from: string
    to: string
    requestId: string
  }
  move_task: {
    operationId: string
    taskId: string
    sourceNodeId: string
    targetNodeId: string
    destinationProjectId?: string | null
    destinationWorkingDir: string
  }
  new_session: {
    workingDir: string
    mode: string
    name?: string | null
    arguments?: string[] | null
    command?: string | null
    projectId?: string | null
    runAsUser?: string | null
    nodeId?: string | null
    cols?: number | null
    rows?: number | null
    provider?: string | null
    resumeId?: string | null
    hidden?: boolean | null
    tags?: string[] | null
  }
  open_config_folder: Record<string, never>
  open_log_folder: Record<string, never>
  open_session: {
    sessionId: string
  }
  probe_connection: {
    timeoutMs: number
  }
  read_app_log: {
    limit?: number | null
  }
  read_note: {
    path: string
    nodeId?: string | null
  }
  read_note_binary: {
    path: string
    nodeId?: string | null
  }
  read_project_file: {
    projectId: string
    path: string
  }
  read_project_file_binary: {
    projectId: string
    path: string
  }
  record_project_usage: {
    projectId: string
  }
  relay_daemon_restart: {
    targetNodeId: string
  }
  relay_daemon_self_update_from_url: {
    targetNodeId: string
    manifestUrl: string
    token?: string | null
    refreshArtifacts: boolean
  }
  relay_enable_tls: {
    targetNodeId: string
    tailscaleName?: string | null
  }
  relay_team_message: {
    teamId: string
    fromSessionId: string
    toSessionId?: string | null
    payload: string
  }
  relay_tunnel_enable: {
    enabled: boolean
  }
  remove_node: {
    nodeId: string
  }
  rename_node: {
    nodeId: string
    name: string
  }
  rename_note: {
    from: string
    to: string
    requestId: string
    nodeId?: string | null
  }
  rename_profile: {
    oldName: string
    newName: string
  }
  rename_session: {
    sessionId: string
    name: string
  }
  report_worker_result: {
    teamId: string
    workerSessionId: string
    success: boolean
    result?: string | null
  }
  request_client_artifact_list: Record<string, never>
  request_cluster_preferences: Record<string, never>
  request_remote_update_settings: Record<string, never>
  resize_pty: {
    sessionId: string
    requestId: string
    rows: number
    cols: number
  }
  restart_daemon: Record<string, never>
  run_node_command: {
    nodeId: string
    commandName: string
  }
  save_client_artifact: {
    dataB64: string
    sha256: string
    filename: string
  }
  save_cluster_preferences: {
    preferences: ClusterPreferences
  }
  save_file_to_disk: {
    path: string
    dataBase64: string
  }
  save_local_tool_profile: Record<string, never>
  save_profile: {
    profile: ConnectionProfile
  }
  save_project_command_usage: {
    projectId: string
    entries: ProjectCommandUsageEntry[]
  }
  save_project_runners: {
    projectId: string
    entries: ProjectRunnerEntry[]
  }
  save_remote_update_settings: {
    settings: RemoteUpdateSettings
  }
  save_session_file: {
    sessionId: string
    filename: string
    dataBase64: string
  }
  save_session_host_file: {
    sessionId: string
    hostPath: string
  }
  scan_for_daemons: Record<string, never>
  search_notes: {
    query: string
    requestId: string
    nodeId?: string | null
  }
  send_frontend_diagnostics_response: {
    requestId: string
    lines: string[]
    error?: string | null
  }
  send_input: {
    sessionId: string
    input: string
  }
  send_pty_input: {
    sessionId: string
    data: string
  }
  set_notes_settings: {
    enabled: boolean
    localDir: string
    user: string
    bucket: string
    endpoint: string
    region: string
    accessKey?: string | null
    secretKey?: string | null
    syncIntervalSecs: number
    nodeId?: string | null
  }
  set_openrouter_settings: {
    apiKey?: string | null
  }
  show_native_notification: {
    title: string
    body: string
    target: string
    silent: boolean
  }
  spawn_worker: {
    teamId: string
    workingDir: string
    arguments?: string[] | null
    name?: string | null
    agent?: TeamAgent | null
    role?: string | null
    tier?: string | null
  }
  ssh_connect: {
    id: string
    nodeId?: string | null
  }
  ssh_delete: {
    id: string
    nodeId?: string | null
  }
  ssh_delete_credential: {
    id: string
    nodeId?: string | null
  }
  ssh_list: {
    nodeId?: string | null
  }
  ssh_list_credentials: {
    nodeId?: string | null
  }
  ssh_save: {
    connection: SshConnection
    password?: string | null
    passphrase?: string | null
    privateKey?: string | null
    nodeId?: string | null
  }
  ssh_save_credential: {
    credential: SshCredential
    secret?: string | null
    passphrase?: string | null
    nodeId?: string | null
  }
  stage_clipboard_file: {
    name: string
    dataBase64: string
  }
  staged_artifact_path: {
    filename: string
    expectedSha256: string
  }
  start_daemon: Record<string, never>
  stop_daemon: Record<string, never>
  subscribe_output: {
    sessionId: string
    fromSeq?: number | null
  }
  sync_notes: {
    direction: string
    nodeId?: string | null
  }
  tag_session: {
    sessionId: string
    tags: string[]
  }
  test_notes_s3: {
    nodeId?: string | null
  }
  trigger_sync: Record<string, never>
  trigger_task: {
    taskId: string
    nodeId?: string | null
  }
  uninstall_daemon: Record<string, never>
  unsubscribe_output: {
    sessionId: string
  }
  unwatch_project_files: {
    projectId: string
  }
  update_app_from_url: {
    manifestUrl: string
    token?: string | null
  }
  update_cluster_config: {
    peers?: string[] | null
    advertiseAddresses?: string[] | null
    userSecret?: string | null
    defaultPtyShell?: string | null
    defaultSessionUser?: string | null
    keyboardShortcuts?: Record<string, string> | null
    tunnelEnabled?: boolean | null
  }
  update_local_daemon_config: {
    displayName?: string | null
    userSecret?: string | null
    port?: number | null
    bind?: string | null
    defaultPtyShell?: string | null
    defaultSessionUser?: string | null
    persistentSessions?: boolean | null
    removeUserSecret?: boolean | null
  }
  update_local_daemon_from_url: {
    manifestUrl: string
    token?: string | null
    confirmedUnsigned?: Record<string, string> | null
  }
  update_node_commands: {
    nodeId: string
    commands: unknown[]
  }
  update_node_defaults: {
    nodeId: string
    defaultPtyShell?: string | null
    defaultSessionUser?: string | null
  }
  update_project: {
    projectId: string
    name?: string | null
    workingDir?: string | null
    description?: string | null
    nodeId?: string | null
    runAsUsers?: Record<string, string> | null
    defaultShell?: string | null
  }
  update_task: {
    taskId: string
    name?: string | null
    executor?: TaskExecutor | null
    workingDir?: string | null
    schedule?: TaskSchedule | null
    projectId?: string | null
    env?: Record<string, string> | null
    timeoutSeconds?: number | null
    maxRetries?: number | null
    retryDelaySeconds?: number | null
    notifyOnSuccess?: boolean | null
    notifyOnFailure?: boolean | null
    nodeId?: string | null
  }
  update_team: {
    teamId: string
    name?: string | null
    leaderInstructions?: string | null
    workerInstructions?: string | null
    permissionMode?: string | null
    summary?: string | null
  }
  upload_host_file: {
    projectId: string
    path: string
    hostPath: string
    requestId: string
  }
  upload_note: {
    path: string
    dataBase64: string
    requestId: string
    nodeId?: string | null
  }
  upload_project_file: {
    projectId: string
    path: string
    dataBase64: string
    requestId: string
  }
  vouch_for_staged_update: {
    path: string
    manifestUrl?: string | null
    token?: string | null
  }
  watch_project_files: {
    projectId: string
  }
  write_note: {
    path: string
    content: string
    baseSha256?: string | null
    nodeId?: string | null
  }
  write_project_file: {
    projectId: string
    path: string
    content: string
    baseSha256?: string | null
  }
}

export type AgentAssetKind = 'skill' | 'agent' | 'command'

export interface AgentDocRecord {
  id: string
  scope: AgentDocScope
  targets: AgentDocTarget[]
  created_at: string
  updated_at: string
}

export type AgentDocScope =
  | {
    kind: 'user'
  }
  | {
    kind: 'project'
    project_id: string
  }

export interface AgentDocTarget {
  key: string
  rel_path: string
  content: string
  enabled: boolean
}

export type AgentProvider = 'claude' | 'codex' | 'open_code' | 'open_router'

export interface ChatAttachmentInput {
  node_id?: string | null
  node_label?: string | null
  path: string
  kind: ChatAttachmentKind
}

export type ChatAttachmentKind = 'file' | 'dir'

export interface ChatFileUploadInput {
  name: string
  data_base64: string
}

export interface ChatSettings {
  model?: string | null
  permission_mode?: string | null
  mcp_servers?: string[] | null
}

export type ChatWorkspaceKind = 'dedicated' | 'notes' | 'design'

export interface ClusterPreferences {
  values?: Record<string, unknown>
  updated_at?: number
}

export interface ConnectionProfile {
  name: string
  nodes?: NodeEntry[]
  addresses?: string[]
  token: string
  is_default: boolean
  use_tls?: boolean
  updated_at?: number
  cluster_token?: string | null
}

export interface NodeEntry {
  node_id?: string
  display_name?: string | null
  address: string
  addresses?: string[]
  peer_endpoint_id?: string | null
  peer_relay_url?: string | null
}

export interface PeerNodeArg {
  id: string
  relay_url?: string | null
}

export interface ProjectCommandUsageEntry {
  command: string
  count: number
  pinned?: boolean
}

export interface ProjectRunnerEntry {
  id: string
  label: string
  command: string
  cwd?: string
  custom?: boolean
  pinned?: boolean
}

export interface RemoteUpdateSettings {
  manifest_url?: string | null
  channel?: UpdateChannel
  token?: string | null
  auto_check?: boolean
  interval_secs?: number
}

export type SshAuthMethod =
  | {
    method: 'agent'
  }
  | {
    method: 'key_file'
    key_path: string
    passphrase_set?: boolean
  }
  | {
    method: 'key_stored'
    key_set?: boolean
    passphrase_set?: boolean
  }
  | {
    method: 'password'
    password_set?: boolean
  }
  | {
    method: 'saved_key'
    credential_id: string
  }
  | {
    method: 'saved_password'
    credential_id: string
  }

export interface SshConnection {
  id: string
  node_id?: string | null
  name: string
  host: string
  port?: number
  username: string
  remote_dir?: string | null
  auth: SshAuthMethod
  extra_args?: string[]
  created_at: string
  updated_at: string
}

export interface SshCredential {
  id: string
  node_id?: string | null
  name: string
  kind: SshCredentialKind
  passphrase_set?: boolean
  created_at: string
  updated_at: string
}

export type SshCredentialKind = 'key' | 'password'

export type TaskExecutor =
  | {
    kind: 'shell'
    command_line: string
  }

export type TaskSchedule =
  | {
    type: 'one_shot'
  }
  | {
    type: 'cron'
    expression: string
  }
  | {
    type: 'interval'
    seconds: number
  }

export type TeamAgent =
  | {
    kind: 'claude'
    args?: string[] | null
    model?: string | null
  }
  | {
    kind: 'codex'
    args?: string[] | null
    model?: string | null
  }
  | {
    kind: 'open_code'
    args?: string[] | null
    model?: string | null
  }
  | {
    kind: 'open_router'
    args?: string[] | null
    model?: string | null
  }
  | {
    kind: 'copilot'
    args?: string[] | null
    model?: string | null
  }
  | {
    kind: 'llama'
    args?: string[] | null
    model?: string | null
  }
  | {
    kind: 'custom'
    command: string
    args?: string[] | null
  }

export type UpdateChannel = 'semi-stable' | 'unstable'
