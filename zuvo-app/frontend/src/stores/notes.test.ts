import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { answerQuestions } from '../lib/confirm.fake'
import { unsavedWork } from '../composables/closeQuestion'
import { endWaits } from '../lib/waits'
import {
  ACTIVE_TAB_KEY, NOTE_TIMEOUTS, OPEN_TABS_KEY, backlinksOf, buildTree, copyName, linksTo, previewLines, renamedPath, resolveNoteLink, tabAfterClose, useNotesStore,
} from './notes'
import { readKeptDrafts } from '../lib/drafts'
import { enterScope } from './scope.fake'
import { disposeStores } from './pinia.fake'

const COMMANDS = [
  'list_notes', 'read_note', 'read_note_binary', 'write_note', 'create_note', 'create_folder', 'delete_note',
  'rename_note', 'copy_note', 'upload_note', 'search_notes', 'get_notes_settings', 'set_notes_settings',
  'sync_notes', 'test_notes_s3', 'allow_plain_secrets',
]
const file = (path: string) => ({ name: path.split('/').pop(), path, kind: 'file', size: 1 })
const dir = (path: string) => ({ name: path.split('/').pop(), path, kind: 'dir', size: 0 })

describe('notes algorithms', () => {
  it('builds the tree folders first, making up folders the listing only implies', () => {
    const tree = buildTree([file('b.md'), file('A/z.md'), dir('A'), file('x/y/deep.md'), file('a.md'), dir('empty')])
    const show = (nodes: ReturnType<typeof buildTree>): unknown => nodes.map((n) => (n.kind === 'dir' ? { [n.name]: show(n.children) } : n.name))
    expect(show(tree)).toEqual([{ A: ['z.md'] }, { empty: [] }, { x: [{ y: ['deep.md'] }] }, 'a.md', 'b.md'])
    expect(tree[2].children[0].children[0].path).toBe('x/y/deep.md')
  })

  it('names copies " copy", then " copy 2" and on, before the extension', () => {
    const cases: Array<[string, string[], string]> = [
      ['note.md', [], 'note.md'],
      ['note.md', ['note.md'], 'note copy.md'],
      ['note.md', ['note.md', 'note copy.md'], 'note copy 2.md'],
      ['note.md', ['note.md', 'note copy.md', 'note copy 2.md'], 'note copy 3.md'],
      ['README', ['README'], 'README copy'],
      ['.hidden', ['.hidden'], '.hidden copy'],
      ['a.tar.gz', ['a.tar.gz'], 'a.tar copy.gz'],
    ]
    for (const [name, taken, want] of cases) expect(copyName(name, taken), `${name} in ${taken}`).toBe(want)
  })

  it('picks the tab that takes the closed one\'s place, else the one before', () => {
    expect(tabAfterClose(['a', 'b', 'c'], 'b')).toBe('c')
    expect(tabAfterClose(['a', 'b', 'c'], 'c')).toBe('b')
    expect(tabAfterClose(['a'], 'a')).toBeNull()
    expect(tabAfterClose(['a'], 'zz')).toBeNull()
    expect(renamedPath('d/x.md', 'd', 'e')).toBe('e/x.md')
    expect(renamedPath('dd/x.md', 'd', 'e')).toBe('dd/x.md')
  })
})

