import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { endWaits } from '../lib/waits'
import {
  absolutePathError, base64Of, existingWorkspaces, folderTaken, newWorkspaceFolder, randomSuffix, splitShare, pastedFileName, pastedFilesError, READ_STATE_KEY, useChatsStore,
  workspaceSlug, type PastedFile,
} from './chats'

const chat = (id: string, extra: Record<string, unknown> = {}) => ({ id, title: id, provider: 'claude', updated_at: '2026-12-17T10:00:00Z', ...extra })
const file = (name: string, size: number): PastedFile => ({ name, data: new Uint8Array(size) })
const MB = 1024 * 1024

let bridge: FakeBridge
beforeEach(() => {
  vi.useFakeTimers()
  localStorage.clear()
  setActivePinia(createPinia())
  bridge = new FakeBridge()
  for (const name of ['chat_open', 'chat_send', 'chat_stop', 'chat_create', 'chat_approve_permissions', 'chat_design_screens']) bridge.handle(name, () => null)
  setBridge(bridge)
})
const sent = (name = 'chat_send') => bridge.calls.filter((c) => c.name === name)

describe('chat list and read state', () => {
  it('sorts newest first, marks every answered chat read on the first list, and unread after a later answer', () => {
    const store = useChatsStore()
    store.handle('zuvo:chat-list', { chats: [chat('a', { last_answer_at: '2026-12-17T09:00:00Z' }), chat('b', { updated_at: '2026-12-17T11:00:00Z' }), { bad: 1 }] })
    expect(store.chats.map((c) => c.id)).toEqual(['b', 'a'])
    expect(store.chats.map((c) => store.statusOf(c))).toEqual(['read', 'read'])
    expect(JSON.parse(localStorage.getItem(READ_STATE_KEY)!)).toEqual({ initialized: true, read_at: { a: '2026-12-17T09:00:00Z' } })

    store.handle('zuvo:chat-updated', { chat: chat('a', { last_answer_at: '2026-12-17T12:00:00Z', updated_at: '2026-12-17T12:00:00Z' }) })
    store.handle('zuvo:chat-updated', { chat: chat('c', { last_answer_at: '2026-12-17T12:00:00Z' }) })
    store.handle('zuvo:chat-updated', { chat: chat('w', { is_working: true }) })
    expect(Object.fromEntries(store.chats.map((c) => [c.id, store.statusOf(c)]))).toEqual({ a: 'unread', b: 'read', c: 'unread', w: 'working' })
    expect([store.unreadChatCount, store.workingChatCount]).toEqual([2, 1])
    store.markRead('a')
    expect(store.unreadChatCount).toBe(1)
    // A later list does not mark anything read again.
    store.handle('zuvo:chat-list', { chats: [chat('c', { last_answer_at: '2026-12-17T12:00:00Z' })] })
    expect(store.unreadChatCount).toBe(1)
  })

  it('deselects a chat that is gone and opens a selected chat without a transcript', () => {
    const store = useChatsStore()
    store.selectedChatId = 'gone'
    store.handle('zuvo:chat-list', { chats: [chat('a')] })
    expect(store.selectedChatId).toBeNull()
    store.selectedChatId = 'a'
    store.handle('zuvo:chat-list', { chats: [chat('a')] })
    expect(sent('chat_open').map((c) => c.args)).toEqual([{ chatId: 'a' }])
  })

  it('takes history: replaces, appends, ignores an appended part of a chat it never loaded', () => {
    const store = useChatsStore()
    store.handle('zuvo:chat-history', { chat: chat('a'), lines: ['1'], append: true })
    expect(store.transcriptByChat.a).toBeUndefined()
    store.openingChatIds.add('a')
    store.handle('zuvo:chat-history', { chat: chat('a'), lines: ['1', '2'], append: false })
    store.handle('zuvo:chat-history', { chat: chat('a'), lines: ['3'], append: true })
    expect(store.transcriptByChat.a).toEqual(['1', '2', '3'])
    expect(store.openingChatIds.has('a')).toBe(false)
  })

  it('selects and opens the chat it just created when the daemon announces it', async () => {
    const store = useChatsStore()
    await store.createChat({ title: 'T', provider: 'opencode', model: null, workspaceKind: 'dedicated', workspaceDir: '/h/zuvo-chats/t' })
    expect(sent('chat_create')[0].args).toMatchObject({ title: 'T', provider: 'open_code', projectId: null, settings: { model: null, permission_mode: null, mcp_servers: null }, workspaceKind: 'dedicated' })
    store.handle('zuvo:chat-created', { chat: chat('other', { title: 'X', provider: 'open_code' }) })
    expect(store.lastCreatedChatId).toBeNull()
    store.handle('zuvo:chat-created', { chat: chat('n', { title: 'T', provider: 'open_code', workspace_kind: 'dedicated' }) })
    expect([store.lastCreatedChatId, store.selectedChatId]).toEqual(['n', 'n'])
    expect(sent('chat_open').map((c) => c.args.chatId)).toEqual(['n'])
  })
})

