// This application's own update through the daemon: started on connect, it checks the daemon's
// artifact list now and every 30 minutes; an offer for this platform with a higher version is
// either already staged (ready to install) or downloaded (over HTTP when the connection offers
// it, else streamed over the connection) and then installed by the app.
import { defineStore } from 'pinia'
import { watch } from 'vue'
import { useBridge } from '../bridge'
import { askConfirm } from '../lib/confirm'
import { listenOnFirstUse } from '../lib/ownEvents'
import { errorText, readText, writeText } from '../lib/storage'
import { compareVersions } from '../lib/versions'
import { visibleText } from '../lib/visibleText'
import { manifestAddress, useRemoteUpdateStore } from './remoteUpdate'

export const UPDATE_EVENTS = ['zuvo:client-artifact-list', 'zuvo:client-artifact', 'zuvo:client-artifact-progress', 'zuvo:client-artifact-error'] as const
export const CHECK_EVERY_MS = 30 * 60 * 1000
export const LIST_WAIT_MS = 8000
export const STREAM_WAIT_MS = 15 * 60 * 1000
export const AUTO_DOWNLOAD_KEY = 'zuvo.update.autoDownload.v1'
const SPEED_WINDOW_MS = 5000

export interface Artifact {
  kind: string
  platform: string
  version: string
  build_date?: string | null
  sha256: string
  filename: string
}

type State = 'idle' | 'checking' | 'ready' | 'downloading' | 'installing' | 'error'

interface Waiter<T> {
  resolve: (v: T) => void
  reject: (e: Error) => void
  timer: ReturnType<typeof setTimeout>
}

let checkTimer: ReturnType<typeof setInterval> | null = null
let listWaiter: Waiter<unknown[]> | null = null
let streamWaiter: Waiter<Record<string, unknown>> | null = null
// The app's facts are read once per store.
const facts = new WeakMap<object, Promise<void>>()
let samples: Array<{ at: number; offset: number }> = []
// Fails the running download, whichever way it runs, when the connection goes.
let abortDownload: ((e: Error) => void) | null = null

// The download's own promise, or a rejection as soon as the connection goes.
function abortable<T>(work: Promise<T>): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    abortDownload = reject
    work.then(resolve, reject).finally(() => {
      if (abortDownload === reject) abortDownload = null
    })
  })
}

function wait<T>(ms: number, timeoutText: string, set: (w: Waiter<T> | null) => void): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => {
      set(null)
      reject(new Error(timeoutText))
    }, ms)
    set({ resolve: (v) => (clearTimeout(timer), set(null), resolve(v)), reject: (e) => (clearTimeout(timer), set(null), reject(e)), timer })
  })
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '')

export interface StagedFacts {
  sha256: string
  source: string
  signed: boolean
  // Sent by a node, whose messages carry no release signature: before it is installed the
  // backend looks for a signed manifest entry of the same digest (needed with a pinned key).
  fromNode?: boolean
}

// The connected node's address, the source of what it sends.
async function nodeSource(): Promise<string> {
  const info = await useBridge().invoke('get_active_connection_info', {}).catch(() => null)
  return text(info?.address) || 'the connected node'
}

// The question before an unsigned update is installed: its source, its digest, and that
// nothing proves who made it; both as their sender gives them, control and direction
// characters shown as escapes.
export function unsignedQuestion(f: StagedFacts) {
  const source = visibleText(f.source)
  return {
    title: 'Install an unsigned update?',
    message: `This update from ${source} is unsigned: nothing proves who made it. Its SHA-256, as its sender gives it, is ${visibleText(f.sha256)}. Install it only if you trust ${source}.`,
    confirmLabel: 'Install unsigned update',
    danger: true,
  }
}

