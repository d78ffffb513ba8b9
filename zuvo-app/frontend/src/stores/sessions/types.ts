// What the parts of the sessions store share: the session record as the daemon sends it, the
// paging of a history, what a screen is told, and small readers of event fields.
export interface SessionInfo {
  id: string
  name?: string | null
  mode?: string | null
  working_dir?: string | null
  project_root?: string | null
  project_id?: string | null
  node_id?: string | null
  created_at?: string | number | null
  last_active?: string | number | null
  model?: string | null
  tags?: string[] | null
  hidden?: boolean
  team_id?: string | null
  is_team_leader?: boolean
  claim_id?: string | null
  claimed_by?: string | null
  pty_cols?: number | null
  pty_rows?: number | null
  terminal_title?: string | null
  awaiting_input?: boolean
  attention_reason?: string | null
  attention_prompt?: string | null
  run_as_user?: string | null
  kind?: { type?: string; command?: string; command_line?: string } | null
  [key: string]: unknown
}

export interface HistoryPaging {
  generation: number
  startRow: number
  totalRows: number
}

// What a screen is told about its session's stream.
export interface ScreenSink {
  output(data: string, seq: number): void
  history(info: { replaced: boolean; lastSeq: number }): void
  boundary(cols: number, rows: number, seq: number): void
  page(lines: string[]): void
  // The stream was lost: the screen waits for a fresh snapshot.
  resync?(): void
  // The session left the list: the screen goes.
  ended?(): void
}

export type FindSession = (id: string) => SessionInfo | undefined

export const isTerminalMode = (mode: unknown): boolean => mode === 'pty' || mode === 'adopted'

export const str = (v: unknown): string => (typeof v === 'string' ? v : '')
export const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null)
