import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { answerQuestions } from '../lib/confirm.fake'
import { routes } from '../router'
import { useConnectionStore } from '../stores/connection'
import * as d from '../stores/domains'
import { useProjectsStore } from '../stores/domains'
import { useSessionsStore } from '../stores/sessions'
import { useToastsStore } from '../stores/toasts'
import SessionsView from './SessionsView.vue'

type Wrapper = ReturnType<typeof mount>
// A row's button by its accessible name: row actions are icon buttons named by aria-label.
const button = (w: Wrapper, id: string, name: string) =>
  w.findAll(`[data-session="${id}"] button`).find((b) => (b.attributes('aria-label') ?? b.text()) === name)!

describe('session list view', () => {
  let bridge: FakeBridge

  beforeEach(() => {
    vi.useFakeTimers()
    localStorage.clear()
    setActivePinia(createPinia())
    bridge = new FakeBridge()
    setBridge(bridge)
    useConnectionStore().connected = true
  })

  async function mountView() {
    const router = createRouter({ history: createMemoryHistory(), routes })
    await router.push('/sessions')
    const wrapper = mount(SessionsView, { global: { plugins: [router] }, attachTo: document.body })
    await flushPromises()
    return { wrapper, router }
  }

  it('shows a failing command as text: the list refresh and a kill', async () => {
    bridge.handle('list_sessions', () => {
      throw new Error('<b>command not available in this build</b>')
    })
    bridge.handle('kill_session', () => {
      throw new Error('session is gone')
    })
    const { wrapper } = await mountView()
    expect(wrapper.find('.error').text()).toBe('<b>command not available in this build</b>')
    expect(wrapper.find('.error b').exists()).toBe(false)
    useSessionsStore().handle('zuvo:session-list', { sessions: [{ id: 'abc', name: 'build', mode: 'pty', working_dir: '/w' }] })
    await flushPromises()
    const { stop } = answerQuestions(() => true)
    await button(wrapper, 'abc', 'Kill…').trigger('click')
    await flushPromises()
    expect(useToastsStore().items.map((t) => t.text)).toEqual(['Failed to kill session: session is gone'])
    expect(wrapper.find('[data-session="abc"]').exists()).toBe(true)
    stop()
  })

  it('filters by search after 120 ms and by type, and opens a row', async () => {
    bridge.handle('list_sessions', () => null)
    const { wrapper, router } = await mountView()
    useSessionsStore().handle('zuvo:session-list', {
      sessions: [
        { id: 'one', name: 'Build', mode: 'pty', last_active: 2 },
        { id: 'two', name: 'agent', mode: 'sdk', last_active: 3 },
      ],
    })
    await flushPromises()
    const ids = () => wrapper.findAll('tr').map((r) => r.attributes('data-session'))
    expect(ids()).toEqual(['two', 'one'])
    await wrapper.find('input').setValue('BUI')
    expect(ids()).toEqual(['two', 'one'])
    vi.advanceTimersByTime(120)
    await flushPromises()
    expect(ids()).toEqual(['one'])
    await wrapper.find('input').setValue('')
    vi.advanceTimersByTime(120)
    await wrapper.find('select').setValue('agent')
    await flushPromises()
    expect(ids()).toEqual(['two'])
    const push = vi.spyOn(router, 'push').mockResolvedValue(undefined)
    await button(wrapper, 'two', 'Open').trigger('click')
    expect(push).toHaveBeenCalledWith({ name: 'session-detail', params: { id: 'two' } })
  })

  it('has one primary action; row actions are named icon buttons, and Kill is marked destructive', async () => {
    bridge.handle('list_sessions', () => null)
    const { wrapper } = await mountView()
    useSessionsStore().handle('zuvo:session-list', { sessions: [{ id: 'a', name: 'one', mode: 'pty' }, { id: 'b', name: 'two', mode: 'pty' }] })
    await flushPromises()
    const quiet = ['secondary', 'quiet', 'btn-icon', 'link']
    const primary = wrapper.findAll('button').filter((b) => !quiet.some((c) => b.classes().includes(c)))
    expect(primary.map((b) => b.text())).toEqual(['New session'])
    for (const id of ['a', 'b']) {
      const actions = wrapper.findAll(`[data-session="${id}"] .row-actions button`)
      expect(actions.map((b) => [b.attributes('aria-label'), b.classes('btn-icon'), b.classes('btn-danger')]))
        .toEqual([['Open', true, false], ['Rename', true, false], ['Kill…', true, true]])
      expect(actions.every((b) => b.find('svg').exists() && b.text() === '')).toBe(true)
    }
    // The sort order is a quiet toggle that names its state.
    const order = wrapper.find('button.sort-order')
    expect([order.classes('quiet'), order.text()]).toEqual([true, 'Descending'])
    await order.trigger('click')
    expect(order.text()).toBe('Ascending')
  })
})

