// The session list's rows: type, filter, search and sort.
import type { SessionInfo } from '../../stores/sessions'

export type SessionType = 'terminal' | 'agent' | 'chat' | 'team-leader' | 'team-worker' | 'adopted'
export const TYPE_LABELS: Record<SessionType, string> = {
  terminal: 'Terminal', agent: 'Agent', chat: 'Chat', 'team-leader': 'Team leader', 'team-worker': 'Team worker', adopted: 'Adopted',
}
export const MAX_ROWS = 200

export function sessionType(s: SessionInfo, chatSessionIds: Set<string> = new Set()): SessionType {
  if (chatSessionIds.has(s.id)) return 'chat'
  if (s.team_id) return s.is_team_leader ? 'team-leader' : 'team-worker'
  if (s.mode === 'adopted') return 'adopted'
  // An agent runs through the SDK, or in a terminal whose program is the agent.
  if (s.mode === 'sdk' || s.kind?.type === 'claude') return 'agent'
  return 'terminal'
}

// What an agent is doing, for the list: asking (for permission or for an answer), working, or
// idle; a plain terminal has no state.
export function agentState(s: SessionInfo, type: SessionType): { key: 'asking' | 'working' | 'idle'; text: string } | null {
  if (s.awaiting_input === true) return { key: 'asking', text: s.attention_reason === 'permission' ? 'Needs permission' : 'Waiting for input' }
  if (s.agent_working === true) return { key: 'working', text: 'Working' }
  return type === 'terminal' || type === 'adopted' ? null : { key: 'idle', text: 'Idle' }
}

const time = (v: unknown): number => (typeof v === 'number' ? v : typeof v === 'string' ? Date.parse(v) || 0 : 0)

export interface ListQuery {
  search: string
  type: SessionType | ''
  projectId: string
  tag: string
  sort: 'name' | 'active' | 'created'
  ascending: boolean
}

export function sessionRows(list: SessionInfo[], q: ListQuery, chatIds: Set<string> = new Set(), teamNames: Record<string, string> = {}): SessionInfo[] {
  const needle = q.search.trim().toLowerCase()
  const rows = list.filter((s) => {
    const type = sessionType(s, chatIds)
    if (q.type && type !== q.type) return false
    if (q.projectId && s.project_id !== q.projectId) return false
    if (q.tag && !(s.tags ?? []).includes(q.tag)) return false
    if (!needle) return true
    const hay = [s.name, s.working_dir, s.id, s.model, TYPE_LABELS[type], s.team_id ? teamNames[s.team_id] : '']
    return hay.some((h) => typeof h === 'string' && h.toLowerCase().includes(needle))
  })
  const key = (s: SessionInfo) => (q.sort === 'name' ? (s.name ?? '').toLowerCase() : q.sort === 'created' ? time(s.created_at) : time(s.last_active))
  rows.sort((a, b) => {
    const x = key(a)
    const y = key(b)
    const c = typeof x === 'string' ? x.localeCompare(y as string) : (x as number) - (y as number)
    return q.ascending ? c : -c
  })
  return rows.slice(0, MAX_ROWS)
}

// "zuvo-session-{name}-{date}.txt" and its text.
export function exportFile(s: SessionInfo, buffer: string): { name: string; text: string } {
  const safe = (s.name ?? s.id).replace(/[^A-Za-z0-9_-]/g, '_')
  const created = time(s.created_at)
  const date = created ? new Date(created).toISOString().slice(0, 10) : ''
  const lines = ['Zuvo Session Export', '='.repeat(40), `Name: ${s.name ?? ''}`, `Created: ${s.created_at ?? ''}`, `Dir: ${s.working_dir ?? ''}`]
  if (s.model) lines.push(`Model: ${s.model}`)
  lines.push('', '--- Output ---', buffer)
  return { name: `zuvo-session-${safe}-${date}.txt`, text: lines.join('\n') }
}
