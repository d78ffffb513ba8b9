import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { ASSETS_CACHE, DOCS_CACHE, scopeKey, useAgentAssetsStore, useAgentDocsStore, type AgentDoc } from './agentDocs'
import { enterScope } from './scope.fake'

const P = '0b7e3c1a-0000-4000-8000-0000000000c3'
const doc = (id: string): AgentDoc => ({
  id, scope: { kind: 'project', project_id: P }, targets: [{ key: 'claude', rel_path: 'CLAUDE.md', content: '# x', enabled: true }],
  created_at: '2024-01-01T00:00:00Z', updated_at: '2024-01-01T00:00:00Z',
})

describe('agent documents and assets', () => {
  let bridge: FakeBridge

  beforeEach(async () => {
    localStorage.clear()
    setActivePinia(createPinia())
    await enterScope('lab', ['n1'])
    bridge = new FakeBridge()
    for (const name of ['agent_docs_save', 'agent_docs_discover', 'agent_docs_apply', 'agent_assets_save', 'agent_assets_discover', 'agent_assets_apply']) bridge.handle(name, () => null)
    setBridge(bridge)
  })

  it('names scopes by their key', () => {
    expect(scopeKey({ kind: 'user' })).toBe('user')
    expect(scopeKey({ kind: 'project', project_id: P })).toBe(`project:${P}`)
  })

  it('settles a save on its own document and mirrors the list', async () => {
    const s = useAgentDocsStore()
    let saved: unknown = null
    const saving = s.save(doc('d1')).then((r) => (saved = r))
    s.handle('zuvo:agent-doc-saved', { doc: doc('d2') })
    expect(saved).toBeNull()
    expect(s.pending).toEqual(['save#d1'])
    s.handle('zuvo:agent-doc-saved', { doc: doc('d1') })
    await saving
    expect(saved).toMatchObject({ ok: true })
    expect(JSON.parse(localStorage.getItem(`${DOCS_CACHE}:lab`)!).map((d: AgentDoc) => d.id)).toEqual(['d2', 'd1'])
    setActivePinia(createPinia())
    await enterScope('lab', ['n1'])
    expect(useAgentDocsStore().docs.map((d) => d.id)).toEqual(['d2', 'd1'])
  })

  it('settles discovery by scope and node, and an error fails what waits', async () => {
    const s = useAgentDocsStore()
    const user = s.discover({ kind: 'user' }, 'n1')
    const project = s.discover({ kind: 'project', project_id: P }, 'n1')
    s.handle('zuvo:agent-doc-discovered', { node_id: 'n1', scope: { kind: 'user' }, files: [{ key: 'claude' }] })
    expect(await user).toEqual({ ok: true, value: { files: [{ key: 'claude' }] } })
    expect(s.pending).toEqual([`discover#project:${P}#n1`])
    s.handle('zuvo:agent-doc-error', { message: 'no such project' })
    expect(await project).toEqual({ ok: false, error: 'no such project' })
  })

  it('applies on each node in turn and reports every node, a failing one included', async () => {
    const s = useAgentDocsStore()
    bridge.handle('agent_docs_apply', (args) => {
      const node = args.nodeId as string
      // The daemon answers after the call returned.
      setTimeout(() => {
        if (node === 'n2') s.handle('zuvo:agent-doc-error', { message: 'disk full' })
        else s.handle('zuvo:agent-doc-applied', { node_id: node, doc_id: 'd1', results: [{ key: 'claude', written: true }] })
      })
      return null
    })
    bridge.handle('agent_docs_save', () => null)
    const results = await s.apply('d1', ['n1', 'n2', 'n3'], ['claude'])
    expect(results).toEqual([
      { nodeId: 'n1', ok: true, error: undefined, results: [{ key: 'claude', written: true }] },
      { nodeId: 'n2', ok: false, error: 'disk full', results: undefined },
      { nodeId: 'n3', ok: true, error: undefined, results: [{ key: 'claude', written: true }] },
    ])
    expect(bridge.calls.filter((c) => c.name === 'agent_docs_apply').map((c) => c.args)).toEqual([
      { docId: 'd1', targets: ['claude'], nodeId: 'n1' },
      { docId: 'd1', targets: ['claude'], nodeId: 'n2' },
      { docId: 'd1', targets: ['claude'], nodeId: 'n3' },
    ])
    expect(s.applied.d1).toHaveLength(3)
  })

  it('a node whose call fails does not stop the next one', async () => {
    const s = useAgentDocsStore()
    bridge.handle('agent_docs_apply', (args) => {
      if (args.nodeId === 'bad') throw new Error('invalid node_id: nope')
      setTimeout(() => s.handle('zuvo:agent-doc-applied', { node_id: args.nodeId, doc_id: 'd1', results: [] }))
      return null
    })
    const results = await s.apply('d1', ['bad', 'n1'])
    expect(results.map((r) => [r.nodeId, r.ok, r.error])).toEqual([['bad', false, 'invalid node_id: nope'], ['n1', true, undefined]])
  })

  it('keys asset saves by scope and path, and discovery by scope', async () => {
    const a = useAgentAssetsStore()
    const saving = a.save({ kind: 'project', project_id: P }, 'skill', 'x/SKILL.md', 'body')
    const other = a.save({ kind: 'user' }, 'skill', 'x/SKILL.md', 'body')
    expect([...a.pending].sort()).toEqual([`project:${P}#x/SKILL.md`, 'user#x/SKILL.md'])
    const asset = { id: 'a1', scope: { kind: 'project', project_id: P }, kind: 'skill', rel_path: 'x/SKILL.md', content: 'body', created_at: '', updated_at: '' }
    a.handle('zuvo:agent-asset-saved', { asset })
    expect(await saving).toMatchObject({ ok: true })
    expect(a.pending).toEqual(['user#x/SKILL.md'])
    expect(JSON.parse(localStorage.getItem(`${ASSETS_CACHE}:lab`)!)).toEqual([asset])
    const discovering = a.discover({ kind: 'user' })
    a.handle('zuvo:agent-assets-discovered', { node_id: 'n9', scope: { kind: 'user' }, assets: [{ rel_path: 'y' }] })
    expect(await discovering).toEqual({ ok: true, value: { list: [{ rel_path: 'y' }] } })
    a.reset()
    expect(await other).toEqual({ ok: false, error: 'reset' })
  })
})
