// The page's waits on daemon replies. Each wait names the events that answer it and the ids
// the answer carries; it ends with a failure at its deadline, at once when the link drops, and
// at once when the daemon sent an answer of its kind that could not be read (the app reports
// that answer's event and the ids it could still read: a wait for another id goes on).
export const WAIT_MS = 30000

export type WaitEnd = 'timeout' | 'disconnected' | 'unreadable' | 'reset'

export const DISCONNECTED_TEXT = 'disconnected'
export const UNREADABLE_TEXT = "the daemon's answer could not be read"
export const RESET_TEXT = 'project reset'
export const timeoutText = (ms: number) => `no answer from the daemon within ${Math.round(ms / 1000)} s`

export interface WaitSpec {
  // Events that answer this wait.
  events: readonly string[]
  // Ids the answer carries ("project_id", "path", "request_id", "chat_id", ...).
  ids?: Record<string, string | null | undefined>
  // The deadline (30 s when not given) and the text of its end.
  ms?: number
  timeoutText?: string
  // Called once when the wait ends without its answer.
  fail: (text: string, why: WaitEnd) => void
}

interface Entry {
  events: readonly string[]
  ids: Record<string, string>
  ms: number
  timeoutText?: string
  fail: WaitSpec['fail']
  timer: ReturnType<typeof setTimeout>
}

const live = new Set<Entry>()

function textOf(why: WaitEnd, entry: Entry): string {
  switch (why) {
    case 'timeout':
      return entry.timeoutText ?? timeoutText(entry.ms)
    case 'disconnected':
      return DISCONNECTED_TEXT
    case 'unreadable':
      return UNREADABLE_TEXT
    case 'reset':
      return RESET_TEXT
  }
}

function end(entry: Entry, why: WaitEnd): void {
  if (!live.delete(entry)) return
  clearTimeout(entry.timer)
  entry.fail(textOf(why, entry), why)
}

// Starts a wait; the function it returns ends it quietly (the answer came).
export function startWait(spec: WaitSpec): () => void {
  const ids: Record<string, string> = {}
  for (const [k, v] of Object.entries(spec.ids ?? {})) if (typeof v === 'string') ids[k] = v
  const ms = spec.ms ?? WAIT_MS
  const entry: Entry = { events: spec.events, ids, ms, timeoutText: spec.timeoutText, fail: spec.fail, timer: setTimeout(() => end(entry, 'timeout'), ms) }
  live.add(entry)
  return () => {
    clearTimeout(entry.timer)
    live.delete(entry)
  }
}

// A promise of `start`'s answer that fails (rejects with the reason's text) as a wait does.
// `start` gets `resolve` and the function that fails the wait; what it returns runs at the end.
export function waitFor<T>(
  spec: Omit<WaitSpec, 'fail'>,
  start: (resolve: (value: T) => void, reject: (error: Error) => void) => (() => void) | void,
): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    let cleanup: (() => void) | void
    let settled = false
    const finish = () => {
      if (settled) return false
      settled = true
      stop()
      cleanup?.()
      return true
    }
    const stop = startWait({ ...spec, fail: (text) => finish() && reject(new Error(text)) })
    cleanup = start(
      (value) => finish() && resolve(value),
      (error) => finish() && reject(error),
    )
    if (settled) cleanup?.()
  })
}

// Waits named by a key, one per key: a new one replaces the old, `answered` ends it quietly.
const keyed = new Map<string, () => void>()
export function waitKeyed(key: string, spec: WaitSpec): void {
  keyed.get(key)?.()
  keyed.set(key, startWait({
    ...spec,
    fail: (text, why) => {
      keyed.delete(key)
      spec.fail(text, why)
    },
  }))
}
export function answered(key: string): void {
  keyed.get(key)?.()
  keyed.delete(key)
}

const trimSlashes = (s: string) => s.replace(/^\/+|\/+$/g, '')
const sameId = (key: string, a: string, b: string) => (key === 'path' ? trimSlashes(a) === trimSlashes(b) : a === b)

// Ends the waits `match` accepts (all when none given).
export function endWaits(why: WaitEnd, match: (events: readonly string[], ids: Record<string, string>) => boolean = () => true): number {
  const ending = [...live].filter((e) => match(e.events, e.ids))
  ending.forEach((e) => end(e, why))
  return ending.length
}

// The daemon sent an answer for `event` that could not be read: the waits for that event end,
// except those whose ids the answer names otherwise.
export function unreadableAnswer(payload: unknown): number {
  const p = (payload ?? {}) as Record<string, unknown>
  const event = typeof p.event === 'string' ? p.event : ''
  if (!event) return 0
  const read = (p.ids ?? {}) as Record<string, unknown>
  return endWaits('unreadable', (events, ids) =>
    events.includes(event) &&
    Object.entries(ids).every(([k, v]) => typeof read[k] !== 'string' || sameId(k, read[k] as string, v)),
  )
}

// How many waits run (for tests and diagnostics).
export const liveWaits = () => live.size
