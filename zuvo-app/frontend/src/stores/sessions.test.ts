import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { useClusterStore } from './cluster'
import { useConnectionStore } from './connection'
import { useSessionsStore, type ScreenSink } from './sessions'
import { useToastsStore } from './toasts'

let bridge: FakeBridge
const calls = (name: string) => bridge.calls.filter((c) => c.name === name).map((c) => c.args)
const out = (id: string, seq: number, data = `f${seq};`) => bridge.emit('zuvo:output', { session_id: id, seq, data })

function setup() {
  const store = useSessionsStore()
  bridge.listen = ((event: string, handler: (p: unknown) => void) => () => void [event, handler]) as FakeBridge['listen']
  const emit = (event: string, payload: unknown) => store.handle(event, payload)
  bridge.emit = emit
  return store
}

function sink(): ScreenSink & { log: string[] } {
  const log: string[] = []
  return {
    log,
    output: (d) => log.push(`out:${d}`),
    history: (i) => log.push(`history:${i.replaced}:${i.lastSeq}`),
    boundary: (c, r, s) => log.push(`boundary:${c}x${r}@${s}`),
    page: (l) => log.push(`page:${l.join('|')}`),
  }
}

beforeEach(() => {
  vi.useFakeTimers()
  setActivePinia(createPinia())
  localStorage.clear()
  bridge = new FakeBridge()
  for (const name of ['get_session_history', 'get_session_history_page', 'subscribe_output', 'kill_session', 'resize_pty', 'send_pty_input', 'list_sessions'])
    bridge.handle(name, () => null)
  setBridge(bridge)
})
afterEach(() => vi.useRealTimers())

describe('sessions store: the list', () => {
  it('keeps a remote session missing from one list and drops it from the next; a local one goes at once', () => {
    const store = setup()
    useClusterStore().status = { node_id: 'here', peers: [{ node_id: 'peer', connected: true }] } as never
    const list = [{ id: 'local', node_id: 'here', mode: 'pty' }, { id: 'remote', node_id: 'peer', mode: 'pty' }]
    bridge.emit('zuvo:session-list', { sessions: list })
    out('local', 1)
    const ended = vi.fn()
    store.setScreen('local', { ...sink(), ended })
    bridge.emit('zuvo:session-list', { sessions: [] })
    expect(store.sessions.map((s) => s.id)).toEqual(['remote'])
    expect(store.streams.has('local')).toBe(false)
    expect(ended).toHaveBeenCalledTimes(1)
    bridge.emit('zuvo:session-list', { sessions: [] })
    expect(store.sessions).toEqual([])
  })

  it('ignores a killed session that a late list still names, and keeps a session whose creation is pending', async () => {
    const store = setup()
    bridge.handle('new_session', () => 'fresh')
    await store.createSession({ workingDir: '/w' })
    expect(calls('new_session')[0]).toMatchObject({ workingDir: '/w', mode: 'pty', name: null, tags: null })
    bridge.emit('zuvo:session-killed', { session_id: 'dead' })
    bridge.emit('zuvo:session-list', { sessions: [{ id: 'dead' }] })
    expect(store.sessions).toEqual([])
    bridge.emit('zuvo:session-created', { session: { id: 'fresh' } })
    bridge.emit('zuvo:session-list', { sessions: [] })
    expect(store.sessions.map((s) => s.id)).toEqual(['fresh'])
  })

  it('enforces a kill the daemon does not confirm after 10 s', async () => {
    const store = setup()
    bridge.emit('zuvo:session-list', { sessions: [{ id: 'a' }] })
    await store.killSession('a')
    expect(store.pendingKills.has('a')).toBe(true)
    vi.advanceTimersByTime(10000)
    expect(calls('kill_session').length).toBe(2)
    expect(store.sessions).toEqual([])
  })
})

