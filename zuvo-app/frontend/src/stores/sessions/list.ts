// The session list: what the daemon's lists and session events say, kept steady across a
// remote node's missed list, a creation not listed yet and a kill not confirmed yet; and the
// commands that change the list.
import { reactive, ref } from 'vue'
import { useBridge } from '../../bridge'
import type { ArgsObject } from '../../bridge/types'
import { readJson, writeJson } from '../../lib/storage'
import { useClusterStore } from '../cluster'
import { useProjectUsageStore } from '../projectUsage'
import { str, type SessionInfo } from './types'

export const KILL_REAPER_MS = 10000
export const RECENTLY_KILLED_MS = 30000
export const CREATION_PENDING_MS = 30000
export const RECENT_LOCAL_KEY = 'zuvo.recentLocalSessions'
const RECENT_LOCAL_AGE_MS = 10 * 60 * 1000

type RecentLocal = Array<{ id: string; savedAt: number }>

// "zuvo.recentLocalSessions": ids created here in the last 10 minutes, at most 64, newest first.
export function readRecentLocal(now = Date.now()): RecentLocal {
  const raw = readJson(RECENT_LOCAL_KEY)
  if (!Array.isArray(raw)) return []
  return raw
    .filter((e): e is { id: string; savedAt: number } => typeof e?.id === 'string' && typeof e?.savedAt === 'number')
    .filter((e) => now - e.savedAt <= RECENT_LOCAL_AGE_MS)
    .sort((a, b) => b.savedAt - a.savedAt)
    .slice(0, 64)
}

function writeRecentLocal(update: (list: RecentLocal) => RecentLocal) {
  writeJson(RECENT_LOCAL_KEY, update(readRecentLocal()).slice(0, 64))
}

// What `new_session` reads, with the mode optional (a terminal unless said).
export type NewSession = Omit<ArgsObject<'new_session'>, 'mode'> & { mode?: string }

export interface ListHooks {
  // A session record arrived (its claim is noted).
  seen(s: SessionInfo): void
  // A killed session: what waits on it is cancelled before it is forgotten.
  killed(id: string): void
  // Everything kept about a session that left goes.
  forget(id: string): void
}

