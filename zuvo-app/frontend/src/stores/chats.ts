// The chats: the list with its read state, each open chat's transcript lines, what is being
// sent, queued, stopped or attached, the design screens and the MCP servers. The daemon answers
// every command with events; this store turns them into state.
import { defineStore } from 'pinia'
import { useBridge } from '../bridge'
import { errorText, readJson, writeJson } from '../lib/storage'
import { startWait } from '../lib/waits'
import { parseTranscript, providerKey } from '../lib/chat/transcript'
import { bytesToBase64 } from '../composables/terminal/uploads'
import { useProjectUsageStore } from './projectUsage'

export interface ChatAttachmentRecord { id: string; node_id?: string | null; node_label?: string; path?: string; kind?: string; [key: string]: unknown }

export interface ChatRecord {
  id: string
  title: string
  provider: string
  model?: string | null
  project_id?: string | null
  session_id?: string | null
  is_working?: boolean
  updated_at?: string
  last_answer_at?: string | null
  workspace_kind?: string
  workspace_dir?: string
  attachments?: ChatAttachmentRecord[]
  [key: string]: unknown
}

// What linking a file or folder to a chat sends.
export interface AttachmentItem { node_id: string | null; node_label: string | null; path: string; kind: 'file' | 'dir' }

// A design chat started from a project sees the project's folder: it is linked to the chat.
export function projectFolderAttachment(project: { name: string; working_dir?: string | null; node_id?: string | null }): AttachmentItem | null {
  return project.working_dir ? { node_id: project.node_id ?? null, node_label: project.name, path: project.working_dir, kind: 'dir' } : null
}

export interface PastedFile { name: string; data: Uint8Array }
export interface QueuedMessage { id: string; text: string; files: PastedFile[]; queuedAt: number }
export interface DesignScreen { name: string; html: string }
export interface AttachmentStatus { attachment: ChatAttachmentRecord; availability: string; cached_at?: string | null; file_count?: number; message?: string | null }
export type ChatStatus = 'working' | 'read' | 'unread'

// The chat's share of a design chat's width, in percent: 20..80, 55 unless a number says else.
export const CHAT_SPLIT_KEY = 'zuvo-chat-design-split'
export function splitShare(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() ? Number(value) : NaN
  return Number.isFinite(n) ? Math.min(80, Math.max(20, Math.round(n))) : 55
}

// The chat defaults a new chat starts from (shareable interface preferences): the provider's
// default model, the permission mode, and the MCP servers (null: none chosen, the agent's own).
export const CHAT_DEFAULT_MODELS_KEY = 'zuvo-chat-default-models'
export const CHAT_DEFAULT_PERMISSION_MODE_KEY = 'zuvo-chat-default-permission-mode'
export const CHAT_DEFAULT_MCP_SERVERS_KEY = 'zuvo-chat-default-mcp-servers'
export function chatDefaults(provider: string): { model: string; permissionMode: string; mcpServers: string[] | null } {
  const models = readJson(CHAT_DEFAULT_MODELS_KEY)
  const model = models && typeof models === 'object' ? (models as Record<string, unknown>)[providerKey(provider)] : undefined
  const mode = localStorage.getItem(CHAT_DEFAULT_PERMISSION_MODE_KEY)
  const servers = readJson(CHAT_DEFAULT_MCP_SERVERS_KEY)
  return {
    model: typeof model === 'string' ? model : '',
    permissionMode: mode ?? '',
    mcpServers: Array.isArray(servers) ? servers.filter((n): n is string => typeof n === 'string') : null,
  }
}

// Each attachment of a chat with its status; one the daemon has not reported on is fresh, with
// no files.
export function attachmentRows(attachments: ChatAttachmentRecord[], statuses: AttachmentStatus[] | undefined): AttachmentStatus[] {
  const byId = new Map((statuses ?? []).map((s) => [s.attachment?.id, s]))
  return attachments.map((a) => byId.get(a.id) ?? { attachment: a, availability: 'fresh', file_count: 0, message: null })
}

export const READ_STATE_KEY = 'zuvo-chat-read-state-v1'
export const MAX_PASTED_FILES = 16
export const MAX_PASTED_FILE_BYTES = 10 * 1024 * 1024
export const MAX_PASTED_MESSAGE_BYTES = 32 * 1024 * 1024
const PENDING_CREATE_MS = 15000
const OPENING_MS = 10000
const STOPPING_MS = 15000
const ATTACHING_MS = 20000
const LOADING_MS = 10000
const APPROVAL_BLOCK_MS = 10000
export const DESIGN_REFRESH_DEBOUNCE_MS = 400

