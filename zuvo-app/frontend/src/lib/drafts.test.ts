import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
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
})
