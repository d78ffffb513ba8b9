import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { dropOwnListeners } from '../lib/ownEvents'
import { useConnectionStore } from '../stores/connection'
import SettingsView from './SettingsView.vue'

async function open(tab: string) {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/settings', component: SettingsView }] })
  await router.push(`/settings?tab=${tab}`)
  const w = mount(SettingsView, { global: { plugins: [router] } })
  await flushPromises()
  return w
}

describe('settings view', () => {
  let bridge: FakeBridge
  beforeEach(() => {
    localStorage.clear()
    setActivePinia(createPinia())
    dropOwnListeners()
    bridge = new FakeBridge().handle('save_cluster_preferences', () => null).handle('get_openrouter_settings', () => null)
    setBridge(bridge)
  })

  it('switches the theme and writes the terminal font size, clamped', async () => {
    const w = await open('appearance')
    await w.find('[data-preset="catppuccin-latte"]').trigger('click')
    expect(localStorage.getItem('zuvo-theme-preset')).toBe('catppuccin-latte')
    expect(document.documentElement.classList.contains('dark')).toBe(false)
    expect(w.find('[data-preset="catppuccin-latte"]').attributes('aria-checked')).toBe('true')
    const size = w.find('input[name="terminalFontSize"]')
    await size.setValue('99')
    await size.trigger('change')
    expect(localStorage.getItem('zuvo-terminal-font-size')).toBe('32')
    expect((size.element as HTMLInputElement).value).toBe('32')
  })

  it('the cluster tab saves the shared preferences to the cluster and says so', async () => {
    useConnectionStore().connected = true
    localStorage.setItem('zuvo-terminal-padding', '4')
    localStorage.setItem('zuvo:private', 'x')
    const w = await open('cluster')
    expect(w.find('[data-testid="last-sync"]').text()).toBe('Never')
    const save = w.findAll('button').find((b) => b.text() === 'Save to cluster')!
    await save.trigger('click')
    await flushPromises()
    expect(bridge.calls.find((c) => c.name === 'save_cluster_preferences')?.args).toEqual({
      preferences: { values: { 'zuvo-terminal-padding': '4' }, updated_at: 0 },
    })
    expect(w.find('[data-testid="pref-sync-message"]').text()).toBe('Preferences saved to cluster')
  })

  it('the updates tab has one channel selector, the update source form\'s, and it writes the shared channel key', async () => {
    localStorage.setItem('zuvo-update-channel', 'unstable')
    const w = await open('updates')
    const channels = w.findAll('select').filter((s) => s.element.closest('label')?.textContent?.includes('Channel'))
    expect(channels.map((s) => s.attributes('name'))).toEqual(['channel'])
    expect((channels[0].element as HTMLSelectElement).value).toBe('unstable')
    await channels[0].setValue('semi-stable')
    await w.find('form[aria-label="Update source"]').trigger('submit')
    await flushPromises()
    expect(localStorage.getItem('zuvo-update-channel')).toBe('semi-stable')
  })
})