interface ReadState { initialized: boolean; read_at: Record<string, string> }
interface PendingCreate { title: string; provider: string; model: string | null; workspace_kind: string; project_id: string | null; at: number }

type Obj = Record<string, unknown>
const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v)
const str = (v: unknown): string => (typeof v === 'string' ? v : '')

function asChat(v: unknown): ChatRecord | null {
  if (!isObj(v) || typeof v.id !== 'string') return null
  return { ...v, id: v.id, title: str(v.title), provider: str(v.provider) || 'claude' } as ChatRecord
}

const byNewest = (a: ChatRecord, b: ChatRecord) => str(b.updated_at).localeCompare(str(a.updated_at))

function loadReadState(): ReadState {
  const v = readJson(READ_STATE_KEY)
  if (!isObj(v)) return { initialized: false, read_at: {} }
  const readAt = isObj(v.read_at) ? Object.fromEntries(Object.entries(v.read_at).filter(([, t]) => typeof t === 'string')) as Record<string, string> : {}
  return { initialized: v.initialized === true, read_at: readAt }
}

// The status a chat shows in the list.
export function chatStatus(chat: ChatRecord, readAt: Record<string, string>): ChatStatus {
  if (chat.is_working) return 'working'
  const answered = chat.last_answer_at
  if (!answered) return 'read'
  const seen = readAt[chat.id]
  if (!seen || Date.parse(answered) > Date.parse(seen)) return 'unread'
  return 'read'
}

// The limits of one message's pasted files, in the order they are checked.
export function pastedFilesError(files: PastedFile[]): string | null {
  if (files.length > MAX_PASTED_FILES) return `A chat message can contain at most ${MAX_PASTED_FILES} pasted files`
  let total = 0
  for (const f of files) {
    if (f.data.length > MAX_PASTED_FILE_BYTES) return `${f.name} exceeds the 10 MB pasted-file limit`
    total += f.data.length
    if (total > MAX_PASTED_MESSAGE_BYTES) return 'Pasted files exceed the 32 MB per-message limit'
  }
  return null
}

// A name for a pasted file that has none of its own ("image.png" and "blob" count as none).
export function pastedFileName(name: string | undefined, type: string, now = new Date()): string {
  if (name && name !== 'image.png' && name !== 'blob') return name
  const subtype = type.includes('/') ? type.split('/')[1].split(';')[0].trim() : ''
  return `paste-${now.toISOString().replace(/[:.]/g, '-')}.${subtype || 'bin'}`
}

export const base64Of = bytesToBase64

// Slug of a new workspace folder: lower case, runs of other characters as "-", no "-" at the ends.
export function workspaceSlug(text: string): string {
  return text.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '')
}

// A new chat's own workspace: "{home}/zuvo-chats/{slug}", the slug made of the folder name asked
// for, else of the title, else of a random UUID (`uuid`). A slug that is `taken` gets "-" and
// `suffix` (eight random hexadecimal digits) after it. Both random parts are made once per dialog
// so that the path shown is the path sent.
export function newWorkspaceFolder(home: string, folderName: string, title: string, uuid: string,
  taken: (path: string) => boolean = () => false, suffix = ''): string {
  const slug = workspaceSlug(folderName) || workspaceSlug(title) || workspaceSlug(uuid)
  const path = `${chatFoldersBase(home)}/${slug}`
  return suffix && taken(path) ? `${path}-${suffix}` : path
}

// Eight random lower-case hexadecimal digits, for a new folder whose name is taken.
export function randomSuffix(): string {
  const bytes = globalThis.crypto.getRandomValues(new Uint8Array(4))
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('')
}

// The folder that holds the chats' own workspaces, and the full paths of its listed entries
// (the daemon lists full paths; a bare name is taken as one under that folder).
const chatFoldersBase = (home: string) => `${home.replace(/[\\/]+$/, '')}/zuvo-chats`
const listedPaths = (home: string, names: string[]) => names.map((n) => (isAbsolute(n) ? n : `${chatFoldersBase(home)}/${n}`))

