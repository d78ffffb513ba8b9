// The projects the daemon listed (kept by the projects store as the last list event).
import { useProjectsStore } from '../../stores/domains'

export interface ProjectInfo {
  id: string
  name: string
  working_dir?: string | null
  node_id?: string | null
  [key: string]: unknown
}

export function projectList(): ProjectInfo[] {
  const last = useProjectsStore().last['zuvo:project-list'] as { projects?: unknown } | unknown[] | undefined
  const list = Array.isArray(last) ? last : (last as { projects?: unknown } | undefined)?.projects
  return Array.isArray(list) ? list.filter((p): p is ProjectInfo => typeof p?.id === 'string' && typeof p?.name === 'string') : []
}
