// The daemon installed on this machine as the settings view's daemon tab sees it: its status,
// its configuration (the user secret only as set or not), and the actions on its service.
// Each action reports its own failure; a status that cannot be read is an error state, never
// "not installed".
import { defineStore } from 'pinia'
import { useBridge } from '../bridge'
import type { DaemonStatus, LocalDaemonConfig } from '../bridge/results'
import { errorText } from '../lib/storage'
import { manifestAddress, useRemoteUpdateStore } from './remoteUpdate'

export type DaemonAction = 'install' | 'start' | 'stop' | 'restart' | 'uninstall' | 'configure' | 'update'

export interface InstallOptions {
  name?: string
  port?: number
  bind?: string
  userSecret?: string
}

export interface ConfigChanges {
  displayName?: string
  userSecret?: string
  removeUserSecret?: boolean
  port?: number
  bind?: string
  defaultPtyShell?: string
  defaultSessionUser?: string
  persistentSessions?: boolean
}

const DONE: Record<DaemonAction, string> = {
  install: 'Daemon installed',
  start: 'Daemon started',
  stop: 'Daemon stopped',
  restart: 'Daemon restarted',
  uninstall: 'Daemon uninstalled',
  configure: 'Settings saved and daemon restarted',
  update: 'Daemon and CLI updated from the web - restarting the daemon now.',
}

export const LOOPBACK_HOSTS = ['127.0.0.1', 'localhost', '::1', '[::1]']

// The host part of "host:port", "[v6]:port" or a bare host.
export function hostOf(address: string): string {
  const a = address.trim()
  if (a.startsWith('[')) return a.slice(0, a.indexOf(']') + 1)
  const colon = a.indexOf(':')
  return colon >= 0 && colon === a.lastIndexOf(':') ? a.slice(0, colon) : a
}

export function isLoopbackAddress(address: string | null | undefined): boolean {
  return !!address && LOOPBACK_HOSTS.includes(hostOf(address).toLowerCase())
}

// Compares two version texts: trimmed, a leading "v" dropped, everything from the first "-"
// cut; the dotted parts compared as numbers from the left (a missing part counts as 0), and the
// two texts compared as texts when a part is not a number.
export function compareDaemonVersions(a: string, b: string): number {
  const clean = (v: string) => v.trim().replace(/^v/, '').split('-')[0]
  const x = clean(a)
  const y = clean(b)
  const xs = x.split('.')
  const ys = y.split('.')
  if ([...xs, ...ys].some((p) => !/^\d+$/.test(p))) return x < y ? -1 : x > y ? 1 : 0
  for (let i = 0; i < Math.max(xs.length, ys.length); i++) {
    const d = Number(xs[i] ?? 0) - Number(ys[i] ?? 0)
    if (d !== 0) return d < 0 ? -1 : 1
  }
  return 0
}

// The status line's word on the installed version against the manifest's.
export function manifestNote(installed: string, latest: string, channel: string): string {
  const c = compareDaemonVersions(latest, installed)
  if (c > 0) return `v${latest} available`
  if (c < 0) return `Newer than the ${channel} manifest (v${latest})`
  return `Up to date (manifest v${latest})`
}

