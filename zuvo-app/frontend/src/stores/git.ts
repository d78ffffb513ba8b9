// The git state of projects as their nodes report it: per project the last status, per file
// and side (staged or not) the diff, per action (commit, push, pull, stage, unstage) whether it
// runs and how it ended. The commands answer at once; the outcome arrives as "zuvo:git-*"
// events, and an action's promise settles only on the daemon's answer. Every wait ends: at its
// deadline, when its answer could not be read, or when the link drops; an action that ended
// without its answer has an unknown outcome (the node may have done it), so the status is asked
// for again once the link is back.
import { defineStore } from 'pinia'
import { useBridge } from '../bridge'
import { errorText } from '../lib/storage'
import { startWait, type WaitEnd } from '../lib/waits'

export interface GitChange {
  path: string
  status: string
  old_path?: string | null
}

export interface GitStatus {
  project_id: string
  is_repo: boolean
  branch?: string | null
  upstream?: string | null
  ahead?: number
  behind?: number
  staged: GitChange[]
  unstaged: GitChange[]
  untracked: string[]
}

export type GitAction = 'commit' | 'push' | 'pull' | 'stage' | 'unstage'
export const GIT_ACTIONS: readonly GitAction[] = ['commit', 'push', 'pull', 'stage', 'unstage']

export interface DiffState {
  patch: string | null
  loading: boolean
  error: string | null
}

export interface ActionState {
  loading: boolean
  error: string | null
  message: string | null
  // The answer was lost (the link dropped, no answer in time, or it could not be read).
  unknown?: boolean
  // For an unknown outcome: the count of status requests made before it ended. A status asked
  // for after that tells how the repository stands, and the unknown outcome is put away.
  asksBefore?: number
  // When it ended, in the order of the store's action ends (the newest is the largest).
  ended?: number
  // A commit's start: the paths staged and the count ahead of the upstream then, against which
  // a later status tells whether a commit of unknown outcome was made.
  before?: { staged: string[]; ahead: number }
  // What a later status showed of a commit of unknown outcome.
  settled?: 'made' | 'not made'
}

export interface DiffRef {
  project_id: string
  path: string
  staged: boolean
}

export const DISCONNECTED = 'disconnected during git action'

export const diffKey = (projectId: string, path: string, staged: boolean): string => `${projectId}::${staged ? 'staged' : 'unstaged'}::${path}`
export const actionKey = (projectId: string, action: GitAction): string => `${projectId}::${action}`

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v)
const str = (v: unknown): string => (typeof v === 'string' ? v : '')
const isAction = (v: unknown): v is GitAction => GIT_ACTIONS.includes(v as GitAction)

// Waiting actions, by project and action: at most one each.
const waiting = new Map<string, { resolve: (message: string) => void; reject: (error: Error) => void; stop: () => void }>()
// The running waits of status loads (by project) and diff loads (by diff key).
const statusWaits = new Map<string, () => void>()
const diffWaits = new Map<string, () => void>()
let endCount = 0
// Status requests made so far, and per project the number of its latest one.
let statusAsks = 0
const lastAsk = new Map<string, number>()

function stopWait(map: Map<string, () => void>, key: string): void {
  map.get(key)?.()
  map.delete(key)
}

// The text of a wait's end: a dropped link keeps the action's own wording.
const endText = (text: string, why: WaitEnd) => (why === 'disconnected' ? DISCONNECTED : text)

// Whether an answer reported as done holds git's refusal (a push rejected by the remote).
export const refusedInText = (message: string): boolean => /^\s*! \[(rejected|remote rejected)\]|^(error|fatal): /m.test(message)

function statusOf(p: Record<string, unknown>): GitStatus {
  const changes = (v: unknown): GitChange[] => (Array.isArray(v) ? v.filter((c) => isObject(c) && typeof c.path === 'string') as unknown as GitChange[] : [])
  return {
    project_id: str(p.project_id),
    is_repo: p.is_repo === true,
    branch: typeof p.branch === 'string' ? p.branch : null,
    upstream: typeof p.upstream === 'string' ? p.upstream : null,
    ahead: Number(p.ahead) || 0,
    behind: Number(p.behind) || 0,
    staged: changes(p.staged),
    unstaged: changes(p.unstaged),
    untracked: Array.isArray(p.untracked) ? p.untracked.filter((x): x is string => typeof x === 'string') : [],
  }
}

// What is staged and how far the branch is ahead, for judging a commit later.
const stagedNow = (s: GitStatus | undefined) => (s ? { staged: s.staged.map((c) => c.path), ahead: s.ahead ?? 0 } : undefined)