describe('sessions store: output order across snapshots and reconnects', () => {
  it('shows a snapshot followed by the newer ring frames, and drops repeats', async () => {
    const store = setup()
    bridge.emit('zuvo:session-list', { sessions: [{ id: 's', mode: 'pty', pty_cols: 120 }] })
    const screen = sink()
    store.setScreen('s', screen)
    for (let seq = 98; seq <= 104; seq++) out('s', seq)
    const done = store.getSessionHistory('s')
    expect(calls('get_session_history')[0]).toEqual({ sessionId: 's', limit: null, clientCols: 120, tailRows: 3000 })
    bridge.emit('zuvo:session-history', { session_id: 's', lines: ['a'], more: true, last_seq: 100 })
    bridge.emit('zuvo:session-history', { session_id: 's', lines: ['b'], more: false, last_seq: 100, generation: 2, start_row: 50, total_rows: 80 })
    await done
    expect(store.stream('s').buffer.text()).toBe('a\r\nbf101;f102;f103;f104;')
    expect(screen.log.at(-1)).toBe('history:true:100')
    expect(store.historyPaging.get('s')).toEqual({ generation: 2, startRow: 50, totalRows: 80 })
    out('s', 100)
    out('s', 104)
    out('s', 105)
    expect(screen.log.filter((l) => l.startsWith('out:')).at(-1)).toBe('out:f105;')
    expect(store.stream('s').buffer.text().endsWith('f104;f105;')).toBe(true)
  })

  it('hands the screen each frame once, in order, across a snapshot, a reconnect and a replay', async () => {
    const store = setup()
    bridge.emit('zuvo:session-list', { sessions: [{ id: 's', mode: 'pty' }] })
    const screen = sink()
    store.setScreen('s', screen)
    out('s', 1)
    out('s', 2)
    bridge.emit('zuvo:session-history', { session_id: 's', lines: ['s1', 's3'], last_seq: 3 })
    out('s', 3) // already in the snapshot
    out('s', 4)
    store.clearAllSessions()
    bridge.emit('zuvo:session-list', { sessions: [{ id: 's', mode: 'pty' }] })
    await store.resumeOutput('s')
    expect(calls('subscribe_output').at(-1)).toEqual({ sessionId: 's', fromSeq: 4 })
    // The daemon replays from a point before ours, then goes on.
    for (const seq of [2, 3, 4, 5, 6]) out('s', seq)
    expect(screen.log).toEqual(['out:f1;', 'out:f2;', 'history:true:3', 'out:f4;', 'out:f5;', 'out:f6;'])
    expect(store.stream('s').buffer.text()).toBe('s1\r\ns3f4;f5;f6;')
  })

  it('asks ahead for the history of a terminal session about to be shown, once, and its screen finds it applied', async () => {
    const store = setup()
    bridge.emit('zuvo:session-list', { sessions: [{ id: 't', mode: 'pty', pty_cols: 100 }, { id: 'l', mode: 'line' }] })
    // Nothing to ask for: an unknown session, a line session (its view asks by itself).
    expect([store.prefetchHistory('nope'), store.prefetchHistory('l')]).toEqual([null, null])
    const asked = store.prefetchHistory('t')
    expect(asked).toBeInstanceOf(Promise)
    // While the answer travels, neither a second prefetch nor the screen's own request asks
    // again: both wait for the same answer.
    const again = store.prefetchHistory('t')
    expect(again).toBeInstanceOf(Promise)
    const screenAsks = store.getSessionHistory('t')
    expect(calls('get_session_history')).toEqual([{ sessionId: 't', limit: null, clientCols: 100, tailRows: 3000 }])
    bridge.emit('zuvo:session-history', { session_id: 't', lines: ['x', 'y'], last_seq: 7, generation: 1, start_row: 0, total_rows: 2 })
    await Promise.all([asked, again, screenAsks])
    expect(store.stream('t').live).toBe(true)
    expect(store.stream('t').buffer.text()).toBe('x\r\ny')
    // A live stream has what the screen needs.
    expect(store.prefetchHistory('t')).toBeNull()
    expect(calls('get_session_history')).toHaveLength(1)
  })

  it('resumes from the last applied frame after a disconnection, and reloads the tail on resync', async () => {
    const store = setup()
    bridge.emit('zuvo:session-list', { sessions: [{ id: 's', mode: 'pty' }] })
    for (let seq = 1; seq <= 104; seq++) out('s', seq)
    store.clearAllSessions()
    bridge.emit('zuvo:session-list', { sessions: [{ id: 's', mode: 'pty' }] })
    await store.resumeOutput('s')
    expect(calls('subscribe_output').at(-1)).toEqual({ sessionId: 's', fromSeq: 104 })
    // A plain subscription after the reconnect (the workspace's upkeep) resumes there too.
    store.clearAllSessions()
    await store.subscribeOutput('s')
    expect(calls('subscribe_output').at(-1)).toEqual({ sessionId: 's', fromSeq: 104 })
    bridge.emit('zuvo:resync-required', { session_id: 's', last_seq: 300 })
    expect(calls('get_session_history').length).toBe(1)
    expect(store.stream('s').live).toBe(false)
  })

  it.each([
    [false, 2],
    [true, 1],
  ])('recovery on a touch device (%s) resumes the shown sessions one after another: %i at once', async (touch, atOnce) => {
    if (touch) Object.defineProperty(navigator, 'maxTouchPoints', { value: 5, configurable: true })
    try {
      const store = setup()
      bridge.emit('zuvo:session-list', { sessions: [{ id: 'a', mode: 'pty' }, { id: 'b', mode: 'pty' }] })
      out('a', 1)
      out('b', 1)
      const held: Array<() => void> = []
      bridge.handle('subscribe_output', () => new Promise<null>((done) => held.push(() => done(null))))
      const recovered = store.recoverCurrentSession(['a', 'b'])
      await vi.advanceTimersByTimeAsync(0)
      expect(calls('subscribe_output').length).toBe(atOnce)
      while (held.length) {
        held.shift()!()
        await vi.advanceTimersByTimeAsync(0)
      }
      await recovered
      expect(calls('subscribe_output')).toEqual([{ sessionId: 'a', fromSeq: 1 }, { sessionId: 'b', fromSeq: 1 }])
    } finally {
      delete (navigator as { maxTouchPoints?: number }).maxTouchPoints
    }
  })

  it('subscribes without a sequence and fetches the tail when nothing was applied yet', async () => {
    const store = setup()
    bridge.emit('zuvo:session-list', { sessions: [{ id: 's', mode: 'pty' }] })
    const resumed = store.resumeOutput('s')
    await vi.advanceTimersByTimeAsync(0)
    expect(calls('subscribe_output')).toEqual([{ sessionId: 's', fromSeq: null }])
    bridge.emit('zuvo:session-history', { session_id: 's', lines: ['x'], last_seq: 3 })
    await resumed
    expect(store.stream('s').lastAppliedSeq).toBe(3)
  })

  it('drops the paging of a stale page and reloads the tail instead of prepending', () => {
    const store = setup()
    bridge.emit('zuvo:session-list', { sessions: [{ id: 's', mode: 'pty' }] })
    const screen = sink()
    store.setScreen('s', screen)
    store.historyPaging.set('s', { generation: 1, startRow: 10, totalRows: 20 })
    expect(store.loadOlderHistory('s')).toBe(true)
    expect(calls('get_session_history_page')[0]).toMatchObject({ generation: 1, beforeRow: 10, maxRows: 1500 })
    bridge.emit('zuvo:session-history-page', { session_id: 's', stale: true, lines: ['old'], generation: 2, start_row: 0, total_rows: 30 })
    expect(store.historyPaging.has('s')).toBe(false)
    expect(screen.log.some((l) => l.startsWith('page:'))).toBe(false)
    expect(calls('get_session_history').length).toBe(1)
  })

  it('ends a history request that gets no answer with the timeout text', async () => {
    const store = setup()
    bridge.emit('zuvo:session-list', { sessions: [{ id: 's', mode: 'pty' }] })
    const request = store.getSessionHistory('s')
    const seen = request.catch((e: Error) => e.message)
    vi.advanceTimersByTime(12000)
    expect(await seen).toBe('session history request timed out; clearing spinner')
    expect(store.loadingHistorySessions.has('s')).toBe(false)
  })
})

