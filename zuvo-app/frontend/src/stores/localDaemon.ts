// The daemon installed on this machine as the settings view's daemon tab sees it: its status,
// its configuration (the user secret only as set or not), and the actions on its service.
// Each action reports its own failure, and its success only once it has finished: start, stop
// and restart watch the status until the daemon runs (or no longer does). A status that cannot
// be read shows the daemon as not installed, with the reason kept beside it.
import { defineStore } from 'pinia'
import { useBridge } from '../bridge'
import type { DaemonStatus, DaemonUpdateOffer, LocalDaemonConfig } from '../bridge/results'
import { askConfirm, type ConfirmQuestion } from '../lib/confirm'
import type { ConnectionProfile } from '../lib/candidates'
import { joinHostPort } from '../lib/clusterView'
import { errorText, upperFirst } from '../lib/storage'
import { shellQuote } from '../lib/terminal/quote'
import { visibleText } from '../lib/visibleText'
import { useConnectionStore } from './connection'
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
  configure: 'Config saved - daemon is restarting',
  update: 'Daemon and CLI updated from the web - restarting the daemon now.',
}

// The failure texts' beginnings; the settings dialog and the update add their own.
const FAILED: Record<DaemonAction, string> = {
  install: 'Installation failed: ',
  start: 'Failed to start daemon: ',
  stop: 'Failed to stop daemon: ',
  restart: 'Failed to restart daemon: ',
  uninstall: 'Uninstall failed: ',
  configure: '',
  update: '',
}

// The status used when none can be read.
export const NOT_INSTALLED: DaemonStatus = { installed: false, running: false, service_installed: false, binary_path: null, version: null }

export const DEFAULT_PORT = 9178
export const DEFAULT_BIND = '127.0.0.1'
// How often and how long start, stop and restart watch the status for the daemon's new state.
export const STATUS_POLL_MS = 1000
export const STATUS_WAIT_MS = 10000

export interface LocalConnectOptions {
  name?: string
  save: boolean
  isDefault: boolean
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
  const shown = visibleText(latest)
  if (c > 0) return `v${shown} available`
  if (c < 0) return `Newer than the ${channel} manifest (v${shown})`
  return `Up to date (manifest v${shown})`
}

const ROLE: Record<string, string> = { daemon: 'the daemon', cli: 'the command-line tool' }

// How long the page waits for this machine's daemon to answer again after its update restarted
// it, and how often it looks.
export const RESTART_ANSWER_MS = 30000
const ANSWER_POLL_MS = 250

// Whether the update may go ahead without the user's confirmation: only when the native side
// says, in exactly these words, that a release key is pinned and the manifest's signatures are
// there to be checked over the downloaded bytes. Anything else (no such field, another value,
// a "signed" flag of any kind) asks first; the backend refuses unconfirmed unsigned bytes
// whatever the page decides.
export function needsUnsignedConsent(offer: Partial<DaemonUpdateOffer> | null | undefined): boolean {
  return offer?.signature !== 'unchecked'
}

// The question before an unsigned update of this machine's daemon and tool: its source, each
// file's SHA-256 as the manifest gives it, and that nothing proves who made it. Every text of
// the manifest is shown with its control and direction characters as escapes.
export function unsignedDaemonQuestion(offer: DaemonUpdateOffer): ConfirmQuestion {
  const files = offer.artifacts.map((a) => `${visibleText(a.filename)} (${Object.hasOwn(ROLE, a.kind) ? ROLE[a.kind] : visibleText(a.kind)}): ${visibleText(a.sha256)}`).join('\n')
  const source = visibleText(offer.source)
  return {
    title: 'Install an unsigned daemon update?',
    message: `This update of the daemon and the command-line tool to version ${visibleText(offer.version)} from ${source} is unsigned: nothing proves who made it.\n\nThe SHA-256 of each file, as its sender gives it:\n${files}\n\nInstall it only if you trust ${source}.`,
    confirmLabel: 'Install unsigned update',
    danger: true,
  }
}