describe('links to other notes', () => {
  it('resolves a wiki link by name through the vault, nearest folder first, and a Markdown link beside the note', () => {
    const vault = [file('journal/monday.md'), file('work/monday.md'), file('Plans.md'), file('img/p.png'), dir('journal'), file('a/b/c.md')]
    const cases: Array<[string, string, boolean, string]> = [
      ['monday', 'work/x.md', true, 'work/monday.md'],
      ['monday', 'journal/y.md', true, 'journal/monday.md'],
      ['monday', 'top.md', true, 'work/monday.md'], // the shorter path
      ['plans', 'a/b/c.md', true, 'Plans.md'],
      ['work/monday.md', 'x.md', true, 'work/monday.md'],
      ['p.png', 'x.md', true, 'img/p.png'],
      ['new idea', 'a/b/c.md', true, 'a/b/new idea.md'],
      ['../c.md', 'a/b/c.md', false, 'a/c.md'],
      ['./d/e.md', 'a/x.md', false, 'a/d/e.md'],
      ['../../../up.md', 'a/x.md', false, 'up.md'],
      ['monday.md', 'work/x.md', false, 'work/monday.md'],
    ]
    for (const [target, from, wiki, want] of cases) expect(resolveNoteLink(target, from, vault, wiki), `${target} from ${from}`).toBe(want)
  })

  it('previews the first non-blank lines after a front matter, long lines cut', () => {
    expect(previewLines('---\ntags: x\n---\n\n# Title\n\n' + 'line\n'.repeat(9))).toEqual(['# Title', 'line', 'line', 'line', 'line', 'line'])
    expect(previewLines('x'.repeat(300))[0]).toHaveLength(200)
    expect(previewLines('\n \n')).toEqual([])
  })
})

describe('backlinks', () => {
  it('counts wiki links to the note by path or name, with or without .md, embeds, headings and aliases', () => {
    const cases: Array<[string, boolean]> = [
      ['see [[monday]]', true],
      ['see [[ monday ]]', true],
      ['see ![[monday.md]]', true],
      ['see [[journal/monday#Plans]]', true],
      ['see [[journal/monday.md|the plan]]', true],
      ['see [[mondays]]', false],
      ['see [[other/monday]]', false],
      ['see monday]]', false],
      ['see [monday](monday.md)', false],
      ['see [[mon.day]]', false],
    ]
    for (const [line, want] of cases) expect(linksTo(line, 'journal/monday.md'), line).toBe(want)
    expect(linksTo('[[a+b]]', 'a+b.md')).toBe(true)
    const hit = (path: string, line_text: string) => ({ path, line_text })
    expect(backlinksOf('journal/monday.md', [
      hit('a.md', 'x [[monday]]'), hit('a.md', 'again [[monday]]'), hit('journal/monday.md', '[[monday]]'),
      hit('b.md', 'monday without a link'), hit('c.md', '![[journal/monday]]'),
    ])).toEqual(['a.md', 'c.md'])
  })
})