// Whether `path` is a folder of the "{home}/zuvo-chats" listing or the folder of a chat, compared
// as the existing workspaces are (Windows paths without regard to case or separator).
export function folderTaken(home: string, names: string[], chats: ChatRecord[], path: string): boolean {
  const key = samePathKey(path)
  return [...listedPaths(home, names), ...chats.map((c) => c.workspace_dir ?? '')].some((p) => !!p && samePathKey(p) === key)
}

const UUID_NAME = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i
const GENERATED_TAIL = /-[0-9a-f]{8}$/i
// A Windows path: a drive, a UNC share, or one written with backslashes.
export const isWindowsPath = (p: string) => /^[A-Za-z]:[\\/]/.test(p) || p.includes('\\')
// A Windows path is the same folder in either case and with either separator.
const samePathKey = (p: string) => (isWindowsPath(p) ? p.toLowerCase().replace(/\\/g, '/') : p)
export const lastPart = (p: string) => p.split(/[\\/]/).filter(Boolean).at(-1) ?? p
const isAbsolute = (p: string) => p.startsWith('/') || isWindowsPath(p)

// Why a typed folder cannot be a chat's workspace, or null: it must be absolute, a POSIX path, or
// on a Windows node a drive (C:\work) or UNC (\\server\share) path.
export function absolutePathError(path: string, windowsNode: boolean): string | null {
  const ok = windowsNode ? /^[A-Za-z]:[\\/]/.test(path) || /^[\\/]{2}[^\\/]+[\\/][^\\/]+/.test(path) : path.startsWith('/')
  if (ok) return null
  return windowsNode ? 'Type an absolute path, such as C:\\work or \\\\server\\share' : 'Type an absolute path, such as /home/me/work'
}

// The workspaces a new chat can reuse: the folders under "{home}/zuvo-chats" (generated names,
// a UUID or a "-" and eight hex digits at the end, only when a chat uses them) and the folders of
// the dedicated chats, once each by path (Windows paths without regard to case), labelled with
// their chat's title, else the folder name; two equal labels each get their parent folder's name.
// The entries of "{home}/zuvo-chats" are the daemon's full paths (a bare name is taken as one
// under that folder).
export function existingWorkspaces(home: string, names: string[], chats: ChatRecord[]): Array<{ path: string; label: string }> {
  const titleOf = new Map<string, string>()
  for (const c of chats) if (c.workspace_dir && !titleOf.has(samePathKey(c.workspace_dir))) titleOf.set(samePathKey(c.workspace_dir), c.title)
  const paths = [
    ...listedPaths(home, names).filter((p) => {
      const name = lastPart(p)
      return !(UUID_NAME.test(name) || GENERATED_TAIL.test(name)) || titleOf.has(samePathKey(p))
    }),
    ...chats.filter((c) => c.workspace_kind === 'dedicated' && c.workspace_dir).map((c) => c.workspace_dir!),
  ]
  const byKey = new Map<string, string>()
  for (const p of paths) if (!byKey.has(samePathKey(p))) byKey.set(samePathKey(p), p)
  const rows = [...byKey.entries()].map(([key, path]) => ({ path, label: titleOf.get(key) || lastPart(path) }))
  const counts = new Map<string, number>()
  for (const r of rows) counts.set(r.label, (counts.get(r.label) ?? 0) + 1)
  for (const r of rows) {
    if ((counts.get(r.label) ?? 0) > 1) r.label = `${r.label} (${lastPart(r.path.slice(0, r.path.length - lastPart(r.path).length))})`
  }
  return rows.sort((a, b) => a.label.localeCompare(b.label) || a.path.localeCompare(b.path))
}

let approvalRound = 0

export const requestKey = (chatId: string, requestId: string) => `${chatId}\n${requestId}`

// The marks that end on their own: each chat's mark has one deadline, which a new mark of the
// same chat replaces and which goes when the mark is taken off.
type MarkSet = 'openingChatIds' | 'stoppingChatIds' | 'attachingChatIds' | 'loadingDesignScreens'
const markTimers = new Map<string, ReturnType<typeof setTimeout>>()
const markKey = (set: MarkSet, id: string) => `${set}\n${id}`
// The MCP servers' loading mark ends with the list, or at the deadline of the latest request.
let mcpRound = 0
let mcpTimer: ReturnType<typeof setTimeout> | undefined

