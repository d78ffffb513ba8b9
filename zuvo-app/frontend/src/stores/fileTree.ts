// Folder trees of files on the daemon's side: the files of a project (`files`, owner = project
// id) and any folder of a node (`files-fs`, owner = node id). Both keep the same state keyed by
// "{owner}::{path}" and run the same algorithms; only the commands and event names differ.
// Answers are matched to what asked for them: listings, contents and writes by owner and path,
// actions by their request id. Every wait for an answer ends: at 30 s, when the link drops, when
// the answer could not be read, or when the project is reset.
import { defineStore } from 'pinia'
import { reactive, ref } from 'vue'
import { useBridge } from '../bridge'
import { errorText } from '../lib/storage'
import { startWait, RESET_TEXT, WAIT_MS, type WaitEnd } from '../lib/waits'

export interface FileEntry {
  name: string
  path: string
  kind: string
  size?: number
  [key: string]: unknown
}
export interface TextContent { content: string; sha256: string }
export interface BinaryContent { data_base64: string; mime: string; sha256: string }
export type ReadResult = { ok: true; content: string; sha256: string } | { ok: false; error: string }
// `lost`: the write went out but its answer did not come (the link dropped, no answer in time,
// an answer that could not be read): whether the node took the text is not known.
export type LostAnswer = Exclude<WaitEnd, 'reset'>
export type WriteResult = { ok: true; sha256: string } | { ok: false; conflictWith?: string; error?: string; lost?: LostAnswer }
export type ActionResult = { ok: true; path: string } | { ok: false; error: string }
export type DownloadResult = { ok: true; path: string | null } | { ok: false; cancelled?: true; error?: string }
export interface ClipboardItem { name: string; path: string }

export const READ_TIMEOUT_MS = WAIT_MS
export const READ_TIMED_OUT = 'timed out waiting for file content'
export const READ_POLL_MS = 50
export const WATCH_QUIET_MS = 250

export const fileKey = (owner: string, path: string) => `${owner}::${path}`

export function parentOf(path: string): string {
  const trimmed = path.replace(/\/+$/, '')
  const at = trimmed.lastIndexOf('/')
  if (at < 0) return ''
  return at === 0 ? '/' : trimmed.slice(0, at)
}

export function joinPath(folder: string, name: string): string {
  if (!folder) return name
  return folder.endsWith('/') ? folder + name : `${folder}/${name}`
}

// `name` when the folder does not hold it, else "stem (n).ext" with the first free n from 1 (a
// name without an extension, or one that starts with its only dot, gets " (n)" at its end).
export function uniqueName(name: string, taken: Iterable<string>): string {
  const names = new Set(taken)
  if (!names.has(name)) return name
  const dot = name.lastIndexOf('.')
  const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, '']
  for (let n = 1; ; n++) {
    const candidate = `${stem} (${n})${ext}`
    if (!names.has(candidate)) return candidate
  }
}

// What differs between the project and the node store.
interface Flavour {
  ownerKey: 'project_id' | 'node_id'
  events: {
    list: string; text: string; binary: string; error: string; saved: string; conflict: string
    actionResult: string; actionError: string; changed?: string
  }
  list(owner: string, path: string | null): Promise<unknown>
  readText(owner: string, path: string): Promise<unknown>
  readBinary(owner: string, path: string): Promise<unknown>
  write(owner: string, path: string, content: string, baseSha256: string | undefined): Promise<unknown>
  create(owner: string, path: string, requestId: string, dir: boolean): Promise<unknown>
  move(owner: string, from: string, to: string, requestId: string): Promise<unknown>
  copy(owner: string, from: string, to: string, requestId: string): Promise<unknown>
  remove(owner: string, path: string, requestId: string): Promise<unknown>
  upload(owner: string, path: string, dataBase64: string, requestId: string): Promise<unknown>
  downloadToPath(owner: string, src: string, dest: string): Promise<unknown>
  downloadToDownloads(owner: string, src: string, filename: string): Promise<unknown>
  watch?(owner: string): Promise<unknown>
  unwatch?(owner: string): Promise<unknown>
}

