// What each command answers, declared once for the commands whose answer the page reads as a
// shape. Every other command answers `unknown`: its caller checks the value before using it.
import type { ConnectionProfile } from '../lib/candidates'
import type { CommandArgs } from './commands'
import type { PluginArgs } from './plugins'

export interface ConnectResult {
  address?: string
  daemon_version?: string
  platform?: string
  connection_id?: string | null
  effective_token?: string | null
}

export interface DiscoveredNode {
  is_zuvo_daemon?: boolean
  [key: string]: unknown
}

// A discovery source ("tailscale", "lan", "localhost", "docker", "subnet") that could not be
// scanned, and why.
export interface UnscannedSource {
  source: string
  reason: string
}

export interface ScanReport {
  nodes: DiscoveredNode[]
  unavailable: UnscannedSource[]
}

// The daemon installed on this machine.
export interface DaemonStatus {
  installed: boolean
  binary_path: string | null
  running: boolean
  service_installed: boolean
  version: string | null
}

// Its configuration as the page sees it: the user secret only as set or not.
export interface LocalDaemonConfig {
  host: string
  port: number
  token: string
  display_name: string | null
  user_secret_set: boolean
  bind: string
  default_pty_shell: string | null
  default_session_user: string | null
  persistent_sessions: boolean
}

// The installer's summary, without its token (the app saves the local profile itself).
export interface InstallSummary {
  node_name: string
  bind: string
  port: number
  binary: string
  config: string
}

export interface DaemonUpdateOffer {
  version: string
  // The manifest's host.
  source: string
  // "unchecked": a release key is pinned and the manifest signs both files (their signatures
  // are checked over the downloaded bytes on install); "none": unsigned.
  signature: 'none' | 'unchecked'
  artifacts: Array<{ kind: string; filename: string; sha256: string; size: number }>
}

// The command-line tool's profile saved for the local daemon (its token stays in the file).
export interface LocalToolProfile {
  profile: string
  host: string
  port: number
  path: string
}

// The connection the app holds, as a page that starts finds it (no token).
export interface InstalledConnection {
  address: string
  connection_id: string | null
  daemon_version: string | null
  platform: string | null
  profile_name: string | null
  use_tls: boolean
}

export interface CommandResults {
  connect: ConnectResult
  get_profiles: ConnectionProfile[]
  probe_connection: boolean
  get_connection_state: InstalledConnection | null
  scan_for_daemons: ScanReport
  get_active_connection_info: Record<string, unknown> | null
  check_remote_manifest: Record<string, unknown>
  get_app_version: string
  daemon_status: DaemonStatus
  get_local_daemon_config: LocalDaemonConfig
  update_local_daemon_config: LocalDaemonConfig
  install_daemon: InstallSummary
  // What an update of this machine's daemon and tool would install, for the confirmation of
  // an unsigned one.
  check_local_daemon_update: DaemonUpdateOffer
  save_local_tool_profile: LocalToolProfile
  update_local_daemon_from_url: string
  read_app_log: string[]
  open_log_folder: string
  get_app_build_date: string
  get_app_platform: string
  get_app_artifact_kind: string
  // The paths of verified update artifacts.
  staged_artifact_path: string | null
  save_client_artifact: string
  download_client_artifact_http: string
  // The staged installer, its digest, the manifest's host and whether its release signature
  // verified (an unsigned one is installed only after the user confirmed it).
  update_app_from_url: { path: string; sha256: string; source: string; signed: boolean }
  vouch_for_staged_update: { path: string; sha256: string; source: string; signed: boolean }
  'plugin:deep-link|get_current': string[] | null
  'plugin:dialog|open': string | string[] | null
  'plugin:dialog|save': string | null
  'plugin:clipboard-manager|has_text': boolean
  'plugin:clipboard-manager|read_text': string
  'plugin:clipboard-manager|has_files': boolean
  'plugin:clipboard-manager|read_files': string[]
  'plugin:clipboard-manager|write_files': null
  'plugin:notification|is_permission_granted': boolean
  'plugin:notification|request_permission': 'granted' | 'denied' | 'default'
  fs_download_to_downloads: string
  download_project_file_to_downloads: string
  stage_clipboard_file: string
  // The team commands answer once their request is queued; the daemon answers with events.
  list_teams: null
  create_team: null
  spawn_worker: null
  update_team: null
  delete_team: null
  get_team: null
  get_team_messages: null
  relay_team_message: null
  report_worker_result: null
  list_agent_models: null
  // The notes commands answer once their request is queued; the daemon answers with events.
  list_notes: null
  read_note: null
  read_note_binary: null
  write_note: null
  create_note: null
  upload_note: null
  delete_note: null
  rename_note: null
  copy_note: null
  create_folder: null
  search_notes: null
  get_notes_settings: null
  set_notes_settings: null
  sync_notes: null
  test_notes_s3: null
}

// Fails to compile when a key above is not the name of a command.
type OnlyCommandNames<K extends keyof (CommandArgs & PluginArgs)> = K
export type DeclaredResults = OnlyCommandNames<keyof CommandResults>
