// Agent documents (instruction files such as CLAUDE.md, per user or per project) and agent
// assets (skills, agents, commands) that the cluster keeps, finds on a node's disk, compares
// and writes out. Lists are mirrored in local storage. Each operation waits for the event that
// names it: saves and deletes by record, discovery and status by scope and node, applies by
// document (or asset list) and node. Applying to several nodes goes one node at a time, so each
// node's answer, an error included, belongs to that node, and one failure hides no other.
import { defineStore } from 'pinia'
import { useBridge } from '../bridge'
import { PendingOps, type OpResult } from '../lib/pending'
import { errorText } from '../lib/storage'
import { useScopeStore } from './scope'

export type AgentDocScope = { kind: 'user' } | { kind: 'project'; project_id: string }
export type AgentAssetKind = 'skill' | 'agent' | 'command'

export interface AgentDocTarget {
  key: string
  rel_path: string
  content: string
  enabled: boolean
}

export interface AgentDoc {
  id: string
  scope: AgentDocScope
  targets: AgentDocTarget[]
  created_at: string
  updated_at: string
}

export interface AgentAsset {
  id: string
  scope: AgentDocScope
  kind: AgentAssetKind
  rel_path: string
  content: string
  created_at: string
  updated_at: string
}

export const DOCS_CACHE = 'zuvo:agent-docs-cache-v2'
export const ASSETS_CACHE = 'zuvo:agent-assets-cache-v1'
// How long one node's apply may go unanswered before it counts as failed.
export const APPLY_WAIT_MS = 30000

export const scopeKey = (s: AgentDocScope | unknown): string =>
  typeof s === 'object' && s !== null && (s as { kind?: unknown }).kind === 'project'
    ? `project:${String((s as { project_id?: unknown }).project_id ?? '')}`
    : 'user'
const nodeKey = (node: unknown): string => (typeof node === 'string' ? node : '')

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v)
// The lists are kept for each connection (stores/scope.ts).
const readList = <T>(key: typeof DOCS_CACHE | typeof ASSETS_CACHE): T[] => {
  const v = useScopeStore().readRecord(key)
  return Array.isArray(v) ? (v.filter((r) => isObject(r) && typeof r.id === 'string') as T[]) : []
}
const upsert = <T extends { id: string }>(list: T[], r: T): T[] => {
  const at = list.findIndex((x) => x.id === r.id)
  return at < 0 ? [...list, r] : list.map((x, i) => (i === at ? r : x))
}

// One node's answer to an apply.
export interface NodeApply {
  nodeId: string | null
  ok: boolean
  error?: string
  results?: unknown[]
}

// Waits for `done`, or fails it after `ms`.
function withTimeout(ops: PendingOps, key: string, done: Promise<OpResult>, ms: number): Promise<OpResult> {
  const timer = setTimeout(() => ops.settle(key, { ok: false, error: 'no answer from the node' }), ms)
  return done.finally(() => clearTimeout(timer))
}

// Applies to each node in turn through `applyOne`.
async function eachNode(nodeIds: Array<string | null>, applyOne: (node: string | null) => Promise<OpResult>): Promise<NodeApply[]> {
  const out: NodeApply[] = []
  for (const nodeId of nodeIds) {
    const r = await applyOne(nodeId)
    out.push({ nodeId, ok: r.ok, error: r.error, results: (r.value?.results as unknown[] | undefined) ?? undefined })
  }
  return out
}

const docOps = new PendingOps()

