// The connection's local records: connection ids this client held earlier, and the node of each
// profile the user last reached. Neither ever holds a token.
import { readJson, writeJson } from './storage'

export const PRIOR_IDS_KEY = 'zuvo.priorConnectionIds'
export const PINNED_NODES_KEY = 'zuvo.pinnedNodes'
export const PRIOR_ID_MAX_AGE_MS = 10 * 60 * 1000
export const PRIOR_ID_MAX = 64

export interface PriorId {
  id: string
  profile: string | null
  savedAt: number
}

function isPriorId(value: unknown): value is PriorId {
  if (!value || typeof value !== 'object') return false
  const e = value as Record<string, unknown>
  return (
    typeof e.id === 'string' &&
    e.id !== '' &&
    (e.profile === null || typeof e.profile === 'string') &&
    typeof e.savedAt === 'number' &&
    Number.isFinite(e.savedAt)
  )
}

// Well-formed entries younger than ten minutes, newest first, at most 64, each id once.
function prune(entries: unknown[], now: number): PriorId[] {
  const kept = entries
    .filter(isPriorId)
    .filter((e) => now - e.savedAt < PRIOR_ID_MAX_AGE_MS)
    .map((e) => ({ id: e.id, profile: e.profile, savedAt: e.savedAt }))
    .sort((a, b) => b.savedAt - a.savedAt)
  const seen = new Set<string>()
  return kept.filter((e) => !seen.has(e.id) && seen.add(e.id)).slice(0, PRIOR_ID_MAX)
}

// Reads the stored ids; the pruned list is written back.
export function readPriorIds(now = Date.now()): PriorId[] {
  const raw = readJson(PRIOR_IDS_KEY)
  const list = prune(Array.isArray(raw) ? raw : [], now)
  writeJson(PRIOR_IDS_KEY, list)
  return list
}

// Puts an id at the head of the stored list.
export function savePriorId(id: string, profile: string | null, now = Date.now()): void {
  const list = readPriorIds(now).filter((e) => e.id !== id)
  writeJson(PRIOR_IDS_KEY, prune([{ id, profile, savedAt: now }, ...list], now))
}

export function readPinnedNodes(): Record<string, string> {
  const raw = readJson(PINNED_NODES_KEY)
  const out: Record<string, string> = {}
  if (raw && typeof raw === 'object' && !Array.isArray(raw)) {
    for (const [profile, node] of Object.entries(raw)) if (typeof node === 'string' && node) out[profile] = node
  }
  return out
}

export function pinNode(profile: string, nodeId: string): void {
  writeJson(PINNED_NODES_KEY, { ...readPinnedNodes(), [profile]: nodeId })
}
