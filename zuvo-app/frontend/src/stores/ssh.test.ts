import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { answerQuestions } from '../lib/confirm.fake'
import { NOT_SENT } from '../lib/secretTransport'
import { CONNECTIONS_CACHE, CREDENTIALS_CACHE, useSshStore, type SshConnection } from './ssh'
import { useOpenRouterStore } from './openRouter'
import { endWaits, liveWaits, unreadableAnswer } from '../lib/waits'
import { enterScope } from './scope.fake'
import { useClusterStore } from './cluster'
import { useConnectionStore } from './connection'
import { linkStores } from './links'
import { useSessionsStore } from './sessions'

const conn = (id: string, name: string): SshConnection => ({
  id, name, host: `${name}.lan`, port: 22, username: 'me', auth: { method: 'password', password_set: true },
  created_at: '2024-01-01T00:00:00Z', updated_at: '2024-01-01T00:00:00Z',
})
const SECRET = 'hunter2-very-secret'
const REFUSAL = 'refused to send a secret unencrypted: the connection to 10.0.0.5:9178 is plain ws://; confirm sending it unencrypted first'

describe('ssh store', () => {
  let bridge: FakeBridge

  beforeEach(async () => {
    localStorage.clear()
    setActivePinia(createPinia())
    await enterScope('lab', ['n1'])
    bridge = new FakeBridge()
    for (const name of ['ssh_list', 'ssh_list_credentials', 'ssh_save', 'ssh_delete', 'ssh_connect', 'ssh_save_credential', 'allow_plain_secrets', 'set_openrouter_settings']) bridge.handle(name, () => null)
    setBridge(bridge)
  })

  it('ends a listing that does not come at 30 s or at an unreadable answer, keeping the cached list', async () => {
    vi.useFakeTimers()
    const s = useSshStore()
    s.handle('zuvo:ssh-connections', { node_id: null, connections: [conn('1', 'db')] })
    await s.load()
    unreadableAnswer({ event: 'zuvo:ssh-connections', ids: {} })
    expect([s.loading, s.error, s.connections.length]).toEqual([false, "the daemon's answer could not be read", 1])
    await s.load()
    s.handle('zuvo:ssh-connections', { node_id: null, connections: [conn('1', 'db')] })
    await vi.advanceTimersByTimeAsync(30000)
    expect(s.error).toBeNull()
    await s.load()
    await vi.advanceTimersByTimeAsync(30000)
    expect([s.loading, s.error]).toEqual([false, 'no answer from the daemon within 30 s'])
    vi.useRealTimers()
  })

  it('keeps the lists sorted by name in their caches, which a new page shows at once, without secrets', async () => {
    const s = useSshStore()
    s.handle('zuvo:ssh-connections', { node_id: null, connections: [conn('2', 'web'), conn('1', 'db')] })
    s.handle('zuvo:ssh-credentials', { node_id: null, credentials: [{ id: 'c', name: 'key', kind: 'key', created_at: '', updated_at: '' }] })
    const saving = s.save(conn('3', 'app'), { password: SECRET, privateKey: SECRET })
    expect(bridge.calls.at(-1)).toMatchObject({ name: 'ssh_save', args: { password: SECRET, privateKey: SECRET, passphrase: null, nodeId: null } })
    // A daemon that echoed a secret in a record would not get it into the cache either.
    s.handle('zuvo:ssh-connection-saved', { node_id: null, connection: { ...conn('3', 'app'), password: SECRET } })
    expect(await saving).toMatchObject({ ok: true, value: { connection: { id: '3' } } })
    expect(s.connections.map((c) => c.name)).toEqual(['app', 'db', 'web'])
    expect(JSON.stringify(localStorage)).not.toContain(SECRET)
    expect(JSON.stringify(s.$state)).not.toContain(SECRET)

    setActivePinia(createPinia())
    await enterScope('lab', ['n1'])
    const fresh = useSshStore()
    expect(fresh.connections.map((c) => c.id)).toEqual(['3', '1', '2'])
    expect(fresh.credentials.map((c) => c.id)).toEqual(['c'])
    expect(JSON.parse(localStorage.getItem(`${CONNECTIONS_CACHE}:lab`)!)).toHaveLength(3)
    expect(JSON.parse(localStorage.getItem(`${CREDENTIALS_CACHE}:lab`)!)).toHaveLength(1)
  })

  it('settles each operation by its own id only', async () => {
    const s = useSshStore()
    let connected: unknown = null
    const connecting = s.connect('a').then((r) => (connected = r))
    const deleting = s.remove('b')
    s.handle('zuvo:ssh-connected', { node_id: null, connection_id: 'other', session_id: 's0' })
    s.handle('zuvo:ssh-connection-deleted', { node_id: null, id: 'b' })
    expect(await deleting).toEqual({ ok: true })
    expect(connected).toBeNull()
    expect(s.pending.connect).toEqual(['a'])
    s.handle('zuvo:ssh-connected', { node_id: null, connection_id: 'a', session_id: 's1' })
    await connecting
    expect(connected).toEqual({ ok: true, value: { sessionId: 's1' } })
    expect(s.pending.connect).toEqual([])
  })

  it.each([
    ['its deadline', () => vi.advanceTimersByTimeAsync(30000), 'no answer from the daemon within 30 s'],
    ['an unreadable answer of its kind', async () => void unreadableAnswer({ event: 'zuvo:ssh-connected', ids: { node_id: 'n1' } }), "the daemon's answer could not be read"],
  ])('a connect ends at %s, and the same row can connect again', async (_, end, text) => {
    vi.useFakeTimers()
    const s = useSshStore()
    const first = s.connect('a')
    const other = s.save(conn('b', 'web'))
    await vi.advanceTimersByTimeAsync(29000)
    expect(s.pending.connect).toEqual(['a'])
    await end()
    expect(await first).toEqual({ ok: false, error: text })
    expect(s.pending.connect).toEqual([])
    // A save waits for an answer of another kind: an unreadable connect answer leaves it.
    expect(s.pending.save).toEqual(text.startsWith('no answer') ? [] : ['b'])
    const again = s.connect('a')
    expect(bridge.calls.filter((c) => c.name === 'ssh_connect')).toHaveLength(2)
    s.handle('zuvo:ssh-connected', { node_id: null, connection_id: 'a', session_id: 's2' })
    expect(await again).toEqual({ ok: true, value: { sessionId: 's2' } })
    s.handle('zuvo:ssh-connection-saved', { node_id: null, connection: conn('b', 'web') })
    await other
    vi.useRealTimers()
  })

  it('fails every pending operation on an ssh error, at once on a failed call, and with "reset" on a reset', async () => {
    const s = useSshStore()
    const saving = s.save(conn('1', 'db'))
    const connecting = s.connect('2')
    s.handle('zuvo:ssh-error', { node_id: null, message: 'permission denied' })
    expect(await saving).toEqual({ ok: false, error: 'permission denied' })
    expect(await connecting).toEqual({ ok: false, error: 'permission denied' })
    expect(s.error).toBe('permission denied')

    bridge.handle('ssh_delete', () => {
      throw new Error('not connected to daemon')
    })
    expect(await s.remove('1')).toEqual({ ok: false, error: 'not connected to daemon' })

    s.handle('zuvo:ssh-connections', { connections: [conn('1', 'db')] })
    const waiting = s.removeCredential('c')
    s.connections = []
    s.reset()
    expect(await waiting).toEqual({ ok: false, error: 'reset' })
    expect(s.connections.map((c) => c.id)).toEqual(['1'])
  })
})

