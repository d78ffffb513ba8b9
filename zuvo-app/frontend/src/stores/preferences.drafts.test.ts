import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { draftOf, flushDrafts, trackDraft } from '../lib/drafts'
import { dropOwnListeners } from '../lib/ownEvents'
import { usePreferencesStore } from './preferences'

const FILES = { profile: 'lab', node: 'n', editor: 'files' }

// Editor drafts are kept in local storage beside the shared preferences, under a key of their own.
describe('preferences and editor drafts', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    localStorage.clear()
    sessionStorage.clear()
  })
  afterEach(() => vi.useRealTimers())

  it('never leaves with a preference push and survives a pull', async () => {
    setActivePinia(createPinia())
    dropOwnListeners()
    const bridge = new FakeBridge()
      .handle('save_cluster_preferences', () => null)
      .handle('request_cluster_preferences', () => {
        setTimeout(() => bridge.emit('zuvo:cluster-preferences', { preferences: { values: { 'zuvo-nav-width': '260' }, updated_at: 7 } }), 10)
        return null
      })
    setBridge(bridge)
    localStorage.setItem('zuvo-theme-preset', 'nord')
    trackDraft(FILES, { node: 'n', path: '/srv/notes.txt' }, 'unsaved words', 'saved', 'h')
    flushDrafts()
    const store = usePreferencesStore()
    expect(await store.push()).toBe('Preferences saved to cluster')
    const pushed = bridge.calls.find((c) => c.name === 'save_cluster_preferences')?.args as { preferences: { values: Record<string, string> } }
    expect(pushed.preferences.values).toEqual({ 'zuvo-theme-preset': 'nord' })
    const done = store.pull(localStorage, () => {})
    await vi.advanceTimersByTimeAsync(100)
    expect(await done).toBe(null)
    expect(localStorage.getItem('zuvo-theme-preset')).toBe(null)
    expect(draftOf(FILES)?.text).toBe('unsaved words')
  })
})
