import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest'
import { DIAGNOSTICS_KEY, DiagnosticsRing, MAX_LINES, dataText, diagnosticsAnswer, formatLine, startDiagnostics } from './diagnostics'

class MemoryStorage {
  items = new Map<string, string>()
  getItem(k: string) {
    return this.items.get(k) ?? null
  }
  setItem(k: string, v: string) {
    this.items.set(k, v)
  }
  removeItem(k: string) {
    this.items.delete(k)
  }
}

describe('diagnostics lines', () => {
  it.each([
    [{ user: { token: 'x' } }, '{"user":{"token":"[redacted]"}}'],
    [{ a: { user: { token: 'x' } } }, '{"a":{"user":"[Object]"}}'],
    [{ Authorization: 'Bearer y', api_key: 'k', apiKey: 'k', privateKey: 'p', passwd: 'p', ok: 1 },
      '{"Authorization":"[redacted]","apiKey":"[redacted]","api_key":"[redacted]","ok":1,"passwd":"[redacted]","privateKey":"[redacted]"}'],
    [{ b: 2, a: [1, [2, [3]]] }, '{"a":[1,"[Array(2)]"],"b":2}'],
    [[...Array(20).keys()], JSON.stringify([...Array(12).keys()])],
    [{ n: 10n, f: function named() {}, g: () => {}, u: undefined }, '{"f":"[Function named]","g":"[Function g]","n":"10","u":null}'],
  ])('sanitises %o', (data, json) => {
    expect(dataText(data)).toBe(json)
  })

  it('formats the line, cuts long messages and data, and survives data that cannot be written', () => {
    const at = new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6))
    expect(formatLine(at, 'warn', 'pty-input', 'failed', { code: 1 })).toBe('2026-01-02T03:04:05.006Z [WARN] [pty-input] failed {"code":1}')
    expect(formatLine(at, 'info', 's', 'x'.repeat(600))).toBe(`2026-01-02T03:04:05.006Z [INFO] [s] ${'x'.repeat(500)}…`)
    const big = Object.fromEntries(Array.from({ length: 40 }, (_, i) => [`k${i}`, 'v'.repeat(40)]))
    expect(dataText(big)).toHaveLength(1201)
    const err = new Error('boom')
    expect(JSON.parse(dataText({ err })).err).toMatchObject({ name: 'Error', message: 'boom' })
    const hostile = { toJSON() { throw new Error('nope') } }
    expect(dataText([hostile])).toBe('[{"toJSON":"[Function toJSON]"}]')
  })
})

