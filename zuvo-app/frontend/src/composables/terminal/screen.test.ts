import { afterEach, describe, expect, it, vi } from 'vitest'
import type { ScreenSink } from '../../stores/sessions'
import { ScreenCache, type CachedScreen } from '../../lib/terminal/cache'
import { Terminal } from '@xterm/xterm'
import { READ_ONLY_TEXT, REFUSED_BURST_MS, TerminalScreen, type ScreenSource } from './screen'
import { splitTail } from '../../lib/terminal/snapshot'
import { linksAtRow } from '../../lib/terminal/links'

// A session as a screen sees it: its buffer, its claim, and what the screen sent.
function fakeSource(over: Partial<ScreenSource> = {}) {
  const state = { sent: [] as string[], owned: true, sink: null as ScreenSink | null, noted: [] as number[], fetches: 0 }
  const source: ScreenSource = {
    sessionId: 's', touch: false,
    publishedSize: () => ({ cols: 80, rows: 24 }),
    bufferText: () => 'hello',
    live: () => true,
    lastAppliedSeq: () => 0,
    noteCached: (seq) => void state.noted.push(seq),
    paging: () => null,
    historyRttMs: () => 0,
    fetchHistory: () => void state.fetches++,
    loadOlder: () => false,
    resize: async () => {},
    sendInput: (data) => void state.sent.push(data),
    owns: () => state.owned,
    pause: () => {},
    resume: () => {},
    register: (sink) => void (state.sink = sink),
    ...over,
  }
  return { source, state }
}

const memoryCache = (records: CachedScreen[]) => {
  const byId = new Map(records.map((r) => [r.session_id, r]))
  return new ScreenCache(async () => ({
    all: async () => [...byId.values()],
    get: async (id) => byId.get(id),
    put: async (r) => void byId.set(r.session_id, r),
    delete: async (id) => void byId.delete(id),
  }))
}

const built: TerminalScreen[] = []
function screenOf(source: ScreenSource, cache = memoryCache([])) {
  const parking = document.createElement('div')
  document.body.appendChild(parking)
  const screen = new TerminalScreen(source, parking, () => {}, 1, cache)
  built.push(screen)
  return screen
}

afterEach(() => {
  built.splice(0).forEach((s) => s.dispose())
  vi.useRealTimers()
})

describe('terminal screen: typed keys and the session claim', () => {
  // A history replay opens the replace window, which holds keys until the screen is rebuilt.
  const rebuild = (state: { sink: ScreenSink | null }) => state.sink!.history({ replaced: true, lastSeq: 5 })
  const rebuilt = () => vi.advanceTimersByTimeAsync(1500)

  // A screen of a session this client does not own, with the notices it gives.
  const readOnlyScreen = () => {
    vi.useFakeTimers()
    const { source, state } = fakeSource()
    state.owned = false
    const screen = screenOf(source)
    const refused: string[] = []
    screen.onRefused = (m) => refused.push(m)
    screen.claimSettled(false)
    return { screen, state, refused }
  }

  it.each([false, true])('a read-only screen refuses keys at once and never sends them (during a rebuild: %s)', async (rebuilding) => {
    const { screen, state, refused } = readOnlyScreen()
    if (rebuilding) rebuild(state)
    screen.input('ls\r')
    expect(refused).toEqual([READ_ONLY_TEXT])
    await rebuilt()
    expect(state.sent).toEqual([])
  })

  it('gives one notice per burst of refused keys: a pause of 2 s starts the next', async () => {
    const { screen, state, refused } = readOnlyScreen()
    for (let i = 0; i < 10; i++) {
      screen.input('x')
      await vi.advanceTimersByTimeAsync(REFUSED_BURST_MS - 100)
    }
    expect(refused).toEqual([READ_ONLY_TEXT])
    await vi.advanceTimersByTimeAsync(100)
    screen.input('y')
    expect(refused).toEqual([READ_ONLY_TEXT, READ_ONLY_TEXT])
    expect(state.sent).toEqual([])
  })

  it.each([
    ['the claim is won', true, ['ls\r']],
    ['another client wins the claim', false, []],
  ])('keys typed while claiming during a rebuild go only when %s, after the rebuild', async (_, won, sent) => {
    vi.useFakeTimers()
    const { source, state } = fakeSource()
    const screen = screenOf(source)
    screen.inputPending = true
    rebuild(state)
    screen.input('ls')
    screen.input('\r')
    state.owned = won
    screen.claimSettled(won)
    expect(state.sent).toEqual([])
    await rebuilt()
    expect(state.sent).toEqual(sent)
  })

  it('keys held by a rebuild are dropped when another client took the session meanwhile', async () => {
    vi.useFakeTimers()
    const { source, state } = fakeSource()
    const screen = screenOf(source)
    screen.claimSettled(true)
    rebuild(state)
    screen.input('rm -rf build\r')
    state.owned = false
    await rebuilt()
    expect(state.sent).toEqual([])
    // Owned again: keys go straight through.
    state.owned = true
    screen.input('x')
    expect(state.sent).toEqual(['x'])
  })
})

