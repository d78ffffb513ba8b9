import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { setBridge } from '../../bridge'
import { FakeBridge } from '../../bridge/fake'
import { answerQuestions } from '../../lib/confirm.fake'
import { dropOwnListeners } from '../../lib/ownEvents'
import { editorDoc } from '../../composables/terminal/editor'
import { findLeaf } from '../../lib/terminal/layout'
import { useProjectsStore } from '../../stores/domains'
import { useFilesStore } from '../../stores/fileTree'
import { useWorkspaceStore } from '../../stores/workspace'
import FileExplorer from './FileExplorer.vue'

const P = 'p1'
const e = (path: string, kind = 'file') => ({ name: path.split('/').pop(), path, kind, size: 1 })
// The project as the fake daemon holds it, folder by folder.
const TREE: Record<string, ReturnType<typeof e>[]> = {
  '': [e('b.txt'), e('src', 'dir'), e('a.txt'), e('docs', 'dir')],
  src: [e('src/main.c'), e('src/a.txt'), e('src/lib', 'dir')],
  docs: [e('docs/a.txt'), e('docs/a (1).txt')],
  'src/lib': [],
}

describe('file explorer', () => {
  let bridge: FakeBridge
  let questions: ReturnType<typeof answerQuestions>
  let answer: boolean
  // Action outcomes by the path an action names (its destination for copies and moves).
  let refuse: Record<string, string>
  let listError: Record<string, string>

  beforeEach(() => {
    localStorage.clear()
    dropOwnListeners()
    setActivePinia(createPinia())
    useProjectsStore().handle('zuvo:project-list', { projects: [{ id: P, name: 'web' }] })
    bridge = new FakeBridge()
    answer = true
    refuse = {}
    listError = {}
    questions = answerQuestions(() => answer)
    const files = useFilesStore()
    const settle = (requestId: unknown, path: string) => queueMicrotask(() => files.handle(
      refuse[path] ? 'zuvo:project-fs-action-error' : 'zuvo:project-fs-action-result',
      { project_id: P, request_id: requestId, ...(refuse[path] ? { message: refuse[path] } : { path }) }))
    bridge
      .handle('list_project_files', ({ path }) => {
        const p = (path as string | null) ?? ''
        queueMicrotask(() => files.handle(
          listError[p] ? 'zuvo:project-file-error' : 'zuvo:project-file-list',
          { project_id: P, path: p, entries: TREE[p] ?? [], message: listError[p] }))
        return null
      })
      .handle('watch_project_files', () => null)
      .handle('unwatch_project_files', () => null)
      .handle('copy_project_entry', (a) => settle(a.requestId, a.to as string))
      .handle('move_project_entry', (a) => settle(a.requestId, a.to as string))
      .handle('delete_project_entry', (a) => settle(a.requestId, a.path as string))
      .handle('upload_project_file', (a) => settle(a.requestId, a.path as string))
      .handle('read_project_file', (a) => {
        queueMicrotask(() => bridge.emit('zuvo:project-file-content',
          { project_id: P, path: a.path, content: `text of ${a.path}`, sha256: 'sha' }))
        return null
      })
    setBridge(bridge)
  })
  afterEach(() => {
    questions.stop()
    document.body.innerHTML = ''
  })

  const calls = (name: string) => bridge.calls.filter((c) => c.name === name).map((c) => c.args)
  const mountExplorer = async () => {
    const w = mount(FileExplorer, { props: { projectId: P }, attachTo: document.body })
    await flushPromises()
    return w
  }
  const shown = (w: VueWrapper) => w.findAll('.explorer-row').map((r) => r.attributes('data-path'))
  const selected = (w: VueWrapper) => w.findAll('.explorer-row.selected').map((r) => r.attributes('data-path'))
  const row = (w: VueWrapper, path: string) => w.find(`.explorer-row[data-path="${path}"] .explorer-name`)
  const click = async (w: VueWrapper, path: string, mods: { ctrlKey?: boolean; shiftKey?: boolean } = {}) => {
    await row(w, path).trigger('click', mods)
    await flushPromises()
  }
  const tool = async (w: VueWrapper, label: string) => {
    await w.find(`.explorer-tools [aria-label="${label}"]`).trigger('click')
    await flushPromises()
  }
  const key = async (w: VueWrapper, k: string, mods: { ctrlKey?: boolean } = {}) => {
    await w.find('.explorer-tree').trigger('keydown', { key: k, ...mods })
    await flushPromises()
  }
  const message = (w: VueWrapper) => w.find('.explorer-message').text()

  it('shows the tree folders first, lists a folder when it is opened, shows its error, and opens a file in the editor pane', async () => {
    const w = await mountExplorer()
    expect(calls('list_project_files')).toEqual([{ projectId: P, path: null }])
    expect(calls('watch_project_files')).toEqual([{ projectId: P }])
    expect(shown(w)).toEqual(['docs', 'src', 'a.txt', 'b.txt'])
    await click(w, 'src')
    expect(shown(w)).toEqual(['docs', 'src', 'src/lib', 'src/a.txt', 'src/main.c', 'a.txt', 'b.txt'])
    expect(w.find('.explorer-row[data-path="src/main.c"]').attributes('style')).toContain('padding-left: 18px')
    await click(w, 'src') // closes it again, without a second listing
    await click(w, 'src')
    expect(calls('list_project_files').map((a) => a.path)).toEqual([null, 'src'])
    listError.docs = 'permission denied'
    await click(w, 'docs')
    expect(w.find('.explorer-note.error').text()).toBe('permission denied Retry')
    // The retry lists the folder again.
    delete listError.docs
    await w.find('.explorer-note.error button').trigger('click')
    await flushPromises()
    expect(calls('list_project_files').map((a) => a.path)).toEqual([null, 'src', 'docs', 'docs'])
    expect(w.find('.explorer-note.error').exists()).toBe(false)

    await w.find('.explorer-row[data-path="src/main.c"] .explorer-name').trigger('dblclick')
    await flushPromises()
    const ws = useWorkspaceStore()
    expect(findLeaf(ws.tree, ws.focusedPaneId)?.editor).toBe(true)
    const doc = editorDoc(ws.focusedPaneId)
    expect([doc.projectId, doc.path, doc.content]).toEqual([P, 'src/main.c', 'text of src/main.c'])
    // Unsaved edits there are dropped only when the user says so.
    doc.content = 'edited'
    answer = false
    await w.find('.explorer-row[data-path="a.txt"] .explorer-name').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(questions.asked).toEqual(['Discard unsaved changes?'])
    expect([doc.path, doc.content]).toEqual(['src/main.c', 'edited'])
    w.unmount()
    expect(calls('unwatch_project_files')).toEqual([{ projectId: P }])
  })

  it('selects by click, adds and drops by Ctrl-click, and takes the run of rows from the anchor by Shift-click', async () => {
    const w = await mountExplorer()
    await click(w, 'src') // a plain click on a folder selects it and opens it
    expect(selected(w)).toEqual(['src'])
    const steps: Array<[string, { ctrlKey?: boolean; shiftKey?: boolean }, string[]]> = [
      ['a.txt', {}, ['a.txt']],
      ['src/main.c', { ctrlKey: true }, ['src/main.c', 'a.txt']],
      ['a.txt', { ctrlKey: true }, ['src/main.c']],
      // The anchor is the last row clicked without Shift (a.txt): the run goes up to src/lib ...
      ['src/lib', { shiftKey: true }, ['src/lib', 'src/a.txt', 'src/main.c', 'a.txt']],
      // ... and down to b.txt, in place of the run before.
      ['b.txt', { shiftKey: true }, ['a.txt', 'b.txt']],
      // With Ctrl as well, the run is added to the selection.
      ['docs', { ctrlKey: true, shiftKey: true }, ['docs', 'src', 'src/lib', 'src/a.txt', 'src/main.c', 'a.txt', 'b.txt']],
      ['b.txt', {}, ['b.txt']],
    ]
    for (const [path, mods, want] of steps) {
      await click(w, path, mods)
      expect(selected(w), `${path} ${JSON.stringify(mods)}`).toEqual(want)
    }
    await key(w, 'Escape')
    expect(selected(w)).toEqual([])
  })

  it('copies and cuts into the selected folder, asking before it replaces, and reports the items that failed', async () => {
    const w = await mountExplorer()
    await click(w, 'a.txt')
    await click(w, 'b.txt', { ctrlKey: true })
    await key(w, 'c', { ctrlKey: true })
    // Only docs selected, not listed yet: it is listed before anything is pasted, and holds an a.txt.
    await click(w, 'a.txt', { ctrlKey: true })
    await click(w, 'b.txt', { ctrlKey: true })
    await click(w, 'docs', { ctrlKey: true })
    expect(calls('list_project_files').map((a) => a.path)).toEqual([null])
    answer = false
    await key(w, 'v', { ctrlKey: true })
    expect(questions.asked).toEqual(['"a.txt" already exists in docs. Replace it?'])
    expect(calls('copy_project_entry')).toEqual([])
    answer = true
    refuse['docs/b.txt'] = 'disk full'
    await tool(w, 'Paste')
    expect(calls('copy_project_entry').map((a) => [a.from, a.to])).toEqual([['a.txt', 'docs/a.txt'], ['b.txt', 'docs/b.txt']])
    expect(message(w)).toBe('Not pasted: b.txt: disk full')

    // A cut whose item fails keeps the clipboard; one that goes through empties it.
    await click(w, 'b.txt')
    await tool(w, 'Cut')
    await click(w, 'src')
    await click(w, 'src/lib')
    refuse['src/lib/b.txt'] = 'permission denied'
    await tool(w, 'Paste')
    expect(message(w)).toBe('Not pasted: b.txt: permission denied')
    expect(useFilesStore().clipboard?.items).toEqual([{ name: 'b.txt', path: 'b.txt' }])
    delete refuse['src/lib/b.txt']
    await tool(w, 'Paste')
    expect(calls('move_project_entry').map((a) => [a.from, a.to])).toEqual([['b.txt', 'src/lib/b.txt'], ['b.txt', 'src/lib/b.txt']])
    expect(message(w)).toBe('Pasted into src/lib')
    expect(useFilesStore().clipboard).toBeNull()
    expect(w.find('.explorer-tools [aria-label="Paste"]').attributes('disabled')).toBeDefined()
  })

  it('renames in place: a bad name asks nothing of the daemon, a taken one asks first, a failure is reported', async () => {
    const w = await mountExplorer()
    await click(w, 'src')
    await click(w, 'src/main.c')
    const rename = async (name: string) => {
      await key(w, 'F2')
      const input = w.find('.rename-input')
      expect((input.element as HTMLInputElement).value).toBe('main.c')
      await input.setValue(name)
      await input.trigger('keydown', { key: 'Enter' })
      await flushPromises()
    }
    await rename('x/y')
    expect(message(w)).toBe('"x/y" is not a valid name')
    answer = false
    await rename('a.txt')
    expect(questions.asked).toEqual(['"a.txt" already exists in src. Replace it with "main.c"?'])
    expect(calls('move_project_entry')).toEqual([])
    refuse['src/app.c'] = 'read-only file system'
    await rename('app.c')
    expect(message(w)).toBe('Could not rename "main.c": read-only file system')
    delete refuse['src/app.c']
    await rename('app.c')
    expect(calls('move_project_entry').map((a) => [a.from, a.to])).toEqual([['src/main.c', 'src/app.c'], ['src/main.c', 'src/app.c']])
    expect(useFilesStore().selection).toEqual({ owner: P, paths: ['src/app.c'] })
    // Escape leaves the name as it was.
    await click(w, 'a.txt')
    await key(w, 'F2')
    await w.find('.rename-input').trigger('keydown', { key: 'Escape' })
    expect(w.find('.rename-input').exists()).toBe(false)
    expect(calls('move_project_entry')).toHaveLength(2)
  })

  it('deletes the selection after asking, once for a folder and what is in it, and reports the items that failed', async () => {
    const w = await mountExplorer()
    await click(w, 'src')
    await click(w, 'src/main.c', { ctrlKey: true })
    await click(w, 'a.txt', { ctrlKey: true })
    answer = false
    await key(w, 'Delete')
    expect(questions.asked).toEqual(['Delete 2 items ("src", "a.txt") from web? This cannot be undone.'])
    expect(calls('delete_project_entry')).toEqual([])
    answer = true
    refuse['a.txt'] = 'busy'
    await tool(w, 'Delete')
    expect(calls('delete_project_entry').map((a) => a.path)).toEqual(['src', 'a.txt'])
    expect(message(w)).toBe('Not deleted: a.txt: busy')
    expect(selected(w)).toEqual(['a.txt'])
  })

  it('uploads dropped files into the folder dropped on under names that folder does not hold', async () => {
    const w = await mountExplorer()
    const drop = async (path: string | null, names: string[]) => {
      const target = path === null ? w.find('.explorer-tree') : w.find(`.explorer-row[data-path="${path}"]`)
      const dataTransfer = { types: ['Files'], files: names.map((n) => new File([`bytes of ${n}`], n)), dropEffect: 'none' }
      await target.trigger('dragover', { dataTransfer })
      await target.trigger('drop', { dataTransfer })
      await flushPromises()
    }
    // docs is not listed yet: it is listed first, so the new name is known to be free.
    await drop('docs', ['a.txt'])
    const uploads = () => calls('upload_project_file').map((a) => [a.path, atob(a.dataBase64 as string)])
    expect(uploads()).toEqual([['docs/a (2).txt', 'bytes of a.txt']])
    expect(message(w)).toBe('Uploaded docs/a (2).txt')
    // A file row takes the drop into its folder; the tree's free space into the top.
    await drop('b.txt', ['c.txt'])
    await drop(null, ['d.txt'])
    expect(uploads().slice(1)).toEqual([['c.txt', 'bytes of c.txt'], ['d.txt', 'bytes of d.txt']])
    refuse['src/x.bin'] = 'file too large'
    await drop('src', ['x.bin', 'y.bin'])
    expect(uploads().slice(3).map(([p]) => p)).toEqual(['src/x.bin', 'src/y.bin'])
    expect(message(w)).toBe('Not uploaded: x.bin: file too large')
    // A folder that cannot be listed takes nothing.
    listError['src/lib'] = 'gone'
    await drop('src/lib', ['z.txt'])
    expect(calls('upload_project_file')).toHaveLength(5)
    expect(message(w)).toBe('Could not upload: src/lib could not be listed')
  })

  it('downloads the selected file where the save dialog says, and a cancelled dialog does nothing', async () => {
    const picks: Array<string | null> = [null, '/home/u/main.c']
    bridge.handle('plugin:dialog|save', () => picks.shift())
    bridge.handle('download_project_file_to_path', () => {
      bridge.emit('zuvo:fs-download-progress', { path: 'src/main.c', received: 3, total: 4 })
      return null
    })
    const w = await mountExplorer()
    await click(w, 'src')
    expect(w.find('.explorer-tools [aria-label="Download"]').attributes('disabled')).toBeDefined() // a folder
    await click(w, 'src/main.c')
    await tool(w, 'Download')
    expect(calls('plugin:dialog|save')).toEqual([{ options: { title: 'Save file', defaultPath: 'main.c' } }])
    expect(calls('download_project_file_to_path')).toEqual([])
    expect(w.find('.explorer-message').exists()).toBe(false)
    await tool(w, 'Download')
    expect(calls('download_project_file_to_path')).toEqual([{ projectId: P, srcPath: 'src/main.c', destPath: '/home/u/main.c' }])
    expect(message(w)).toBe('Downloaded to /home/u/main.c')
    expect(w.find('.explorer-row[data-path="src/main.c"] .progress').text()).toBe('75%')
  })

  it('copies one selected file to the system clipboard: read as bytes, staged locally, its staged path put there', async () => {
    const files = useFilesStore()
    bridge
      .handle('read_project_file_binary', (a) => {
        queueMicrotask(() => files.handle(a.path === 'b.txt'
          ? 'zuvo:project-file-error' : 'zuvo:project-file-binary',
        a.path === 'b.txt' ? { project_id: P, path: a.path, message: 'permission denied' } : { project_id: P, path: a.path, data_base64: 'AAEC/w==', mime: 'text/plain', sha256: 's' }))
        return null
      })
      .handle('stage_clipboard_file', (a) => `/tmp/zuvo-clipboard/${a.name as string}`)
      .handle('plugin:clipboard-manager|write_files', () => null)
    const w = await mountExplorer()
    const copy = () => w.find('.explorer-tools [aria-label="Copy to system clipboard"]')
    expect(copy().attributes('disabled')).toBeDefined()
    await click(w, 'src') // a folder is not copied this way
    expect(copy().attributes('disabled')).toBeDefined()
    await click(w, 'a.txt')
    await tool(w, 'Copy to system clipboard')
    expect(calls('read_project_file_binary')).toEqual([{ projectId: P, path: 'a.txt' }])
    expect(calls('stage_clipboard_file')).toEqual([{ name: 'a.txt', dataBase64: 'AAEC/w==' }])
    expect(calls('plugin:clipboard-manager|write_files')).toEqual([{ paths: ['/tmp/zuvo-clipboard/a.txt'] }])
    expect(message(w)).toBe('"a.txt" copied to the system clipboard')
    // A failed read stages nothing and says why.
    await click(w, 'b.txt')
    await tool(w, 'Copy to system clipboard')
    expect(calls('stage_clipboard_file')).toHaveLength(1)
    expect(message(w)).toBe('Could not copy "b.txt" to the system clipboard: permission denied')
  })
})
