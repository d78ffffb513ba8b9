// Saved SSH connections and credentials of the connected node. The lists are sorted by name
// and mirrored in local storage, so the view shows the last known lists at once. Each operation
// waits for the daemon's event that names its record; an "ssh-error" fails all that wait, and
// every wait ends at 30 s, when the link drops or when an answer of its kind could not be read
// (the row's action can then start again). A connect whose answer was lost or unreadable asks
// the node which sessions of that connection it holds now, to show the one it opened.
// The records carry only flags about secrets: the secrets themselves go into the save request and
// are kept nowhere on the page.
import { defineStore } from 'pinia'
import { useBridge } from '../bridge'
import type { ArgsObject } from '../bridge/types'
import { PendingOps, type OpResult } from '../lib/pending'
import { withSecretConsent } from '../lib/secretTransport'
import { errorText } from '../lib/storage'
import { emitStoreEvent } from '../lib/storeEvents'
import { useScopeStore } from './scope'
import { DISCONNECTED_TEXT, startWait, timeoutText, UNREADABLE_TEXT, WAIT_MS } from '../lib/waits'

// The running wait of the connection list.
let stopListWait: (() => void) | null = null

export interface SshAuth {
  method: 'agent' | 'key_file' | 'key_stored' | 'password' | 'saved_key' | 'saved_password'
  [key: string]: unknown
}

export interface SshConnection {
  id: string
  node_id?: string | null
  name: string
  host: string
  port?: number
  username: string
  remote_dir?: string | null
  auth: SshAuth
  extra_args?: string[]
  created_at: string
  updated_at: string
}

export interface SshCredential {
  id: string
  node_id?: string | null
  name: string
  kind: 'key' | 'password'
  passphrase_set?: boolean
  created_at: string
  updated_at: string
}

export interface SshSecrets {
  password?: string | null
  passphrase?: string | null
  privateKey?: string | null
}

export const CONNECTIONS_CACHE = 'zuvo:ssh-connections-cache-v2'
export const CREDENTIALS_CACHE = 'zuvo:ssh-credentials-cache-v2'

// Keys that would hold a secret; a record that has one is cached without it.
const SECRET_KEYS = new Set(['password', 'passphrase', 'private_key', 'privateKey', 'secret'])

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v)

function withoutSecrets<T>(record: T): T {
  if (!isObject(record)) return record
  const out: Record<string, unknown> = {}
  for (const [k, v] of Object.entries(record)) if (!SECRET_KEYS.has(k)) out[k] = isObject(v) ? withoutSecrets(v) : v
  return out as T
}

export function byName<T extends { name: string }>(list: T[]): T[] {
  return [...list].sort((a, b) => a.name.localeCompare(b.name))
}

// The lists are kept for each connection (stores/scope.ts).
function readList<T extends { id: string; name: string }>(key: typeof CONNECTIONS_CACHE | typeof CREDENTIALS_CACHE): T[] {
  const stored = useScopeStore().readRecord(key)
  return Array.isArray(stored) ? byName(stored.filter((r): r is T => isObject(r) && typeof r.id === 'string' && typeof r.name === 'string')) : []
}

function upsert<T extends { id: string; name: string }>(list: T[], record: T): T[] {
  return byName([...list.filter((r) => r.id !== record.id), record])
}

export type PendingKind = 'save' | 'delete' | 'connect' | 'credentialSave' | 'credentialDelete'
// The events that answer each kind of operation.
const ANSWERS: Record<PendingKind, readonly string[]> = {
  save: ['zuvo:ssh-connection-saved', 'zuvo:ssh-error'],
  delete: ['zuvo:ssh-connection-deleted', 'zuvo:ssh-error'],
  connect: ['zuvo:ssh-connected', 'zuvo:ssh-error'],
  credentialSave: ['zuvo:ssh-credential-saved', 'zuvo:ssh-error'],
  credentialDelete: ['zuvo:ssh-credential-deleted', 'zuvo:ssh-error'],
}
const ops: Record<PendingKind, PendingOps> = {
  save: new PendingOps(),
  delete: new PendingOps(),
  connect: new PendingOps(),
  credentialSave: new PendingOps(),
  credentialDelete: new PendingOps(),
}
// The running wait of each operation by kind and id: its end ends the wait at once, so that a
// wait left from an answered operation never ends a newer one on the same record.
const waitStops = Object.fromEntries(Object.keys(ops).map((k) => [k, new Map<string, () => void>()])) as Record<PendingKind, Map<string, () => void>>
function stopWait(kind: PendingKind, id?: string): void {
  for (const [key, stop] of [...waitStops[kind]]) {
    if (id !== undefined && key !== id) continue
    waitStops[kind].delete(key)
    stop()
  }
}
// What the sessions store says of the sessions a saved connection opened (given by the store
// links, so that this store does not import that one): those the page knows now (null without a
// synced list), those the node names when asked, and those it holds that were not there before.
export interface SshSessionLookup {
  known(target: SshConnection): Set<string> | null
  asked(target: SshConnection): Promise<Set<string> | null>
  openedSince(target: SshConnection, before: Set<string>): Promise<Array<{ id: string; name?: string | null }> | null>
}
const lookup = () => emitStoreEvent('ssh:session-lookup')[0] as SshSessionLookup | undefined
// How a connect's answer can go missing while the node may have opened the session.
const LOST = new Set([UNREADABLE_TEXT, DISCONNECTED_TEXT, 'reset', timeoutText(WAIT_MS)])

