// The in-page signals between the frame and the views ("open-new-session", "open-new-chat",
// "focus-search").
type Listener = (detail?: unknown) => void
const listeners = new Map<string, Set<Listener>>()

export function onSignal(name: string, fn: Listener): () => void {
  let set = listeners.get(name)
  if (!set) listeners.set(name, (set = new Set()))
  set.add(fn)
  return () => set.delete(fn)
}

export function signal(name: string, detail?: unknown): void {
  for (const fn of [...(listeners.get(name) ?? [])]) fn(detail)
}
