// Habits of the stores' bridge calls.
import { errorText } from './storage'
import { answered, waitKeyed } from './waits'

// Shares one call among its callers: while it runs, another call gets the same promise.
export function singleFlight(): (start: () => Promise<unknown>) => Promise<void> {
  let running: Promise<void> | null = null
  return (start) => {
    running ??= start()
      .then(() => undefined)
      .finally(() => {
        running = null
      })
    return running
  }
}

// Runs `call`, keeping its error text in `target.lastError` (cleared when it succeeds); the
// error is thrown on.
export async function keepingError<T>(target: { lastError: string | null }, call: () => Promise<T>): Promise<T> {
  try {
    const result = await call()
    target.lastError = null
    return result
  } catch (error) {
    target.lastError = errorText(error)
    throw error
  }
}

// Asks for a list that comes back as `event`, waited for under `key`: `target.listError` is
// cleared, and reads "{what}: {why}" when the wait fails or the request is refused (which ends
// the wait at once); the list's event clears it. A request sent clears `lastError`, as any
// command that succeeds does.
export async function listWith(
  target: { listError: string | null; lastError: string | null },
  key: string,
  event: string,
  what: string,
  ask: () => Promise<unknown>,
): Promise<void> {
  const failed = (text: string) => {
    target.listError = `${what}: ${text}`
  }
  target.listError = null
  waitKeyed(key, { events: [event], fail: failed })
  try {
    await ask()
    target.lastError = null
  } catch (error) {
    answered(key)
    failed(errorText(error))
    throw error
  }
}