export const useUpdateStore = defineStore('update', {
  state: () => ({
    autoCheck: false,
    currentVersion: null as string | null,
    currentBuildDate: null as string | null,
    currentPlatform: null as string | null,
    artifactKind: 'app_installer',
    availableUpdate: null as Artifact | null,
    stagedPath: null as string | null,
    // Where the staged file came from, its digest, and whether its release signature verified:
    // what the confirmation of an unsigned update names.
    stagedFacts: null as StagedFacts | null,
    state: 'idle' as State,
    error: null as string | null,
    // What the state and error belong to: a failed check is not an update that failed.
    activity: null as 'check' | 'download' | 'install' | null,
    lastCheckedAt: null as number | null,
    progress: null as { offset: number; total: number } | null,
    stats: null as { percent: number; bytesPerSecond: number; secondsRemaining: number | null } | null,
    autoDownload: readText(AUTO_DOWNLOAD_KEY) === '1',
    listenError: null as string | null,
  }),
  actions: {
    // On connect: facts once, listeners once, a check now and every 30 minutes.
    start(): void {
      this.autoCheck = true
      this.listenError = listenOnFirstUse(UPDATE_EVENTS, (event, payload) => this.handle(event, payload))
      if (checkTimer) clearInterval(checkTimer)
      checkTimer = setInterval(() => void this.check(), CHECK_EVERY_MS)
      void this.loadFacts().then(() => this.check())
    },

    // On disconnection: no more checks, no offer, a running download fails.
    stop(): void {
      this.autoCheck = false
      if (checkTimer) clearInterval(checkTimer)
      checkTimer = null
      this.availableUpdate = null
      listWaiter?.reject(new Error('disconnected'))
      streamWaiter?.reject(new Error('disconnected during download'))
      abortDownload?.(new Error('disconnected during download'))
    },

    loadFacts(): Promise<void> {
      const known = facts.get(this)
      if (known) return known
      const loading = (async () => {
        const ask = (name: 'get_app_version' | 'get_app_build_date' | 'get_app_platform' | 'get_app_artifact_kind') => useBridge().invoke(name).then(text, () => '')
        const [version, date, platform, kind] = await Promise.all([ask('get_app_version'), ask('get_app_build_date'), ask('get_app_platform'), ask('get_app_artifact_kind')])
        this.currentVersion = version || null
        this.currentBuildDate = date || null
        this.currentPlatform = platform || null
        this.artifactKind = kind || 'app_installer'
      })()
      facts.set(this, loading)
      return loading
    },

    setAutoDownload(on: boolean): void {
      this.autoDownload = on
      writeText(AUTO_DOWNLOAD_KEY, on ? '1' : '0')
    },

    async check(): Promise<void> {
      if (this.state === 'downloading' || this.state === 'installing' || this.state === 'checking') return
      this.state = 'checking'
      this.activity = 'check'
      this.error = null
      try {
        const answer = wait<unknown[]>(LIST_WAIT_MS, 'no update list from the daemon within 8s', (w) => (listWaiter = w))
        await useBridge().invoke('request_client_artifact_list', {}).catch((e: unknown) => {
          listWaiter?.reject(new Error(errorText(e)))
        })
        const entries = await answer
        this.lastCheckedAt = Date.now()
        const mine = entries
          .filter((e): e is Artifact => !!e && typeof e === 'object' && typeof (e as Artifact).version === 'string')
          .find((e) => e.kind === this.artifactKind && e.platform === this.currentPlatform)
        if (!mine || !this.currentVersion || compareVersions(mine.version, this.currentVersion) <= 0) {
          this.availableUpdate = null
          this.state = 'idle'
          return
        }
        this.availableUpdate = mine
        const staged = await useBridge().invoke('staged_artifact_path', { filename: mine.filename, expectedSha256: mine.sha256 })
        if (typeof staged === 'string' && staged) {
          this.stagedPath = staged
          this.stagedFacts = { sha256: mine.sha256, source: await nodeSource(), signed: false, fromNode: true }
          this.state = 'ready'
          return
        }
        this.state = 'idle'
        if (this.autoDownload) await this.download()
      } catch (e) {
        this.state = 'error'
        this.error = errorText(e)
      }
    },

    async download(): Promise<void> {
      const offer = this.availableUpdate
      if (!offer || this.state === 'downloading' || this.state === 'installing') return
      this.state = 'downloading'
      this.activity = 'download'
      this.error = null
      this.progress = null
      this.stats = null
      samples = []
      try {
        const path = await abortable(this.fetchOffer(offer))
        if (!path) throw new Error('the update was not saved')
        this.stagedPath = path
        this.stagedFacts = { sha256: offer.sha256, source: await nodeSource(), signed: false, fromNode: true }
        this.state = 'ready'
      } catch (e) {
        this.state = 'error'
        this.error = errorText(e)
      }
    },

    // Over HTTP when the connection offers a base address, else streamed over the connection.
    async fetchOffer(offer: Artifact): Promise<string> {
      const info = await useBridge().invoke('get_active_connection_info', {})
      if (!info) throw new Error('not connected to daemon')
      const base = text(info.http_base)
      if (base) {
        // The backend authenticates with the active connection's own token: the page never
        // holds it, and sends an empty one only to fill the argument.
        const args = { baseUrl: base, token: '', kind: offer.kind, platform: offer.platform, expectedSha256: offer.sha256, filename: offer.filename }
        return text(await useBridge().invoke('download_client_artifact_http', args))
      }
      const answer = wait<Record<string, unknown>>(STREAM_WAIT_MS, 'timed out streaming the update over the tunnel', (w) => (streamWaiter = w))
      await useBridge().invoke('download_client_artifact_ws', { kind: offer.kind, platform: offer.platform }).catch((e: unknown) => {
        streamWaiter?.reject(new Error(errorText(e)))
      })
      const got = await answer
      const path = text(got.path)
      if (path || typeof got.data_b64 !== 'string') return path
      return text(await useBridge().invoke('save_client_artifact', { dataB64: got.data_b64, sha256: text(got.sha256) || offer.sha256, filename: text(got.filename) || offer.filename }))
    },

    // This app's installer from an update manifest: downloaded and its digest checked by the
    // backend
    // (its progress arrives as the update source's progress), then installed.
    async updateFromUrl(manifestUrl: string, token: string): Promise<void> {
      if (this.state === 'downloading' || this.state === 'installing') return
      this.state = 'downloading'
      this.activity = 'download'
      this.error = null
      this.progress = null
      this.stats = null
      samples = []
      const remote = useRemoteUpdateStore()
      remote.listen()
      const stopWatching = watch(() => remote.progress, (p) => {
        if (p) this.onProgress(p.offset, p.total)
      }, { flush: 'sync' })
      try {
        const staged = await useBridge().invoke('update_app_from_url', { manifestUrl, token: token || null })
        const path = text(staged?.path)
        if (!path) throw new Error('the update was not saved')
        this.stagedPath = path
        this.stagedFacts = { sha256: text(staged.sha256), source: text(staged.source) || manifestUrl, signed: staged.signed === true }
        this.state = 'ready'
      } catch (e) {
        this.state = 'error'
        this.error = errorText(e)
        return
      } finally {
        stopWatching()
      }
      await this.install()
    },

    // A signed release is installed at once; an unsigned one only after the user confirmed it
    // in a dialog that names its source and digest (the backend asks for that digest back).
    async install(): Promise<void> {
      if (!this.stagedPath) return
      let facts = this.stagedFacts
      if (facts && !facts.signed && facts.fromNode) {
        try {
          facts = await this.vouch(this.stagedPath, facts)
        } catch (e) {
          this.state = 'error'
          this.activity = 'install'
          this.error = errorText(e)
          return
        }
      }
      const args: { path: string; confirmedUnsigned?: string } = { path: this.stagedPath }
      if (!facts?.signed) {
        if (!facts || !(await askConfirm(unsignedQuestion(facts)))) {
          this.state = 'ready'
          return
        }
        args.confirmedUnsigned = facts.sha256
      }
      this.state = 'installing'
      this.activity = 'install'
      try {
        await useBridge().invoke('apply_client_update', args)
      } catch (e) {
        this.state = 'error'
        this.error = errorText(e)
      }
    },

    // What the backend makes of a node's update given this client's update source: a signed
    // release when a signed entry of that manifest gives its digest, else unsigned as it was (no
    // pinned key) or refused (a pinned key).
    async vouch(path: string, facts: StagedFacts): Promise<StagedFacts> {
      const s = useRemoteUpdateStore().settings
      const args = { path, manifestUrl: s.manifest_url ? manifestAddress(s.manifest_url, s.channel) : null, token: s.token || null }
      const got = await useBridge().invoke('vouch_for_staged_update', args)
      if (got?.signed !== true) return facts
      const signed = { sha256: text(got.sha256) || facts.sha256, source: text(got.source) || facts.source, signed: true }
      this.stagedFacts = signed
      return signed
    },

    onProgress(offset: number, total: number, now = Date.now()): void {
      this.progress = { offset, total }
      // A count that goes back belongs to a new download: the old samples say nothing about it.
      const last = samples.at(-1)
      if (last && (offset < last.offset || now < last.at)) samples = []
      samples.push({ at: now, offset })
      while (samples.length > 1 && now - samples[0].at > SPEED_WINDOW_MS) samples.shift()
      const first = samples[0]
      const seconds = (now - first.at) / 1000
      const bytesPerSecond = seconds > 0 ? (offset - first.offset) / seconds : 0
      this.stats = {
        percent: total > 0 ? Math.min(100, Math.round((offset / total) * 100)) : 0,
        bytesPerSecond,
        secondsRemaining: bytesPerSecond > 0 ? Math.ceil((total - offset) / bytesPerSecond) : null,
      }
    },

    handle(event: string, payload: unknown): void {
      const p = (payload ?? {}) as Record<string, unknown>
      if (event === 'zuvo:client-artifact-list') listWaiter?.resolve(Array.isArray(p.entries) ? p.entries : [])
      else if (event === 'zuvo:client-artifact') streamWaiter?.resolve(p)
      else if (event === 'zuvo:client-artifact-error') streamWaiter?.reject(new Error(text(p.message) || 'the update could not be streamed'))
      else if (event === 'zuvo:client-artifact-progress' && typeof p.offset === 'number' && typeof p.total_size === 'number') this.onProgress(p.offset, p.total_size)
    },
  },
})

// Not connected: the client polls the update manifest itself (when its settings ask for it).
export function startClientUpdatePoll(): void {
  const update = useUpdateStore()
  void update.loadFacts().then(() => useRemoteUpdateStore().startClientPoll(() => update.currentVersion))
}
