import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { setBridge } from '../../bridge'
import { FakeBridge } from '../../bridge/fake'
import { editorDoc, forgetEditorDoc } from '../../composables/terminal/editor'
import EditorPane from './EditorPane.vue'

describe('workspace editor pane', () => {
  let bridge: FakeBridge
  beforeEach(() => {
    setActivePinia(createPinia())
    localStorage.clear()
    forgetEditorDoc('pane-1')
    bridge = new FakeBridge()
    for (const name of ['list_project_files', 'watch_project_files', 'unwatch_project_files']) bridge.handle(name, () => null)
    bridge.handle('read_project_file', (args) => {
      const a = args as { projectId: string; path: string }
      const content = a.path === 'pic.png' ? null : 'stored text'
      queueMicrotask(() => bridge.emit(content === null ? 'zuvo:project-file-error' : 'zuvo:project-file-content', content === null
        ? { project_id: a.projectId, path: a.path, message: 'stream did not contain valid UTF-8' }
        : { project_id: a.projectId, path: a.path, content, sha256: 'h2' }))
      return null
    })
    setBridge(bridge)
  })

  it('opens the file of a draft kept before the page was reloaded and puts the text back on its old version', async () => {
    localStorage.setItem('zuvo:draft:workspace:pane-1', JSON.stringify({ file: { projectId: 'p1', path: 'a.txt' }, text: 'typed', base: 'h1', at: 1 }))
    const w = mount(EditorPane, { props: { paneId: 'pane-1', projectId: 'p1' } })
    await flushPromises()
    const doc = editorDoc('pane-1')
    expect([doc.path, doc.content, doc.saved, doc.sha256]).toEqual(['a.txt', 'typed', 'stored text', 'h1'])
    expect(w.find('.editor-restored').text()).toContain('Unsaved changes from before the page was reloaded are back.')
    await w.find('.editor-restored button').trigger('click')
    expect(doc.content).toBe('stored text')
    w.unmount()
  })

  it('shows a file that is not UTF-8 text as binary, not as the decoding error', async () => {
    const w = mount(EditorPane, { props: { paneId: 'pane-1', projectId: 'p1' } })
    await flushPromises()
    bridge.handle('read_project_file_binary', () => null)
    const { openFile } = await import('../../composables/terminal/editor')
    await openFile(editorDoc('pane-1'), 'p1', 'pic.png')
    await flushPromises()
    expect(editorDoc('pane-1').status).toBe('binary')
    expect(w.find('[data-testid="binary-file"]').exists()).toBe(true)
    expect(w.text()).not.toContain('UTF-8')
    w.unmount()
  })
})