describe('sessions store: history answers in parts', () => {
  const part = (lines: string[], more: boolean, lastSeq = 0) =>
    bridge.emit('zuvo:session-history', { session_id: 's', lines, more, last_seq: lastSeq })

  it('applies an answer whole although a forced request or the time limit replaced its request meanwhile', async () => {
    const store = setup()
    bridge.emit('zuvo:session-list', { sessions: [{ id: 's', mode: 'pty' }] })
    // A forced request (ownership gained, a shrink refetch) while the first answer arrives.
    void store.getSessionHistory('s').catch(() => {})
    part(['a'], true)
    void store.getSessionHistory('s', { force: true }).catch(() => {})
    part(['b'], true)
    part(['c'], false, 5)
    expect(store.stream('s').buffer.text()).toBe('a\r\nb\r\nc')
    // The answer to the forced request follows, whole as well.
    part(['x'], true)
    part(['y'], false, 6)
    expect(store.stream('s').buffer.text()).toBe('x\r\ny')

    // The time limit ends a request between two parts of its answer.
    const timedOut = store.getSessionHistory('s').catch((e: Error) => e.message)
    part(['p'], true)
    vi.advanceTimersByTime(12000)
    expect(await timedOut).toBe('session history request timed out; clearing spinner')
    part(['q'], true)
    part(['r'], false, 9)
    expect(store.stream('s').buffer.text()).toBe('p\r\nq\r\nr')
    expect(store.stream('s').historyCutoff).toBe(9)
  })

  it('keeps the parts of two sessions apart, and drops a partial answer when the connection goes', () => {
    const store = setup()
    bridge.emit('zuvo:session-list', { sessions: [{ id: 's', mode: 'pty' }, { id: 't', mode: 'pty' }] })
    part(['s1'], true)
    bridge.emit('zuvo:session-history', { session_id: 't', lines: ['t1'], more: true })
    part(['s2'], false, 3)
    bridge.emit('zuvo:session-history', { session_id: 't', lines: ['t2'], more: false, last_seq: 4 })
    expect([store.stream('s').buffer.text(), store.stream('t').buffer.text()]).toEqual(['s1\r\ns2', 't1\r\nt2'])
    part(['old'], true)
    store.clearAllSessions()
    bridge.emit('zuvo:session-list', { sessions: [{ id: 's', mode: 'pty' }] })
    part(['new'], false, 8)
    expect(store.stream('s').buffer.text()).toBe('new')
  })
})

