import { describe, expect, it } from 'vitest'
import { OutputBuffer, ReplayRing, SessionStream } from './stream'

const feed = (s: SessionStream, from: number, to: number) => {
  for (let seq = from; seq <= to; seq++) s.accept(seq, `f${seq};`)
}

describe('session stream sequence rules', () => {
  it('drops output at or below the snapshot cutoff and applies what follows', () => {
    const s = new SessionStream()
    s.applySnapshot(['old'], 7)
    expect(s.accept(5, 'five')).toBe(false)
    expect(s.accept(7, 'seven')).toBe(false)
    expect(s.accept(8, 'eight')).toBe(true)
    expect(s.buffer.text()).toBe('oldeight')
    expect(s.lastAppliedSeq).toBe(8)
  })

  it('completes a snapshot with the ring frames newer than it, once each', () => {
    const s = new SessionStream()
    feed(s, 98, 104)
    const r = s.applySnapshot(['a', 'b'], 100)
    expect(r).toEqual({ applied: true, replaced: true, incomplete: false })
    expect(s.buffer.text()).toBe('a\r\nbf101;f102;f103;f104;')
    expect(s.live).toBe(true)
    // A replay of frames the snapshot or the ring already brought is not applied again.
    for (const seq of [100, 103, 104]) expect(s.accept(seq, 'again')).toBe(false)
    expect(s.accept(105, 'f105;')).toBe(true)
    expect(s.resumePoint()).toBe(105)
  })

  it('keeps the buffer when a snapshot carries no lines', () => {
    const s = new SessionStream()
    s.accept(1, 'kept')
    expect(s.applySnapshot([], 1).applied).toBe(false)
    expect(s.buffer.text()).toBe('kept')
  })

  it('marks a snapshot incomplete when the frames after it already left the ring', () => {
    const s = new SessionStream()
    for (let seq = 1; seq <= 3000; seq++) s.accept(seq, 'x')
    const r = s.applySnapshot(['tail'], 500)
    expect(r.incomplete).toBe(true)
    expect(s.live).toBe(false)
    expect(s.applySnapshot(['tail'], 2990).incomplete).toBe(false)
  })

  it('resumes from the last applied frame and restarts its marks when the daemon numbering went back', () => {
    const s = new SessionStream()
    expect(s.resumePoint()).toBeNull()
    feed(s, 1, 104)
    s.applySnapshot(['x'], 104)
    expect(s.resumePoint()).toBe(104)
    s.resync(200)
    expect(s.live).toBe(false)
    expect(s.accept(104, 'dup')).toBe(false)
    s.resync(3) // a new daemon counts from 1 again
    expect(s.accept(4, 'new')).toBe(true)
  })

  it('notes resize boundaries and cached screens as applied', () => {
    const s = new SessionStream()
    s.noteCached(40)
    s.noteBoundary(41)
    expect(s.accept(41, 'dup')).toBe(false)
    expect(s.accept(42, 'ok')).toBe(true)
  })

  it('splits line-session output into lines and keeps at most 5,000', () => {
    const s = new SessionStream(true)
    s.accept(1, 'one\ntwo\n')
    s.accept(2, 'three')
    expect(s.buffer.entries()).toEqual(['one', 'two', 'three'])
    for (let i = 0; i < 6000; i++) s.accept(0, `l${i}`)
    expect(s.buffer.length).toBe(5000)
    expect(s.buffer.entries()[0]).toBe('l1000')
  })
})