describe('sending', () => {
  it('refuses pasted files over the limits before anything is sent', async () => {
    const store = useChatsStore()
    const cases: Array<[PastedFile[], string]> = [
      [Array.from({ length: 17 }, (_, i) => file(`f${i}`, 1)), 'A chat message can contain at most 16 pasted files'],
      [[file('big.png', 10 * MB + 1)], 'big.png exceeds the 10 MB pasted-file limit'],
      [[file('a', 8 * MB), file('b', 8 * MB), file('c', 8 * MB), file('d', 8 * MB), file('e', 1)], 'Pasted files exceed the 32 MB per-message limit'],
    ]
    for (const [files, error] of cases) await expect(store.send('a', 'hi', files)).rejects.toThrow(error)
    expect(sent()).toEqual([])
    // The limits themselves are inclusive.
    expect(pastedFilesError(Array.from({ length: 16 }, (_, i) => file(`f${i}`, 0)))).toBeNull()
    expect(pastedFilesError([file('x', 10 * MB), file('y', 10 * MB), file('z', 10 * MB), file('w', 2 * MB)])).toBeNull()
  })

  it('sends files as base64 with a name for unnamed pastes', async () => {
    expect(base64Of(new Uint8Array([104, 105, 255]))).toBe('aGn/')
    expect(pastedFileName('blob', 'image/png', new Date('2026-12-17T10:11:12.345Z'))).toBe('paste-2026-12-17T10-11-12-345Z.png')
    expect(pastedFileName(undefined, '', new Date('2026-12-17T10:11:12.345Z'))).toBe('paste-2026-12-17T10-11-12-345Z.bin')
    expect(pastedFileName('notes.txt', 'text/plain')).toBe('notes.txt')
    expect(workspaceSlug('  My New_Chat!! 2 ')).toBe('my-new-chat-2')
    await useChatsStore().send('a', 't', [{ name: 'n', data: new Uint8Array([1, 2]) }])
    expect(sent()[0].args).toEqual({ chatId: 'a', text: 't', linkedNotes: [], files: [{ name: 'n', data_base64: 'AQI=' }] })
  })

  it('sends a pasted file byte for byte at every size around the 32 KiB encoding chunk', async () => {
    const CHUNK = 32 * 1024
    // Bytes that differ from place to place, so a chunk dropped, repeated or moved shows.
    const bytes = (n: number) => Uint8Array.from({ length: n }, (_, i) => (i * 131 + (i >> 8) * 7 + 3) & 0xff)
    const decode = (b64: string) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))
    const sizes = [0, 1, CHUNK - 1, CHUNK, CHUNK + 1, 2 * CHUNK, 3 * CHUNK + 7]
    for (const n of sizes) {
      const data = bytes(n)
      await useChatsStore().send('a', `${n}`, [{ name: 'f.bin', data }])
      const file = (sent().at(-1)!.args as { files: Array<{ data_base64: string }> }).files[0]
      expect(decode(file.data_base64), `${n} bytes`).toEqual(data)
    }
  })

  it('queues while the chat works and sends each queued message once when it turns idle', async () => {
    const store = useChatsStore()
    store.handle('zuvo:chat-list', { chats: [chat('a', { is_working: true })] })
    expect(await store.send('a', 'one')).toBe('queued')
    expect(await store.send('a', 'two')).toBe('queued')
    store.handle('zuvo:chat-updated', { chat: chat('a', { is_working: true }) })
    expect(sent()).toEqual([])
    store.handle('zuvo:chat-updated', { chat: chat('a') })
    store.handle('zuvo:chat-history', { chat: chat('a'), lines: [], append: false })
    store.handle('zuvo:chat-list', { chats: [chat('a')] })
    await vi.runAllTimersAsync()
    expect(sent().map((c) => c.args.text)).toEqual(['one'])
    store.handle('zuvo:chat-updated', { chat: chat('a', { is_working: true }) })
    store.handle('zuvo:chat-updated', { chat: chat('a') })
    await vi.runAllTimersAsync()
    expect(sent().map((c) => c.args.text)).toEqual(['one', 'two'])
    expect(store.queuedMessagesByChat.a).toEqual([])
  })

  it('puts a message whose send failed back at the head of the queue', async () => {
    const store = useChatsStore()
    store.handle('zuvo:chat-list', { chats: [chat('a', { is_working: true })] })
    await store.send('a', 'one')
    await store.send('a', 'two')
    bridge.handle('chat_send', () => { throw new Error('not connected to daemon') })
    store.handle('zuvo:chat-updated', { chat: chat('a') })
    await vi.runAllTimersAsync()
    expect(store.queuedMessagesByChat.a.map((m) => m.text)).toEqual(['one', 'two'])
    expect(store.queueError).toEqual({ chatId: 'a', message: 'not connected to daemon' })
  })

  it('steers by stopping, then sending', async () => {
    const store = useChatsStore()
    await store.steer('a', 'instead')
    expect(bridge.calls.map((c) => c.name)).toEqual(['chat_stop', 'chat_send'])
    expect(store.stoppingChatIds.has('a')).toBe(false)
  })
})

