// The cluster's status and configuration. Refreshes ask `cluster_status`; the answer arrives
// as "zuvo:cluster-status" and is applied no earlier than 750 ms after the request, so that
// the spinner does not flicker.
import { defineStore } from 'pinia'
import { useBridge } from '../bridge'
import type { ArgsObject } from '../bridge/types'
import type { ClusterStatus } from '../lib/clusterStatus'
import { MIN_SPINNER_MS } from '../lib/spinner'
import { errorText } from '../lib/storage'
import { emitStoreEvent } from '../lib/storeEvents'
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

const connectedPeers = (status: ClusterStatus | null): number => (status?.peers ?? []).filter((p) => p.connected === true).length
let configFetch: Promise<unknown> | null = null
const applyTimers = new Set<ReturnType<typeof setTimeout>>()

function delayed(startedAt: number | null, apply: () => void): void {
  const wait = startedAt === null ? 0 : startedAt + MIN_SPINNER_MS - Date.now()
  if (wait <= 0) return apply()
  const timer = setTimeout(() => {
    applyTimers.delete(timer)
    apply()
  }, wait)
  applyTimers.add(timer)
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
    history: {} as Record<string, Array<Record<string, unknown>>>,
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
    // Single-flight: a refresh while one is outstanding shares it.
    refresh(): Promise<unknown> {
      if (refreshing) return refreshing
      this.refreshing = true
      this.requestedAt = Date.now()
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
        this.pendingActions.update_cluster_config = Date.now()
      } catch (error) {
        useToastsStore().show({ kind: 'error', text: `Update cluster config failed: ${errorText(error)}` })
      }
    },

    // Brings a remote daemon into this cluster; the acknowledgement arrives as an event.
    async adoptNode(args: ArgsObject<'adopt_node'>): Promise<void> {
      this.adoptResult = null
      this.pendingActions.adopt_node = Date.now()
      try {
        await useBridge().invoke('adopt_node', args)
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

    reset(): void {
      stopAdoptPolling()
      this.adoptPolling = false
      for (const timer of applyTimers) clearTimeout(timer)
      applyTimers.clear()
      refreshing = null
      configFetch = null
      this.status = null
      this.refreshing = false
      this.requestedAt = null
      this.peersCarriedOver = false
      this.pendingActions = {}
    },

    applyStatus(next: ClusterStatus): void {
      this.refreshing = false
      const current = this.status
      const nextPeers = Array.isArray(next.peers) ? next.peers : []
      if (nextPeers.length === 0 && current?.peers && current.peers.length > 0) {
        // A lone status right after one with peers keeps them, shown disconnected.
        this.status = { ...next, peers: current.peers.map((p) => ({ ...p, connected: false })) }
        this.peersCarriedOver = true
      } else {
        this.status = next
        this.peersCarriedOver = false
      }
      const sample = (id: string | undefined, metrics: ClusterStatus['metrics']) => {
        if (!id || !metrics) return
        const list = (this.history[id] ??= [])
        if (list.length > 0 && list[list.length - 1].at === metrics.at) return
        list.push({ ...metrics })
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
          const startedAt = this.pendingActions[action] ?? null
          delayed(startedAt, () => {
            delete this.pendingActions[action]
            const message = typeof p.message === 'string' ? p.message : ''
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
