// Sessions: the daemon's sessions as the session events describe them, and for each session its
// output stream, history snapshots and pages, resize requests, ordered input and claims. One
// store composed of those parts (a module each, beside this one); this file routes the session
// events to them and keeps what a session leaves behind in step across them.
import { defineStore } from 'pinia'
import { reactive, ref } from 'vue'
import { errorText } from '../../lib/storage'
import { SESSION_EVENTS } from '../domains'
import { createClaims } from './claims'
import { createHistory } from './history'
import { createInput } from './input'
import { createSessionList, type NewSession } from './list'
import { createOutput } from './output'
import { createResize } from './resize'
import { num, str, type SessionInfo } from './types'

export { HISTORY_TIMEOUT_MS, INCOMPLETE_RETRY_MS } from './history'
export { CREATION_PENDING_MS, KILL_REAPER_MS, RECENT_LOCAL_KEY, RECENTLY_KILLED_MS, readRecentLocal } from './list'
export { PUBLISH_MS } from './output'
export { RESIZE_TIMEOUT_MS } from './resize'
export { isTerminalMode, type HistoryPaging, type ScreenSink, type SessionInfo } from './types'

export const useSessionsStore = defineStore('sessions', () => {
  const error = ref<string | null>(null)
  const lastErrorIsAgentMissing = ref(false)
  const sdkCompletions = reactive(new Map<string, { exitCode: number | null; at: number }>())
  const agentAuthRequired = reactive(new Map<string, Record<string, unknown>>())
  const agentLoginPrompts = reactive(new Map<string, Record<string, unknown>>())
  const agentLoginResults = reactive(new Map<string, Record<string, unknown>>())
  const last = reactive<Record<string, unknown>>({})
  const received = ref(0)

  const list = createSessionList({
    seen: (s) => claims.recordClaim(s),
    killed: (id) => {
      resize.cancelFor(id)
      forget(id)
    },
    forget: (id) => forget(id),
  })
  const { find, upsert } = list
  const output = createOutput({ find, applied: (id) => history.outputApplied(id), history: (id) => history.getSessionHistory(id) })
  const { stream, screens } = output
  const history = createHistory({ find, stream, streams: output.streams, screens, publish: output.publish })
  const resize = createResize({ find, upsert, stream, screens })
  const input = createInput(find)
  const claims = createClaims({
    find, upsert, sessionListSynced: list.sessionListSynced, refreshSessions: list.refreshSessions, resumeOutput: output.resumeOutput,
  })

  // Everything this client keeps about a session, dropped when it leaves.
  function forget(id: string): void {
    output.forget(id)
    list.forget(id)
    history.forget(id)
    input.forget(id)
    claims.forget(id)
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
        const listed = Array.isArray(p.sessions) ? p.sessions : Array.isArray(payload) ? payload : []
        list.onList(listed as SessionInfo[])
        claims.listed()
        break
      }
      case 'zuvo:session-created':
      case 'zuvo:terminal-opened':
        list.onCreated(session)
        claims.listed()
        break
      case 'zuvo:session-updated':
        list.onUpdated(session)
        break
      case 'zuvo:session-killed':
        if (id) list.onKilled(id)
        break
      case 'zuvo:session-completed':
        sdkCompletions.set(id, { exitCode: num(p.exit_code), at: Date.now() })
        break
      case 'zuvo:session-claimed':
        claims.onClaimed(id, p)
        break
      case 'zuvo:session-tags-updated':
        list.onTags(id, p.tags)
        break
      case 'zuvo:attached':
        claims.onAttached(id)
        break
      case 'zuvo:detached':
        claims.onDetached(id)
        break
      case 'zuvo:output':
        if (id) output.onOutput(id, num(p.seq) ?? 0, typeof p.data === 'string' ? p.data : '')
        break
      case 'zuvo:session-history':
        if (id) history.onHistory(p)
        break
      case 'zuvo:session-history-page':
        if (id) history.onHistoryPage(p)
        break
      case 'zuvo:resync-required':
        if (!id) break
        output.onResync(id, num(p.last_seq) ?? undefined)
        void history.getSessionHistory(id, { force: true }).catch(() => {})
        break
      case 'zuvo:pty-resize-boundary':
        resize.onBoundary(p)
        break
      case 'zuvo:pty-resize-result':
        resize.onResult(p)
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

  function handleError(e: unknown): string {
    const message = errorText(e)
    error.value = message
    lastErrorIsAgentMissing.value = /failed to spawn claude|Is it installed and in PATH|install via:/.test(message)
    return message
  }

  function createSession(args: NewSession): Promise<string> {
    error.value = null
    return list.createSession(args)
  }

  function dismissAgentAuth(id: string): void {
    agentAuthRequired.delete(id)
  }

  // The connection went: what belongs to it goes; buffers, rings and applied marks stay for
  // the resume.
  function clearAllSessions(): void {
    list.clear()
    output.clear()
    history.clear()
    resize.clear()
    claims.clear()
  }

  return {
    sessions: list.sessions, currentSessionId: claims.currentSessionId, attached: claims.attached,
    sessionListSynced: list.sessionListSynced, error, lastErrorIsAgentMissing, subscribedSessions: output.subscribedSessions,
    stickySessions: output.stickySessions, loadingHistorySessions: history.loadingHistorySessions,
    loadingOlderHistory: history.loadingOlderHistory, historyPaging: history.historyPaging, historyRttMs: history.historyRttMs,
    historyIncomplete: history.historyIncomplete, pendingKills: list.pendingKills, titles: output.titles,
    bufferVersion: output.bufferVersion, sdkCompletions, agentAuthRequired, agentLoginPrompts, agentLoginResults, last, received,
    streams: output.streams, find, stream, handle, handleError, refreshSessions: list.refreshSessions, createSession,
    killSession: list.killSession, dropProjectSessions: list.dropProject, subscribeOutput: output.subscribeOutput, unsubscribeOutput: output.unsubscribeOutput,
    renameSession: list.renameSession, tagSession: list.tagSession, findAgentProcesses: list.findAgentProcesses,
    adoptSession: list.adoptSession, dismissAgentAuth, resumeOutput: output.resumeOutput,
    getSessionHistory: history.getSessionHistory, retryHistory: history.retryHistory, prefetchHistory: history.prefetchHistory,
    loadOlderHistory: history.loadOlderHistory, resizePty: resize.resizePty, sendPtyInput: input.sendPtyInput,
    onInputDropped: input.onInputDropped, sendInput: input.sendInput, isOwned: claims.isOwned, canAutoReclaim: claims.canAutoReclaim,
    claimSession: claims.claimSession, autoClaimSession: claims.autoClaimSession, attachSession: claims.attachSession,
    detachSession: claims.detachSession, recoverCurrentSession: claims.recoverCurrentSession, clearAllSessions,
    setScreen: output.setScreen, markSticky: output.markSticky, isCreationPending: (id: string) => list.creating(id),
    // Kept for the frame's disconnection handling.
    dropBookkeeping: clearAllSessions,
  }
})
