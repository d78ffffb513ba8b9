import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { routes } from '../router'
import { useCommandUsageStore } from '../stores/commandUsage'
import { useConnectionStore } from '../stores/connection'
import { useSessionsStore } from '../stores/sessions'
import { useToastsStore } from '../stores/toasts'
import SessionView from './SessionView.vue'

describe('line session page', () => {
  let bridge: FakeBridge
  beforeEach(() => {
    vi.useFakeTimers()
    localStorage.clear()
    setActivePinia(createPinia())
    bridge = new FakeBridge()
    for (const c of ['subscribe_output', 'open_session', 'attach_session', 'get_session_history', 'close_session', 'detach_session', 'load_project_command_usage', 'save_project_command_usage']) {
      bridge.handle(c, () => null)
    }
    setBridge(bridge)
    const connection = useConnectionStore()
    connection.connected = true
    connection.connectionId = 'me'
  })
  afterEach(() => vi.useRealTimers())

  async function mountPage(session: Record<string, unknown>) {
    useSessionsStore().handle('zuvo:session-list', { sessions: [{ id: 'agent', mode: 'sdk', project_id: 'p', ...session }] })
    const router = createRouter({ history: createMemoryHistory(), routes })
    await router.push('/sessions/agent')
    const w = mount(SessionView, { global: { plugins: [router] }, attachTo: document.body })
    await flushPromises()
    return w
  }

  it('sends a line, records it for the project, and reports a failed send', async () => {
    bridge.handle('send_input', (a) => {
      if (a.input === 'bad') throw new Error('command not available in this build')
      return null
    })
    const w = await mountPage({ claim_id: 'me' })
    expect(w.find('.claim-state').attributes('data-claim')).toBe('owned')
    await w.find('textarea').setValue('  explain this  ')
    await w.find('form.line-input').trigger('submit')
    await flushPromises()
    expect(bridge.calls.find((c) => c.name === 'send_input')?.args).toEqual({ sessionId: 'agent', input: 'explain this' })
    expect(useCommandUsageStore().list('p').map((e) => e.command)).toEqual(['explain this'])
    expect((w.find('textarea').element as HTMLTextAreaElement).value).toBe('')
    await w.find('textarea').setValue('bad')
    await w.find('form.line-input').trigger('submit')
    await flushPromises()
    expect(useToastsStore().items.map((t) => t.text)).toEqual(['Failed to send message: command not available in this build'])
  })

  it('closes the session it opened when it goes, though the route names another page by then', async () => {
    const router = createRouter({ history: createMemoryHistory(), routes })
    useSessionsStore().handle('zuvo:session-list', { sessions: [{ id: 'agent', mode: 'sdk', project_id: 'p', claim_id: 'me' }] })
    await router.push('/sessions/agent')
    const w = mount(SessionView, { global: { plugins: [router] }, attachTo: document.body })
    await flushPromises()
    await router.push('/settings')
    w.unmount()
    await flushPromises()
    expect(bridge.calls.filter((c) => c.name === 'close_session').map((c) => c.args)).toEqual([{ sessionId: 'agent' }])
  })

  it('searches the lines', async () => {
    const w = await mountPage({ claim_id: 'me' })
    useSessionsStore().handle('zuvo:session-history', { session_id: 'agent', lines: ['first line', 'Second LINE', 'third'], more: false, last_seq: 3 })
    await vi.advanceTimersByTimeAsync(20)
    expect(w.findAll('.session-lines pre')).toHaveLength(3)
    await w.find('input[aria-label="Search lines"]').setValue('line')
    expect(w.findAll('.session-lines pre').map((p) => p.text())).toEqual(['first line', 'Second LINE'])
  })

  it('adopts a session held elsewhere with a forced claim, and falls back to "other" after 2.5 s', async () => {
    bridge.handle('claim_session', (a) => {
      if (a.force) return null
      throw new Error('held')
    })
    const w = await mountPage({ claim_id: 'someone-else', claimed_by: 'laptop' })
    await vi.advanceTimersByTimeAsync(0)
    expect(w.find('.claim-state').attributes('data-claim')).toBe('other')
    expect(w.find('.claim-state').text()).toContain('In use by laptop')
    expect(w.find('form.line-input textarea').attributes('disabled')).toBeDefined()
    await w.find('.claim-state button').trigger('click')
    await flushPromises()
    expect(bridge.calls.at(-1)).toEqual({ name: 'claim_session', args: { sessionId: 'agent', force: true, reclaimConnectionIds: [] } })
    expect(w.find('.claim-state').attributes('data-claim')).toBe('claiming')
    await vi.advanceTimersByTimeAsync(2500)
    expect(w.find('.claim-state').attributes('data-claim')).toBe('other')
    // The claim arriving makes this client the owner and refetches the history.
    await w.find('.claim-state button').trigger('click')
    useSessionsStore().handle('zuvo:session-claimed', { session_id: 'agent', claimed_by: 'me-profile', claim_id: 'me' })
    await flushPromises()
    expect(w.find('.claim-state').attributes('data-claim')).toBe('owned')
    expect(bridge.calls.filter((c) => c.name === 'get_session_history')).toHaveLength(2)
  })

  it('reports a failing adoption', async () => {
    bridge.handle('claim_session', () => {
      throw new Error('command not available in this build')
    })
    const w = await mountPage({ claim_id: 'someone-else' })
    await vi.advanceTimersByTimeAsync(0)
    await w.find('.claim-state button').trigger('click')
    await flushPromises()
    expect(useToastsStore().items.map((t) => t.text)).toEqual(['Failed to adopt session: command not available in this build'])
    expect(w.find('.claim-state').attributes('data-claim')).toBe('other')
  })
})
