import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { CACHE_BUDGET, ScreenCache, entryOf, planEviction, type CacheBackend, type CachedScreen } from './cache'
import { shellQuote, typedPaths } from './quote'
import { ResizeNegotiator, estimateSize, resizeFailure } from './resize'
import { pasteText, terminalKey } from './keys'
import { TitleTracker } from './title'
import { BatchedWriter, FRAME_BUDGET, HIGH_WATER, LOW_WATER, PIECE, paintHold, pieces } from './writer'

const rec = (id: string, chars: number, at: number): CachedScreen =>
  ({ session_id: id, last_seq: 1, snapshot: 'x'.repeat(chars), cached_at: at, cols: 80 })
const entry = (id: string, chars: number, at: number) => entryOf(rec(id, chars, at))

describe('screen cache budget', () => {
  const MiB = 1024 * 1024
  it('writes without eviction under the budget and replaces the session record', () => {
    expect(planEviction([entry('a', 4 * MiB, 1)], entry('b', 1 * MiB, 2))).toEqual([])
    // The session's own old record does not count against its new one.
    expect(planEviction([entry('a', 9 * MiB, 1)], entry('a', 9 * MiB, 2))).toEqual([])
  })

  it('deletes the oldest records until the rest is at or below 80 % of the budget', () => {
    // 2 bytes per character: 3 MiB characters are 6 MiB each.
    const stored = [entry('new', 3 * MiB, 30), entry('old', 3 * MiB, 10), entry('mid', 3 * MiB, 20)]
    expect(planEviction(stored, entry('x', 1.5 * MiB, 40))).toEqual(['old'])
    expect(planEviction(stored, entry('x', 1.5 * MiB, 40), 12 * MiB)).toEqual(['old', 'mid'])
  })

  it('stores through the backend, evicting first, and ignores backend failures', async () => {
    const data = new Map<string, CachedScreen>([['old', rec('old', CACHE_BUDGET / 2 - 10, 1)]])
    let reads = 0
    const backend: CacheBackend = {
      all: async () => (reads++, [...data.values()]),
      get: async (id) => data.get(id),
      put: async (r) => void data.set(r.session_id, r),
      delete: async (id) => void data.delete(id),
    }
    const cache = new ScreenCache(async () => backend)
    await cache.put(rec('b', 1000, 2))
    await cache.put(rec('c', 1000, 3))
    expect([...data.keys()].sort()).toEqual(['b', 'c'])
    expect((await cache.get('b'))?.snapshot.length).toBe(1000)
    // The stored sizes are read once; later writes count what this cache wrote itself.
    await cache.put(rec('d', CACHE_BUDGET / 2 - 1000, 4))
    await cache.put(rec('e', 1000, 5))
    expect([...data.keys()].sort()).toEqual(['e'])
    expect(reads).toBe(1)
    const broken = new ScreenCache(async () => ({ ...backend, put: async () => { throw new Error('quota') }, get: async () => { throw new Error('gone') } }))
    await expect(broken.put(rec('d', 1, 4))).resolves.toBeUndefined()
    await expect(broken.get('b')).resolves.toBeNull()
  })
})