// The running wait of the chat list.
let stopListWait: (() => void) | null = null

const newId = (): string => (globalThis.crypto?.randomUUID ? globalThis.crypto.randomUUID() : `${Date.now()}-${Math.random()}`)

export const useChatsStore = defineStore('chats', {
  state: () => ({
    chats: [] as ChatRecord[],
    selectedChatId: null as string | null,
    lastCreatedChatId: null as string | null,
    transcriptByChat: {} as Record<string, string[]>,
    openingChatIds: new Set<string>(),
    sendingChatIds: new Set<string>(),
    stoppingChatIds: new Set<string>(),
    attachingChatIds: new Set<string>(),
    loadingDesignScreens: new Set<string>(),
    queuedMessagesByChat: {} as Record<string, QueuedMessage[]>,
    queueError: null as { chatId: string; message: string } | null,
    attachmentStatuses: {} as Record<string, AttachmentStatus[]>,
    designScreensByChat: {} as Record<string, DesignScreen[]>,
    mcpServers: [] as unknown[],
    loadingMcpServers: false,
    lastError: null as string | null,
    // The chat list is on its way, or why it did not come.
    listing: false,
    listError: null as string | null,
    // Whether this page ever asked for the list (a reconnect asks again only then); kept with
    // the store, so a store of another app does not take it over.
    listAsked: false,
    pendingCreate: null as PendingCreate | null,
    readState: loadReadState(),
    approvingIds: null as string[] | null,
    // When the page first saw each permission request or question, by chat and request id (kept
    // across a dropped link: the request was seen before it).
    requestSeenAt: {} as Record<string, number>,
    // The link came back: the selected chat is opened again with the next list.
    reopenSelected: false,
    // What other views asked of this store before it existed in their terms (kept for them).
    last: {} as Record<string, unknown>,
    received: 0,
  }),
  getters: {
    selectedChat(state): ChatRecord | null {
      return state.chats.find((c) => c.id === state.selectedChatId) ?? null
    },
    statusOf(state) {
      return (chat: ChatRecord): ChatStatus => chatStatus(chat, state.readState.read_at)
    },
    unreadChatCount(state): number {
      return state.chats.filter((c) => chatStatus(c, state.readState.read_at) === 'unread').length
    },
    workingChatCount(state): number {
      return state.chats.filter((c) => c.is_working).length
    },
  },
  actions: {
    handle(event: string, payload: unknown): void {
      this.last[event] = payload
      this.received++
      const p = isObj(payload) ? payload : {}
      switch (event) {
        case 'zuvo:chat-list': return this.onList(Array.isArray(p.chats) ? p.chats : [])
        case 'zuvo:chat-created': return this.onCreated(p.chat)
        case 'zuvo:chat-updated': return this.onUpdated(p.chat)
        case 'zuvo:chat-deleted': return this.onDeleted(str(p.chat_id))
        case 'zuvo:chat-history': return this.onHistory(p.chat, Array.isArray(p.lines) ? p.lines.filter((l): l is string => typeof l === 'string') : [], p.append === true)
        case 'zuvo:chat-attachment-statuses': {
          const id = str(p.chat_id)
          this.attachmentStatuses[id] = (Array.isArray(p.statuses) ? p.statuses : []) as AttachmentStatus[]
          this.unmark('attachingChatIds', id)
          return
        }
        case 'zuvo:chat-design-screens': {
          const id = str(p.chat_id)
          this.designScreensByChat[id] = (Array.isArray(p.screens) ? p.screens.filter(isObj) : []).map((s) => ({ name: str(s.name), html: str(s.html) }))
          this.unmark('loadingDesignScreens', id)
          return
        }
        case 'zuvo:mcp-server-list':
          this.mcpServers = Array.isArray(p.servers) ? p.servers : []
          clearTimeout(mcpTimer)
          this.loadingMcpServers = false
          return
      }
    },

    fail(prefix: string, error: unknown): string {
      const text = errorText(error)
      this.lastError = text
      return prefix ? `${prefix}${text}` : text
    },

    upsert(chat: ChatRecord): void {
      const i = this.chats.findIndex((c) => c.id === chat.id)
      if (i >= 0) this.chats[i] = chat
      else this.chats.push(chat)
      this.chats.sort(byNewest)
    },

    saveReadState(): void {
      writeJson(READ_STATE_KEY, this.readState)
    },

    onList(list: unknown[]): void {
      stopListWait?.()
      stopListWait = null
      this.listing = false
      this.listError = null
      this.chats = list.map(asChat).filter((c): c is ChatRecord => !!c).sort(byNewest)
      if (!this.readState.initialized) {
        for (const c of this.chats) if (c.last_answer_at) this.readState.read_at[c.id] = c.last_answer_at
        this.readState.initialized = true
        this.saveReadState()
      }
      // After a reconnect the selected chat is opened again even when lines of it came before
      // the list: its history then replaces them.
      const reopen = this.reopenSelected
      this.reopenSelected = false
      if (this.selectedChatId && !this.chats.some((c) => c.id === this.selectedChatId)) this.selectedChatId = null
      else if (this.selectedChatId && (reopen || !this.transcriptByChat[this.selectedChatId])) void this.openChat(this.selectedChatId).catch(() => {})
      for (const c of this.chats) this.sendQueuedIfIdle(c)
    },

    onCreated(raw: unknown): void {
      const chat = asChat(raw)
      if (!chat) return
      this.upsert(chat)
      const p = this.pendingCreate
      if (p && Date.now() - p.at <= PENDING_CREATE_MS && p.title === chat.title && p.provider === chat.provider &&
        (p.model ?? null) === (chat.model ?? null) && p.workspace_kind === (chat.workspace_kind ?? p.workspace_kind) &&
        (p.project_id ?? null) === (chat.project_id ?? null)) {
        this.pendingCreate = null
        this.lastCreatedChatId = chat.id
        void this.openChat(chat.id).catch(() => {})
      }
    },

    onUpdated(raw: unknown): void {
      const chat = asChat(raw)
      if (!chat) return
      this.upsert(chat)
      if (!chat.session_id) this.unmark('stoppingChatIds', chat.id)
      this.sendQueuedIfIdle(chat)
    },

    onDeleted(id: string): void {
      this.chats = this.chats.filter((c) => c.id !== id)
      delete this.transcriptByChat[id]
      delete this.queuedMessagesByChat[id]
      if (this.selectedChatId === id) this.selectedChatId = null
    },

    onHistory(raw: unknown, lines: string[], append: boolean): void {
      const chat = asChat(raw)
      if (!chat) return
      this.upsert(chat)
      this.sendQueuedIfIdle(chat)
      const loaded = this.transcriptByChat[chat.id]
      if (append && chat.id !== this.selectedChatId && !loaded) return
      this.transcriptByChat[chat.id] = append && loaded ? loaded.concat(lines) : lines
      this.unmark('openingChatIds', chat.id)
      if (lines.some((l) => l.includes('control_request'))) this.noteRequestsSeen(chat)
    },

    // Notes the time the page first saw each open request of the chat.
    noteRequestsSeen(chat: ChatRecord): void {
      const now = Date.now()
      for (const r of parseTranscript(this.transcriptByChat[chat.id] ?? [], providerKey(chat.provider)).permissions) {
        this.requestSeenAt[requestKey(chat.id, r.requestId)] ??= now
      }
    },

    // Marks chat `id` in `set` until the mark is taken off or `ms` have passed since this mark.
    mark(set: MarkSet, id: string, ms: number): void {
      const key = markKey(set, id)
      clearTimeout(markTimers.get(key))
      this[set].add(id)
      markTimers.set(key, setTimeout(() => {
        markTimers.delete(key)
        this[set].delete(id)
      }, ms))
    },

    unmark(set: MarkSet, id: string): void {
      const key = markKey(set, id)
      clearTimeout(markTimers.get(key))
      markTimers.delete(key)
      this[set].delete(id)
    },

    // Asks for the list; it ends with the list, or with an error in `listError` at its deadline,
    // on an unreadable answer or a dropped link.
    async refresh(): Promise<void> {
      const failed = (text: string) => {
        stopListWait?.()
        stopListWait = null
        this.listing = false
        this.listError = text
      }
      stopListWait?.()
      this.listAsked = true
      this.listing = true
      this.listError = null
      stopListWait = startWait({ events: ['zuvo:chat-list'], fail: failed })
      try {
        await useBridge().invoke('chat_list', {})
      } catch (e) {
        failed(errorText(e))
        throw e
      }
    },

    // The link is back: the list is asked for again, and the chat that was open opens again
    // when the list still holds it.
    async reconnected(): Promise<void> {
      if (!this.listAsked) return
      this.reopenSelected = true
      await this.refresh().catch(() => {})
    },

    async openChat(chatId: string): Promise<void> {
      this.selectedChatId = chatId
      this.mark('openingChatIds', chatId, OPENING_MS)
      try {
        await useBridge().invoke('chat_open', { chatId })
      } catch (e) {
        this.unmark('openingChatIds', chatId)
        throw new Error(this.fail('', e))
      }
    },

    async createChat(input: { title: string; provider: string; model: string | null; permissionMode?: string | null; mcpServers?: string[] | null; workspaceKind: 'dedicated' | 'notes' | 'design'; workspaceDir: string | null; projectId?: string | null; attachments?: AttachmentItem[] }): Promise<void> {
      const wire = input.provider === 'opencode' ? 'open_code' : input.provider === 'openrouter' ? 'open_router' : input.provider
      this.pendingCreate = { title: input.title, provider: wire, model: input.model, workspace_kind: input.workspaceKind, project_id: input.projectId ?? null, at: Date.now() }
      try {
        await useBridge().invoke('chat_create', {
          title: input.title, provider: wire as never, projectId: input.projectId ?? null,
          settings: { model: input.model ?? null, permission_mode: input.permissionMode ?? null, mcp_servers: input.mcpServers ?? null },
          workspaceKind: input.workspaceKind, workspaceDir: input.workspaceDir, attachments: (input.attachments ?? []) as never,
        })
        if (input.projectId) void useProjectUsageStore().record(input.projectId)
      } catch (e) {
        this.pendingCreate = null
        throw new Error(this.fail('Could not create chat: ', e))
      }
    },

    async renameChat(chatId: string, title: string): Promise<void> {
      try { await useBridge().invoke('chat_rename', { chatId, title }) } catch (e) { throw new Error(this.fail('', e)) }
    },

    async deleteChat(chatId: string): Promise<void> {
      try { await useBridge().invoke('chat_delete', { chatId }) } catch (e) { throw new Error(this.fail('', e)) }
    },

    // Sends now, or queues while the chat works; the queue drains one message per idle moment.
    async send(chatId: string, text: string, files: PastedFile[] = []): Promise<'sent' | 'queued'> {
      const limit = pastedFilesError(files)
      if (limit) throw new Error(this.fail('', limit))
      const chat = this.chats.find((c) => c.id === chatId)
      if (chat?.is_working || this.queuedMessagesByChat[chatId]?.length) {
        (this.queuedMessagesByChat[chatId] ??= []).push({ id: newId(), text, files, queuedAt: Date.now() })
        return 'queued'
      }
      await this.sendNow(chatId, text, files)
      return 'sent'
    },

    async sendNow(chatId: string, text: string, files: PastedFile[]): Promise<void> {
      const limit = pastedFilesError(files)
      if (limit) throw new Error(this.fail('', limit))
      this.sendingChatIds.add(chatId)
      this.unmark('stoppingChatIds', chatId)
      try {
        await useBridge().invoke('chat_send', { chatId, text, linkedNotes: [], files: files.map((f) => ({ name: f.name, data_base64: base64Of(f.data) })) })
      } catch (e) {
        throw new Error(this.fail('', e))
      } finally {
        this.sendingChatIds.delete(chatId)
      }
    },

    // The next queued message of an idle chat; a failed send goes back to the head of the queue.
    sendQueuedIfIdle(chat: ChatRecord): void {
      const queue = this.queuedMessagesByChat[chat.id]
      if (chat.is_working || !queue?.length || this.sendingChatIds.has(chat.id)) return
      const next = queue.shift()!
      this.queueError = null
      this.sendNow(chat.id, next.text, next.files).catch((e: unknown) => {
        (this.queuedMessagesByChat[chat.id] ??= []).unshift(next)
        this.queueError = { chatId: chat.id, message: errorText(e) }
      })
    },

    removeQueued(chatId: string, id: string): void {
      this.queuedMessagesByChat[chatId] = (this.queuedMessagesByChat[chatId] ?? []).filter((m) => m.id !== id)
    },

    async stop(chatId: string): Promise<void> {
      this.mark('stoppingChatIds', chatId, STOPPING_MS)
      try {
        await useBridge().invoke('chat_stop', { chatId })
      } catch (e) {
        this.unmark('stoppingChatIds', chatId)
        throw new Error(this.fail('', e))
      }
    },

    // Steering: stop the reply under way, then send the new message at once.
    async steer(chatId: string, text: string, files: PastedFile[] = []): Promise<void> {
      await this.stop(chatId)
      await this.sendNow(chatId, text, files)
    },

    // Answers permission requests; blocked while an earlier answer is in flight.
    async approve(chatId: string, requestIds: string[], answers: Record<string, Record<string, string>> = {}): Promise<boolean> {
      if (this.approvingIds) return false
      this.approvingIds = requestIds
      const round = ++approvalRound
      const release = setTimeout(() => { if (round === approvalRound) this.approvingIds = null }, APPROVAL_BLOCK_MS)
      try {
        await useBridge().invoke('chat_approve_permissions', { chatId, requestIds, answers })
        return true
      } catch (e) {
        clearTimeout(release)
        this.approvingIds = null
        throw new Error(this.fail('Could not approve tool use: ', e))
      }
    },

    // Lifts the approval block once none of the answered requests is still open.
    noteOpenRequests(openIds: string[]): void {
      if (this.approvingIds && !this.approvingIds.some((id) => openIds.includes(id))) this.approvingIds = null
    },

    async addAttachments(chatId: string, items: AttachmentItem[]): Promise<void> {
      this.mark('attachingChatIds', chatId, ATTACHING_MS)
      try {
        await useBridge().invoke('chat_add_attachments', { chatId, items: items as never })
      } catch (e) {
        this.unmark('attachingChatIds', chatId)
        throw new Error(this.fail('Could not attach: ', e))
      }
    },

    async removeAttachments(chatId: string, attachmentIds: string[]): Promise<void> {
      try { await useBridge().invoke('chat_remove_attachments', { chatId, attachmentIds }) } catch (e) { throw new Error(this.fail('Could not unlink: ', e)) }
    },

    async fetchAttachmentStatuses(chatId: string, refresh = false): Promise<void> {
      try { await useBridge().invoke('chat_attachment_statuses', { chatId, refresh }) } catch (e) { throw new Error(this.fail('', e)) }
    },

    async fetchDesignScreens(chatId: string): Promise<void> {
      this.mark('loadingDesignScreens', chatId, LOADING_MS)
      try {
        await useBridge().invoke('chat_design_screens', { chatId })
      } catch (e) {
        this.unmark('loadingDesignScreens', chatId)
        throw new Error(this.fail('', e))
      }
    },

    async fetchMcpServers(workingDir: string | null): Promise<void> {
      const round = ++mcpRound
      this.loadingMcpServers = true
      clearTimeout(mcpTimer)
      mcpTimer = setTimeout(() => { if (round === mcpRound) this.loadingMcpServers = false }, LOADING_MS)
      try { await useBridge().invoke('mcp_servers_list', { workingDir }) } catch (e) {
        if (round === mcpRound) {
          clearTimeout(mcpTimer)
          this.loadingMcpServers = false
        }
        throw new Error(this.fail('', e))
      }
    },

    // The selected chat's latest answer has been seen.
    markRead(chatId: string): void {
      const chat = this.chats.find((c) => c.id === chatId)
      if (!chat?.last_answer_at || this.readState.read_at[chatId] === chat.last_answer_at) return
      this.readState.read_at[chatId] = chat.last_answer_at
      this.saveReadState()
    },

    select(chatId: string | null): void {
      this.selectedChatId = chatId
    },

    // The link to the daemon is gone: nothing of it stays but which chat was open, so that the
    // list of the next link opens it again.
    clear(): void {
      this.chats = []
      this.transcriptByChat = {}
      for (const timer of markTimers.values()) clearTimeout(timer)
      markTimers.clear()
      clearTimeout(mcpTimer)
      this.openingChatIds = new Set()
      this.sendingChatIds = new Set()
      this.stoppingChatIds = new Set()
      this.attachingChatIds = new Set()
      this.loadingDesignScreens = new Set()
      this.attachmentStatuses = {}
      this.designScreensByChat = {}
      this.mcpServers = []
      this.loadingMcpServers = false
      this.approvingIds = null
      this.last = {}
    },
  },
})
