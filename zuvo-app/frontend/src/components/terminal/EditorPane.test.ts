import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { setBridge } from '../../bridge'
import { FakeBridge } from '../../bridge/fake'
import { editorDoc, forgetEditorDoc } from '../../composables/terminal/editor'
import { flushDrafts, readKeptDrafts, storedDrafts, trackDraft } from '../../lib/drafts'
import { useProjectsStore } from '../../stores/projects'
import { enterScope } from '../../stores/scope.fake'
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

  // Drafts of pane-1 kept before the page was reloaded; the page's connection is "lab" on n1 and
  // n2, whose project list holds p1 (on n2) and p9 (on a node of another cluster).
  const keep = (profile: string, node: string, projectId: string) => {
    trackDraft({ profile, node, editor: 'workspace:pane-1' }, { projectId, path: 'a.txt' }, 'typed', '', 'h1')
    flushDrafts()
    readKeptDrafts()
  }
  const listProjects = () => useProjectsStore().handle('zuvo:project-list', { projects: [
    { id: 'p1', name: 'one', node_id: 'n2' }, { id: 'p9', name: 'far', node_id: 'x9' }] })

  it('opens the file of a draft kept before the page was reloaded, once the projects are known, and puts the text back on its old version', async () => {
    keep('lab', 'n2', 'p1')
    await enterScope('lab', ['n1', 'n2'])
    const w = mount(EditorPane, { props: { paneId: 'pane-1', projectId: 'p1' } })
    await flushPromises()
    expect(bridge.calls.some((c) => c.name === 'read_project_file')).toBe(false)
    listProjects()
    await flushPromises()
    const doc = editorDoc('pane-1')
    expect([doc.path, doc.content, doc.saved, doc.sha256]).toEqual(['a.txt', 'typed', 'stored text', 'h1'])
    expect(w.find('.editor-restored').text()).toContain('Unsaved changes from before the page was reloaded are back.')
    await w.find('.editor-restored button').trigger('click')
    expect(doc.content).toBe('stored text')
    w.unmount()
  })

  it.each([
    ['another profile', 'prod', 'n2', 'p1'],
    ['a project outside the list', 'lab', 'n1', 'p-gone'],
    ['a project on a node outside the cluster', 'lab', 'x9', 'p9'],
    ['a project kept for another node than its own', 'lab', 'n1', 'p1'],
  ])('restores no draft of %s', async (_, profile, node, projectId) => {
    keep(profile, node, projectId)
    await enterScope('lab', ['n1', 'n2'])
    listProjects()
    const w = mount(EditorPane, { props: { paneId: 'pane-1', projectId: 'p1' } })
    await flushPromises()
    expect([bridge.calls.some((c) => c.name === 'read_project_file'), editorDoc('pane-1').status]).toEqual([false, 'empty'])
    expect(storedDrafts()).toHaveLength(1)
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