export const useAgentDocsStore = defineStore('agentDocs', {
  state: () => ({
    docs: readList<AgentDoc>(DOCS_CACHE),
    // Keys that wait: "save#{id}", "delete#{id}", "discover#{scope}#{node}", "status#{doc}#{node}",
    // "apply#{doc}#{node}".
    pending: [] as string[],
    discovered: {} as Record<string, unknown[]>,
    status: {} as Record<string, unknown[]>,
    applied: {} as Record<string, NodeApply[]>,
    error: null as string | null,
    received: 0,
  }),
  getters: {
    byId: (s) => (id: string) => s.docs.find((d) => d.id === id) ?? null,
  },
  actions: {
    handle(event: string, payload: unknown): void {
      const p = isObject(payload) ? payload : {}
      this.received++
      switch (event) {
        case 'zuvo:agent-docs':
          this.setDocs(Array.isArray(p.docs) ? (p.docs as AgentDoc[]) : [])
          break
        case 'zuvo:agent-doc-saved':
          if (isObject(p.doc) && typeof p.doc.id === 'string') {
            this.setDocs(upsert(this.docs, p.doc as unknown as AgentDoc))
            this.settle(`save#${p.doc.id}`, { ok: true, value: { doc: p.doc } })
          }
          break
        case 'zuvo:agent-doc-deleted': {
          const id = String(p.id ?? '')
          this.setDocs(this.docs.filter((d) => d.id !== id))
          this.settle(`delete#${id}`, { ok: true })
          break
        }
        case 'zuvo:agent-doc-discovered': {
          const key = `${scopeKey(p.scope)}#${nodeKey(p.node_id)}`
          this.discovered = { ...this.discovered, [key]: Array.isArray(p.files) ? p.files : [] }
          // The answer names the node it ran on; a request for "the connected node" takes it too.
          this.settleWhere((k) => k === `discover#${key}` || k === `discover#${scopeKey(p.scope)}#`, { ok: true, value: { files: p.files } })
          break
        }
        case 'zuvo:agent-doc-status': {
          const doc = String(p.doc_id ?? '')
          this.status = { ...this.status, [doc]: Array.isArray(p.targets) ? p.targets : [] }
          this.settleWhere((k) => k === `status#${doc}#${nodeKey(p.node_id)}` || k === `status#${doc}#`, { ok: true, value: { targets: p.targets } })
          break
        }
        case 'zuvo:agent-doc-applied': {
          const doc = String(p.doc_id ?? '')
          this.settleWhere((k) => k === `apply#${doc}#${nodeKey(p.node_id)}` || k === `apply#${doc}#`, { ok: true, value: { results: p.results } })
          break
        }
        case 'zuvo:agent-doc-error': {
          const error = String(p.message ?? 'agent document error')
          this.error = error
          this.settleWhere(() => true, { ok: false, error })
          break
        }
      }
    },
    setDocs(list: AgentDoc[]): void {
      this.docs = list
      useScopeStore().keepRecord(DOCS_CACHE, list)
    },
    settle(key: string, r: OpResult): void {
      docOps.settle(key, r)
      this.pending = docOps.keys()
    },
    settleWhere(match: (key: string) => boolean, r: OpResult): void {
      docOps.settleWhere(r, match)
      this.pending = docOps.keys()
    },
    async track(key: string, invoke: () => Promise<unknown>, ms = 0): Promise<OpResult> {
      const wait = docOps.wait(key)
      const done = ms > 0 ? withTimeout(docOps, key, wait, ms) : wait
      this.pending = docOps.keys()
      try {
        await invoke()
      } catch (error) {
        this.settle(key, { ok: false, error: errorText(error) })
      }
      const r = await done
      this.pending = docOps.keys()
      return r
    },
    load(): Promise<unknown> {
      return useBridge().invoke('agent_docs_list').catch((e) => (this.error = errorText(e)))
    },
    save(doc: AgentDoc): Promise<OpResult> {
      return this.track(`save#${doc.id}`, () => useBridge().invoke('agent_docs_save', { doc }))
    },
    remove(id: string): Promise<OpResult> {
      return this.track(`delete#${id}`, () => useBridge().invoke('agent_docs_delete', { id }))
    },
    discover(scope: AgentDocScope, nodeId: string | null = null): Promise<OpResult> {
      return this.track(`discover#${scopeKey(scope)}#${nodeId ?? ''}`, () => useBridge().invoke('agent_docs_discover', { scope, nodeId }))
    },
    checkStatus(docId: string, nodeId: string | null = null): Promise<OpResult> {
      return this.track(`status#${docId}#${nodeId ?? ''}`, () => useBridge().invoke('agent_docs_status', { docId, nodeId }))
    },
    // Applies the document on each node in turn (null: the connected node); every node's result.
    async apply(docId: string, nodeIds: Array<string | null> = [null], targets: string[] | null = null): Promise<NodeApply[]> {
      const out = await eachNode(nodeIds, (nodeId) =>
        this.track(`apply#${docId}#${nodeId ?? ''}`, () => useBridge().invoke('agent_docs_apply', { docId, targets, nodeId }), APPLY_WAIT_MS),
      )
      this.applied = { ...this.applied, [docId]: out }
      return out
    },
    reset(): void {
      this.settleWhere(() => true, { ok: false, error: 'reset' })
      this.loadCache()
    },
    loadCache(): void {
      this.docs = readList<AgentDoc>(DOCS_CACHE)
    },
  },
})

const assetOps = new PendingOps()

