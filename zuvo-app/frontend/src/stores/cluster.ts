// The cluster's status and configuration. Refreshes ask `cluster_status`; the answer arrives
// as "zuvo:cluster-status" and is applied no earlier than 750 ms after the request, so that
// the spinner does not flicker.
import { defineStore } from 'pinia'
import { markRaw } from 'vue'
import { useBridge } from '../bridge'
import type { ArgsObject } from '../bridge/types'
import type { ClusterStatus } from '../lib/clusterStatus'
import { MIN_SPINNER_MS } from '../lib/spinner'
import { errorText } from '../lib/storage'
import { emitStoreEvent } from '../lib/storeEvents'
import { startWait } from '../lib/waits'
import { withSecretConsent } from '../lib/secretTransport'
import { updateCheckNote, type MetricsSample, type UpdateCheckNote } from '../lib/clusterView'
import { useToastsStore } from './toasts'

export type { ClusterStatus, PeerStatus } from '../lib/clusterStatus'
export { MIN_SPINNER_MS }
const HISTORY_MAX = 360

export const ADOPT_POLL_MS = 3000
export const ADOPT_POLL_LIMIT_MS = 90000

let refreshing: Promise<unknown> | null = null
let adoptPoll: ReturnType<typeof setInterval> | null = null

function stopAdoptPolling(): void {
  if (adoptPoll) clearInterval(adoptPoll)
  adoptPoll = null
}

const upperFirstWord = (text: string) => text.charAt(0).toUpperCase() + text.slice(1)
const connectedPeers = (status: ClusterStatus | null): number => (status?.peers ?? []).filter((p) => p.connected === true).length
let configFetch: Promise<unknown> | null = null
const applyTimers = new Set<ReturnType<typeof setTimeout>>()
// The waits of the status refresh and of each acknowledged action: they end with their answer,
// at their deadline, on a drop or an unreadable answer.
let refreshWait: (() => void) | null = null
const actionWaits = new Map<string, () => void>()
export const ACTION_WAIT_MS = 60000

function delayed(startedAt: number | null, apply: () => void): void {
  const wait = startedAt === null ? 0 : startedAt + MIN_SPINNER_MS - Date.now()
  if (wait <= 0) return apply()
  const timer = setTimeout(() => {
    applyTimers.delete(timer)
    apply()
  }, wait)
  applyTimers.add(timer)
}

// A node's part in an update: asked and waiting, or the daemon's answer.
export interface NodeUpdate {
  state: 'waiting' | 'ok' | 'failed'
  message: string
}

// The settings a node configuration dialog saves, each only when the user changed it.
export interface NodeConfigChange {
  nodeId: string
  isConnected: boolean
  name?: string
  userSecret?: string
  defaults?: { defaultPtyShell: string | null; defaultSessionUser: string | null }
  commands?: Array<{ name: string; program: string; args: string[]; enabled: boolean }>
}

// The newest sample of a node's metrics summary (or of a bare sample).
const currentSample = (metrics: unknown): MetricsSample | null => {
  if (!metrics || typeof metrics !== 'object') return null
  const m = metrics as Record<string, unknown>
  return (m.current && typeof m.current === 'object' ? m.current : m) as MetricsSample
}

const actionName = (action: string): string => {
  const blank = action.replace(/_/g, ' ')
  return blank ? blank[0].toUpperCase() + blank.slice(1) : blank
}

