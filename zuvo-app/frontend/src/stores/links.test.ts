import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import type { ConnectionProfile } from '../lib/candidates'
import { PINNED_NODES_KEY } from '../lib/records'
import { useClusterStore } from './cluster'
import { useConnectionStore, type ConnectArgs } from './connection'
import { useChatsStore, useFilesStore, useGitStore, useNodeFilesStore, useNotesStore, useOpenRouterStore, useSshStore, useTeamsStore } from './domains'
import { liveWaits } from '../lib/waits'
import { linkStores } from './links'
import { useSessionsStore } from './sessions'
import { useUpdateStore } from './update'
import { useWorkspaceStore } from './workspace'

type Args = Record<string, unknown>

describe('store links', () => {
  let bridge: FakeBridge
  let profile: ConnectionProfile
  let seq = 0

  const connectCalls = () => bridge.calls.filter((c) => c.name === 'connect').map((c) => c.args)

  let unlink: () => void
  beforeAll(() => (unlink = linkStores()))
  // The links react to every store event of the page: the files after this one get none.
  afterAll(() => unlink())
  beforeEach(() => {
    vi.useFakeTimers()
    localStorage.clear()
    setActivePinia(createPinia())
    seq = 0
    profile = { name: 'home', addresses: [], token: 't', is_default: false, nodes: [{ node_id: 'n1', address: '10.0.0.1:1' }] }
    bridge = new FakeBridge()
      .handle('connect', (args: Args) => ({ address: (args.addresses as string[])[0], daemon_version: '2.1.0', platform: 'linux', connection_id: `conn-${++seq}` }))
      .handle('disconnect', () => null)
      .handle('cluster_status', () => null)
      .handle('get_profiles', () => [profile])
      .handle('save_profile', (args) => {
        profile = args.profile as ConnectionProfile
        return null
      })
    setBridge(bridge)
  })
  afterEach(() => vi.useRealTimers())

  async function connected(store = useConnectionStore(), args: ConnectArgs = { addresses: ['10.9.9.9:7777'], token: 't', profileName: null, useTls: false }) {
    const done = store.connect(args)
    await vi.advanceTimersByTimeAsync(750)
    return done
  }

  it('links once: a second link adds no second reaction', () => {
    expect(linkStores()).toBe(linkStores())
    const reset = vi.spyOn(useClusterStore(), 'reset')
    void useConnectionStore().connect({ addresses: ['a:1'], token: 't', profileName: null, useTls: false })
    expect(reset).toHaveBeenCalledTimes(1)
  })

  it('a link reported gone clears the sessions and chats, one being closed keeps them; both stop the cluster and the update check', async () => {
    const store = useConnectionStore()
    await connected(store)
    const sessions = useSessionsStore()
    sessions.handle('zuvo:session-list', { sessions: [{ id: 's' }] })
    useChatsStore().last['zuvo:chat-list'] = []
    useClusterStore().status = { node_id: 'n1' }
    const facts = () => [sessions.sessions.length, Object.keys(useChatsStore().last).length, useClusterStore().status, useUpdateStore().autoCheck]
    expect(facts()).toEqual([1, 1, { node_id: 'n1' }, true])
    await store.disconnect()
    expect(facts()).toEqual([1, 1, null, false])
    await connected(store)
    useClusterStore().status = { node_id: 'n1' }
    store.handle('zuvo:disconnected', { reason: 'gone', category: 'io' })
    expect(facts()).toEqual([0, 0, null, false])
  })

  it.each([
    ['a short gap', 5000, true],
    ['a long gap with a live link', 12000, true],
    ['a long gap with a dead link', 12000, false],
  ])('after %s the shown sessions are recovered only while the link is up', async (_, gap, alive) => {
    const store = useConnectionStore()
    await connected(store)
    for (const c of ['subscribe_output', 'attach_session', 'claim_session', 'list_sessions', 'get_session_history']) bridge.handle(c, () => null)
    bridge.handle('probe_connection', () => alive)
    const sessions = useSessionsStore()
    sessions.handle('zuvo:session-list', { sessions: [{ id: 's', mode: 'pty', claim_id: 'conn-1' }] })
    sessions.handle('zuvo:output', { session_id: 's', seq: 41, data: 'x' })
    useWorkspaceStore().switchTab('s')
    await vi.advanceTimersByTimeAsync(0)
    const since = bridge.calls.length
    await store.resume(gap)
    const after = bridge.calls.slice(since).filter((c) => c.name === 'subscribe_output' || c.name === 'attach_session')
    expect(after).toEqual(alive ? [
      { name: 'subscribe_output', args: { sessionId: 's', fromSeq: 41 } },
      { name: 'attach_session', args: { sessionId: 's' } },
    ] : [])
  })

  it('reconnects to the restarted daemon after 3 s with its address first', async () => {
    const store = useConnectionStore()
    await connected(store, { addresses: ['a:1', 'b:1'], token: 't', profileName: null, useTls: false })
    store.handle('zuvo:daemon-update-ack', { ok: true, node_id: null })
    expect(store.pendingRestartAddress).toBe('a:1')
    store.handle('zuvo:disconnected', { reason: 'restart', category: 'io' })
    expect(store.error).toBe('Daemon restarted, reconnecting…')
    await vi.advanceTimersByTimeAsync(2999)
    expect(connectCalls().length).toBe(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(connectCalls()[1].addresses).toEqual(['a:1', 'b:1'])
  })

  it.each([
    ['the connected node', { ok: true, node_id: 'n1' }, 'a:1'],
    ['another node', { ok: true, node_id: 'n2' }, null],
    ['a failed update', { ok: false, node_id: null }, null],
  ])('an update acknowledged for %s expects a restart only of the connected daemon', async (_, ack, expected) => {
    const store = useConnectionStore()
    await connected(store, { addresses: ['a:1'], token: 't', profileName: null, useTls: false })
    useClusterStore().status = { node_id: 'n1' }
    store.handle('zuvo:daemon-update-ack', ack)
    expect(store.pendingRestartAddress).toBe(expected)
  })

  it('an adoption that restarts the connected daemon expects the restart; the cluster token joins the profile', async () => {
    bridge.handle('get_cluster_config', () => null)
    const connection = useConnectionStore()
    await connection.loadProfiles()
    const done = connection.connectProfile(profile)
    await vi.advanceTimersByTimeAsync(750)
    await done
    const cluster = useClusterStore()
    cluster.handle('zuvo:cluster-action-ack', { action: 'adopt_node', ok: true, message: 'adopted; restarting' })
    expect(connection.pendingRestartAddress).toBe('10.0.0.1:1')
    cluster.handle('zuvo:cluster-config', { config: { cluster_token: 'ct' } })
    // The user's own token stays beside the cluster token.
    expect(connection.profiles[0]).toMatchObject({ token: 't', cluster_token: 'ct' })
    expect(bridge.calls.filter((c) => c.name === 'save_profile').at(-1)?.args).toMatchObject({ profile: { name: 'home', token: 't', cluster_token: 'ct' } })
    cluster.reset()
  })

  it('keeps the peers of the last status when a lone status follows, and the profile keeps its nodes', async () => {
    const status = (peers: unknown[]) => ({ cluster: { node_id: 'n1', display_name: 'one', addresses: ['127.0.0.1:1', '10.0.0.1:1'], peers } })
    const peer = { node_id: 'n2', display_name: 'two', address: '10.0.0.2:1', connected: true, tunnel_endpoint_id: 'e2' }
    const connection = useConnectionStore()
    await connection.loadProfiles()
    const done = connection.connectProfile(profile)
    await vi.advanceTimersByTimeAsync(750)
    await done
    const cluster = useClusterStore()
    cluster.handle('zuvo:cluster-status', status([peer]))
    await vi.advanceTimersByTimeAsync(0)
    expect(profile.nodes).toEqual([
      { node_id: 'n1', display_name: 'one', address: '10.0.0.1:1', addresses: ['10.0.0.1:1'], peer_endpoint_id: null, peer_relay_url: null },
      { node_id: 'n2', display_name: 'two', address: '10.0.0.2:1', addresses: [], peer_endpoint_id: 'e2', peer_relay_url: null },
    ])
    expect(JSON.parse(localStorage.getItem(PINNED_NODES_KEY)!)).toEqual({ home: 'n1' })
    const saves = () => bridge.calls.filter((c) => c.name === 'save_profile').length
    expect(saves()).toBe(1)

    cluster.handle('zuvo:cluster-status', status([]))
    await vi.advanceTimersByTimeAsync(0)
    expect(cluster.peersCarriedOver).toBe(true)
    expect(cluster.status?.peers).toEqual([{ ...peer, connected: false }])
    expect(cluster.isNodeOnline('n2')).toBe(true)
    expect(cluster.isNodeOnline('n9')).toBe(false)
    expect(profile.nodes?.length).toBe(2)
    expect(saves()).toBe(1)

    cluster.handle('zuvo:cluster-status', status([{ ...peer, connected: false }]))
    expect(cluster.peersCarriedOver).toBe(false)
    expect(cluster.isNodeOnline('n2')).toBe(false)
  })

  it.each([
    ['closed by the user', (store: ReturnType<typeof useConnectionStore>) => store.disconnect()],
    ['reported gone', (store: ReturnType<typeof useConnectionStore>) => store.handle('zuvo:disconnected', { reason: 'connection lost', category: 'socket_error' })],
    ['ended by a restarting daemon', (store: ReturnType<typeof useConnectionStore>) => {
      store.handle('zuvo:daemon-update-ack', { ok: true, node_id: null })
      store.handle('zuvo:disconnected', { reason: 'connection closed', category: 'server_close' })
    }],
    ['found dead after a suspend', (store: ReturnType<typeof useConnectionStore>) => store.resume(12000)],
  ])('a link %s ends every wait on it at once, each saying it was disconnected', async (_, end) => {
    const store = useConnectionStore()
    await connected(store)
    for (const c of ['ssh_connect', 'fs_write_text', 'git_commit']) bridge.handle(c, () => null)
    bridge.handle('probe_connection', () => false)
    const outcomes: Record<string, unknown> = {}
    const ssh = useSshStore().connect('c1').then((r) => (outcomes.ssh = r.error))
    const write = useNodeFilesStore().write('n', '/srv/a.txt', 'text', 'sha').then((r) => (outcomes.write = !r.ok && r.error))
    const commit = useGitStore().commit('p1', 'msg').catch((e: Error) => (outcomes.commit = e.message))
    await vi.advanceTimersByTimeAsync(0)
    expect(liveWaits()).toBe(3)
    await end(store)
    await vi.advanceTimersByTimeAsync(0)
    await Promise.all([ssh, write, commit])
    expect(outcomes).toEqual({ ssh: 'disconnected', write: 'disconnected', commit: 'disconnected during git action' })
    expect(liveWaits()).toBe(0)
  })

  // Waits a view shows as a mark (loading, pending) end too: at their deadline or at a drop.
  const marks: Array<[string, () => unknown, () => boolean, number]> = [
    ['the OpenRouter settings', () => useOpenRouterStore().load(), () => useOpenRouterStore().loading, 30000],
    ['the notes listing', () => useNotesStore().load(), () => useNotesStore().listing, 30000],
    ['a notes action', () => useNotesStore().createFolder('x'), () => useNotesStore().pendingActions.length > 0, 30000],
    ['the cluster status', () => useClusterStore().refresh(), () => useClusterStore().refreshing, 30000],
    ['a cluster action', () => useClusterStore().triggerSync(), () => 'trigger_sync' in useClusterStore().pendingActions, 60000],
    ['the agent models', () => useTeamsStore().loadModels(null), () => useTeamsStore().modelsLoading, 30000],
  ]
  it.each(marks.flatMap(([name, start, pending, ms]) => [[name, 'its deadline', start, pending, ms], [name, 'a drop', start, pending, ms]] as const))(
    '%s ends at %s', async (_, how, start, pending, ms) => {
      const store = useConnectionStore()
      await connected(store)
      for (const c of ['get_openrouter_settings', 'list_notes', 'create_folder', 'trigger_sync', 'list_agent_models']) bridge.handle(c, () => null)
      void Promise.resolve(start()).catch(() => {})
      await vi.advanceTimersByTimeAsync(0)
      expect(pending()).toBe(true)
      if (how === 'a drop') store.handle('zuvo:disconnected', { reason: 'lost', category: 'io' })
      else await vi.advanceTimersByTimeAsync(ms - 1)
      expect(pending()).toBe(how !== 'a drop')
      await vi.advanceTimersByTimeAsync(1)
      expect(pending()).toBe(false)
    })

  it('after a reconnect each store asks again for what its views showed', async () => {
    const store = useConnectionStore()
    await connected(store)
    for (const c of ['list_notes', 'git_status', 'fs_list', 'list_project_files', 'ssh_list', 'ssh_list_credentials', 'chat_list'])
      bridge.handle(c, () => null)
    // What the views showed before the drop.
    useNodeFilesStore().handle('zuvo:fs-list', { node_id: 'n', path: '/srv', entries: [] })
    useFilesStore().handle('zuvo:project-file-list', { project_id: 'p1', path: 'src', entries: [] })
    useGitStore().handle('zuvo:git-status', { project_id: 'p1', status: { branch: 'main', files: [] } })
    await useSshStore().load()
    await useChatsStore().refresh().catch(() => {})
    await useNotesStore().load()
    useNotesStore().handle('zuvo:note-list', { entries: [], vault_dir: '/v' })
    store.handle('zuvo:disconnected', { reason: 'lost', category: 'io' })
    const since = bridge.calls.length
    await vi.advanceTimersByTimeAsync(500)
    expect(store.connected).toBe(true)
    await vi.advanceTimersByTimeAsync(0)
    const asked = bridge.calls.slice(since).map((c) => `${c.name} ${JSON.stringify(c.args ?? {})}`)
    for (const expected of [
      'fs_list {"path":"/srv","nodeId":"n"}',
      'list_project_files {"projectId":"p1","path":"src"}',
      'git_status {"projectId":"p1"}',
      'ssh_list {"nodeId":null}',
      'list_notes {"nodeId":null}',
      'chat_list {}',
    ]) expect(asked).toContain(expected)
  })

  it('a reconnect asks again only for the lists this app\'s stores were asked for, not another app\'s', async () => {
    for (const c of ['ssh_list', 'ssh_list_credentials', 'chat_list']) bridge.handle(c, () => null)
    await useSshStore().load()
    await useChatsStore().refresh().catch(() => {})
    // Another app on the same page: its stores never listed anything.
    setActivePinia(createPinia())
    const since = bridge.calls.length
    await connected()
    await vi.advanceTimersByTimeAsync(0)
    expect(bridge.calls.slice(since).map((c) => c.name).filter((n) => n === 'ssh_list' || n === 'chat_list')).toEqual([])
  })

  it('gives the sessions store the leader and worker sessions that come with team events', () => {
    const teams = useTeamsStore()
    const team = { id: 't1', name: 'crew', leader_session_id: 's1', updated_at: '2026-01-01T00:00:00Z' }
    teams.handle('zuvo:team-created', { team, leader_session: { id: 's1', mode: 'sdk', name: 'lead' } })
    teams.handle('zuvo:worker-spawned', { team: { ...team, worker_session_ids: ['s2'] }, worker_session: { id: 's2', mode: 'sdk' } })
    expect([useSessionsStore().find('s1')?.name, useSessionsStore().find('s2')?.mode]).toEqual(['lead', 'sdk'])
  })
})
