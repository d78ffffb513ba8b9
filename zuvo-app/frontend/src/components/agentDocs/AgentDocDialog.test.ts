import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, describe, expect, it } from 'vitest'
import { setBridge } from '../../bridge'
import { FakeBridge } from '../../bridge/fake'
import { useProjectsStore } from '../../stores/projects'
import type { AgentDoc } from '../../stores/agentDocs'
import AgentDocDialog from './AgentDocDialog.vue'

enableAutoUnmount(afterEach)

const SHOP = '0b7f1c2e-3d4a-4b5c-8d6e-7f8091a2b3c4'
const GONE = 'aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee'

describe('agent document form', () => {
  it('offers the known projects by name, keeps an unknown one by its id, and refuses a project scope without one', async () => {
    setActivePinia(createPinia())
    const bridge = new FakeBridge()
    bridge.handle('list_projects', () => null).handle('agent_docs_save', () => null)
    setBridge(bridge)
    useProjectsStore().handle('zuvo:project-list', { projects: [{ id: SHOP, name: 'Shop' }, { id: 'p2', name: 'Api' }] })
    const doc: AgentDoc = { id: 'd1', scope: { kind: 'project', project_id: GONE }, targets: [{ key: 'claude', rel_path: 'CLAUDE.md', content: '', enabled: true }], created_at: 'x', updated_at: 'x' }
    const w = mount(AgentDocDialog, { props: { doc }, attachTo: document.body })
    await flushPromises()
    const select = () => document.querySelector('.doc-form select[name="projectId"]') as HTMLSelectElement
    expect([...select().options].map((o) => [o.value, o.text])).toEqual([['', 'Choose a project…'], ['p2', 'Api'], [SHOP, 'Shop'], [GONE, 'Unknown project (aaaaaaaa)']])
    expect(select().value).toBe(GONE)
    const submit = async () => {
      ;(document.querySelector('form.doc-form') as HTMLFormElement).dispatchEvent(new Event('submit'))
      await flushPromises()
    }
    select().value = ''
    select().dispatchEvent(new Event('change'))
    await submit()
    expect(document.querySelector('.doc-form [role="alert"]')?.textContent).toBe('Choose the project.')
    select().value = SHOP
    select().dispatchEvent(new Event('change'))
    await submit()
    expect(bridge.calls.filter((c) => c.name === 'agent_docs_save').map((c) => (c.args as { doc: AgentDoc }).doc.scope)).toEqual([{ kind: 'project', project_id: SHOP }])
    w.unmount()
  })
})
