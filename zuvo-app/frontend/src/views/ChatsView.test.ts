// @vitest-environment jsdom
// (The Markdown of agent replies is sanitised by DOMPurify, which needs a full DOM parser.)
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import DesignPreview from '../components/chats/DesignPreview.vue'
import VirtualList from '../components/ui/VirtualList.vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { request } from '../lib/bus'
import { clearTranscriptCache } from '../lib/chat/transcript'
import { useChatsStore } from '../stores/chats'
import { useConnectionStore } from '../stores/connection'
import { useNotesStore } from '../stores/notes'
import { useProjectsStore } from '../stores/projects'
import { answerClose, installCloseQuestion } from '../composables/closeQuestion'
import { draftOf, readKeptDrafts } from '../lib/drafts'
import { enterScope } from '../stores/scope.fake'
import ChatsView from './ChatsView.vue'

const j = (v: unknown) => JSON.stringify(v)
const chat = (extra: Record<string, unknown> = {}) => ({ id: 'c1', title: 'Plan', provider: 'claude', updated_at: '2026-12-17T10:00:00Z', session_id: 's1', ...extra })
const lines = [
  j({ type: 'zuvo_user', text: 'Explain', at: '2026-12-17T10:00:00Z' }),
  j({ type: 'system', subtype: 'init', model: 'm' }),
  j({ type: 'assistant', message: { content: [{ type: 'text', text: 'Use **this**:\n\n```py\nprint(1)\n```\n\n<script>window.bad=1</script>' }, { type: 'tool_use', id: 't1', name: 'Bash', input: { command: 'ls -la' } }] } }),
  j({ type: 'control_request', request_id: 'r1', request: { subtype: 'can_use_tool', tool_use_id: 't1', tool_name: 'Bash', input: { command: 'ls -la' } } }),
  j({ type: 'control_request', request_id: 'r2', request: { subtype: 'can_use_tool', tool_use_id: 't2', tool_name: 'AskUserQuestion', input: { questions: [
    { question: 'Which parts?', multiSelect: true, options: [{ label: 'A' }, { label: 'B' }, { label: 'C' }] },
    { question: '', options: [{ label: 'dropped' }] },
  ] } } }),
]

let bridge: FakeBridge
// Each test starts from nothing: the views of earlier tests are unmounted (their watchers and
// timers gone) and no transcript parse is carried over.
enableAutoUnmount(afterEach)
beforeEach(() => {
  clearTranscriptCache()
  setActivePinia(createPinia())
  bridge = new FakeBridge()
  for (const name of ['chat_list', 'chat_open', 'chat_send', 'chat_approve_permissions', 'chat_stop', 'chat_design_screens', 'list_notes', 'record_project_usage']) bridge.handle(name, () => null)
  bridge.handle('load_project_usage', () => ({}))
  // The folder's MCP servers, as the daemon lists them for the folder asked about.
  bridge.handle('mcp_servers_list', (a) => {
    queueMicrotask(() => useChatsStore().handle('zuvo:mcp-server-list', { servers: [
      { name: 'docs', scope: 'user', transport: 'stdio', detail: 'npx docs' }, { name: 'git', scope: 'project', transport: 'stdio', detail: '' },
      ...(a.workingDir ? [{ name: `only-in-${a.workingDir as string}`, scope: 'project', transport: 'http', detail: '' }] : []),
    ] }))
    return null
  })
  setBridge(bridge)
  useConnectionStore().connected = true
})
afterEach(() => { document.body.innerHTML = '' })

// The new-chat dialog of a mounted view, as a user works it.
function createDialog(wrapper: ReturnType<typeof mount>) {
  const q = (selector: string) => document.querySelector(`.create ${selector}`) as HTMLInputElement
  const typeInto = async (selector: string, value: string) => {
    q(selector).value = value
    q(selector).dispatchEvent(new Event('input'))
    await flushPromises()
  }
  const choose = async (way: string) => {
    q(`[data-workspace="${way}"] input`).checked = true
    q(`[data-workspace="${way}"] input`).dispatchEvent(new Event('change'))
    await flushPromises()
  }
  const shown = () => q('.workspace-path')?.textContent?.trim()
  const create = async (title: string) => {
    await typeInto('input[name="title"]', title)
    ;(document.querySelector('form.create') as HTMLFormElement).dispatchEvent(new Event('submit'))
    await flushPromises()
  }
  const open = async () => {
    await wrapper.find('button.new-chat').trigger('click')
    await flushPromises()
  }
  return { q, typeInto, choose, shown, create, open }
}

async function mountWith(chatExtra: Record<string, unknown> = {}) {
  const chats = useChatsStore()
  chats.handle('zuvo:chat-list', { chats: [chat(chatExtra)] })
  const wrapper = mount(ChatsView, { attachTo: document.body })
  await wrapper.find('[data-chat="c1"]').trigger('click')
  chats.handle('zuvo:chat-history', { chat: chat(chatExtra), lines, append: false })
  await flushPromises()
  return wrapper
}