describe('permissions and clearing', () => {
  it('blocks a second approval until the first is answered or 10 s pass', async () => {
    const store = useChatsStore()
    expect(await store.approve('a', ['r1'], { r1: { 'Pick?': 'A, B' } })).toBe(true)
    expect(await store.approve('a', ['r2'])).toBe(false)
    store.noteOpenRequests(['r1'])
    expect(await store.approve('a', ['r2'])).toBe(false)
    store.noteOpenRequests([])
    expect(await store.approve('a', ['r2'])).toBe(true)
    vi.advanceTimersByTime(10000)
    expect(await store.approve('a', ['r3'])).toBe(true)
    expect(sent('chat_approve_permissions').map((c) => c.args)).toEqual([
      { chatId: 'a', requestIds: ['r1'], answers: { r1: { 'Pick?': 'A, B' } } },
      { chatId: 'a', requestIds: ['r2'], answers: {} },
      { chatId: 'a', requestIds: ['r3'], answers: {} },
    ])
  })

  it('clears chats, transcripts, screens and marks on disconnection', () => {
    const store = useChatsStore()
    store.handle('zuvo:chat-history', { chat: chat('a'), lines: ['x'], append: false })
    store.handle('zuvo:chat-design-screens', { chat_id: 'a', screens: [{ name: 's', html: '<p>' }] })
    store.sendingChatIds.add('a')
    store.clear()
    expect([store.chats, store.transcriptByChat, store.designScreensByChat, [...store.sendingChatIds]]).toEqual([[], {}, {}, []])
  })
})

