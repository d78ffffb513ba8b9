// Sessions: the daemon's sessions as the session events describe them, and for each session its
// output stream (sequence marks, buffer, replay ring), history snapshots and pages, resize
// requests, ordered input, claims and kills. Large per-session data (buffers, rings) is kept
// outside the reactive state; views watch a version number per session instead.
import { defineStore } from 'pinia'
import { markRaw, reactive, ref } from 'vue'
import { useBridge } from '../bridge'
import { InputQueues } from '../lib/terminal/input'
import { resizeFailure } from '../lib/terminal/resize'
import { SessionStream } from '../lib/terminal/stream'
import { TitleTracker } from '../lib/terminal/title'
import { isTouchDevice } from '../lib/resume'
import { errorText, readJson, writeJson } from '../lib/storage'
import { useClusterStore } from './cluster'
import { useCommandUsageStore } from './commandUsage'
import { useConnectionStore } from './connection'
import { SESSION_EVENTS } from './domains'
import { useToastsStore } from './toasts'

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

export const KILL_REAPER_MS = 10000
export const RECENTLY_KILLED_MS = 30000
export const CREATION_PENDING_MS = 30000
export const RESIZE_TIMEOUT_MS = 12000
export const HISTORY_TIMEOUT_MS = 12000
// The waits before a snapshot that came incomplete is asked for again; after the last one the
// session waits for the user (or new output, or a reconnect) instead of asking on.
export const INCOMPLETE_RETRY_MS = [500, 1000, 2000]
export const PUBLISH_MS = 16
export const RECENT_LOCAL_KEY = 'zuvo.recentLocalSessions'
const RECENT_LOCAL_AGE_MS = 10 * 60 * 1000

export const isTerminalMode = (mode: unknown): boolean => mode === 'pty' || mode === 'adopted'

const str = (v: unknown): string => (typeof v === 'string' ? v : '')
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null)

// "zuvo.recentLocalSessions": ids created here in the last 10 minutes, at most 64, newest first.
export function readRecentLocal(now = Date.now()): Array<{ id: string; savedAt: number }> {
  const raw = readJson(RECENT_LOCAL_KEY)
  if (!Array.isArray(raw)) return []
  return raw
    .filter((e): e is { id: string; savedAt: number } => typeof e?.id === 'string' && typeof e?.savedAt === 'number')
    .filter((e) => now - e.savedAt <= RECENT_LOCAL_AGE_MS)
    .sort((a, b) => b.savedAt - a.savedAt)
    .slice(0, 64)
}

function writeRecentLocal(update: (list: Array<{ id: string; savedAt: number }>) => Array<{ id: string; savedAt: number }>) {
  writeJson(RECENT_LOCAL_KEY, update(readRecentLocal()).slice(0, 64))
}

interface HistoryRequest {
  promise: Promise<void>
  resolve: () => void
  reject: (e: Error) => void
  at: number
  firstPartSeen: boolean
  timer: ReturnType<typeof setTimeout> | null
  abandoned: boolean
}

