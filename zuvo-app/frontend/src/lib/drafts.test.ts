import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { dropOwnListeners } from './ownEvents'
import { usePreferencesStore } from '../stores/preferences'
import { DRAFT_MAX_CHARS, DRAFT_QUIET_MS, draftOf, dropDraft, flushDrafts, storedDrafts, trackDraft } from './drafts'

describe('editor drafts', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    localStorage.clear()
    sessionStorage.clear()
  })
  afterEach(() => vi.useRealTimers())

  it('keeps unsaved text after a quiet moment, drops it once it equals the saved text, and keeps none too large', () => {
    const file = { node: 'n1', path: '/a.txt' }
    trackDraft('files', file, 'a', 'saved', 'h1')
    trackDraft('files', file, 'ab', 'saved', 'h1')
    expect(draftOf('files')).toBeNull()
    vi.advanceTimersByTime(DRAFT_QUIET_MS)
    expect(draftOf('files')).toMatchObject({ file, text: 'ab', base: 'h1' })
    // Kept where it outlives the app, not in the window's session.
    expect(JSON.parse(localStorage.getItem('zuvo:draft:files') ?? 'null')).toMatchObject({ text: 'ab' })
    expect(sessionStorage.length).toBe(0)
    // Typed back to the saved text: nothing is unsaved, and a pending write is dropped too.
    trackDraft('files', file, 'abc', 'saved', 'h1')
    trackDraft('files', file, 'saved', 'saved', 'h1')
    vi.advanceTimersByTime(DRAFT_QUIET_MS)
    expect(draftOf('files')).toBeNull()
    trackDraft('files', file, 'x'.repeat(DRAFT_MAX_CHARS + 1), 'saved', 'h1')
    vi.advanceTimersByTime(DRAFT_QUIET_MS)
    expect(draftOf('files')).toBeNull()
    // Broken stored values read as no draft.
    localStorage.setItem('zuvo:draft:files', '{"text":5}')
    expect(draftOf('files')).toBeNull()
    trackDraft('w', file, 'b', '', 'h')
    vi.advanceTimersByTime(DRAFT_QUIET_MS)
    dropDraft('w')
    expect(draftOf('w')).toBeNull()
  })

  it('writes waiting drafts at once when flushed, and lists every stored one oldest first', () => {
    trackDraft('notes', { node: 'n', path: 'b.md' }, 'later', '', 'h')
    vi.advanceTimersByTime(DRAFT_QUIET_MS)
    vi.advanceTimersByTime(1000)
    trackDraft('files', { node: 'n', path: '/etc/a.conf' }, 'typed just now', 'old', 'h')
    expect(draftOf('files')).toBeNull()
    flushDrafts()
    expect(draftOf('files')?.text).toBe('typed just now')
    // A flushed write does not run again when its timer would have.
    dropDraft('files')
    vi.advanceTimersByTime(DRAFT_QUIET_MS)
    expect(draftOf('files')).toBeNull()
    trackDraft('files', { node: 'n', path: '/etc/a.conf' }, 'again', 'old', 'h')
    flushDrafts()
    localStorage.setItem('zuvo-theme-preset', 'nord')
    expect(storedDrafts().map((d) => [d.key, d.draft.text])).toEqual([['notes', 'later'], ['files', 'again']])
  })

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
    trackDraft('files', { node: 'n', path: '/srv/notes.txt' }, 'unsaved words', 'saved', 'h')
    flushDrafts()
    const store = usePreferencesStore()
    expect(await store.push()).toBe('Preferences saved to cluster')
    const pushed = bridge.calls.find((c) => c.name === 'save_cluster_preferences')?.args as { preferences: { values: Record<string, string> } }
    expect(pushed.preferences.values).toEqual({ 'zuvo-theme-preset': 'nord' })
    const done = store.pull(localStorage, () => {})
    await vi.advanceTimersByTimeAsync(100)
    expect(await done).toBe(null)
    expect(localStorage.getItem('zuvo-theme-preset')).toBe(null)
    expect(draftOf('files')?.text).toBe('unsaved words')
  })
})
