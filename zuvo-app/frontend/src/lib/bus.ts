// The in-page signals between the frame and the views ("open-new-session", "open-new-chat",
// "focus-search").
type Listener = (detail?: unknown) => void
const listeners = new Map<string, Set<Listener>>()

// Requests made while no view listened, by name, until a listener comes or they go stale.
const kept = new Map<string, { detail: unknown; at: number }>()
export const KEPT_SIGNAL_MS = 5000

export function onSignal(name: string, fn: Listener): () => void {
  let set = listeners.get(name)
  if (!set) listeners.set(name, (set = new Set()))
  set.add(fn)
  const waiting = kept.get(name)
  if (waiting) {
    kept.delete(name)
    if (Date.now() - waiting.at <= KEPT_SIGNAL_MS) queueMicrotask(() => fn(waiting.detail))
  }
  return () => set.delete(fn)
}

// A request for a view that may not be shown yet (the caller is opening it): heard now by its
// listeners, else kept for the first listener that comes within a few seconds.
export function request(name: string, detail?: unknown): void {
  if (listeners.get(name)?.size) return signal(name, detail)
  kept.set(name, { detail, at: Date.now() })
}

export function signal(name: string, detail?: unknown): void {
  for (const fn of [...(listeners.get(name) ?? [])]) fn(detail)
}