describe('terminal screen: the cached screen', () => {
  const rows = (screen: TerminalScreen) => {
    const b = screen.term.buffer.active
    return Array.from({ length: b.length }, (_, i) => b.getLine(i)?.translateToString(true) ?? '').filter(Boolean)
  }

  it.each([
    [80, true],
    [100, false],
  ])('a screen cached at %i columns for a session of 80 is used: %s', async (cols, used) => {
    const { source, state } = fakeSource({ live: () => false, bufferText: () => '' })
    const cache = memoryCache([{ session_id: 's', last_seq: 7, snapshot: 'cached screen', cached_at: 1, cols }])
    const screen = screenOf(source, cache)
    // Written from the cache, or from the buffer once the cache was read and not used.
    await vi.waitFor(() => expect(screen.contentWritten).toBe(true), { timeout: 3000 })
    await new Promise<void>((r) => screen.term.write('', r))
    expect(rows(screen).includes('cached screen')).toBe(used)
    expect(state.noted).toEqual(used ? [7] : [])
    // Either way the history is asked for.
    expect(state.fetches).toBe(1)
  })

  it.each([
    [5, true],
    [7, true],
    [9, false],
  ])('a screen cached at seq 7 for a session that applied through %i is used: %s', async (applied, used) => {
    const { source, state } = fakeSource({ live: () => false, bufferText: () => 'from the buffer', lastAppliedSeq: () => applied })
    const cache = memoryCache([{ session_id: 's', last_seq: 7, snapshot: 'cached screen', cached_at: 1, cols: 80 }])
    const screen = screenOf(source, cache)
    await vi.waitFor(() => expect(screen.contentWritten).toBe(true), { timeout: 3000 })
    await new Promise<void>((r) => screen.term.write('', r))
    // A cache behind what was applied would show older output than the session has.
    expect(rows(screen)).toEqual([used ? 'cached screen' : 'from the buffer'])
    expect(state.noted).toEqual(used ? [7] : [])
  })
})

