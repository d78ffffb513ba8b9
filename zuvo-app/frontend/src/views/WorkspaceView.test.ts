import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { useConnectionStore } from '../stores/connection'
import { useProjectsStore } from '../stores/domains'
import { useSessionsStore } from '../stores/sessions'
import WorkspaceView from './WorkspaceView.vue'

describe('workspace "New terminal"', () => {
  let bridge: FakeBridge
  beforeEach(() => {
    localStorage.clear()
    setActivePinia(createPinia())
    bridge = new FakeBridge()
    for (const c of ['list_sessions', 'subscribe_output', 'attach_session', 'load_project_command_usage', 'load_project_runners', 'list_project_files', 'watch_project_files', 'unwatch_project_files']) bridge.handle(c, () => null)
    bridge.handle('new_session', () => 'new-1')
    setBridge(bridge)
    useConnectionStore().connected = true
  })

  const mountView = async () => {
    const w = mount(WorkspaceView, { global: { stubs: { PaneTree: true, RunPanel: true } } })
    await flushPromises()
    return w
  }

  it('starts a terminal in the home folder when there are no projects at all', async () => {
    const w = await mountView()
    await w.find('button.ws-new').trigger('click')
    await flushPromises()
    expect(bridge.calls.find((c) => c.name === 'new_session')?.args).toMatchObject({ workingDir: '~', mode: 'pty', projectId: null })
    expect(w.find('form.new-session').exists()).toBe(false)
  })

  it('asks with the dialog when projects exist but nothing is active', async () => {
    useProjectsStore().handle('zuvo:project-list', { projects: [{ id: 'p', name: 'web', working_dir: '/w' }] })
    const w = await mountView()
    await w.find('button.ws-new').trigger('click')
    await flushPromises()
    expect(bridge.calls.some((c) => c.name === 'new_session')).toBe(false)
    // The dialog's code loads when it is first asked for.
    await vi.waitFor(() => expect(w.find('form.new-session').exists()).toBe(true))
  })

  it('has one primary action, and the pane tools are named icon buttons', async () => {
    const w = await mountView()
    const quiet = ['secondary', 'quiet', 'btn-icon', 'link']
    expect(w.findAll('button').filter((b) => !quiet.some((c) => b.classes().includes(c))).map((b) => b.text())).toEqual(['New terminal'])
    const tools = w.findAll('[role="toolbar"] button')
    expect(tools.map((b) => [b.attributes('aria-label'), b.classes('btn-icon'), b.find('svg').exists()])).toEqual(
      ['Split right', 'Split down', 'Balance', 'Close pane', 'Hide files', 'Editor', 'Hide run panel', 'Git'].map((l) => [l, true, true]))
    await tools[6].trigger('click')
    expect([tools[6].attributes('aria-label'), tools[6].attributes('aria-pressed')]).toEqual(['Run panel', 'false'])
  })

  it("shows the files of the active group's project beside the panes, and hides them on request", async () => {
    useProjectsStore().handle('zuvo:project-list', { projects: [{ id: 'p', name: 'web' }, { id: 'q', name: 'api' }] })
    const w = await mountView()
    // No session anywhere: the first project listed.
    expect(w.find('.file-explorer').attributes('data-project')).toBe('p')
    useSessionsStore().handle('zuvo:session-list', { sessions: [{ id: 's1', name: 'one', project_id: 'q', working_dir: '/q' }] })
    await flushPromises()
    expect(w.find('.file-explorer').attributes('data-project')).toBe('q')
    expect(bridge.calls.filter((c) => c.name === 'list_project_files').map((c) => c.args.projectId)).toEqual(['p', 'q'])
    await w.find('[aria-label="Hide files"]').trigger('click')
    expect(w.find('.file-explorer').exists()).toBe(false)
  })
})
