import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { answerClose, installCloseQuestion, offerKeptDrafts, registerUnsavedWork, type UnsavedWork } from './closeQuestion'
import { DRAFT_QUIET_MS, draftOf, trackDraft } from '../lib/drafts'

function editor(name: string, saves: boolean): UnsavedWork & { text: string; saved: string } {
  const e = {
    text: 'typed',
    saved: 'old',
    unsaved: () => (e.text !== e.saved ? name : null),
    save: vi.fn(async () => {
      if (saves) e.saved = e.text
      return saves
    }),
    discard: vi.fn(() => {
      e.text = e.saved
    }),
  }
  return e
}

describe('the close question', () => {
  const unregister: Array<() => void> = []
  beforeEach(() => {
    vi.useFakeTimers()
    localStorage.clear()
    installCloseQuestion()
  })
  afterEach(() => {
    unregister.splice(0).forEach((u) => u())
    vi.useRealTimers()
  })

  it('names what is unsaved, with the drafts written first; nothing once every editor is clean or gone', () => {
    const a = editor('notes.txt', true)
    const b = editor('main.c', true)
    b.text = b.saved
    unregister.push(registerUnsavedWork(a), registerUnsavedWork(b))
    trackDraft('files', { node: 'n', path: '/srv/notes.txt' }, 'typed', 'old', 'h')
    expect(window.__zuvoUnsaved?.()).toEqual(['notes.txt'])
    // Written at once: the window may close before the quiet moment is over.
    expect(draftOf('files')?.text).toBe('typed')
    unregister.shift()?.()
    expect(window.__zuvoUnsaved?.()).toEqual([])
  })

  it('saves every unsaved editor and says whether all of it was saved; discard drops each', async () => {
    const good = editor('a.txt', true)
    const bad = editor('b.txt', false)
    const clean = editor('c.txt', true)
    clean.text = clean.saved
    unregister.push(registerUnsavedWork(good), registerUnsavedWork(bad), registerUnsavedWork(clean))
    expect(await window.__zuvoCloseAnswer?.('save')).toBe(false)
    expect(good.save).toHaveBeenCalledOnce()
    expect(clean.save).not.toHaveBeenCalled()
    expect(await answerClose('save')).toBe(false)
    expect(good.save).toHaveBeenCalledOnce()
    // Any answer other than "save" drops the unsaved text.
    expect(await window.__zuvoCloseAnswer?.('whatever')).toBe(true)
    expect(bad.discard).toHaveBeenCalledOnce()
    expect(good.discard).not.toHaveBeenCalled()
    expect(window.__zuvoUnsaved?.()).toEqual([])
  })

  it('offers each draft kept from an earlier run in a notice that opens its view', () => {
    trackDraft('files', { node: 'n', path: '/srv/notes.txt' }, 'x', '', 'h')
    trackDraft('workspace:pane-2', { projectId: 'p', path: 'src/main.c' }, 'y', '', 'h')
    trackDraft('someone-else', { path: 'z' }, 'z', '', 'h')
    vi.advanceTimersByTime(DRAFT_QUIET_MS)
    const shown: Array<{ text: string; action?: { run: () => void } }> = []
    const opened: string[] = []
    offerKeptDrafts((view) => opened.push(view), (t) => shown.push(t) && shown.length)
    expect(shown.map((t) => t.text)).toEqual(['Unsaved text of notes.txt was kept', 'Unsaved text of main.c was kept'])
    shown.forEach((t) => t.action?.run())
    expect(opened).toEqual(['/files', '/workspace'])
  })
})
