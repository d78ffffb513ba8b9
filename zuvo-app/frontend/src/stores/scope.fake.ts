// For tests: the page connected with `profile` to a cluster of `nodes` (the first is the
// connected node), as after the connection's first cluster status, and the link gone again.
import { nextTick } from 'vue'
import type { ClusterStatus } from '../lib/clusterStatus'
import { useClusterStore } from './cluster'
import { useConnectionStore } from './connection'
import { useScopeStore } from './scope'

export async function enterScope(profile: string | null, nodes: string[]): Promise<void> {
  useScopeStore()
  const connection = useConnectionStore()
  connection.connected = true
  connection.activeProfileName = profile
  useClusterStore().applyStatus({ node_id: nodes[0], peers: nodes.slice(1).map((id) => ({ node_id: id, connected: true })) } as ClusterStatus)
  await nextTick()
}

export async function leaveScope(): Promise<void> {
  useScopeStore()
  useConnectionStore().connected = false
  useClusterStore().reset()
  await nextTick()
}