describe('notes store', () => {
  let bridge: FakeBridge
  let answers: ReturnType<typeof answerQuestions> | null = null
  const calls = (name: string) => bridge.calls.filter((c) => c.name === name).map((c) => c.args)

  beforeEach(() => {
    localStorage.clear()
    setActivePinia(createPinia())
    bridge = new FakeBridge()
    for (const name of COMMANDS) bridge.handle(name, () => null)
    setBridge(bridge)
  })
  afterEach(() => {
    answers?.stop()
    answers = null
    vi.useRealTimers()
  })

  // The store with `path` open on `text`, read as version `sha`.
  async function opened(path = 'n.md', text = 'one', sha = 'h1') {
    const s = useNotesStore()
    await s.openNote(path)
    s.handle('zuvo:note-content', { node_id: null, path, content: text, sha256: sha })
    return s
  }

  it('saves with the hash the text was based on; a conflict keeps the text until the user chooses', async () => {
    const s = await opened()
    s.setText('two')
    expect(s.isDirty).toBe(true)
    await s.save()
    expect(calls('write_note').at(-1)).toEqual({ path: 'n.md', content: 'two', baseSha256: 'h1', nodeId: null })
    s.handle('zuvo:note-saved', { node_id: null, path: 'n.md', sha256: 'h2' })
    expect([s.baseSha, s.baseline, s.isDirty, s.saving]).toEqual(['h2', 'two', false, false])

    // Someone else changed the note: the next write is refused and the text stays.
    s.setText('three')
    await s.save()
    expect(calls('write_note').at(-1)).toMatchObject({ baseSha256: 'h2' })
    s.handle('zuvo:note-write-conflict', { node_id: null, path: 'other.md', current_sha256: 'zz' })
    expect(s.conflict).toBeNull()
    s.handle('zuvo:note-write-conflict', { node_id: null, path: 'n.md', current_sha256: 'h9' })
    expect(s.conflict).toEqual({ current_sha256: 'h9' })
    expect([s.current, s.isDirty, s.saving]).toEqual(['three', true, false])

    // Overwrite: the same write without a base.
    await s.overwrite()
    expect(calls('write_note').at(-1)).toEqual({ path: 'n.md', content: 'three', baseSha256: null, nodeId: null })
    s.handle('zuvo:note-saved', { node_id: null, path: 'n.md', sha256: 'h10' })
    expect([s.conflict, s.baseSha, s.isDirty]).toEqual([null, 'h10', false])

    // Reload instead: the stored version replaces the text.
    s.setText('mine')
    await s.save()
    s.handle('zuvo:note-write-conflict', { node_id: null, path: 'n.md', current_sha256: 'h11' })
    await s.reload()
    expect(s.conflict).toBeNull()
    expect(calls('read_note').at(-1)).toEqual({ path: 'n.md', nodeId: null })
    s.handle('zuvo:note-content', { node_id: null, path: 'n.md', content: 'theirs', sha256: 'h11' })
    expect([s.current, s.baseSha, s.isDirty]).toEqual(['theirs', 'h11', false])
  })

  it('names its unsaved note when the window closes, and nothing once the store is disposed', async () => {
    const s = await opened('plan.md')
    s.setText('two')
    expect(unsavedWork()).toEqual(['plan.md'])
    s.$dispose()
    expect(unsavedWork()).toEqual([])
  })

  it('keeps unsaved text and its base across a reconnect, so a changed note still conflicts', async () => {
    const s = await opened('n.md', 'one', 'h1')
    s.handle('zuvo:note-list', { node_id: null, vault_dir: '/v', entries: [file('n.md')] })
    s.setText('draft')
    await s.reconnected()
    expect(calls('list_notes')).toHaveLength(1)
    // A read answered after the reconnect (the note changed meanwhile) does not replace the draft.
    s.handle('zuvo:note-content', { node_id: null, path: 'n.md', content: 'changed elsewhere', sha256: 'h5' })
    expect([s.current, s.baseSha, s.isDirty]).toEqual(['draft', 'h1', true])
    await s.save()
    expect(calls('write_note').at(-1)).toMatchObject({ content: 'draft', baseSha256: 'h1' })

    // Without unsaved text the open note is read again.
    s.handle('zuvo:note-saved', { node_id: null, path: 'n.md', sha256: 'h6' })
    const reads = calls('read_note').length
    await s.reconnected()
    expect(calls('read_note')).toHaveLength(reads + 1)
  })

  it('settles a save whose answer was lost against the stored version, and ends a read that never comes', async () => {
    vi.useFakeTimers()
    const s = await opened('n.md', 'one', 'h1')
    s.handle('zuvo:note-list', { node_id: null, vault_dir: '/v', entries: [file('n.md')] })
    s.setText('two')
    await s.save()
    // The link drops before the answer: the save ends, the text stays unsaved until checked.
    endWaits('disconnected')
    expect([s.saving, s.isDirty]).toEqual([false, true])
    expect(s.lastError).toContain('once the link is back')
    const reads = calls('read_note').length
    await s.reconnected()
    expect(calls('read_note')).toHaveLength(reads + 1)
    // The node holds the very text: nothing is unsaved, and the next save is based on its version.
    s.handle('zuvo:note-content', { node_id: null, path: 'n.md', content: 'two', sha256: 'h2' })
    expect([s.isDirty, s.baseSha, s.lastError]).toEqual([false, 'h2', null])
    s.setText('three')
    await s.save()
    expect(calls('write_note').at(-1)).toMatchObject({ content: 'three', baseSha256: 'h2' })
    // No answer in 30 s: checked at once; a stored version that differs keeps the text unsaved.
    await vi.advanceTimersByTimeAsync(30000)
    expect(calls('read_note')).toHaveLength(reads + 2)
    s.handle('zuvo:note-content', { node_id: null, path: 'n.md', content: 'two', sha256: 'h2' })
    expect([s.current, s.isDirty, s.saving]).toEqual(['three', true, false])

    // A read whose answer never comes ends with an error at 30 s.
    s.handle('zuvo:note-list', { node_id: null, vault_dir: '/v', entries: [file('n.md'), file('m.md')] })
    s.setText('two')
    await s.openNote('m.md')
    await vi.advanceTimersByTimeAsync(30000)
    expect([s.opening, s.openError]).toEqual([false, 'no answer from the daemon within 30 s'])
  })

  // A fresh page of a connection: new stores (the old page's are gone), the same local storage.
  async function freshPage(profile: string | null = 'lab', nodes = ['n1']): Promise<void> {
    disposeStores()
    setActivePinia(createPinia())
    readKeptDrafts()
    await enterScope(profile, nodes)
  }

  it('takes back unsaved text after the page is loaded again, based on the version it was typed over', async () => {
    vi.useFakeTimers()
    localStorage.clear()
    await enterScope('lab', ['n1'])
    const s = await opened('n.md', 'one', 'h1')
    s.setText('typed')
    await vi.advanceTimersByTimeAsync(1000)
    // Another connection's page, on a node of the same id: its vault does not get the text.
    await freshPage('prod', ['n1'])
    const elsewhere = await opened('n.md', 'theirs', 'h5')
    expect([elsewhere.current, elsewhere.isDirty, elsewhere.restoredDraft]).toEqual(['theirs', false, false])
    await freshPage()
    const again = await opened('n.md', 'changed elsewhere', 'h7')
    expect([again.current, again.baseSha, again.isDirty, again.restoredDraft]).toEqual(['typed', 'h1', true, true])
    // Saved: the draft goes.
    await again.save()
    again.handle('zuvo:note-saved', { node_id: null, path: 'n.md', sha256: 'h8' })
    await vi.advanceTimersByTimeAsync(1000)
    await freshPage()
    const third = await opened('n.md', 'typed', 'h8')
    expect([third.current, third.isDirty]).toEqual(['typed', false])
  })

  it('offers a draft once after the page loaded: taking the stored text later does not bring it back', async () => {
    vi.useFakeTimers()
    localStorage.clear()
    await enterScope('lab', ['n1'])
    const s = await opened('n.md', 'one', 'h1')
    s.setText('typed')
    await vi.advanceTimersByTimeAsync(1000)
    await freshPage()
    const again = await opened('n.md', 'one', 'h1')
    expect([again.current, again.restoredDraft]).toEqual(['typed', true])
    // The user discards it and reloads: the note is read again and stays as stored.
    await again.reload()
    again.handle('zuvo:note-content', { node_id: null, path: 'n.md', content: 'stored', sha256: 'h2' })
    expect([again.current, again.isDirty]).toEqual(['stored', false])
    // Text typed in this page is not offered back by a later read of the note either.
    again.setText('mine')
    await vi.advanceTimersByTimeAsync(1000)
    await again.reload()
    again.handle('zuvo:note-content', { node_id: null, path: 'n.md', content: 'stored', sha256: 'h2' })
    expect([again.current, again.isDirty, again.restoredDraft]).toEqual(['stored', false, false])
  })

  it('asks before dropping unsaved text for another note, and keeps it on a no', async () => {
    const s = await opened('a.md', 'aa')
    s.setText('edited')
    answers = answerQuestions(() => false)
    expect(await s.openNote('b.md')).toBe(false)
    expect(answers.asked).toEqual(['Discard unsaved changes to the current note?'])
    expect([s.activePath, s.current, s.tabs]).toEqual(['a.md', 'edited', ['a.md']])
    expect(calls('read_note')).toHaveLength(1)
    answers.stop()
    answers = answerQuestions(() => true)
    expect(await s.openNote('b.md')).toBe(true)
    expect([s.activePath, s.current, s.tabs]).toEqual(['b.md', '', ['a.md', 'b.md']])
  })

  it('keeps only the answer to the latest search', async () => {
    const s = useNotesStore()
    await s.search('old')
    await s.search('new')
    const [first, second] = calls('search_notes')
    expect(first.requestId).not.toBe(second.requestId)
    s.handle('zuvo:note-search-results', { node_id: null, request_id: first.requestId, hits: [{ path: 'old.md', line_text: 'old' }] })
    expect([s.hits, s.searching]).toEqual([[], true])
    s.handle('zuvo:note-search-results', { node_id: null, request_id: second.requestId, hits: [{ path: 'new.md', line_text: 'new' }] })
    expect(s.hits.map((h) => h.path)).toEqual(['new.md'])
    expect(s.searching).toBe(false)
    await s.search('  ')
    expect(s.hits).toEqual([])
    expect(calls('search_notes')).toHaveLength(2)
  })

  it('finds backlinks by its own search, which leaves the user\'s search alone, and none on time-out', async () => {
    const s = useNotesStore()
    await s.search('plans')
    const users = calls('search_notes')[0]
    const finding = s.backlinks('journal/monday.md')
    await vi.waitFor(() => expect(calls('search_notes')).toHaveLength(2))
    const own = calls('search_notes')[1]
    expect(own).toMatchObject({ query: 'monday', nodeId: null })
    s.handle('zuvo:note-search-results', { node_id: null, request_id: own.requestId, hits: [{ path: 'a.md', line_text: '[[monday]]' }] })
    expect(await finding).toEqual(['a.md'])
    expect([s.hits, s.searching]).toEqual([[], true])
    s.handle('zuvo:note-search-results', { node_id: null, request_id: users.requestId, hits: [{ path: 'p.md', line_text: 'plans' }] })
    expect(s.hits.map((h) => h.path)).toEqual(['p.md'])

    vi.useFakeTimers()
    const late = s.backlinks('a.md')
    await vi.advanceTimersByTimeAsync(NOTE_TIMEOUTS.backlinks)
    expect(await late).toEqual([])
  })

  it('previews another note from the open text, the cache, or one read that waits at most 15 s and fails quietly', async () => {
    const s = await opened('n.md', 'saved')
    s.setText('typed, unsaved')
    expect(await s.notePreview('n.md')).toBe('typed, unsaved')
    expect(calls('read_note')).toHaveLength(1)
    // Two hovers over the same link before the answer share one read.
    const a = s.notePreview('other.md')
    const b = s.notePreview('other.md')
    await vi.waitFor(() => expect(calls('read_note')).toHaveLength(2))
    s.handle('zuvo:note-content', { node_id: null, path: 'other.md', content: 'first\nsecond', sha256: 'o1' })
    expect([await a, await b]).toEqual(['first\nsecond', 'first\nsecond'])
    expect(await s.notePreview('other.md')).toBe('first\nsecond') // from the cache
    expect(calls('read_note')).toHaveLength(2)
    expect([s.activePath, s.current]).toEqual(['n.md', 'typed, unsaved'])
    // A failed read answers null and leaves no error on the open note.
    const gone = s.notePreview('gone.md')
    await vi.waitFor(() => expect(calls('read_note')).toHaveLength(3))
    s.handle('zuvo:note-error', { node_id: null, path: 'gone.md', message: 'no such note' })
    expect(await gone).toBeNull()
    expect([s.lastError, s.openError]).toEqual([null, null])
    // No answer: null after 15 s, not before.
    vi.useFakeTimers()
    const silent = s.notePreview('slow.md')
    let settled = false
    void silent.then(() => (settled = true))
    await vi.advanceTimersByTimeAsync(NOTE_TIMEOUTS.preview - 1)
    expect(settled).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(await silent).toBeNull()
  })

  it('restores the stored tabs that still exist on the first listing', async () => {
    localStorage.setItem(OPEN_TABS_KEY, JSON.stringify(['gone.md', 'a.md', 'd/b.md']))
    localStorage.setItem(ACTIVE_TAB_KEY, 'gone.md')
    const s = useNotesStore()
    s.handle('zuvo:note-list', { node_id: null, vault_dir: '/v', entries: [file('a.md'), dir('d'), file('d/b.md')], last_sync_unix: 7 })
    await vi.waitFor(() => expect(calls('read_note')).toEqual([{ path: 'a.md', nodeId: null }]))
    expect([s.tabs, s.activePath, s.lastSync, s.vaultDir]).toEqual([['a.md', 'd/b.md'], 'a.md', 7, '/v'])
    expect(JSON.parse(localStorage.getItem(OPEN_TABS_KEY)!)).toEqual(['a.md', 'd/b.md'])
    // Later listings change no tab.
    s.handle('zuvo:note-list', { node_id: null, vault_dir: '/v', entries: [file('a.md')] })
    expect(s.tabs).toEqual(['a.md', 'd/b.md'])
  })

  it('takes only the preferred node\'s events, and a change of node clears everything', async () => {
    await enterScope('lab', ['node-1', 'node-2'])
    const s = await opened('a.md', 'A')
    // A node outside the cluster reads as the connected node: nothing moves to it.
    s.setPreferredNode('node-9')
    expect([s.preferredNode, s.activePath, s.current]).toEqual(['', 'a.md', 'A'])
    s.setPreferredNode('node-2')
    expect([s.activePath, s.current, s.entries]).toEqual([null, '', []])
    await s.load()
    expect(calls('list_notes').at(-1)).toEqual({ nodeId: 'node-2' })
    s.handle('zuvo:note-list', { node_id: 'node-1', vault_dir: '/one', entries: [file('x.md')] })
    s.handle('zuvo:note-list', { node_id: null, vault_dir: '/none', entries: [file('y.md')] })
    expect(s.entries).toEqual([])
    s.handle('zuvo:note-list', { node_id: 'node-2', vault_dir: '/two', entries: [file('z.md')] })
    expect(s.vaultDir).toBe('/two')
    // Back to the connected node: a late answer of the node left behind does not count.
    s.setPreferredNode('')
    s.handle('zuvo:note-list', { node_id: 'node-2', vault_dir: '/two', entries: [file('z.md')] })
    expect(s.entries).toEqual([])
  })

  it('matches vault actions by request id, reloads the listing and follows renames and deletes', async () => {
    const s = await opened('d/note.md', 'x')
    s.handle('zuvo:note-list', { node_id: null, vault_dir: '/v', entries: [dir('d'), file('d/note.md'), dir('e'), file('e/note.md'), file('e/note copy.md')] })
    const copying = s.copyInto('d/note.md', 'e')
    await vi.waitFor(() => expect(calls('copy_note')).toHaveLength(1))
    const copy = calls('copy_note')[0]
    expect(copy).toMatchObject({ from: 'd/note.md', to: 'e/note copy 2.md', nodeId: null })
    s.handle('zuvo:note-action-result', { node_id: null, request_id: 'someone-else', path: 'x' })
    s.handle('zuvo:note-action-result', { node_id: null, request_id: copy.requestId, path: 'e/note copy 2.md' })
    expect(await copying).toEqual({ ok: true })
    expect(calls('list_notes')).toHaveLength(1)

    const renaming = s.rename('d', 'f')
    await vi.waitFor(() => expect(calls('rename_note')).toHaveLength(1))
    s.handle('zuvo:note-action-result', { node_id: null, request_id: calls('rename_note')[0].requestId, path: 'f' })
    await renaming
    expect([s.tabs, s.activePath]).toEqual([['f/note.md'], 'f/note.md'])

    const deleting = s.remove('f/note.md')
    await vi.waitFor(() => expect(calls('delete_note')).toHaveLength(1))
    s.handle('zuvo:note-error', { node_id: null, request_id: calls('delete_note')[0].requestId, message: 'permission denied' })
    expect(await deleting).toEqual({ ok: false, error: 'permission denied' })
    expect(s.tabs).toEqual(['f/note.md'])
    const again = s.remove('f/note.md')
    await vi.waitFor(() => expect(calls('delete_note')).toHaveLength(2))
    s.handle('zuvo:note-action-result', { node_id: null, request_id: calls('delete_note')[1].requestId, path: 'f/note.md' })
    await again
    expect([s.tabs, s.activePath]).toEqual([[], null])

    expect(await s.rename('e', 'e/sub')).toEqual({ ok: false, error: 'Cannot move a folder into itself' })
    expect(await s.copyInto('e', 'e/inner')).toEqual({ ok: false, error: 'Cannot paste a folder into itself' })
    expect(calls('rename_note')).toHaveLength(1)
    expect(calls('copy_note')).toHaveLength(1)
  })

  it('uploads under a free name, skipping empty files and refusing those over 25 MB', async () => {
    const s = useNotesStore()
    s.handle('zuvo:note-list', { node_id: null, vault_dir: '/v', entries: [file('pic.png')] })
    const blob = (name: string, size: number) => ({ name, size, base64: async () => 'QUI=' })
    const done = s.upload('', [blob('empty.txt', 0), blob('huge.bin', 25 * 1024 * 1024 + 1), blob('pic.png', 2)])
    await vi.waitFor(() => expect(calls('upload_note')).toHaveLength(1))
    const up = calls('upload_note')[0]
    expect(up).toMatchObject({ path: 'pic copy.png', dataBase64: 'QUI=', nodeId: null })
    s.handle('zuvo:note-action-result', { node_id: null, request_id: up.requestId, path: 'pic copy.png' })
    expect(await done).toEqual(['huge.bin: exceeds 25 MB'])
  })

  it('opens a note that is no text as an attachment', async () => {
    const s = useNotesStore()
    await s.openNote('scan.md')
    s.handle('zuvo:note-error', { node_id: null, path: 'scan.md', message: 'file is not valid UTF-8' })
    await vi.waitFor(() => expect(calls('read_note_binary')).toEqual([{ path: 'scan.md', nodeId: null }]))
    s.handle('zuvo:note-binary', { node_id: null, path: 'scan.md', data_base64: 'AAE=', mime: 'application/octet-stream' })
    expect(s.openBinary).toEqual({ path: 'scan.md', data_base64: 'AAE=', mime: 'application/octet-stream' })
    expect(s.isDirty).toBe(false)
  })

  it('opens an attachment again from its cache: its contents, its image data URL, or the error of its read', async () => {
    const s = useNotesStore()
    s.handle('zuvo:note-list', { node_id: null, vault_dir: '/v', entries: [file('a.md'), file('pic.png'), file('bad.pdf')] })
    const reads = () => calls('read_note_binary').map((a) => a.path)
    await s.openNote('pic.png')
    s.handle('zuvo:note-binary', { node_id: null, path: 'pic.png', data_base64: 'iVBO', mime: 'image/png' })
    const url = s.attachmentUrl('pic.png')
    expect(url).toBe('data:image/png;base64,iVBO')
    await s.openNote('bad.pdf')
    s.handle('zuvo:note-error', { node_id: null, path: 'bad.pdf', message: 'permission denied' })
    expect(s.openError).toBe('permission denied')
    await s.openNote('a.md')
    // Back to each: nothing is read again; the image's data URL is the one made before.
    await s.openNote('pic.png')
    expect([s.openBinary?.data_base64, s.opening, s.attachmentUrl('pic.png') === url]).toEqual(['iVBO', false, true])
    await s.openNote('bad.pdf')
    expect([s.openError, s.opening, s.openBinary]).toEqual(['permission denied', false, null])
    expect(reads()).toEqual(['pic.png', 'bad.pdf'])
    // Asked to try again, the failed one is read again; a changed vault reads every one again.
    await s.openNote('bad.pdf', { force: true })
    expect(reads()).toEqual(['pic.png', 'bad.pdf', 'bad.pdf'])
    s.handle('zuvo:note-binary', { node_id: null, path: 'bad.pdf', data_base64: 'JVBE', mime: 'application/pdf' })
    expect([s.openError, s.openBinary?.data_base64, s.attachmentUrl('bad.pdf')]).toEqual([null, 'JVBE', null])
    s.handle('zuvo:notes-changed', { node_id: null })
    await s.openNote('pic.png')
    expect(reads()).toEqual(['pic.png', 'bad.pdf', 'bad.pdf', 'pic.png'])
    // A deleted attachment leaves the cache with it.
    s.handle('zuvo:note-binary', { node_id: null, path: 'pic.png', data_base64: 'iVBO', mime: 'image/png' })
    const removed = s.remove('pic.png')
    await vi.waitFor(() => expect(calls('delete_note')).toHaveLength(1))
    s.handle('zuvo:note-action-result', { node_id: null, request_id: calls('delete_note')[0].requestId })
    await removed
    expect(s.attachmentUrl('pic.png')).toBeNull()
  })

  it('waits for the settings, the sync and the test of their own node, each with its time limit', async () => {
    const s = useNotesStore()
    const loading = s.loadSettings()
    s.handle('zuvo:notes-settings', { node_id: 'elsewhere', enabled: true, sync_interval_secs: 1 })
    s.handle('zuvo:notes-settings', { node_id: null, configured: true, enabled: true, access_key_set: true, secret_key_set: false, sync_interval_secs: 60 })
    await loading
    expect(s.settings).toMatchObject({ access_key_set: true, secret_key_set: false })

    const saving = s.saveSettings({ enabled: true, localDir: '', user: '', bucket: 'b', endpoint: 'e', region: 'r', accessKey: 'AK', secretKey: null, syncIntervalSecs: 60 })
    await vi.waitFor(() => expect(calls('set_notes_settings')).toHaveLength(1))
    s.handle('zuvo:notes-settings-error', { node_id: null, message: 'bucket missing' })
    await expect(saving).rejects.toThrow('bucket missing')

    // A pull that brought notes lists the vault again.
    const syncing = s.sync('pull')
    expect(calls('sync_notes').at(-1)).toEqual({ direction: 'pull', nodeId: null })
    s.handle('zuvo:notes-sync-result', { node_id: null, direction: 'pull', pulled: 2, pushed: 0, last_sync_unix: 99 })
    await syncing
    expect(calls('list_notes')).toHaveLength(1)
    expect(s.lastSync).toBe(99)

    vi.useFakeTimers()
    const testing = s.testS3()
    const failed = expect(testing).rejects.toThrow('Timed out testing S3 connection')
    await vi.advanceTimersByTimeAsync(NOTE_TIMEOUTS.s3)
    await failed
    expect(s.testingS3).toBe(false)
  })

  it('asks before a key crosses a plain connection and sends nothing on a no', async () => {
    const refusal = 'refused to send a secret unencrypted: the connection to 10.0.0.5:9178 is plain ws://; confirm sending it unencrypted first'
    let allowed = false
    bridge.handle('set_notes_settings', () => {
      if (!allowed) throw new Error(refusal)
      return null
    })
    bridge.handle('allow_plain_secrets', () => (allowed = true))
    const s = useNotesStore()
    const input = { enabled: true, localDir: '', user: '', bucket: 'b', endpoint: 'e', region: 'r', accessKey: null, secretKey: 'SK-secret', syncIntervalSecs: 0 }
    answers = answerQuestions(() => false)
    await expect(s.saveSettings(input)).rejects.toThrow('Not sent')
    expect(calls('allow_plain_secrets')).toEqual([])
    answers.stop()
    answers = answerQuestions(() => true)
    const saving = s.saveSettings(input)
    await vi.waitFor(() => expect(calls('set_notes_settings')).toHaveLength(3))
    expect(calls('allow_plain_secrets')).toEqual([{ address: '10.0.0.5:9178' }])
    s.handle('zuvo:notes-settings', { node_id: null, enabled: true, secret_key_set: true, sync_interval_secs: 0 })
    await saving
    expect(JSON.stringify(s.$state)).not.toContain('SK-secret')
  })
})
