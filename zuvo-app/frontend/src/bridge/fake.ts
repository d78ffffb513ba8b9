// A bridge for unit tests: commands answered by registered functions, events emitted by hand,
// and every call recorded.
import { Listeners } from './listeners'
import { CommandError, type ArgsOf, type Bridge, type CommandName, type EventHandler, type ResultOf, type Unlisten } from './types'

type Handler = (args: Record<string, unknown>) => unknown

export class FakeBridge implements Bridge {
  readonly calls: Array<{ name: string; args: Record<string, unknown> }> = []
  private readonly handlers = new Map<string, Handler>()
  private readonly listeners = new Listeners()

  // Answers `name` with what `handler` returns; a thrown error rejects with its message.
  handle(name: string, handler: Handler): this {
    this.handlers.set(name, handler)
    return this
  }

  invoke<K extends CommandName>(name: K, ...args: ArgsOf<K>): Promise<ResultOf<K>> {
    return this.invokeUnchecked(name, args[0]) as Promise<ResultOf<K>>
  }

  async invokeUnchecked(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ name, args })
    const handler = this.handlers.get(name)
    if (!handler) throw new CommandError(`Command ${name} not found`)
    try {
      return await handler(args)
    } catch (error) {
      throw new CommandError(error instanceof Error ? error.message : String(error))
    }
  }

  listen(event: string, handler: EventHandler): Unlisten {
    return this.listeners.add(event, handler)
  }

  emit(event: string, payload: unknown): void {
    this.listeners.dispatch(event, payload)
  }
}
