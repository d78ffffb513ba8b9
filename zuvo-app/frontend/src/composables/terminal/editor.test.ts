import { createPinia, setActivePinia } from 'pinia'
import { EditorView } from '@codemirror/view'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../../bridge'
import { FakeBridge } from '../../bridge/fake'
import { CONFLICT_TEXT, editorDoc, forgetEditorDoc, isDirty, openFile, saveFile, watchProjectFiles } from './editor'

describe('file editor', () => {
  let bridge: FakeBridge
  let disk: { content: string; sha: string }
  beforeEach(() => {
    setActivePinia(createPinia())
    bridge = new FakeBridge()
    setBridge(bridge)
    forgetEditorDoc('pane')
    disk = { content: 'v1', sha: 'sha-1' }
    bridge.handle('read_project_file', (a) => {
      queueMicrotask(() => bridge.emit('zuvo:project-file-content', { project_id: a.projectId, path: a.path, content: disk.content, sha256: disk.sha }))
      return null
    })
    bridge.handle('write_project_file', (a) => {
      queueMicrotask(() => {
        if (a.baseSha256 !== disk.sha) {
          bridge.emit('zuvo:project-file-write-conflict', { project_id: a.projectId, path: a.path, current_sha256: disk.sha })
          return
        }
        disk = { content: a.content as string, sha: `${disk.sha}+` }
        bridge.emit('zuvo:project-file-saved', { project_id: a.projectId, path: a.path, sha256: disk.sha })
      })
      return null
    })
  })

  it('saves based on what it read, refuses over a newer file, and overwrites only when asked', async () => {
    const d = editorDoc('pane')
    await openFile(d, 'p', 'src/a.ts')
    expect(d).toMatchObject({ content: 'v1', sha256: 'sha-1', status: 'ready' })
    d.content = 'v2'
    expect(isDirty(d)).toBe(true)
    expect(await saveFile(d)).toBe(true)
    expect(d).toMatchObject({ saved: 'v2', sha256: 'sha-1+' })
    expect(isDirty(d)).toBe(false)
    disk = { content: 'changed elsewhere', sha: 'sha-other' }
    d.content = 'v3'
    expect(await saveFile(d)).toBe(false)
    expect(d).toMatchObject({ error: CONFLICT_TEXT, conflictWith: 'sha-other', saved: 'v2' })
    expect(disk.content).toBe('changed elsewhere')
    expect(await saveFile(d, true)).toBe(true)
    expect(disk.content).toBe('v3')
    expect(editorDoc('pane')).toBe(d)
  })

  it('shows read and write failures as text', async () => {
    const d = editorDoc('pane')
    bridge.handle('read_project_file', (a) => {
      queueMicrotask(() => bridge.emit('zuvo:project-file-error', { project_id: a.projectId, path: a.path, message: 'no such file' }))
      return null
    })
    await openFile(d, 'p', 'gone.txt')
    expect(d).toMatchObject({ status: 'empty', error: 'no such file' })
    bridge.handle('read_project_file', () => {
      throw new Error('command not available in this build')
    })
    await openFile(d, 'p', 'x.txt')
    expect(d.error).toBe('command not available in this build')
  })
})

// The code editor's module is fetched when the first editor opens; under load that takes a while.
const EDITOR_LOAD = { timeout: 20000 }

