// The active connection's scope: the active profile and the node ids of the cluster status
// (stores/cluster.ts `nodeIds()`). It is ready once this connection's first cluster status is
// applied (the cluster forgets its status at each connect attempt and each drop), and never
// before: until then nothing kept of any connection is offered, restored or written. Drafts and
// the connection's kept records all go through it.
import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import { dropUnscopedRecords, holds, recordKey, type Owner, type Scope, type ScopedRecord } from '../lib/scope'
import { readJson, writeJson } from '../lib/storage'
import { emitStoreEvent } from '../lib/storeEvents'
import { useClusterStore } from './cluster'
import { useConnectionStore } from './connection'

export type { Owner, Scope } from '../lib/scope'

export const useScopeStore = defineStore('scope', () => {
  const connection = useConnectionStore()
  const cluster = useClusterStore()
  dropUnscopedRecords()

  const current = computed<Scope | null>(() => {
    const node = cluster.connectedNodeId
    if (!connection.connected || !node) return null
    return { profile: connection.activeProfileName, node, nodes: cluster.nodeIds() }
  })
  // The scope that was ready last: a record changed while the link is down is still its own.
  const last = ref<Scope | null>(null)
  // Connections whose scope became ready during the page's life.
  const connections = ref(0)
  // Records that came before this connection's scope was ready, written once it is.
  const held = new Map<ScopedRecord, unknown>()
  const ready: Array<(scope: Scope) => void> = []

  watch(current, (now, before) => {
    if (!now) return
    const moved = !last.value || recordKey('', last.value) !== recordKey('', now)
    last.value = now
    for (const [base, value] of held) writeJson(recordKey(base, now), value)
    held.clear()
    if (!before) connections.value++
    for (const done of ready.splice(0)) done(now)
    emitStoreEvent('scope:changed', { scope: now, fresh: !before, moved })
  })

  // The owner of something on `node` (none or empty: the connected node) in this connection, or
  // null while the scope is not ready.
  function owner(node?: string | null): Owner | null {
    const s = current.value
    if (!s) return null
    const id = node || s.node
    return s.nodes.includes(id) ? { profile: s.profile, node: id } : null
  }

  // The scope once it is ready.
  function whenReady(): Promise<Scope> {
    const s = current.value
    return s ? Promise.resolve(s) : new Promise((resolve) => ready.push(resolve))
  }

  // A record of this connection (of the last one while the link is down); none before any.
  function readRecord(base: ScopedRecord): unknown {
    const s = current.value ?? last.value
    return s ? readJson(recordKey(base, s)) : undefined
  }

  // Writes a record of this connection; one that comes while the scope is not ready yet waits
  // for it, and one changed while the link is down belongs to the last connection.
  // A record changed under a known scope (`at`) is that scope's, whatever is active when it is
  // written.
  function keepRecord(base: ScopedRecord, value: unknown, at: Scope | null = null): void {
    const s = at ?? current.value
    if (s) writeJson(recordKey(base, s), value)
    else if (connection.connected || connection.connecting) held.set(base, value)
    else if (last.value) writeJson(recordKey(base, last.value), value)
  }

  // A new attempt: what came before it belongs to no connection that will be ready.
  const dropHeld = () => held.clear()

  return {
    current, last, connections, owner, whenReady, readRecord, keepRecord, dropHeld,
    holds: (o: Owner) => holds(current.value, o),
    // A node of this connection's cluster (of the last one while the link is down).
    inCluster: (node: string | null | undefined) => !!node && !!(current.value ?? last.value)?.nodes.includes(node),
  }
})