describe('session list actions', () => {
  let bridge: FakeBridge
  const texts = () => useToastsStore().items.map((t) => t.text)
  afterEach(() => vi.unstubAllGlobals())

  beforeEach(() => {
    vi.useFakeTimers()
    localStorage.clear()
    setActivePinia(createPinia())
    bridge = new FakeBridge()
    setBridge(bridge)
    useConnectionStore().connected = true
    bridge.handle('list_sessions', () => null)
  })

  async function mountList(sessions: Array<Record<string, unknown>>) {
    const router = createRouter({ history: createMemoryHistory(), routes })
    await router.push('/sessions')
    const wrapper = mount(SessionsView, { global: { plugins: [router] }, attachTo: document.body })
    useSessionsStore().handle('zuvo:session-list', { sessions })
    await flushPromises()
    return { wrapper, router }
  }

  it('kills one session only once asked, by the button and by Delete, naming it', async () => {
    bridge.handle('kill_session', () => null)
    let answer = false
    const { asked, stop } = answerQuestions(() => answer)
    const { wrapper } = await mountList([{ id: 'abc', name: 'build', mode: 'pty' }])
    const kills = () => bridge.calls.filter((c) => c.name === 'kill_session').map((c) => c.args.sessionId)
    await button(wrapper, 'abc', 'Kill…').trigger('click')
    await wrapper.find('[data-session="abc"]').trigger('click')
    await wrapper.find('section').trigger('keydown', { key: 'Delete' })
    await flushPromises()
    expect(kills()).toEqual([])
    expect(asked).toEqual(Array(2).fill('Kill the session "build"? It ends, and so do the programs running in it.'))
    answer = true
    await button(wrapper, 'abc', 'Kill…').trigger('click')
    await flushPromises()
    expect(kills()).toEqual(['abc'])
    stop()
  })

  it('types agent sessions and shows what each agent is doing', async () => {
    const { wrapper } = await mountList([
      { id: 'sh', name: 'shell', mode: 'pty', kind: { type: 'shell', command: 'bash' }, last_active: 6 },
      { id: 'cc', name: 'claude', mode: 'pty', kind: { type: 'claude' }, agent_working: true, last_active: 5 },
      { id: 'ask', name: 'asks', mode: 'sdk', awaiting_input: true, agent_working: true, last_active: 4 },
      { id: 'perm', name: 'perm', mode: 'sdk', awaiting_input: true, attention_reason: 'permission', last_active: 3 },
      { id: 'idle', name: 'idle', mode: 'sdk', last_active: 2 },
    ])
    const cells = wrapper.findAll('tr').map((r) => [r.find('.type').text(), r.find('.state').text()])
    expect(cells).toEqual([
      ['Terminal', ''],
      ['Agent', 'Working'],
      ['Agent', 'Waiting for input'],
      ['Agent', 'Needs permission'],
      ['Agent', 'Idle'],
    ])
  })

  it('renames the selected row with F2 and reports a failed rename', async () => {
    let fail = false
    bridge.handle('rename_session', () => {
      if (fail) throw new Error('command not available in this build')
      return null
    })
    const { wrapper } = await mountList([{ id: 'a', name: 'old', mode: 'pty' }])
    await wrapper.find('[data-session="a"]').trigger('click')
    await wrapper.find('section').trigger('keydown', { key: 'F2' })
    await flushPromises()
    await wrapper.find('input.rename').setValue('new name ')
    await wrapper.find('input.rename').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(bridge.calls.find((c) => c.name === 'rename_session')?.args).toEqual({ sessionId: 'a', name: 'new name' })
    expect(wrapper.find('[data-session="a"] .name').text()).toBe('new name')
    fail = true
    await button(wrapper, 'a', 'Rename').trigger('click')
    await flushPromises()
    await wrapper.find('input.rename').setValue('other')
    await wrapper.find('input.rename').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(texts()).toEqual(['Failed to rename: command not available in this build'])
  })

  it('adds and removes tags as whole lists, filters by tag, and names the failed action', async () => {
    bridge.handle('tag_session', (a) => {
      if ((a.tags as string[]).includes('bad')) throw new Error('refused')
      return null
    })
    const { wrapper } = await mountList([{ id: 'a', name: 'A', mode: 'pty', tags: ['x'] }, { id: 'b', name: 'B', mode: 'pty' }])
    const tagButton = wrapper.findAll('[data-session="b"] button').find((b) => b.text() === '+ tag')!
    await tagButton.trigger('click')
    await wrapper.find('input.tag-input').setValue(' dev ')
    await wrapper.find('input.tag-input').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    await wrapper.find('[aria-label="Remove tag x"]').trigger('click')
    await flushPromises()
    expect(bridge.calls.filter((c) => c.name === 'tag_session').map((c) => c.args)).toEqual([
      { sessionId: 'b', tags: ['dev'] }, { sessionId: 'a', tags: [] },
    ])
    await wrapper.find('select[aria-label="Tag"]').setValue('dev')
    expect(wrapper.findAll('tr').map((r) => r.attributes('data-session'))).toEqual(['b'])
    await wrapper.findAll('[data-session="b"] button').find((b) => b.text() === '+ tag')!.trigger('click')
    await wrapper.find('input.tag-input').setValue('bad')
    await wrapper.find('input.tag-input').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(texts()).toEqual(['Failed to add tag: refused'])
    expect(useSessionsStore().find('b')?.tags).toEqual(['dev'])
  })

  it('removes the checked sessions and counts what went and what failed', async () => {
    const { asked, stop } = answerQuestions(() => true)
    bridge.handle('kill_session', (a) => {
      if (a.sessionId === 'c') throw new Error('no')
      return null
    })
    const { wrapper } = await mountList(['a', 'b', 'c'].map((id) => ({ id, mode: 'pty' })))
    for (const id of ['a', 'b', 'c']) await wrapper.find(`[data-session="${id}"] input[type="checkbox"]`).trigger('click')
    await wrapper.findAll('button').find((b) => b.text().startsWith('Remove selected'))!.trigger('click')
    await flushPromises()
    expect(asked).toEqual(['Remove 3 sessions?'])
    expect(texts()).toEqual(['Removed 2 sessions', 'Failed to remove 1 session'])
    stop()
  })

  it('scans processes with a spinner of at least 750 ms, checks the PID and adopts', async () => {
    bridge.handle('find_claude_processes', () => [{ pid: 4242, command: 'claude', cwd: '/w' }, { pid: 'x' }])
    bridge.handle('adopt_session', () => null)
    const { wrapper } = await mountList([])
    await wrapper.findAll('button').find((b) => b.text() === 'Adopt process')!.trigger('click')
    await wrapper.findAll('button').find((b) => b.text() === 'Scan for agent processes')!.trigger('click')
    await flushPromises()
    expect(wrapper.text()).toContain('Scanning…')
    vi.advanceTimersByTime(749)
    await flushPromises()
    expect(wrapper.text()).toContain('Scanning…')
    vi.advanceTimersByTime(1)
    await flushPromises()
    expect(wrapper.findAll('.processes li').map((li) => li.attributes('data-pid'))).toEqual(['4242'])
    await wrapper.find('input[name="pid"]').setValue('0')
    await wrapper.find('form.adopt').trigger('submit')
    await flushPromises()
    expect(wrapper.find('form.adopt .error').text()).toBe('A valid process ID (PID) is required.')
    await wrapper.find('.processes button').trigger('click')
    await wrapper.find('form.adopt').trigger('submit')
    await flushPromises()
    expect(bridge.calls.find((c) => c.name === 'adopt_session')?.args).toEqual({ pid: 4242, name: null, workingDir: '/w' })
    expect(texts()).toEqual(['Process 4242 adopted as a session.'])
  })

  it('reports a failing scan', async () => {
    bridge.handle('find_claude_processes', () => {
      throw new Error('command not available in this build')
    })
    const { wrapper } = await mountList([])
    await wrapper.findAll('button').find((b) => b.text() === 'Adopt process')!.trigger('click')
    await wrapper.findAll('button').find((b) => b.text() === 'Scan for agent processes')!.trigger('click')
    vi.advanceTimersByTime(750)
    await flushPromises()
    expect(wrapper.find('form.adopt .error').text()).toBe('Process scan failed: command not available in this build')
  })

  it('opens the new-session dialog with "n", refuses without a project, and opens the created session', async () => {
    useProjectsStore().handle('zuvo:project-list', { projects: [{ id: 'p', name: 'web', working_dir: '/w' }] })
    bridge.handle('new_session', () => 'new-id')
    const { wrapper, router } = await mountList([])
    await wrapper.find('section').trigger('keydown', { key: 'n' })
    await flushPromises()
    const dialog = wrapper.find('form.new-session')
    await dialog.find('select[name="project"]').setValue('')
    await dialog.trigger('submit')
    expect(dialog.find('.error').text()).toBe('Select a project before creating a session.')
    await dialog.find('select[name="project"]').setValue('p')
    await flushPromises()
    expect((dialog.find('input[name="workingDir"]').element as HTMLInputElement).value).toBe('/w')
    const push = vi.spyOn(router, 'push').mockResolvedValue(undefined)
    await dialog.trigger('submit')
    await flushPromises()
    expect(bridge.calls.find((c) => c.name === 'new_session')?.args).toMatchObject({ workingDir: '/w', mode: 'pty', projectId: 'p' })
    expect(push).toHaveBeenCalledWith({ name: 'session-detail', params: { id: 'new-id' } })
    expect(wrapper.find('form.new-session').exists()).toBe(false)
  })

  it('filters by project and team name, types a chat\'s session as "Chat" and opens the chat instead', async () => {
    bridge.handle('list_teams', () => null)
    useProjectsStore().handle('zuvo:project-list', { projects: [{ id: 'p', name: 'web' }, { id: 'q', name: 'api' }] })
    d.useChatsStore().handle('zuvo:chat-list', { chats: [{ id: 'chat-1', session_id: 'c', title: 'Help' }] })
    d.useTeamsStore().handle('zuvo:team-list', { teams: [{ id: 't1', name: 'Night Shift' }] })
    const { wrapper, router } = await mountList([
      { id: 'a', name: 'A', mode: 'pty', project_id: 'p', last_active: 3 },
      { id: 'b', name: 'B', mode: 'sdk', project_id: 'q', team_id: 't1', last_active: 2 },
      { id: 'c', name: 'C', mode: 'sdk', project_id: 'q', last_active: 1 },
    ])
    expect(bridge.calls.some((call) => call.name === 'list_teams')).toBe(true)
    const ids = () => wrapper.findAll('tr').map((r) => r.attributes('data-session'))
    expect(wrapper.find('[data-session="c"]').text()).toContain('Chat')
    await wrapper.find('select[aria-label="Project"]').setValue('q')
    expect(ids()).toEqual(['b', 'c'])
    await wrapper.find('input').setValue('night')
    vi.advanceTimersByTime(120)
    await flushPromises()
    expect(ids()).toEqual(['b'])
    const push = vi.spyOn(router, 'push').mockResolvedValue(undefined)
    await wrapper.find('input').setValue('')
    vi.advanceTimersByTime(120)
    await flushPromises()
    await button(wrapper, 'c', 'Open').trigger('click')
    expect(push).toHaveBeenCalledWith('/chats')
    expect(d.useChatsStore().last['selected']).toBe('chat-1')
  })
})
