// The terminal sessions that saved SSH connections opened, as the session list shows them: the
// way to learn what a connect did when its answer was lost or could not be read.
import { watch } from 'vue'
import { useBridge } from '../bridge'
import { useClusterStore } from './cluster'
import { useConnectionStore } from './connection'
import { useSessionsStore, type SessionInfo } from './sessions'
import type { SshSessionLookup } from './ssh'
import { waitFor, WAIT_MS } from '../lib/waits'

export interface SshTarget {
  id: string
  node_id?: string | null
  name: string
  host: string
  username: string
}

// A session of `target` on its node (the connected node unless the record names another): an
// ssh shell whose name is the connection's or whose arguments (or command line) name its user
// and host.
export function isSessionOf(s: SessionInfo, target: SshTarget, connectedNode: string | null): boolean {
  const kind = s.kind as { type?: string; command?: string; command_line?: string; args?: unknown } | null | undefined
  if (kind?.type !== 'shell' || kind.command !== 'ssh') return false
  const node = target.node_id ?? connectedNode
  if (node && (s.node_id ?? connectedNode) !== node) return false
  const words = [...(Array.isArray(kind.args) ? kind.args.map(String) : []), ...(kind.command_line ?? '').split(/\s+/)]
  return s.name === target.name || words.includes(`${target.username}@${target.host}`)
}

// The ids of the sessions of `target` in `list`.
export function sessionIdsOf(list: SessionInfo[], target: SshTarget): string[] {
  const node = useClusterStore().connectedNodeId
  return list.filter((s) => isSessionOf(s, target, node)).map((s) => s.id)
}

// Resolves once the link is up (at once when it is), or with false after `ms`.
function linkUp(ms: number): Promise<boolean> {
  const connection = useConnectionStore()
  if (connection.connected) return Promise.resolve(true)
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      stop()
      resolve(false)
    }, ms)
    const stop = watch(() => connection.connected, (now) => {
      if (!now) return
      clearTimeout(timer)
      stop()
      resolve(true)
    })
  })
}

// A session list asked of the node once the link is up (waiting for it at most `ms`), answered
// within `ms` too: the sessions it names (null when none came).
export async function freshSessionList(ms = WAIT_MS): Promise<SessionInfo[] | null> {
  if (!(await linkUp(ms))) return null
  const sessions = useSessionsStore()
  try {
    await waitFor<void>({ events: ['zuvo:session-list'], ms }, (resolve, reject) => {
      const stop = watch(() => sessions.last['zuvo:session-list'], () => resolve())
      useBridge().invoke('list_sessions', {}).catch(reject)
      return stop
    })
  } catch {
    return null
  }
  return [...sessions.sessions]
}

// The sessions of `target` the page knows now: null unless its list is synced.
export function knownSessionsOf(target: SshTarget): Set<string> | null {
  const sessions = useSessionsStore()
  return sessions.sessionListSynced ? new Set(sessionIdsOf(sessions.sessions, target)) : null
}

// The sessions of `target` asked of the node (briefly, and only over a link that is up).
export async function askedSessionsOf(target: SshTarget): Promise<Set<string> | null> {
  if (!useConnectionStore().connected) return null
  const list = await freshSessionList(BEFORE_MS)
  return list ? new Set(sessionIdsOf(list, target)) : null
}
const BEFORE_MS = 5000

// After a connect's answer was lost or unreadable: the sessions of `target` the node holds now
// that were not there before it (null when the node could not be asked).
export async function sessionsOpenedSince(target: SshTarget, before: Set<string>): Promise<SessionInfo[] | null> {
  const list = await freshSessionList()
  if (!list) return null
  const ids = new Set(sessionIdsOf(list, target).filter((id) => !before.has(id)))
  return list.filter((s) => ids.has(s.id))
}

export const sshSessionLookup: SshSessionLookup = { known: knownSessionsOf, asked: askedSessionsOf, openedSince: sessionsOpenedSince }