const str = (v: unknown) => (typeof v === 'string' ? v : '')

function defineFileTreeStore(id: string, flavour: Flavour) {
  return defineStore(id, () => {
    const entries = reactive<Record<string, FileEntry[]>>({})
    const loading = reactive<Record<string, boolean>>({})
    const errors = reactive<Record<string, string>>({})
    const expanded = reactive<Record<string, boolean>>({})
    const contents = reactive<Record<string, TextContent>>({})
    const binaries = reactive<Record<string, BinaryContent>>({})
    const contentLoading = reactive<Record<string, boolean>>({})
    const contentErrors = reactive<Record<string, string>>({})
    const selected = ref<string | null>(null)
    const selection = ref<{ owner: string; paths: string[] } | null>(null)
    const clipboard = ref<{ owner: string; mode: 'copy' | 'cut'; items: ClipboardItem[] } | null>(null)
    const watched = reactive(new Set<string>())
    // Waiters, kept outside the reactive state.
    const pendingWrites = new Map<string, (r: WriteResult) => void>()
    const pendingActions = new Map<string, { owner: string; resolve: (r: ActionResult) => void }>()
    const refreshTimers = new Map<string, ReturnType<typeof setTimeout>>()
    // The running waits of listings, reads, writes (by key) and actions (by request id).
    const waits = { list: new Map<string, () => void>(), read: new Map<string, () => void>(), write: new Map<string, () => void>(), action: new Map<string, () => void>() }
    function track(kind: keyof typeof waits, id: string, events: string[], ids: Record<string, string>, fail: (text: string, why: WaitEnd) => void): void {
      waits[kind].get(id)?.()
      const timeoutText = kind === 'read' ? READ_TIMED_OUT : undefined
      waits[kind].set(id, startWait({ events, ids, ms: READ_TIMEOUT_MS, timeoutText, fail: (text, why) => {
        waits[kind].delete(id)
        fail(text, why)
      } }))
    }
    function untrack(kind: keyof typeof waits, id: string): void {
      waits[kind].get(id)?.()
      waits[kind].delete(id)
    }
    // The ids an answer for `owner` and `path` carries (a node request without a node id is
    // answered with any node's).
    const idsOf = (owner: string, path: string): Record<string, string> => (owner ? { [flavour.ownerKey]: owner, path } : { path })

    function ownerOf(p: Record<string, unknown>): string {
      return str(p[flavour.ownerKey])
    }
    // A node request sent without a node id is answered with the node's own id: the answer
    // belongs to the unnamed owner when only that one waits for this path.
    function keyOf(owner: string, path: string): string {
      const key = fileKey(owner, path)
      const waits = (k: string) => loading[k] || contentLoading[k] || pendingWrites.has(k)
      if (owner && !waits(key) && waits(fileKey('', path))) return fileKey('', path)
      return key
    }

    // ---- listing
    async function load(owner: string, path: string): Promise<void> {
      const key = fileKey(owner, path)
      loading[key] = true
      delete errors[key]
      const failed = (text: string) => {
        untrack('list', key)
        loading[key] = false
        errors[key] = text
      }
      track('list', key, [flavour.events.list, flavour.events.error], idsOf(owner, path), failed)
      try {
        await flavour.list(owner, path === '' ? null : path)
      } catch (e) {
        if (loading[key]) failed(errorText(e))
      }
    }
    function expand(owner: string, path: string): Promise<void> | void {
      const key = fileKey(owner, path)
      expanded[key] = true
      if (entries[key] || loading[key]) return
      return load(owner, path)
    }
    function collapse(owner: string, path: string): void {
      delete expanded[fileKey(owner, path)]
    }
    async function refresh(owner: string): Promise<void> {
      const prefix = `${owner}::`
      const paths = new Set([''])
      for (const key of Object.keys(entries)) if (key.startsWith(prefix)) paths.add(key.slice(prefix.length))
      await Promise.all([...paths].map((p) => load(owner, p)))
    }

    // ---- watching
    async function watch(owner: string): Promise<void> {
      if (!flavour.watch || watched.has(owner)) return
      watched.add(owner)
      try {
        await flavour.watch(owner)
      } catch {
        watched.delete(owner)
      }
    }
    async function unwatch(owner: string): Promise<void> {
      const timer = refreshTimers.get(owner)
      if (timer) clearTimeout(timer)
      refreshTimers.delete(owner)
      if (!watched.delete(owner) || !flavour.unwatch) return
      await flavour.unwatch(owner).catch(() => undefined)
    }
    function changed(owner: string): void {
      if (!watched.has(owner)) return
      const timer = refreshTimers.get(owner)
      if (timer) clearTimeout(timer)
      refreshTimers.set(owner, setTimeout(() => {
        refreshTimers.delete(owner)
        void refresh(owner)
      }, WATCH_QUIET_MS))
    }

    // ---- reading
    async function read(owner: string, path: string, binary = false): Promise<ReadResult> {
      const key = fileKey(owner, path)
      contentLoading[key] = true
      delete contentErrors[key]
      delete (binary ? binaries : contents)[key]
      track('read', key, [binary ? flavour.events.binary : flavour.events.text, flavour.events.error], idsOf(owner, path), (text) => {
        contentLoading[key] = false
        contentErrors[key] = text
      })
      try {
        await (binary ? flavour.readBinary(owner, path) : flavour.readText(owner, path))
      } catch (e) {
        untrack('read', key)
        contentLoading[key] = false
        return { ok: false, error: errorText(e) }
      }
      return new Promise((resolve) => {
        const poll = () => {
          const text = contents[key]
          const bytes = binaries[key]
          if (!binary && text) return resolve({ ok: true, content: text.content, sha256: text.sha256 })
          if (binary && bytes) return resolve({ ok: true, content: bytes.data_base64, sha256: bytes.sha256 })
          if (contentErrors[key] !== undefined) return resolve({ ok: false, error: contentErrors[key] })
          // Reset meanwhile: nothing answers any more.
          if (!contentLoading[key]) return resolve({ ok: false, error: RESET_TEXT })
          setTimeout(poll, READ_POLL_MS)
        }
        poll()
      })
    }

    // ---- writing
    async function write(owner: string, path: string, content: string, baseSha256?: string): Promise<WriteResult> {
      const key = fileKey(owner, path)
      pendingWrites.get(key)?.({ ok: false, error: 'superseded by a newer write' })
      const done = new Promise<WriteResult>((resolve) => pendingWrites.set(key, resolve))
      const e = flavour.events
      track('write', key, [e.saved, e.conflict, e.error], idsOf(owner, path), (text, why) =>
        settleWrite(key, why === 'reset' ? { ok: false, error: text } : { ok: false, error: text, lost: why }))
      try {
        await flavour.write(owner, path, content, baseSha256)
      } catch (e) {
        settleWrite(key, { ok: false, error: errorText(e) })
      }
      return done
    }
    function settleWrite(key: string, result: WriteResult): boolean {
      const resolve = pendingWrites.get(key)
      if (!resolve) return false
      untrack('write', key)
      pendingWrites.delete(key)
      resolve(result)
      return true
    }

    // ---- actions by request id
    async function action(owner: string, run: (requestId: string) => Promise<unknown>, parents: string[]): Promise<ActionResult> {
      const requestId = crypto.randomUUID()
      const done = new Promise<ActionResult>((resolve) => pendingActions.set(requestId, { owner, resolve }))
      const e = flavour.events
      track('action', requestId, [e.actionResult, e.actionError], { request_id: requestId }, (text) => settleAction(requestId, { ok: false, error: text }))
      try {
        await run(requestId)
      } catch (e) {
        settleAction(requestId, { ok: false, error: errorText(e) })
      }
      const result = await done
      if (result.ok) await Promise.all([...new Set(parents)].map((p) => load(owner, p)))
      return result
    }
    function settleAction(requestId: string, result: ActionResult): boolean {
      const pending = pendingActions.get(requestId)
      if (!pending) return false
      untrack('action', requestId)
      pendingActions.delete(requestId)
      pending.resolve(result)
      return true
    }
    const createFile = (owner: string, path: string) =>
      action(owner, (r) => flavour.create(owner, path, r, false), [parentOf(path)])
    const createDir = (owner: string, path: string) =>
      action(owner, (r) => flavour.create(owner, path, r, true), [parentOf(path)])
    const move = (owner: string, from: string, to: string) =>
      action(owner, (r) => flavour.move(owner, from, to, r), [parentOf(from), parentOf(to)])
    const copy = (owner: string, from: string, to: string) =>
      action(owner, (r) => flavour.copy(owner, from, to, r), [parentOf(from), parentOf(to)])
    const remove = (owner: string, path: string) =>
      action(owner, (r) => flavour.remove(owner, path, r), [parentOf(path)])
    function rename(owner: string, path: string, name: string): Promise<ActionResult> {
      const parent = parentOf(path)
      if (path === '/' || path === '' || (parent === '' && path.startsWith('/'))) {
        return Promise.resolve({ ok: false, error: 'cannot rename a filesystem root' })
      }
      return move(owner, path, joinPath(parent, name))
    }
    // Uploads under a name the folder does not hold yet.
    function upload(owner: string, folder: string, name: string, dataBase64: string): Promise<ActionResult> {
      const taken = (entries[fileKey(owner, folder)] ?? []).map((e) => e.name)
      const path = joinPath(folder, uniqueName(name, taken))
      return action(owner, (r) => flavour.upload(owner, path, dataBase64, r), [folder])
    }

    // ---- clipboard
    function copyToClipboard(owner: string, items: ClipboardItem[], mode: 'copy' | 'cut' = 'copy'): void {
      clipboard.value = { owner, mode, items: items.map((i) => ({ ...i })) }
    }
    async function paste(owner: string, folder: string): Promise<{ ok: boolean; error?: string }> {
      const clip = clipboard.value
      if (!clip || clip.owner !== owner || clip.items.length === 0) return { ok: false, error: 'clipboard is empty' }
      const failures: string[] = []
      for (const item of clip.items) {
        const to = joinPath(folder, item.name)
        const r = clip.mode === 'cut' ? await move(owner, item.path, to) : await copy(owner, item.path, to)
        if (!r.ok) failures.push(`${item.name}: ${r.error}`)
      }
      if (failures.length) return { ok: false, error: failures.join('; ') }
      if (clip.mode === 'cut') clipboard.value = null
      return { ok: true }
    }

    // ---- downloads
    // Asks where to save; a chosen path takes the to-path command, no dialog the download
    // folder, a cancelled pick nothing at all.
    async function download(owner: string, src: string, pick: (name: string) => Promise<string | null | undefined>): Promise<DownloadResult> {
      const name = src.replace(/\/+$/, '').split('/').pop() || 'download'
      let dest: string | null | undefined
      try {
        dest = await pick(name)
      } catch {
        dest = undefined
      }
      if (dest === null) return { ok: false, cancelled: true }
      try {
        if (dest) {
          await flavour.downloadToPath(owner, src, dest)
          return { ok: true, path: dest }
        }
        const written = await flavour.downloadToDownloads(owner, src, name)
        return { ok: true, path: typeof written === 'string' ? written : null }
      } catch (e) {
        return { ok: false, error: errorText(e) }
      }
    }

    // ---- after a reconnect
    // Every folder shown before is listed again; `reconnects` tells the views, which check what
    // they wait for (a save whose answer was lost).
    const reconnects = ref(0)
    async function reconnected(): Promise<void> {
      reconnects.value++
      await Promise.all(Object.keys(entries).map((key) => {
        const at = key.indexOf('::')
        return load(key.slice(0, at), key.slice(at + 2))
      }))
    }

    // ---- reset
    function reset(owner: string): void {
      const prefix = `${owner}::`
      for (const kind of ['list', 'read'] as const) for (const key of [...waits[kind].keys()]) if (key.startsWith(prefix)) untrack(kind, key)
      for (const map of [entries, loading, errors, expanded, contents, binaries, contentLoading, contentErrors]) {
        for (const key of Object.keys(map)) if (key.startsWith(prefix)) delete (map as Record<string, unknown>)[key]
      }
      if (selected.value?.startsWith(prefix)) selected.value = null
      if (selection.value?.owner === owner) selection.value = null
      for (const key of [...pendingWrites.keys()]) if (key.startsWith(prefix)) settleWrite(key, { ok: false, error: 'project reset' })
      for (const [rid, p] of [...pendingActions]) if (p.owner === owner) settleAction(rid, { ok: false, error: 'project reset' })
      const timer = refreshTimers.get(owner)
      if (timer) clearTimeout(timer)
      refreshTimers.delete(owner)
    }

    // ---- events
    function handle(event: string, payload: unknown): void {
      const p = (payload ?? {}) as Record<string, unknown>
      const key = keyOf(ownerOf(p), str(p.path))
      const owner = key.slice(0, key.indexOf('::'))
      const e = flavour.events
      switch (event) {
        case e.list: {
          const list = Array.isArray(p.entries) ? (p.entries as FileEntry[]) : []
          entries[key] = list
          loading[key] = false
          delete errors[key]
          untrack('list', key)
          break
        }
        case e.text:
          contents[key] = { content: str(p.content), sha256: str(p.sha256) }
          contentLoading[key] = false
          untrack('read', key)
          break
        case e.binary:
          binaries[key] = { data_base64: str(p.data_base64 ?? p.data), mime: str(p.mime), sha256: str(p.sha256) }
          contentLoading[key] = false
          untrack('read', key)
          break
        case e.error: {
          const message = str(p.message)
          if (loading[key]) {
            loading[key] = false
            errors[key] = message
            untrack('list', key)
          }
          if (contentLoading[key]) {
            contentLoading[key] = false
            contentErrors[key] = message
            untrack('read', key)
          }
          settleWrite(key, { ok: false, error: message })
          break
        }
        case e.saved: {
          const sha = str(p.sha256)
          if (contents[key]) contents[key].sha256 = sha
          settleWrite(key, { ok: true, sha256: sha })
          break
        }
        case e.conflict:
          settleWrite(key, { ok: false, conflictWith: str(p.current_sha256) })
          break
        case e.actionResult:
          settleAction(str(p.request_id), { ok: true, path: str(p.path) })
          break
        case e.actionError:
          settleAction(str(p.request_id), { ok: false, error: str(p.message) })
          break
        default:
          if (e.changed && event === e.changed) changed(owner)
      }
    }

    return {
      entries, loading, errors, expanded, contents, binaries, contentLoading, contentErrors,
      selected, selection, clipboard, watched, reconnects,
      load, expand, collapse, refresh, watch, unwatch, read, write,
      createFile, createDir, move, copy, remove, rename, upload, copyToClipboard, paste, download,
      reconnected, reset, handle,
    }
  })
}