describe('marks that end on their own', () => {
  // Each mark is taken off by its answer, and at its deadline only when none came; a deadline
  // belongs to the mark that set it, never to a later mark of the same chat.
  it('ends opening, stopping, attaching and screen loading at the deadline of the latest mark', async () => {
    bridge.handle('chat_add_attachments', () => null)
    const store = useChatsStore()
    const marks = () => [store.openingChatIds.has('a'), store.stoppingChatIds.has('a'), store.attachingChatIds.has('a'), store.loadingDesignScreens.has('a')]
    const start = Date.now()
    await store.openChat('a')
    await store.stop('a')
    await store.addAttachments('a', [])
    await store.fetchDesignScreens('a')
    // The answers come.
    store.handle('zuvo:chat-history', { chat: chat('a'), lines: [], append: false })
    store.handle('zuvo:chat-updated', { chat: chat('a', { session_id: null }) })
    store.handle('zuvo:chat-attachment-statuses', { chat_id: 'a', statuses: [] })
    store.handle('zuvo:chat-design-screens', { chat_id: 'a', screens: [] })
    expect(marks()).toEqual([false, false, false, false])
    // Marked again just before the first marks' deadlines (10, 15, 20 and 10 s).
    vi.advanceTimersByTime(9000)
    await store.openChat('a')
    await store.stop('a')
    await store.addAttachments('a', [])
    await store.fetchDesignScreens('a')
    const at: Array<[number, boolean[]]> = []
    for (const t of [10000, 15000, 20000, 29000]) {
      vi.advanceTimersByTime(t - Date.now() + start)
      at.push([t, marks()])
    }
    expect(at).toEqual([
      [10000, [true, true, true, true]],
      [15000, [true, true, true, true]],
      [20000, [false, true, true, false]],
      [29000, [false, false, false, false]],
    ])
  })

  it('keeps a newer mark of the same chat past an older deadline', async () => {
    const store = useChatsStore()
    await store.openChat('a')
    vi.advanceTimersByTime(6000)
    await store.openChat('a')
    vi.advanceTimersByTime(4000)
    expect(store.openingChatIds.has('a')).toBe(true)
    vi.advanceTimersByTime(6000)
    expect(store.openingChatIds.has('a')).toBe(false)
  })

  it('ends the MCP servers\' loading with the list, or 10 s after the latest request', async () => {
    bridge.handle('mcp_servers_list', () => null)
    const store = useChatsStore()
    await store.fetchMcpServers(null)
    vi.advanceTimersByTime(6000)
    await store.fetchMcpServers('/w')
    vi.advanceTimersByTime(4000)
    expect(store.loadingMcpServers).toBe(true)
    vi.advanceTimersByTime(6000)
    expect(store.loadingMcpServers).toBe(false)
    await store.fetchMcpServers('/w')
    store.handle('zuvo:mcp-server-list', { servers: [{ name: 'docs' }] })
    expect([store.loadingMcpServers, store.mcpServers]).toEqual([false, [{ name: 'docs' }]])
  })
})