describe('diagnostics ring', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('keeps five of six identical debug lines in 10 s and reports the dropped one when the next window starts', () => {
    let now = 0
    const ring = new DiagnosticsRing(null, () => now)
    for (let i = 0; i < 6; i++) {
      ring.debug('term', 'tick')
      now += 1000
    }
    ring.debug('term', 'other') // another message has its own window
    expect(ring.read().filter((l) => l.includes('tick'))).toHaveLength(5)
    now = 10000
    ring.debug('term', 'tick')
    const lines = ring.read(2)
    expect(lines[0]).toMatch(/\[DEBUG\] \[term\] tick \(1 similar lines suppressed\)$/)
    expect(lines[1]).toMatch(/\[DEBUG\] \[term\] tick$/)
    for (let i = 0; i < 10; i++) ring.info('term', 'tick')
    expect(ring.read().filter((l) => l.includes('[INFO]'))).toHaveLength(10)
  })

  it('keeps the newest 1,500 lines across a reload, reads leniently and answers the daemon', () => {
    const storage = new MemoryStorage()
    const ring = new DiagnosticsRing(storage)
    for (let i = 0; i < 1600; i++) ring.info('s', `line ${i}`)
    vi.advanceTimersByTime(200)
    const again = new DiagnosticsRing(storage)
    expect(again.read()).toHaveLength(1500)
    expect(again.read(1)[0]).toMatch(/line 1599$/)
    expect(again.read(2.9)).toHaveLength(2)
    expect(again.read(0)).toEqual([])
    expect(diagnosticsAnswer(again, { request_id: 'r', lines: 0 }).lines).toHaveLength(1500)
    expect(diagnosticsAnswer(again, { request_id: 'r', lines: 3 })).toEqual({ requestId: 'r', lines: again.read(3), error: null })
    again.clear()
    expect(storage.getItem(DIAGNOSTICS_KEY)).toBe(null)
    storage.setItem(DIAGNOSTICS_KEY, '{corrupt')
    expect(new DiagnosticsRing(storage).read()).toEqual([])
  })

  it('captures the console and page events once started, and restores them when stopped', () => {
    const ring = new DiagnosticsRing(null)
    const original = console.warn
    const quiet = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const stop = startDiagnostics(ring, window)
    expect(startDiagnostics(ring, window)).toBe(stop)
    console.warn('disk low', { password: 'p', free: 3 })
    window.dispatchEvent(new Event('offline'))
    expect(ring.read(3)[0]).toMatch(/\[INFO\] \[app\] frontend diagnostics initialized /)
    // Arguments sit two levels down, so objects among them are written as "[Object]".
    expect(ring.read(2)[0]).toMatch(/\[WARN\] \[console\] disk low \{"args":\["disk low","\[Object\]"\]\}$/)
    expect(ring.read(1)[0]).toMatch(/\[WARN\] \[network\] browser reported offline$/)
    expect(quiet).toHaveBeenCalledWith('disk low', { password: 'p', free: 3 })
    stop()
    quiet.mockRestore()
    expect(console.warn).toBe(original)
    window.dispatchEvent(new Event('offline'))
    expect(ring.read(1)[0]).toMatch(/browser reported offline$/)
    expect(ring.read()).toHaveLength(3)
  })

  // The viewport's figures lay the page out: they are read once the first view is on the
  // screen, into the entries at their places, and read at once after that.
  it('reads the viewport only after the first content, completing the earlier entries in place', async () => {
    const ring = new DiagnosticsRing(null)
    let reads = 0
    Object.defineProperty(window, 'visualViewport', { configurable: true, get: () => (reads++, { width: 1200, height: 760, offsetLeft: 0, offsetTop: 0 }) })
    onTestFinished(() => void delete (window as { visualViewport?: unknown }).visualViewport)
    let show!: () => void
    const stop = startDiagnostics(ring, window, new Promise<void>((r) => (show = r)))
    onTestFinished(stop)
    window.dispatchEvent(new Event('pageshow'))
    console.info('starting')
    await vi.runAllTimersAsync()
    expect(reads).toBe(0)
    expect(ring.read()[0]).toMatch(/frontend diagnostics initialized \{"href":/)
    expect(ring.read()[0]).not.toMatch(/innerWidth/)
    show()
    await vi.runAllTimersAsync()
    const [initialized, pageShown, starting] = ring.read()
    expect(initialized).toMatch(/\[app\] frontend diagnostics initialized \{.*"innerWidth":\d+.*"language":.*"visualHeight":760,"visualWidth":1200\}$/)
    expect(pageShown).toMatch(/\[lifecycle\] page shown \{.*"innerWidth":\d+/)
    expect(starting).toMatch(/\[console\] starting$/)
    expect(ring.read()).toHaveLength(3)
    window.dispatchEvent(new Event('pageshow'))
    expect(ring.read(1)[0]).toMatch(/page shown \{.*"innerWidth":\d+/)
  })

  it('completes an entry where it now sits, and not once it has left the ring', () => {
    const ring = new DiagnosticsRing(null)
    const complete = ring.logCompletable('info', 'app', 'early', { a: 1 })
    for (let i = 0; i < MAX_LINES - 1; i++) ring.info('app', `line ${i}`)
    complete({ b: 2 })
    expect(ring.read()[0]).toMatch(/\[app\] early \{"a":1,"b":2\}$/)
    expect(ring.read()).toHaveLength(MAX_LINES)
    ring.info('app', 'one more')
    complete({ c: 3 })
    expect(ring.read().some((l) => l.includes('early'))).toBe(false)
    expect(ring.read()[0]).toMatch(/line 0$/)
  })
})
