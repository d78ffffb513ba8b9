// The logs view's state: which log is shown (the interface's own diagnostics, the app's log
// file, or a node's daemon log), how many lines, and the lines themselves. Lines stay text.
// The daemon's log answers reach it through the frame's routing table (events.ts).
import { defineStore } from 'pinia'
import { useBridge } from '../bridge'
import { diagnostics } from '../lib/diagnostics'
import { errorText } from '../lib/storage'

export type LogSource = 'frontend' | 'app' | 'daemon'
export const LINE_COUNTS = [100, 500, 1000, 5000] as const
export const DAEMON_LOG_EVENT = 'zuvo:daemon-log'
export const DAEMON_WAIT_MS = 10000
export const NO_DAEMON_ANSWER = '(no response from daemon - the daemon may need to be updated to support log viewing)'

let daemonTimer: ReturnType<typeof setTimeout> | null = null

export const useLogsStore = defineStore('logs', {
  state: () => ({
    source: 'frontend' as LogSource,
    count: 500,
    lines: [] as string[],
    error: null as string | null,
    loading: false,
    // The node whose daemon log is asked for (null: the connected one) and the node of the
    // answer shown.
    daemonNode: null as string | null,
    shownNode: null as string | null,
    notice: null as string | null,
  }),
  actions: {
    async load(): Promise<void> {
      this.error = null
      this.notice = null
      if (this.source === 'frontend') {
        try {
          this.lines = diagnostics.read(this.count)
        } catch (e) {
          this.error = `Failed to load frontend diagnostics: ${errorText(e)}`
        }
        return
      }
      if (this.source === 'app') {
        this.loading = true
        try {
          const lines = await useBridge().invoke('read_app_log', { limit: this.count })
          this.lines = Array.isArray(lines) ? lines.map(String) : []
        } catch (e) {
          this.error = `Failed to load app log: ${errorText(e)}`
        } finally {
          this.loading = false
        }
        return
      }
      this.lines = []
      this.loading = true
      if (daemonTimer) clearTimeout(daemonTimer)
      daemonTimer = setTimeout(() => {
        daemonTimer = null
        this.loading = false
        if (this.source === 'daemon' && this.lines.length === 0) this.notice = NO_DAEMON_ANSWER
      }, DAEMON_WAIT_MS)
      try {
        await useBridge().invoke('get_daemon_log', { lines: this.count, nodeId: this.daemonNode })
      } catch (e) {
        this.loading = false
        if (daemonTimer) clearTimeout(daemonTimer)
        daemonTimer = null
        this.error = `Failed to load daemon log: ${errorText(e)}`
      }
    },

    handle(event: string, payload: unknown): void {
      if (event === DAEMON_LOG_EVENT) this.onDaemonLog(payload)
    },

    onDaemonLog(payload: unknown): void {
      const p = (payload ?? {}) as { node_id?: unknown; lines?: unknown }
      if (this.source !== 'daemon') return
      if (daemonTimer) clearTimeout(daemonTimer)
      daemonTimer = null
      this.loading = false
      this.notice = null
      this.lines = Array.isArray(p.lines) ? p.lines.map(String) : []
      this.shownNode = typeof p.node_id === 'string' ? p.node_id : null
    },

    async clear(): Promise<void> {
      this.error = null
      if (this.source === 'frontend') {
        diagnostics.clear()
        this.lines = []
      } else if (this.source === 'app') {
        try {
          await useBridge().invoke('clear_app_log', {})
          this.lines = []
        } catch (e) {
          this.error = `Failed to clear app log: ${errorText(e)}`
        }
      }
    },

    // "Opened log folder: {path}" or the failure.
    async openFolder(): Promise<{ ok: boolean; text: string }> {
      try {
        const path = await useBridge().invoke('open_log_folder', {})
        return { ok: true, text: `Opened log folder: ${path}` }
      } catch (e) {
        return { ok: false, text: `Could not open log folder: ${errorText(e)}` }
      }
    },
  },
})

// The lines that contain the filter, ignoring case.
export function filterLines(lines: string[], filter: string): string[] {
  const needle = filter.trim().toLowerCase()
  return needle ? lines.filter((l) => l.toLowerCase().includes(needle)) : lines
}
