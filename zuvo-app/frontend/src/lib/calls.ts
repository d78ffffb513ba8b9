// Two habits of the stores' bridge calls.
import { errorText } from './storage'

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
