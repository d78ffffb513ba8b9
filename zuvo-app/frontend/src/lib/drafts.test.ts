import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { DRAFT_MAX_CHARS, DRAFT_QUIET_MS, draftKey, draftOf, dropDraft, flushDrafts, readKeptDrafts, storedDrafts, takeKeptDraft, trackDraft } from './drafts'

const FILES = { profile: 'lab', node: 'n1', editor: 'files' }
const NOTES = { profile: 'lab', node: 'n1', editor: 'notes' }

describe('editor drafts', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    localStorage.clear()
    sessionStorage.clear()
  })
  afterEach(() => vi.useRealTimers())

  it('keeps unsaved text after a quiet moment, drops it once it equals the saved text, and keeps none too large', () => {
    const file = { node: 'n1', path: '/a.txt' }
    trackDraft(FILES, file, 'a', 'saved', 'h1')
    trackDraft(FILES, file, 'ab', 'saved', 'h1')
    expect(draftOf(FILES)).toBeNull()
    vi.advanceTimersByTime(DRAFT_QUIET_MS)
    expect(draftOf(FILES)).toMatchObject({ file, text: 'ab', base: 'h1', profile: 'lab', node: 'n1' })
    // Kept where it outlives the app, not in the window's session, under its profile and node.
    expect(JSON.parse(localStorage.getItem('zuvo:draft:lab:n1:files') ?? 'null')).toMatchObject({ text: 'ab' })
    expect(sessionStorage.length).toBe(0)
    // Typed back to the saved text: nothing is unsaved, and a pending write is dropped too.
    trackDraft(FILES, file, 'abc', 'saved', 'h1')
    trackDraft(FILES, file, 'saved', 'saved', 'h1')
    vi.advanceTimersByTime(DRAFT_QUIET_MS)
    expect(draftOf(FILES)).toBeNull()
    trackDraft(FILES, file, 'x'.repeat(DRAFT_MAX_CHARS + 1), 'saved', 'h1')
    vi.advanceTimersByTime(DRAFT_QUIET_MS)
    expect(draftOf(FILES)).toBeNull()
    // Broken stored values, and a record that names another place than its key, read as none.
    localStorage.setItem(draftKey(FILES), '{"text":5}')
    expect(draftOf(FILES)).toBeNull()
    localStorage.setItem(draftKey(FILES), JSON.stringify({ file, text: 't', base: '', at: 1, profile: 'other', node: 'n1' }))
    expect([draftOf(FILES), storedDrafts()]).toEqual([null, []])
    const other = { ...FILES, editor: 'w' }
    trackDraft(other, file, 'b', '', 'h')
    vi.advanceTimersByTime(DRAFT_QUIET_MS)
    dropDraft(other)
    expect(draftOf(other)).toBeNull()
  })

  it('keeps one draft per connection and node: another connection neither overwrites nor drops it', () => {
    const elsewhere = { profile: 'prod', node: 'n1', editor: 'files' }
    trackDraft(FILES, { path: '/a' }, 'lab text', '', '')
    trackDraft(elsewhere, { path: '/a' }, 'prod text', '', '')
    flushDrafts()
    trackDraft(elsewhere, { path: '/a' }, '', '', '')
    expect([draftOf(FILES)?.text, draftOf(elsewhere)]).toEqual(['lab text', null])
  })

  it('writes waiting drafts at once when flushed, and lists every stored one oldest first', () => {
    trackDraft(NOTES, { node: 'n', path: 'b.md' }, 'later', '', 'h')
    vi.advanceTimersByTime(DRAFT_QUIET_MS)
    vi.advanceTimersByTime(1000)
    trackDraft(FILES, { node: 'n', path: '/etc/a.conf' }, 'typed just now', 'old', 'h')
    expect(draftOf(FILES)).toBeNull()
    flushDrafts()
    expect(draftOf(FILES)?.text).toBe('typed just now')
    // A flushed write does not run again when its timer would have.
    dropDraft(FILES)
    vi.advanceTimersByTime(DRAFT_QUIET_MS)
    expect(draftOf(FILES)).toBeNull()
    trackDraft(FILES, { node: 'n', path: '/etc/a.conf' }, 'again', 'old', 'h')
    flushDrafts()
    localStorage.setItem('zuvo-theme-preset', 'nord')
    // An unplaced draft of an earlier version is no draft of any connection.
    localStorage.setItem('zuvo:draft:files', JSON.stringify({ file: {}, text: 'old', base: '', at: 0 }))
    expect(storedDrafts().map((d) => [d.place.editor, d.draft.text])).toEqual([['notes', 'later'], ['files', 'again']])
  })

  it('hands an editor only a draft kept from before the page started, once', () => {
    trackDraft(FILES, { path: '/a' }, 'from before', '', '')
    flushDrafts()
    // This page's own text is no kept draft.
    expect([takeKeptDraft(FILES), storedDrafts({ fromBefore: true })]).toEqual([null, []])
    readKeptDrafts()
    expect(storedDrafts({ fromBefore: true })).toHaveLength(1)
    expect(takeKeptDraft(FILES, (d) => d.file.path === '/b')).toBeNull()
    expect(takeKeptDraft(FILES)?.text).toBe('from before')
    expect([takeKeptDraft(FILES), storedDrafts({ fromBefore: true }), draftOf(FILES)?.text]).toEqual([null, [], 'from before'])
  })
})
