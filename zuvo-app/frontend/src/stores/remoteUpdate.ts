// Where updates come from: the manifest address, channel, token, automatic checks and their
// interval. A daemon that supports remote update (1.11.4 and later) keeps these settings for the
// cluster; otherwise the client polls the manifest itself. The token is kept in memory only,
// never in local storage. A source that a daemon sends is only the node's suggestion, kept in
// memory and shown with its host: it becomes this client's source, and is stored, only when the
// user confirms it.
import { defineStore } from 'pinia'
import { useBridge } from '../bridge'
import { listenOnFirstUse } from '../lib/ownEvents'
import { withSecretConsent } from '../lib/secretTransport'
import { errorText, readJson, readText, writeJson, writeText } from '../lib/storage'
import { compareVersions } from '../lib/versions'

export const REMOTE_UPDATE_EVENTS = ['zuvo:remote-update-settings', 'zuvo:remote-update-available', 'zuvo:remote-update-progress'] as const
export const SETTINGS_KEY = 'zuvo.remoteUpdate.settings.v1'
export const CHANNEL_KEY = 'zuvo-update-channel'
export const DEFAULT_INTERVAL_SECS = 21600
export const REMOTE_SETTINGS_SINCE = '1.11.4'
export const DEFAULT_MANIFEST_URL: string = import.meta.env.VITE_ZUVO_UPDATE_MANIFEST_URL ?? ''

export type Channel = 'semi-stable' | 'unstable'

export interface UpdateSettings {
  manifest_url: string
  channel: Channel
  token: string
  auto_check: boolean
  interval_secs: number
}

// Settings as stored or received, read leniently: an interval below 60 s reads as the default.
export function readSettings(raw: unknown, channelText: string | null, token = ''): UpdateSettings {
  const r = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {}
  const channel = channelText === 'unstable' || channelText === 'semi-stable' ? channelText : r.channel === 'unstable' ? 'unstable' : 'semi-stable'
  const interval = typeof r.interval_secs === 'number' && Number.isFinite(r.interval_secs) && r.interval_secs >= 60 ? Math.round(r.interval_secs) : DEFAULT_INTERVAL_SECS
  return {
    manifest_url: typeof r.manifest_url === 'string' && r.manifest_url ? r.manifest_url : DEFAULT_MANIFEST_URL,
    channel, token, auto_check: r.auto_check !== false, interval_secs: interval,
  }
}

// The manifest fetched for an address and channel: a final "*.json" component is replaced by
// the channel's manifest name.
export function manifestAddress(url: string, channel: Channel): string {
  let base = url.trim().replace(/\/+$/, '')
  const slash = base.lastIndexOf('/')
  if (slash > base.indexOf('//') + 1 && base.slice(slash + 1).toLowerCase().endsWith('.json')) base = base.slice(0, slash)
  return `${base}/${channel === 'unstable' ? 'manifest-unstable.json' : 'manifest.json'}`
}

// The host (and port) of an address, as the user is shown it; the whole text when it is none.
function hostOf(url: string): string {
  try {
    return new URL(url).host || url
  } catch {
    return url
  }
}

let pollTimer: ReturnType<typeof setInterval> | null = null

