// The bridge over the message port that the app's isolated script hands to the top page.
// Calls travel as {id, name, args} (through the port, or the way given with it) and come back
// on the port as {id, ok, value | error}; events arrive as batches through `deliver` (a JSON
// text of [name, payload] pairs, terminal output beside it as plain strings), called by the app.
import { Listeners } from './listeners'
import { CommandError, type ArgsOf, type Bridge, type CommandName, type EventHandler, type ResultOf, type Unlisten } from './types'

export interface PortLike {
  postMessage(message: unknown): void
  onmessage: ((event: MessageEvent) => void) | null
}

export interface OutgoingCall {
  id: number
  name: string
  args: Record<string, unknown>
}

interface Reply {
  id: number
  ok: boolean
  value?: unknown
  error?: string
}

export class PortBridge implements Bridge {
  private readonly listeners = new Listeners()
  private readonly pending = new Map<number, { resolve(v: unknown): void; reject(e: Error): void }>()
  private nextId = 1
  private send: ((call: OutgoingCall) => void) | null = null
  private readonly queued: OutgoingCall[] = []

  // Replies come on `port`; calls go through `send` when given, else on the port. Calls made
  // before the port arrives wait for it.
  attach(port: PortLike, send?: (call: OutgoingCall) => void): void {
    port.onmessage = (event) => this.onReply(event.data as Reply)
    this.send = send ?? ((call) => port.postMessage(call))
    for (const call of this.queued.splice(0)) this.send(call)
  }

  invoke<K extends CommandName>(name: K, ...args: ArgsOf<K>): Promise<ResultOf<K>> {
    return this.invokeUnchecked(name, args[0]) as Promise<ResultOf<K>>
  }

  invokeUnchecked(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
    const id = this.nextId++
    return new Promise<unknown>((resolve, reject) => {
      this.pending.set(id, { resolve, reject })
      const call = { id, name, args }
      if (this.send) this.send(call)
      else this.queued.push(call)
    })
  }

  listen(event: string, handler: EventHandler): Unlisten {
    return this.listeners.add(event, handler)
  }

  // One batch of events from the app; answers true once every handler has seen its event.
  // Terminal output comes as plain text beside the JSON, so that it is neither escaped nor
  // parsed: `out` is the text of every output event, one after another, and `meta` has a line
  // "session-id seq length" per output event. In `batch` (JSON text; empty when the batch is
  // output only) an output event stands as its index. Each event's text is a slice of `out`.
  // An event whose list of lines travels the same way stands as [name, payload, key]: its meta
  // line is "count length", and its lines, joined by line feeds, are the next slice of `out`;
  // they reach the listeners as an array under `key` in the payload.
  deliver(batch: string, meta = '', out = ''): boolean {
    const outputs = new OutputReader(meta, out)
    if (batch === '') {
      while (outputs.next((name, payload) => this.listeners.dispatch(name, payload)));
      return true
    }
    const events = JSON.parse(batch) as Array<[string, unknown] | [string, Record<string, unknown>, string] | number>
    for (const e of events) {
      if (typeof e === 'number') outputs.next((name, payload) => this.listeners.dispatch(name, payload))
      else if (e.length === 3) this.listeners.dispatch(e[0], { ...e[1], [e[2]]: outputs.takeLines() })
      else this.listeners.dispatch(e[0], e[1])
    }
    return true
  }

  private onReply(reply: Reply): void {
    const waiter = this.pending.get(reply?.id)
    if (!waiter) return
    this.pending.delete(reply.id)
    if (reply.ok) waiter.resolve(reply.value ?? null)
    else waiter.reject(new CommandError(String(reply.error ?? 'unknown error')))
  }
}

// Reads the output events of a batch in order.
class OutputReader {
  private line = 0
  private at = 0
  private readonly metaLines: string[]

  constructor(meta: string, private readonly out: string) {
    this.metaLines = meta ? meta.split('\n') : []
  }

  // Hands the next output event to `emit`; false when there is none.
  next(emit: (name: string, payload: unknown) => void): boolean {
    const fields = (this.metaLines[this.line++] ?? '').split(' ')
    if (fields.length !== 3) return false
    const length = Number(fields[2])
    const data = this.out.slice(this.at, this.at + length)
    this.at += length
    emit('zuvo:output', { session_id: fields[0], seq: Number(fields[1]), data })
    return true
  }

  // The next list of lines carried beside the JSON.
  takeLines(): string[] {
    const [count, length] = (this.metaLines[this.line++] ?? '').split(' ').map(Number)
    const text = this.out.slice(this.at, this.at + length)
    this.at += length
    return count > 0 ? text.split('\n') : []
  }
}
