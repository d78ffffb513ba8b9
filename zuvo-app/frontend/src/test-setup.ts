// Every test file: vi.waitFor waits up to 10 s unless a test says otherwise. Its default second
// is shorter than a lazily loaded view or renderer takes when every core is busy, and a result
// that never comes still fails the test.
import { vi } from 'vitest'

const waitFor = vi.waitFor.bind(vi)
vi.waitFor = ((callback: Parameters<typeof waitFor>[0], options?: Parameters<typeof waitFor>[1]) =>
  waitFor(callback, typeof options === 'number' ? options : { timeout: 10000, ...options })) as typeof vi.waitFor

// What a test leaves behind is put back here before the next one, so that no test meets the
// leftovers of the one before it in its file.
import { afterAll, afterEach } from 'vitest'
import { config, disableAutoUnmount, type VueWrapper } from '@vue/test-utils'
import { endQuestions } from './lib/confirm.fake'
import { endWaits } from './lib/waits'
import { disposeStores } from './stores/pinia.fake'

// Every root wrapper still mounted after its test is unmounted: its watchers, listeners and
// timers would otherwise go on reacting in the files after it. One tracker for the whole run
// (this file runs again before each file; the test-utils config is shared).
const mountedKey = Symbol.for('zuvo:test-mounted')
const shared = globalThis as { [mountedKey]?: VueWrapper[] }
if (!shared[mountedKey]) {
  const mounted: VueWrapper[] = (shared[mountedKey] = [])
  config.plugins.VueWrapper.install((wrapper) => {
    // Only a root wrapper holds its app; those found inside it go with it.
    if ((wrapper as unknown as { __app: unknown }).__app) mounted.push(wrapper as VueWrapper)
    return {}
  })
}
const mounted = shared[mountedKey]!

afterEach(() => {
  for (const w of mounted.splice(0)) if (!w.vm.$.isUnmounted) w.unmount()
  // The test's stores stop their watchers and drop what they registered on the page.
  disposeStores()
  endQuestions()
  // A wait a test left running would count among the next one's, and its real timer would end
  // it in a later file.
  endWaits('reset')
  vi.useRealTimers()
})

afterAll(() => {
  // A file that enables auto-unmount enables it for itself; the next one may enable it again.
  disableAutoUnmount()
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
  vi.unstubAllEnvs()
  localStorage.clear()
  sessionStorage.clear()
})