export const useRemoteUpdateStore = defineStore('remoteUpdate', {
  state: () => ({
    settings: readSettings(readJson(SETTINGS_KEY), readText(CHANNEL_KEY)),
    fromDaemon: false,
    // A connected daemon's other update source, waiting for the user's confirmation.
    suggested: null as { settings: UpdateSettings; host: string } | null,
    latest: null as { version: string; build_date: string | null } | null,
    available: null as { manifest_url: string; version: string; build_date: string | null } | null,
    progress: null as { offset: number; total: number } | null,
    lastCheckedAt: null as number | null,
    lastError: null as string | null,
    polling: false,
  }),
  actions: {
    listen(): void {
      const failure = listenOnFirstUse(REMOTE_UPDATE_EVENTS, (event, payload) => this.handle(event, payload))
      if (failure) this.lastError = failure
    },

    // The client's own manifest poll: at once and every max(60, interval) seconds, when automatic
    // checks are on and an address is set.
    startClientPoll(runningVersion: () => string | null): void {
      this.stopClientPoll()
      this.listen()
      if (!this.settings.auto_check || !this.settings.manifest_url) return
      this.polling = true
      void this.check(runningVersion())
      pollTimer = setInterval(() => void this.check(runningVersion()), Math.max(60, this.settings.interval_secs) * 1000)
    },

    stopClientPoll(): void {
      if (pollTimer) clearInterval(pollTimer)
      pollTimer = null
      this.polling = false
    },

    // Connected: a daemon that keeps the settings sends them, and the client poll stops.
    onConnected(daemonVersion: string | null): void {
      this.listen()
      if (!daemonVersion || compareVersions(daemonVersion, REMOTE_SETTINGS_SINCE) < 0) return
      this.stopClientPoll()
      useBridge().invoke('request_remote_update_settings', {}).catch((e: unknown) => (this.lastError = errorText(e)))
    },

    // Reads this client's source. Its version is offered as an update of this app only when the
    // manifest holds an installer this app can install here (its kind, platform and install
    // form, as the backend answers) and, with the running version known, a newer one; the views
    // compare with the running version again.
    async check(runningVersion: string | null): Promise<void> {
      const s = this.settings
      if (!s.manifest_url) return
      try {
        const r = await useBridge().invoke('check_remote_manifest', { manifestUrl: manifestAddress(s.manifest_url, s.channel), token: s.token })
        this.lastCheckedAt = Date.now()
        const version = typeof r?.version === 'string' ? r.version : ''
        const buildDate = typeof r?.build_date === 'string' ? r.build_date : null
        this.latest = version ? { version, build_date: buildDate } : null
        this.lastError = null
        const newer = !runningVersion || compareVersions(version, runningVersion) > 0
        this.available = version && r?.app_installable === true && newer ? { manifest_url: s.manifest_url, version, build_date: buildDate } : null
      } catch (e) {
        this.lastError = errorText(e)
      }
    },

    // Saves locally (without the token) and, when connected, for the cluster: a token goes over
    // an unencrypted connection only after the user agreed.
    async save(next: UpdateSettings, connected: boolean): Promise<string> {
      if (next.manifest_url && !/^https?:\/\//.test(next.manifest_url)) throw new Error('URL must start with http:// or https://')
      this.settings = readSettings(next, next.channel, next.token)
      const { token: _token, ...stored } = this.settings
      writeJson(SETTINGS_KEY, stored)
      writeText(CHANNEL_KEY, this.settings.channel)
      if (!connected) return 'Settings saved locally.'
      const settings = this.settings
      await withSecretConsent(() => useBridge().invoke('save_remote_update_settings', { settings }))
      return 'Settings saved (and shared with cluster peers).'
    },

    // The user confirmed the node's suggested source: it becomes this client's, and is stored.
    acceptSuggested(): void {
      const s = this.suggested
      if (!s) return
      this.settings = s.settings
      this.suggested = null
      const { token: _token, ...stored } = this.settings
      writeJson(SETTINGS_KEY, stored)
      writeText(CHANNEL_KEY, this.settings.channel)
    },

    dismissSuggested(): void {
      this.suggested = null
    },

    handle(event: string, payload: unknown): void {
      const p = (payload ?? {}) as Record<string, unknown>
      if (event === 'zuvo:remote-update-settings') {
        const raw = (p.settings ?? {}) as Record<string, unknown>
        const next = readSettings(raw, typeof raw.channel === 'string' ? raw.channel : null, typeof raw.token === 'string' ? raw.token : '')
        this.fromDaemon = true
        // The same source: its token and check settings are taken, in memory only. Another
        // source waits as the node's suggestion.
        if (next.manifest_url === this.settings.manifest_url && next.channel === this.settings.channel) {
          this.settings = { ...this.settings, token: next.token, auto_check: next.auto_check, interval_secs: next.interval_secs }
          this.suggested = null
        } else {
          this.suggested = { settings: next, host: hostOf(next.manifest_url) }
        }
      } else if (event === 'zuvo:remote-update-available') {
        // The node found a newer release for itself; whether it holds an update this app can
        // install here only this client's own check of its source tells.
        if (typeof p.manifest_version === 'string' && p.manifest_version) void this.check(null)
      } else if (event === 'zuvo:remote-update-progress' && typeof p.offset === 'number' && typeof p.total_size === 'number') {
        this.progress = { offset: p.offset, total: p.total_size }
      }
    },
  },
})
