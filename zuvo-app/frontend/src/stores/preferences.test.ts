import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { downloadPercent, watchDownloads } from '../lib/downloads'
import { dropOwnListeners } from '../lib/ownEvents'
import { usePreferencesStore } from './preferences'

describe('cluster preferences', () => {
  let bridge: FakeBridge
  let answer: (() => unknown) | null
  beforeEach(() => {
    vi.useFakeTimers()
    localStorage.clear()
    setActivePinia(createPinia())
    dropOwnListeners()
    answer = null
    bridge = new FakeBridge()
      .handle('save_cluster_preferences', () => null)
      .handle('request_cluster_preferences', () => {
        const a = answer
        if (a) setTimeout(() => bridge.emit('zuvo:cluster-preferences', a()), 100)
        return null
      })
    setBridge(bridge)
  })
  afterEach(() => vi.useRealTimers())

  it('pushes every shared key and nothing private', async () => {
    localStorage.setItem('zuvo-theme-preset', 'nord')
    localStorage.setItem('zuvo-terminal-font-size', '15')
    localStorage.setItem('zuvo:session-layouts', '{}')
    localStorage.setItem('zuvo.priorConnectionIds', '[]')
    expect(await usePreferencesStore().push()).toBe('Preferences saved to cluster')
    expect(bridge.calls[0]).toEqual({
      name: 'save_cluster_preferences',
      args: { preferences: { values: { 'zuvo-theme-preset': 'nord', 'zuvo-terminal-font-size': '15' }, updated_at: 0 } },
    })
  })

  it('pulls: keys the record lacks go, values are written as text, nulls skipped, then the page reloads', async () => {
    localStorage.setItem('zuvo-theme-preset', 'nord')
    localStorage.setItem('zuvo-nav-width', '300')
    localStorage.setItem('zuvo:private', 'kept')
    localStorage.setItem('zuvo.priorConnectionIds', '["mine"]')
    answer = () => ({
      preferences: {
        values: {
          'zuvo-nav-width': '260',
          'zuvo-chat-read-state-v1': { initialized: true },
          'zuvo-x': null,
          // Private keys in the cluster's copy never reach this client's storage.
          'zuvo:private': 'theirs',
          'zuvo.priorConnectionIds': '["theirs"]',
          'zuvo.recentLocalSessions': '[]',
        },
        updated_at: 42,
      },
    })
    const reload = vi.fn()
    const store = usePreferencesStore()
    const done = store.pull(localStorage, reload)
    expect(store.status).toBe('pulling')
    await vi.advanceTimersByTimeAsync(200)
    expect(await done).toBe(null)
    expect(localStorage.getItem('zuvo-theme-preset')).toBe(null)
    expect(localStorage.getItem('zuvo-nav-width')).toBe('260')
    expect(localStorage.getItem('zuvo-chat-read-state-v1')).toBe('{"initialized":true}')
    expect(localStorage.getItem('zuvo-x')).toBe(null)
    expect(localStorage.getItem('zuvo:private')).toBe('kept')
    expect(localStorage.getItem('zuvo.priorConnectionIds')).toBe('["mine"]')
    expect(localStorage.getItem('zuvo.recentLocalSessions')).toBe(null)
    expect(reload).toHaveBeenCalledOnce()
    expect(store).toMatchObject({ status: 'idle', lastSyncedAt: 42 })
  })

  it.each([
    [null, 'Pull from cluster failed: no response from daemon within 5s'],
    [() => ({ preferences: { values: {}, updated_at: 0 } }), 'Pull from cluster failed: cluster has no preferences saved yet'],
  ])('a pull that cannot apply says why and changes nothing', async (reply, text) => {
    localStorage.setItem('zuvo-theme-preset', 'nord')
    answer = reply
    const reload = vi.fn()
    const done = usePreferencesStore().pull(localStorage, reload)
    await vi.advanceTimersByTimeAsync(5100)
    expect(await done).toBe(text)
    expect(reload).not.toHaveBeenCalled()
    expect(localStorage.getItem('zuvo-theme-preset')).toBe('nord')
    expect(usePreferencesStore().status).toBe('idle')
  })

  it('keeps a failed registration as the error and tries again on the next use', async () => {
    let refuse = true
    const listen = bridge.listen.bind(bridge)
    bridge.listen = (event, handler) => {
      if (refuse) throw new Error('bridge closed')
      return listen(event, handler)
    }
    const store = usePreferencesStore()
    await store.refresh()
    expect(store.lastError).toBe('failed to subscribe to cluster preferences: bridge closed')
    refuse = false
    answer = () => ({ preferences: { values: { 'zuvo-a': '1' }, updated_at: 5 } })
    await store.refresh()
    await vi.advanceTimersByTimeAsync(100)
    expect(store.receipts).toBe(1)
    expect(store.lastError).toBe(null)
  })
})

describe('download progress', () => {
  it('is kept per source path once the first download listens', () => {
    setActivePinia(createPinia())
    dropOwnListeners()
    const bridge = new FakeBridge()
    setBridge(bridge)
    bridge.emit('zuvo:fs-download-progress', { path: '/a', received: 1, total: 4 })
    expect(downloadPercent('/a')).toBe(null)
    expect(watchDownloads()).toBe(null)
    expect(watchDownloads()).toBe(null)
    bridge.emit('zuvo:fs-download-progress', { path: '/a', received: 1, total: 4 })
    expect(downloadPercent('/a')).toBe(25)
  })
})
