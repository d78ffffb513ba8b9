// The daemon installed on this machine as the settings view's daemon tab sees it: its status,
// its configuration (the user secret only as set or not), and the actions on its service.
// Each action reports its own failure; a status that cannot be read is an error state, never
// "not installed".
import { defineStore } from 'pinia'
import { useBridge } from '../bridge'
import type { DaemonStatus, LocalDaemonConfig } from '../bridge/results'
import { errorText } from '../lib/storage'

export type DaemonAction = 'install' | 'start' | 'stop' | 'restart' | 'uninstall' | 'configure'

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