describe('resize negotiation', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('sends the latest proposal after 120 ms of quiet, one at a time, dropping repeats', async () => {
    const sent: string[] = []
    let finish: () => void = () => {}
    const n = new ResizeNegotiator((s) => {
      sent.push(`${s.cols}x${s.rows}`)
      return new Promise((r) => (finish = r))
    })
    n.enabled = true
    n.propose({ cols: 80, rows: 24 })
    n.propose({ cols: 100, rows: 30 })
    vi.advanceTimersByTime(119)
    expect(sent).toEqual([])
    vi.advanceTimersByTime(1)
    expect(sent).toEqual(['100x30'])
    n.propose({ cols: 120, rows: 40 }, true) // in flight: waits
    n.propose({ cols: 90, rows: 40 }, true)
    expect(sent).toEqual(['100x30'])
    finish()
    await vi.advanceTimersByTimeAsync(0)
    expect(sent).toEqual(['100x30', '90x40'])
    finish()
    await vi.advanceTimersByTimeAsync(0)
    n.propose({ cols: 90, rows: 40 })
    vi.advanceTimersByTime(200)
    expect(sent).toEqual(['100x30', '90x40'])
  })

  it('sends the fit again once the daemon applied another size, and drops it while the size is still the fit', async () => {
    const sent: string[] = []
    const n = new ResizeNegotiator(async (s) => void sent.push(`${s.cols}x${s.rows}`))
    n.enabled = true
    n.propose({ cols: 96, rows: 43 }, true)
    await vi.advanceTimersByTimeAsync(0)
    n.applied({ cols: 96, rows: 43 })
    n.propose({ cols: 96, rows: 43 })
    await vi.advanceTimersByTimeAsync(200)
    expect(sent).toEqual(['96x43'])
    // The session's published size (another client's, or an older list) took the screen back.
    n.applied({ cols: 80, rows: 24 })
    n.propose({ cols: 96, rows: 43 })
    await vi.advanceTimersByTimeAsync(200)
    expect(sent).toEqual(['96x43', '96x43'])
  })

  it('falls back to the last applied size after a failure and proposes nothing when not the owner', async () => {
    const sent: string[] = []
    const n = new ResizeNegotiator(async (s) => {
      sent.push(`${s.cols}x${s.rows}`)
      throw new Error('PTY resize was rejected')
    })
    n.propose({ cols: 50, rows: 10 }, true)
    expect(sent).toEqual([])
    n.enabled = true
    n.applied({ cols: 80, rows: 24 })
    n.propose({ cols: 50, rows: 10 }, true)
    await vi.advanceTimersByTimeAsync(0)
    expect(n.lastSent).toEqual({ cols: 80, rows: 24 })
  })

  it.each([
    ['applied', undefined, null],
    ['unchanged', undefined, null],
    ['rejected', undefined, 'PTY resize was rejected'],
    ['failed', 'not the owner', 'not the owner'],
  ])('a resize result with status %s and message %j fails with %j', (status, message, expected) => {
    expect(resizeFailure(status, message)).toBe(expected)
  })

  it('estimates a new session size from the window, the font cell or a slot', () => {
    expect(estimateSize({ width: 1000, height: 800 }, null)).toEqual({ cols: 107, rows: 33 })
    expect(estimateSize({ width: 1000, height: 800 }, { width: 10, height: 20 }, { width: 805, height: 405 })).toEqual({ cols: 80, rows: 20 })
    expect(estimateSize({ width: 1, height: 1 }, null)).toEqual({ cols: 2, rows: 2 })
  })
})

describe('terminal title', () => {
  it('follows OSC 0/1/2 titles across chunks and ignores prompt-shaped ones', () => {
    const t = new TitleTracker()
    expect(t.scan('\x1b]0;build: running\x07')).toBe(true)
    expect(t.title).toBe('build: running')
    t.scan('text \x1b]2;vim ma')
    expect(t.title).toBe('build: running')
    t.scan('in.c\x1b\\')
    expect(t.title).toBe('vim main.c')
    t.scan('\x1b]0;me@box:~/src\x07')
    expect(t.title).toBe('vim main.c')
    // Split between the escape and the bracket; plain output between changes nothing.
    expect(t.scan('make\r\n\x1b')).toBe(false)
    expect(t.scan(']2;tests\x07')).toBe(true)
    expect(t.title).toBe('tests')
    expect(t.scan('ok\r\n'.repeat(100))).toBe(false)
    expect(t.title).toBe('tests')
    const p = new TitleTracker()
    p.title = 'me@box:/etc'
    p.scan('\x1b]0;me@box:~\x07')
    expect(p.title).toBeNull()
  })
})

describe('typed paths', () => {
  it.each([
    ['/tmp/a b', `'/tmp/a b'`],
    [`/tmp/it's`, `'/tmp/it'\\''s'`],
    ['/x/$(rm -rf ~)`', `'/x/$(rm -rf ~)\`'`],
  ])('quotes %j for a POSIX shell', (path, quoted) => {
    expect(shellQuote(path)).toBe(quoted)
  })
  it('separates paths with blanks and pads them', () => {
    expect(typedPaths(['/a', '/b'])).toBe(` '/a' '/b' `)
  })
})

