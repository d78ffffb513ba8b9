// The notes vault of one node (the preferred node, else the connected one): its listing shown
// as a tree, the open tabs, the open note with the text it was read as (the baseline), the text
// being edited and the hash of the stored version the edit is based on, search, the vault
// actions, and the vault's settings and synchronisation. Every command answers at once; the
// daemon's answers come as events and are matched to what asked for them: reads and writes by
// path, actions and searches by request id, settings, sync and the storage test by kind. A write
// names the version it was based on, so a note that changed meanwhile is reported as a conflict,
// never overwritten unseen. Unsaved text is kept whatever the link does; only the user discards it.
import { defineStore } from 'pinia'
import { computed, onScopeDispose, reactive, ref, watch } from 'vue'
import { useBridge } from '../bridge'
import { askConfirm } from '../lib/confirm'
import { withSecretConsent } from '../lib/secretTransport'
import { errorText, readJson, readText, writeJson, writeText } from '../lib/storage'
import { startWait } from '../lib/waits'
import { registerUnsavedWork } from '../composables/closeQuestion'
import { dropDraft, takeKeptDraft, trackDraft, type DraftPlace } from '../lib/drafts'
import { useScopeStore } from './scope'

export interface NoteEntry {
  name?: string
  path: string
  kind: string
  size?: number
  [key: string]: unknown
}

export interface NoteTreeNode {
  name: string
  path: string
  kind: 'file' | 'dir'
  children: NoteTreeNode[]
}

export interface NoteHit {
  path: string
  line?: number
  column?: number
  line_text: string
  [key: string]: unknown
}

// What the daemon reports of the settings: the storage keys only as flags.
export interface NotesSettings {
  configured?: boolean
  enabled: boolean
  local_dir?: string | null
  user?: string | null
  resolved_dir?: string
  bucket?: string | null
  endpoint?: string | null
  region?: string | null
  access_key_set?: boolean
  secret_key_set?: boolean
  sync_interval_secs: number
  sync_enabled?: boolean
}

// A settings change as the form gives it; a key left null keeps nothing new.
export interface NotesSettingsInput {
  enabled: boolean
  localDir: string
  user: string
  bucket: string
  endpoint: string
  region: string
  accessKey: string | null
  secretKey: string | null
  syncIntervalSecs: number
}

export interface UploadFile {
  name: string
  size: number
  base64(): Promise<string>
}

export type NoteActionResult = { ok: true } | { ok: false; error: string }

export const PREFERRED_NODE_KEY = 'zuvo-notes-preferred-node'
export const OPEN_TABS_KEY = 'zuvo-notes-open-tabs'
export const ACTIVE_TAB_KEY = 'zuvo-notes-active-tab'
export const MAX_UPLOAD_BYTES = 25 * 1024 * 1024

// How long each wait for the daemon lasts; tests shorten them.
export const NOTE_TIMEOUTS = { settings: 12000, sync: 60000, s3: 30000, attachment: 30000, backlinks: 15000, preview: 15000 }

const BINARY_EXTENSIONS = new Set([
  'png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'ico', 'svg', 'avif', 'tif', 'tiff', 'pdf', 'zip', 'gz', 'tgz',
  'tar', '7z', 'rar', 'mp3', 'wav', 'ogg', 'flac', 'mp4', 'webm', 'mov', 'mkv', 'woff', 'woff2', 'ttf', 'otf',
  'exe', 'bin', 'so', 'dll', 'dmg', 'iso', 'docx', 'xlsx', 'pptx', 'odt', 'ods',
])
const IMAGE_EXTENSIONS = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'ico', 'svg', 'avif'])

const str = (v: unknown): string => (typeof v === 'string' ? v : '')
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v)

export const baseName = (path: string): string => path.replace(/\/+$/, '').split('/').pop() ?? ''
export function folderOf(path: string): string {
  const at = path.replace(/\/+$/, '').lastIndexOf('/')
  return at < 0 ? '' : path.slice(0, at)
}
export const joinNotePath = (folder: string, name: string): string => (folder ? `${folder.replace(/\/+$/, '')}/${name}` : name)

function extensionOf(path: string): string {
  const name = baseName(path).toLowerCase()
  const dot = name.lastIndexOf('.')
  return dot > 0 ? name.slice(dot + 1) : ''
}
// A path whose extension names a binary type is opened as an attachment.
export const isAttachment = (path: string): boolean => BINARY_EXTENSIONS.has(extensionOf(path))
export const isImage = (path: string): boolean => IMAGE_EXTENSIONS.has(extensionOf(path))

// `name` when the folder does not hold it, else with " copy" before the extension, then
// " copy 2", " copy 3"… until the name is free.
export function copyName(name: string, taken: Iterable<string>): string {
  const names = new Set(taken)
  if (!names.has(name)) return name
  const dot = name.lastIndexOf('.')
  const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, '']
  for (let n = 1; ; n++) {
    const candidate = `${stem} copy${n === 1 ? '' : ` ${n}`}${ext}`
    if (!names.has(candidate)) return candidate
  }
}

