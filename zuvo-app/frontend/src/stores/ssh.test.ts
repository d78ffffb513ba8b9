import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { answerQuestions } from '../lib/confirm.fake'
import { NOT_SENT } from '../lib/secretTransport'
import { CONNECTIONS_CACHE, CREDENTIALS_CACHE, useSshStore, type SshConnection } from './ssh'
import { useOpenRouterStore } from './openRouter'
import { unreadableAnswer } from '../lib/waits'
import { enterScope } from './scope.fake'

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