export const useSessionsStore = defineStore('sessions', () => {
  const sessions = ref<SessionInfo[]>([])
  const currentSessionId = ref<string | null>(null)
  const attached = ref(false)
  const sessionListSynced = ref(false)
  const error = ref<string | null>(null)
  const lastErrorIsAgentMissing = ref(false)
  const subscribedSessions = reactive(new Set<string>())
  const stickySessions = reactive(new Set<string>())
  const loadingHistorySessions = reactive(new Set<string>())
  const loadingOlderHistory = reactive(new Set<string>())
  const historyPaging = reactive(new Map<string, HistoryPaging>())
  const historyRttMs = ref(0)
  // Sessions whose snapshot stayed incomplete after every retry: the screen offers a retry.
  const historyIncomplete = reactive(new Set<string>())
  const pendingKills = reactive(new Set<string>())
  const titles = reactive(new Map<string, string>())
  const bufferVersion = reactive(new Map<string, number>())
  const sdkCompletions = reactive(new Map<string, { exitCode: number | null; at: number }>())
  const agentAuthRequired = reactive(new Map<string, Record<string, unknown>>())
  const agentLoginPrompts = reactive(new Map<string, Record<string, unknown>>())
  const agentLoginResults = reactive(new Map<string, Record<string, unknown>>())
  const last = reactive<Record<string, unknown>>({})
  const received = ref(0)

  // Not reactive: large or internal.
  const streams = markRaw(new Map<string, SessionStream>())
  const titleTrackers = new Map<string, TitleTracker>()
  const screens = new Map<string, ScreenSink>()
  const history = new Map<string, HistoryRequest>()
  // The parts of a history answer seen so far, per session. An answer outlives the request that
  // asked for it (a forced request replaces it, or its time runs out) and still arrives whole.
  const historyParts = new Map<string, string[]>()
  const incompleteTries = new Map<string, number>()
  const incompleteTimers = new Map<string, ReturnType<typeof setTimeout>>()
  const pendingResizes = new Map<string, { sessionId: string; timer: ReturnType<typeof setTimeout>; resolve: () => void; reject: (e: Error) => void }>()
  const reapers = new Map<string, ReturnType<typeof setTimeout>>()
  const recentlyKilled = new Map<string, number>()
  const creationPending = new Map<string, number>()
  const missedLists = new Map<string, number>()
  const lastClaimHolder = new Map<string, string>()
  const autoClaims = new Map<string, Promise<boolean>>()
  const publishTimers = new Map<string, ReturnType<typeof setTimeout>>()
  const inputDropped: Array<(id: string, message: string) => void> = []

  const bridge = () => useBridge()
  const find = (id: string): SessionInfo | undefined => sessions.value.find((s) => s.id === id)
  const isLineMode = (id: string): boolean => {
    const s = find(id)
    return !!s && !isTerminalMode(s.mode)
  }

  function stream(id: string): SessionStream {
    let s = streams.get(id)
    if (!s) {
      s = new SessionStream(isLineMode(id))
      streams.set(id, s)
    }
    return s
  }

  function publish(id: string): void {
    if (publishTimers.has(id)) return
    publishTimers.set(id, setTimeout(() => {
      publishTimers.delete(id)
      bufferVersion.set(id, (bufferVersion.get(id) ?? 0) + 1)
    }, PUBLISH_MS))
  }

  const killedRecently = (id: string, now = Date.now()) => {
    const at = recentlyKilled.get(id)
    return at !== undefined && now - at < RECENTLY_KILLED_MS
  }
  const creating = (id: string, now = Date.now()) => {
    const at = creationPending.get(id)
    return at !== undefined && now - at < CREATION_PENDING_MS
  }

  function recordClaim(s: SessionInfo): void {
    if (typeof s.claim_id === 'string' && s.claim_id) lastClaimHolder.set(s.id, s.claim_id)
  }

  // Everything this client keeps about a session, dropped when it leaves.
  function forget(id: string): void {
    screens.get(id)?.ended?.()
    screens.delete(id)
    streams.delete(id)
    titleTrackers.delete(id)
    titles.delete(id)
    subscribedSessions.delete(id)
    stickySessions.delete(id)
    pendingKills.delete(id)
    clearTimeout(reapers.get(id))
    reapers.delete(id)
    lastClaimHolder.delete(id)
    historyPaging.delete(id)
    historyParts.delete(id)
    resetIncomplete(id)
    bufferVersion.delete(id)
    inputs.clear(id)
    writeRecentLocal((list) => list.filter((e) => e.id !== id))
    if (currentSessionId.value === id) {
      currentSessionId.value = null
      attached.value = false
    }
  }

  function onList(listed: SessionInfo[]): void {
    const now = Date.now()
    const cluster = useClusterStore()
    const connectedNode = cluster.connectedNodeId
    const peers = new Set((cluster.status?.peers ?? []).map((p) => p.node_id).filter((n): n is string => !!n))
    const fresh = listed.filter((s) => typeof s?.id === 'string' && !killedRecently(s.id, now))
    const ids = new Set(fresh.map((s) => s.id))
    for (const s of fresh) {
      recordClaim(s)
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
    for (const id of removed) forget(id)
  }

  function upsert(s: SessionInfo): void {
    const at = sessions.value.findIndex((x) => x.id === s.id)
    if (at >= 0) sessions.value.splice(at, 1, s)
    else sessions.value.push(s)
  }

  function onKilled(id: string): void {
    recentlyKilled.set(id, Date.now())
    sessions.value = sessions.value.filter((s) => s.id !== id)
    for (const [rid, r] of pendingResizes) {
      if (r.sessionId !== id) continue
      clearTimeout(r.timer)
      pendingResizes.delete(rid)
      r.reject(new Error('PTY resize cancelled because the session ended'))
    }
    forget(id)
  }

  function onOutput(id: string, seq: number, data: string): void {
    const st = stream(id)
    if (!st.accept(seq, data)) return
    if (historyIncomplete.has(id)) resetIncomplete(id)
    if (!st.lineMode) {
      screens.get(id)?.output(data, seq)
      let tracker = titleTrackers.get(id)
      if (!tracker) titleTrackers.set(id, (tracker = new TitleTracker()))
      if (tracker.scan(data)) {
        if (tracker.title) titles.set(id, tracker.title)
        else titles.delete(id)
      }
    }
    publish(id)
  }

  function onHistory(p: Record<string, unknown>): void {
    const id = str(p.session_id)
    const req = history.get(id)
    const lines = Array.isArray(p.lines) ? p.lines.map((l) => String(l)) : []
    if (req && !req.firstPartSeen) {
      req.firstPartSeen = true
      const sample = Date.now() - req.at
      historyRttMs.value = historyRttMs.value > 0 ? 0.6 * historyRttMs.value + 0.4 * sample : sample
    }
    if (req) armHistoryTimeout(id, req)
    const earlier = historyParts.get(id)
    if (p.more === true) {
      if (earlier) earlier.push(...lines)
      else historyParts.set(id, [...lines])
      return
    }
    historyParts.delete(id)
    const all = earlier ? [...earlier, ...lines] : lines
    const lastSeq = num(p.last_seq) ?? 0
    const st = stream(id)
    const result = st.applySnapshot(all, lastSeq)
    const gen = num(p.generation)
    const start = num(p.start_row)
    const total = num(p.total_rows)
    if (gen !== null && start !== null && total !== null) historyPaging.set(id, { generation: gen, startRow: start, totalRows: total })
    else historyPaging.delete(id)
    finishHistory(id)
    if (result.applied) {
      screens.get(id)?.history({ replaced: result.replaced, lastSeq })
      publish(id)
    }
    // Frames left the ring before the snapshot arrived: ask again, a few times, rather than
    // show a gap.
    if (result.incomplete) onIncomplete(id)
    else if (result.applied) resetIncomplete(id)
  }

  function onIncomplete(id: string): void {
    if (incompleteTimers.has(id)) return
    const tries = incompleteTries.get(id) ?? 0
    if (tries >= INCOMPLETE_RETRY_MS.length) {
      historyIncomplete.add(id)
      return
    }
    incompleteTries.set(id, tries + 1)
    incompleteTimers.set(id, setTimeout(() => {
      incompleteTimers.delete(id)
      void getSessionHistory(id, { force: true }).catch(() => {})
    }, INCOMPLETE_RETRY_MS[tries]))
  }

  function resetIncomplete(id: string): void {
    clearTimeout(incompleteTimers.get(id))
    incompleteTimers.delete(id)
    incompleteTries.delete(id)
    historyIncomplete.delete(id)
  }

  // While a retry of an incomplete snapshot is due, or after the last one, only the user asks.
  const historyHeld = (id: string): boolean => incompleteTimers.has(id) || historyIncomplete.has(id)

  function finishHistory(id: string, failure?: Error): void {
    const req = history.get(id)
    loadingHistorySessions.delete(id)
    if (!req) return
    history.delete(id)
    if (req.timer) clearTimeout(req.timer)
    if (failure) req.reject(failure)
    else req.resolve()
  }

  function armHistoryTimeout(id: string, req: HistoryRequest): void {
    if (req.timer) clearTimeout(req.timer)
    req.timer = setTimeout(() => {
      if (history.get(id) === req) finishHistory(id, new Error('session history request timed out; clearing spinner'))
    }, Math.max(HISTORY_TIMEOUT_MS, 8 * historyRttMs.value))
  }

  function retryAllowed(id: string, attempt: number): boolean {
    const s = find(id)
    const connectedNode = useClusterStore().connectedNodeId
    return attempt + 1 < 3 && !!s?.node_id && s.node_id !== connectedNode && !stream(id).live
  }

  // A history snapshot of the session's tail (or its whole history). `user`: the user asked,
  // which also starts the retries of an incomplete snapshot afresh.
  function getSessionHistory(
    id: string, opts: { limit?: number | null; attempt?: number; force?: boolean; full?: boolean; user?: boolean } = {},
  ): Promise<void> {
    const attempt = opts.attempt ?? 0
    if (opts.user) resetIncomplete(id)
    else if (historyHeld(id)) return Promise.resolve()
    const inFlight = history.get(id)
    if (inFlight) {
      const stale = Date.now() - inFlight.at > Math.max(2500, 4 * historyRttMs.value)
      if (!opts.force && !stale) return inFlight.promise
      inFlight.abandoned = true
      if (inFlight.timer) clearTimeout(inFlight.timer)
      history.delete(id)
      inFlight.resolve()
    }
    let resolve!: () => void
    let reject!: (e: Error) => void
    const promise = new Promise<void>((res, rej) => {
      resolve = res
      reject = rej
    })
    const req: HistoryRequest = { promise, resolve, reject, at: Date.now(), firstPartSeen: false, timer: null, abandoned: false }
    history.set(id, req)
    loadingHistorySessions.add(id)
    armHistoryTimeout(id, req)
    const s = find(id)
    const limit = opts.limit ?? null
    const tailRows = limit !== null || opts.full ? null : isTerminalMode(s?.mode) ? (isTouchDevice() ? 600 : 3000) : null
    const cols = num(s?.pty_cols)
    bridge()
      .invoke('get_session_history', { sessionId: id, limit, clientCols: cols && cols > 0 ? cols : null, tailRows })
      .catch((e: unknown) => {
        if (history.get(id) === req) finishHistory(id, new Error(errorText(e)))
      })
    return promise.catch(async (e: Error) => {
      if (req.abandoned || !retryAllowed(id, attempt)) throw e
      await new Promise((r) => setTimeout(r, 1200 * (attempt + 1)))
      return getSessionHistory(id, { ...opts, attempt: attempt + 1, user: false })
    })
  }

  // The user's retry of a snapshot that stayed incomplete.
  function retryHistory(id: string): Promise<void> {
    return getSessionHistory(id, { force: true, user: true })
  }

  // Asks for a terminal session's history ahead of its screen (a view about to show it), so that
  // the request travels while the view is built. The request's promise (one already on its way
  // counts), or null when there is nothing to ask for.
  function prefetchHistory(id: string): Promise<void> | null {
    const s = find(id)
    if (!s || !isTerminalMode(s.mode) || streams.get(id)?.live || historyHeld(id)) return null
    if (!history.has(id)) void getSessionHistory(id).catch(() => {})
    return history.get(id)?.promise ?? null
  }

  const lastPageAt = new Map<string, number>()
  // The page of rows above what the screen holds, when there is one.
  function loadOlderHistory(id: string): boolean {
    const paging = historyPaging.get(id)
    const now = Date.now()
    if (!paging || paging.startRow <= 0 || loadingOlderHistory.has(id)) return false
    if (now - (lastPageAt.get(id) ?? 0) < 500) return false
    lastPageAt.set(id, now)
    loadingOlderHistory.add(id)
    const cols = num(find(id)?.pty_cols)
    bridge()
      .invoke('get_session_history_page', {
        sessionId: id, clientCols: cols && cols > 0 ? cols : null, generation: paging.generation, beforeRow: paging.startRow, maxRows: 1500,
      })
      .catch(() => loadingOlderHistory.delete(id))
    setTimeout(() => loadingOlderHistory.delete(id), Math.max(HISTORY_TIMEOUT_MS, 8 * historyRttMs.value))
    return true
  }

  function onHistoryPage(p: Record<string, unknown>): void {
    const id = str(p.session_id)
    loadingOlderHistory.delete(id)
    if (p.stale === true) {
      historyPaging.delete(id)
      void getSessionHistory(id, { force: true }).catch(() => {})
      return
    }
    const lines = Array.isArray(p.lines) ? p.lines.map((l) => String(l)) : []
    if (lines.length === 0) return
    const gen = num(p.generation)
    const start = num(p.start_row)
    const total = num(p.total_rows)
    if (gen !== null && start !== null && total !== null) historyPaging.set(id, { generation: gen, startRow: start, totalRows: total })
    screens.get(id)?.page(lines)
  }

  function onResizeResult(p: Record<string, unknown>): void {
    const r = pendingResizes.get(str(p.request_id))
    if (!r) return
    clearTimeout(r.timer)
    pendingResizes.delete(str(p.request_id))
    const failure = resizeFailure(p.status, p.message)
    if (failure) r.reject(new Error(failure))
    else r.resolve()
  }

  function onBoundary(p: Record<string, unknown>): void {
    const id = str(p.session_id)
    const cols = num(p.cols)
    const rows = num(p.rows)
    const seq = num(p.seq) ?? 0
    const s = find(id)
    if (s && cols && rows) upsert({ ...s, pty_cols: cols, pty_rows: rows })
    stream(id).noteBoundary(seq)
    if (cols && rows) screens.get(id)?.boundary(cols, rows, seq)
  }

  function handle(event: string, payload: unknown): void {
    if (!(SESSION_EVENTS as readonly string[]).includes(event)) return
    received.value++
    if (event !== 'zuvo:output') last[event] = payload
    const p = (payload ?? {}) as Record<string, unknown>
    const session = (p.session ?? p) as SessionInfo
    const id = str(p.session_id)
    switch (event) {
      case 'zuvo:session-list': {
        const list = Array.isArray(p.sessions) ? p.sessions : Array.isArray(payload) ? payload : []
        onList(list as SessionInfo[])
        break
      }
      case 'zuvo:session-created':
      case 'zuvo:terminal-opened':
        if (typeof session?.id !== 'string' || killedRecently(session.id)) break
        creationPending.set(session.id, Date.now())
        recordClaim(session)
        upsert({ ...(find(session.id) ?? {}), ...session })
        break
      case 'zuvo:session-updated': {
        if (typeof session?.id !== 'string') break
        const known = find(session.id)
        const next = { ...(known ?? {}), ...session }
        if (!session.node_id && known?.node_id) next.node_id = known.node_id
        recordClaim(next)
        upsert(next)
        break
      }
      case 'zuvo:session-killed':
        if (id) onKilled(id)
        break
      case 'zuvo:session-completed':
        sdkCompletions.set(id, { exitCode: num(p.exit_code), at: Date.now() })
        break
      case 'zuvo:session-claimed': {
        const s = find(id)
        if (s) upsert({ ...s, claimed_by: (p.claimed_by as string | null) ?? null, claim_id: (p.claim_id as string | null) ?? null })
        if (typeof p.claim_id === 'string' && p.claim_id) lastClaimHolder.set(id, p.claim_id)
        break
      }
      case 'zuvo:session-tags-updated': {
        const s = find(id)
        if (s && Array.isArray(p.tags)) upsert({ ...s, tags: p.tags as string[] })
        break
      }
      case 'zuvo:attached':
        currentSessionId.value = id
        attached.value = true
        break
      case 'zuvo:detached':
        if (currentSessionId.value === id) attached.value = false
        break
      case 'zuvo:output':
        if (id) onOutput(id, num(p.seq) ?? 0, typeof p.data === 'string' ? p.data : '')
        break
      case 'zuvo:session-history':
        if (id) onHistory(p)
        break
      case 'zuvo:session-history-page':
        if (id) onHistoryPage(p)
        break
      case 'zuvo:resync-required':
        if (!id) break
        stream(id).resync(num(p.last_seq) ?? undefined)
        screens.get(id)?.resync?.()
        void getSessionHistory(id, { force: true }).catch(() => {})
        break
      case 'zuvo:pty-resize-boundary':
        onBoundary(p)
        break
      case 'zuvo:pty-resize-result':
        onResizeResult(p)
        break
      case 'zuvo:agent-auth-required':
        agentAuthRequired.set(id, p)
        break
      case 'zuvo:agent-login-prompt':
        agentLoginPrompts.set(id, p)
        break
      case 'zuvo:agent-login-completed':
        agentLoginResults.set(id, p)
        break
    }
  }

  // --- commands ---

  function handleError(e: unknown): string {
    const message = errorText(e)
    error.value = message
    lastErrorIsAgentMissing.value = /failed to spawn claude|Is it installed and in PATH|install via:/.test(message)
    return message
  }

  async function refreshSessions(): Promise<void> {
    await bridge().invoke('list_sessions', {})
  }

  interface NewSession {
    workingDir: string
    mode?: string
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

  async function createSession(args: NewSession): Promise<string> {
    error.value = null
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

  function dismissAgentAuth(id: string): void {
    agentAuthRequired.delete(id)
  }

  // Without a given point, a session whose frames were seen before resumes after the last one
  // (a subscription after a reconnect must not skip what was missed).
  async function subscribeOutput(id: string, force = false, fromSeq?: number | null): Promise<void> {
    if (subscribedSessions.has(id) && !force) return
    subscribedSessions.add(id)
    const from = fromSeq !== undefined ? fromSeq : (streams.get(id)?.resumePoint() ?? null)
    try {
      await bridge().invoke('subscribe_output', { sessionId: id, fromSeq: from })
    } catch (e) {
      subscribedSessions.delete(id)
      throw e
    }
  }

  async function unsubscribeOutput(id: string): Promise<void> {
    if (!subscribedSessions.has(id)) return
    subscribedSessions.delete(id)
    await bridge().invoke('unsubscribe_output', { sessionId: id })
  }

  // After a reconnect: the daemon replays what followed the last applied frame; without one the
  // tail is fetched.
  async function resumeOutput(id: string): Promise<void> {
    const from = stream(id).resumePoint()
    if (from !== null) return subscribeOutput(id, true, from)
    await subscribeOutput(id, true, null)
    await getSessionHistory(id)
  }

  function resizePty(id: string, rows: number, cols: number): Promise<void> {
    const requestId = crypto.randomUUID()
    const done = new Promise<void>((resolve, reject) => {
      const timer = setTimeout(() => {
        pendingResizes.delete(requestId)
        reject(new Error(`PTY resize acknowledgement timed out for ${requestId}`))
      }, RESIZE_TIMEOUT_MS)
      pendingResizes.set(requestId, { sessionId: id, timer, resolve, reject })
    })
    bridge()
      .invoke('resize_pty', { sessionId: id, requestId, rows, cols })
      .catch((e: unknown) => {
        const r = pendingResizes.get(requestId)
        if (!r) return
        clearTimeout(r.timer)
        pendingResizes.delete(requestId)
        r.reject(new Error(errorText(e)))
      })
    return done
  }

  const inputs = new InputQueues(
    (sessionId, data) => bridge().invoke('send_pty_input', { sessionId, data }),
    (sessionId, e, dropped) => {
      const message = `Input to the terminal failed: ${errorText(e)}${dropped > 1 ? ` (${dropped - 1} queued ${dropped - 1 === 1 ? 'chunk' : 'chunks'} dropped)` : ''}`
      // The text never includes the keystrokes themselves.
      console.warn('pty input failed', sessionId, errorText(e))
      useToastsStore().show({ kind: 'error', text: message })
      for (const fn of inputDropped) fn(sessionId, message)
    },
  )

  function sendPtyInput(id: string, data: string): Promise<boolean> {
    return inputs.enqueue(id, data)
  }

  function onInputDropped(fn: (id: string, message: string) => void): () => void {
    inputDropped.push(fn)
    return () => inputDropped.splice(inputDropped.indexOf(fn), 1)
  }

  // A line to a line-mode session; the prompt counts in its project's command usage.
  async function sendInput(id: string, input: string): Promise<void> {
    await bridge().invoke('send_input', { sessionId: id, input })
    const projectId = find(id)?.project_id
    if (projectId && input.trim()) useCommandUsageStore().record(projectId, input.trim())
  }

  // --- claims ---

  function isOwned(s: SessionInfo | undefined): boolean {
    if (!s) return false
    const connection = useConnectionStore()
    if (connection.connectionId) return s.claim_id === connection.connectionId
    return !s.claim_id || s.claimed_by === connection.activeProfileName
  }

  function canAutoReclaim(s: SessionInfo, claimNeverOwned: boolean): boolean {
    const connection = useConnectionStore()
    const mine = (c: string | null | undefined) => !!c && (c === connection.connectionId || connection.priorConnectionIds.has(c))
    if (s.claim_id) return mine(s.claim_id)
    if (claimNeverOwned || readRecentLocal().some((e) => e.id === s.id)) return true
    return mine(lastClaimHolder.get(s.id))
  }

  async function claimSession(id: string, force: boolean): Promise<void> {
    await bridge().invoke('claim_session', { sessionId: id, force, reclaimConnectionIds: [...useConnectionStore().priorConnectionIds] })
  }

  function autoClaimSession(id: string, claimNeverOwned = !isTouchDevice()): Promise<boolean> {
    const inFlight = autoClaims.get(id)
    if (inFlight) return inFlight
    const run = (async () => {
      for (let attempt = 0; attempt < 4; attempt++) {
        const connection = useConnectionStore()
        const s = find(id)
        if (isOwned(s)) return true
        if (!connection.connected || !connection.connectionId || !s) return false
        if (!useClusterStore().isNodeOnline(s.node_id) || !canAutoReclaim(s, claimNeverOwned)) return false
        await claimSession(id, false).catch(() => {})
        if (isOwned(find(id))) return true
        await new Promise((r) => setTimeout(r, 1250))
      }
      return isOwned(find(id))
    })().finally(() => autoClaims.delete(id))
    autoClaims.set(id, run)
    return run
  }

  async function attachSession(id: string): Promise<void> {
    await bridge().invoke('attach_session', { sessionId: id })
    currentSessionId.value = id
    attached.value = true
  }

  async function detachSession(id: string): Promise<void> {
    if (currentSessionId.value === id) attached.value = false
    await bridge().invoke('detach_session', { sessionId: id })
  }

  // After a connect or resume: refresh the list, resume what is shown, recover the current session.
  async function recoverCurrentSession(visible: string[]): Promise<void> {
    if (sessionListSynced.value) {
      refreshSessions().catch(() => {})
      setTimeout(() => refreshSessions().catch(() => {}), 4000)
    }
    // A touch device resumes one session after another (its link and memory are the scarcer).
    if (isTouchDevice()) for (const v of visible) await resumeOutput(v).catch(() => {})
    else await Promise.all(visible.map((v) => resumeOutput(v).catch(() => {})))
    const id = currentSessionId.value
    const s = id ? find(id) : undefined
    if (!id || (s && !useClusterStore().isNodeOnline(s.node_id))) return
    if (!visible.includes(id)) await resumeOutput(id).catch(() => {})
    await bridge().invoke('attach_session', { sessionId: id }).catch(() => {})
    if (s && canAutoReclaim(s, !isTouchDevice())) await claimSession(id, false).catch(() => {})
  }

  // The connection went: what belongs to it goes; buffers, rings and applied marks stay for
  // the resume.
  function clearAllSessions(): void {
    sessions.value = []
    titles.clear()
    creationPending.clear()
    missedLists.clear()
    for (const id of [...history.keys()]) finishHistory(id, new Error('session history request cancelled by disconnect'))
    historyParts.clear()
    for (const id of [...incompleteTries.keys(), ...historyIncomplete]) resetIncomplete(id)
    for (const [rid, r] of pendingResizes) {
      clearTimeout(r.timer)
      r.reject(new Error('PTY resize cancelled by disconnect'))
      pendingResizes.delete(rid)
    }
    loadingHistorySessions.clear()
    loadingOlderHistory.clear()
    attached.value = false
    subscribedSessions.clear()
    sessionListSynced.value = false
    for (const s of streams.values()) s.historyCutoff = 0
  }

  function setScreen(id: string, sink: ScreenSink | null): void {
    if (sink) screens.set(id, sink)
    else screens.delete(id)
  }

  function markSticky(id: string): void {
    stickySessions.add(id)
  }

  return {
    sessions, currentSessionId, attached, sessionListSynced, error, lastErrorIsAgentMissing, subscribedSessions,
    stickySessions, loadingHistorySessions, loadingOlderHistory, historyPaging, historyRttMs, historyIncomplete, pendingKills, titles,
    bufferVersion, sdkCompletions, agentAuthRequired, agentLoginPrompts, agentLoginResults, last, received,
    streams, find, stream, handle, handleError, refreshSessions, createSession, killSession, subscribeOutput,
    unsubscribeOutput, renameSession, tagSession, findAgentProcesses, adoptSession, dismissAgentAuth, resumeOutput, getSessionHistory, retryHistory, prefetchHistory, loadOlderHistory, resizePty, sendPtyInput, onInputDropped,
    sendInput, isOwned, canAutoReclaim, claimSession, autoClaimSession, attachSession, detachSession,
    recoverCurrentSession, clearAllSessions, setScreen, markSticky, isCreationPending: (id: string) => creating(id),
    // Kept for the frame's disconnection handling.
    dropBookkeeping: clearAllSessions,
  }
})