describe('bounded buffers', () => {
  it('trims terminal chunks by count, cutting the partial first line, and clears the live mark', () => {
    const s = new SessionStream()
    s.applySnapshot(['start'], 1)
    expect(s.live).toBe(true)
    for (let i = 0; i < 10000; i++) s.accept(0, `a${i}\nb${i}`)
    expect(s.buffer.length).toBe(10000)
    expect(s.buffer.entries()[0]).toBe('b0')
    expect(s.live).toBe(false)
  })

  it('trims by characters from the front as well', () => {
    const b = new OutputBuffer(10000, 100)
    for (let i = 0; i < 30; i++) b.append(`line ${String(i).padStart(2, '0')}\n`)
    expect(b.totalChars).toBeLessThanOrEqual(100)
    expect(b.text().endsWith('line 29\n')).toBe(true)
    expect(b.text().length).toBe(b.totalChars)
    // One chunk larger than the bound keeps its newest characters.
    b.replace(['z'.repeat(50) + 'y'.repeat(100)])
    expect(b.text()).toBe('y'.repeat(100))
  })

  it('bounds the replay ring by frames and by characters', () => {
    const byCount = new ReplayRing(3, 1000)
    for (let seq = 1; seq <= 5; seq++) byCount.push({ seq, data: 'x' })
    expect(byCount.after(0).map((f) => f.seq)).toEqual([3, 4, 5])
    expect(byCount.droppedThrough).toBe(2)
    const byChars = new ReplayRing(100, 10)
    for (let seq = 1; seq <= 5; seq++) byChars.push({ seq, data: 'abcd' })
    expect(byChars.after(0).map((f) => f.seq)).toEqual([4, 5])
    expect(byChars.totalChars).toBe(8)
  })
})

describe('trimmed output is let go', () => {
  // Short chunks are packed into shared segments; a segment goes once its last chunk was
  // trimmed. What the buffer and the ring keep alive must stay near their live text, not grow
  // with everything that passed through them.
  it('keeps its live text and at most one segment of trimmed text, short chunks or long', () => {
    for (const size of [100, 3000]) {
      const buffer = new OutputBuffer(10000, 10000, false)
      const ring = new ReplayRing(2048, 10000)
      for (let seq = 1; seq <= 600; seq++) {
        buffer.append(`chunk ${seq} `.padEnd(size, '.'))
        ring.push({ seq, data: `frame ${seq} `.padEnd(size, '.') })
      }
      const kept = Math.floor(10000 / size)
      expect(buffer.entries()).toEqual(Array.from({ length: kept }, (_, i) => `chunk ${601 - kept + i} `.padEnd(size, '.')))
      expect(ring.after(0).map((f) => f.data)).toEqual(Array.from({ length: kept }, (_, i) => `frame ${601 - kept + i} `.padEnd(size, '.')))
      for (const held of [buffer.heldChars() - buffer.totalChars, ring.heldChars() - ring.totalChars]) {
        expect(held).toBeLessThanOrEqual(size === 100 ? 128 * 100 : 0)
      }
    }
  })
})

