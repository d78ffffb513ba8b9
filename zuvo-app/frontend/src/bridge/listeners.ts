// Event listeners by name, shared by the real bridge and its fake.
import type { EventHandler, Unlisten } from './types'

export class Listeners {
  private readonly byName = new Map<string, Set<EventHandler>>()

  add(event: string, handler: EventHandler): Unlisten {
    let set = this.byName.get(event)
    if (!set) {
      set = new Set()
      this.byName.set(event, set)
    }
    // Wrap, so that the same function listened twice is two listeners.
    const entry: EventHandler = (payload) => handler(payload)
    set.add(entry)
    return () => {
      set.delete(entry)
    }
  }

  // A throwing handler is reported and does not keep the others from their event.
  dispatch(event: string, payload: unknown): void {
    const set = this.byName.get(event)
    if (!set) return
    for (const handler of [...set]) {
      try {
        handler(payload)
      } catch (error) {
        console.error(`listener of ${event} failed`, error)
      }
    }
  }
}
