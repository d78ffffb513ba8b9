import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { useAgentDocsStore } from '../stores/agentDocs'
import { useClusterStore } from '../stores/cluster'
import AgentDocsView from './AgentDocsView.vue'

const UP = '11111111-2222-4333-8444-555555555555'
const DOWN = '99999999-8888-4777-8666-555555555555'
const doc = { id: 'd1', scope: { kind: 'user' }, targets: [{ key: 'claude', rel_path: 'CLAUDE.md', content: 'Be brief.', enabled: true }], created_at: 'x', updated_at: 'x' }

describe('agent docs view', () => {
  let bridge: FakeBridge
  beforeEach(() => {
    localStorage.clear()
    setActivePinia(createPinia())
    bridge = new FakeBridge().handle('agent_docs_apply', (a) => {
      queueMicrotask(() => useAgentDocsStore().handle('zuvo:agent-doc-applied', { doc_id: a.docId, node_id: a.nodeId, results: [{ rel_path: 'CLAUDE.md', written: true }] }))
      return null
    })
    setBridge(bridge)
    useClusterStore().applyStatus({
      node_id: 'n0', display_name: 'alpha',
      peers: [
        { id: UP, display_name: 'beta', connected: true },
        { id: DOWN, display_name: 'gamma', connected: false, last_heartbeat: null },
      ],
    })
    useAgentDocsStore().handle('zuvo:agent-docs', { docs: [doc] })
  })

  it('offers only online nodes to apply to, shows an offline one disabled with the reason, and never sends to it', async () => {
    const w = mount(AgentDocsView)
    await flushPromises()
    const box = (id: string) => w.find(`input[name="node-${id}"]`)
    expect(box('connected').attributes('disabled')).toBeUndefined()
    expect(box(UP).attributes('disabled')).toBeUndefined()
    expect(box(DOWN).attributes('disabled')).toBeDefined()
    expect(box(DOWN).element.closest('label')!.textContent).toContain('gamma (offline: not connected to the cluster, last heard never)')

    await box(UP).setValue(true)
    await w.find(`[data-doc="d1"] button[aria-label="Apply"]`).trigger('click')
    await flushPromises()
    expect(bridge.calls.filter((c) => c.name === 'agent_docs_apply').map((c) => c.args.nodeId)).toEqual([null, UP])

    // A node chosen while online that then goes offline is left out; with only it chosen,
    // nothing is sent and the view says why.
    await box('connected').setValue(false)
    useClusterStore().applyStatus({ node_id: 'n0', display_name: 'alpha', peers: [{ id: UP, display_name: 'beta', connected: false }, { id: DOWN, connected: false }] })
    await flushPromises()
    expect(box(UP).attributes('disabled')).toBeDefined()
    await w.find(`[data-doc="d1"] button[aria-label="Apply"]`).trigger('click')
    await flushPromises()
    expect(bridge.calls.filter((c) => c.name === 'agent_docs_apply')).toHaveLength(2)
    expect(w.text()).toContain('None of the chosen nodes is online.')
    w.unmount()
  })
})
