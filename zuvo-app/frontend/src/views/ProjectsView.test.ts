import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { onSignal } from '../lib/bus'
import { answerQuestions } from '../lib/confirm.fake'
import { useClusterStore } from '../stores/cluster'
import { useProjectsStore } from '../stores/projects'
import ProjectsView from './ProjectsView.vue'

const project = (id: string, name: string, node_id: string | null = null) => ({ id, name, working_dir: `/srv/${name}`, node_id })

describe('projects view', () => {
  let bridge: FakeBridge
  beforeEach(() => {
    setActivePinia(createPinia())
    bridge = new FakeBridge()
    setBridge(bridge)
    bridge.handle('load_project_usage', () => ({ b: { count: 5, last_used_at_ms: 1 }, c: { count: 5, last_used_at_ms: 9 } }))
    bridge.handle('delete_project', () => null).handle('forget_project_usage', () => null)
  })

  const mountView = async () => {
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:any(.*)', component: { template: '<div />' } }] })
    const w = mount(ProjectsView, { global: { plugins: [router] } })
    await flushPromises()
    return Object.assign(w, { router })
  }

  it('starts a design chat of a project: the chats view is opened and asked for it', async () => {
    useProjectsStore().handle('zuvo:project-list', { projects: [project('a', 'api')] })
    const w = await mountView()
    await w.find('[data-project="a"] button[aria-label="New design chat"]').trigger('click')
    await flushPromises()
    expect(w.router.currentRoute.value.path).toBe('/chats')
    const asked: unknown[] = []
    const off = onSignal('open-new-chat', (d) => asked.push(d))
    await flushPromises()
    expect(asked).toEqual([{ workspaceKind: 'design', projectId: 'a' }])
    off()
  })

  it('lists the visible projects most used first, named with their node, and deletes one only when confirmed', async () => {
    useClusterStore().status = { node_id: 'n1', display_name: 'desk', peers: [{ id: 'n2', display_name: 'box' }] }
    useProjectsStore().handle('zuvo:project-list', { projects: [project('a', 'api'), project('b', 'web', 'n2'), project('c', 'docs', 'n1'), project('d', 'far', 'n9')] })
    const w = await mountView()
    expect(w.findAll('.project-name').map((b) => b.text())).toEqual(['docs (desk)', 'web (box)', 'api'])

    let answer = false
    const { asked, stop } = answerQuestions(() => answer)
    const remove = () => w.find('[data-project="b"] button[aria-label="Delete…"]').trigger('click')
    await remove()
    await flushPromises()
    expect(bridge.calls.some((c) => c.name === 'delete_project')).toBe(false)
    answer = true
    await remove()
    await flushPromises()
    expect(asked).toEqual(Array(2).fill('Delete the project "web"? Its files stay on the node.'))
    expect(bridge.calls.filter((c) => c.name === 'delete_project').map((c) => c.args)).toEqual([{ projectId: 'b' }])
    expect(w.findAll('.project-name').map((b) => b.text())).toEqual(['docs (desk)', 'api'])
    stop()
    w.unmount()
  })
})
