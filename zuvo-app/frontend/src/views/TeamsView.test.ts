import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { routes } from '../router'
import { useConnectionStore } from '../stores/connection'
import { useTeamsStore } from '../stores/teams'
import TeamsView from './TeamsView.vue'

const T = '7ea70000-0000-4000-8000-000000000001'

describe('teams view', () => {
  let bridge: FakeBridge
  beforeEach(() => {
    setActivePinia(createPinia())
    bridge = new FakeBridge()
    setBridge(bridge)
    useConnectionStore().connected = true
  })

  it('shows a list that got no answer with a Retry that asks again and shows the list', async () => {
    vi.useFakeTimers()
    bridge.handle('list_teams', () => {
      if (bridge.calls.filter((c) => c.name === 'list_teams').length === 2) {
        queueMicrotask(() => useTeamsStore().handle('zuvo:team-list', { teams: [{ id: T, name: 'Night Shift', leader_session_id: '', worker_session_ids: [] }] }))
      }
      return null
    })
    const router = createRouter({ history: createMemoryHistory(), routes })
    const w = mount(TeamsView, { global: { plugins: [router] } })
    await vi.advanceTimersByTimeAsync(30000)
    const alert = w.find('[role="alert"]')
    expect(alert.text()).toContain('Could not list the teams: no answer from the daemon within 30 s')
    expect(w.text()).not.toContain('No teams yet.')
    await alert.find('button').trigger('click')
    await flushPromises()
    expect(bridge.calls.filter((c) => c.name === 'list_teams')).toHaveLength(2)
    expect(w.find(`[data-team="${T}"]`).text()).toContain('Night Shift')
    expect(w.find('[role="alert"]').exists()).toBe(false)
    w.unmount()
    vi.useRealTimers()
  })
})
