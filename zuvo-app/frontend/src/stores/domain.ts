// The stores of domains whose views come later: each keeps what its events last said and how
// many arrived, through one handler per routed event, so that its view can build on it.
import { defineStore } from 'pinia'

export function defineDomainStore(id: string, events: readonly string[]) {
  return defineStore(id, {
    state: () => ({
      last: {} as Record<string, unknown>,
      received: 0,
    }),
    actions: {
      handle(event: string, payload: unknown): void {
        if (!events.includes(event)) return
        this.last[event] = payload
        this.received++
      },
      clear(): void {
        this.last = {}
      },
    },
  })
}