// The flat listing as a tree: folders first, then by name; folders the listing only implies
// (a file "a/b.md" without an entry "a") are made up.
export function buildTree(entries: NoteEntry[]): NoteTreeNode[] {
  const root: NoteTreeNode = { name: '', path: '', kind: 'dir', children: [] }
  const dirs = new Map<string, NoteTreeNode>([['', root]])
  const dirFor = (path: string): NoteTreeNode => {
    const known = dirs.get(path)
    if (known) return known
    const node: NoteTreeNode = { name: baseName(path), path, kind: 'dir', children: [] }
    dirs.set(path, node)
    dirFor(folderOf(path)).children.push(node)
    return node
  }
  for (const e of entries) {
    const path = e.path.replace(/^\/+|\/+$/g, '')
    if (!path) continue
    if (e.kind === 'dir') dirFor(path)
    else dirFor(folderOf(path)).children.push({ name: baseName(path), path, kind: 'file', children: [] })
  }
  const sort = (node: NoteTreeNode): void => {
    node.children.sort((a, b) => (a.kind === b.kind ? a.name.localeCompare(b.name) : a.kind === 'dir' ? -1 : 1))
    node.children.forEach(sort)
  }
  sort(root)
  return root.children
}

// The tab shown after `closing` closes: the one that takes its place, else the one before.
export function tabAfterClose(tabs: string[], closing: string): string | null {
  const at = tabs.indexOf(closing)
  if (at < 0) return null
  const rest = tabs.filter((t) => t !== closing)
  return rest[at] ?? rest[at - 1] ?? null
}

