import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { routes } from '../router'
import { useConnectionStore } from '../stores/connection'
import { useSessionsStore } from '../stores/sessions'
import { useToastsStore } from '../stores/toasts'
import SessionsView from './SessionsView.vue'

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
    await wrapper.find('[data-session="abc"] button:nth-of-type(2)').trigger('click')
    await flushPromises()
    expect(useToastsStore().items.map((t) => t.text)).toEqual(['Failed to kill session: session is gone'])
    expect(wrapper.find('[data-session="abc"]').exists()).toBe(true)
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
    await wrapper.find('[data-session="two"] button').trigger('click')
    expect(push).toHaveBeenCalledWith({ name: 'session-detail', params: { id: 'two' } })
  })
})
