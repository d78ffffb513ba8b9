// Every test file: vi.waitFor waits up to 10 s unless a test says otherwise. Its default second
// is shorter than a lazily loaded view or renderer takes when every core is busy, and a result
// that never comes still fails the test.
import { vi } from 'vitest'

const waitFor = vi.waitFor.bind(vi)
vi.waitFor = ((callback: Parameters<typeof waitFor>[0], options?: Parameters<typeof waitFor>[1]) =>
  waitFor(callback, typeof options === 'number' ? options : { timeout: 10000, ...options })) as typeof vi.waitFor
