import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import type { ClusterStatus } from '../lib/clusterStatus'
import { linkStores } from './links'
import { byUsage, useProjectUsageStore } from './projectUsage'
import { projectDisplayName, useProjectsStore, visibleProjects, type Project } from './projects'
import { useChatsStore } from './chats'
import { useSessionsStore } from './sessions'

const project = (id: string, extra: Partial<Project> = {}): Project => ({ id, name: id.toUpperCase(), working_dir: `/w/${id}`, ...extra })

describe('projects store', () => {
  let bridge: FakeBridge
  let unlink: () => void

  beforeEach(() => {
    setActivePinia(createPinia())
    bridge = new FakeBridge()
    for (const name of ['list_os_users', 'forget_project_usage', 'delete_project']) bridge.handle(name, () => null)
    setBridge(bridge)
    unlink = linkStores()
    return () => unlink()
  })

  it('lists once while a listing is on its way, and again after it answered', async () => {
    let answer!: () => void
    bridge.handle('list_projects', () => new Promise<null>((r) => (answer = () => r(null))))
    const s = useProjectsStore()
    const a = s.refresh()
    const b = s.refresh()
    await vi.waitFor(() => expect(answer).toBeTypeOf('function'))
    answer()
    await Promise.all([a, b])
    expect(bridge.calls.filter((c) => c.name === 'list_projects')).toHaveLength(1)
    bridge.handle('list_projects', () => {
      throw new Error('not connected to daemon')
    })
    await expect(s.refresh()).rejects.toThrow('not connected to daemon')
    expect(s.lastError).toBe('not connected to daemon')
    expect(bridge.calls.filter((c) => c.name === 'list_projects')).toHaveLength(2)
  })

  it('replaces the list, upserts created and updated projects by id, and keeps users per node', () => {
    const s = useProjectsStore()
    s.handle('zuvo:project-list', { projects: [project('a'), project('b'), { id: 7 }, { name: 'no id' }] })
    s.handle('zuvo:project-created', { project: project('c') })
    s.handle('zuvo:project-updated', { project: project('a', { name: 'renamed' }) })
    s.handle('zuvo:project-updated', { project: { id: 'x' } })
    expect(s.projects.map((p) => `${p.id}:${p.name}`)).toEqual(['a:renamed', 'b:B', 'c:C'])
    s.handle('zuvo:os-user-list', { node_id: 'n1', users: [{ username: 'dev' }] })
    s.handle('zuvo:os-user-list', { node_id: 'n2', users: [] })
    expect(s.osUsersByNode).toEqual({ n1: [{ username: 'dev' }], n2: [] })
  })

  it('drops a deleted project with its sessions and its usage, once', async () => {
    const s = useProjectsStore()
    const sessions = useSessionsStore()
    const usage = useProjectUsageStore()
    usage.usage = { a: { count: 3, last_used_at_ms: 1 }, b: { count: 1, last_used_at_ms: 2 } }
    s.handle('zuvo:project-list', { projects: [project('a'), project('b')] })
    sessions.handle('zuvo:session-list', { sessions: [{ id: 's1', project_id: 'a' }, { id: 's2', project_id: 'b' }, { id: 's3' }] })
    await s.remove('a')
    s.handle('zuvo:project-deleted', { project_id: 'a' })
    expect(s.projects.map((p) => p.id)).toEqual(['b'])
    expect(sessions.sessions.map((x) => x.id)).toEqual(['s2', 's3'])
    expect(usage.usage).toEqual({ b: { count: 1, last_used_at_ms: 2 } })
    expect(bridge.calls.filter((c) => c.name === 'forget_project_usage').map((c) => c.args)).toEqual([{ projectId: 'a' }])
    // A failed deletion keeps everything.
    bridge.handle('delete_project', () => {
      throw new Error('timed out waiting for project deletion')
    })
    await expect(s.remove('b')).rejects.toThrow('timed out waiting for project deletion')
    expect(s.projects.map((p) => p.id)).toEqual(['b'])
    expect(s.lastError).toBe('timed out waiting for project deletion')
  })

  it('shows every project without peers, else those of the cluster, named with their node', () => {
    const list = [project('a'), project('b', { node_id: 'n1' }), project('c', { node_id: 'n2' }), project('d', { node_id: 'gone' })]
    expect(visibleProjects(list, null).map((p) => p.id)).toEqual(['a', 'b', 'c', 'd'])
    expect(visibleProjects(list, { node_id: 'n1', peers: [] }).map((p) => p.id)).toEqual(['a', 'b', 'c', 'd'])
    const status: ClusterStatus = { node_id: 'n1', display_name: 'desk', peers: [{ id: 'n2', address: '10.0.0.2:9178' }, { node_id: 'n3' }] }
    expect(visibleProjects(list, status).map((p) => p.id)).toEqual(['a', 'b', 'c'])
    const names = (st: ClusterStatus | null) => list.map((p) => projectDisplayName(p, st))
    expect(names(status)).toEqual(['A', 'B (desk)', 'C (10.0.0.2:9178)', 'D (gone)'])
    expect(names({ node_id: 'n1', peers: [{ id: 'n2', display_name: 'box' }] })).toEqual(['A', 'B (n1)', 'C (box)', 'D (gone)'])
    expect(names({ node_id: 'n1', display_name: 'desk', peers: [] })).toEqual(['A', 'B', 'C', 'D'])
  })
})