describe('chats view', () => {
  it('counts the shown chat\'s new answer as read only once the window is focused or shown again', async () => {
    const focused = vi.spyOn(document, 'hasFocus').mockReturnValue(false)
    const chats = useChatsStore()
    await mountWith({ last_answer_at: '2026-12-17T10:00:00Z' })
    chats.handle('zuvo:chat-updated', { chat: chat({ last_answer_at: '2026-12-17T10:05:00Z' }) })
    await flushPromises()
    const status = () => document.querySelector('[data-chat="c1"]')?.getAttribute('data-status')
    expect(status()).toBe('unread')
    focused.mockReturnValue(true)
    window.dispatchEvent(new Event('focus'))
    await flushPromises()
    expect(status()).toBe('read')
    // Shown again after being hidden: the same.
    focused.mockReturnValue(false)
    chats.handle('zuvo:chat-updated', { chat: chat({ last_answer_at: '2026-12-17T10:09:00Z' }) })
    await flushPromises()
    expect(status()).toBe('unread')
    focused.mockReturnValue(true)
    document.dispatchEvent(new Event('visibilitychange'))
    await flushPromises()
    expect(status()).toBe('read')
    focused.mockRestore()
  })

  it('lets the keyboard move the split of a design chat within its bounds and keeps it', async () => {
    localStorage.setItem('zuvo-chat-design-split', '75')
    const wrapper = await mountWith({ workspace_kind: 'design' })
    const handle = wrapper.find('[role="separator"]')
    expect(handle.attributes('aria-valuenow')).toBe('75')
    for (let i = 0; i < 3; i++) await handle.trigger('keydown', { key: 'ArrowRight' })
    expect(handle.attributes('aria-valuenow')).toBe('80')
    expect((wrapper.find('.conversation').element as HTMLElement).style.flexBasis).toBe('80%')
    await handle.trigger('keydown', { key: 'ArrowLeft' })
    expect(localStorage.getItem('zuvo-chat-design-split')).toBe('75')
    localStorage.clear()
  })

  it('opens the preview of a file the reply names, without its line number', async () => {
    bridge.handle('fs_read_text', (a) => {
      setTimeout(() => bridge.emit('zuvo:fs-text', { path: a.path, node_id: 'n1', content: 'print(1)\n' }))
      return null
    })
    const wrapper = await mountWith()
    useChatsStore().handle('zuvo:chat-history', { chat: chat(), append: true, lines: [
      j({ type: 'assistant', message: { content: [{ type: 'text', text: 'The fault is in `/srv/app/main.py:12`.' }] } }),
    ] })
    // The reply's link shows once the transcript has rendered the reply: wait for it, not for one flush.
    const link = 'a.zuvo-file[data-file="/srv/app/main.py:12"]'
    await vi.waitFor(() => expect(wrapper.find(link).exists()).toBe(true), { timeout: 20000 })
    await wrapper.find(link).trigger('click')
    // The reply comes as an event after the request; wait for it rather than for a fixed number of ticks.
    await vi.waitFor(() => expect(document.querySelector('.file-preview pre')?.textContent).toBe('print(1)\n'))
    expect(bridge.calls.filter((c) => c.name === 'fs_read_text').map((c) => c.args)).toEqual([{ path: '/srv/app/main.py', nodeId: null }])
    ;(document.querySelector('.file-preview button[aria-label="Close preview"]') as HTMLButtonElement).click()
    await flushPromises()
    expect(document.querySelector('.file-preview')).toBeNull()
  })

  it('renames the chat in the app dialog, and a failure says so', async () => {
    let fail = true
    bridge.handle('chat_rename', () => {
      if (fail) throw new Error('disk full')
      return null
    })
    const wrapper = await mountWith()
    await wrapper.findAll('button').find((b) => b.text() === 'Rename')!.trigger('click')
    await flushPromises()
    const title = document.querySelector('form.rename input[name="title"]') as HTMLInputElement
    expect(title.value).toBe('Plan')
    title.value = '  Release plan '
    title.dispatchEvent(new Event('input'))
    const submit = async () => {
      ;(document.querySelector('form.rename') as HTMLFormElement).dispatchEvent(new Event('submit'))
      await flushPromises()
    }
    await submit()
    expect(wrapper.text()).toContain('Could not rename chat: disk full')
    fail = false
    await submit()
    expect(bridge.calls.filter((c) => c.name === 'chat_rename').map((c) => c.args)).toEqual(Array(2).fill({ chatId: 'c1', title: 'Release plan' }))
    expect(document.querySelector('form.rename')).toBeNull()
  })

  it('starts a new chat from the chat defaults, each provider with its own model', async () => {
    localStorage.setItem('zuvo-chat-default-models', JSON.stringify({ claude: 'opus', codex: 'gpt-5', opencode: 7 }))
    localStorage.setItem('zuvo-chat-default-permission-mode', 'plan')
    localStorage.setItem('zuvo-chat-default-mcp-servers', JSON.stringify(['docs', 3, 'git']))
    bridge.handle('list_directory', (a) => (a.path === '' ? { path: '/home/lab' } : { path: a.path, entries: ['/home/lab/zuvo-chats/site', '/home/lab/zuvo-chats/tmp-deadbeef'] }))
    bridge.handle('chat_create', () => null)
    const wrapper = mount(ChatsView, { attachTo: document.body })
    await wrapper.find('button.new-chat').trigger('click')
    await flushPromises()
    const field = (label: string) => document.querySelector(`.create [aria-label="${label}"]`) as HTMLInputElement
    expect([field('Model').value, field('Permission mode').value]).toEqual(['opus', 'plan'])
    // The MCP servers are those listed for the folder, the defaults among them ticked.
    const ticked = () => [...document.querySelectorAll('.create .mcp label')].map((l) => `${l.getAttribute('data-mcp')}:${(l.querySelector('input') as HTMLInputElement).checked}`)
    expect(ticked()).toEqual(['docs:true', 'git:true'])
    for (const [provider, model] of [['codex', 'gpt-5'], ['open_code', '']]) {
      const select = document.querySelector('.create select[aria-label="Provider"]') as HTMLSelectElement
      select.value = provider
      select.dispatchEvent(new Event('change'))
      await flushPromises()
      expect(field('Model').value).toBe(model)
    }
    field('Title').value = 'Fix the build'
    field('Title').dispatchEvent(new Event('input'))
    const submit = async () => {
      ;(document.querySelector('form.create') as HTMLFormElement).dispatchEvent(new Event('submit'))
      await flushPromises()
    }
    await submit()
    // An existing workspace: the generated-looking folder no chat uses is not offered.
    await wrapper.find('button.new-chat').trigger('click')
    await flushPromises()
    field('Title').value = 'Fix the build'
    field('Title').dispatchEvent(new Event('input'))
    const choice = document.querySelector('.create [data-workspace="existing"] input') as HTMLInputElement
    choice.checked = true
    choice.dispatchEvent(new Event('change'))
    await flushPromises()
    const existing = document.querySelector('.create select[aria-label="Existing workspace"]') as HTMLSelectElement
    expect([...existing.options].map((o) => o.text)).toEqual(['site'])
    await submit()
    const settings = { model: null, permission_mode: 'plan', mcp_servers: ['docs', 'git'] }
    expect(bridge.calls.filter((c) => c.name === 'chat_create').map((c) => c.args)).toEqual([
      { title: 'Fix the build', provider: 'open_code', projectId: null, settings, workspaceKind: 'dedicated', workspaceDir: '/home/lab/zuvo-chats/fix-the-build', attachments: [] },
      { title: 'Fix the build', provider: 'claude', projectId: null, settings: { ...settings, model: 'opus' }, workspaceKind: 'dedicated', workspaceDir: '/home/lab/zuvo-chats/site', attachments: [] },
    ])
    localStorage.clear()
  })

  it('creates a chat in a new folder named as asked, in an existing workspace, or in a folder picked by browsing', async () => {
    // The node's folders: the home folder, its chat folders, and two levels below /srv.
    const folders: Record<string, { path: string; parent?: string; entries: string[] }> = {
      '': { path: '/home/lab', parent: '/home', entries: ['/home/lab/zuvo-chats', '/home/lab/src'] },
      '/home/lab/zuvo-chats': { path: '/home/lab/zuvo-chats', parent: '/home/lab', entries: ['/home/lab/zuvo-chats/shop', '/home/lab/zuvo-chats/0e8d5c1a-1111-4222-8333-944455556666'] },
      '/home': { path: '/home', parent: '/', entries: ['/home/lab'] },
      '/home/lab': { path: '/home/lab', parent: '/home', entries: ['/home/lab/zuvo-chats', '/home/lab/src'] },
      '/srv': { path: '/srv', parent: '/', entries: ['/srv/site'] },
      '/srv/site': { path: '/srv/site', parent: '/srv', entries: [] },
    }
    bridge.handle('list_directory', (a) => {
      const f = folders[a.path as string]
      if (!f) throw new Error('No such file or directory')
      return f
    })
    bridge.handle('chat_create', () => null)
    useChatsStore().handle('zuvo:chat-list', { chats: [chat({ id: 'c9', title: 'Shop work', workspace_kind: 'dedicated', workspace_dir: '/srv/shop-old' })] })
    const { q, typeInto, choose, shown, create, open } = createDialog(mount(ChatsView, { attachTo: document.body }))

    // A new folder: its path is shown as it follows the title, then the folder name.
    await open()
    await typeInto('input[name="title"]', 'My Site!')
    expect(shown()).toBe('The chat works in the new folder /home/lab/zuvo-chats/my-site.')
    await typeInto('input[name="folderName"]', '  Café -- Shop ')
    expect(shown()).toBe('The chat works in the new folder /home/lab/zuvo-chats/caf-shop.')
    await create('My Site!')

    // An existing workspace: the listed folder and the dedicated chat's, labelled by its title;
    // the UUID-named folder no chat uses is not offered.
    await open()
    await choose('existing')
    const existing = q('select[aria-label="Existing workspace"]') as unknown as HTMLSelectElement
    expect([...existing.options].map((o) => [o.text, o.value])).toEqual([['shop', '/home/lab/zuvo-chats/shop'], ['Shop work', '/srv/shop-old']])
    existing.value = '/srv/shop-old'
    existing.dispatchEvent(new Event('change'))
    await flushPromises()
    expect(shown()).toBe('The chat works in /srv/shop-old.')
    await create('Again')

    // A folder picked by browsing: it starts at home, goes up and into folders; a typed path must
    // be absolute, and one the daemon cannot list is not chosen.
    await open()
    await choose('pick')
    const names = () => [...document.querySelectorAll('.create .folders button')].map((b) => b.textContent?.trim())
    expect([shown(), names()]).toEqual(['The chat works in /home/lab.', ['zuvo-chats', 'src']])
    q('button[aria-label="Folder above"]').click()
    await flushPromises()
    expect([shown(), names()]).toEqual(['The chat works in /home.', ['lab']])
    await typeInto('input[aria-label="Folder path"]', 'srv')
    q('.folder-path button:last-child').click()
    await flushPromises()
    expect(q('.folder-error').textContent).toBe('Type an absolute path, such as /home/me/work')
    await typeInto('input[aria-label="Folder path"]', '/nowhere')
    q('input[aria-label="Folder path"]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    await flushPromises()
    expect([q('.folder-error').textContent, shown()]).toEqual(['Could not list /nowhere: No such file or directory', 'The chat works in /home.'])
    await typeInto('input[aria-label="Folder path"]', '/srv')
    q('input[aria-label="Folder path"]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    await flushPromises()
    ;(document.querySelector('.create [data-folder="/srv/site"]') as HTMLButtonElement).click()
    await flushPromises()
    expect([shown(), names(), document.querySelector('.create .folder-browser .muted')?.textContent]).toEqual(['The chat works in /srv/site.', [], 'No folders in here.'])
    await create('Picked')

    expect(bridge.calls.filter((c) => c.name === 'chat_create').map((c) => [c.args.title, c.args.workspaceDir])).toEqual([
      ['My Site!', '/home/lab/zuvo-chats/caf-shop'], ['Again', '/srv/shop-old'], ['Picked', '/srv/site'],
    ])
  })

  it('gives a new folder whose name is taken a suffix made once per dialog, and calls no folder new while the chat folders cannot be listed', async () => {
    let listable = true
    bridge.handle('list_directory', (a) => {
      if (a.path === '') return { path: '/home/lab', parent: '/home', entries: ['/home/lab/zuvo-chats'] }
      if (!listable) throw new Error('Permission denied')
      return { path: '/home/lab/zuvo-chats', parent: '/home/lab', entries: ['/home/lab/zuvo-chats/weekly'] }
    })
    bridge.handle('chat_create', () => null)
    // A chat of that title already works in the folder its title names.
    useChatsStore().handle('zuvo:chat-list', { chats: [chat({ id: 'c9', title: 'Release notes draft', workspace_kind: 'dedicated', workspace_dir: '/home/lab/zuvo-chats/release-notes-draft' })] })
    const { typeInto, shown, create, open } = createDialog(mount(ChatsView, { attachTo: document.body }))

    await open()
    await typeInto('input[name="title"]', 'Release notes draft')
    const taken = /^The chat works in the new folder \/home\/lab\/zuvo-chats\/release-notes-draft-([0-9a-f]{8})\.$/
    const suffix = taken.exec(shown() ?? '')?.[1]
    expect(suffix, shown()).toBeDefined()
    // A listed folder is taken too; a free name stays as it is.
    await typeInto('input[name="folderName"]', 'Weekly')
    expect(shown()).toBe(`The chat works in the new folder /home/lab/zuvo-chats/weekly-${suffix}.`)
    await typeInto('input[name="folderName"]', 'Weekly 2')
    expect(shown()).toBe('The chat works in the new folder /home/lab/zuvo-chats/weekly-2.')
    await typeInto('input[name="folderName"]', '')
    expect(shown()).toBe(`The chat works in the new folder /home/lab/zuvo-chats/release-notes-draft-${suffix}.`)
    await create('Release notes draft')

    // The node cannot list its chat folders: no folder is called new, and a chat's folder still
    // counts as taken.
    listable = false
    await open()
    await typeInto('input[name="title"]', 'Fresh start')
    expect(shown()).toBe('The chat works in the folder /home/lab/zuvo-chats/fresh-start (the chat folders could not be listed).')
    await typeInto('input[name="title"]', 'Release notes draft')
    expect(shown()).toMatch(/^The chat works in the folder \/home\/lab\/zuvo-chats\/release-notes-draft-[0-9a-f]{8} \(the chat folders could not be listed\)\.$/)
    expect(shown()).not.toContain(suffix)
    ;[...document.querySelectorAll<HTMLButtonElement>('form.create button')].find((b) => b.textContent === 'Cancel')!.click()
    await flushPromises()

    expect(bridge.calls.filter((c) => c.name === 'chat_create').map((c) => c.args.workspaceDir)).toEqual([`/home/lab/zuvo-chats/release-notes-draft-${suffix}`])
  })

  it('shows a listing only when it answers the latest request', async () => {
    const answers: Array<(v: unknown) => void> = []
    const home = { path: '/home/lab', entries: ['/home/lab/a', '/home/lab/b'] }
    bridge.handle('list_directory', (a) => (a.path === '' || a.path === '/home/lab' ? home : new Promise((done) => answers.push(done))))
    const wrapper = mount(ChatsView, { attachTo: document.body })
    await wrapper.find('button.new-chat').trigger('click')
    await flushPromises()
    const pick = document.querySelector('.create [data-workspace="pick"] input') as HTMLInputElement
    pick.checked = true
    pick.dispatchEvent(new Event('change'))
    await flushPromises()
    answers.length = 0
    for (const f of ['/home/lab/a', '/home/lab/b']) (document.querySelector(`.create [data-folder="${f}"]`) as HTMLButtonElement).click()
    await flushPromises()
    answers[1]({ path: '/home/lab/b', parent: '/home/lab', entries: [] })
    answers[0]({ path: '/home/lab/a', parent: '/home/lab', entries: ['/home/lab/a/late'] })
    await flushPromises()
    expect(document.querySelector('.create .workspace-path')?.textContent?.trim()).toBe('The chat works in /home/lab/b.')
    expect(document.querySelectorAll('.create .folders button')).toHaveLength(0)
    ;[...document.querySelectorAll<HTMLButtonElement>('form.create button')].find((b) => b.textContent === 'Cancel')!.click()
    await flushPromises()
  })

  it('offers a Notes chat once the vault is configured and starts it in the vault; a project design chat links the project folder', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    bridge.handle('list_directory', (a) => (a.path === '' ? { path: '/home/lab' } : { path: a.path, entries: [] }))
    bridge.handle('chat_create', () => null)
    useProjectsStore().handle('zuvo:project-list', { projects: [{ id: 'p1', name: 'Shop', working_dir: '/srv/shop', node_id: 'n1' }, { id: 'p2', name: 'Bare' }] })
    const wrapper = mount(ChatsView, { attachTo: document.body })
    const kinds = () => [...document.querySelectorAll('.create .kinds label')].map((l) => l.getAttribute('data-kind'))
    const pick = async (selector: string, value: string) => {
      const el = document.querySelector(selector) as HTMLInputElement
      if (el.type === 'radio') el.checked = true
      else el.value = value
      el.dispatchEvent(new Event('change'))
      await flushPromises()
    }
    const submit = async () => {
      ;(document.querySelector('form.create') as HTMLFormElement).dispatchEvent(new Event('submit'))
      await flushPromises()
    }
    await wrapper.find('button.new-chat').trigger('click')
    await flushPromises()
    // The vault's listing has not come: no Notes type; an unconfigured vault offers none either.
    expect(kinds()).toEqual(['dedicated', 'design'])
    useNotesStore().handle('zuvo:note-error', { message: 'notes vault not configured' })
    await flushPromises()
    expect(kinds()).toEqual(['dedicated', 'design'])
    useNotesStore().handle('zuvo:note-list', { entries: [], vault_dir: '/home/lab/vault' })
    await flushPromises()
    expect(kinds()).toEqual(['dedicated', 'notes', 'design'])
    await pick('.create [data-kind="notes"] input', 'notes')
    // The MCP servers follow the folder: the vault's own are listed for it.
    await vi.advanceTimersByTimeAsync(400)
    expect(bridge.calls.filter((c) => c.name === 'mcp_servers_list').map((c) => c.args)).toEqual([{ workingDir: null }, { workingDir: '/home/lab/vault' }])
    ;(document.querySelector('.create [data-mcp="only-in-/home/lab/vault"] input') as HTMLInputElement).click()
    await flushPromises()
    await submit()

    // Asked for by the palette before the view listened: a design chat of a project.
    wrapper.unmount()
    request('open-new-chat', { workspaceKind: 'design', projectId: 'p1' })
    mount(ChatsView, { attachTo: document.body })
    await flushPromises()
    expect((document.querySelector('.create [data-kind="design"] input') as HTMLInputElement).checked).toBe(true)
    expect((document.querySelector('.create select[aria-label="Project"]') as HTMLSelectElement).value).toBe('p1')
    await submit()
    const created = bridge.calls.filter((c) => c.name === 'chat_create').map((c) => c.args)
    expect(created.map((a) => [a.workspaceKind, a.workspaceDir, a.projectId, a.attachments, (a.settings as { mcp_servers: unknown }).mcp_servers])).toEqual([
      ['notes', '/home/lab/vault', null, [], ['only-in-/home/lab/vault']],
      ['design', '/home/lab/zuvo-chats/new-chat', 'p1', [{ node_id: 'n1', node_label: 'Shop', path: '/srv/shop', kind: 'dir' }], null],
    ].map(([k, d, p, att, m]) => [k, d === '/home/lab/zuvo-chats/new-chat' ? expect.stringMatching(/^\/home\/lab\/zuvo-chats\/[0-9a-f-]+$/) : d, p, att, m]))
    expect(bridge.calls.filter((c) => c.name === 'record_project_usage').map((c) => c.args)).toEqual([{ projectId: 'p1' }])
    vi.useRealTimers()
  })

  it('refuses a Notes chat while the vault is not configured, and a chat without a folder', async () => {
    bridge.handle('list_directory', () => { throw new Error('not connected') })
    bridge.handle('chat_create', () => null)
    request('open-new-chat', { workspaceKind: 'notes' })
    mount(ChatsView, { attachTo: document.body })
    await flushPromises()
    const submit = async () => {
      ;(document.querySelector('form.create') as HTMLFormElement).dispatchEvent(new Event('submit'))
      await flushPromises()
    }
    await submit()
    expect(document.querySelector('.create [role="alert"]')?.textContent).toBe('Configure the Notes vault before starting a Notes chat')
    const chat = document.querySelector('.create [data-kind="dedicated"] input') as HTMLInputElement
    chat.checked = true
    chat.dispatchEvent(new Event('change'))
    await flushPromises()
    // No home folder known and none typed.
    await submit()
    expect(document.querySelector('.create [role="alert"]')?.textContent).toBe('A workspace folder is required')
    expect(bridge.calls.filter((c) => c.name === 'chat_create')).toEqual([])
    ;(document.querySelector('form.create button.secondary') as HTMLButtonElement).click()
    await flushPromises()
  })

  it('opens a vault file named in a Notes chat as a note, and says when it cannot', async () => {
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:any(.*)*', component: { template: '<div />' } }] })
    await router.push('/chats')
    let readFails = true
    bridge.handle('read_note', () => { if (readFails) throw new Error('vault offline'); return null })
    const chats = useChatsStore()
    const notesChat = chat({ workspace_kind: 'notes', workspace_dir: '/home/lab/vault', session_id: null })
    chats.handle('zuvo:chat-list', { chats: [notesChat] })
    const wrapper = mount(ChatsView, { attachTo: document.body, global: { plugins: [router] } })
    await wrapper.find('[data-chat="c1"]').trigger('click')
    chats.handle('zuvo:chat-history', { chat: notesChat, append: false, lines: [
      j({ type: 'assistant', message: { content: [{ type: 'text', text: 'See `/home/lab/vault/plans/q1.md`.' }] } }),
    ] })
    const link = 'a.zuvo-file[data-file="/home/lab/vault/plans/q1.md"]'
    await vi.waitFor(() => expect(wrapper.find(link).exists()).toBe(true), { timeout: 20000 })
    await wrapper.find(link).trigger('click')
    await flushPromises()
    expect(wrapper.find('[role="alert"]').text()).toBe('Could not open note: vault offline')
    expect(router.currentRoute.value.path).toBe('/chats')
    readFails = false
    await wrapper.find(link).trigger('click')
    await flushPromises()
    expect(bridge.calls.filter((c) => c.name === 'read_note').map((c) => c.args.path)).toEqual(['plans/q1.md', 'plans/q1.md'])
    expect(router.currentRoute.value.path).toBe('/notes')
    expect(wrapper.find('.file-preview').exists()).toBe(false)
  })

  it('asks for the attachment statuses when the list opens, shows each, fresh where none is reported, and checks again', async () => {
    bridge.handle('chat_attachment_statuses', () => null)
    const attachments = [{ id: 'a1', path: '/srv/docs/', node_label: 'lab' }, { id: 'a2', path: '/srv/spec.md' }]
    const wrapper = await mountWith({ attachments })
    const details = wrapper.find('details.attachments').element as HTMLDetailsElement
    details.open = true // the element reports the toggle itself, in a task of its own
    await vi.waitFor(() => expect(bridge.calls.some((c) => c.name === 'chat_attachment_statuses')).toBe(true))
    useChatsStore().handle('zuvo:chat-attachment-statuses', {
      chat_id: 'c1', statuses: [{ attachment: attachments[0], availability: 'stale', file_count: 12, message: 'node offline' }],
    })
    await flushPromises()
    const row = (id: string) => wrapper.find(`[data-attachment="${id}"]`).text()
    expect(row('a1')).toContain('lab: /srv/docs/')
    expect(row('a1')).toContain('stale')
    expect(row('a1')).toContain('12 files')
    expect(row('a1')).toContain('node offline')
    expect(row('a2')).toContain('fresh')
    expect(row('a2')).not.toContain('files')
    await wrapper.findAll('details.attachments button').find((b) => b.text() === 'Check again')!.trigger('click')
    await flushPromises()
    expect(bridge.calls.filter((c) => c.name === 'chat_attachment_statuses').map((c) => c.args)).toEqual([
      { chatId: 'c1', refresh: false }, { chatId: 'c1', refresh: true },
    ])
  })

  it('shows the transcript with sanitised Markdown, sends a message, and queues one while the agent works', async () => {
    const wrapper = await mountWith()
    expect(bridge.calls.filter((c) => c.name === 'chat_open').map((c) => c.args)).toEqual([{ chatId: 'c1' }])
    expect(wrapper.find('.user-message').text()).toBe('Explain')
    expect(wrapper.find('.chat-markdown strong').text()).toBe('this')
    expect(wrapper.find('.chat-markdown code[data-lang="py"]').exists()).toBe(true)
    expect(wrapper.find('.chat-markdown script').exists()).toBe(false)
    expect(wrapper.find('.chat-markdown').text()).toContain('<script>window.bad=1</script>')
    expect(wrapper.find('[data-tool="Bash"]').text()).toContain('ls -la')

    await wrapper.find('textarea').setValue('Thanks')
    await wrapper.find('form.composer').trigger('submit')
    await flushPromises()
    expect(bridge.calls.filter((c) => c.name === 'chat_send').map((c) => c.args)).toEqual([{ chatId: 'c1', text: 'Thanks', linkedNotes: [], files: [] }])

    useChatsStore().handle('zuvo:chat-updated', { chat: chat({ is_working: true }) })
    await flushPromises()
    expect(wrapper.find('.working-line').text()).toMatch(/^Waiting for your approval: Bash · /)
    await wrapper.find('textarea').setValue('Later')
    await wrapper.find('form.composer').trigger('submit')
    await flushPromises()
    expect(wrapper.find('.queued').text()).toContain('Later')
    expect(bridge.calls.filter((c) => c.name === 'chat_send')).toHaveLength(1)
  })

  it('says the agent waits for the user while a request is open, timed from when the page first saw it', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] })
    try {
      // The question was asked at 10:00; the page first sees the requests at 10:15.
      vi.setSystemTime(new Date('2026-12-17T10:15:00Z'))
      const wrapper = await mountWith({ is_working: true })
      const line = async () => {
        await flushPromises()
        return wrapper.find('.working-line').text()
      }
      vi.advanceTimersByTime(27000)
      expect(await line()).toBe('Waiting for your approval: Bash · 27s')
      // Bash allowed and run: the question alone still waits, since it was first seen.
      const chats = useChatsStore()
      chats.handle('zuvo:chat-history', { chat: chat({ is_working: true }), append: true, lines: [
        j({ type: 'control_response', response: { request_id: 'r1' } }),
        j({ type: 'user', message: { content: [{ type: 'tool_result', tool_use_id: 't1', content: 'a.txt' }] } }),
      ] })
      vi.advanceTimersByTime(3000)
      expect(await line()).toBe('Waiting for your answer · 30s')
      // A view opened again keeps the time the page first saw it.
      wrapper.unmount()
      const again = mount(ChatsView, { attachTo: document.body })
      await flushPromises()
      expect(again.find('.working-line').text()).toBe('Waiting for your answer · 30s')
      // Answered: the agent's own work again, timed from the question.
      chats.handle('zuvo:chat-history', { chat: chat({ is_working: true }), append: true, lines: [j({ type: 'control_cancel_request', request_id: 'r2' })] })
      await flushPromises()
      expect(again.find('.working-line').text()).toBe('Working · 15m 30s')
    } finally {
      vi.useRealTimers()
    }
  })

  it('answers a permission request and a question with the chosen labels and typed text', async () => {
    const wrapper = await mountWith({ is_working: true })
    const questions = wrapper.find('[data-request="r2"]').findAll('.question')
    expect(questions).toHaveLength(1)
    const options = questions[0].findAll('button.option')
    await options[0].trigger('click')
    await options[2].trigger('click')
    await questions[0].find('input').setValue(' D ')
    await wrapper.find('[data-request="r2"]').find('button:not(.option)').trigger('click')
    await flushPromises()
    expect(bridge.calls.filter((c) => c.name === 'chat_approve_permissions').map((c) => c.args)).toEqual([
      { chatId: 'c1', requestIds: ['r2'], answers: { r2: { 'Which parts?': 'A, C, D' } } },
    ])
    // While that answer is in flight the next one waits.
    expect(wrapper.find('[data-request="r1"] button').attributes('disabled')).toBeDefined()
  })
})