describe('sessions store: a snapshot that stays incomplete', () => {
  // The daemon's stored history ends at seq 10 while the ring already let frames above it go:
  // every snapshot it sends is incomplete.
  function stuckSession() {
    const store = setup()
    bridge.emit('zuvo:session-list', { sessions: [{ id: 's', mode: 'pty' }] })
    for (let seq = 1; seq <= 2100; seq++) out('s', seq, 'x')
    bridge.handle('get_session_history', () => {
      setTimeout(() => bridge.emit('zuvo:session-history', { session_id: 's', lines: ['old'], more: false, last_seq: 10 }), 10)
      return null
    })
    return store
  }
  const asked = () => calls('get_session_history').length

  async function giveUp(store: ReturnType<typeof setup>) {
    void store.getSessionHistory('s').catch(() => {})
    await vi.advanceTimersByTimeAsync(10)
    expect(asked()).toBe(1)
    // Three retries, after 0.5 s, 1 s and 2 s.
    for (const wait of [500, 1000, 2000]) {
      const before = asked()
      await vi.advanceTimersByTimeAsync(wait - 1)
      expect(asked()).toBe(before)
      await vi.advanceTimersByTimeAsync(11)
      expect(asked()).toBe(before + 1)
    }
    expect(store.historyIncomplete.has('s')).toBe(true)
  }

  it('asks again three times with growing waits, then no more however often the screen is shown', async () => {
    const store = stuckSession()
    await giveUp(store)
    await vi.advanceTimersByTimeAsync(60000)
    expect(asked()).toBe(4)
    // Leaving the view and coming back: the prefetch, the screen's own request, a forced refetch.
    expect(store.prefetchHistory('s')).toBeNull()
    await store.getSessionHistory('s')
    await store.getSessionHistory('s', { force: true })
    bridge.emit('zuvo:resync-required', { session_id: 's', last_seq: 2100 })
    await vi.advanceTimersByTimeAsync(60000)
    expect(asked()).toBe(4)
    // What was received is still shown.
    expect(store.stream('s').buffer.text().startsWith('old')).toBe(true)
  })

  it.each([
    ['the user retries', (store: ReturnType<typeof setup>) => void store.retryHistory('s')],
    ['new output arrives', () => out('s', 2101, 'y')],
    ['the connection comes back', (store: ReturnType<typeof setup>) => {
      store.clearAllSessions()
      bridge.emit('zuvo:session-list', { sessions: [{ id: 's', mode: 'pty' }] })
    }],
  ])('asks again, with retries afresh, once %s', async (_, reset) => {
    const store = stuckSession()
    await giveUp(store)
    reset(store)
    expect(store.historyIncomplete.has('s')).toBe(false)
    void store.getSessionHistory('s').catch(() => {})
    await vi.advanceTimersByTimeAsync(10)
    expect(asked()).toBe(5)
    await vi.advanceTimersByTimeAsync(500)
    expect(asked()).toBe(6)
  })

  it('a complete snapshot ends the retries', async () => {
    const store = stuckSession()
    void store.getSessionHistory('s').catch(() => {})
    await vi.advanceTimersByTimeAsync(10)
    bridge.handle('get_session_history', () => {
      setTimeout(() => bridge.emit('zuvo:session-history', { session_id: 's', lines: ['new'], more: false, last_seq: 2100 }), 10)
      return null
    })
    await vi.advanceTimersByTimeAsync(510)
    expect(asked()).toBe(2)
    expect(store.stream('s').live).toBe(true)
    await vi.advanceTimersByTimeAsync(60000)
    expect(asked()).toBe(2)
    expect(store.historyIncomplete.has('s')).toBe(false)
  })
})