describe('ssh store: a wait after its answer', () => {
  beforeEach(() => {
    localStorage.clear()
    setActivePinia(createPinia())
    const bridge = new FakeBridge()
    bridge.handle('ssh_save', () => null)
    setBridge(bridge)
  })

  // A save of one record is answered; a second save of it waits 10 s later. Each way a wait ends
  // ends only the second one's own wait, at its own time.
  it.each([
    ['the first one\'s deadline passing', 20000, () => {}, null],
    ['a later drop', 0, () => void endWaits('disconnected'), 'disconnected'],
    ['an unreadable answer of its kind', 0, () => void unreadableAnswer({ event: 'zuvo:ssh-connection-saved', ids: {} }), "the daemon's answer could not be read"],
  ])('an answered operation leaves no wait to end the next on its record: %s', async (_, ms, end, text) => {
    vi.useFakeTimers()
    try {
      const s = useSshStore()
      const first = s.save(conn('a', 'db'))
      s.handle('zuvo:ssh-connection-saved', { node_id: null, connection: conn('a', 'db') })
      expect(await first).toMatchObject({ ok: true })
      expect(liveWaits()).toBe(0)
      await vi.advanceTimersByTimeAsync(10000)
      let second: unknown = null
      void s.save(conn('a', 'db')).then((r) => (second = r))
      expect(liveWaits()).toBe(1)
      await vi.advanceTimersByTimeAsync(ms)
      end()
      await vi.advanceTimersByTimeAsync(0)
      if (text) expect(second).toEqual({ ok: false, error: text })
      else {
        expect([second, s.pending.save]).toEqual([null, ['a']])
        await vi.advanceTimersByTimeAsync(10000)
        expect(second).toEqual({ ok: false, error: 'no answer from the daemon within 30 s' })
      }
      expect(liveWaits()).toBe(0)
    } finally {
      vi.useRealTimers()
    }
  })
})

