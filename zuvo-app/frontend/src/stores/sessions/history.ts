// History snapshots and pages: a session's tail (or whole history) asked for with a deadline
// that follows the measured round trip, answers that come in parts, snapshots that came
// incomplete asked for again a few times, and older pages above what a screen holds.
import { reactive, ref } from 'vue'
import { useBridge } from '../../bridge'
import { isTouchDevice } from '../../lib/device'
import { errorText } from '../../lib/storage'
import type { SessionStream } from '../../lib/terminal/stream'
import { useClusterStore } from '../cluster'
import { isTerminalMode, num, str, type FindSession, type HistoryPaging, type ScreenSink } from './types'

export const HISTORY_TIMEOUT_MS = 12000
// The waits before a snapshot that came incomplete is asked for again; after the last one the
// session waits for the user (or new output, or a reconnect) instead of asking on.
export const INCOMPLETE_RETRY_MS = [500, 1000, 2000]

interface HistoryRequest {
  promise: Promise<void>
  resolve: () => void
  reject: (e: Error) => void
  at: number
  firstPartSeen: boolean
  timer: ReturnType<typeof setTimeout> | null
  abandoned: boolean
}

export interface HistoryHooks {
  find: FindSession
  stream(id: string): SessionStream
  streams: ReadonlyMap<string, SessionStream>
  screens: ReadonlyMap<string, ScreenSink>
  publish(id: string): void
}

export function createHistory(hooks: HistoryHooks) {
  const { find, stream, streams, screens, publish } = hooks
  const loadingHistorySessions = reactive(new Set<string>())
  const loadingOlderHistory = reactive(new Set<string>())
  const historyPaging = reactive(new Map<string, HistoryPaging>())
  const historyRttMs = ref(0)
  // Sessions whose snapshot stayed incomplete after every retry: the screen offers a retry.
  const historyIncomplete = reactive(new Set<string>())

  const history = new Map<string, HistoryRequest>()
  // The parts of a history answer seen so far, per session. An answer outlives the request that
  // asked for it (a forced request replaces it, or its time runs out) and still arrives whole.
  const historyParts = new Map<string, string[]>()
  const incompleteTries = new Map<string, number>()
  const incompleteTimers = new Map<string, ReturnType<typeof setTimeout>>()
  const lastPageAt = new Map<string, number>()

  const bridge = () => useBridge()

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

  // New output ends the wait for the user after an incomplete snapshot.
  function outputApplied(id: string): void {
    if (historyIncomplete.has(id)) resetIncomplete(id)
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

  function forget(id: string): void {
    historyPaging.delete(id)
    historyParts.delete(id)
    resetIncomplete(id)
  }

  // The connection went: requests fail, parts and retries go.
  function clear(): void {
    for (const id of [...history.keys()]) finishHistory(id, new Error('session history request cancelled by disconnect'))
    historyParts.clear()
    for (const id of [...incompleteTries.keys(), ...historyIncomplete]) resetIncomplete(id)
    loadingHistorySessions.clear()
    loadingOlderHistory.clear()
  }

  return {
    loadingHistorySessions, loadingOlderHistory, historyPaging, historyRttMs, historyIncomplete, onHistory, onHistoryPage,
    outputApplied, getSessionHistory, retryHistory, prefetchHistory, loadOlderHistory, forget, clear,
  }
}
