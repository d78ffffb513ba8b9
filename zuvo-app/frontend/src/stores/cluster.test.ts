import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { onStoreEvent } from '../lib/storeEvents'
import { useClusterStore, type ClusterStatus } from './cluster'
import { useToastsStore } from './toasts'

describe('cluster store', () => {
  let bridge: FakeBridge

  beforeEach(() => {
    vi.useFakeTimers()
    localStorage.clear()
    setActivePinia(createPinia())
    bridge = new FakeBridge().handle('cluster_status', () => null)
    setBridge(bridge)
  })
  afterEach(() => vi.useRealTimers())

  const status = (peers: unknown[]) => ({ cluster: { node_id: 'n1', display_name: 'one', addresses: ['127.0.0.1:1', '10.0.0.1:1'], peers } })
  const peer = { node_id: 'n2', display_name: 'two', address: '10.0.0.2:1', connected: true, tunnel_endpoint_id: 'e2' }

  it('shares an outstanding refresh and applies the status no earlier than 750 ms after it', async () => {
    const cluster = useClusterStore()
    void cluster.refresh()
    void cluster.refresh()
    expect(bridge.calls.filter((c) => c.name === 'cluster_status').length).toBe(1)
    vi.advanceTimersByTime(200)
    cluster.handle('zuvo:cluster-status', status([]))
    expect(cluster.lastLatencyMs).toBe(200)
    expect(cluster.status).toBeNull()
    vi.advanceTimersByTime(550)
    expect(cluster.status?.node_id).toBe('n1')
    expect(cluster.refreshing).toBe(false)
  })

  it('announces each applied status, the configured token and an adoption that restarts the daemon', async () => {
    const heard: unknown[] = []
    const offs = [
      onStoreEvent('cluster:status', (s) => heard.push(['status', s.peers?.length])),
      onStoreEvent('cluster:token', (t) => heard.push(['token', t])),
      onStoreEvent('cluster:restart-expected', () => heard.push(['restart'])),
    ]
    try {
      bridge.handle('get_cluster_config', () => null)
      const cluster = useClusterStore()
      cluster.handle('zuvo:cluster-status', status([peer]))
      cluster.handle('zuvo:cluster-status', status([]))
      cluster.handle('zuvo:cluster-config', { config: { cluster_token: 'ct' } })
      cluster.handle('zuvo:cluster-action-ack', { action: 'adopt_node', ok: true, message: 'adopted' })
      cluster.handle('zuvo:cluster-action-ack', { action: 'adopt_node', ok: false, message: 'restart failed' })
      cluster.handle('zuvo:cluster-action-ack', { action: 'adopt_node', ok: true, message: 'adopted; restarting' })
      expect(heard).toEqual([['status', 1], ['status', 1], ['token', 'ct'], ['restart']])
      expect(cluster.peersCarriedOver).toBe(true)
      cluster.reset()
    } finally {
      offs.forEach((off) => off())
    }
  })

  it('toasts an acknowledgement and refreshes after it', () => {
    const cluster = useClusterStore()
    cluster.handle('zuvo:cluster-action-ack', { action: 'trigger_sync', ok: false, message: 'busy' })
    cluster.handle('zuvo:cluster-action-ack', { action: 'rename_node', ok: true, message: 'done' })
    expect(useToastsStore().items.map((t) => t.text)).toEqual(['Trigger sync failed: busy', 'Rename node: done'])
    expect(bridge.calls.filter((c) => c.name === 'cluster_status').length).toBe(1)
  })

  it('reads keyboard overrides from the cluster configuration', () => {
    const cluster = useClusterStore()
    expect(cluster.keyboardShortcuts).toEqual({})
    cluster.handle('zuvo:cluster-config', { config: { keyboard_shortcuts: { 'nav-tasks': 'Mod+J' } } })
    expect(cluster.keyboardShortcuts).toEqual({ 'nav-tasks': 'Mod+J' })
  })

  it('after an adoption polls the status every 3 s until a new peer is connected, and stops after 90 s otherwise', async () => {
    bridge.handle('adopt_node', () => null).handle('get_cluster_config', () => null)
    const cluster = useClusterStore()
    cluster.applyStatus(status([peer]).cluster as ClusterStatus)
    const statusCalls = () => bridge.calls.filter((c) => c.name === 'cluster_status').length
    await cluster.adoptNode({ remoteIp: '10.0.0.3', remotePort: 9178, remoteToken: 'x', ourPeers: [] })
    cluster.handle('zuvo:cluster-action-ack', { action: 'adopt_node', ok: true, message: 'adopted; restarting remote' })
    await vi.advanceTimersByTimeAsync(750)
    expect(cluster.adoptResult).toEqual({ ok: true, message: 'adopted; restarting remote' })
    expect(bridge.calls.some((c) => c.name === 'get_cluster_config')).toBe(true)
    expect(useToastsStore().items).toEqual([])
    const afterAck = statusCalls()
    await vi.advanceTimersByTimeAsync(3000)
    expect(statusCalls()).toBe(afterAck + 1)
    cluster.applyStatus(status([peer, { ...peer, node_id: 'n3', connected: false }]).cluster as ClusterStatus)
    await vi.advanceTimersByTimeAsync(3000)
    expect(statusCalls()).toBe(afterAck + 2)
    cluster.applyStatus(status([peer, { ...peer, node_id: 'n3', connected: true }]).cluster as ClusterStatus)
    await vi.advanceTimersByTimeAsync(3000)
    expect(cluster.adoptPolling).toBe(false)
    await vi.advanceTimersByTimeAsync(30000)
    expect(statusCalls()).toBe(afterAck + 2)

    cluster.pollAfterAdopt()
    await vi.advanceTimersByTimeAsync(90000)
    expect(statusCalls()).toBe(afterAck + 2 + 29)
    expect(cluster.adoptPolling).toBe(false)
  })

  it('keeps a failed adoption as its result without polling', async () => {
    bridge.handle('adopt_node', () => {
      throw new Error('command not available in this build')
    })
    const cluster = useClusterStore()
    await cluster.adoptNode({ remoteIp: '10.0.0.3', remotePort: 9178, remoteToken: 'x', ourPeers: [] })
    expect(cluster.adoptResult).toEqual({ ok: false, message: 'command not available in this build' })
    expect(cluster.adoptPolling).toBe(false)
  })

  it('names peers by the daemon\'s id and keeps one history sample per node and time', () => {
    const cluster = useClusterStore()
    const metrics = (at: number, cpu: number) => ({ current: { at, cpu_pct: cpu }, avg_cpu_pct: cpu })
    const report = (at: number) => ({ node_id: 'n1', metrics: metrics(at, at), peers: [{ id: 'n2', address: 'a', metrics: metrics(at, at * 2) }] })
    cluster.applyStatus(report(1) as ClusterStatus)
    cluster.applyStatus(report(1) as ClusterStatus)
    cluster.applyStatus(report(2) as ClusterStatus)
    expect(cluster.status?.peers?.[0].node_id).toBe('n2')
    expect(cluster.nodeIds()).toEqual(['n1', 'n2'])
    expect(cluster.history.n1.map((s) => s.cpu_pct)).toEqual([1, 2])
    expect(cluster.history.n2.map((s) => s.cpu_pct)).toEqual([2, 4])
    // A full history drops its oldest sample for each new one.
    for (let at = 3; at <= 365; at++) cluster.applyStatus(report(at) as ClusterStatus)
    expect(cluster.history.n1.length).toBe(360)
    expect([cluster.history.n1[0].at, cluster.history.n1.at(-1)?.at]).toEqual([6, 365])
  })

  it('updates every node and shows success only for the nodes that answered', async () => {
    bridge.handle('cluster_update_all_from_url', () => null)
    const cluster = useClusterStore()
    cluster.applyStatus({ node_id: 'n1', peers: [{ node_id: 'n2' }, { node_id: 'n3' }] } as ClusterStatus)
    await cluster.updateAll('https://u/manifest.json', null)
    expect(bridge.calls.at(-1)).toEqual({ name: 'cluster_update_all_from_url', args: { manifestUrl: 'https://u/manifest.json', token: null, refreshArtifacts: true } })
    cluster.handle('zuvo:cluster-action-ack', { action: 'update_node_daemon', node_id: 'n2', ok: true, message: 'updated to 1.5.0' })
    cluster.handle('zuvo:cluster-action-ack', { action: 'update_node_daemon', node_id: null, ok: false, message: 'disk full' })
    expect(cluster.updates).toEqual({
      n1: { state: 'failed', message: 'disk full' },
      n2: { state: 'ok', message: 'updated to 1.5.0' },
      n3: { state: 'waiting', message: '' },
    })
  })

  it('checks the manifest against every node, and says when no manifest address is set', async () => {
    bridge.handle('check_remote_manifest', () => ({ version: '1.5.0', build_date: '2026-12-01', artifact_count: 3 }))
    const cluster = useClusterStore()
    await cluster.checkUpdates('', null, 'semi-stable')
    expect(cluster.updateNote?.text).toBe('No manifest URL configured. Set one in Settings > Updates.')
    expect(bridge.calls).toEqual([])
    cluster.applyStatus({ node_id: 'n1', version: 'v1.5.0', peers: [{ node_id: 'n2', version: '1.4.2' }] } as ClusterStatus)
    await cluster.checkUpdates('https://u/manifest.json', '', 'semi-stable')
    expect(bridge.calls.at(-1)?.args).toEqual({ manifestUrl: 'https://u/manifest.json', token: null })
    expect(cluster.manifest).toEqual({ version: '1.5.0', build_date: '2026-12-01' })
    expect(cluster.updateNote).toEqual({ kind: 'info', text: 'semi-stable manifest v1.5.0 - 1 node can be updated' })
    bridge.handle('check_remote_manifest', () => {
      throw new Error('manifest fetch failed: refused')
    })
    await cluster.checkUpdates('https://u/manifest.json', 'tok', 'unstable')
    expect(cluster.updateNote).toEqual({ kind: 'error', text: 'manifest fetch failed: refused' })
  })

  it('saves a node configuration: commands first, then the name, the secret and the defaults; one node action at a time', async () => {
    for (const name of ['update_node_commands', 'rename_node', 'update_cluster_config', 'update_node_defaults', 'relay_daemon_restart']) bridge.handle(name, () => null)
    const cluster = useClusterStore()
    await cluster.saveNodeConfig({
      nodeId: 'n1', isConnected: true, name: 'db', userSecret: 'pw',
      defaults: { defaultPtyShell: '/bin/zsh', defaultSessionUser: null },
      commands: [{ name: 'zsh', program: '/bin/zsh', args: ['-l'], enabled: true }],
    })
    expect(bridge.calls.map((c) => c.name)).toEqual(['update_node_commands', 'rename_node', 'update_cluster_config', 'update_node_defaults', 'cluster_status'])
    expect(bridge.calls[2].args).toEqual({ userSecret: 'pw' })

    let release: () => void = () => {}
    bridge.handle('relay_daemon_restart', () => new Promise<null>((resolve) => (release = () => resolve(null))))
    const first = cluster.restartNode('n2')
    expect(await cluster.restartNode('n3')).toBe(false)
    expect(cluster.busyNode).toBe('n2')
    release()
    expect(await first).toBe(true)
    expect(cluster.busyNode).toBeNull()
  })
})