describe('project usage store', () => {
  let bridge: FakeBridge
  beforeEach(() => {
    setActivePinia(createPinia())
    bridge = new FakeBridge()
    setBridge(bridge)
  })

  it('loads once even when loading fails, and keeps what was recorded meanwhile', async () => {
    let answer!: (v: unknown) => void
    bridge.handle('load_project_usage', () => new Promise((r) => (answer = r)))
    bridge.handle('record_project_usage', ({ projectId }) => ({ count: 9, last_used_at_ms: 50, id: projectId }))
    const u = useProjectUsageStore()
    const a = u.load()
    const b = u.load()
    await u.record('b')
    await vi.waitFor(() => expect(answer).toBeTypeOf('function'))
    answer({ a: { count: 2, last_used_at_ms: 10 }, b: { count: 8, last_used_at_ms: 40 }, bad: 3 })
    await Promise.all([a, b])
    expect(u.usage).toEqual({ a: { count: 2, last_used_at_ms: 10 }, b: { count: 9, last_used_at_ms: 50 } })
    await u.load()
    expect(bridge.calls.filter((c) => c.name === 'load_project_usage')).toHaveLength(1)

    setActivePinia(createPinia())
    bridge.handle('load_project_usage', () => {
      throw new Error('broken file')
    })
    const v = useProjectUsageStore()
    await v.load()
    expect(v.loaded).toBe(true)
    await v.load()
    expect(bridge.calls.filter((c) => c.name === 'load_project_usage')).toHaveLength(2)
  })

  it('sorts by count, then by last use, keeping the order of the unused', () => {
    const items = ['a', 'b', 'c', 'd', 'e'].map((id) => ({ id }))
    const usage = { c: { count: 2, last_used_at_ms: 1 }, e: { count: 2, last_used_at_ms: 5 }, b: { count: 1, last_used_at_ms: 9 } }
    expect(byUsage(items, usage).map((x) => x.id)).toEqual(['e', 'c', 'b', 'a', 'd'])
  })

  it('counts a session or a chat that starts in a project, not a hidden helper session', async () => {
    let n = 0
    bridge.handle('new_session', () => `s${++n}`).handle('chat_create', () => null)
    bridge.handle('record_project_usage', ({ projectId }) => ({ count: 1, last_used_at_ms: 7, projectId }))
    const u = useProjectUsageStore()
    await useSessionsStore().createSession({ workingDir: '/w', projectId: 'p' })
    await useSessionsStore().createSession({ workingDir: '/w', projectId: 'p', hidden: true })
    await useSessionsStore().createSession({ workingDir: '/w' })
    await useChatsStore().createChat({ title: 't', provider: 'claude', model: null, workspaceKind: 'dedicated', workspaceDir: null, projectId: 'q' })
    await useChatsStore().createChat({ title: 't', provider: 'claude', model: null, workspaceKind: 'dedicated', workspaceDir: null })
    await vi.waitFor(() => expect(Object.keys(u.usage).sort()).toEqual(['p', 'q']))
    expect(bridge.calls.filter((c) => c.name === 'record_project_usage').map((c) => c.args)).toEqual([{ projectId: 'p' }, { projectId: 'q' }])
  })
})