describe('ssh store: a connect whose answer went missing', () => {
  const NODE = 'n1'
  const ssh = (id: string, name: string, extra: Record<string, unknown> = {}) =>
    ({ id, name, mode: 'pty', node_id: NODE, kind: { type: 'shell', command: 'ssh', command_line: 'ssh -p 22 me@db.lan' }, ...extra })
  const before = [ssh('old', 'db'), { id: 'plain', name: 'db', mode: 'pty', node_id: NODE }]
  // Sessions of other connections or nodes and plain shells that came meanwhile never count.
  const others = [
    ssh('web', 'web', { kind: { type: 'shell', command: 'ssh', command_line: 'ssh me@web.lan' } }),
    ssh('far', 'db', { node_id: 'n2' }),
    { id: 'plain2', name: 'db', mode: 'pty', node_id: NODE },
  ]
  let bridge: FakeBridge
  let after: unknown[]
  let unlink: () => void

  beforeEach(() => {
    localStorage.clear()
    setActivePinia(createPinia())
    bridge = new FakeBridge()
    bridge.handle('ssh_connect', () => null)
    bridge.handle('list_sessions', () => {
      useSessionsStore().handle('zuvo:session-list', { sessions: after })
      return null
    })
    setBridge(bridge)
    unlink = linkStores()
    useConnectionStore().connected = true
    useClusterStore().status = { node_id: NODE, peers: [] } as never
    useSessionsStore().handle('zuvo:session-list', { sessions: before })
  })
  // The links react to every store event of the page: the files after this one get none.
  afterEach(() => unlink())

  const lose = {
    unreadable: async () => void unreadableAnswer({ event: 'zuvo:ssh-connected', ids: {} }),
    deadline: () => vi.advanceTimersByTimeAsync(30000),
    // The link drops and comes back a second later.
    drop: async () => {
      useConnectionStore().connected = false
      endWaits('disconnected')
      useSessionsStore().clearAllSessions()
      await vi.advanceTimersByTimeAsync(1000)
      useConnectionStore().connected = true
    },
  }
  it.each([
    ['unreadable', 'one new session', [ssh('new', 'db')], { ok: true, value: { sessionId: 'new', found: true } }],
    ['deadline', 'one new session found by its arguments', [ssh('new', 'ops shell', { kind: { type: 'shell', command: 'ssh', args: ['-p', '22', 'me@db.lan'] } })],
      { ok: true, value: { sessionId: 'new', found: true } }],
    ['drop', 'one new session', [ssh('new', 'db')], { ok: true, value: { sessionId: 'new', found: true } }],
    ['unreadable', 'no new session', [], { ok: false, error: "the daemon's answer could not be read" }],
    ['drop', 'several new sessions', [ssh('n1', 'db'), ssh('n2', 'db (2)')],
      { ok: false, error: 'disconnected', value: { opened: [{ id: 'n1', name: 'db' }, { id: 'n2', name: 'db (2)' }] } }],
  ] as const)('answer lost (%s), %s on the node', async (how, _, opened, expected) => {
    vi.useFakeTimers()
    try {
      after = [...before, ...others, ...opened]
      const s = useSshStore()
      s.handle('zuvo:ssh-connections', { node_id: null, connections: [{ ...conn('c', 'db'), username: 'me' }] })
      const connecting = s.connect('c')
      expect(bridge.calls.map((c) => c.name)).toEqual(['ssh_connect'])
      expect(s.connecting).toEqual(['c'])
      await lose[how]()
      const r = await connecting
      expect(r).toEqual(expected)
      expect(bridge.calls.map((c) => c.name)).toEqual(['ssh_connect', 'list_sessions'])
      expect(s.connecting).toEqual([])
    } finally {
      vi.useRealTimers()
    }
  })

  it('asks for the sessions first when the page has no list, and never looks after an SSH error', async () => {
    setActivePinia(createPinia())
    useConnectionStore().connected = true
    useClusterStore().status = { node_id: NODE, peers: [] } as never
    after = before
    const s = useSshStore()
    s.handle('zuvo:ssh-connections', { node_id: null, connections: [{ ...conn('c', 'db'), username: 'me' }] })
    const connecting = s.connect('c')
    await vi.waitFor(() => expect(bridge.calls.map((c) => c.name)).toEqual(['list_sessions', 'ssh_connect']))
    after = [...before, ssh('new', 'db')]
    s.handle('zuvo:ssh-error', { node_id: null, message: 'host key mismatch' })
    expect(await connecting).toEqual({ ok: false, error: 'host key mismatch' })
    expect(bridge.calls.map((c) => c.name)).toEqual(['list_sessions', 'ssh_connect'])
  })
})

