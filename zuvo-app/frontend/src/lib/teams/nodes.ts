// Small readers the team views share: the nodes a team can run on, and the projects the
// cluster shows (from whatever the projects store holds), as id -> folder.
import type { ClusterStatus } from '../clusterStatus'

export function clusterNodes(status: ClusterStatus | null): Array<{ id: string; label: string }> {
  const out: Array<{ id: string; label: string }> = []
  if (status?.node_id) out.push({ id: status.node_id, label: `${status.display_name ?? status.node_id.slice(0, 8)} (connected)` })
  for (const p of status?.peers ?? []) {
    const id = typeof p.id === 'string' ? p.id : p.node_id
    if (id) out.push({ id, label: p.display_name ?? id.slice(0, 8) })
  }
  return out
}

type Obj = Record<string, unknown>
const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v)

// The visible projects, or null while no project list has been seen. Reads a store that keeps
// `projects`, or the last "zuvo:project-list" payload of one that keeps only that.
export function visibleProjects(store: unknown): Map<string, string> | null {
  if (!isObj(store)) return null
  const last = isObj(store.last) ? store.last['zuvo:project-list'] : undefined
  const list = Array.isArray(store.projects) ? store.projects : isObj(last) && Array.isArray(last.projects) ? last.projects : null
  if (!list) return null
  const out = new Map<string, string>()
  for (const p of list) if (isObj(p) && typeof p.id === 'string' && p.hidden !== true) out.set(p.id, typeof p.working_dir === 'string' ? p.working_dir : '')
  return out
}