describe('a new chat workspace', () => {
  const UUID = '0E8D5C1A-1111-4222-8333-944455556666'
  it.each([
    ['the folder name first', 'My Site!', 'Other title', 'my-site'],
    ['a blank folder name gives the title', '   ', 'My Site!', 'my-site'],
    ['a folder name of marks only gives the title', '#?!', 'Plan B', 'plan-b'],
    ['blank both: the UUID', '', '', '0e8d5c1a-1111-4222-8333-944455556666'],
    ['letters outside a to z are marks', '', 'Café Über Straße', 'caf-ber-stra-e'],
    ['a run of marks is one "-"', '', 'a -- b __ c!!d', 'a-b-c-d'],
    ['no "-" at either end', '', '--Hello, World!--', 'hello-world'],
    ['digits stay', '', 'Release 2.0', 'release-2-0'],
    ['a title of marks only: the UUID', '', '!!! ??? ###', '0e8d5c1a-1111-4222-8333-944455556666'],
    ['a title of other letters only: the UUID', '', 'Привет 世界', '0e8d5c1a-1111-4222-8333-944455556666'],
  ])('%s', (_name, folderName, title, slug) => {
    expect(newWorkspaceFolder('/home/lab', folderName, title, UUID)).toBe(`/home/lab/zuvo-chats/${slug}`)
  })

  // A slug already taken by a listed folder or by a chat's folder gets the dialog's suffix.
  it.each([
    ['a listed folder of that name', '/home/lab', ['/home/lab/zuvo-chats/release-notes-draft'], [], 'release-notes-draft-1a2b3c4d'],
    ['a listed bare name', '/home/lab', ['release-notes-draft'], [], 'release-notes-draft-1a2b3c4d'],
    ['the folder of a chat, though not listed', '/home/lab', [], [{ workspace_dir: '/home/lab/zuvo-chats/release-notes-draft', workspace_kind: 'design' }], 'release-notes-draft-1a2b3c4d'],
    ['a listed name of other case on a POSIX node is another folder', '/home/lab', ['/home/lab/zuvo-chats/Release-Notes-Draft'], [], 'release-notes-draft'],
    ['a longer name is another folder', '/home/lab', ['/home/lab/zuvo-chats/release-notes-draft-2', '/home/lab/zuvo-chats/release-notes'], [], 'release-notes-draft'],
    ['a folder elsewhere of that name is another folder', '/home/lab', [], [{ workspace_dir: '/srv/release-notes-draft' }], 'release-notes-draft'],
  ])('%s', (_name, home, names, chats, slug) => {
    const records = chats.map((c, i) => ({ id: `c${i}`, title: 'Release notes draft', provider: 'claude', ...c }))
    const taken = (path: string) => folderTaken(home, names, records, path)
    expect(newWorkspaceFolder(home, '', 'Release notes draft', UUID, taken, '1a2b3c4d')).toBe(`${home}/zuvo-chats/${slug}`)
  })

  it('compares a Windows node\'s folders without regard to case, and makes a suffix of eight lower-case hex digits', () => {
    const home = 'C:\\Users\\lab'
    const taken = (path: string) => folderTaken(home, ['C:\\Users\\lab\\zuvo-chats\\Weekly'], [], path)
    expect(newWorkspaceFolder(home, 'weekly', '', UUID, taken, '00ff00ff')).toBe('C:\\Users\\lab/zuvo-chats/weekly-00ff00ff')
    const suffixes = new Set(Array.from({ length: 20 }, () => randomSuffix()))
    for (const s of suffixes) expect(s).toMatch(/^[0-9a-f]{8}$/)
    expect(suffixes.size).toBeGreaterThan(1)
  })

  it('joins the home folder without a doubled separator, on either kind of node', () => {
    expect(newWorkspaceFolder('/home/lab/', 'x', '', UUID)).toBe('/home/lab/zuvo-chats/x')
    expect(newWorkspaceFolder('/', 'x', '', UUID)).toBe('/zuvo-chats/x')
    expect(newWorkspaceFolder('C:\\Users\\lab\\', 'x', '', UUID)).toBe('C:\\Users\\lab/zuvo-chats/x')
  })

  it.each([
    ['/home/lab/work', false, true], ['/', false, true], ['work', false, false], ['~/work', false, false], ['./work', false, false],
    ['', false, false], ['C:\\work', false, false],
    ['C:\\work', true, true], ['d:/work', true, true], ['\\\\server\\share', true, true], ['//server/share', true, true],
    ['C:work', true, false], ['\\work', true, false], ['\\\\server', true, false], ['/home/lab', true, false], ['work', true, false],
  ])('%s on a Windows node: %s, taken: %s', (path, windows, taken) => {
    expect(absolutePathError(path, windows) === null).toBe(taken)
  })
})

describe('existing workspaces', () => {
  const chat = (id: string, title: string, dir: string, kind = 'dedicated') => ({ id, title, provider: 'claude', workspace_dir: dir, workspace_kind: kind })
  it.each([
    ['generated names only when a chat uses them; titles as labels', '/home/lab',
      ['notes-app', '0e8d5c1a-1111-4222-8333-944455556666', 'draft-a1b2c3d4', 'api-deadbeef'],
      [chat('c1', 'API work', '/home/lab/zuvo-chats/api-deadbeef', 'design')],
      [['API work', '/home/lab/zuvo-chats/api-deadbeef'], ['notes-app', '/home/lab/zuvo-chats/notes-app']]],
    ['the full paths the daemon lists; a name that only looks generated stays', '/home/lab',
      ['/home/lab/zuvo-chats/site', '/home/lab/zuvo-chats/0E8D5C1A-1111-4222-8333-944455556666', '/home/lab/zuvo-chats/x-deadbee',
        '/home/lab/zuvo-chats/x-deadbeefa', '/home/lab/zuvo-chats/x-DEADBEEF'],
      [chat('c1', 'Site', '/home/lab/zuvo-chats/site')],
      [['Site', '/home/lab/zuvo-chats/site'], ['x-deadbee', '/home/lab/zuvo-chats/x-deadbee'], ['x-deadbeefa', '/home/lab/zuvo-chats/x-deadbeefa']]],
    ['dedicated chats elsewhere, once each; Windows paths without regard to case', 'C:\\Users\\lab',
      [], [chat('c1', 'Spec', 'C:\\Work\\Spec'), chat('c2', 'Spec again', 'c:\\work\\spec'), chat('c3', 'Design', '/srv/d', 'design')],
      [['Spec', 'C:\\Work\\Spec']]],
    ['POSIX paths that differ in case are two', '/h', [],
      [chat('c1', 'Upper', '/w/Site'), chat('c2', 'Lower', '/w/site')],
      [['Lower', '/w/site'], ['Upper', '/w/Site']]],
    ['a listed folder and a chat of it are one, labelled with the chat', '/h', ['/h/zuvo-chats/site'],
      [chat('c1', 'Shop', '/h/zuvo-chats/site')],
      [['Shop', '/h/zuvo-chats/site']]],
    ['equal labels take their parent folder', '/h', ['/h/zuvo-chats/plan'],
      [chat('c1', 'plan', '/a/one'), chat('c2', 'plan', '/b/two')],
      [['plan (a)', '/a/one'], ['plan (b)', '/b/two'], ['plan (zuvo-chats)', '/h/zuvo-chats/plan']]],
  ])('%s', (_name, home, names, chats, expected) => {
    expect(existingWorkspaces(home, names, chats).map((w) => [w.label, w.path])).toEqual(expected)
  })
})