export const useClusterStore = defineStore('cluster', {
  state: () => ({
    status: null as ClusterStatus | null,
    config: null as Record<string, unknown> | null,
    refreshing: false,
    requestedAt: null as number | null,
    lastSyncAt: null as number | null,
    lastLatencyMs: null as number | null,
    peersCarriedOver: false,
    // Per node: its metric samples, oldest first, at most HISTORY_MAX. Each list is kept out of
    // reactivity: as a reactive list, dropping its oldest sample would pass every moved element
    // through the list's proxy, each second for each node. The samples come with a status, so a
    // reader follows `status` and reads the list when it changes.
    history: {} as Record<string, MetricsSample[]>,
    // Per node: the outcome of the latest update asked for it.
    updates: {} as Record<string, NodeUpdate>,
    // The node whose action runs now; one node action at a time.
    busyNode: null as string | null,
    syncing: false,
    // The latest manifest a check read, and what it says about the nodes.
    manifest: null as { version: string; build_date: string } | null,
    updateNote: null as (UpdateCheckNote | { kind: 'error'; text: string }) | null,
    checking: false,
    discoveredNodes: [] as unknown[],
    pendingActions: {} as Record<string, number>,
    lastError: null as string | null,
    adoptResult: null as { ok: boolean; message: string } | null,
    adoptPolling: false,
  }),
  getters: {
    keyboardShortcuts(state): Record<string, unknown> {
      const map = state.config?.keyboard_shortcuts
      return map && typeof map === 'object' && !Array.isArray(map) ? (map as Record<string, unknown>) : {}
    },
    connectedNodeId(state): string | null {
      return typeof state.status?.node_id === 'string' ? state.status.node_id : null
    },
  },
  actions: {
    // An action waits for its acknowledgement: a mark the views show until it comes, or until
    // its wait ends (then the failure is told).
    markPending(action: string): void {
      this.pendingActions[action] = Date.now()
      actionWaits.get(action)?.()
      actionWaits.set(action, startWait({ events: ['zuvo:cluster-action-ack'], ms: ACTION_WAIT_MS, fail: (text) => {
        actionWaits.delete(action)
        if (this.pendingActions[action] === undefined) return
        delete this.pendingActions[action]
        this.lastError = `${action.replace(/_/g, ' ')}: ${text}`
        useToastsStore().show({ kind: 'error', text: `${upperFirstWord(action.replace(/_/g, ' '))} failed: ${text}` })
      } }))
    },
    // Single-flight: a refresh while one is outstanding shares it.
    refresh(): Promise<unknown> {
      if (refreshing) return refreshing
      this.refreshing = true
      this.requestedAt = Date.now()
      refreshWait?.()
      refreshWait = startWait({ events: ['zuvo:cluster-status'], fail: (text) => {
        refreshWait = null
        if (!this.refreshing) return
        this.refreshing = false
        this.lastError = text
      } })
      refreshing = useBridge()
        .invoke('cluster_status', {})
        .catch((error) => {
          this.refreshing = false
          this.lastError = errorText(error)
        })
        .finally(() => {
          refreshing = null
        })
      return refreshing
    },

    fetchConfig(): Promise<unknown> {
      if (configFetch) return configFetch
      configFetch = useBridge()
        .invoke('get_cluster_config', {})
        .catch((error) => {
          this.lastError = errorText(error)
        })
        .finally(() => {
          configFetch = null
        })
      return configFetch
    },

    async updateKeyboardShortcuts(map: Record<string, string>): Promise<void> {
      try {
        await useBridge().invoke('update_cluster_config', { keyboardShortcuts: map })
        this.markPending('update_cluster_config')
      } catch (error) {
        useToastsStore().show({ kind: 'error', text: `Update cluster config failed: ${errorText(error)}` })
      }
    },

    // Brings a remote daemon into this cluster; the acknowledgement arrives as an event.
    async adoptNode(args: ArgsObject<'adopt_node'>): Promise<void> {
      this.adoptResult = null
      this.markPending('adopt_node')
      try {
        await withSecretConsent(() => useBridge().invoke('adopt_node', args))
      } catch (error) {
        delete this.pendingActions.adopt_node
        this.adoptResult = { ok: false, message: errorText(error) }
      }
    },

    // After an adoption: the status every 3 s until more peers are connected than at the start,
    // for at most 90 s.
    pollAfterAdopt(): void {
      stopAdoptPolling()
      const baseline = connectedPeers(this.status)
      const startedAt = Date.now()
      this.adoptPolling = true
      adoptPoll = setInterval(() => {
        if (connectedPeers(this.status) > baseline || Date.now() - startedAt >= ADOPT_POLL_LIMIT_MS) {
          stopAdoptPolling()
          this.adoptPolling = false
          return
        }
        void this.refresh()
      }, ADOPT_POLL_MS)
    },

    // Runs one node action at a time; its failure becomes a toast.
    async nodeAction(nodeId: string, label: string, run: () => Promise<unknown>): Promise<boolean> {
      if (this.busyNode) return false
      this.busyNode = nodeId
      try {
        await run()
        return true
      } catch (error) {
        useToastsStore().show({ kind: 'error', text: `${label} failed: ${errorText(error)}` })
        return false
      } finally {
        this.busyNode = null
      }
    },

    removeNode(nodeId: string): Promise<boolean> {
      return this.nodeAction(nodeId, 'Remove node', async () => {
        await useBridge().invoke('remove_node', { nodeId })
        this.markPending('remove_node')
      })
    },

    restartNode(nodeId: string): Promise<boolean> {
      return this.nodeAction(nodeId, 'Restart', async () => {
        await useBridge().invoke('relay_daemon_restart', { targetNodeId: nodeId })
        this.markPending('restart_node_daemon')
        if (nodeId === this.connectedNodeId) emitStoreEvent('cluster:restart-expected')
      })
    },

    enableTls(nodeId: string, tailscaleName: string | null): Promise<boolean> {
      return this.nodeAction(nodeId, 'Enable TLS', async () => {
        await useBridge().invoke('relay_enable_tls', { targetNodeId: nodeId, tailscaleName })
        this.markPending('enable_tls')
      })
    },

    // Updates one node's daemon from the manifest; its outcome arrives as an acknowledgement.
    updateNode(nodeId: string, manifestUrl: string, token: string | null): Promise<boolean> {
      return this.nodeAction(nodeId, 'Update', async () => {
        this.updates[nodeId] = { state: 'waiting', message: '' }
        try {
          await withSecretConsent(() =>
            nodeId === this.connectedNodeId
              ? useBridge().invoke('daemon_update_from_url', { manifestUrl, token, refreshArtifacts: true })
              : useBridge().invoke('relay_daemon_self_update_from_url', { targetNodeId: nodeId, manifestUrl, token, refreshArtifacts: true }),
          )
        } catch (error) {
          this.updates[nodeId] = { state: 'failed', message: errorText(error) }
          throw error
        }
      })
    },

    // Updates every node; each node waits until its own acknowledgement, so a node that never
    // answers never shows success.
    async updateAll(manifestUrl: string, token: string | null): Promise<void> {
      const ids = this.nodeIds()
      for (const id of ids) this.updates[id] = { state: 'waiting', message: '' }
      try {
        await withSecretConsent(() => useBridge().invoke('cluster_update_all_from_url', { manifestUrl, token, refreshArtifacts: true }))
      } catch (error) {
        const message = errorText(error)
        for (const id of ids) this.updates[id] = { state: 'failed', message }
        throw error
      }
    },

    // Reads the manifest at `manifestUrl` and compares it with every node's daemon version.
    async checkUpdates(manifestUrl: string, token: string | null, channel: string): Promise<void> {
      if (!manifestUrl) {
        this.updateNote = { kind: 'error', text: 'No manifest URL configured. Set one in Settings > Updates.' }
        return
      }
      this.checking = true
      try {
        const answer = (await useBridge().invoke('check_remote_manifest', { manifestUrl, token: token || null })) as Record<string, unknown>
        const manifest = { version: String(answer.version ?? ''), build_date: String(answer.build_date ?? '') }
        this.manifest = manifest
        const s = this.status
        const versions = s ? [s.version, ...(s.peers ?? []).map((p) => p.version)] : []
        this.updateNote = updateCheckNote(channel, manifest, versions)
      } catch (error) {
        this.updateNote = { kind: 'error', text: errorText(error) }
      } finally {
        this.checking = false
      }
    },

    async triggerSync(): Promise<void> {
      if (this.syncing) return
      this.syncing = true
      try {
        await useBridge().invoke('trigger_sync', {})
        this.markPending('trigger_sync')
      } catch (error) {
        useToastsStore().show({ kind: 'error', text: `Sync failed: ${errorText(error)}` })
      } finally {
        this.syncing = false
      }
    },

    // Saves what a node configuration dialog changed: the command list first, then the name,
    // the cluster's user secret and the node's session defaults.
    async saveNodeConfig(change: NodeConfigChange): Promise<void> {
      const bridge = useBridge()
      if (change.commands) {
        try {
          await bridge.invoke('update_node_commands', { nodeId: change.nodeId, commands: change.commands })
        } catch (error) {
          throw new Error(`Failed to save commands: ${errorText(error)}`)
        }
      }
      if (change.name !== undefined) await bridge.invoke('rename_node', { nodeId: change.nodeId, name: change.name })
      if (change.userSecret) {
        const userSecret = change.userSecret
        await withSecretConsent(() => bridge.invoke('update_cluster_config', { userSecret }))
      }
      if (change.defaults) await bridge.invoke('update_node_defaults', { nodeId: change.nodeId, ...change.defaults })
      void this.refresh()
    },

    async setTunnel(enabled: boolean): Promise<void> {
      await useBridge().invoke('relay_tunnel_enable', { enabled })
      this.markPending('enable_tunnel_cluster')
    },

    // The ids of the connected node and its peers.
    nodeIds(): string[] {
      const s = this.status
      if (!s) return []
      return [s.node_id, ...(s.peers ?? []).map((p) => p.node_id)].filter((id): id is string => typeof id === 'string' && !!id)
    },

    reset(): void {
      stopAdoptPolling()
      this.busyNode = null
      this.adoptPolling = false
      for (const timer of applyTimers) clearTimeout(timer)
      applyTimers.clear()
      refreshing = null
      refreshWait?.()
      refreshWait = null
      for (const stop of actionWaits.values()) stop()
      actionWaits.clear()
      configFetch = null
      this.status = null
      this.refreshing = false
      this.requestedAt = null
      this.peersCarriedOver = false
      this.pendingActions = {}
    },

    applyStatus(raw: ClusterStatus): void {
      this.refreshing = false
      const current = this.status
      // The daemon names a peer by `id`; the page by `node_id`.
      const nextPeers = (Array.isArray(raw.peers) ? raw.peers : []).map((p) =>
        p.node_id === undefined && typeof p.id === 'string' ? { ...p, node_id: p.id } : p,
      )
      const next = { ...raw, peers: nextPeers }
      if (nextPeers.length === 0 && current?.peers && current.peers.length > 0) {
        // A lone status right after one with peers keeps them, shown disconnected.
        this.status = { ...next, peers: current.peers.map((p) => ({ ...p, connected: false })) }
        this.peersCarriedOver = true
      } else {
        this.status = next
        this.peersCarriedOver = false
      }
      const sample = (id: string | undefined, metrics: unknown) => {
        const taken = currentSample(metrics)
        if (!id || !taken) return
        const list = (this.history[id] ??= markRaw([]))
        if (list.length > 0 && list[list.length - 1].at === taken.at) return
        list.push({ ...taken })
        if (list.length > HISTORY_MAX) list.splice(0, list.length - HISTORY_MAX)
      }
      sample(next.node_id, next.metrics)
      for (const peer of nextPeers) sample(peer.node_id, peer.metrics)
      emitStoreEvent('cluster:status', this.status)
    },

    // A node's name for the user: its display name, else the start of its id.
    nodeName(nodeId: string): string {
      const status = this.status
      if (status?.node_id === nodeId && status.display_name) return status.display_name
      const peer = status?.peers?.find((p) => p.node_id === nodeId)
      return peer?.display_name || nodeId.slice(0, 8)
    },

    // A node counts as online with nothing known, as the connected node, or as a connected peer.
    isNodeOnline(nodeId: string | null | undefined): boolean {
      if (!nodeId || !this.status || nodeId === this.status.node_id) return true
      const peer = this.status.peers?.find((p) => p.node_id === nodeId)
      if (!peer) return false
      return this.peersCarriedOver || peer.connected === true
    },

    handle(event: string, payload: unknown): void {
      const p = (payload ?? {}) as Record<string, unknown>
      switch (event) {
        case 'zuvo:cluster-status': {
          refreshWait?.()
          refreshWait = null
          const now = Date.now()
          this.lastSyncAt = now
          const startedAt = this.refreshing ? this.requestedAt : null
          if (startedAt !== null) this.lastLatencyMs = now - startedAt
          const status = (p.cluster ?? p) as ClusterStatus
          delayed(startedAt, () => this.applyStatus(status))
          break
        }
        case 'zuvo:cluster-config':
          this.config = (p.config ?? p) as Record<string, unknown>
          emitStoreEvent('cluster:token', this.config.cluster_token)
          break
        case 'zuvo:discovered-nodes':
          this.discoveredNodes = Array.isArray(p.nodes) ? p.nodes : []
          break
        case 'zuvo:cluster-action-ack': {
          const action = typeof p.action === 'string' ? p.action : ''
          actionWaits.get(action)?.()
          actionWaits.delete(action)
          const startedAt = this.pendingActions[action] ?? null
          delayed(startedAt, () => {
            delete this.pendingActions[action]
            const message = typeof p.message === 'string' ? p.message : ''
            if (action === 'update_node_daemon') {
              const node = typeof p.node_id === 'string' && p.node_id ? p.node_id : this.connectedNodeId
              if (node) this.updates[node] = { state: p.ok === true ? 'ok' : 'failed', message }
            }
            if (action === 'adopt_node') {
              this.adoptResult = { ok: p.ok === true, message }
              if (p.ok === true) {
                if (message.includes('restart')) emitStoreEvent('cluster:restart-expected')
                this.pollAfterAdopt()
                this.fetchConfig()
              }
            } else {
              useToastsStore().show(
                p.ok
                  ? { kind: 'success', text: `${actionName(action)}: ${message}` }
                  : { kind: 'error', text: `${actionName(action)} failed: ${message}` },
              )
            }
            this.refresh()
            if (p.ok && (action === 'update_cluster_config' || action === 'update_node_commands')) this.fetchConfig()
          })
          break
        }
      }
    },
  },
})