describe('batched writer', () => {
  it('writes in arrival order, one batch at a time, and pauses and resumes the source by watermarks', () => {
    const frames: Array<() => void> = []
    const written: string[] = []
    const pending: Array<() => void> = []
    const events: string[] = []
    const w = new BatchedWriter(
      { write: (d, done) => { written.push(d); pending.push(done) } },
      { requestFrame: (fn) => frames.push(fn), onPause: () => events.push('pause'), onResume: () => events.push('resume') },
    )
    w.write('a')
    w.write('b')
    expect(frames.length).toBe(1)
    frames.shift()!()
    expect(written).toEqual(['ab'])
    w.write('x'.repeat(FRAME_BUDGET))
    w.write('y'.repeat(HIGH_WATER - FRAME_BUDGET))
    expect(events).toEqual(['pause'])
    // The next batch waits until the emulator parsed the one before, and then goes at once.
    while (frames.length) frames.shift()!()
    expect(written).toEqual(['ab'])
    pending.shift()!()
    expect(written.slice(1).join('')).toBe('x'.repeat(FRAME_BUDGET))
    while (pending.length && w.backlog >= LOW_WATER) pending.shift()!()
    expect(events).toEqual(['pause', 'resume'])
    while (pending.length) pending.shift()!()
    expect(written.join('').length).toBe(2 + HIGH_WATER)
    expect(w.backlog).toBe(0)
  })

  it('writes at once only when idle, else behind what waits', () => {
    const frames: Array<() => void> = []
    const written: string[] = []
    const pending: Array<() => void> = []
    const w = new BatchedWriter(
      { write: (d, done) => { written.push(d); pending.push(done) } },
      { requestFrame: (fn) => frames.push(fn) },
    )
    w.writeNow('first')
    expect(written).toEqual(['first'])
    // Still being parsed: the next one waits for a frame, after what was queued before it.
    w.write('a')
    w.writeNow('b')
    expect(written).toEqual(['first'])
    while (frames.length || pending.length) (frames.shift() ?? pending.shift())!()
    expect(written).toEqual(['first', 'ab'])
    w.hold()
    w.writeNow('held')
    expect(written).toEqual(['first', 'ab'])
    w.release()
    frames.shift()!()
    expect(written).toEqual(['first', 'ab', 'held'])
  })

  it('runs a mark only once what precedes it is parsed, and holds what follows it until then', () => {
    const frames: Array<() => void> = []
    const log: string[] = []
    const pending: Array<() => void> = []
    const w = new BatchedWriter(
      { write: (d, done) => { log.push(`write ${d}`); pending.push(() => { log.push(`parsed ${d}`); done() }) } },
      { requestFrame: (fn) => frames.push(fn) },
    )
    const run = () => { while (frames.length || pending.length) (frames.shift() ?? pending.shift())!() }
    // A mark queued alone behind a batch still being parsed waits for it.
    w.write('a')
    frames.shift()!()
    w.mark(() => log.push('mark 1'))
    w.write('b')
    frames.shift()!()
    expect(log).toEqual(['write a', 'write '])
    run()
    expect(log).toEqual(['write a', 'write ', 'parsed a', 'parsed ', 'mark 1', 'write b', 'parsed b'])
    // Text queued from a mark goes ahead of what followed the mark, even what came meanwhile.
    log.length = 0
    w.write('c')
    w.mark(() => w.writeNext('[rebuilt]'))
    frames.shift()!()
    w.write('d')
    run()
    expect(log.filter((l) => l.startsWith('write'))).toEqual(['write c', 'write [rebuilt]d'])
    expect(w.backlog).toBe(0)
  })
})

