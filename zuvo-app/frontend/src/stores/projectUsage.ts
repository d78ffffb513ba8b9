// How often, and how lately, each project was used on this machine: loaded once per page,
// counted when a session or a chat starts in a project, forgotten with the project.
import { defineStore } from 'pinia'
import { useBridge } from '../bridge'

export interface ProjectUsage {
  count: number
  last_used_at_ms: number
}

let loading: Promise<void> | null = null

const usageOf = (v: unknown): ProjectUsage | null => {
  if (typeof v !== 'object' || v === null) return null
  const e = v as Record<string, unknown>
  return { count: Number(e.count) || 0, last_used_at_ms: Number(e.last_used_at_ms) || 0 }
}

// Most used first, then most recently used; projects never used keep their order at the end.
export function byUsage<T extends { id: string }>(items: readonly T[], usage: Record<string, ProjectUsage>): T[] {
  const rank = (t: T) => usage[t.id] ?? { count: 0, last_used_at_ms: 0 }
  return items
    .map((item, i) => ({ item, i }))
    .sort((a, b) => rank(b.item).count - rank(a.item).count || rank(b.item).last_used_at_ms - rank(a.item).last_used_at_ms || a.i - b.i)
    .map((x) => x.item)
}

export const useProjectUsageStore = defineStore('projectUsage', {
  state: () => ({
    usage: {} as Record<string, ProjectUsage>,
    loaded: false,
    received: 0,
  }),
  actions: {
    // The store takes no daemon events; kept so the event table can treat it like the others.
    handle(): void {},
    // Single-flight, once per page; a failure still counts as loaded.
    load(): Promise<void> {
      if (this.loaded) return Promise.resolve()
      if (loading) return loading
      loading = useBridge()
        .invoke('load_project_usage')
        .then((all) => {
          const next: Record<string, ProjectUsage> = {}
          for (const [id, v] of Object.entries((all ?? {}) as Record<string, unknown>)) {
            const u = usageOf(v)
            if (u) next[id] = u
          }
          // Recorded before the load answered: the file already counts it.
          this.usage = { ...next, ...this.usage }
        })
        .catch(() => {})
        .finally(() => {
          this.loaded = true
          loading = null
        })
      return loading
    },
    async record(projectId: string): Promise<void> {
      try {
        const u = usageOf(await useBridge().invoke('record_project_usage', { projectId }))
        if (u) this.usage = { ...this.usage, [projectId]: u }
      } catch {
        // Usage is a hint for sorting; a failed save changes nothing else.
      }
    },
    async forget(projectId: string): Promise<void> {
      const { [projectId]: _gone, ...rest } = this.usage
      this.usage = rest
      await useBridge().invoke('forget_project_usage', { projectId }).catch(() => {})
    },
  },
})
