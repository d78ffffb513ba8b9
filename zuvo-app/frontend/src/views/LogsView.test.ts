import { describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { useAppStore } from '../stores/app'
import LogsView from './LogsView.vue'

describe('logs view of the shipped build', () => {
  it('has the diagnostics and the last error, and none of the test controls', async () => {
    setActivePinia(createPinia())
    setBridge(new FakeBridge())
    useAppStore().$patch({ lastError: 'Command x not found', deepLinks: ['zuvo://open/session/1'] })
    const wrapper = mount(LogsView)
    await flushPromises()
    expect(wrapper.find('#log-lines').exists()).toBe(true)
    expect(wrapper.find('#last-error').text()).toBe('Command x not found')
    for (const sel of ['#unknown-command', '#notify', '#deep-links', '#activated', 'iframe']) {
      expect(wrapper.find(sel).exists(), sel).toBe(false)
    }
    expect(wrapper.text()).not.toContain('zuvo://open/session/1')
  })
})