describe('secrets over a connection that is not encrypted', () => {
  let bridge: FakeBridge
  let refuse: boolean

  beforeEach(() => {
    localStorage.clear()
    setActivePinia(createPinia())
    refuse = true
    bridge = new FakeBridge()
    bridge.handle('allow_plain_secrets', () => {
      refuse = false
      return null
    })
    bridge.handle('set_openrouter_settings', () => {
      if (refuse) throw new Error(REFUSAL)
      return null
    })
    setBridge(bridge)
  })

  it('asks the user, allows that address and sends again after a yes', async () => {
    const q = answerQuestions(() => true)
    const s = useOpenRouterStore()
    await s.save(SECRET)
    q.stop()
    expect(q.asked).toHaveLength(1)
    expect(q.asked[0]).toContain('10.0.0.5:9178')
    expect(bridge.calls.map((c) => c.name)).toEqual(['set_openrouter_settings', 'allow_plain_secrets', 'set_openrouter_settings'])
    expect(bridge.calls[1].args).toEqual({ address: '10.0.0.5:9178' })
    expect(s.error).toBeNull()
    expect(s.saving).toBe(true)
    s.handle('zuvo:openrouter-settings', { api_key_set: true, api_key_source: 'config' })
    expect(s.settings).toEqual({ api_key_set: true, api_key_source: 'config' })
    expect(s.saving).toBe(false)
    expect(JSON.stringify(s.$state) + JSON.stringify(localStorage)).not.toContain(SECRET)
  })

  it('sends nothing more after a no, and says why', async () => {
    const q = answerQuestions(() => false)
    const s = useOpenRouterStore()
    await s.save(SECRET)
    q.stop()
    expect(bridge.calls.map((c) => c.name)).toEqual(['set_openrouter_settings'])
    expect(s.error).toBe(NOT_SENT)
    expect(s.saving).toBe(false)
  })

  it('leaves other failures alone', async () => {
    bridge.handle('set_openrouter_settings', () => {
      throw new Error('not connected to daemon')
    })
    const q = answerQuestions(() => true)
    const s = useOpenRouterStore()
    await s.save('k')
    q.stop()
    expect(q.asked).toEqual([])
    expect(s.error).toBe('not connected to daemon')
  })
})
