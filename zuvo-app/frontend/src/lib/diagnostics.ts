// The interface's own diagnostics log: a ring of at most 1,500 text lines, kept in memory and
// mirrored in local storage so that it survives reloads. Data attached to an entry is sanitised
// (depth-limited, secrets redacted, cut) before it becomes text. Debug entries are rate-limited
// per scope and message.

export const DIAGNOSTICS_KEY = 'zuvo:frontend-diagnostics'
export const MAX_LINES = 1500
export const MAX_MESSAGE = 500
export const MAX_DATA_JSON = 1200
export const DEBUG_WINDOW_MS = 10000
export const DEBUG_PER_WINDOW = 5
const STORE_DELAY_MS = 200

export type Level = 'debug' | 'info' | 'warn' | 'error'

const SECRET_KEY = /token|secret|passw|passphrase|authorization|credential|private_?key|api_?key/i

const cut = (text: string, max: number): string => (text.length > max ? `${text.slice(0, max)}…` : text)

export function sanitize(value: unknown, depth = 0): unknown {
  if (value === null || value === undefined) return null
  if (typeof value === 'string') return cut(value, MAX_MESSAGE)
  if (typeof value === 'number' || typeof value === 'boolean') return value
  if (typeof value === 'bigint') return value.toString()
  if (typeof value === 'function') return `[Function ${value.name || 'anonymous'}]`
  if (typeof value === 'symbol') return value.toString()
  if (value instanceof Error) return { name: value.name, message: cut(value.message, MAX_MESSAGE), stack: cut(value.stack ?? '', MAX_MESSAGE) }
  if (Array.isArray(value)) {
    if (depth >= 2) return `[Array(${value.length})]`
    return value.slice(0, 12).map((v) => sanitize(v, depth + 1))
  }
  if (typeof value === 'object') {
    if (depth >= 2) return '[Object]'
    const out: Record<string, unknown> = {}
    for (const key of Object.keys(value).sort()) {
      out[key] = SECRET_KEY.test(key) ? '[redacted]' : sanitize((value as Record<string, unknown>)[key], depth + 1)
    }
    return out
  }
  return String(value)
}

export function dataText(data: unknown): string {
  let json: string
  try {
    json = JSON.stringify(sanitize(data)) ?? 'null'
  } catch (e) {
    json = JSON.stringify({ stringify_error: e instanceof Error ? e.message : String(e) })
  }
  return cut(json, MAX_DATA_JSON)
}

export function formatLine(at: Date, level: Level, scope: string, message: string, data?: unknown): string {
  const head = `${at.toISOString()} [${level.toUpperCase()}] [${scope}] ${cut(message, MAX_MESSAGE)}`
  return data === undefined ? head : `${head} ${dataText(data)}`
}

export interface DiagnosticsStorage {
  getItem(key: string): string | null
  setItem(key: string, value: string): void
  removeItem(key: string): void
}

export class DiagnosticsRing {
  private lines: string[]
  private windows = new Map<string, { start: number; count: number; dropped: number }>()
  private storeTimer: ReturnType<typeof setTimeout> | null = null
  // Lines appended since the ring was made: tells where an entry written earlier sits now.
  private appended = 0

  constructor(
    private readonly storage: DiagnosticsStorage | null,
    private readonly now: () => number = Date.now,
  ) {
    this.lines = this.load()
  }

  private load(): string[] {
    try {
      const parsed = JSON.parse(this.storage?.getItem(DIAGNOSTICS_KEY) ?? '[]')
      return Array.isArray(parsed) ? parsed.filter((l): l is string => typeof l === 'string').slice(-MAX_LINES) : []
    } catch {
      return []
    }
  }

  // Writes are coalesced: a burst of entries costs one write of the list.
  private persist(): void {
    if (this.storeTimer) return
    this.storeTimer = setTimeout(() => this.flush(), STORE_DELAY_MS)
  }

  flush(): void {
    if (this.storeTimer) clearTimeout(this.storeTimer)
    this.storeTimer = null
    try {
      this.storage?.setItem(DIAGNOSTICS_KEY, JSON.stringify(this.lines))
    } catch {
      // Storage refused: the in-memory list stays in force.
    }
  }

  private append(line: string): void {
    this.appended++
    this.lines.push(line)
    if (this.lines.length > MAX_LINES) this.lines.splice(0, this.lines.length - MAX_LINES)
    this.persist()
  }

  log(level: Level, scope: string, message: string, data?: unknown): void {
    const now = this.now()
    if (level === 'debug') {
      const key = `${scope}\u0000${message}`
      const w = this.windows.get(key)
      if (w && now - w.start < DEBUG_WINDOW_MS) {
        if (w.count >= DEBUG_PER_WINDOW) {
          w.dropped++
          return
        }
        w.count++
      } else {
        if (w && w.dropped > 0) this.append(formatLine(new Date(now), 'debug', scope, `${message} (${w.dropped} similar lines suppressed)`))
        this.windows.set(key, { start: now, count: 1, dropped: 0 })
        if (this.windows.size > 500) this.windows.delete(this.windows.keys().next().value as string)
      }
    }
    this.append(formatLine(new Date(now), level, scope, message, data))
  }

  // Writes an entry now and gives a function that completes it in place, at its time and
  // position, with more data; a no-op once the entry has left the ring.
  logCompletable(level: Level, scope: string, message: string, data: Record<string, unknown>): (more: Record<string, unknown>) => void {
    const at = new Date(this.now())
    this.append(formatLine(at, level, scope, message, data))
    const seq = this.appended
    return (more) => {
      const index = this.lines.length - (this.appended - seq) - 1
      if (index < 0) return
      this.lines[index] = formatLine(at, level, scope, message, { ...data, ...more })
      this.persist()
    }
  }