const nodeId = (owner: string) => owner || null

export const useFilesStore = defineFileTreeStore('files', {
  ownerKey: 'project_id',
  events: {
    list: 'zuvo:project-file-list', text: 'zuvo:project-file-content', binary: 'zuvo:project-file-binary',
    error: 'zuvo:project-file-error', saved: 'zuvo:project-file-saved', conflict: 'zuvo:project-file-write-conflict',
    actionResult: 'zuvo:project-fs-action-result', actionError: 'zuvo:project-fs-action-error',
    changed: 'zuvo:project-files-changed',
  },
  list: (projectId, path) => useBridge().invoke('list_project_files', { projectId, path }),
  readText: (projectId, path) => useBridge().invoke('read_project_file', { projectId, path }),
  readBinary: (projectId, path) => useBridge().invoke('read_project_file_binary', { projectId, path }),
  write: (projectId, path, content, baseSha256) => useBridge().invoke('write_project_file', { projectId, path, content, baseSha256 }),
  create: (projectId, path, requestId, dir) =>
    useBridge().invoke(dir ? 'create_project_directory' : 'create_project_file', { projectId, path, requestId }),
  move: (projectId, from, to, requestId) => useBridge().invoke('move_project_entry', { projectId, from, to, requestId }),
  copy: (projectId, from, to, requestId) => useBridge().invoke('copy_project_entry', { projectId, from, to, requestId }),
  remove: (projectId, path, requestId) => useBridge().invoke('delete_project_entry', { projectId, path, requestId }),
  upload: (projectId, path, dataBase64, requestId) => useBridge().invoke('upload_project_file', { projectId, path, dataBase64, requestId }),
  downloadToPath: (projectId, srcPath, destPath) => useBridge().invoke('download_project_file_to_path', { projectId, srcPath, destPath }),
  downloadToDownloads: (projectId, srcPath, filename) =>
    useBridge().invoke('download_project_file_to_downloads', { projectId, srcPath, filename }),
  watch: (projectId) => useBridge().invoke('watch_project_files', { projectId }),
  unwatch: (projectId) => useBridge().invoke('unwatch_project_files', { projectId }),
})

