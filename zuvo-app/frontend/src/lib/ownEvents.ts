// Event listeners that a store registers itself on first use (not through the frame's routing
// table). Each name is registered once per page; a registration that fails is reported and
// tried again on the next use.
import { useBridge } from '../bridge'
import { errorText } from './storage'

const registered = new Set<string>()
const offs: Array<() => void> = []

export function listenOnFirstUse(events: readonly string[], handler: (event: string, payload: unknown) => void): string | null {
  let failure: string | null = null
  for (const event of events) {
    if (registered.has(event)) continue
    try {
      offs.push(useBridge().listen(event, (payload) => handler(event, payload)))
      registered.add(event)
    } catch (e) {
      failure = errorText(e)
    }
  }
  return failure
}

// For tests and page teardown: every registration goes.
export function dropOwnListeners(): void {
  offs.splice(0).forEach((off) => off())
  registered.clear()
}