export const useLocalDaemonStore = defineStore('localDaemon', {
  state: () => ({
    status: null as DaemonStatus | null,
    statusError: null as string | null,
    config: null as LocalDaemonConfig | null,
    configError: null as string | null,
    busy: null as DaemonAction | null,
    message: null as string | null,
    error: null as string | null,
    // The version of the configured update manifest, when it could be read.
    manifestVersion: null as string | null,
  }),
  getters: {
    state(): 'unknown' | 'error' | 'not-installed' | 'running' | 'stopped' {
      if (this.statusError) return 'error'
      if (!this.status) return 'unknown'
      if (!this.status.installed) return 'not-installed'
      return this.status.running ? 'running' : 'stopped'
    },
  },
  actions: {
    async refresh(): Promise<void> {
      try {
        this.status = await useBridge().invoke('daemon_status', {})
        this.statusError = null
      } catch (e) {
        this.status = null
        this.statusError = errorText(e)
      }
    },
    async loadConfig(): Promise<void> {
      try {
        this.config = await useBridge().invoke('get_local_daemon_config', {})
        this.configError = null
      } catch (e) {
        this.config = null
        this.configError = errorText(e)
      }
    },
    // Runs one action; answers whether it succeeded. The status is read again either way.
    async run(action: DaemonAction, work: () => Promise<unknown>): Promise<boolean> {
      if (this.busy) return false
      this.busy = action
      this.message = null
      this.error = null
      try {
        await work()
        this.message = DONE[action]
        return true
      } catch (e) {
        this.error = errorText(e)
        return false
      } finally {
        this.busy = null
        await this.refresh()
      }
    },
    // The manifest's version for the status line; nothing without a configured address.
    async checkManifest(): Promise<void> {
      const s = useRemoteUpdateStore().settings
      if (!s.manifest_url) return
      try {
        const r = await useBridge().invoke('check_remote_manifest', { manifestUrl: manifestAddress(s.manifest_url, s.channel), token: s.token || null })
        this.manifestVersion = typeof r?.version === 'string' && r.version ? r.version : null
      } catch {
        this.manifestVersion = null
      }
    },
    // Updates the daemon and tool of this machine from the configured manifest. When the app is
    // connected to the daemon on this machine (a loopback address), that daemon updates itself;
    // otherwise the app downloads and installs both.
    async update(connectedAddress: string | null): Promise<boolean> {
      const s = useRemoteUpdateStore().settings
      if (!s.manifest_url) {
        this.message = null
        this.error = 'No update manifest URL configured - set one in Updates above.'
        return false
      }
      const args = { manifestUrl: manifestAddress(s.manifest_url, s.channel), token: s.token || null }
      const self = isLoopbackAddress(connectedAddress)
      const ok = await this.run('update', () =>
        self ? useBridge().invoke('daemon_update_from_url', { ...args, refreshArtifacts: false }) : useBridge().invoke('update_local_daemon_from_url', args))
      if (ok && self) this.message = 'Daemon and CLI update requested - the daemon will restart shortly.'
      if (!ok && this.error) this.error = `Daemon update failed: ${this.error}`
      return ok
    },
    install(options: InstallOptions = {}): Promise<boolean> {
      return this.run('install', () => useBridge().invoke('install_daemon', options))
    },
    start(): Promise<boolean> {
      return this.run('start', () => useBridge().invoke('start_daemon', {}))
    },
    stop(): Promise<boolean> {
      return this.run('stop', () => useBridge().invoke('stop_daemon', {}))
    },
    restart(): Promise<boolean> {
      return this.run('restart', () => useBridge().invoke('restart_daemon', {}))
    },
    uninstall(): Promise<boolean> {
      return this.run('uninstall', () => useBridge().invoke('uninstall_daemon', {}))
    },
    // Saves the changes, then restarts the daemon so that it reads them.
    configure(changes: ConfigChanges): Promise<boolean> {
      return this.run('configure', async () => {
        this.config = await useBridge().invoke('update_local_daemon_config', changes)
        await useBridge().invoke('restart_daemon', {})
      })
    },
  },
})

// The text a user pastes into an AI assistant so that it can reach the local daemon.
export function aiSetupInstructions(config: LocalDaemonConfig): string {
  const address = `${config.host}:${config.port}`
  return [
    'A Zuvo node daemon runs on this machine.',
    `Address: ${address}`,
    `Token: ${config.token}`,
    '',
    'Use the command-line tool with the token in the environment, not on the command line:',
    `  export ZUVO_TOKEN='${config.token}'`,
    `  zuvo --host ${config.host} --port ${config.port} ls`,
  ].join('\n')
}
