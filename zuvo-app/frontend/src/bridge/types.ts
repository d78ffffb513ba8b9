// What the page needs of the app: named commands that answer with a promise, and "zuvo:" events.

export type EventHandler = (payload: unknown) => void
export type Unlisten = () => void

export interface Bridge {
  // Runs the app command `name`; rejects with the command's error text.
  invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>
  // Calls `handler` with the payload of every event named `event` until unlistened.
  listen(event: string, handler: EventHandler): Unlisten
}

// Thrown (as the rejection) when a command fails: `message` is the app's error text.
export class CommandError extends Error {
  constructor(message: string) {
    super(message)
    this.name = 'CommandError'
  }
}
