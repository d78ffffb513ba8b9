// What the connection and cluster stores tell the rest of the page. They announce; the store
// links (stores/links.ts) decide what other stores do about it, so that neither store imports
// the stores that react to it.
import type { ClusterStatus } from './clusterStatus'
import type { Scope } from './scope'

export interface StoreEvents {
  // A connect attempt starts.
  'connection:attempt': void
  // A connect attempt succeeded.
  'connection:up': { daemonVersion: string | null }
  // The link goes down: `gone` when the app reports it ended (whatever the cause), not when
  // this page only starts to close it.
  'connection:down': { gone: boolean }
  // A daemon acknowledged an update of `node` (none named: the connected one) and restarts.
  'connection:daemon-updating': { node: unknown }
  // The link is up after the page was away: what the page shows is brought back.
  'connection:resumed': void
  // A cluster status was applied.
  'cluster:status': ClusterStatus
  // The cluster's configuration names its token.
  'cluster:token': unknown
  // An action on the cluster restarts the connected daemon.
  'cluster:restart-expected': void
  // A team event brought a session (a leader's or a new worker's) that the sessions store lacks.
  'teams:session': Record<string, unknown>
  // A project was deleted (its id).
  'projects:deleted': string
  // The active connection's scope is ready or changed: `fresh` for the first status of a
  // connection, `moved` when its records are another connection's than before.
  'scope:changed': { scope: Scope; fresh: boolean; moved: boolean }
  // The SSH store asks how to read the sessions its connections opened (one handler answers).
  'ssh:session-lookup': void
}

type Handler<K extends keyof StoreEvents> = (payload: StoreEvents[K]) => unknown
const handlers = new Map<keyof StoreEvents, Set<Handler<never>>>()

export function onStoreEvent<K extends keyof StoreEvents>(name: K, fn: Handler<K>): () => void {
  let set = handlers.get(name)
  if (!set) handlers.set(name, (set = new Set()))
  set.add(fn as Handler<never>)
  return () => set.delete(fn as Handler<never>)
}

// Runs the handlers in the order they were added; the result is what each returned, so that
// the announcer can wait for work that a handler started.
export function emitStoreEvent<K extends keyof StoreEvents>(
  name: K,
  ...payload: StoreEvents[K] extends void ? [] : [StoreEvents[K]]
): unknown[] {
  return [...(handlers.get(name) ?? [])].map((fn) => (fn as Handler<K>)(payload[0] as StoreEvents[K]))
}