describe('chat and preview split', () => {
  it.each([[null, 55], ['', 55], ['abc', 55], ['70', 70], [10, 20], [95, 80], ['33.6', 34]])('%s gives %i', (stored, share) => {
    expect(splitShare(stored)).toBe(share)
  })
})


describe('chat list across a dropped link', () => {
  it('asks for the list again after the reconnect, opens the chat that was open, and ends a list that does not come', async () => {
    bridge.handle('chat_list', () => null)
    const store = useChatsStore()
    // Never listed: a reconnect asks for nothing.
    await store.reconnected()
    expect(sent('chat_list')).toHaveLength(0)
    await store.refresh()
    store.handle('zuvo:chat-list', { chats: [chat('a'), chat('b'), chat('c')] })
    await store.openChat('b')
    store.handle('zuvo:chat-history', { chat_id: 'b', lines: ['{}'] })
    // The link goes mid-reply; a list asked meanwhile ends with the drop.
    const refresh = store.refresh()
    endWaits('disconnected')
    await refresh
    expect(store.listError).toBe('disconnected')
    store.clear()
    expect(store.chats).toEqual([])
    await store.reconnected()
    expect(store.listing).toBe(true)
    expect(store.listError).toBeNull()
    store.handle('zuvo:chat-list', { chats: [chat('a'), chat('b'), chat('c')] })
    expect(store.chats).toHaveLength(3)
    expect(store.selectedChat?.id).toBe('b')
    expect(sent('chat_open').map((c) => c.args)).toEqual([{ chatId: 'b' }, { chatId: 'b' }])
    // No answer at all: the wait ends at 30 s with an error the view shows beside its retry.
    void store.refresh()
    await vi.advanceTimersByTimeAsync(30000)
    expect(store.listError).toBe('no answer from the daemon within 30 s')
    expect(store.listing).toBe(false)
  })

  it('opens the selected chat again after a reconnect though a line of it came before the list; the history replaces it', async () => {
    bridge.handle('chat_list', () => null)
    const store = useChatsStore()
    await store.refresh()
    store.handle('zuvo:chat-list', { chats: [chat('a'), chat('b')] })
    await store.openChat('a')
    store.handle('zuvo:chat-history', { chat: chat('a'), lines: ['question', 'reply begins'], append: false })
    store.clear() // the link drops mid-reply
    await store.reconnected()
    // A line the agent streams reaches the page before the list does.
    store.handle('zuvo:chat-history', { chat: chat('a', { is_working: true }), lines: ['reply goes on'], append: true })
    store.handle('zuvo:chat-list', { chats: [chat('a', { is_working: true }), chat('b')] })
    expect(sent('chat_open').map((c) => c.args)).toEqual([{ chatId: 'a' }, { chatId: 'a' }])
    store.handle('zuvo:chat-history', { chat: chat('a'), lines: ['question', 'reply begins', 'reply goes on'], append: false })
    store.handle('zuvo:chat-history', { chat: chat('a'), lines: ['reply ends'], append: true })
    expect(store.transcriptByChat.a).toEqual(['question', 'reply begins', 'reply goes on', 'reply ends'])
    // A later list of the same link opens nothing again.
    store.handle('zuvo:chat-list', { chats: [chat('a'), chat('b')] })
    expect(sent('chat_open')).toHaveLength(2)
  })
})