describe('batched writer pieces', () => {
  it('hands a frame in pieces the emulator parses one by one, and runs a mark only after the last', () => {
    const frames: Array<() => void> = []
    const written: string[] = []
    const pending: Array<() => void> = []
    const log: string[] = []
    const w = new BatchedWriter(
      { write: (d, done) => { written.push(d); pending.push(done) } },
      { requestFrame: (fn) => frames.push(fn) },
    )
    const text = 'y'.repeat(PIECE - 1) + '\u{1F600}' + 'z'.repeat(2 * PIECE)
    w.write(text)
    w.mark(() => log.push('mark'))
    frames.shift()!()
    expect(written.length).toBeGreaterThan(2)
    expect(written.every((p) => p.length <= PIECE)).toBe(true)
    expect(written.join('')).toBe(text)
    // The emoji's two halves stay in one piece.
    expect(written[0].length).toBe(PIECE - 1)
    while (pending.length > 1) pending.shift()!()
    expect(log).toEqual([])
    expect(w.backlog).toBe(written.at(-1)!.length)
    pending.shift()!()
    expect(log).toEqual(['mark'])
    expect(w.backlog).toBe(0)
  })

  it('draws each batch once while output keeps coming: the next batch is held after the frame that drew the last', () => {
    const frames: Array<() => void> = []
    const pending: Array<() => void> = []
    const refreshed: Array<[number, number]> = []
    const modes = { synchronizedOutput: false }
    const term = { rows: 24, refresh: (a: number, b: number) => refreshed.push([a, b]), _core: { coreService: { decPrivateModes: modes } } }
    const written: Array<[string, boolean]> = []
    const w = new BatchedWriter(
      { write: (d, done) => { written.push([d[0], modes.synchronizedOutput]); pending.push(done) } },
      { requestFrame: (fn) => frames.push(fn), ...paintHold(term) },
    )
    w.write('a'.repeat(2 * PIECE))
    frames.shift()!()
    w.write('b'.repeat(2 * PIECE))
    expect(frames).toEqual([])
    expect(written).toEqual([['a', true], ['a', true]])
    pending.shift()!()
    pending.shift()!()
    // The first batch is drawn on the coming frame; the second is with the emulator at once,
    // its drawing held from that frame on.
    expect(refreshed).toEqual([[0, 23]])
    expect(written.slice(2)).toEqual([['b', false], ['b', false]])
    expect(modes.synchronizedOutput).toBe(false)
    frames.shift()!()
    expect(modes.synchronizedOutput).toBe(true)
    pending.shift()!()
    pending.shift()!()
    expect(modes.synchronizedOutput).toBe(false)
    expect(refreshed).toEqual([[0, 23], [0, 23]])
    expect(w.backlog).toBe(0)
  })

  it('hands the next batch on from a task of its own when given one, unless held meanwhile', () => {
    const frames: Array<() => void> = []
    const tasks: Array<() => void> = []
    const written: string[] = []
    const pending: Array<() => void> = []
    const w = new BatchedWriter(
      { write: (d, done) => { written.push(d); pending.push(done) } },
      { requestFrame: (fn) => frames.push(fn), nextTask: (fn) => tasks.push(fn) },
    )
    w.write('a')
    frames.shift()!()
    w.write('b')
    pending.shift()!()
    expect(written).toEqual(['a'])
    tasks.shift()!()
    expect(written).toEqual(['a', 'b'])
    w.write('c')
    pending.shift()!()
    w.hold()
    tasks.shift()!()
    expect(written).toEqual(['a', 'b'])
    w.release()
    frames.shift()!()
    expect(written).toEqual(['a', 'b', 'c'])
  })

  it('holds the drawing across the pieces of a batch and draws once after the last', () => {
    const frames: Array<() => void> = []
    const pending: Array<() => void> = []
    const refreshed: Array<[number, number]> = []
    const modes = { synchronizedOutput: false }
    const term = { rows: 24, refresh: (a: number, b: number) => refreshed.push([a, b]), _core: { coreService: { decPrivateModes: modes } } }
    const held: boolean[] = []
    const w = new BatchedWriter(
      { write: (_d, done) => { held.push(modes.synchronizedOutput); pending.push(done) } },
      { requestFrame: (fn) => frames.push(fn), ...paintHold(term) },
    )
    w.write('x'.repeat(3 * PIECE))
    frames.shift()!()
    expect(held).toEqual([true, true, true])
    while (pending.length > 1) pending.shift()!()
    expect(refreshed).toEqual([])
    pending.shift()!()
    expect(modes.synchronizedOutput).toBe(false)
    expect(refreshed).toEqual([[0, 23]])
    // One piece: nothing held. A batch that toggles the state itself, or one that comes while
    // the stream holds it, is left to the stream.
    for (const [text, before] of [['short', false], ['\x1b[?2026h' + 'y'.repeat(2 * PIECE), false], ['z'.repeat(2 * PIECE), true]] as const) {
      modes.synchronizedOutput = before
      held.length = 0
      refreshed.length = 0
      w.write(text)
      frames.shift()!()
      while (pending.length) pending.shift()!()
      expect(held.every((h) => h === before)).toBe(true)
      expect(modes.synchronizedOutput).toBe(before)
      expect(refreshed).toEqual([])
    }
  })

  it.each([
    ['', 4, ['']],
    ['abcd', 4, ['abcd']],
    ['abcdefghi', 4, ['abcd', 'efgh', 'i']],
    ['ab\u{1F600}cd', 3, ['ab', '\u{1F600}c', 'd']],
  ])('pieces(%j, %i)', (text, size, want) => {
    expect(pieces(text, size)).toEqual(want)
  })
})