// Whether a commit started at `before` was made, as the status `now` shows it, or null when it
// does not tell.
export function commitVerdict(before: ActionState['before'], now: GitStatus | undefined): 'made' | 'not made' | null {
  if (!before || !now || !before.staged.length) return null
  const staged = new Set(now.staged.map((c) => c.path))
  if (before.staged.every((p) => staged.has(p))) return 'not made'
  if (!before.staged.some((p) => staged.has(p)) && (now.ahead ?? 0) > before.ahead) return 'made'
  return null
}

export const useGitStore = defineStore('git', {
  state: () => ({
    statusByProject: {} as Record<string, GitStatus>,
    statusLoading: {} as Record<string, boolean>,
    statusError: {} as Record<string, string | null>,
    diffs: {} as Record<string, DiffState>,
    actions: {} as Record<string, ActionState>,
    selectedDiff: null as DiffRef | null,
    received: 0,
  }),
  getters: {
    // The newest ended action of a project, for the line that tells how it went.
    lastOutcome: (state) => (projectId: string): { action: GitAction; state: ActionState } | null => {
      let best: { action: GitAction; state: ActionState } | null = null
      for (const action of GIT_ACTIONS) {
        const a = state.actions[actionKey(projectId, action)]
        if (a && !a.loading && a.ended !== undefined && (!best || a.ended > (best.state.ended ?? 0))) best = { action, state: a }
      }
      return best
    },
    diffOf: (state) => (ref: DiffRef | null): DiffState | null => (ref ? (state.diffs[diffKey(ref.project_id, ref.path, ref.staged)] ?? null) : null),
    actionOf: (state) => (projectId: string, action: GitAction): ActionState =>
      state.actions[actionKey(projectId, action)] ?? { loading: false, error: null, message: null },
  },
  actions: {
    handle(event: string, payload: unknown): void {
      const p = isObject(payload) ? payload : {}
      this.received++
      const project = str(p.project_id)
      if (!project) return
      switch (event) {
        case 'zuvo:git-status': {
          const next = statusOf(p)
          this.statusByProject = { ...this.statusByProject, [project]: next }
          this.statusLoading[project] = false
          this.statusError[project] = null
          stopWait(statusWaits, project)
          this.settleUnknown(project)
          // Diffs of the project are stale now; the one on screen is asked for again while its
          // file still has changes on that side, and put away when it has none (committed,
          // staged or reverted).
          for (const key of Object.keys(this.diffs)) if (key.startsWith(`${project}::`)) delete this.diffs[key]
          const sel = this.selectedDiff
          if (sel?.project_id === project) {
            const side = sel.staged ? next.staged.map((c) => c.path) : [...next.unstaged.map((c) => c.path), ...next.untracked]
            if (side.includes(sel.path)) void this.loadDiff(sel.project_id, sel.path, sel.staged)
            else this.selectedDiff = null
          }
          break
        }
        case 'zuvo:git-diff': {
          const key = diffKey(project, str(p.path), p.staged === true)
          this.diffs[key] = { patch: str(p.patch), loading: false, error: null }
          stopWait(diffWaits, key)
          break
        }
        case 'zuvo:git-error': {
          const message = str(p.message)
          this.statusLoading[project] = false
          this.statusError[project] = message
          stopWait(statusWaits, project)
          const sel = this.selectedDiff
          if (sel?.project_id === project) {
            const d = this.diffs[diffKey(sel.project_id, sel.path, sel.staged)]
            if (d?.loading) this.diffs[diffKey(sel.project_id, sel.path, sel.staged)] = { patch: d.patch, loading: false, error: message }
          }
          break
        }
        case 'zuvo:git-action-result':
        case 'zuvo:git-action-error': {
          if (!isAction(p.action)) break
          const key = actionKey(project, p.action)
          const ok = event === 'zuvo:git-action-result'
          const message = str(p.message)
          this.actions[key] = { loading: false, error: ok ? null : message, message: ok ? message : null, ended: ++endCount }
          const w = waiting.get(key)
          w?.stop()
          waiting.delete(key)
          if (ok) {
            w?.resolve(message)
            void this.loadStatus(project)
          } else {
            w?.reject(new Error(message))
          }
          break
        }
      }
    },
    // A status asked for after an action of unknown outcome ended shows what the action did (or
    // did not do): its outcome line is put away, so no older outcome takes its place either. A
    // commit is told as made when what it staged is gone and the count ahead rose, as not made
    // while all of it is still staged; any other status leaves its outcome unknown.
    settleUnknown(projectId: string): void {
      const asked = lastAsk.get(projectId) ?? 0
      const now = this.statusByProject[projectId]
      for (const action of GIT_ACTIONS) {
        const key = actionKey(projectId, action)
        const a = this.actions[key]
        if (!a?.unknown || a.loading || asked <= (a.asksBefore ?? 0)) continue
        if (action !== 'commit') {
          this.actions[key] = { loading: false, error: null, message: null, ended: a.ended }
          continue
        }
        const verdict = commitVerdict(a.before, now)
        if (verdict) this.actions[key] = { loading: false, error: null, message: null, settled: verdict, ended: a.ended }
      }
    },
    async loadStatus(projectId: string): Promise<void> {
      lastAsk.set(projectId, ++statusAsks)
      this.statusLoading[projectId] = true
      this.statusError[projectId] = null
      const failed = (text: string) => {
        stopWait(statusWaits, projectId)
        this.statusLoading[projectId] = false
        this.statusError[projectId] = text
      }
      stopWait(statusWaits, projectId)
      statusWaits.set(projectId, startWait({ events: ['zuvo:git-status', 'zuvo:git-error'], ids: { project_id: projectId }, fail: failed }))
      try {
        await useBridge().invoke('git_status', { projectId })
      } catch (e) {
        failed(errorText(e))
      }
    },
    async loadDiff(projectId: string, path: string, staged: boolean): Promise<void> {
      const key = diffKey(projectId, path, staged)
      this.diffs[key] = { patch: this.diffs[key]?.patch ?? null, loading: true, error: null }
      const failed = (text: string) => {
        stopWait(diffWaits, key)
        this.diffs[key] = { patch: null, loading: false, error: text }
      }
      stopWait(diffWaits, key)
      diffWaits.set(key, startWait({ events: ['zuvo:git-diff', 'zuvo:git-error'], ids: { project_id: projectId, path }, fail: failed }))
      try {
        await useBridge().invoke('git_diff', { projectId, path, staged })
      } catch (e) {
        failed(errorText(e))
      }
    },
    // Shows a file's diff: loaded unless it is cached or on its way.
    selectDiff(projectId: string, path: string, staged: boolean): void {
      this.selectedDiff = { project_id: projectId, path, staged }
      const d = this.diffs[diffKey(projectId, path, staged)]
      if (d && (d.loading || d.patch !== null)) return
      void this.loadDiff(projectId, path, staged)
    },
    // Runs one action; the promise settles with the daemon's answer (its message, or its error).
    runAction(projectId: string, action: GitAction, extra: Record<string, unknown> = {}): Promise<string> {
      const key = actionKey(projectId, action)
      if (waiting.has(key)) return Promise.reject(new Error(`${action} already in progress`))
      const prior = this.actions[key]
      const before = action === 'commit' ? stagedNow(this.statusByProject[projectId]) : undefined
      this.actions[key] = { loading: true, error: null, message: null, ended: prior?.ended, before }
      const end = (text: string, unknown: boolean) => {
        const w = waiting.get(key)
        if (!w) return
        w.stop()
        waiting.delete(key)
        this.actions[key] = { loading: false, error: text, message: null, unknown, asksBefore: statusAsks, ended: ++endCount, before }
        w.reject(new Error(text))
      }
      const stop = startWait({
        events: ['zuvo:git-action-result', 'zuvo:git-action-error'],
        ids: { project_id: projectId },
        fail: (text, why) => end(endText(text, why), true),
      })
      const done = new Promise<string>((resolve, reject) => waiting.set(key, { resolve, reject, stop }))
      useBridge()
        .invokeUnchecked(`git_${action}`, { projectId, ...extra })
        .catch((e: unknown) => end(errorText(e), false))
      return done
    },
    commit(projectId: string, message: string): Promise<string> {
      return this.runAction(projectId, 'commit', { message })
    },
    push(projectId: string): Promise<string> {
      return this.runAction(projectId, 'push')
    },
    pull(projectId: string): Promise<string> {
      return this.runAction(projectId, 'pull')
    },
    stage(projectId: string, paths: string[]): Promise<string> {
      return this.runAction(projectId, 'stage', { paths })
    },
    unstage(projectId: string, paths: string[]): Promise<string> {
      return this.runAction(projectId, 'unstage', { paths })
    },
    // The connection went: nothing is loading any more, and every waiting action fails with an
    // unknown outcome.
    clear(): void {
      for (const key of Object.keys(this.statusLoading)) this.statusLoading[key] = false
      for (const d of Object.values(this.diffs)) d.loading = false
      for (const [key, a] of Object.entries(this.actions)) {
        if (a.loading) this.actions[key] = { loading: false, error: DISCONNECTED, message: null, unknown: true, asksBefore: statusAsks, ended: ++endCount, before: a.before }
      }
      for (const stop of [...statusWaits.values(), ...diffWaits.values()]) stop()
      statusWaits.clear()
      diffWaits.clear()
      const all = [...waiting.values()]
      waiting.clear()
      for (const w of all) {
        w.stop()
        w.reject(new Error(DISCONNECTED))
      }
    },
    // The link is back: every project shown before is asked for its status again (an action
    // whose answer was lost may have changed it).
    reconnected(): void {
      for (const project of Object.keys(this.statusByProject)) void this.loadStatus(project)
    },
  },
})