export const useNodeFilesStore = defineFileTreeStore('files-fs', {
  ownerKey: 'node_id',
  events: {
    list: 'zuvo:fs-list', text: 'zuvo:fs-text', binary: 'zuvo:fs-binary', error: 'zuvo:fs-error',
    saved: 'zuvo:fs-saved', conflict: 'zuvo:fs-write-conflict',
    actionResult: 'zuvo:fs-action-result', actionError: 'zuvo:fs-action-error',
  },
  list: (owner, path) => useBridge().invoke('fs_list', { path, nodeId: nodeId(owner) }),
  readText: (owner, path) => useBridge().invoke('fs_read_text', { path, nodeId: nodeId(owner) }),
  readBinary: (owner, path) => useBridge().invoke('fs_read_binary', { path, nodeId: nodeId(owner) }),
  write: (owner, path, content, baseSha256) => useBridge().invoke('fs_write_text', { path, content, baseSha256, nodeId: nodeId(owner) }),
  create: (owner, path, requestId, dir) =>
    useBridge().invoke(dir ? 'fs_create_dir' : 'fs_create_file', { path, requestId, nodeId: nodeId(owner) }),
  move: (owner, from, to, requestId) => useBridge().invoke('fs_move', { from, to, requestId, nodeId: nodeId(owner) }),
  copy: (owner, from, to, requestId) => useBridge().invoke('fs_copy', { from, to, requestId, nodeId: nodeId(owner) }),
  remove: (owner, path, requestId) => useBridge().invoke('fs_delete', { path, requestId, nodeId: nodeId(owner) }),
  upload: (owner, path, dataBase64, requestId) => useBridge().invoke('fs_upload', { path, dataBase64, requestId, nodeId: nodeId(owner) }),
  downloadToPath: (owner, srcPath, destPath) => useBridge().invoke('fs_download_to_path', { srcPath, destPath, nodeId: nodeId(owner) }),
  downloadToDownloads: (owner, srcPath, filename) =>
    useBridge().invoke('fs_download_to_downloads', { srcPath, filename, nodeId: nodeId(owner) }),
})