describe('sessions store: claims', () => {
  function connected() {
    const connection = useConnectionStore()
    connection.connected = true
    connection.connectionId = 'me'
    connection.priorConnectionIds = new Set(['me-before'])
  }

  it.each([
    ['held by this connection', { claim_id: 'me' }, false, true],
    ['held by a prior connection of this client', { claim_id: 'me-before' }, false, true],
    ['held by another client', { claim_id: 'other' }, true, false],
    ['unclaimed, never owned here (desktop)', {}, true, true],
    ['unclaimed, last held by another client', { last: 'other' }, false, false],
    ['unclaimed, last held by a prior connection', { last: 'me-before' }, false, true],
    ['unclaimed, created here', { local: true }, false, true],
  ])('may reclaim a session %s', (_, c: { claim_id?: string; last?: string; local?: boolean }, neverOwned, expected) => {
    const store = setup()
    connected()
    if (c.local) localStorage.setItem('zuvo.recentLocalSessions', JSON.stringify([{ id: 's', savedAt: Date.now() }]))
    bridge.emit('zuvo:session-list', { sessions: [{ id: 's', mode: 'pty', claim_id: c.last ?? null }] })
    bridge.emit('zuvo:session-claimed', { session_id: 's', claim_id: c.claim_id ?? null, claimed_by: null })
    expect(store.canAutoReclaim(store.find('s')!, neverOwned)).toBe(expected)
  })

  it('never claims a session another client holds on its own, and stops once the claim is ours', async () => {
    const store = setup()
    connected()
    bridge.emit('zuvo:session-list', { sessions: [{ id: 'theirs', mode: 'pty', claim_id: 'other' }, { id: 'mine', mode: 'pty', claim_id: 'me-before' }] })
    bridge.handle('claim_session', ({ sessionId }) => {
      bridge.emit('zuvo:session-claimed', { session_id: sessionId, claim_id: 'me', claimed_by: 'desk' })
      return null
    })
    expect(await store.autoClaimSession('theirs', true)).toBe(false)
    expect(calls('claim_session')).toEqual([])
    expect(await store.autoClaimSession('mine', true)).toBe(true)
    expect(calls('claim_session')).toEqual([{ sessionId: 'mine', force: false, reclaimConnectionIds: ['me-before'] }])
  })
})

describe('sessions store: claims after a reconnect', () => {
  // Each row: the session as the list after the reconnect names it, whether it is on the screen,
  // whether it was created here (and how long ago), the device, and whether it is claimed again.
  it.each([
    ['on the screen, held by a prior connection', { claim_id: 'me-before' }, true, null, false, true],
    ['on the screen, unclaimed (desktop)', {}, true, null, false, true],
    ['on the screen, unclaimed (touch)', {}, true, null, true, false],
    ['on the screen, unclaimed, created here (touch)', {}, true, 5000, true, true],
    ['on the screen, held by another client', { claim_id: 'other' }, true, null, false, false],
    ['on the screen, ours already', { claim_id: 'me' }, true, null, false, false],
    ['on the screen, its node offline', { claim_id: 'me-before', node_id: 'gone' }, true, null, false, false],
    ['not on the screen, held by a prior connection', { claim_id: 'me-before' }, false, null, false, false],
    ['not on the screen, created here 5 s ago', { claim_id: 'me-before' }, false, 5000, false, true],
    ['not on the screen, created here a minute ago', { claim_id: 'me-before' }, false, 60000, false, false],
  ])('a session %s', async (_, fields: Record<string, string>, shown, createdAgo: number | null, touch, claimed) => {
    if (touch) Object.defineProperty(navigator, 'maxTouchPoints', { value: 5, configurable: true })
    try {
      const store = setup()
      const connection = useConnectionStore()
      connection.connected = true
      connection.connectionId = 'me'
      connection.priorConnectionIds = new Set(['me-before'])
      useClusterStore().status = { node_id: 'here', peers: [{ node_id: 'gone', connected: false }] } as never
      if (createdAgo !== null) localStorage.setItem('zuvo.recentLocalSessions', JSON.stringify([{ id: 's', savedAt: Date.now() - createdAgo }]))
      bridge.handle('claim_session', ({ sessionId }) => {
        bridge.emit('zuvo:session-claimed', { session_id: sessionId, claim_id: 'me', claimed_by: 'desk' })
        return null
      })
      bridge.handle('attach_session', () => null)
      // The drop cleared the list; the recovery starts before the new list comes.
      store.clearAllSessions()
      void store.recoverCurrentSession(shown ? ['s'] : []).catch(() => {})
      await vi.advanceTimersByTimeAsync(0)
      expect(calls('claim_session')).toEqual([])
      bridge.emit('zuvo:session-list', { sessions: [{ id: 's', mode: 'pty', ...fields }, { id: 'other-shown', mode: 'pty', claim_id: 'other' }] })
      await vi.advanceTimersByTimeAsync(0)
      expect(calls('claim_session')).toEqual(claimed ? [{ sessionId: 's', force: false, reclaimConnectionIds: ['me-before'] }] : [])
      expect(store.isOwned(store.find('s'))).toBe(claimed || fields.claim_id === 'me')
      // A later list does not claim again.
      bridge.emit('zuvo:session-list', { sessions: [{ id: 's', mode: 'pty', ...fields }] })
      await vi.advanceTimersByTimeAsync(5000)
      expect(calls('claim_session').length).toBe(claimed ? 1 : 0)
    } finally {
      delete (navigator as { maxTouchPoints?: number }).maxTouchPoints
    }
  })
})

