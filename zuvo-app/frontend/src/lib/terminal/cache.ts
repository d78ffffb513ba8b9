// The screen cache: each session's serialised screen with the seq it reflects, kept in
// IndexedDB ("zuvo-terminal-cache", store "sessions"). The store is bounded at 20 MiB counted as
// 2 bytes per character: a write that would pass the bound first deletes the oldest records
// until the total is at or below 80 % of it. Cache failures are ignored.

export const CACHE_BUDGET = 20 * 1024 * 1024
export const CACHE_LOW_MARK = 0.8

export interface CachedScreen {
  session_id: string
  last_seq: number
  snapshot: string
  cached_at: number
  cols: number
  paging?: { generation: number; startRow: number; totalRows: number }
}

export const recordBytes = (r: Pick<CachedScreen, 'snapshot'>): number => r.snapshot.length * 2

// What eviction needs to know of a record.
export interface CacheEntry {
  session_id: string
  cached_at: number
  bytes: number
}

export const entryOf = (r: CachedScreen): CacheEntry => ({ session_id: r.session_id, cached_at: r.cached_at, bytes: recordBytes(r) })

// The session ids to delete before `incoming` is written.
export function planEviction(stored: CacheEntry[], incoming: CacheEntry, budget = CACHE_BUDGET): string[] {
  const others = stored.filter((r) => r.session_id !== incoming.session_id)
  let total = others.reduce((n, r) => n + r.bytes, 0)
  if (total + incoming.bytes <= budget) return []
  const victims: string[] = []
  for (const r of [...others].sort((a, b) => a.cached_at - b.cached_at)) {
    if (total <= budget * CACHE_LOW_MARK) break
    victims.push(r.session_id)
    total -= r.bytes
  }
  return victims
}

export interface CacheBackend {
  all(): Promise<CachedScreen[]>
  get(id: string): Promise<CachedScreen | undefined>
  put(record: CachedScreen): Promise<void>
  delete(id: string): Promise<void>
}

export class ScreenCache {
  // The stored records' sizes, read once (every stored snapshot read on each write would be a
  // screenful of garbage per record and write) and kept up to date by this cache's writes.
  private entries: Map<string, CacheEntry> | null = null

  constructor(private readonly backend: () => Promise<CacheBackend | null>) {}

  async get(id: string): Promise<CachedScreen | null> {
    try {
      return (await (await this.backend())?.get(id)) ?? null
    } catch {
      return null
    }
  }

  async put(record: CachedScreen): Promise<void> {
    try {
      const db = await this.backend()
      if (!db) return
      // A single screen larger than the budget is never stored.
      if (recordBytes(record) > CACHE_BUDGET) return
      if (!this.entries) this.entries = new Map((await db.all()).map((r) => [r.session_id, entryOf(r)]))
      const entries = this.entries
      for (const id of planEviction([...entries.values()], entryOf(record))) {
        await db.delete(id)
        entries.delete(id)
      }
      await db.put(record)
      entries.set(record.session_id, entryOf(record))
    } catch {
      // The sizes are read again on the next write.
      this.entries = null
      // Database unavailable or over quota: the screen waits for the history instead.
    }
  }

  async delete(id: string): Promise<void> {
    try {
      await (await this.backend())?.delete(id)
      this.entries?.delete(id)
    } catch {
      // ignored
    }
  }
}

const req = <T>(r: IDBRequest<T>): Promise<T> =>
  new Promise((resolve, reject) => {
    r.onsuccess = () => resolve(r.result)
    r.onerror = () => reject(r.error)
  })

let opened: Promise<CacheBackend | null> | null = null

// The IndexedDB backend, opened once; null when the page has no IndexedDB.
export function indexedDbBackend(): Promise<CacheBackend | null> {
  if (opened) return opened
  opened = (async () => {
    if (typeof indexedDB === 'undefined') return null
    const open = indexedDB.open('zuvo-terminal-cache', 1)
    open.onupgradeneeded = () => {
      if (!open.result.objectStoreNames.contains('sessions')) open.result.createObjectStore('sessions', { keyPath: 'session_id' })
    }
    const db = await req(open)
    const store = (mode: IDBTransactionMode) => db.transaction('sessions', mode).objectStore('sessions')
    const backend: CacheBackend = {
      all: () => req(store('readonly').getAll()) as Promise<CachedScreen[]>,
      get: (id) => req(store('readonly').get(id)) as Promise<CachedScreen | undefined>,
      put: async (r) => void (await req(store('readwrite').put(r))),
      delete: async (id) => void (await req(store('readwrite').delete(id))),
    }
    return backend
  })().catch(() => null)
  return opened
}
