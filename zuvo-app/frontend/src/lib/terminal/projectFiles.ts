// Reading a project's folders and files for the run panel: a listing or read is requested and
// its answer awaited from the project-file events (a listing that does not come gives an empty
// folder after 15 s; a read fails after 30 s).
import { useBridge } from '../../bridge'

export interface FolderEntry {
  name: string
  dir: boolean
}

const samePath = (a: unknown, b: string) => (typeof a === 'string' ? a : '') .replace(/^\/+|\/+$/g, '') === b.replace(/^\/+|\/+$/g, '')

function awaitEvent<T>(events: string[], match: (p: Record<string, unknown>) => boolean, timeoutMs: number,
  onTimeout: () => T, pick: (event: string, p: Record<string, unknown>) => T): Promise<T> {
  const bridge = useBridge()
  return new Promise((resolve) => {
    const offs = events.map((event) =>
      bridge.listen(event, (payload) => {
        const p = (payload ?? {}) as Record<string, unknown>
        if (!match(p)) return
        done(pick(event, p))
      }),
    )
    const timer = setTimeout(() => done(onTimeout()), timeoutMs)
    function done(v: T) {
      clearTimeout(timer)
      offs.forEach((off) => off())
      resolve(v)
    }
  })
}

export async function listFolder(projectId: string, path: string): Promise<FolderEntry[]> {
  const answer = awaitEvent<FolderEntry[]>(
    ['zuvo:project-file-list', 'zuvo:project-file-error'],
    (p) => p.project_id === projectId && samePath(p.path, path),
    15000,
    () => [],
    (event, p) => {
      if (event !== 'zuvo:project-file-list' || !Array.isArray(p.entries)) return []
      return (p.entries as Array<Record<string, unknown>>)
        .filter((e) => typeof e?.name === 'string')
        .map((e) => ({ name: e.name as string, dir: e.is_dir === true || e.kind === 'dir' || e.type === 'directory' || e.type === 'dir' }))
    },
  )
  await useBridge().invoke('list_project_files', { projectId, path: path || null })
  return answer
}

export async function readFile(projectId: string, path: string): Promise<string | null> {
  const answer = awaitEvent<string | null>(
    ['zuvo:project-file-content', 'zuvo:project-file-error'],
    (p) => p.project_id === projectId && samePath(p.path, path),
    30000,
    () => null,
    (event, p) => (event === 'zuvo:project-file-content' && typeof p.content === 'string' ? p.content : null),
  )
  await useBridge().invoke('read_project_file', { projectId, path })
  return answer
}