describe('terminal keys', () => {
  const key = (k: string, mods: Partial<{ ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }> = {}) =>
    ({ key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods })
  it.each([
    [key('t', { ctrlKey: true }), false, 'interface'],
    [key('3', { metaKey: true }), false, 'interface'],
    [key('W', { ctrlKey: true, shiftKey: true }), false, 'interface'],
    [key('ArrowLeft', { ctrlKey: true, altKey: true }), false, 'interface'],
    [key('ArrowLeft', { ctrlKey: true }), false, 'emulator'],
    [key('c', { ctrlKey: true }), false, 'emulator'],
    [key('c', { ctrlKey: true }), true, 'clipboard'],
    [key('v', { ctrlKey: true }), false, 'clipboard'],
    [key('x'), false, 'emulator'],
  ])('%j with selection %s goes to %s', (e, selection, kind) => {
    expect(terminalKey(e, selection).kind).toBe(kind)
  })
  it('sends the fixed editing sequences', () => {
    expect(terminalKey(key('Delete', { ctrlKey: true }), false)).toEqual({ kind: 'send', data: '\x1bd' })
    expect(terminalKey(key('Backspace', { ctrlKey: true }), false)).toEqual({ kind: 'send', data: '\x17' })
    expect(terminalKey(key('Enter', { shiftKey: true }), false)).toEqual({ kind: 'send', data: '\x1b\r' })
  })
  it('turns pasted line breaks into carriage returns inside bracketed-paste markers', () => {
    expect(pasteText('one\ntwo\r\n')).toBe('\x1b[200~one\rtwo\r\x1b[201~')
    expect(pasteText('single')).toBe('single')
  })
})

describe('batched writer watermarks at their edges', () => {
  it('pauses only above the high mark and resumes only once the backlog is below the low mark', () => {
    const frames: Array<() => void> = []
    const pending: Array<() => void> = []
    const events: string[] = []
    const w = new BatchedWriter(
      { write: (_d, done) => pending.push(done) },
      { requestFrame: (fn) => frames.push(fn), onPause: () => events.push('pause'), onResume: () => events.push('resume') },
    )
    // Each text goes to the emulator at once as one write, so each parse lowers the backlog by it.
    const send = (n: number) => w.writeAhead('x'.repeat(n))
    send(HIGH_WATER - LOW_WATER)
    send(1)
    send(1)
    send(LOW_WATER - 2)
    expect(w.backlog).toBe(HIGH_WATER)
    expect(events).toEqual([])
    send(1)
    expect(events).toEqual(['pause'])
    expect(w.isPaused).toBe(true)
    pending.shift()!() // backlog: LOW_WATER + 1
    pending.shift()!() // backlog: LOW_WATER
    expect(w.backlog).toBe(LOW_WATER)
    expect(events).toEqual(['pause'])
    pending.shift()!() // backlog: LOW_WATER - 1
    expect(events).toEqual(['pause', 'resume'])
    expect(w.isPaused).toBe(false)
    while (pending.length) pending.shift()!()
    expect(events).toEqual(['pause', 'resume'])
  })
})
