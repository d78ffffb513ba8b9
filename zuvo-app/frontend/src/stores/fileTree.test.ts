import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { endWaits, liveWaits, unreadableAnswer } from '../lib/waits'
import { READ_TIMEOUT_MS, WATCH_QUIET_MS, fileKey, uniqueName, useFilesStore, useNodeFilesStore } from './fileTree'

const P = 'p1'
const flush = () => new Promise<void>((r) => setTimeout(r, 0))

describe('file tree stores', () => {
  let bridge: FakeBridge

  beforeEach(() => {
    setActivePinia(createPinia())
    bridge = new FakeBridge()
    for (const name of ['list_project_files', 'watch_project_files', 'unwatch_project_files', 'read_project_file',
      'write_project_file', 'move_project_entry', 'copy_project_entry', 'upload_project_file', 'delete_project_entry',
      'fs_list', 'fs_read_text', 'fs_write_text', 'fs_download_to_path', 'fs_download_to_downloads']) {
      bridge.handle(name, () => null)
    }
    setBridge(bridge)
  })
  afterEach(() => vi.useRealTimers())

  const calls = (name: string) => bridge.calls.filter((c) => c.name === name).map((c) => c.args)
  const lastRequestId = (name: string) => String(calls(name).at(-1)?.requestId)

  it('lists a folder once while it loads, stores the answer for its own key and keeps errors per folder', async () => {
    const files = useFilesStore()
    await files.expand(P, '')
    await files.expand(P, '')
    expect(calls('list_project_files')).toEqual([{ projectId: P, path: null }])
    expect(files.loading[fileKey(P, '')]).toBe(true)
    // Another project's listing of the same path changes nothing here.
    files.handle('zuvo:project-file-list', { project_id: 'p2', path: '', entries: [{ name: 'x', path: 'x', kind: 'file' }] })
    expect(files.entries[fileKey(P, '')]).toBeUndefined()
    files.handle('zuvo:project-file-list', { project_id: P, path: '', entries: [{ name: 'src', path: 'src', kind: 'dir' }] })
    expect(files.entries[fileKey(P, '')]).toEqual([{ name: 'src', path: 'src', kind: 'dir' }])
    expect(files.loading[fileKey(P, '')]).toBe(false)
    await files.expand(P, '') // loaded: no second listing
    await files.expand(P, 'src')
    files.handle('zuvo:project-file-error', { project_id: P, path: 'src', message: 'permission denied' })
    expect(files.errors[fileKey(P, 'src')]).toBe('permission denied')
    expect(files.errors[fileKey(P, '')]).toBeUndefined()
    // Refreshing reloads every loaded folder and the root.
    await files.refresh(P)
    expect(calls('list_project_files').slice(-2).map((a) => a.path).sort()).toEqual([null, 'src'].sort())
  })

  it('refreshes a watched project after a quiet period, once for a burst, never after unwatching', async () => {
    vi.useFakeTimers()
    const files = useFilesStore()
    await files.watch(P)
    await files.watch(P)
    expect(calls('watch_project_files')).toHaveLength(1)
    const listed = () => calls('list_project_files').length
    files.handle('zuvo:project-files-changed', { project_id: P })
    vi.advanceTimersByTime(WATCH_QUIET_MS - 10)
    files.handle('zuvo:project-files-changed', { project_id: P })
    vi.advanceTimersByTime(WATCH_QUIET_MS - 10)
    expect(listed()).toBe(0)
    vi.advanceTimersByTime(10)
    expect(listed()).toBe(1)
    files.handle('zuvo:project-files-changed', { project_id: 'other' })
    files.handle('zuvo:project-files-changed', { project_id: P })
    await files.unwatch(P)
    vi.advanceTimersByTime(WATCH_QUIET_MS * 2)
    expect(listed()).toBe(1)
    expect(calls('unwatch_project_files')).toHaveLength(1)
    // A failed watch forgets its mark, so the next one asks again.
    bridge.handle('watch_project_files', () => { throw new Error('not connected to daemon') })
    await files.watch('p3')
    expect(files.watched.has('p3')).toBe(false)
  })

  it('reads a file when its content arrives, and gives up after the time limit', async () => {
    vi.useFakeTimers()
    const files = useFilesStore()
    const read = files.read(P, 'a.txt')
    await vi.advanceTimersByTimeAsync(100)
    files.handle('zuvo:project-file-content', { project_id: P, path: 'b.txt', content: 'wrong', sha256: 'x' })
    files.handle('zuvo:project-file-content', { project_id: P, path: 'a.txt', content: 'hello', sha256: 'h1' })
    await vi.advanceTimersByTimeAsync(60)
    await expect(read).resolves.toEqual({ ok: true, content: 'hello', sha256: 'h1' })

    const never = files.read(P, 'slow.txt')
    await vi.advanceTimersByTimeAsync(READ_TIMEOUT_MS - 100)
    let settled = false
    void never.then(() => (settled = true))
    await vi.advanceTimersByTimeAsync(0)
    expect(settled).toBe(false)
    await vi.advanceTimersByTimeAsync(200)
    await expect(never).resolves.toEqual({ ok: false, error: 'timed out waiting for file content' })
  })

  it('resolves a write by its own file: saved, conflict with the current digest, or a failed call', async () => {
    const files = useFilesStore()
    files.handle('zuvo:project-file-content', { project_id: P, path: 'a.txt', content: 'v1', sha256: 'h1' })
    const saved = files.write(P, 'a.txt', 'v2', 'h1')
    await flush()
    expect(calls('write_project_file')).toEqual([{ projectId: P, path: 'a.txt', content: 'v2', baseSha256: 'h1' }])
    files.handle('zuvo:project-file-saved', { project_id: P, path: 'other.txt', sha256: 'zz' })
    files.handle('zuvo:project-file-saved', { project_id: P, path: 'a.txt', sha256: 'h2' })
    await expect(saved).resolves.toEqual({ ok: true, sha256: 'h2' })
    expect(files.contents[fileKey(P, 'a.txt')].sha256).toBe('h2')

    const conflict = files.write(P, 'a.txt', 'v3', 'h2')
    await flush()
    files.handle('zuvo:project-file-write-conflict', { project_id: P, path: 'a.txt', current_sha256: 'h9' })
    await expect(conflict).resolves.toEqual({ ok: false, conflictWith: 'h9' })

    bridge.handle('write_project_file', () => { throw new Error('not connected to daemon') })
    await expect(files.write(P, 'a.txt', 'v4', 'h2')).resolves.toEqual({ ok: false, error: 'not connected to daemon' })
  })

  it('matches actions by request id and reloads the folders they touched', async () => {
    const files = useFilesStore()
    const a = files.move(P, 'src/a.txt', 'lib/a.txt')
    await flush()
    const b = files.copy(P, 'x', 'y')
    await flush()
    const ra = String(calls('move_project_entry')[0].requestId)
    const rb = lastRequestId('copy_project_entry')
    expect(ra).not.toBe(rb)
    files.handle('zuvo:project-fs-action-error', { project_id: P, request_id: rb, message: 'exists' })
    files.handle('zuvo:project-fs-action-result', { project_id: P, request_id: ra, path: 'lib/a.txt' })
    await expect(a).resolves.toEqual({ ok: true, path: 'lib/a.txt' })
    await expect(b).resolves.toEqual({ ok: false, error: 'exists' })
    expect(calls('list_project_files').map((c) => c.path).sort()).toEqual(['lib', 'src'])
    // Renaming a node's root is refused before anything is sent.
    const fsFiles = useNodeFilesStore()
    await expect(fsFiles.rename('n1', '/', 'x')).resolves.toEqual({ ok: false, error: 'cannot rename a filesystem root' })
  })

  it('uploads under the first free numbered name', async () => {
    expect(uniqueName('a.txt', ['a.txt', 'a (1).txt'])).toBe('a (2).txt')
    expect(uniqueName('Makefile', ['Makefile'])).toBe('Makefile (1)')
    expect(uniqueName('.env', ['.env'])).toBe('.env (1)')
    expect(uniqueName('b.txt', ['a.txt'])).toBe('b.txt')
    const files = useFilesStore()
    files.handle('zuvo:project-file-list', { project_id: P, path: 'docs', entries: [
      { name: 'a.txt', path: 'docs/a.txt', kind: 'file' }, { name: 'a (1).txt', path: 'docs/a (1).txt', kind: 'file' }] })
    void files.upload(P, 'docs', 'a.txt', 'aGk=')
    await flush()
    expect(calls('upload_project_file')[0]).toMatchObject({ projectId: P, path: 'docs/a (2).txt', dataBase64: 'aGk=' })
  })

  it('pastes each clipboard item, reports the failures and keeps a cut clipboard that failed', async () => {
    const files = useFilesStore()
    await expect(files.paste(P, 'dst')).resolves.toEqual({ ok: false, error: 'clipboard is empty' })
    files.copyToClipboard(P, [{ name: 'a', path: 'src/a' }, { name: 'b', path: 'src/b' }], 'cut')
    await expect(files.paste('other-project', 'dst')).resolves.toEqual({ ok: false, error: 'clipboard is empty' })
    bridge.handle('move_project_entry', (args) => {
      const rid = String(args.requestId)
      queueMicrotask(() => files.handle(args.from === 'src/b' ? 'zuvo:project-fs-action-error' : 'zuvo:project-fs-action-result',
        { project_id: P, request_id: rid, path: args.to, message: 'locked' }))
      return null
    })
    await expect(files.paste(P, 'dst')).resolves.toEqual({ ok: false, error: 'b: locked' })
    expect(calls('move_project_entry').map((c) => [c.from, c.to])).toEqual([['src/a', 'dst/a'], ['src/b', 'dst/b']])
    expect(files.clipboard?.items).toHaveLength(2)
    bridge.handle('move_project_entry', (args) => {
      const rid = String(args.requestId)
      queueMicrotask(() => files.handle('zuvo:project-fs-action-result', { project_id: P, request_id: rid, path: args.to }))
      return null
    })
    await expect(files.paste(P, 'dst')).resolves.toEqual({ ok: true })
    expect(files.clipboard).toBeNull()
  })

  it('downloads to the picked path, to the download folder without a pick, and nothing when cancelled', async () => {
    const fsFiles = useNodeFilesStore()
    bridge.handle('fs_download_to_downloads', () => '/home/u/Downloads/log.txt')
    await expect(fsFiles.download('n1', '/var/log.txt', async () => null)).resolves.toEqual({ ok: false, cancelled: true })
    expect(calls('fs_download_to_path')).toEqual([])
    expect(calls('fs_download_to_downloads')).toEqual([])
    const asked: string[] = []
    await expect(fsFiles.download('n1', '/var/log.txt', async (name) => { asked.push(name); return '/tmp/x/log.txt' }))
      .resolves.toEqual({ ok: true, path: '/tmp/x/log.txt' })
    expect(asked).toEqual(['log.txt'])
    expect(calls('fs_download_to_path')).toEqual([{ srcPath: '/var/log.txt', destPath: '/tmp/x/log.txt', nodeId: 'n1' }])
    await expect(fsFiles.download('', '/var/log.txt', async () => undefined)).resolves.toEqual({ ok: true, path: '/home/u/Downloads/log.txt' })
    expect(calls('fs_download_to_downloads')).toEqual([{ srcPath: '/var/log.txt', filename: 'log.txt', nodeId: null }])
    bridge.handle('fs_download_to_path', () => { throw new Error('timed out waiting for file chunk') })
    await expect(fsFiles.download('n1', '/a', async () => '/tmp/a')).resolves.toEqual({ ok: false, error: 'timed out waiting for file chunk' })
  })

  it('gives a node answer sent without a node id to the unnamed owner, and resets one owner only', async () => {
    const fsFiles = useNodeFilesStore()
    await fsFiles.load('', '/srv')
    fsFiles.handle('zuvo:fs-list', { node_id: 'node-9', path: '/srv', entries: [{ name: 'a', path: '/srv/a', kind: 'file' }] })
    expect(fsFiles.entries[fileKey('', '/srv')]).toHaveLength(1)

    const files = useFilesStore()
    files.handle('zuvo:project-file-list', { project_id: 'p2', path: '', entries: [] })
    const pending = files.write(P, 'a.txt', 'x')
    await flush()
    files.reset(P)
    await expect(pending).resolves.toEqual({ ok: false, error: 'project reset' })
    expect(files.entries[fileKey('p2', '')]).toEqual([])
  })

  // Listings, reads, writes and actions all end: when the link drops, when their answer could
  // not be read (only those of that answer's kind and ids), at the deadline, or on a reset.
  it('ends every wait on a drop, an unreadable answer of its own, the deadline or a reset', async () => {
    vi.useFakeTimers()
    bridge.handle('create_project_file', () => null)
    const files = useFilesStore()
    await files.load(P, 'src')
    await files.load('p2', 'src')
    const read = files.read(P, 'a.txt')
    const write = files.write(P, 'b.txt', 'x', 'h')
    const action = files.remove(P, 'c.txt')
    await vi.advanceTimersByTimeAsync(0)
    // An unreadable listing of p1's folder ends that listing only.
    unreadableAnswer({ event: 'zuvo:project-file-list', ids: { project_id: P, path: '/src/' } })
    expect(files.errors[fileKey(P, 'src')]).toBe("the daemon's answer could not be read")
    expect(files.loading[fileKey('p2', 'src')]).toBe(true)
    // An unreadable write answer without ids ends every write.
    unreadableAnswer({ event: 'zuvo:project-file-saved', ids: {} })
    await expect(write).resolves.toEqual({ ok: false, error: "the daemon's answer could not be read", lost: 'unreadable' })
    endWaits('disconnected')
    await expect(action).resolves.toEqual({ ok: false, error: 'disconnected' })
    await vi.advanceTimersByTimeAsync(100)
    await expect(read).resolves.toEqual({ ok: false, error: 'disconnected' })
    expect(files.errors[fileKey('p2', 'src')]).toBe('disconnected')
    expect(liveWaits()).toBe(0)

    // An action whose answer never comes fails at 30 s; answered ones leave no wait behind.
    const slow = files.createFile(P, 'd.txt')
    await vi.advanceTimersByTimeAsync(0)
    const fast = files.createFile(P, 'e.txt')
    await vi.advanceTimersByTimeAsync(0)
    files.handle('zuvo:project-fs-action-result', { project_id: P, request_id: lastRequestId('create_project_file'), path: 'e.txt' })
    await expect(fast).resolves.toEqual({ ok: true, path: 'e.txt' })
    await vi.advanceTimersByTimeAsync(30000)
    await expect(slow).resolves.toEqual({ ok: false, error: 'no answer from the daemon within 30 s' })
    await vi.advanceTimersByTimeAsync(0)
    expect(liveWaits()).toBe(0)

    // A reset ends the project's listing waits with it.
    await files.load(P, 'lib')
    files.reset(P)
    expect(liveWaits()).toBe(0)
  })
})