describe("the composer's draft", () => {
  const C1 = { profile: 'lab', node: 'n1', editor: 'chat:c1' }
  const sent = () => bridge.calls.filter((c) => c.name === 'chat_send')
  const composer = () => (document.querySelector('form.composer textarea') as HTMLTextAreaElement).value
  async function show(id: string): Promise<void> {
    document.querySelector<HTMLElement>(`[data-chat="${id}"]`)!.click()
    await flushPromises()
  }
  async function page(profile: string) {
    await enterScope(profile, ['n1'])
    useChatsStore().handle('zuvo:chat-list', { chats: [chat(), chat({ id: 'c2', title: 'Release notes', session_id: null })] })
    const wrapper = mount(ChatsView, { attachTo: document.body })
    await flushPromises()
    return wrapper
  }
  beforeEach(() => {
    vi.useFakeTimers()
    localStorage.clear()
    installCloseQuestion()
  })
  afterEach(() => vi.useRealTimers())

  it("keeps each chat's typed text: back when the chat is shown again and after a restart, named by the chat's title at close, never sent", async () => {
    let wrapper = await page('lab')
    await show('c1')
    await wrapper.find('textarea').setValue('half a thought')
    await show('c2')
    expect(composer()).toBe('')
    await wrapper.find('textarea').setValue('for the notes')
    await show('c1')
    expect(composer()).toBe('half a thought')
    expect(window.__zuvoUnsaved?.()).toEqual(['Plan'])
    // Save keeps the text as the chat's draft; nothing goes to the agent.
    expect(await answerClose('save')).toBe(true)
    expect(draftOf(C1)?.text).toBe('half a thought')
    expect(sent()).toEqual([])

    // A restart: the same connection finds it again.
    wrapper.unmount()
    setActivePinia(createPinia())
    readKeptDrafts()
    wrapper = await page('lab')
    await show('c1')
    expect(composer()).toBe('half a thought')
    // Discard drops it, and sends nothing either.
    expect(await answerClose('discard')).toBe(true)
    await flushPromises()
    expect([composer(), draftOf(C1), sent()]).toEqual(['', null, []])
    await show('c2')
    expect(composer()).toBe('for the notes')
    wrapper.unmount()
  })

  it("shows no chat's draft to another connection, and leaves it kept", async () => {
    let wrapper = await page('lab')
    await show('c1')
    await wrapper.find('textarea').setValue('for lab only')
    await vi.advanceTimersByTimeAsync(1000)
    wrapper.unmount()
    setActivePinia(createPinia())
    readKeptDrafts()
    wrapper = await page('prod')
    await show('c1')
    expect([composer(), window.__zuvoUnsaved?.()]).toEqual(['', []])
    expect(draftOf(C1)?.text).toBe('for lab only')
    wrapper.unmount()
  })
})