describe('compact storage', () => {
  // The same appends and replaces on the buffer and on a plain list of strings with the same
  // rules: every text, entry and count must agree, across chunks shorter and longer than the
  // packing limit, cut lines and chunks larger than the bound.
  const plain = (maxEntries: number, maxChars: number) => {
    let items: string[] = []
    const trim = () => {
      let trimmed = false
      const chars = () => items.reduce((n, e) => n + e.length, 0)
      while (items.length > maxEntries || (chars() > maxChars && items.length > 1)) (items.shift(), (trimmed = true))
      if (items.length === 1 && chars() > maxChars) (items[0] = items[0].slice(items[0].length - maxChars), (trimmed = true))
      if (trimmed && items.length) items[0] = items[0].slice(items[0].indexOf('\n') + 1)
      return trimmed
    }
    return { append: (e: string) => (items.push(e), trim()), replace: (es: string[]) => ((items = [...es]), trim()), items: () => items }
  }
  it.each([[50, 20000], [10000, 5000], [3, 1000000]])('agrees with a plain list (at most %i entries, %i characters)', (maxEntries, maxChars) => {
    let x = 7
    const rand = (n: number) => ((x = (x * 1103515245 + 12345) % 2147483648), x % n)
    const chunk = (i: number) => {
      const len = [0, 1, 5, 80, 1023, 1024, 3000, 25000][rand(8)]
      let t = ''
      while (t.length < len) t += rand(6) === 0 ? '\n' : String.fromCharCode(97 + rand(26)) + `${i}`
      return t.slice(0, len)
    }
    const b = new OutputBuffer(maxEntries, maxChars)
    const ref = plain(maxEntries, maxChars)
    for (let i = 0; i < 3000; i++) {
      if (i % 997 === 0) {
        const es = [chunk(i), chunk(i + 1), chunk(i + 2)]
        expect(b.replace(es)).toBe(ref.replace(es))
      } else {
        const e = chunk(i)
        expect(b.append(e)).toBe(ref.append(e))
      }
      if (i % 101 === 0) expect(b.entries()).toEqual(ref.items())
    }
    expect(b.text()).toBe(ref.items().join(''))
    expect([b.length, b.totalChars]).toEqual([ref.items().length, ref.items().join('').length])
  })

  // At its bound every append trims the front: the short chunks that come must still be packed
  // many to a segment, not one segment (and one typed array) each.
  it('packs short chunks many to a segment also while the buffer and the ring trim at their bound', () => {
    type Store = { segments: unknown[]; head: number }
    const segments = (s: Store) => s.segments.length - s.head
    const buffer = new OutputBuffer(1000)
    const ring = new ReplayRing(500)
    for (let seq = 1; seq <= 5000; seq++) {
      buffer.append(`line ${seq}\r\n`)
      ring.push({ seq, data: `frame ${seq}` })
    }
    const inner = (x: object, key: string) => (x as unknown as Record<string, Store>)[key]
    expect(segments(inner(buffer, 'store'))).toBeLessThanOrEqual(Math.ceil(1000 / 128) + 1)
    expect(segments(inner(ring, 'texts'))).toBeLessThanOrEqual(Math.ceil(500 / 128) + 1)
    expect(buffer.entries().at(-1)).toBe('line 5000\r\n')
    expect(ring.after(4998).map((f) => f.data)).toEqual(['frame 4999', 'frame 5000'])
  })

  it('gives the ring\'s frames back with their numbers after it wrapped many times', () => {
    const ring = new ReplayRing(2048, 1 << 30)
    for (let seq = 1; seq <= 9000; seq++) ring.push({ seq, data: seq % 3 ? `f${seq}` : `f${seq}`.padEnd(1500, '-') })
    const newer = ring.after(8990)
    expect(newer.map((f) => f.seq)).toEqual(Array.from({ length: 10 }, (_, i) => 8991 + i))
    expect(newer.map((f) => f.data.slice(0, 5))).toEqual(newer.map((f) => `f${f.seq}`))
    expect([ring.size, ring.droppedThrough]).toEqual([2048, 9000 - 2048])
  })
})

describe('the ring refers to the buffer\'s texts', () => {
  // A terminal session's ring takes each frame where the buffer stored it: what the two keep
  // alive together is the buffer's text and at most one segment of trimmed text, also after a
  // snapshot replaced the buffer; the frames come back whole, each with its own text.
  const frame = (seq: number, size = 100) => `frame ${seq}\n`.padEnd(size - 2, '.') + '\r\n'
  const frames = (from: number, to: number, size = 100) => Array.from({ length: to - from + 1 }, (_, i) => frame(from + i, size))
  const slack = 128 * 100

  it('keeps no copy of its own and replays the frames after a snapshot and a reconnect', () => {
    const s = new SessionStream()
    for (let seq = 1; seq <= 5000; seq++) s.accept(seq, frame(seq))
    expect(s.ring.after(4990).map((f) => f.data)).toEqual(frames(4991, 5000))
    expect([s.ring.size, s.buffer.length]).toEqual([2048, 5000])
    expect(s.heldChars() - s.buffer.totalChars).toBeLessThanOrEqual(slack)

    // A snapshot just older than the ring's oldest frame: every frame is stored again in the
    // new buffer, and the ring's earlier segments go.
    const r = s.applySnapshot(['s1', 's2'], s.ring.droppedThrough)
    expect(r.incomplete).toBe(false)
    expect(s.buffer.entries()).toEqual(['s1\r\n', 's2', ...frames(2953, 5000)])
    expect(s.heldChars() - s.buffer.totalChars).toBeLessThanOrEqual(slack)

    // A reconnect replays from an earlier point: repeats are dropped, the rest is kept once.
    for (let seq = 4900; seq <= 5100; seq++) s.accept(seq, frame(seq))
    expect(s.ring.after(0).map((f) => f.seq)).toEqual(Array.from({ length: 2048 }, (_, i) => 3053 + i))
    const late = s.applySnapshot(['t'], 5050)
    expect(late.incomplete).toBe(false)
    expect(s.buffer.text()).toBe('t' + frames(5051, 5100).join(''))
    // A snapshot older than the one applied arrives late: the frames between come from the ring.
    s.applySnapshot(['u'], 4000)
    expect(s.buffer.text()).toBe('u' + frames(4001, 5100).join(''))
    // The frames up to 4,000 are the ring's alone now; once it went round they are gone.
    for (let seq = 5101; seq <= 7200; seq++) s.accept(seq, frame(seq))
    expect(s.ring.after(7190).map((f) => f.data)).toEqual(frames(7191, 7200))
    expect(s.heldChars() - s.buffer.totalChars).toBeLessThanOrEqual(slack)
  })

  it('gives its oldest frame whole where the buffer cut that chunk\'s first line at its bound', () => {
    // Frames of 1,000 characters: the buffer and the ring reach their character bounds at the
    // same frame, and the buffer cuts the partial line at its front.
    const s = new SessionStream()
    for (let seq = 1; seq <= 3000; seq++) s.accept(seq, frame(seq, 1000))
    const oldest = s.ring.after(0)[0]
    expect(s.buffer.entries()[0]).toBe(frame(oldest.seq, 1000).slice(frame(oldest.seq, 1000).indexOf('\n') + 1))
    expect(oldest.data).toBe(frame(oldest.seq, 1000))
    expect(s.ring.after(0).map((f) => f.data)).toEqual(frames(oldest.seq, 3000, 1000))
    expect(s.heldChars() - s.buffer.totalChars).toBeLessThanOrEqual(16 * 1000 + 1000)
    const r = s.applySnapshot(['x'], oldest.seq - 1)
    expect(r.incomplete).toBe(false)
    expect(s.buffer.text().startsWith('x' + frame(oldest.seq, 1000))).toBe(true)
  })
})

