import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { DRAFT_MAX_CHARS, DRAFT_QUIET_MS, draftOf, dropDraft, trackDraft } from './drafts'

describe('editor drafts', () => {
  beforeEach(() => {
    vi.useFakeTimers()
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
    // Typed back to the saved text: nothing is unsaved, and a pending write is dropped too.
    trackDraft('files', file, 'abc', 'saved', 'h1')
    trackDraft('files', file, 'saved', 'saved', 'h1')
    vi.advanceTimersByTime(DRAFT_QUIET_MS)
    expect(draftOf('files')).toBeNull()
    trackDraft('files', file, 'x'.repeat(DRAFT_MAX_CHARS + 1), 'saved', 'h1')
    vi.advanceTimersByTime(DRAFT_QUIET_MS)
    expect(draftOf('files')).toBeNull()
    // Broken stored values read as no draft.
    sessionStorage.setItem('zuvo-draft:files', '{"text":5}')
    expect(draftOf('files')).toBeNull()
    trackDraft('w', file, 'b', '', 'h')
    vi.advanceTimersByTime(DRAFT_QUIET_MS)
    dropDraft('w')
    expect(draftOf('w')).toBeNull()
  })
})
