// Commands submitted in a project's terminals, counted per project and saved through the
// project state commands. A line counts only when the screen shows it echoed at a prompt.
import { defineStore } from 'pinia'
import { reactive } from 'vue'
import { useBridge } from '../bridge'
import { KeystrokeTracker, commandToRecord, type ScreenLine } from '../lib/terminal/commands'
import { cleanUsage, usageOrder, type UsageEntry } from '../lib/terminal/runners'
import { errorText } from '../lib/storage'

export const USAGE_SAVE_MS = 300

export const useCommandUsageStore = defineStore('commandUsage', () => {
  const entries = reactive(new Map<string, UsageEntry[]>())
  const errors = reactive(new Map<string, string>())
  const loaded = new Set<string>()
  const loads = new Map<string, Promise<void>>()
  const timers = new Map<string, ReturnType<typeof setTimeout>>()
  const trackers = new Map<string, KeystrokeTracker>()

  const list = (projectId: string): UsageEntry[] => [...(entries.get(projectId) ?? [])].sort(usageOrder)

  function ensureLoaded(projectId: string): Promise<void> {
    if (loaded.has(projectId)) return Promise.resolve()
    const inFlight = loads.get(projectId)
    if (inFlight) return inFlight
    const run = useBridge()
      .invoke('load_project_command_usage', { projectId })
      .then((result) => {
        const got = Array.isArray(result) ? result : (result as { entries?: unknown } | null)?.entries
        entries.set(projectId, cleanUsage([...cleanUsage(got), ...(entries.get(projectId) ?? [])]))
        loaded.add(projectId)
      })
      .catch((e: unknown) => {
        errors.set(projectId, errorText(e))
        throw e
      })
      .finally(() => loads.delete(projectId))
    loads.set(projectId, run)
    return run
  }

  function scheduleSave(projectId: string): void {
    clearTimeout(timers.get(projectId))
    timers.set(projectId, setTimeout(async () => {
      timers.delete(projectId)
      if (!loaded.has(projectId)) await ensureLoaded(projectId).catch(() => {})
      try {
        await useBridge().invoke('save_project_command_usage', { projectId, entries: entries.get(projectId) ?? [] })
        errors.delete(projectId)
      } catch (e) {
        errors.set(projectId, errorText(e))
      }
    }, USAGE_SAVE_MS))
  }

  function change(projectId: string, fn: (list: UsageEntry[]) => UsageEntry[]): void {
    entries.set(projectId, cleanUsage(fn([...(entries.get(projectId) ?? [])])))
    scheduleSave(projectId)
  }

  function record(projectId: string, command: string): void {
    const text = command.trim()
    if (!text || text.includes('\n')) return
    change(projectId, (l) => {
      const known = l.find((e) => e.command === text)
      if (known) known.count += 1
      else l.push({ command: text, count: 1, pinned: false })
      return l
    })
  }

  // Each chunk of terminal input after it was sent; `screen` reads the terminal's input line.
  function trackTerminalInput(sessionId: string, projectId: string | null, chunk: string, screen: (() => ScreenLine) | null): void {
    let tracker = trackers.get(sessionId)
    if (!tracker) trackers.set(sessionId, (tracker = new KeystrokeTracker()))
    const subs = tracker.feed(chunk)
    if (!projectId) return
    for (const sub of subs) {
      const command = commandToRecord(sub, screen ? screen() : null)
      if (command) record(projectId, command)
    }
  }

  const togglePin = (projectId: string, command: string) =>
    change(projectId, (l) => {
      const e = l.find((x) => x.command === command)
      if (e) e.pinned = !e.pinned
      else l.push({ command, count: 0, pinned: true })
      return l
    })
  const resetCount = (projectId: string, command: string) =>
    change(projectId, (l) => l.map((e) => (e.command === command ? { ...e, count: 0 } : e)))
  const remove = (projectId: string, command: string) => change(projectId, (l) => l.filter((e) => e.command !== command))
  const clearProject = (projectId: string) => change(projectId, () => [])

  return { entries, errors, list, ensureLoaded, record, trackTerminalInput, togglePin, resetCount, remove, clearProject, forgetSession: (id: string) => trackers.delete(id) }
})