describe('sessions store: resizes and input', () => {
  it('settles a resize by its result, its timeout or the end of the session', async () => {
    const store = setup()
    bridge.emit('zuvo:session-list', { sessions: [{ id: 's', mode: 'pty' }] })
    const rejected = store.resizePty('s', 30, 100).catch((e: Error) => e.message)
    await vi.advanceTimersByTimeAsync(0)
    bridge.emit('zuvo:pty-resize-result', { request_id: calls('resize_pty')[0].requestId, status: 'rejected' })
    expect(await rejected).toBe('PTY resize was rejected')
    const applied = store.resizePty('s', 30, 100)
    await vi.advanceTimersByTimeAsync(0)
    bridge.emit('zuvo:pty-resize-result', { request_id: calls('resize_pty')[1].requestId, status: 'applied' })
    await expect(applied).resolves.toBeUndefined()
    const late = store.resizePty('s', 30, 100).catch((e: Error) => e.message)
    vi.advanceTimersByTime(12000)
    expect(await late).toMatch(/^PTY resize acknowledgement timed out for /)
    const ended = store.resizePty('s', 30, 100).catch((e: Error) => e.message)
    bridge.emit('zuvo:session-killed', { session_id: 's' })
    expect(await ended).toBe('PTY resize cancelled because the session ended')
  })

  it('records a resize boundary as applied and tells the screen', () => {
    const store = setup()
    bridge.emit('zuvo:session-list', { sessions: [{ id: 's', mode: 'pty', pty_cols: 80, pty_rows: 24 }] })
    const screen = sink()
    store.setScreen('s', screen)
    bridge.emit('zuvo:pty-resize-boundary', { session_id: 's', seq: 9, cols: 100, rows: 30 })
    expect(store.find('s')).toMatchObject({ pty_cols: 100, pty_rows: 30 })
    expect(screen.log).toEqual(['boundary:100x30@9'])
    out('s', 9)
    expect(screen.log.length).toBe(1)
  })

  it('drops the rest of the queued input after a failed chunk and says so without the keystrokes', async () => {
    const store = setup()
    let fail = true
    bridge.handle('send_pty_input', ({ data }) => {
      if (fail && data === 'secret') throw new Error('not connected')
      return null
    })
    const told: string[] = []
    store.onInputDropped((_id, message) => told.push(message))
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const results = await Promise.all([store.sendPtyInput('s', 'secret'), store.sendPtyInput('s', 'more')])
    expect(results).toEqual([false, false])
    expect(calls('send_pty_input').map((c) => c.data)).toEqual(['secret'])
    expect(told).toEqual(['Input to the terminal failed: not connected (1 queued chunk dropped)'])
    expect(JSON.stringify(warn.mock.calls)).not.toContain('secret')
    expect(useToastsStore().items.map((t) => t.text)).toEqual([told[0]])
    fail = false
    expect(await store.sendPtyInput('s', 'ok')).toBe(true)
    warn.mockRestore()
  })
})