  debug(scope: string, message: string, data?: unknown): void {
    this.log('debug', scope, message, data)
  }
  info(scope: string, message: string, data?: unknown): void {
    this.log('info', scope, message, data)
  }
  warn(scope: string, message: string, data?: unknown): void {
    this.log('warn', scope, message, data)
  }
  error(scope: string, message: string, data?: unknown): void {
    this.log('error', scope, message, data)
  }

  // The newest floor(n) lines (none for 0 or less).
  read(n: number = MAX_LINES): string[] {
    const count = Math.floor(n)
    return count > 0 ? this.lines.slice(-count) : []
  }

  clear(): void {
    this.lines = []
    this.windows.clear()
    if (this.storeTimer) clearTimeout(this.storeTimer)
    this.storeTimer = null
    try {
      this.storage?.removeItem(DIAGNOSTICS_KEY)
    } catch {
      // nothing stored
    }
  }
}

function pageStorage(): DiagnosticsStorage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage
  } catch {
    return null
  }
}

export const diagnostics = new DiagnosticsRing(pageStorage())

// The answer to the daemon's "zuvo:frontend-log-request": the asked number of newest lines
// (1,500 when none or not above 0).
export function diagnosticsAnswer(ring: DiagnosticsRing, p: Record<string, unknown>): { requestId: string; lines: string[]; error: string | null } {
  const requestId = typeof p.request_id === 'string' ? p.request_id : ''
  try {
    const n = typeof p.lines === 'number' && p.lines > 0 ? p.lines : MAX_LINES
    return { requestId, lines: ring.read(n), error: null }
  } catch (e) {
    return { requestId, lines: [], error: e instanceof Error ? e.message : String(e) }
  }
}

function viewport(): Record<string, unknown> {
  const v = window.visualViewport
  return {
    innerWidth: window.innerWidth, innerHeight: window.innerHeight, outerWidth: window.outerWidth, outerHeight: window.outerHeight,
    visualWidth: v?.width ?? null, visualHeight: v?.height ?? null, offsetLeft: v?.offsetLeft ?? null, offsetTop: v?.offsetTop ?? null,
    devicePixelRatio: window.devicePixelRatio,
    keyboardInset: v ? Math.max(0, window.innerHeight - v.height - v.offsetTop) : 0,
  }
}

let started: (() => void) | null = null

// Started once, first thing at page start: the console and the page's lifecycle become entries.
// Reading the visual viewport lays the page out: the entries written before `firstContent`
// (the first view on the screen) get the viewport's figures once it is there, in place.
export function startDiagnostics(ring: DiagnosticsRing = diagnostics, win: Window = window,
  firstContent: Promise<unknown> = Promise.resolve()): () => void {
  if (started) return started
  let shown = false
  const laidOut = firstContent.then(() => {}, () => {}).then(() => void (shown = true))
  const withViewport = (scope: string, message: string, data: Record<string, unknown> = {}) => {
    if (shown) return ring.info(scope, message, { ...data, ...viewport() })
    const complete = ring.logCompletable('info', scope, message, data)
    void laidOut.then(() => complete(viewport()))
  }
  const methods: Array<[keyof Console, Level]> = [['debug', 'debug'], ['info', 'info'], ['log', 'info'], ['warn', 'warn'], ['error', 'error']]
  const originals = new Map<keyof Console, unknown>()
  for (const [name, level] of methods) {
    const original = console[name] as (...args: unknown[]) => void
    originals.set(name, original)
    ;(console as unknown as Record<string, unknown>)[name] = (...args: unknown[]) => {
      original.apply(console, args)
      try {
        const [first, ...rest] = args
        const message = typeof first === 'string' ? first : String(first)
        ring.log(level, 'console', message, rest.length > 0 || typeof first !== 'string' ? { args } : undefined)
      } catch {
        // a diagnostics failure never breaks the caller
      }
    }
  }
  const nav = win.navigator
  withViewport('app', 'frontend diagnostics initialized', {
    href: win.location.href, language: nav.language, maxTouchPoints: nav.maxTouchPoints, online: nav.onLine,
    platform: nav.platform, userAgent: nav.userAgent,
  })
  const handlers: Array<[EventTarget, string, EventListener]> = [
    [win, 'error', (e) => {
      const ev = e as ErrorEvent
      ring.error('window', 'unhandled error', { colno: ev.colno, filename: ev.filename, lineno: ev.lineno, message: ev.message, error: ev.error })
    }],
    [win, 'unhandledrejection', (e) => ring.error('window', 'unhandled rejection', { reason: (e as PromiseRejectionEvent).reason })],
    [win.document, 'visibilitychange', () => ring.info('lifecycle', 'visibility changed', { state: win.document.visibilityState })],
    [win, 'online', () => ring.info('network', 'browser reported online')],
    [win, 'offline', () => ring.warn('network', 'browser reported offline')],
    [win, 'focus', () => ring.debug('lifecycle', 'window focused')],
    [win, 'blur', () => ring.debug('lifecycle', 'window blurred')],
    [win, 'pageshow', () => withViewport('lifecycle', 'page shown')],
    [win, 'pagehide', () => {
      ring.info('lifecycle', 'page hidden', viewport())
      ring.flush()
    }],
  ]
  for (const [target, name, fn] of handlers) target.addEventListener(name, fn)
  started = () => {
    for (const [target, name, fn] of handlers) target.removeEventListener(name, fn)
    for (const [name, original] of originals) (console as unknown as Record<string, unknown>)[name] = original
    ring.flush()
    started = null
  }
  return started
}
