import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { answerClose, installCloseQuestion, offerKeptDrafts, registerUnsavedWork, type UnsavedWork } from './closeQuestion'
import { DRAFT_QUIET_MS, draftOf, readKeptDrafts, trackDraft } from '../lib/drafts'

const place = (editor: string, node = 'n') => ({ profile: 'lab', node, editor })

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
    trackDraft(place('files'), { node: 'n', path: '/srv/notes.txt' }, 'typed', 'old', 'h')
    expect(window.__zuvoUnsaved?.()).toEqual(['notes.txt'])
    // Written at once: the window may close before the quiet moment is over.
    expect(draftOf(place('files'))?.text).toBe('typed')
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

  it("offers each draft kept from an earlier run of this connection in a notice that opens its view, a chat's by its title", () => {
    trackDraft(place('files'), { node: 'n', path: '/srv/notes.txt' }, 'x', '', 'h')
    trackDraft(place('workspace:pane-2', 'peer'), { projectId: 'p', path: 'src/main.c' }, 'y', '', 'h')
    trackDraft(place('chat:c1'), { title: 'Release plan', path: '' }, 'w', '', '')
    trackDraft(place('someone-else'), { path: 'z' }, 'z', '', 'h')
    trackDraft(place('files', 'elsewhere'), { path: '/etc/other' }, 'o', '', 'h')
    vi.advanceTimersByTime(DRAFT_QUIET_MS)
    readKeptDrafts()
    const shown: Array<{ text: string; action?: { run: () => void } }> = []
    const opened: string[] = []
    const offer = (fresh: boolean) => offerKeptDrafts({ profile: 'lab', node: 'n', nodes: ['n', 'peer'] }, fresh, (view, p) => opened.push(`${view} ${p.editor}`), (t) => shown.push(t) && shown.length)
    offer(true)
    expect(shown.map((t) => t.text)).toEqual(['Unsaved text of notes.txt was kept', 'Unsaved text of main.c was kept', 'Unsaved text of Release plan was kept'])
    shown.forEach((t) => t.action?.run())
    expect(opened).toEqual(['/files files', '/workspace workspace:pane-2', '/chats chat:c1'])
    // Once per connection.
    offer(false)
    expect(shown).toHaveLength(3)
    offer(true)
    expect(shown).toHaveLength(6)
  })
})
