// Reading and writing files through the daemon: a command is sent and its answer awaited from
// the file events, matched by project (or node) and path. A listing that does not come gives an
// empty folder after 15 s; a read fails after 30 s; a dropped link or an unreadable answer ends
// either at once.
import { useBridge } from '../../bridge'
import type { ArgsObject, ArgsOf, CommandName } from '../../bridge/types'
import { errorText } from '../storage'
import { startWait } from '../waits'

export interface FolderEntry {
  name: string
  dir: boolean
}

export type ReadResult = { ok: true; content: string; sha256: string | null } | { ok: false; error: string }
export type BinaryResult = { ok: true; dataBase64: string; mime: string } | { ok: false; error: string }
export type WriteResult = { ok: true; sha256: string | null } | { ok: false; conflictWith?: string; error?: string }

export const READ_TIMEOUT_MS = 30000
export const LIST_TIMEOUT_MS = 15000
export const TIMED_OUT = 'timed out waiting for file content'

const trimSlashes = (p: unknown) => (typeof p === 'string' ? p : '').replace(/^\/+|\/+$/g, '')
export const samePath = (a: unknown, b: string) => trimSlashes(a) === trimSlashes(b)

// Sends the command with the listeners already in place; the first matching event, the
// command's failure or the timeout settles the answer.
export function request<T, K extends CommandName>(
  command: K,
  args: ArgsObject<K>,
  events: string[],
  match: (p: Record<string, unknown>) => boolean,
  pick: (event: string, p: Record<string, unknown>) => T,
  timeoutMs: number,
  onTimeout: () => T,
  // Without one, a failing command rejects.
  onFailure?: (error: string) => T,
): Promise<T> {
  const bridge = useBridge()
  return new Promise((resolve, reject) => {
    let settled = false
    const offs = events.map((event) =>
      bridge.listen(event, (payload) => {
        const p = (payload ?? {}) as Record<string, unknown>
        if (match(p)) done(pick(event, p))
      }),
    )
    // The deadline gives the timeout's answer; a dropped link or an unreadable answer of these
    // events fails the request at once.
    const stop = startWait({
      events, ms: timeoutMs,
      fail: (text, why) => {
        if (why === 'timeout') done(onTimeout())
        else if (onFailure) done(onFailure(text))
        else if (finish()) reject(new Error(text))
      },
    })
    function finish(): boolean {
      if (settled) return false
      settled = true
      stop()
      offs.forEach((off) => off())
      return true
    }
    function done(v: T) {
      if (finish()) resolve(v)
    }
    bridge.invoke(command, ...([args] as ArgsOf<K>)).catch((e: unknown) => {
      if (onFailure) done(onFailure(errorText(e)))
      else if (finish()) reject(new Error(errorText(e)))
    })
  })
}

const str = (v: unknown) => (typeof v === 'string' ? v : '')

export function listFolder(projectId: string, path: string): Promise<FolderEntry[]> {
  return request<FolderEntry[], 'list_project_files'>(
    'list_project_files', { projectId, path: path || null },
    ['zuvo:project-file-list', 'zuvo:project-file-error'],
    (p) => p.project_id === projectId && samePath(p.path, path),
    (event, p) => {
      if (event !== 'zuvo:project-file-list' || !Array.isArray(p.entries)) return []
      return (p.entries as Array<Record<string, unknown>>)
        .filter((e) => typeof e?.name === 'string')
        .map((e) => ({ name: e.name as string, dir: e.is_dir === true || e.kind === 'dir' || e.type === 'directory' || e.type === 'dir' }))
    },
    LIST_TIMEOUT_MS, () => [],
  )
}

export function readProjectText(projectId: string, path: string): Promise<ReadResult> {
  return request<ReadResult, 'read_project_file'>(
    'read_project_file', { projectId, path },
    ['zuvo:project-file-content', 'zuvo:project-file-error'],
    (p) => p.project_id === projectId && samePath(p.path, path),
    (event, p) => (event === 'zuvo:project-file-content' && typeof p.content === 'string'
      ? { ok: true, content: p.content, sha256: str(p.sha256) || null }
      : { ok: false, error: str(p.message) || 'the file could not be read' }),
    READ_TIMEOUT_MS, () => ({ ok: false, error: TIMED_OUT }), (error) => ({ ok: false, error }),
  )
}

export async function readFile(projectId: string, path: string): Promise<string | null> {
  const r = await readProjectText(projectId, path)
  return r.ok ? r.content : null
}

// A write based on the content with `baseSha256`: the daemon refuses it over a newer file.
export function writeProjectText(projectId: string, path: string, content: string, baseSha256: string | null): Promise<WriteResult> {
  return request<WriteResult, 'write_project_file'>(
    'write_project_file', { projectId, path, content, baseSha256 },
    ['zuvo:project-file-saved', 'zuvo:project-file-write-conflict', 'zuvo:project-file-error'],
    (p) => p.project_id === projectId && samePath(p.path, path),
    (event, p) => {
      if (event === 'zuvo:project-file-saved') return { ok: true, sha256: str(p.sha256) || null }
      if (event === 'zuvo:project-file-write-conflict') return { ok: false, conflictWith: str(p.current_sha256) }
      return { ok: false, error: str(p.message) || 'the file could not be written' }
    },
    READ_TIMEOUT_MS, () => ({ ok: false, error: 'timed out waiting for the file to be saved' }), (error) => ({ ok: false, error }),
  )
}

// Files of a node (the connected one when nodeId is null), for previews.
const nodeMatch = (nodeId: string | null, path: string) => (p: Record<string, unknown>) =>
  samePath(p.path, path) && (nodeId === null || !p.node_id || p.node_id === nodeId)

export function readNodeText(nodeId: string | null, path: string): Promise<ReadResult> {
  return request<ReadResult, 'fs_read_text'>(
    'fs_read_text', { path, nodeId },
    ['zuvo:fs-text', 'zuvo:fs-error'], nodeMatch(nodeId, path),
    (event, p) => (event === 'zuvo:fs-text' && typeof p.content === 'string'
      ? { ok: true, content: p.content, sha256: str(p.sha256) || null }
      : { ok: false, error: str(p.message) || 'the file could not be read' }),
    READ_TIMEOUT_MS, () => ({ ok: false, error: TIMED_OUT }), (error) => ({ ok: false, error }),
  )
}

export function readNodeBinary(nodeId: string | null, path: string): Promise<BinaryResult> {
  return request<BinaryResult, 'fs_read_binary'>(
    'fs_read_binary', { path, nodeId },
    ['zuvo:fs-binary', 'zuvo:fs-error'], nodeMatch(nodeId, path),
    (event, p) => (event === 'zuvo:fs-binary' && typeof p.data_base64 === 'string'
      ? { ok: true, dataBase64: p.data_base64, mime: str(p.mime) }
      : { ok: false, error: str(p.message) || 'the file could not be read' }),
    READ_TIMEOUT_MS, () => ({ ok: false, error: TIMED_OUT }), (error) => ({ ok: false, error }),
  )
}
