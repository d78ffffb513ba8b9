// Runners of a project (found in its files), the user's saved runners, and the dev-server
// sessions started from them.
import { defineStore } from 'pinia'
import { reactive } from 'vue'
import { useBridge } from '../bridge'
import { listFolder, readFile } from '../lib/terminal/projectFiles'
import {
  cargoRunners, inFolder, justRunners, makeRunners, managerOf, packageRunners, pyprojectRunners, skipFolder,
  type Manager, type Runner, type SavedRunner,
} from '../lib/terminal/runners'
import { errorText } from '../lib/storage'

export const RUNNERS_SAVE_MS = 300
const MAX_DEPTH = 3

// The runners of one folder, given its file names and a reader.
export async function folderRunners(files: string[], read: (name: string) => Promise<string | null>, manager: Manager): Promise<Runner[]> {
  const out: Runner[] = []
  const first = (names: string[]) => names.find((n) => files.includes(n))
  if (files.includes('package.json')) {
    const text = await read('package.json')
    if (text !== null) out.push(...packageRunners(text, managerOf(files) ?? manager))
  }
  if (files.includes('Cargo.toml')) {
    const text = await read('Cargo.toml')
    if (text !== null) out.push(...cargoRunners(text))
  }
  const make = first(['Makefile', 'makefile', 'GNUmakefile'])
  if (make) out.push(...makeRunners((await read(make)) ?? ''))
  const just = first(['justfile', 'Justfile', '.justfile'])
  if (just) out.push(...justRunners((await read(just)) ?? ''))
  if (files.includes('pyproject.toml')) out.push(...pyprojectRunners((await read('pyproject.toml')) ?? ''))
  return out
}

export const useDevServersStore = defineStore('devServers', () => {
  const runners = reactive(new Map<string, Runner[]>())
  const saved = reactive(new Map<string, SavedRunner[]>())
  const loading = reactive(new Set<string>())
  const errors = reactive(new Map<string, string>())
  const savedLoads = new Map<string, Promise<void>>()
  const timers = new Map<string, ReturnType<typeof setTimeout>>()

  async function detect(projectId: string): Promise<void> {
    if (loading.has(projectId)) return
    loading.add(projectId)
    errors.delete(projectId)
    try {
      const found: Runner[] = []
      let rootManager: Manager = 'npm'
      const walk = async (path: string, depth: number) => {
        const entries = await listFolder(projectId, path)
        const files = entries.filter((e) => !e.dir).map((e) => e.name)
        if (depth === 0) rootManager = managerOf(files.filter((f) => f !== 'package-lock.json')) ?? 'npm'
        const join = (name: string) => (path ? `${path}/${name}` : name)
        found.push(...inFolder(await folderRunners(files, (name) => readFile(projectId, join(name)), rootManager), path))
        if (depth + 1 >= MAX_DEPTH) return
        for (const e of entries) if (e.dir && !skipFolder(e.name)) await walk(join(e.name), depth + 1)
      }
      await walk('', 0)
      runners.set(projectId, found)
    } catch (e) {
      errors.set(projectId, errorText(e))
    } finally {
      loading.delete(projectId)
    }
  }

  function loadSaved(projectId: string): Promise<void> {
    const known = savedLoads.get(projectId)
    if (known) return known
    const run = useBridge()
      .invoke('load_project_runners', { projectId })
      .then((r) => {
        const list = Array.isArray(r) ? r : (r as { entries?: unknown } | null)?.entries
        const mine = saved.get(projectId) ?? []
        const got = (Array.isArray(list) ? list : []).filter((x): x is SavedRunner => typeof x?.id === 'string' && typeof x?.command === 'string')
        saved.set(projectId, [...got, ...mine.filter((m) => !got.some((g) => g.id === m.id))])
      })
      .catch(() => {
        savedLoads.delete(projectId)
      })
    savedLoads.set(projectId, run)
    return run
  }

  function change(projectId: string, fn: (l: SavedRunner[]) => SavedRunner[]): void {
    saved.set(projectId, fn([...(saved.get(projectId) ?? [])]))
    clearTimeout(timers.get(projectId))
    timers.set(projectId, setTimeout(() => {
      timers.delete(projectId)
      useBridge().invoke('save_project_runners', { projectId, entries: saved.get(projectId) ?? [] }).catch(() => {})
    }, RUNNERS_SAVE_MS))
  }

  function togglePin(projectId: string, r: { id: string; label: string; command: string; cwd: string; custom?: boolean }): void {
    change(projectId, (l) => {
      const known = l.find((x) => x.id === r.id)
      if (!known) return [...l, { id: r.id, label: r.label, command: r.command, cwd: r.cwd, custom: !!r.custom, pinned: true }]
      if (known.pinned && !known.custom) return l.filter((x) => x.id !== r.id)
      return l.map((x) => (x.id === r.id ? { ...x, pinned: !x.pinned } : x))
    })
  }

  // Saves a custom command; the answer is the message to show.
  function addCustom(projectId: string, command: string, label?: string, cwd = ''): string | null {
    const text = command.trim()
    if (!text) return null
    const id = `custom:${text}`
    if ((saved.get(projectId) ?? []).some((x) => x.id === id)) return 'That command is already saved'
    change(projectId, (l) => [...l, { id, label: label?.trim() || text, command: text, cwd, custom: true, pinned: true }])
    return `Saved ${text}`
  }

  const removeCustom = (projectId: string, id: string) => change(projectId, (l) => l.filter((x) => x.id !== id))

  return { runners, saved, loading, errors, detect, loadSaved, togglePin, addCustom, removeCustom }
})