describe('session stream: every arrival order a session allows', () => {
  // Frames 1..6 come in order; the snapshot (its lines reflect frames through 4) may arrive
  // before, between or after any of them; after a reconnect the daemon may replay from an
  // earlier point. The buffer must show the snapshot and frames 5 and 6, each once, in order.
  const cases = [0, 1, 2, 3, 4, 5, 6].flatMap((at) => [0, 3, 5].map((replayFrom) => [at, replayFrom] as const))
  it.each(cases)('snapshot after %i frames, replay after frame %i', (at, replayFrom) => {
    const s = new SessionStream()
    for (let seq = 1; seq <= 6; seq++) {
      if (seq - 1 === at) s.applySnapshot(['s1', 's4'], 4)
      s.accept(seq, `f${seq};`)
    }
    if (at === 6) s.applySnapshot(['s1', 's4'], 4)
    for (let seq = replayFrom + 1; seq <= 6; seq++) expect(s.accept(seq, 'again')).toBe(false)
    expect(s.buffer.text()).toBe('s1\r\ns4f5;f6;')
    expect(s.resumePoint()).toBe(6)
    expect(s.accept(7, 'f7;')).toBe(true)
    expect(s.buffer.text()).toBe('s1\r\ns4f5;f6;f7;')
  })

  it('takes a cached screen as applied up to its seq, and an older cache never lowers the mark', () => {
    const s = new SessionStream()
    s.noteCached(3)
    expect([1, 2, 3, 4].map((seq) => s.accept(seq, `f${seq};`))).toEqual([false, false, false, true])
    s.accept(5, 'f5;')
    s.accept(6, 'f6;')
    s.noteCached(2)
    s.noteBoundary(1)
    expect(s.resumePoint()).toBe(6)
    expect(s.accept(5, 'again')).toBe(false)
    expect(s.buffer.text()).toBe('f4;f5;f6;')
  })

  it('keeps its marks when a snapshot older than what was applied arrives late', () => {
    const s = new SessionStream()
    for (let seq = 1; seq <= 6; seq++) s.accept(seq, `f${seq};`)
    s.applySnapshot(['s1'], 2)
    expect(s.buffer.text()).toBe('s1f3;f4;f5;f6;')
    expect(s.accept(4, 'again')).toBe(false)
    expect(s.resumePoint()).toBe(6)
  })
})