describe('design preview', () => {
  it('shows agent HTML only in a sandboxed frame without scripts or the page origin', () => {
    const html = '<h1>Hi</h1><script>window.parent.postMessage({cmd:"chat_delete"},"*")</script>'
    const wrapper = mount(DesignPreview, { props: { screens: [{ name: 'Home', html }], loading: false } })
    const frame = wrapper.find('iframe')
    expect(frame.attributes('sandbox')).toBe('')
    expect(frame.attributes('srcdoc')).toBe(html)
    expect(wrapper.html()).not.toMatch(/allow-scripts|allow-same-origin/)
  })
})

describe('virtual list', () => {
  it('renders only the items around the view of a long list', async () => {
    const items = Array.from({ length: 10000 }, (_, i) => ({ key: `k${i}` }))
    const wrapper = mount(VirtualList, { props: { items, estimate: 100 }, slots: { default: '<p>row</p>' } })
    await flushPromises()
    const rendered = wrapper.findAll('.virtual-item').length
    expect(rendered).toBeGreaterThan(0)
    expect(rendered).toBeLessThan(30)
  })
})

describe('asked from elsewhere', () => {
  it('opens a chat that a notification or the sessions list asked for, also while the view is shown', async () => {
    const chats = useChatsStore()
    chats.handle('zuvo:chat-list', { chats: [chat(), chat({ id: 'c2', title: 'Other' })] })
    chats.last['selected'] = 'c1'
    mount(ChatsView, { attachTo: document.body })
    await flushPromises()
    chats.last['selected'] = 'c2'
    await flushPromises()
    expect(bridge.calls.filter((c) => c.name === 'chat_open').map((c) => c.args.chatId)).toEqual(['c1', 'c2'])
    expect(chats.selectedChatId).toBe('c2')
  })
})
