// The connection a kept record or draft belongs to: the active profile's name (null for a
// connection without a profile) and the ids of the cluster's nodes (the connected node and its
// peers). What belongs to one connection is offered, restored and written only while that
// connection's scope is the active one; it moves with a renamed profile and goes with a deleted one.
import { moveProfileDrafts, profilePart } from './drafts'

export interface Scope {
  profile: string | null
  // The connected node.
  node: string
  // The connected node and its peers.
  nodes: string[]
}

// What a draft or a record names as its owner.
export interface Owner {
  profile: string | null
  node: string
}

// The records of one connection kept across runs, each under its base name and the connection's
// part (below). They begin "zuvo:", so that no preference push carries them.
export const SCOPED_RECORDS = [
  'zuvo:ssh-connections-cache-v2',
  'zuvo:ssh-credentials-cache-v2',
  'zuvo:agent-docs-cache-v2',
  'zuvo:agent-assets-cache-v1',
  'zuvo:task-move-recovery',
  'zuvo:session-layouts',
] as const
export type ScopedRecord = (typeof SCOPED_RECORDS)[number]

// True when `owner` belongs to the connection of `scope`: the same profile (both none counts as
// the same), and a node of the cluster.
export function holds(scope: Scope | null, owner: Owner): boolean {
  return !!scope && owner.profile === scope.profile && !!owner.node && scope.nodes.includes(owner.node)
}

// A record's key: by profile; for a connection without a profile, by its connected node.
export function recordKey(base: string, scope: Scope): string {
  return scope.profile !== null ? `${base}:${profilePart(scope.profile)}` : `${base}::${encodeURIComponent(scope.node)}`
}

// Moves the profile's records and drafts to its new name (`to`), or removes them (`to` null).
export function moveProfileData(from: string, to: string | null): void {
  moveProfileDrafts(from, to)
  try {
    for (const base of SCOPED_RECORDS) {
      const key = `${base}:${profilePart(from)}`
      const value = localStorage.getItem(key)
      if (value === null) continue
      localStorage.removeItem(key)
      if (to !== null) localStorage.setItem(`${base}:${profilePart(to)}`, value)
    }
  } catch {
    // Storage unavailable: there is nothing kept to move.
  }
}

// Records kept under the bare base names by an earlier version name no connection: they are
// dropped, never handed to whichever connection comes first.
export function dropUnscopedRecords(): void {
  try {
    for (const base of SCOPED_RECORDS) localStorage.removeItem(base)
  } catch {
    // Storage unavailable.
  }
}
