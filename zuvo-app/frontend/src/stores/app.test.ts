import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { useAppStore } from './app'

describe('app store', () => {
  let bridge: FakeBridge
  beforeEach(() => {
    setActivePinia(createPinia())
    bridge = new FakeBridge()
      .handle('get_app_version', () => '1.14.2')
      .handle('plugin:deep-link|get_current', () => null)
      .handle('focus_main_window', () => null)
    setBridge(bridge)
  })

  it('loads the version and keeps the error text of a failed command', async () => {
    const store = useAppStore()
    await store.loadFacts()
    expect(store.version).toBe('1.14.2')
    await store.run('no_such_command')
    expect(store.lastError).toBe('Command no_such_command not found')
  })

  it('takes the deep links that opened the app', async () => {
    bridge.handle('plugin:deep-link|get_current', () => ['zuvo://open/session/1'])
    const store = useAppStore()
    await store.loadFacts()
    expect(store.deepLinks).toEqual(['zuvo://open/session/1'])
  })

  it('routes deep links and activations from events, and focuses the window on activation', () => {
    const store = useAppStore()
    const off = store.listen()
    bridge.emit('zuvo:deep-link', { urls: ['zuvo://open/x', 7] })
    bridge.emit('zuvo:notification-activated', '')
    bridge.emit('zuvo:notification-activated', { not: 'a string' })
    off()
    bridge.emit('zuvo:deep-link', { urls: ['zuvo://late'] })
    expect(store.deepLinks).toEqual(['zuvo://open/x'])
    expect(store.activatedTargets).toEqual([''])
    expect(bridge.calls.map((c) => c.name)).toEqual(['focus_main_window'])
  })
})
