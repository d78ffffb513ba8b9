import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import type { ConnectionProfile } from '../lib/candidates'
import { PINNED_NODES_KEY, PRIOR_IDS_KEY, readPriorIds } from '../lib/records'
import { batterySleepMinutes, reconnectDelay, useConnectionStore, type ConnectArgs } from './connection'
import { useToastsStore } from './toasts'

type Args = Record<string, unknown>

const cluster: ConnectionProfile = {
  name: 'home',
  addresses: [],
  is_default: false,
  token: 'secret-token',
  use_tls: true,
  nodes: [
    { node_id: 'a', address: '10.0.0.1:7777', addresses: ['10.0.0.1:7777', '192.168.1.1:7777'], peer_endpoint_id: 'pa', peer_relay_url: 'r1' },
    { node_id: 'b', address: '10.0.0.2:7777', addresses: ['127.0.0.1:7777', 'peer:xyz', '', '10.0.0.2:7777', '10.0.0.22:7777'], peer_endpoint_id: 'pb', peer_relay_url: null },
    { node_id: 'c', address: '10.0.0.3:7777', addresses: [], peer_endpoint_id: 'pa' },
  ],
}

describe('connection store', () => {
  let bridge: FakeBridge
  let answers: Array<() => unknown>
  let seq = 0

  const connectCalls = () => bridge.calls.filter((c) => c.name === 'connect').map((c) => c.args)

  beforeEach(() => {
    vi.useFakeTimers()
    localStorage.clear()
    setActivePinia(createPinia())
    answers = []
    seq = 0
    bridge = new FakeBridge()
      .handle('connect', (args: Args) => {
        const next = answers.shift()
        if (next) return next()
        return { address: (args.addresses as string[])[0], daemon_version: '2.1.0', platform: 'linux', connection_id: `conn-${++seq}` }
      })
      .handle('disconnect', () => null)
      .handle('get_profiles', () => [cluster])
      .handle('save_profile', () => null)
    setBridge(bridge)
  })
  afterEach(() => {
    vi.useRealTimers()
  })

  async function connected(store = useConnectionStore(), args: ConnectArgs = { addresses: ['10.9.9.9:7777'], token: 't', profileName: null, useTls: false }) {
    const done = store.connect(args)
    await vi.advanceTimersByTimeAsync(750)
    return done
  }

  it('applies a connect result and keeps the spinner for at least 750 ms', async () => {
    const store = useConnectionStore()
    let settled = false
    const done = store.connect({ addresses: ['10.9.9.9:7777'], token: 't', profileName: null, useTls: false }).then(() => (settled = true))
    expect(store.connecting).toBe(true)
    await vi.advanceTimersByTimeAsync(700)
    expect(settled).toBe(false)
    await vi.advanceTimersByTimeAsync(50)
    await done
    expect(store.$state).toMatchObject({
      connected: true, connecting: false, error: null, connectedAddress: '10.9.9.9:7777', daemonVersion: '2.1.0',
      daemonPlatform: 'linux', connectionId: 'conn-1',
    })
    expect(connectCalls()[0]).toEqual({
      addresses: ['10.9.9.9:7777'], token: 't', useTls: false, profileName: null, peerNodes: [],
      preferredAddressCount: null, preferredPeerCount: null,
    })
  })

  it('lets only the later of two quick attempts update the state', async () => {
    const store = useConnectionStore()
    let releaseFirst!: (v: unknown) => void
    answers.push(() => new Promise((r) => (releaseFirst = r)))
    answers.push(() => ({ address: 'second:1', daemon_version: '2', connection_id: 'second' }))
    const first = store.connect({ addresses: ['first:1'], token: 't', profileName: null, useTls: false })
    const second = store.connect({ addresses: ['second:1'], token: 't', profileName: null, useTls: false })
    await vi.advanceTimersByTimeAsync(750)
    await second
    releaseFirst({ address: 'first:1', daemon_version: '1', connection_id: 'first' })
    await first
    expect(store.connectedAddress).toBe('second:1')
    expect(store.connectionId).toBe('second')
    expect(store.connecting).toBe(false)
  })

  it('puts a failure in the error text with its first letter upper-cased', async () => {
    const store = useConnectionStore()
    answers.push(() => {
      throw new Error('connection refused by 10.9.9.9:7777')
    })
    const done = store.connect({ addresses: ['10.9.9.9:7777'], token: 't', profileName: null, useTls: false })
    await expect(done).rejects.toThrow('connection refused')
    expect(store.error).toBe('Connection refused by 10.9.9.9:7777')
    expect(store.connected).toBe(false)
    expect(store.connecting).toBe(false)
  })

  it('gives up on a connect that hangs for 60 s and ignores its late result', async () => {
    const store = useConnectionStore()
    let late!: (v: unknown) => void
    answers.push(() => new Promise((r) => (late = r)))
    const done = store.connect({ addresses: ['x:1'], token: 't', profileName: null, useTls: false })
    const outcome = done.catch((e: Error) => e.message)
    await vi.advanceTimersByTimeAsync(60000)
    expect(await outcome).toBe('Connection attempt timed out')
    expect(store.error).toBe('Connection attempt timed out')
    late({ address: 'x:1', connection_id: 'late' })
    await vi.advanceTimersByTimeAsync(1)
    expect(store.connected).toBe(false)
  })

  it('sends every node of a profile, the stored pinned node first with its preferred counts', async () => {
    // The pinned node "b" is offline: its own addresses lead, and the counts cover exactly them.
    localStorage.setItem(PINNED_NODES_KEY, JSON.stringify({ home: 'b', other: 7 }))
    const store = useConnectionStore()
    await store.loadProfiles()
    const done = store.connectProfile(cluster)
    await vi.advanceTimersByTimeAsync(750)
    await done
    expect(connectCalls()[0]).toMatchObject({
      addresses: ['10.0.0.2:7777', '10.0.0.22:7777', '10.0.0.1:7777', '192.168.1.1:7777', '10.0.0.3:7777'],
      peerNodes: [{ id: 'pb', relay_url: null }, { id: 'pa', relay_url: 'r1' }],
      preferredAddressCount: 2,
      preferredPeerCount: 1,
      token: 'secret-token',
      useTls: true,
      profileName: 'home',
    })
    expect(store.activeProfileName).toBe('home')
    expect(store.connectingProfileName).toBeNull()
  })

  it('without a pin sends the nodes in order, deduplicated, and no preferred counts', async () => {
    const store = useConnectionStore()
    await store.loadProfiles()
    await connected(store, { addresses: ['ignored:1'], token: 't', profileName: 'home', useTls: true })
    expect(connectCalls()[0]).toMatchObject({
      addresses: ['10.0.0.1:7777', '192.168.1.1:7777', '10.0.0.2:7777', '127.0.0.1:7777', 'peer:xyz', '10.0.0.22:7777', '10.0.0.3:7777'],
      peerNodes: [{ id: 'pa', relay_url: 'r1' }, { id: 'pb', relay_url: null }],
      preferredAddressCount: null,
      preferredPeerCount: null,
    })
  })

  it('a given node sends only its own candidates, without loopback unless nothing else remains, and is pinned', async () => {
    const loopbackOnly = { ...cluster, name: 'lo', nodes: [{ node_id: 'l', address: '127.0.0.1:1', addresses: ['[::1]:1', 'peer:q'] }] }
    bridge.handle('get_profiles', () => [cluster, loopbackOnly])
    const store = useConnectionStore()
    await store.loadProfiles()
    await connected(store, { addresses: [], token: 't', profileName: 'home', useTls: false, nodeId: 'b' })
    await connected(store, { addresses: [], token: 't', profileName: 'lo', useTls: false, nodeId: 'l' })
    expect(connectCalls()[0]).toMatchObject({
      addresses: ['10.0.0.2:7777', '10.0.0.22:7777'], peerNodes: [{ id: 'pb', relay_url: null }],
      preferredAddressCount: null, preferredPeerCount: null,
    })
    expect(connectCalls()[1]).toMatchObject({ addresses: ['127.0.0.1:1', '[::1]:1'], peerNodes: [] })
    expect(JSON.parse(localStorage.getItem(PINNED_NODES_KEY)!)).toEqual({ home: 'b', lo: 'l' })
  })

  it('keeps prior connection ids per profile for ten minutes and never stores a token', async () => {
    const now = Date.now()
    localStorage.setItem(PRIOR_IDS_KEY, JSON.stringify([
      { id: 'old-home', profile: 'home', savedAt: now - 11 * 60000 },
      { id: 'recent-home', profile: 'home', savedAt: now - 60000 },
      { id: 'recent-other', profile: 'other', savedAt: now - 30000 },
      { id: 42, profile: 'home', savedAt: now },
      'junk',
    ]))
    const store = useConnectionStore()
    await store.loadProfiles()
    await connected(store, { addresses: [], token: 't', profileName: 'home', useTls: false })
    expect([...store.priorConnectionIds]).toEqual(['recent-home'])
    // A second connection: the first id joins the prior set and the stored list.
    await connected(store, { addresses: [], token: 't', profileName: 'home', useTls: false })
    expect(store.connectionId).toBe('conn-2')
    expect(store.priorConnectionIds.has('conn-1')).toBe(true)
    const stored = readPriorIds()
    expect(stored.map((e) => e.id)).toEqual(['conn-2', 'conn-1', 'recent-other', 'recent-home'])
    expect(stored.every((e) => e.profile !== undefined)).toBe(true)
    expect(JSON.stringify(localStorage)).not.toContain('secret-token')
  })

  it('reads an unreadable prior-id record as empty and keeps at most 64 ids', () => {
    localStorage.setItem(PRIOR_IDS_KEY, '{not json')
    expect(readPriorIds()).toEqual([])
    const now = Date.now()
    localStorage.setItem(PRIOR_IDS_KEY, JSON.stringify(Array.from({ length: 80 }, (_, i) => ({ id: `c${i}`, profile: null, savedAt: now - i }))))
    const list = readPriorIds(now)
    expect(list.length).toBe(64)
    expect(list[0].id).toBe('c0')
    expect(list[63].id).toBe('c63')
  })

  it('keeps the newest 64 prior ids in memory across many reconnects, each a new connection id', async () => {
    const store = useConnectionStore()
    await connected(store)
    for (let i = 0; i < 100; i++) {
      store.handle('zuvo:disconnected', { reason: 'closed', category: 'closed' })
      await vi.advanceTimersByTimeAsync(500)
      expect(store.connectionId).toBe(`conn-${i + 2}`)
    }
    expect(store.priorConnectionIds.size).toBe(64)
    expect(store.priorConnectionIds.has('conn-100')).toBe(true)
    expect(store.priorConnectionIds.has('conn-36')).toBe(false)
  })

  it('reconnects after a lost connection with growing delays, 60 s from the eighth on', async () => {
    const store = useConnectionStore()
    await connected(store)
    let failing = true
    bridge.handle('connect', () => {
      if (failing) throw new Error('no route to host')
      return { address: '10.9.9.9:7777', daemon_version: '2', connection_id: 'back' }
    })
    store.handle('zuvo:disconnected', { reason: 'pong timeout', category: 'pong_timeout' })
    expect(store.isReconnecting).toBe(true)
    expect(useToastsStore().items).toEqual([])
    const seen: number[] = []
    for (const delay of [500, 1000, 2000, 4000, 8000, 15000, 30000, 60000, 60000, 60000]) {
      const before = connectCalls().length
      await vi.advanceTimersByTimeAsync(delay - 1)
      expect(connectCalls().length).toBe(before)
      await vi.advanceTimersByTimeAsync(1)
      expect(connectCalls().length).toBe(before + 1)
      seen.push(store.reconnectAttempt)
    }
    // Each failed attempt schedules the next one at once.
    expect(seen).toEqual([2, 3, 4, 5, 6, 7, 8, 9, 10, 11])
    expect(store.error).toBe('No route to host')
    failing = false
    await vi.advanceTimersByTimeAsync(60000)
    expect(store.$state).toMatchObject({ connected: true, isReconnecting: false, reconnectAttempt: 0, connectionId: 'back' })
    expect([reconnectDelay(1), reconnectDelay(8), reconnectDelay(9), reconnectDelay(30)]).toEqual([500, 60000, 60000, 60000])
  })

  it('does not reconnect or toast after a user disconnection, and toasts a loss without remembered parameters', async () => {
    const store = useConnectionStore()
    await connected(store)
    store.handle('zuvo:disconnected', { reason: 'closed by user', category: 'user' })
    await vi.advanceTimersByTimeAsync(120000)
    expect(connectCalls().length).toBe(1)
    expect(store.isReconnecting).toBe(false)
    expect(useToastsStore().items).toEqual([])
    setActivePinia(createPinia())
    const fresh = useConnectionStore()
    fresh.handle('zuvo:disconnected', { reason: 'socket closed', category: 'io' })
    expect(useToastsStore().items.map((t) => [t.kind, t.text])).toEqual([['warning', 'Disconnected: socket closed']])
    expect(fresh.error).toBe('socket closed')
  })

  it('stops reconnecting on a user disconnect and on cancel', async () => {
    const store = useConnectionStore()
    await connected(store)
    bridge.handle('connect', () => {
      throw new Error('down')
    })
    store.handle('zuvo:disconnected', { reason: 'lost', category: 'io' })
    await vi.advanceTimersByTimeAsync(500)
    expect(store.reconnectAttempt).toBe(2)
    store.cancelConnect()
    const before = connectCalls().length
    await vi.advanceTimersByTimeAsync(120000)
    expect(connectCalls().length).toBe(before)
    expect(store.$state).toMatchObject({ isReconnecting: false, reconnectAttempt: 0, connecting: false })
    // Nothing is remembered after a cancel: going online again does nothing.
    store.reconnectNow()
    expect(connectCalls().length).toBe(before)
  })

  it('stops reconnecting once the daemon refuses the token, and says why; a connect the user starts tries again', async () => {
    const store = useConnectionStore()
    await connected(store)
    bridge.handle('connect', () => {
      throw new Error('authentication failed: token revoked')
    })
    store.handle('zuvo:disconnected', { reason: 'lost', category: 'io' })
    await vi.advanceTimersByTimeAsync(500)
    expect(connectCalls()).toHaveLength(2)
    expect(store.$state).toMatchObject({ isReconnecting: false, reconnectAttempt: 0, authRefusal: 'authentication failed: token revoked' })
    expect(store.error).toBe('Authentication failed: token revoked')
    await vi.advanceTimersByTimeAsync(300000)
    store.reconnectNow()
    expect(connectCalls()).toHaveLength(2)
    // Another failure keeps retrying as before.
    bridge.handle('connect', () => ({ address: '10.9.9.9:7777', connection_id: 'again' }))
    await connected(store)
    expect(store.$state).toMatchObject({ connected: true, authRefusal: null })
  })

  it('a cluster token that comes while a connect runs joins that connect\'s profile, beside its own token', async () => {
    const store = useConnectionStore()
    await store.loadProfiles()
    const done = store.connect({ addresses: [], token: 'secret-token', profileName: 'home', useTls: true })
    await vi.advanceTimersByTimeAsync(10)
    store.adoptClusterToken('ct-new')
    expect(bridge.calls.filter((c) => c.name === 'save_profile')).toEqual([])
    await vi.advanceTimersByTimeAsync(750)
    await done
    expect(bridge.calls.filter((c) => c.name === 'save_profile').map((c) => c.args.profile)).toMatchObject([
      { name: 'home', token: 'secret-token', cluster_token: 'ct-new' }])
  })

  it('with a profile, a connect answer that carries the cluster token keeps the user\'s own token for reconnects, the cluster token beside it', async () => {
    const store = useConnectionStore()
    await store.loadProfiles()
    answers.push(() => ({ address: '10.0.0.1:7777', connection_id: 'conn-p', effective_token: 'ct-effective' }))
    await connected(store, { addresses: [], token: 'secret-token', profileName: 'home', useTls: true })
    await vi.advanceTimersByTimeAsync(0)
    expect(bridge.calls.filter((c) => c.name === 'save_profile').map((c) => c.args.profile)).toMatchObject([
      { name: 'home', token: 'secret-token', cluster_token: 'ct-effective' }])
    expect(store.profiles.find((p) => p.name === 'home')).toMatchObject({ token: 'secret-token', cluster_token: 'ct-effective' })
    store.handle('zuvo:disconnected', { reason: 'lost', category: 'io' })
    await vi.advanceTimersByTimeAsync(500)
    expect(connectCalls().map((c) => c.token)).toEqual(['secret-token', 'secret-token'])
  })

  it('a page that starts while the app holds a connection takes it with its profile', async () => {
    bridge.handle('get_connection_state', () => ({
      address: '10.0.0.1:7777', connection_id: 'conn-held', daemon_version: '2.1.0', platform: 'linux', profile_name: 'home', use_tls: true,
    }))
    const store = useConnectionStore()
    await store.loadProfiles()
    expect(await store.adoptInstalled()).toBe(true)
    expect(store.$state).toMatchObject({ connected: true, activeProfileName: 'home', connectedAddress: '10.0.0.1:7777', connectionId: 'conn-held', daemonVersion: '2.1.0' })
    expect(connectCalls()).toEqual([])
    // A loss later reconnects with the profile's own credentials.
    store.handle('zuvo:disconnected', { reason: 'lost', category: 'io' })
    await vi.advanceTimersByTimeAsync(500)
    expect(connectCalls()[0]).toMatchObject({ token: 'secret-token', profileName: 'home', useTls: true })
    // Without a held connection nothing changes.
    setActivePinia(createPinia())
    bridge.handle('get_connection_state', () => null)
    expect(await useConnectionStore().adoptInstalled()).toBe(false)
    expect(useConnectionStore().connected).toBe(false)
  })

  it('probes after a long gap and treats a dead link as lost', async () => {
    const store = useConnectionStore()
    await connected(store)
    bridge.handle('probe_connection', () => false)
    await store.resume(5000)
    expect(bridge.calls.some((c) => c.name === 'probe_connection')).toBe(false)
    await store.resume(12000)
    expect(bridge.calls.find((c) => c.name === 'probe_connection')?.args).toEqual({ timeoutMs: 2000 })
    expect(store.connected).toBe(false)
    expect(store.error).toBe('resumed from suspend')
    expect(store.isReconnecting).toBe(true)
    await vi.advanceTimersByTimeAsync(500)
    expect(store.connected).toBe(true)
  })

  it('tracks a stale connection', async () => {
    const store = useConnectionStore()
    await connected(store)
    store.handle('zuvo:connection-stale', { seconds: 12 })
    expect(store.statusText()).toBe('Connection stalled 12s - waiting...')
    store.handle('zuvo:connection-fresh', {})
    expect(store.staleSeconds).toBeNull()
  })

  it('keeps the daemons of a scan and the sources it could not scan', async () => {
    const store = useConnectionStore()
    bridge.handle('scan_for_daemons', () => ({
      nodes: [
        { address: '127.0.0.1:9178', is_zuvo_daemon: true, source: 'localhost' },
        { address: '127.0.0.1:9001', is_zuvo_daemon: false, source: 'localhost' },
      ],
      unavailable: [{ source: 'docker', reason: 'not scanned in this build' }],
    }))
    await store.scan()
    expect(store.scannedNodes.map((n) => n.address)).toEqual(['127.0.0.1:9178'])
    expect(store.unscannedSources).toEqual([{ source: 'docker', reason: 'not scanned in this build' }])
    expect(store.scanDone).toBe(true)
  })

  it.each([[null, 15], ['abc', 15], ['0', 1], ['7.6', 8], ['999', 240]])('battery sleep minutes %j read as %d', (text, minutes) => {
    expect(batterySleepMinutes(text)).toBe(minutes)
  })

  describe('switch to node', () => {
    it('connects pinned to the node with the profile credentials, loopback dropped', async () => {
      const store = useConnectionStore()
      await store.loadProfiles()
      await connected(store, { addresses: ['10.0.0.1:7777'], token: 'secret-token', profileName: 'home', useTls: true })
      const done = store.switchToNode({ nodeId: 'b', addresses: ['127.0.0.1:7777', '10.0.0.2:7777'], displayName: null })
      await vi.advanceTimersByTimeAsync(0)
      expect(store.switchingToNode).toBe('b')
      await vi.advanceTimersByTimeAsync(750)
      await done
      expect(bridge.calls.filter((c) => c.name === 'disconnect')).toHaveLength(1)
      expect(connectCalls().at(-1)).toMatchObject({ token: 'secret-token', useTls: true, profileName: 'home' })
      expect((connectCalls().at(-1)!.addresses as string[])[0]).toBe('10.0.0.2:7777')
      expect(connectCalls().at(-1)!.addresses).not.toContain('127.0.0.1:7777')
      expect(JSON.parse(localStorage.getItem(PINNED_NODES_KEY)!)).toMatchObject({ home: 'b' })
      expect(store.switchingToNode).toBe(null)
    })

    it.each([
      [{ nodeId: 'x', addresses: [] }, 'No reachable address for that node'],
      [{ nodeId: 'x', addresses: ['10.1.1.1:1'] }, 'No saved credentials to reconnect with'],
    ])('refuses %o', async (node, message) => {
      await expect(useConnectionStore().switchToNode(node)).rejects.toThrow(message)
      expect(bridge.calls.filter((c) => c.name === 'connect' || c.name === 'disconnect')).toEqual([])
    })

    it.each([
      ['the previous node accepts it again', false],
      ['the previous node refuses it too', true],
    ])('a token refused by the node switched to: no retries; %s', async (_, refusedAgain) => {
      const store = useConnectionStore()
      await connected(store, { addresses: ['10.9.9.9:7777'], token: 't', profileName: null, useTls: false })
      const refuse = () => {
        throw new Error('authentication failed: token revoked')
      }
      answers.push(refuse)
      if (refusedAgain) answers.push(refuse)
      const done = store.switchToNode({ nodeId: 'abcdef0123', addresses: ['10.5.5.5:1'] })
      const outcome = expect(done).rejects.toThrow('authentication failed: token revoked')
      await vi.advanceTimersByTimeAsync(2000)
      await outcome
      // One attempt at the node, one back at the previous node, and nothing more however long.
      await vi.advanceTimersByTimeAsync(300000)
      if (refusedAgain) store.reconnectNow()
      expect(connectCalls().map((c) => (c.addresses as string[])[0])).toEqual(['10.9.9.9:7777', '10.5.5.5:1', '10.9.9.9:7777'])
      expect(store.$state).toMatchObject({ connected: !refusedAgain, isReconnecting: false, reconnectAttempt: 0,
        authRefusal: refusedAgain ? 'authentication failed: token revoked' : null })
    })

    it('goes back to the previous connection when the node cannot be reached, keeping the error', async () => {
      const store = useConnectionStore()
      await connected(store, { addresses: ['10.9.9.9:7777'], token: 't', profileName: null, useTls: false })
      answers.push(() => {
        throw new Error('refused')
      })
      const done = store.switchToNode({ nodeId: 'abcdef0123', addresses: ['10.5.5.5:1'] })
      const outcome = expect(done).rejects.toThrow('refused')
      await vi.advanceTimersByTimeAsync(2000)
      await outcome
      expect(connectCalls().map((c) => (c.addresses as string[])[0])).toEqual(['10.9.9.9:7777', '10.5.5.5:1', '10.9.9.9:7777'])
      expect(store.connected).toBe(true)
      expect(store.error).toBe('Could not connect to abcdef01 - it may be offline')
    })
  })
})