// `path` after `from` became `to`: the path itself, or a path inside a moved folder.
export function renamedPath(path: string, from: string, to: string): string {
  if (path === from) return to
  return path.startsWith(`${from}/`) ? to + path.slice(from.length) : path
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')

// Whether `line` holds a wiki link ("[[…]]", "![[…]]" for an embed) to the note at `path`: by
// its path or its name, either with or without ".md", blanks allowed inside the brackets, the
// target followed by a heading ("#"), an alias ("|") or the closing brackets.
export function linksTo(line: string, path: string): boolean {
  const name = baseName(path)
  const targets = new Set([path, name, path.replace(/\.md$/i, ''), name.replace(/\.md$/i, '')])
  const alternatives = [...targets].filter(Boolean).map(escapeRegExp).join('|')
  return new RegExp(`!?\\[\\[\\s*(?:${alternatives})\\s*[#|\\]]`).test(line)
}

// The notes that link to `path`, once each and not the note itself, from the hits of a search
// for its name.
export function backlinksOf(path: string, hits: NoteHit[]): string[] {
  const out: string[] = []
  for (const hit of hits) if (hit.path !== path && !out.includes(hit.path) && linksTo(hit.line_text, path)) out.push(hit.path)
  return out
}

function storedTabs(): string[] {
  const v = readJson(OPEN_TABS_KEY)
  return Array.isArray(v) ? v.filter((t): t is string => typeof t === 'string') : []
}

type Waiter = { resolve: (v: Record<string, unknown>) => void; reject: (e: Error) => void; stop: () => void }

// The note a link of `from` points at: a wiki link by its name (with ".md" added when it has no
// extension) anywhere in the vault, the nearest to `from`'s folder first, else beside `from`;
// a Markdown link relative to `from`'s folder ("." and ".." followed).
export function resolveNoteLink(target: string, from: string, entries: NoteEntry[], wiki: boolean): string {
  const withExt = /\.[^/]+$/.test(baseName(target)) ? target : `${target}.md`
  const join = (folder: string, rel: string): string => {
    const parts: string[] = folder ? folder.split('/') : []
    for (const p of rel.split('/')) {
      if (p === '..') parts.pop()
      else if (p && p !== '.') parts.push(p)
    }
    return parts.join('/')
  }
  const beside = join(folderOf(from), withExt)
  if (!wiki) return beside
  const files = entries.filter((e) => e.kind !== 'dir').map((e) => e.path)
  if (files.includes(withExt)) return withExt
  const want = withExt.toLowerCase()
  const named = files.filter((f) => f.toLowerCase() === want || f.toLowerCase().endsWith(`/${want}`))
  const folder = folderOf(from)
  return named.sort((a, b) => Number(folderOf(b) === folder) - Number(folderOf(a) === folder) || a.length - b.length || a.localeCompare(b))[0] ?? beside
}

// The first lines of a note's text for a link preview: blank lines and a front matter block skipped.
export const PREVIEW_LINES = 6
export function previewLines(text: string): string[] {
  let lines = text.split(/\r?\n/)
  if (lines[0]?.trim() === '---') {
    const end = lines.indexOf('---', 1)
    if (end > 0) lines = lines.slice(end + 1)
  }
  return lines.filter((l) => l.trim()).slice(0, PREVIEW_LINES).map((l) => (l.length > 200 ? `${l.slice(0, 199)}…` : l))
}

export const useNotesStore = defineStore('notes', () => {
  const scope = useScopeStore()
  // The stored preference names any node; one outside this connection's cluster reads as empty
  // (the connected node), so the store never moves to it.
  const storedPreferred = ref(readText(PREFERRED_NODE_KEY) ?? '')
  const preferredNode = computed(() => (scope.inCluster(storedPreferred.value) ? storedPreferred.value : ''))
  const entries = ref<NoteEntry[]>([])
  const vaultDir = ref('')
  const vaultConfigured = ref(true)
  const listed = ref(false)
  const listing = ref(false)
  const lastSync = ref<number | null>(null)
  const tabs = ref<string[]>(storedTabs())
  const activePath = ref<string | null>(readText(ACTIVE_TAB_KEY))
  const baseline = ref('')
  const current = ref('')
  const baseSha = ref<string | null>(null)
  const opening = ref(false)
  const openError = ref<string | null>(null)
  const saving = ref(false)
  const conflict = ref<{ current_sha256: string } | null>(null)
  const openBinary = ref<{ path: string; data_base64: string; mime: string } | null>(null)
  const query = ref('')
  const hits = ref<NoteHit[]>([])
  const searching = ref(false)
  const lastError = ref<string | null>(null)
  const settings = ref<NotesSettings | null>(null)
  const settingsLoading = ref(false)
  const settingsSaving = ref(false)
  const syncing = ref(false)
  const testingS3 = ref(false)
  const lastSyncResult = ref<Record<string, unknown> | null>(null)
  const s3Result = ref<{ ok: boolean; message: string } | null>(null)
  // Request id -> its vault action; kept outside the reactive state.
  const actions = new Map<string, (r: NoteActionResult) => void>()
  const pendingActions = ref<string[]>([])
  const texts = reactive<Record<string, { content: string; sha256: string }>>({})
  // Attachments read, by path: their contents, the daemon's error for those it could not read, and
  // the data URLs of the images among them. Opening one again takes it from here.
  const binaries = reactive<Record<string, { data_base64: string; mime: string }>>({})
  const binaryErrors = reactive<Record<string, string>>({})
  const dataUrls = new Map<string, string>()
  // The attachment whose read is under way.
  let binaryRead: string | null = null
  let searchRequestId: string | null = null
  let savingText: string | null = null
  let savingPath: string | null = null
  // The running waits of the open note's read and save, and the note whose save lost its answer.
  let readWait: (() => void) | null = null
  let saveWait: (() => void) | null = null
  let lostSave: string | null = null
  let attachmentTimer: ReturnType<typeof setTimeout> | null = null
  // The first listing brings back the stored tabs, unless the user opened a note before it came.
  let restoreTabs = true
  // Node ids whose answers no longer count (the store moved to another node).
  const leftNodes = new Set<string>()
  // Searches made for backlinks, by request id; they never touch the search the user sees.
  const linkSearches = new Map<string, (hits: NoteHit[]) => void>()
  const waiters = new Map<string, Waiter>()
  // Reads made for link previews, by path: each is answered with the text, or null on an error.
  const previewReads = new Map<string, Array<(text: string | null) => void>>()

  const isDirty = computed(() => activePath.value !== null && openBinary.value === null && !opening.value && current.value !== baseline.value)
  const tree = computed(() => buildTree(entries.value))
  const nodeId = () => preferredNode.value || null

  // Unsaved text of the open note is kept across a reload of the page (lib/drafts); the note,
  // read again after the reload, takes it back.
  // The draft is kept for this connection and the vault's node (resolved, never the empty
  // "connected node"), as it was when the note was opened.
  const restoredDraft = ref(false)
  let draftPlace: DraftPlace | null = null
  const placeNow = (): DraftPlace | null => {
    const owner = scope.owner(preferredNode.value || null)
    return owner ? { ...owner, editor: 'notes' } : null
  }
  const dropKept = () => {
    if (draftPlace) dropDraft(draftPlace)
  }
  // Asked when the window closes: the open note's unsaved text is saved (settled once its
  // answer came) or dropped. A store that is disposed is asked no more.
  onScopeDispose(registerUnsavedWork({
    unsaved: () => {
      const path = activePath.value
      if (path === null || openBinary.value || current.value === baseline.value) return null
      return path.split('/').pop() || path
    },
    save: async () => {
      await save()
      if (saving.value) await new Promise<void>((resolve) => {
        const stop = watch(saving, (now) => {
          if (now) return
          stop()
          resolve()
        })
      })
      return current.value === baseline.value
    },
    discard: () => {
      dropKept()
      current.value = baseline.value
    },
  }))
  watch([current, baseline, activePath], () => {
    const path = activePath.value
    if (path === null || openBinary.value || opening.value) return
    draftPlace ??= placeNow()
    if (draftPlace) trackDraft(draftPlace, { node: draftPlace.node, path }, current.value, baseline.value, baseSha.value ?? '')
  })

  function persistTabs(): void {
    writeJson(OPEN_TABS_KEY, tabs.value)
    writeText(ACTIVE_TAB_KEY, activePath.value ?? '')
  }

  // An event counts when it is about the preferred node; with none preferred, any answer that
  // is not about a node this store has left.
  function ours(p: Record<string, unknown>): boolean {
    const node = str(p.node_id)
    if (preferredNode.value) return node === preferredNode.value
    return !node || !leftNodes.has(node)
  }

  // ---- waits for one answer of a kind
  function waitFor(kind: string, ms: number, timeoutText: string): Promise<Record<string, unknown>> {
    waiters.get(kind)?.reject(new Error('superseded'))
    // Ends at its deadline, and at once when the link drops.
    return new Promise((resolve, reject) => {
      const stop = startWait({ events: [], ms, timeoutText, fail: (text) => {
        waiters.delete(kind)
        reject(new Error(text))
      } })
      waiters.set(kind, { resolve, reject, stop })
    })
  }
  function settleWait(kind: string, value: Record<string, unknown> | Error): void {
    const w = waiters.get(kind)
    if (!w) return
    waiters.delete(kind)
    w.stop()
    if (value instanceof Error) w.reject(value)
    else w.resolve(value)
  }

  // ---- listing
  // The listing ends with its answer, or with an error at 30 s, on a drop or an unreadable one.
  let listWait: (() => void) | null = null
  async function load(): Promise<void> {
    listing.value = true
    listWait?.()
    listWait = startWait({ events: ['zuvo:note-list', 'zuvo:note-error'], fail: (text) => {
      listWait = null
      if (!listing.value) return
      listing.value = false
      lastError.value = text
    } })
    try {
      await useBridge().invoke('list_notes', { nodeId: nodeId() })
    } catch (e) {
      listing.value = false
      lastError.value = errorText(e)
    }
  }

  function applyListing(p: Record<string, unknown>): void {
    entries.value = Array.isArray(p.entries) ? (p.entries as NoteEntry[]).filter((e) => isObject(e) && typeof e.path === 'string') : []
    vaultDir.value = str(p.vault_dir)
    lastSync.value = typeof p.last_sync_unix === 'number' ? p.last_sync_unix : lastSync.value
    vaultConfigured.value = true
    listing.value = false
    listWait?.()
    listWait = null
    if (listed.value) return
    listed.value = true
    if (!restoreTabs) return
    restoreTabs = false
    const files = new Set(entries.value.filter((e) => e.kind !== 'dir').map((e) => e.path))
    const wanted = activePath.value
    tabs.value = tabs.value.filter((t) => files.has(t))
    const open = wanted && tabs.value.includes(wanted) ? wanted : tabs.value[0] ?? null
    activePath.value = null
    persistTabs()
    if (open) void openNote(open, { force: true })
  }

  // ---- opening and closing
  async function openNote(path: string, opts: { force?: boolean } = {}): Promise<boolean> {
    if (path === activePath.value && !opts.force) return true
    if (isDirty.value && !(await askConfirm({ title: 'Unsaved changes', message: 'Discard unsaved changes to the current note?', confirmLabel: 'Discard', danger: true }))) {
      return false
    }
    restoreTabs = false
    if (!tabs.value.includes(path)) tabs.value = [...tabs.value, path]
    activePath.value = path
    persistTabs()
    conflict.value = null
    openError.value = null
    baseline.value = ''
    current.value = ''
    baseSha.value = null
    openBinary.value = null
    await read(path, isAttachment(path), { retry: opts.force })
    return true
  }

  function dropBinary(path: string): void {
    delete binaries[path]
    delete binaryErrors[path]
    dataUrls.delete(path)
  }
  function dropBinaries(under?: string): void {
    for (const path of new Set([...Object.keys(binaries), ...Object.keys(binaryErrors), ...dataUrls.keys()])) {
      if (under === undefined || path === under || path.startsWith(`${under}/`)) dropBinary(path)
    }
  }

  // The data URL of an image attachment that was read, made once.
  function attachmentUrl(path: string): string | null {
    const b = binaries[path]
    if (!b || !(isImage(path) || b.mime.startsWith('image/'))) return null
    let url = dataUrls.get(path)
    if (url === undefined) {
      url = `data:${b.mime || 'application/octet-stream'};base64,${b.data_base64}`
      dataUrls.set(path, url)
    }
    return url
  }

  // Reads a note, or an attachment from the cache when it was read before (`retry` reads one
  // whose read failed again; `fresh` reads from the vault in any case).
  async function read(path: string, binary: boolean, opts: { retry?: boolean; fresh?: boolean } = {}): Promise<void> {
    opening.value = true
    if (attachmentTimer) clearTimeout(attachmentTimer)
    attachmentTimer = null
    if (binary && !opts.fresh) {
      const cached = binaries[path]
      const failed = opts.retry ? undefined : binaryErrors[path]
      if (cached || failed !== undefined) {
        opening.value = false
        if (cached) openBinary.value = { path, ...cached }
        else openError.value = failed!
        return
      }
    }
    if (binary) delete binaryErrors[path]
    binaryRead = binary ? path : null
    try {
      if (binary) {
        attachmentTimer = setTimeout(() => {
          if (activePath.value === path && opening.value) {
            opening.value = false
            openError.value = 'Timed out loading attachment'
          }
        }, NOTE_TIMEOUTS.attachment)
        await useBridge().invoke('read_note_binary', { path, nodeId: nodeId() })
      } else {
        // The read ends with its answer, or with an error at 30 s, on an unreadable answer or a
        // dropped link.
        readWait?.()
        readWait = startWait({
          events: ['zuvo:note-content', 'zuvo:note-error'], ids: { path },
          fail: (text) => {
            readWait = null
            if (activePath.value !== path || !opening.value) return
            opening.value = false
            openError.value = text
          },
        })
        await useBridge().invoke('read_note', { path, nodeId: nodeId() })
      }
    } catch (e) {
      if (binaryRead === path) binaryRead = null
      if (activePath.value === path) {
        opening.value = false
        openError.value = errorText(e)
      }
    }
  }

  function clearEditor(): void {
    draftPlace = null
    activePath.value = null
    baseline.value = ''
    current.value = ''
    baseSha.value = null
    conflict.value = null
    openBinary.value = null
    openError.value = null
    opening.value = false
  }

  async function closeTab(path: string): Promise<void> {
    if (path === activePath.value) {
      if (isDirty.value && !(await askConfirm({ title: 'Unsaved changes', message: 'Discard unsaved changes to the current note?', confirmLabel: 'Discard', danger: true }))) return
      const next = tabAfterClose(tabs.value, path)
      tabs.value = tabs.value.filter((t) => t !== path)
      clearEditor()
      if (next) await openNote(next)
    } else {
      tabs.value = tabs.value.filter((t) => t !== path)
    }
    persistTabs()
  }

  function setText(text: string): void {
    if (activePath.value !== null && openBinary.value === null) current.value = text
  }

  // ---- saving
  async function write(baseSha256: string | null): Promise<void> {
    const path = activePath.value
    if (path === null || openBinary.value) return
    saving.value = true
    savingText = current.value
    savingPath = path
    lostSave = null
    // A save whose answer is lost (the link dropped, no answer in time, an unreadable one) is
    // settled by reading the stored version: the same text there means it was saved.
    saveWait?.()
    saveWait = startWait({
      events: ['zuvo:note-saved', 'zuvo:note-write-conflict', 'zuvo:note-error'], ids: { path },
      fail: (text, why) => {
        saveWait = null
        if (savingPath !== path) return
        saving.value = false
        savingPath = null
        savingText = null
        lostSave = path
        lastError.value = `The answer to saving ${path} was lost (${text}): the stored version is checked ${why === 'disconnected' ? 'once the link is back' : 'now'}.`
        if (why !== 'disconnected') void checkStored(path)
      },
    })
    try {
      await useBridge().invoke('write_note', { path, content: current.value, baseSha256, nodeId: nodeId() })
    } catch (e) {
      saveWait?.()
      saveWait = null
      saving.value = false
      savingPath = null
      lastError.value = errorText(e)
    }
  }
  // Reads the stored version of a note with unsaved text, leaving the text as it is: when it is
  // the same, the note is no longer unsaved (see the content event).
  async function checkStored(path: string): Promise<void> {
    try {
      await useBridge().invoke('read_note', { path, nodeId: nodeId() })
    } catch {
      // Asked again at the next reconnect.
    }
  }
  const save = () => write(baseSha.value)
  // Shown a conflict, the user keeps their text over the stored version.
  const overwrite = () => write(null)
  // Shown a conflict, the user drops their text and takes the stored version.
  async function reload(): Promise<void> {
    const path = activePath.value
    current.value = baseline.value
    conflict.value = null
    restoredDraft.value = false
    if (path) await read(path, false)
  }

  // ---- search: only the answer to the latest request counts
  async function search(text: string): Promise<void> {
    query.value = text
    if (!text.trim()) {
      searchRequestId = null
      hits.value = []
      searching.value = false
      return
    }
    const requestId = crypto.randomUUID()
    searchRequestId = requestId
    searching.value = true
    startWait({ events: ['zuvo:note-search-results', 'zuvo:note-error'], ids: { request_id: requestId }, fail: (reason) => {
      if (searchRequestId !== requestId || !searching.value) return
      searching.value = false
      lastError.value = reason
    } })
    try {
      await useBridge().invoke('search_notes', { query: text, requestId, nodeId: nodeId() })
    } catch (e) {
      if (searchRequestId === requestId) {
        searching.value = false
        lastError.value = errorText(e)
      }
    }
  }

  // The notes that link to `path`; a search that does not come back in time finds none.
  async function backlinks(path: string): Promise<string[]> {
    const requestId = crypto.randomUUID()
    const hitsOf = new Promise<NoteHit[]>((resolve) => {
      const timer = setTimeout(() => {
        linkSearches.delete(requestId)
        resolve([])
      }, NOTE_TIMEOUTS.backlinks)
      linkSearches.set(requestId, (found) => {
        clearTimeout(timer)
        linkSearches.delete(requestId)
        resolve(found)
      })
    })
    try {
      await useBridge().invoke('search_notes', { query: baseName(path).replace(/\.md$/i, ''), requestId, nodeId: nodeId() })
    } catch {
      linkSearches.get(requestId)?.([])
    }
    return backlinksOf(path, await hitsOf)
  }

  // The text of another note for a link preview: the open note's current text, the cache, or a
  // read that waits at most 15 s. Null when it cannot be read in time.
  async function notePreview(path: string): Promise<string | null> {
    if (path === activePath.value && !openBinary.value && !opening.value) return current.value
    if (texts[path]) return texts[path].content
    const answer = new Promise<string | null>((resolve) => {
      const timer = setTimeout(() => settlePreview(path, null), NOTE_TIMEOUTS.preview)
      const list = previewReads.get(path) ?? []
      list.push((text) => { clearTimeout(timer); resolve(text) })
      previewReads.set(path, list)
    })
    if (previewReads.get(path)!.length === 1) {
      try {
        await useBridge().invoke('read_note', { path, nodeId: nodeId() })
      } catch {
        settlePreview(path, null)
      }
    }
    return answer
  }
  function settlePreview(path: string, text: string | null): boolean {
    const list = previewReads.get(path)
    if (!list) return false
    previewReads.delete(path)
    for (const fn of list) fn(text)
    return true
  }

  // ---- vault actions by request id
  async function action(run: (requestId: string) => Promise<unknown>): Promise<NoteActionResult> {
    const requestId = crypto.randomUUID()
    const done = new Promise<NoteActionResult>((resolve) => actions.set(requestId, resolve))
    pendingActions.value = [...actions.keys()]
    const stop = startWait({ events: ['zuvo:note-action-result', 'zuvo:note-error'], ids: { request_id: requestId },
      fail: (error) => settleAction(requestId, { ok: false, error }) })
    void done.then(stop)
    try {
      await run(requestId)
    } catch (e) {
      settleAction(requestId, { ok: false, error: errorText(e) })
    }
    const result = await done
    if (result.ok) await load()
    else lastError.value = result.error
    return result
  }
  function settleAction(requestId: string, r: NoteActionResult): boolean {
    const resolve = actions.get(requestId)
    if (!resolve) return false
    actions.delete(requestId)
    pendingActions.value = [...actions.keys()]
    resolve(r)
    return true
  }
  const entryKind = (path: string) => entries.value.find((e) => e.path === path)?.kind
  const namesIn = (folder: string) => {
    const names = new Set<string>()
    for (const e of entries.value) if (folderOf(e.path) === folder) names.add(baseName(e.path))
    return names
  }
  const refuse = (error: string): Promise<NoteActionResult> => {
    lastError.value = error
    return Promise.resolve({ ok: false, error })
  }

  async function createNote(path: string, open = true): Promise<NoteActionResult> {
    const r = await action((requestId) => useBridge().invoke('create_note', { path, requestId, nodeId: nodeId() }))
    if (r.ok && open) await openNote(path)
    return r
  }
  const createFolder = (path: string) => action((requestId) => useBridge().invoke('create_folder', { path, requestId, nodeId: nodeId() }))

  async function remove(path: string): Promise<NoteActionResult> {
    const r = await action((requestId) => useBridge().invoke('delete_note', { path, requestId, nodeId: nodeId() }))
    if (!r.ok) return r
    for (const tab of tabs.value.filter((t) => t === path || t.startsWith(`${path}/`))) {
      if (tab === activePath.value) {
        const next = tabAfterClose(tabs.value, tab)
        tabs.value = tabs.value.filter((t) => t !== tab)
        clearEditor()
        if (next) void openNote(next)
      } else {
        tabs.value = tabs.value.filter((t) => t !== tab)
      }
      delete texts[tab]
    }
    dropBinaries(path)
    persistTabs()
    return r
  }

  async function rename(from: string, to: string): Promise<NoteActionResult> {
    if (entryKind(from) === 'dir' && (to === from || to.startsWith(`${from}/`))) return refuse('Cannot move a folder into itself')
    const r = await action((requestId) => useBridge().invoke('rename_note', { from, to, requestId, nodeId: nodeId() }))
    if (!r.ok) return r
    dropBinaries(from)
    dropBinaries(to)
    tabs.value = tabs.value.map((t) => renamedPath(t, from, to))
    if (activePath.value) activePath.value = renamedPath(activePath.value, from, to)
    persistTabs()
    return r
  }

  // Copies `from` into `folder` under a name the folder does not hold yet.
  function copyInto(from: string, folder: string): Promise<NoteActionResult> {
    if (entryKind(from) === 'dir' && (folder === from || folder.startsWith(`${from}/`))) return refuse('Cannot paste a folder into itself')
    const to = joinNotePath(folder, copyName(baseName(from), namesIn(folder)))
    return action((requestId) => useBridge().invoke('copy_note', { from, to, requestId, nodeId: nodeId() }))
  }

  // Uploads files into `folder`: empty ones are skipped, ones over 25 MB refused by name.
  async function upload(folder: string, files: UploadFile[]): Promise<string[]> {
    const errors: string[] = []
    const taken = namesIn(folder)
    for (const file of files) {
      if (file.size === 0) continue
      if (file.size > MAX_UPLOAD_BYTES) {
        errors.push(`${file.name}: exceeds 25 MB`)
        continue
      }
      const name = copyName(file.name, taken)
      taken.add(name)
      const path = joinNotePath(folder, name)
      const dataBase64 = await file.base64()
      const r = await action((requestId) => useBridge().invoke('upload_note', { path, dataBase64, requestId, nodeId: nodeId() }))
      dropBinary(path)
      if (!r.ok) errors.push(`${file.name}: ${r.error}`)
    }
    if (errors.length) lastError.value = errors.join('; ')
    return errors
  }

  // ---- settings, sync and the storage test
  async function loadSettings(): Promise<void> {
    settingsLoading.value = true
    try {
      const answer = waitFor('settings', NOTE_TIMEOUTS.settings, 'Timed out loading notes settings')
      await useBridge().invoke('get_notes_settings', { nodeId: nodeId() }).catch((e) => {
        settleWait('settings', new Error(errorText(e)))
      })
      await answer
    } catch (e) {
      lastError.value = errorText(e)
      throw e
    } finally {
      settingsLoading.value = false
    }
  }

  async function saveSettings(input: NotesSettingsInput): Promise<void> {
    settingsSaving.value = true
    try {
      const answer = waitFor('settings', NOTE_TIMEOUTS.settings, 'Timed out saving notes settings')
      await withSecretConsent(() => useBridge().invoke('set_notes_settings', { ...input, nodeId: nodeId() })).catch((e) => {
        settleWait('settings', new Error(errorText(e)))
      })
      await answer
    } catch (e) {
      lastError.value = errorText(e)
      throw e
    } finally {
      settingsSaving.value = false
    }
  }

  async function sync(direction: 'pull' | 'push' | 'both'): Promise<Record<string, unknown>> {
    syncing.value = true
    try {
      const answer = waitFor('sync', NOTE_TIMEOUTS.sync, 'Timed out syncing notes')
      await useBridge().invoke('sync_notes', { direction, nodeId: nodeId() }).catch((e) => {
        settleWait('sync', new Error(errorText(e)))
      })
      const result = await answer
      if (typeof result.error === 'string' && result.error) lastError.value = result.error
      else if (Number(result.pulled) > 0) await reloadVault()
      return result
    } catch (e) {
      lastError.value = errorText(e)
      throw e
    } finally {
      syncing.value = false
    }
  }

  async function testS3(): Promise<{ ok: boolean; message: string }> {
    testingS3.value = true
    try {
      const answer = waitFor('s3', NOTE_TIMEOUTS.s3, 'Timed out testing S3 connection')
      await useBridge().invoke('test_notes_s3', { nodeId: nodeId() }).catch((e) => {
        settleWait('s3', new Error(errorText(e)))
      })
      const r = await answer
      return { ok: r.ok === true, message: str(r.message) }
    } finally {
      testingS3.value = false
    }
  }

  // After a pull: the listing, the caches and the open note again, unless it holds unsaved text.
  async function reloadVault(): Promise<void> {
    for (const k of Object.keys(texts)) delete texts[k]
    dropBinaries()
    await load()
    if (activePath.value && !isDirty.value) await read(activePath.value, openBinary.value !== null || isAttachment(activePath.value))
  }

  // The link is back: the vault is listed again and an open note without unsaved text is read
  // again. Unsaved text and the version it is based on stay as they are.
  async function reconnected(): Promise<void> {
    if (!listed.value) return
    await load()
    if (activePath.value && !isDirty.value && !conflict.value) await read(activePath.value, openBinary.value !== null || isAttachment(activePath.value), { fresh: true })
    else if (activePath.value && isDirty.value && lostSave === activePath.value) await checkStored(activePath.value)
  }

  // Another node's vault: everything of this one goes, unsaved text included.
  function setPreferredNode(node: string): void {
    storedPreferred.value = node
    writeText(PREFERRED_NODE_KEY, node)
  }
  // The vault shown changes (the preference, or the cluster it is read in): everything of the
  // former one goes, unsaved text included; a listed vault is listed again.
  watch(preferredNode, (now, before) => {
    if (before) leftNodes.add(before)
    leftNodes.delete(now)
    const wasListed = listed.value
    reset()
    if (wasListed) void load()
  }, { flush: 'sync' })

  function reset(): void {
    for (const path of [...previewReads.keys()]) settlePreview(path, null)
    entries.value = []
    vaultDir.value = ''
    vaultConfigured.value = true
    listed.value = false
    listing.value = false
    lastSync.value = null
    clearEditor()
    tabs.value = []
    persistTabs()
    saving.value = false
    hits.value = []
    searching.value = false
    searchRequestId = null
    settings.value = null
    lastError.value = null
    for (const k of Object.keys(texts)) delete texts[k]
    dropBinaries()
    for (const id of [...actions.keys()]) settleAction(id, { ok: false, error: 'the notes node changed' })
    for (const kind of [...waiters.keys()]) settleWait(kind, new Error('the notes node changed'))
    for (const done of [...linkSearches.values()]) done([])
  }

  // ---- events
  function handle(event: string, payload: unknown): void {
    const p = isObject(payload) ? payload : {}
    if (!ours(p)) return
    const path = str(p.path)
    switch (event) {
      case 'zuvo:note-list':
        applyListing(p)
        break
      case 'zuvo:note-content': {
        texts[path] = { content: str(p.content), sha256: str(p.sha256) }
        settlePreview(path, str(p.content))
        if (path !== activePath.value || openBinary.value) break
        // Unsaved text keeps the version it was based on: a later save of it is checked
        // against that version, not against this one. A stored version that holds the very
        // text (a save whose answer was lost) leaves nothing unsaved.
        if (isDirty.value) {
          if (str(p.content) !== current.value) break
          baseline.value = current.value
          baseSha.value = str(p.sha256)
          conflict.value = null
          if (lostSave === path) {
            lostSave = null
            lastError.value = null
          }
          break
        }
        baseline.value = str(p.content)
        current.value = baseline.value
        baseSha.value = str(p.sha256)
        opening.value = false
        openError.value = null
        {
          // Text typed before the page was reloaded, based on the version it was typed over:
          // only the draft kept from before, of this connection and vault, once, to the first
          // read of its note (text typed since is this page's own, and a later read is no
          // reload of the page).
          draftPlace = placeNow()
          const draft = draftPlace ? takeKeptDraft(draftPlace, (d) => d.file.path === path) : null
          if (draft && draft.text !== current.value) {
            current.value = draft.text
            if (draft.base) baseSha.value = draft.base
            restoredDraft.value = true
          } else if (draft) {
            dropKept()
          }
        }
        break
      }
      case 'zuvo:note-binary': {
        const data = { data_base64: str(p.data_base64), mime: str(p.mime) }
        dropBinary(path)
        binaries[path] = data
        if (binaryRead === path) binaryRead = null
        if (path === activePath.value) {
          openBinary.value = { path, ...data }
          opening.value = false
          openError.value = null
          if (attachmentTimer) clearTimeout(attachmentTimer)
        }
        break
      }
      case 'zuvo:note-saved':
        if (path !== savingPath) break
        saveWait?.()
        saveWait = null
        saving.value = false
        savingPath = null
        if (path === activePath.value) {
          baseSha.value = str(p.sha256)
          baseline.value = savingText ?? baseline.value
          conflict.value = null
          texts[path] = { content: baseline.value, sha256: baseSha.value }
        }
        savingText = null
        break
      case 'zuvo:note-write-conflict':
        if (path !== savingPath) break
        saving.value = false
        savingPath = null
        savingText = null
        if (path === activePath.value) conflict.value = { current_sha256: str(p.current_sha256) }
        break
      case 'zuvo:note-action-result':
        settleAction(str(p.request_id), { ok: true })
        break
      case 'zuvo:note-search-results':
        linkSearches.get(str(p.request_id))?.(Array.isArray(p.hits) ? (p.hits as NoteHit[]) : [])
        if (!searchRequestId || str(p.request_id) !== searchRequestId) break
        hits.value = Array.isArray(p.hits) ? (p.hits as NoteHit[]) : []
        searching.value = false
        break
      case 'zuvo:note-error':
        noteError(p)
        break
      case 'zuvo:notes-changed':
        // Something changed the vault: attachments are read from it again.
        dropBinaries()
        void load()
        break
      case 'zuvo:notes-settings':
        settings.value = p as unknown as NotesSettings
        if (typeof p.configured === 'boolean') vaultConfigured.value = p.configured
        settleWait('settings', p)
        break
      case 'zuvo:notes-settings-error':
        settleWait('settings', new Error(str(p.message)))
        break
      case 'zuvo:notes-sync-result':
        lastSyncResult.value = p
        if (typeof p.last_sync_unix === 'number') lastSync.value = p.last_sync_unix
        settleWait('sync', p)
        break
      case 'zuvo:notes-s3-test-result':
        s3Result.value = { ok: p.ok === true, message: str(p.message) }
        settleWait('s3', p)
        break
    }
  }

  function noteError(p: Record<string, unknown>): void {
    const message = str(p.message)
    const requestId = str(p.request_id)
    const path = str(p.path)
    if (requestId && settleAction(requestId, { ok: false, error: message })) return
    const linkSearch = linkSearches.get(requestId)
    if (requestId && linkSearch) return linkSearch([])
    // A preview's read of a note that is not the open one fails quietly: the card says so.
    if (path && path !== activePath.value && !requestId && settlePreview(path, null)) return
    if (requestId && requestId === searchRequestId) {
      searching.value = false
      lastError.value = message
      return
    }
    if (message.includes('not configured')) {
      vaultConfigured.value = false
      listing.value = false
    }
    if (path && path === savingPath) {
      saving.value = false
      savingPath = null
      savingText = null
    }
    if (path && path === binaryRead) {
      binaryRead = null
      binaryErrors[path] = message
    }
    if (path && path === activePath.value && opening.value) {
      // A note that is no text after all is shown as an attachment.
      if (/not valid UTF-8/i.test(message) && !openBinary.value) {
        void read(path, true)
        return
      }
      opening.value = false
      openError.value = message
    }
    if (!requestId && !path) listing.value = false
    lastError.value = message
  }

  return {
    preferredNode, entries, vaultDir, vaultConfigured, listed, listing, lastSync, tabs, activePath, baseline, current, restoredDraft,
    baseSha, opening, openError, saving, conflict, openBinary, query, hits, searching, lastError, settings,
    settingsLoading, settingsSaving, syncing, testingS3, lastSyncResult, s3Result, pendingActions, texts, binaries,
    binaryErrors, isDirty, tree, attachmentUrl,
    load, openNote, notePreview, closeTab, setText, save, overwrite, reload, search, backlinks, createNote, createFolder, remove, rename,
    copyInto, upload, loadSettings, saveSettings, sync, testS3, reconnected, setPreferredNode, reset, handle,
  }
})
