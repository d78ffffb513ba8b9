import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { useNavigationStore } from '../stores/navigation'
import NavigationDialog from './NavigationDialog.vue'

const buttonNamed = (name: string) => document.querySelector(`#navigation-dialog button[aria-label="${name}"]`) as HTMLButtonElement

describe('navigation dialog', () => {
  beforeEach(() => {
    localStorage.clear()
    setActivePinia(createPinia())
  })
  afterEach(() => {
    document.body.innerHTML = ''
  })

  it('moves items within the order, hides one, and closes on Escape', async () => {
    const w = mount(NavigationDialog, { attachTo: document.body })
    await flushPromises()
    const nav = useNavigationStore()
    expect(buttonNamed('Move Terminals up').disabled).toBe(true)
    expect(buttonNamed('Move Teams down').disabled).toBe(true)
    buttonNamed('Move Chats up').click()
    buttonNamed('Move Chats down').click()
    buttonNamed('Move Chats down').click()
    await flushPromises()
    expect(nav.prefs.order.slice(0, 3)).toEqual(['workspace', 'projects', 'chats'])
    ;(document.querySelectorAll('#navigation-dialog input[type="checkbox"]')[0] as HTMLInputElement).click()
    await flushPromises()
    expect(nav.prefs.hidden).toEqual(['workspace'])
    expect(nav.prefs.profile).toBe('custom')
    document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await flushPromises()
    expect(w.emitted('close')).toHaveLength(1)
    w.unmount()
  })
})