describe('terminal screen: a long history written in two steps', () => {
  const history = (n: number) => Array.from({ length: n }, (_, i) => `line ${i}`).join('\r\n') + '\r\n'
  const state = (term: Terminal) => {
    const b = term.buffer.active
    const rows = Array.from({ length: b.length }, (_, i) => b.getLine(i)?.translateToString(true) ?? '')
    return { rows, cursor: [b.cursorX, b.cursorY], baseY: b.baseY, viewportY: b.viewportY }
  }
  // What one write of `text` leaves in a bare emulator of the screen's size.
  const written = async (screen: TerminalScreen, text: string) => {
    const term = new Terminal({ cols: screen.term.cols, rows: screen.term.rows, scrollback: screen.term.options.scrollback, allowProposedApi: true })
    await new Promise<void>((r) => term.write(text, r))
    const s = state(term)
    term.dispose()
    return s
  }
  // Opens a screen on `text` (a session not live, so that its first write can be watched).
  const open = (text: string) => {
    const { source, state: st } = fakeSource({ live: () => false, bufferText: () => text })
    const screen = screenOf(source)
    const writes: string[] = []
    const write = screen.term.write.bind(screen.term)
    screen.term.write = ((data: string, cb?: () => void) => {
      writes.push(data)
      return write(data, cb)
    }) as typeof screen.term.write
    return { screen, writes, sink: () => st.sink! }
  }
  const settled = async (screen: TerminalScreen) => {
    await vi.waitFor(() => expect(screen.contentWritten).toBe(true), { timeout: 3000 })
    await new Promise((r) => setTimeout(r, 100))
    await screen.writer.idle()
  }

  it.each([
    ['longer than the part shown first: the rest is held back', 300],
    ['exactly the part shown first', 200],
    ['shorter than the part shown first, longer than a screen', 60],
    ['a screen exactly', 24],
    ['shorter than a screen', 5],
  ])('%s (%i lines): the screen ends as one write of its newest part would leave it', async (_name, n) => {
    const text = history(n)
    const { screen, writes } = open(text)
    await settled(screen)
    // Only the screen's own rows went in the first write.
    expect(writes[0].split('\n').length - 1).toBeLessThanOrEqual(screen.term.rows)
    expect(state(screen.term)).toEqual(await written(screen, splitTail(text).newest))
    // What was held back goes above, in order: the whole history.
    screen.showHeldBack()
    await settled(screen)
    expect(state(screen.term).rows).toEqual((await written(screen, text)).rows)
  })

  it('output that came before the rest was written stays below it', async () => {
    const text = history(120)
    const { screen, writes, sink } = open(text)
    // Output arrives right after the screen's rows were written, before the rest is.
    await vi.waitFor(() => expect(writes.length).toBeGreaterThan(0), { timeout: 3000, interval: 1 })
    sink().output('\x1b[1mnew output\x1b[0m\r\n$ ', 121)
    expect(writes.length).toBe(1)
    await settled(screen)
    expect(state(screen.term)).toEqual(await written(screen, text + '\x1b[1mnew output\x1b[0m\r\n$ '))
  })
})

describe('terminal screen: scrolling', () => {
  it('tells the panel when the view leaves or regains the bottom, not for each line a flood scrolls', async () => {
    const { source } = fakeSource()
    const screen = screenOf(source)
    const lines = (from: number, n: number) => Array.from({ length: n }, (_, i) => `line ${from + i}\r\n`).join('')
    await new Promise<void>((r) => screen.term.write(lines(0, 100), r))
    let told = 0
    screen.onScroll = () => told++
    await new Promise<void>((r) => screen.term.write(lines(100, 300), r))
    expect(told).toBe(0)
    expect(screen.following).toBe(true)
    // The user's scroll, as the viewport hands it to the buffer (jsdom lays out no viewport).
    const scroll = (n: number) => (screen.term as unknown as { _core: { _bufferService: { scrollLines(n: number): void } } })._core._bufferService.scrollLines(n)
    scroll(-10)
    expect(screen.following).toBe(false)
    expect(told).toBe(1)
    // Scrolled up, output that scrolls the buffer is told to the panel (its place shows).
    await new Promise<void>((r) => screen.term.write(lines(400, 5), r))
    expect(told).toBeGreaterThan(1)
    scroll(1000)
    expect(screen.following).toBe(true)
  })
})

describe('file links in a real emulator', () => {
  it('finds a path the emulator wrapped onto the next row', async () => {
    const { Terminal } = await import('@xterm/xterm')
    const { rowText } = await import('./screen')
    const term = new Terminal({ cols: 12, rows: 5, allowProposedApi: true })
    await new Promise<void>((done) => term.write('see /home/a/main.ts\r\nls /x/y.md', done))
    const get = (y: number) => rowText(term, y - 1)
    const want = ['/home/a/main.ts', { x: 5, y: 1 }, { x: 7, y: 2 }]
    expect(linksAtRow(2, get).map((l) => [l.path, l.start, l.end])).toEqual([want])
    expect(linksAtRow(3, get).map((l) => l.path)).toEqual(['/x/y.md'])
    // A wide character that does not fit in the last column wraps and leaves that cell empty.
    await new Promise<void>((done) => term.write('\r\nsee /a/界界界界.md', done))
    expect(linksAtRow(5, get).map((l) => [l.path, l.start, l.end])).toEqual([['/a/界界界界.md', { x: 5, y: 4 }, { x: 7, y: 5 }]])
    term.dispose()
  })
})
