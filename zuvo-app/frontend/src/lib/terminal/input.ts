// Terminal input: split into chunks that never cut a surrogate pair or an escape sequence, and
// sent strictly in order by one sender per session. A failed chunk drops the rest of that
// session's queue (later keystrokes must not arrive without the ones before them).

export const INPUT_CHUNK = 4096
const ESC = '\x1b'

// Where to cut `data` at most `max` characters from `from`.
function cutAt(data: string, from: number, max: number): number {
  let end = Math.min(data.length, from + max)
  if (end >= data.length) return data.length
  const code = data.charCodeAt(end - 1)
  if (code >= 0xd800 && code <= 0xdbff) end-- // high surrogate: keep the pair together
  const windowStart = Math.max(from, end - 16)
  const esc = data.lastIndexOf(ESC, end - 1)
  if (esc >= windowStart && esc > from) {
    let complete = false
    for (let i = esc + 2; i < end; i++) {
      const c = data.charCodeAt(i)
      if (c >= 64 && c <= 126) {
        complete = true
        break
      }
    }
    if (!complete) end = esc
  }
  return end
}

export function splitInput(data: string, max = INPUT_CHUNK): string[] {
  const chunks: string[] = []
  let at = 0
  while (at < data.length) {
    const end = cutAt(data, at, max)
    chunks.push(data.slice(at, end))
    at = end
  }
  return chunks
}

export type SendChunk = (sessionId: string, data: string) => Promise<unknown>

// One queue and one sender per session. Each enqueue resolves with true once all its chunks
// were sent, false when they were dropped after a failure.
interface Item {
  data: string
  last: boolean
  done: (sent: boolean) => void
}

export class InputQueues {
  private queues = new Map<string, Item[]>()
  private draining = new Set<string>()

  constructor(
    private readonly send: SendChunk,
    // Told when a chunk failed and how many queued chunks were dropped with it (itself included).
    private readonly onDropped: (sessionId: string, error: unknown, dropped: number) => void,
  ) {}

  enqueue(sessionId: string, data: string): Promise<boolean> {
    if (!data) return Promise.resolve(true)
    const queue = this.queues.get(sessionId) ?? []
    this.queues.set(sessionId, queue)
    return new Promise((done) => {
      const chunks = splitInput(data)
      chunks.forEach((chunk, i) => queue.push({ data: chunk, last: i === chunks.length - 1, done }))
      void this.drain(sessionId)
    })
  }

  pending(sessionId: string): number {
    return this.queues.get(sessionId)?.length ?? 0
  }

  clear(sessionId: string): void {
    const queue = this.queues.get(sessionId)
    this.queues.delete(sessionId)
    queue?.forEach((item) => item.last && item.done(false))
  }

  private async drain(sessionId: string): Promise<void> {
    if (this.draining.has(sessionId)) return
    this.draining.add(sessionId)
    try {
      let queue: Item[] | undefined
      while ((queue = this.queues.get(sessionId)) && queue.length > 0) {
        const item = queue[0]
        try {
          await this.send(sessionId, item.data)
          if (queue[0] === item) queue.shift()
          if (item.last) item.done(true)
        } catch (error) {
          const dropped = queue.splice(0)
          const owners = new Set(dropped.map((d) => d.done))
          owners.forEach((done) => done(false))
          this.onDropped(sessionId, error, dropped.length)
        }
      }
    } finally {
      this.draining.delete(sessionId)
    }
  }
}