export const useAgentAssetsStore = defineStore('agentAssets', {
  state: () => ({
    assets: readList<AgentAsset>(ASSETS_CACHE),
    // Keys that wait: "{scope}#{rel_path}" for saves, "delete#{id}", "{scope}#discover#{node}",
    // "{scope}#status#{node}", "apply#{node}".
    pending: [] as string[],
    discovered: {} as Record<string, unknown[]>,
    status: {} as Record<string, unknown[]>,
    error: null as string | null,
    received: 0,
  }),
  actions: {
    handle(event: string, payload: unknown): void {
      const p = isObject(payload) ? payload : {}
      this.received++
      switch (event) {
        case 'zuvo:agent-assets':
          this.setAssets(Array.isArray(p.assets) ? (p.assets as AgentAsset[]) : [])
          break
        case 'zuvo:agent-asset-saved':
          if (isObject(p.asset) && typeof p.asset.id === 'string') {
            const a = p.asset as unknown as AgentAsset
            this.setAssets(upsert(this.assets, a))
            this.settle((k) => k === `${scopeKey(a.scope)}#${a.rel_path}`, { ok: true, value: { asset: a } })
          }
          break
        case 'zuvo:agent-asset-deleted': {
          const id = String(p.id ?? '')
          this.setAssets(this.assets.filter((a) => a.id !== id))
          this.settle((k) => k === `delete#${id}`, { ok: true })
          break
        }
        case 'zuvo:agent-assets-discovered':
        case 'zuvo:agent-asset-status': {
          const what = event === 'zuvo:agent-assets-discovered' ? 'discover' : 'status'
          const list = Array.isArray(p.assets) ? p.assets : Array.isArray(p.items) ? p.items : []
          const scope = scopeKey(p.scope)
          if (what === 'discover') this.discovered = { ...this.discovered, [scope]: list }
          else this.status = { ...this.status, [scope]: list }
          this.settle((k) => k === `${scope}#${what}#${nodeKey(p.node_id)}` || k === `${scope}#${what}#`, { ok: true, value: { list } })
          break
        }
        case 'zuvo:agent-assets-applied':
          this.settle((k) => k === `apply#${nodeKey(p.node_id)}` || k === 'apply#', { ok: true, value: { results: p.results } })
          break
        case 'zuvo:agent-asset-error': {
          const error = String(p.message ?? 'agent asset error')
          this.error = error
          this.settle(() => true, { ok: false, error })
          break
        }
      }
    },
    setAssets(list: AgentAsset[]): void {
      this.assets = list
      useScopeStore().keepRecord(ASSETS_CACHE, list)
    },
    settle(match: (key: string) => boolean, r: OpResult): void {
      assetOps.settleWhere(r, match)
      this.pending = assetOps.keys()
    },
    async track(key: string, invoke: () => Promise<unknown>, ms = 0): Promise<OpResult> {
      const wait = assetOps.wait(key)
      const done = ms > 0 ? withTimeout(assetOps, key, wait, ms) : wait
      this.pending = assetOps.keys()
      try {
        await invoke()
      } catch (error) {
        this.settle((k) => k === key, { ok: false, error: errorText(error) })
      }
      const r = await done
      this.pending = assetOps.keys()
      return r
    },
    load(): Promise<unknown> {
      return useBridge().invoke('agent_assets_list').catch((e) => (this.error = errorText(e)))
    },
    save(scope: AgentDocScope, kind: AgentAssetKind, relPath: string, content: string): Promise<OpResult> {
      return this.track(`${scopeKey(scope)}#${relPath}`, () => useBridge().invoke('agent_assets_save', { scope, kind, relPath, content }))
    },
    remove(id: string): Promise<OpResult> {
      return this.track(`delete#${id}`, () => useBridge().invoke('agent_assets_delete', { id }))
    },
    discover(scope: AgentDocScope, nodeId: string | null = null): Promise<OpResult> {
      return this.track(`${scopeKey(scope)}#discover#${nodeId ?? ''}`, () => useBridge().invoke('agent_assets_discover', { scope, nodeId }))
    },
    checkStatus(scope: AgentDocScope, nodeId: string | null = null): Promise<OpResult> {
      return this.track(`${scopeKey(scope)}#status#${nodeId ?? ''}`, () => useBridge().invoke('agent_assets_status', { scope, nodeId }))
    },
    apply(ids: string[], nodeIds: Array<string | null> = [null]): Promise<NodeApply[]> {
      return eachNode(nodeIds, (nodeId) =>
        this.track(`apply#${nodeId ?? ''}`, () => useBridge().invoke('agent_assets_apply', { ids, nodeId }), APPLY_WAIT_MS),
      )
    },
    reset(): void {
      this.settle(() => true, { ok: false, error: 'reset' })
      this.loadCache()
    },
    loadCache(): void {
      this.assets = readList<AgentAsset>(ASSETS_CACHE)
    },
  },
})