export const useLocalDaemonStore = defineStore('localDaemon', {
  state: () => ({
    // Null until the first status is known.
    status: null as DaemonStatus | null,
    // Why the status could not be read (the tab then shows the daemon as not installed).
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
    state(): 'unknown' | 'not-installed' | 'running' | 'stopped' {
      if (!this.status) return 'unknown'
      if (!this.status.installed) return 'not-installed'
      return this.status.running ? 'running' : 'stopped'
    },
  },
  actions: {
    // Reads the status, then the configuration (for the token and address shown); a
    // configuration that cannot be read here is no error of its own (there is none before the
    // install).
    async refresh(): Promise<void> {
      try {
        this.status = await useBridge().invoke('daemon_status', {})
        this.statusError = null
      } catch (e) {
        this.status = { ...NOT_INSTALLED }
        this.statusError = errorText(e)
      }
      try {
        this.config = await useBridge().invoke('get_local_daemon_config', {})
      } catch {
        this.config = null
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
    // Reads the status every second until the daemon runs (or has stopped), for at most ten
    // seconds; the caller reports the action done either way.
    async waitUntilRunning(running: boolean): Promise<void> {
      const end = Date.now() + STATUS_WAIT_MS
      for (;;) {
        try {
          const s = await useBridge().invoke('daemon_status', {})
          if (s?.running === running) return
        } catch {
          // A status that cannot be read is asked for again.
        }
        const left = end - Date.now()
        if (left <= 0) return
        await new Promise((r) => setTimeout(r, Math.min(STATUS_POLL_MS, left)))
      }
    },
    // Runs one action, answers whether it succeeded, and reads the status again either way.
    // `doneText` gives the success text when the action has one of its own.
    async run(action: DaemonAction, work: () => Promise<unknown>, doneText?: () => string): Promise<boolean> {
      if (this.busy) return false
      this.busy = action
      this.message = null
      this.error = null
      try {
        await work()
        this.message = doneText ? doneText() : DONE[action]
        return true
      } catch (e) {
        this.error = FAILED[action] + errorText(e)
        return false
      } finally {
        await this.refresh()
        this.busy = null
      }
    },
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
    // Updates the daemon and tool of this machine from the configured manifest. The manifest is
    // read first: an unsigned update goes ahead only once the user confirmed it in a dialog
    // naming its source and each file's SHA-256, and the backend installs each file only with
    // the digest confirmed for it. The app downloads, checks and installs both itself, then
    // restarts the daemon through its service. When the app is connected to that daemon (a
    // loopback address), the connection is told to expect the restart first, so that it
    // reconnects to the same address; the update is reported once the daemon answers again.
    async update(connectedAddress: string | null): Promise<boolean> {
      const s = useRemoteUpdateStore().settings
      if (!s.manifest_url) {
        this.message = null
        this.error = 'No update manifest URL configured - set one in Updates above.'
        return false
      }
      const args = { manifestUrl: manifestAddress(s.manifest_url, s.channel), token: s.token || null }
      const connection = useConnectionStore()
      const self = isLoopbackAddress(connectedAddress)
      let declined = false
      let version = ''
      let answered = true
      const ok = await this.run('update', async () => {
        const offer = await useBridge().invoke('check_local_daemon_update', args)
        version = typeof offer?.version === 'string' ? offer.version : ''
        let confirmed: Record<string, string> | null = null
        if (needsUnsignedConsent(offer)) {
          if (!(await askConfirm(unsignedDaemonQuestion(offer)))) {
            declined = true
            return
          }
          confirmed = Object.fromEntries(offer.artifacts.map((a) => [a.kind, a.sha256]))
        }
        const restarting = self && connection.connected ? connection.connectedAddress : null
        if (restarting) connection.expectRestart()
        try {
          await useBridge().invoke('update_local_daemon_from_url', { ...args, confirmedUnsigned: confirmed })
        } catch (e) {
          // The link never went: the daemon was not restarted, and the next loss is no restart.
          if (restarting && connection.connected && connection.pendingRestartAddress === restarting) connection.pendingRestartAddress = null
          throw e
        }
        if (restarting) answered = await this.waitForAnswer(restarting)
      }, () => {
        if (declined) return 'Update cancelled - nothing was installed.'
        if (!self) return DONE.update
        return `Daemon updated to v${visibleText(version)}`
      })
      if (!ok && this.error) this.error = `Daemon update failed: ${this.error}`
      if (ok && !answered) {
        this.message = null
        this.error = `Daemon updated to v${visibleText(version)}, but it has not answered within ${RESTART_ANSWER_MS / 1000} s: ${connection.error ?? 'not connected'}`
      }
      return ok && !declined
    },
    // Waits until the daemon at `address`, restarted by its update, answers the connection again:
    // the reconnect the restart started (or, once that gave up, a new one) has succeeded and a
    // probe of the link comes back. False after RESTART_ANSWER_MS.
    async waitForAnswer(address: string): Promise<boolean> {
      const connection = useConnectionStore()
      const end = Date.now() + RESTART_ANSWER_MS
      let retried = false
      while (Date.now() < end) {
        if (connection.connected && !connection.isReconnecting) {
          const alive = await useBridge().invoke('probe_connection', { timeoutMs: 2000 }).then((v) => v === true, () => false)
          if (alive) {
            // A link that lived through the restart leaves no restart pending behind it.
            if (connection.pendingRestartAddress === address) connection.pendingRestartAddress = null
            return true
          }
        } else if (!connection.connected && !connection.isReconnecting && !connection.connecting && !retried) {
          // The reconnect after the restart gave up before the daemon was back: the update has
          // started it by now, so one more attempt goes to it.
          retried = true
          connection.reconnectNow()
        }
        await new Promise((r) => setTimeout(r, ANSWER_POLL_MS))
      }
      return false
    },
    // The setup task for a coding agent. It names the command-line tool's profile that the app
    // saves for the local daemon first (in the tool's own 0600 profiles file), so that the text
    // holds no token.
    async aiSetupText(): Promise<string> {
      const setup = await useBridge().invoke('save_local_tool_profile', {})
      return aiSetupInstructions(setup)
    },
    // Installs the daemon. The port and bind address go only when they differ from the
    // defaults; the installer saves a connection profile, so the profiles are read again.
    install(options: InstallOptions = {}): Promise<boolean> {
      const args: InstallOptions = {}
      if (options.name?.trim()) args.name = options.name.trim()
      if (options.port !== undefined && options.port !== DEFAULT_PORT) args.port = options.port
      if (options.bind?.trim() && options.bind.trim() !== DEFAULT_BIND) args.bind = options.bind.trim()
      if (options.userSecret) args.userSecret = options.userSecret
      let nodeName = args.name ?? ''
      return this.run('install', async () => {
        const r = await useBridge().invoke('install_daemon', args)
        if (typeof r?.node_name === 'string') nodeName = r.node_name
        await useConnectionStore().loadProfiles()
      }, () => `Daemon installed as "${nodeName}"`)
    },
    start(): Promise<boolean> {
      return this.run('start', async () => {
        await useBridge().invoke('start_daemon', {})
        await this.waitUntilRunning(true)
      })
    },
    stop(): Promise<boolean> {
      return this.run('stop', async () => {
        await useBridge().invoke('stop_daemon', {})
        await this.waitUntilRunning(false)
      })
    },
    restart(): Promise<boolean> {
      return this.run('restart', async () => {
        await useBridge().invoke('restart_daemon', {})
        await this.waitUntilRunning(true)
      })
    },
    uninstall(): Promise<boolean> {
      return this.run('uninstall', () => useBridge().invoke('uninstall_daemon', {}))
    },
    // Saves the changes, then restarts the daemon so that it reads them: done only when the
    // restart is. A failed restart says that the changes were written all the same.
    configure(changes: ConfigChanges): Promise<boolean> {
      return this.run('configure', async () => {
        this.config = await useBridge().invoke('update_local_daemon_config', changes)
        try {
          await useBridge().invoke('restart_daemon', {})
        } catch (e) {
          throw new Error(`the settings were saved, but the daemon did not restart: ${errorText(e)}`)
        }
      })
    },
    // Connects the app to the local daemon with its configuration's address and token, under
    // the name given, else the configuration's display name, else "Local Node"; saves that as a
    // profile first when asked. Throws the failure's text.
    async connectLocal(options: LocalConnectOptions): Promise<void> {
      let config: LocalDaemonConfig
      try {
        config = await useBridge().invoke('get_local_daemon_config', {})
      } catch (e) {
        throw new Error(`Failed to load config: ${errorText(e)}`)
      }
      this.config = config
      const name = options.name?.trim() || config.display_name?.trim() || 'Local Node'
      const address = joinHostPort(config.host, config.port)
      const connection = useConnectionStore()
      try {
        if (options.save) {
          const profile: ConnectionProfile = { name, nodes: [], addresses: [address], token: config.token, is_default: options.isDefault }
          await connection.saveProfile(profile)
        }
        await connection.connect({ addresses: [address], token: config.token, profileName: name, useTls: false })
      } catch (e) {
        throw new Error(upperFirst(errorText(e)))
      }
    },
  },
})

// The command-line tool's profile that the app saved for the local daemon: the copied task
// names it, so that no token is in the text.
export interface ToolProfileFacts {
  profile: string
  host: string
  port: number
}

// A value as typed into a POSIX shell: as it is when it holds only safe characters, else in
// single quotes.
const shellWord = (v: string): string => (/^[A-Za-z0-9._:@%+=,/-]+$/.test(v) ? v : shellQuote(v))

// The Markdown task a user gives a coding agent so that it tells the local daemon when it waits
// for the user's input, and when it works again. It holds no secret: the tool reads the
// daemon's address and token from the profile the app saved in the tool's own profiles file.
export function aiSetupInstructions(setup: ToolProfileFacts): string {
  const cli = `zuvo --profile ${shellWord(setup.profile)}`
  return [
    '# Task: tell Zuvo when you are waiting for my input',
    '',
    'You run inside a Zuvo terminal session. Zuvo marks a session that waits for the user, so I can see at a glance which agent needs me. Set up your hooks (notification, stop or idle hooks, whatever your tool offers) so that they report your state to the Zuvo daemon on this machine.',
    '',
    '## Connection',
    '',
    `- Daemon: \`${setup.host}:${setup.port}\` (the Zuvo node daemon on this machine).`,
    `- Credentials: the \`zuvo\` command-line tool reads them from its saved profile \`${setup.profile}\` (\`--profile ${shellWord(setup.profile)}\`); do not ask me for a token and do not put one in a command line or a file.`,
    '- Session: the command below reads the session id from `ZUVO_SESSION_ID`, which Zuvo sets in every session; do not pass it yourself.',
    '',
    '## Hooks to set up',
    '',
    '1. When you stop and wait for me (a question, a permission request, the end of your turn), run:',
    '',
    '   ```sh',
    `   ${cli} internal notify-state --waiting --reason permission`,
    '   ```',
    '',
    '   Use `--reason permission` only for a permission request; leave `--reason` out otherwise. The hook\'s JSON payload on standard input ("message", "transcript_path") gives the prompt shown to me; `--prompt "…"` sets it yourself.',
    '2. When you go back to work, run:',
    '',
    '   ```sh',
    `   ${cli} internal notify-state --idle`,
    '   ```',
    '',
    '## Check',
    '',
    'Run the first command once by hand: the session shows as waiting in the Zuvo app. Run the second: the mark goes away. Tell me which hooks you configured and where.',
  ].join('\n')
}