describe('editor pane', () => {
  it('browses the project, opens a file, saves with Ctrl+S and shows a failing listing as text', async () => {
    const { mount, flushPromises } = await import('@vue/test-utils')
    const { default: EditorPane } = await import('../../components/terminal/EditorPane.vue')
    const { useProjectsStore } = await import('../../stores/domains')
    setActivePinia(createPinia())
    const bridge = new FakeBridge()
    setBridge(bridge)
    forgetEditorDoc('ed')
    useProjectsStore().handle('zuvo:project-list', { projects: [{ id: 'p', name: 'web' }, { id: 'q', name: 'none' }] })
    const tree: Record<string, unknown[]> = { '': [{ name: 'b.md', is_dir: false }, { name: 'src', is_dir: true }], src: [{ name: 'a.ts', is_dir: false }] }
    bridge.handle('list_project_files', (a) => {
      if (a.projectId === 'q') throw new Error('command not available in this build')
      queueMicrotask(() => bridge.emit('zuvo:project-file-list', { project_id: a.projectId, path: a.path ?? '', entries: tree[(a.path as string) ?? ''] }))
      return null
    })
    bridge.handle('read_project_file', (a) => {
      queueMicrotask(() => bridge.emit('zuvo:project-file-content', { project_id: a.projectId, path: a.path, content: 'let x = 1', sha256: 's1' }))
      return null
    })
    bridge.handle('write_project_file', (a) => {
      queueMicrotask(() => bridge.emit('zuvo:project-file-saved', { project_id: a.projectId, path: a.path, sha256: 's2' }))
      return null
    })
    const w = mount(EditorPane, { props: { paneId: 'ed', projectId: 'p' } })
    await flushPromises()
    expect(w.findAll('.editor-tree li').map((li) => li.attributes('data-path'))).toEqual(['src', 'b.md'])
    await w.find('[data-path="src"]').trigger('click')
    await flushPromises()
    await w.find('[data-path="src/a.ts"]').trigger('click')
    await flushPromises()
    const content = await vi.waitFor(() => {
      const el = w.find('.cm-content')
      if (!el.exists()) throw new Error('no editor yet')
      return el.element as HTMLElement
    }, EDITOR_LOAD)
    const view = EditorView.findFromDOM(content)!
    expect(view.state.doc.toString()).toBe('let x = 1')
    view.dispatch({ changes: { from: 8, to: 9, insert: '2' } })
    await flushPromises()
    expect(w.find('.editor-path').text()).toContain('●')
    content.dispatchEvent(new KeyboardEvent('keydown', { key: 's', code: 'KeyS', keyCode: 83, ctrlKey: true, bubbles: true, cancelable: true }))
    await flushPromises()
    expect(bridge.calls.find((c) => c.name === 'write_project_file')?.args).toEqual({ projectId: 'p', path: 'src/a.ts', content: 'let x = 2', baseSha256: 's1' })
    expect(w.find('.editor-path').text()).not.toContain('●')
    await w.find('select').setValue('q')
    await flushPromises()
    expect(w.find('.editor-tree .error').text()).toBe('command not available in this build Retry')
  })

  it('keeps the typed text on a conflict, overwrites only when asked, and shows the node\'s text on Reload', async () => {
    const { mount, flushPromises } = await import('@vue/test-utils')
    const { default: EditorPane } = await import('../../components/terminal/EditorPane.vue')
    setActivePinia(createPinia())
    const bridge = new FakeBridge()
    setBridge(bridge)
    forgetEditorDoc('ed')
    let disk = { content: 'a = 1\n', sha: 's1' }
    bridge.handle('list_project_files', () => null)
    bridge.handle('watch_project_files', () => null)
    bridge.handle('read_project_file', (a) => {
      queueMicrotask(() => bridge.emit('zuvo:project-file-content', { project_id: a.projectId, path: a.path, content: disk.content, sha256: disk.sha }))
      return null
    })
    bridge.handle('write_project_file', (a) => {
      queueMicrotask(() => {
        if (a.baseSha256 !== disk.sha) bridge.emit('zuvo:project-file-write-conflict', { project_id: a.projectId, path: a.path, current_sha256: disk.sha })
        else {
          disk = { content: a.content as string, sha: `${disk.sha}+` }
          bridge.emit('zuvo:project-file-saved', { project_id: a.projectId, path: a.path, sha256: disk.sha })
        }
      })
      return null
    })
    await openFile(editorDoc('ed'), 'p', 'a.py')
    const w = mount(EditorPane, { props: { paneId: 'ed', projectId: 'p' } })
    const view = async () =>
      vi.waitFor(() => {
        const el = w.find('.cm-content')
        if (!el.exists()) throw new Error('no editor yet')
        return EditorView.findFromDOM(el.element as HTMLElement)!
      }, EDITOR_LOAD)
    const ctrlS = async (v: EditorView) => {
      v.contentDOM.dispatchEvent(new KeyboardEvent('keydown', { key: 's', code: 'KeyS', keyCode: 83, ctrlKey: true, bubbles: true, cancelable: true }))
      await flushPromises()
    }
    const first = await view()
    disk = { content: 'a = 3\n', sha: 's-other' }
    first.dispatch({ changes: { from: 4, to: 5, insert: '2' } })
    await ctrlS(first)
    expect(w.find('.editor-error').text()).toContain(CONFLICT_TEXT)
    expect(disk.content).toBe('a = 3\n')
    expect(first.state.doc.toString()).toBe('a = 2\n')
    expect(w.find('.editor-path').text()).toContain('●')

    await w.findAll('.editor-error button').find((b) => b.text() === 'Reload')!.trigger('click')
    await flushPromises()
    await vi.waitFor(async () => expect((await view()).state.doc.toString()).toBe('a = 3\n'), EDITOR_LOAD)
    expect(w.find('.editor-error').exists()).toBe(false)
    expect(w.find('.editor-path').text()).not.toContain('●')

    const second = await view()
    second.dispatch({ changes: { from: 4, to: 5, insert: '4' } })
    disk = { content: 'a = 5\n', sha: 's-newer' }
    await ctrlS(second)
    await w.findAll('.editor-error button').find((b) => b.text() === 'Overwrite')!.trigger('click')
    await flushPromises()
    expect(disk.content).toBe('a = 4\n')
    expect(w.find('.editor-path').text()).not.toContain('●')
    w.unmount()
  })
})

describe('project file watching', () => {
  it('watches a project once for several views, calls back once per burst, and unwatches with the last view', async () => {
    vi.useFakeTimers()
    try {
      setActivePinia(createPinia())
      const bridge = new FakeBridge().handle('watch_project_files', () => null).handle('unwatch_project_files', () => null)
      setBridge(bridge)
      const a = vi.fn()
      const b = vi.fn()
      const stopA = watchProjectFiles('p', a)
      const stopB = watchProjectFiles('p', b)
      for (let i = 0; i < 3; i++) {
        bridge.emit('zuvo:project-files-changed', { project_id: 'p' })
        await vi.advanceTimersByTimeAsync(100)
      }
      bridge.emit('zuvo:project-files-changed', { project_id: 'other' })
      expect(a).not.toHaveBeenCalled()
      await vi.advanceTimersByTimeAsync(250)
      expect([a.mock.calls.length, b.mock.calls.length]).toEqual([1, 1])
      stopA()
      stopA()
      expect(bridge.calls.map((c) => c.name)).toEqual(['watch_project_files'])
      stopB()
      expect(bridge.calls.map((c) => c.name)).toEqual(['watch_project_files', 'unwatch_project_files'])
      bridge.emit('zuvo:project-files-changed', { project_id: 'p' })
      await vi.advanceTimersByTimeAsync(250)
      expect(b).toHaveBeenCalledTimes(1)
    } finally {
      vi.useRealTimers()
    }
  })
})