export function createSessionList(hooks: ListHooks) {
  const sessions = ref<SessionInfo[]>([])
  const sessionListSynced = ref(false)
  const pendingKills = reactive(new Set<string>())
  const reapers = new Map<string, ReturnType<typeof setTimeout>>()
  const recentlyKilled = new Map<string, number>()
  const creationPending = new Map<string, number>()
  const missedLists = new Map<string, number>()

  const bridge = () => useBridge()
  const find = (id: string): SessionInfo | undefined => sessions.value.find((s) => s.id === id)

  const killedRecently = (id: string, now = Date.now()) => {
    const at = recentlyKilled.get(id)
    return at !== undefined && now - at < RECENTLY_KILLED_MS
  }
  const creating = (id: string, now = Date.now()) => {
    const at = creationPending.get(id)
    return at !== undefined && now - at < CREATION_PENDING_MS
  }

  function upsert(s: SessionInfo): void {
    const at = sessions.value.findIndex((x) => x.id === s.id)
    if (at >= 0) sessions.value.splice(at, 1, s)
    else sessions.value.push(s)
  }

  function onList(listed: SessionInfo[]): void {
    const now = Date.now()
    const cluster = useClusterStore()
    const connectedNode = cluster.connectedNodeId
    const peers = new Set((cluster.status?.peers ?? []).map((p) => p.node_id).filter((n): n is string => !!n))
    const fresh = listed.filter((s) => typeof s?.id === 'string' && !killedRecently(s.id, now))
    const ids = new Set(fresh.map((s) => s.id))
    for (const s of fresh) {
      hooks.seen(s)
      creationPending.delete(s.id)
      missedLists.delete(s.id)
    }
    const kept: SessionInfo[] = []
    const removed: string[] = []
    for (const s of sessions.value) {
      if (ids.has(s.id)) continue
      if (creating(s.id, now)) {
        kept.push(s)
        continue
      }
      const remote = typeof s.node_id === 'string' && s.node_id !== connectedNode && peers.has(s.node_id)
      const missed = (missedLists.get(s.id) ?? 0) + 1
      if (remote && missed < 2) {
        missedLists.set(s.id, missed)
        kept.push(s)
        continue
      }
      missedLists.delete(s.id)
      removed.push(s.id)
    }
    sessions.value = [...fresh, ...kept]
    sessionListSynced.value = true
    for (const id of removed) hooks.forget(id)
  }

  function onCreated(session: SessionInfo): void {
    if (typeof session?.id !== 'string' || killedRecently(session.id)) return
    creationPending.set(session.id, Date.now())
    hooks.seen(session)
    upsert({ ...(find(session.id) ?? {}), ...session })
  }

  function onUpdated(session: SessionInfo): void {
    if (typeof session?.id !== 'string') return
    const known = find(session.id)
    const next = { ...(known ?? {}), ...session }
    if (!session.node_id && known?.node_id) next.node_id = known.node_id
    hooks.seen(next)
    upsert(next)
  }

  function onKilled(id: string): void {
    recentlyKilled.set(id, Date.now())
    sessions.value = sessions.value.filter((s) => s.id !== id)
    hooks.killed(id)
  }

  // The sessions of a deleted project leave the list.
  function dropProject(projectId: string): void {
    const gone = sessions.value.filter((s) => s.project_id === projectId).map((s) => s.id)
    if (!gone.length) return
    sessions.value = sessions.value.filter((s) => s.project_id !== projectId)
    for (const id of gone) hooks.forget(id)
  }

  function onTags(id: string, tags: unknown): void {
    const s = find(id)
    if (s && Array.isArray(tags)) upsert({ ...s, tags: tags as string[] })
  }

  async function refreshSessions(): Promise<void> {
    await bridge().invoke('list_sessions', {})
  }

  async function createSession(args: NewSession): Promise<string> {
    const full = {
      workingDir: args.workingDir, mode: args.mode ?? 'pty', name: args.name ?? null, arguments: args.arguments ?? null,
      command: args.command ?? null, projectId: args.projectId ?? null, runAsUser: args.runAsUser ?? null,
      nodeId: args.nodeId ?? null, cols: args.cols ?? null, rows: args.rows ?? null, provider: args.provider ?? null,
      resumeId: args.resumeId ?? null, hidden: args.hidden ?? null, tags: args.tags ?? null,
    }
    const result = await bridge().invoke('new_session', full)
    const id = typeof result === 'string' ? result : str((result as Record<string, unknown> | null)?.id ?? (result as Record<string, unknown> | null)?.session_id)
    if (!id) throw new Error('the daemon did not name the new session')
    creationPending.set(id, Date.now())
    // A hidden helper session (an agent's sign-in) is no use of the project.
    if (args.projectId && !args.hidden) void useProjectUsageStore().record(args.projectId)
    writeRecentLocal((list) => [{ id, savedAt: Date.now() }, ...list.filter((e) => e.id !== id)])
    return id
  }

  async function killSession(id: string): Promise<void> {
    if (pendingKills.has(id)) return
    pendingKills.add(id)
    reapers.set(id, setTimeout(() => {
      reapers.delete(id)
      if (!pendingKills.has(id)) return
      if (find(id)) bridge().invoke('kill_session', { sessionId: id }).catch(() => {})
      onKilled(id)
    }, KILL_REAPER_MS))
    try {
      await bridge().invoke('kill_session', { sessionId: id })
    } catch (e) {
      pendingKills.delete(id)
      clearTimeout(reapers.get(id))
      reapers.delete(id)
      throw e
    }
  }

  async function renameSession(id: string, name: string): Promise<void> {
    await bridge().invoke('rename_session', { sessionId: id, name })
    const s = find(id)
    if (s) upsert({ ...s, name })
  }

  // Tags are sent whole: the session's list with the tag added (once) or removed.
  async function tagSession(id: string, tag: string, add: boolean): Promise<void> {
    const known = find(id)?.tags ?? []
    const tags = add ? (known.includes(tag) ? known : [...known, tag]) : known.filter((t) => t !== tag)
    await bridge().invoke('tag_session', { sessionId: id, tags })
    const s = find(id)
    if (s) upsert({ ...s, tags })
  }

  async function findAgentProcesses(): Promise<Array<Record<string, unknown>>> {
    const list = await bridge().invoke('find_claude_processes', {})
    const items = Array.isArray(list) ? list : Array.isArray((list as { processes?: unknown } | null)?.processes) ? (list as { processes: unknown[] }).processes : []
    return items.filter((p): p is Record<string, unknown> => !!p && typeof p === 'object')
  }

  async function adoptSession(pid: number, name: string | null, workingDir: string | null): Promise<void> {
    await bridge().invoke('adopt_session', { pid, name, workingDir })
  }

  // The list's own share of forgetting a session.
  function forget(id: string): void {
    pendingKills.delete(id)
    clearTimeout(reapers.get(id))
    reapers.delete(id)
    writeRecentLocal((list) => list.filter((e) => e.id !== id))
  }

  // The connection went: the list is unknown until the next one.
  function clear(): void {
    sessions.value = []
    creationPending.clear()
    missedLists.clear()
    sessionListSynced.value = false
  }

  return {
    sessions, sessionListSynced, pendingKills, find, upsert, killedRecently, creating, onList, onCreated, onUpdated,
    onKilled, onTags, dropProject, refreshSessions, createSession, killSession, renameSession, tagSession, findAgentProcesses,
    adoptSession, forget, clear,
  }
}