export const useSshStore = defineStore('ssh', {
  state: () => ({
    connections: readList<SshConnection>(CONNECTIONS_CACHE),
    credentials: readList<SshCredential>(CREDENTIALS_CACHE),
    loading: false,
    error: null as string | null,
    // The ids each kind of operation waits for.
    pending: { save: [], delete: [], connect: [], credentialSave: [], credentialDelete: [] } as Record<PendingKind, string[]>,
    // Connections whose connect runs, the look at the node's sessions before and after included.
    connecting: [] as string[],
    received: 0,
    // Whether a view asked for the lists (a reconnect asks again); kept with the store, so a
    // store of another app does not take it over.
    listAsked: false,
  }),
  actions: {
    handle(event: string, payload: unknown): void {
      const p = isObject(payload) ? payload : {}
      this.received++
      switch (event) {
        case 'zuvo:ssh-connections':
          this.setConnections(Array.isArray(p.connections) ? (p.connections as SshConnection[]) : [])
          this.loading = false
          this.error = null
          stopListWait?.()
          stopListWait = null
          break
        case 'zuvo:ssh-credentials':
          this.setCredentials(Array.isArray(p.credentials) ? (p.credentials as SshCredential[]) : [])
          break
        case 'zuvo:ssh-connection-saved':
          if (isObject(p.connection) && typeof p.connection.id === 'string') {
            const c = p.connection as unknown as SshConnection
            this.setConnections(upsert(this.connections, c))
            this.finish('save', c.id, { ok: true, value: { connection: c } })
          }
          break
        case 'zuvo:ssh-connection-deleted': {
          const id = String(p.id ?? '')
          this.setConnections(this.connections.filter((c) => c.id !== id))
          this.finish('delete', id, { ok: true })
          break
        }
        case 'zuvo:ssh-connected':
          this.finish('connect', String(p.connection_id ?? ''), { ok: true, value: { sessionId: p.session_id } })
          break
        case 'zuvo:ssh-credential-saved':
          if (isObject(p.credential) && typeof p.credential.id === 'string') {
            const c = p.credential as unknown as SshCredential
            this.setCredentials(upsert(this.credentials, c))
            this.finish('credentialSave', c.id, { ok: true, value: { credential: c } })
          }
          break
        case 'zuvo:ssh-credential-deleted': {
          const id = String(p.id ?? '')
          this.setCredentials(this.credentials.filter((c) => c.id !== id))
          this.finish('credentialDelete', id, { ok: true })
          break
        }
        case 'zuvo:ssh-error': {
          const message = String(p.message ?? 'SSH error')
          this.error = message
          this.loading = false
          this.failAll(message)
          break
        }
      }
    },
    setConnections(list: SshConnection[]): void {
      this.connections = byName(list.map(withoutSecrets))
      useScopeStore().keepRecord(CONNECTIONS_CACHE, this.connections)
    },
    setCredentials(list: SshCredential[]): void {
      this.credentials = byName(list.map(withoutSecrets))
      useScopeStore().keepRecord(CREDENTIALS_CACHE, this.credentials)
    },
    finish(kind: PendingKind, id: string, r: OpResult): void {
      stopWait(kind, id)
      ops[kind].settle(id, r)
      this.pending[kind] = ops[kind].keys()
    },
    failAll(error: string): void {
      for (const kind of Object.keys(ops) as PendingKind[]) {
        stopWait(kind)
        ops[kind].settleWhere({ ok: false, error })
        this.pending[kind] = []
      }
    },
    // Registers the wait, then invokes; a failing invocation settles it at once.
    async track(kind: PendingKind, id: string, invoke: () => Promise<unknown>): Promise<OpResult> {
      const done = ops[kind].wait(id)
      this.pending[kind] = ops[kind].keys()
      stopWait(kind, id)
      const stop: () => void = startWait({ events: ANSWERS[kind], fail: (error) => {
        if (waitStops[kind].get(id) === stop) this.finish(kind, id, { ok: false, error })
      } })
      waitStops[kind].set(id, stop)
      try {
        await invoke()
      } catch (error) {
        this.finish(kind, id, { ok: false, error: errorText(error) })
      }
      return done
    },
    async load(): Promise<void> {
      this.listAsked = true
      this.loading = true
      // The list ends with its answer, or with an error at 30 s or on an unreadable answer (the
      // view keeps its cached list and offers a retry).
      stopListWait?.()
      stopListWait = startWait({ events: ['zuvo:ssh-connections', 'zuvo:ssh-error'], fail: (text) => {
        stopListWait = null
        if (!this.loading) return
        this.loading = false
        this.error = text
      } })
      try {
        await useBridge().invoke('ssh_list', { nodeId: null })
        await useBridge().invoke('ssh_list_credentials', { nodeId: null })
      } catch (error) {
        this.error = errorText(error)
        this.loading = false
      }
    },
    save(connection: SshConnection, secrets: SshSecrets = {}): Promise<OpResult> {
      const args = { connection, password: secrets.password ?? null, passphrase: secrets.passphrase ?? null, privateKey: secrets.privateKey ?? null, nodeId: null }
      return this.track('save', connection.id, () => withSecretConsent(() => useBridge().invoke('ssh_save', args as unknown as ArgsObject<'ssh_save'>)))
    },
    remove(id: string): Promise<OpResult> {
      return this.track('delete', id, () => useBridge().invoke('ssh_delete', { id, nodeId: null }))
    },
    // Resolves with the id of the terminal session the daemon opened. When the answer was lost
    // or could not be read, the node's sessions of this connection are compared with those it
    // held right before: the one new session is the answer ({sessionId, found: true}); several
    // are named in a failure ({opened: [{id, name}]}); none leaves the failure as it was.
    connect(id: string): Promise<OpResult> {
      const target = this.connections.find((c) => c.id === id)
      const sessions = lookup()
      if (!target || !sessions) return this.track('connect', id, () => useBridge().invoke('ssh_connect', { id, nodeId: null }))
      return this.connectFinding(target, sessions, sessions.known(target))
    },
    // A connect of a listed connection: the sessions before it are those the page knows (then it
    // is sent at once) or those the node names when asked.
    async connectFinding(target: SshConnection, sessions: SshSessionLookup, known: Set<string> | null): Promise<OpResult> {
      const id = target.id
      this.connecting = [...this.connecting.filter((c) => c !== id), id]
      try {
        const before = known ?? (await sessions.asked(target))
        const r = await this.track('connect', id, () => useBridge().invoke('ssh_connect', { id, nodeId: null }))
        if (r.ok || !before || !LOST.has(r.error ?? '')) return r
        const opened = await sessions.openedSince(target, before)
        if (opened?.length === 1) return { ok: true, value: { sessionId: opened[0].id, found: true } }
        if (opened && opened.length > 1) return { ...r, value: { opened: opened.map((s) => ({ id: s.id, name: s.name || s.id.slice(0, 8) })) } }
        return r
      } finally {
        this.connecting = this.connecting.filter((c) => c !== id)
      }
    },
    saveCredential(credential: SshCredential, secret: string | null, passphrase: string | null = null): Promise<OpResult> {
      const args = { credential, secret, passphrase, nodeId: null }
      return this.track('credentialSave', credential.id, () => withSecretConsent(() => useBridge().invoke('ssh_save_credential', args)))
    },
    removeCredential(id: string): Promise<OpResult> {
      return this.track('credentialDelete', id, () => useBridge().invoke('ssh_delete_credential', { id, nodeId: null }))
    },
    // The link is back: lists a view showed are asked for again.
    reconnected(): Promise<void> | void {
      if (this.listAsked) return this.load()
    },
    // The link went away: the cached lists come back and nothing waits any more.
    reset(): void {
      this.failAll('reset')
      this.loadCache()
      this.loading = false
    },
    // The lists kept for the active connection (or the last one).
    loadCache(): void {
      this.connections = readList<SshConnection>(CONNECTIONS_CACHE)
      this.credentials = readList<SshCredential>(CREDENTIALS_CACHE)
    },
  },
})
