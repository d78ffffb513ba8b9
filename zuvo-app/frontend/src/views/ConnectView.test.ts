import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import type { ConnectionProfile } from '../lib/candidates'
import { routes } from '../router'
import { useConnectionStore } from '../stores/connection'
import ConnectView from './ConnectView.vue'

describe('connection view', () => {
  let bridge: FakeBridge
  let saved: ConnectionProfile[]

  beforeEach(() => {
    vi.useFakeTimers()
    localStorage.clear()
    setActivePinia(createPinia())
    saved = []
    bridge = new FakeBridge()
      .handle('get_profiles', () => saved.map((p) => ({ ...p })))
      .handle('save_profile', ({ profile }) => {
        const p = profile as ConnectionProfile
        saved = [...saved.filter((s) => s.name !== p.name), p]
        return null
      })
      .handle('rename_profile', ({ oldName, newName }) => {
        saved = saved.map((s) => (s.name === oldName ? { ...s, name: newName as string } : s))
        return null
      })
      .handle('connect', (args) => ({ address: (args.addresses as string[])[0], daemon_version: '3.0.1', connection_id: 'c1' }))
    setBridge(bridge)
  })

  async function mountView() {
    const router = createRouter({ history: createMemoryHistory(), routes })
    await router.push('/connect')
    const wrapper = mount(ConnectView, { global: { plugins: [router] }, attachTo: document.body })
    await useConnectionStore().loadProfiles()
    await flushPromises()
    return { wrapper, router }
  }

  it('creates, edits, picks and connects a profile', async () => {
    const { wrapper, router } = await mountView()
    await wrapper.get('#new-profile').trigger('click')
    await wrapper.get('input[name=name]').setValue('lab')
    await wrapper.get('input[name=addresses]').setValue('10.1.1.1:7777, 10.1.1.2:7777')
    await wrapper.get('input[name=token]').setValue('tok')
    await wrapper.get('#profile-form').trigger('submit')
    await flushPromises()
    expect(saved).toMatchObject([{ name: 'lab', token: 'tok', use_tls: false, is_default: false,
      nodes: [{ address: '10.1.1.1:7777' }, { address: '10.1.1.2:7777' }] }])
    expect(wrapper.get('[data-profile="lab"]').text()).toContain('10.1.1.1:7777, 10.1.1.2:7777')

    await wrapper.get('[data-profile="lab"] .edit-profile').trigger('click')
    expect((wrapper.get('input[name=token]').element as HTMLInputElement).value).toBe('tok')
    await wrapper.get('input[name=name]').setValue('lab2')
    await wrapper.get('input[name=useTls]').setValue(true)
    await wrapper.get('#profile-form').trigger('submit')
    await flushPromises()
    expect(bridge.calls.find((c) => c.name === 'rename_profile')?.args).toEqual({ oldName: 'lab', newName: 'lab2' })
    expect(saved).toMatchObject([{ name: 'lab2', use_tls: true, nodes: [{ address: '10.1.1.1:7777' }, { address: '10.1.1.2:7777' }] }])

    await wrapper.get('[data-profile="lab2"] .connect-profile').trigger('click')
    await vi.advanceTimersByTimeAsync(750)
    await flushPromises()
    expect(bridge.calls.find((c) => c.name === 'connect')?.args).toMatchObject({
      addresses: ['10.1.1.1:7777', '10.1.1.2:7777'], token: 'tok', useTls: true, profileName: 'lab2',
    })
    expect(useConnectionStore().activeProfileName).toBe('lab2')
    await vi.dynamicImportSettled()
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/workspace')
    wrapper.unmount()
  })

  it('refuses a profile without an address and shows failure text as text', async () => {
    bridge.handle('connect', () => {
      throw new Error('<img src=x onerror=alert(1)> refused')
    })
    saved = [{ name: 'x', addresses: ['h:1'], token: 't', is_default: false }]
    const { wrapper } = await mountView()
    await wrapper.get('#new-profile').trigger('click')
    await wrapper.get('input[name=name]').setValue('empty')
    await wrapper.get('input[name=token]').setValue('t')
    await wrapper.get('#profile-form').trigger('submit')
    await flushPromises()
    expect(wrapper.get('#profile-error').text()).toBe('A profile needs at least one address (host:port)')
    await wrapper.get('[data-profile="x"] .connect-profile').trigger('click')
    await vi.advanceTimersByTimeAsync(750)
    await flushPromises()
    expect(wrapper.get('#connect-error').text()).toBe('<img src=x onerror=alert(1)> refused')
    expect(wrapper.find('#connect-error img').exists()).toBe(false)
    wrapper.unmount()
  })

  it('lists each address a failed connection tried on a line of its own', async () => {
    bridge.handle('connect', () => {
      throw new Error('failed to connect to any cluster node.\nTried:\n  - 127.0.0.1:9: connection refused\n  - 127.0.0.2:9: timed out')
    })
    saved = [{ name: 'x', addresses: ['127.0.0.1:9', '127.0.0.2:9'], token: 't', is_default: false }]
    const { wrapper } = await mountView()
    await wrapper.get('[data-profile="x"] .connect-profile').trigger('click')
    await vi.advanceTimersByTimeAsync(750)
    await flushPromises()
    expect(wrapper.findAll('#connect-error li').map((li) => li.text())).toEqual(['127.0.0.1:9: connection refused', '127.0.0.2:9: timed out'])
    expect(wrapper.findAll('#connect-error p').map((p) => p.text())).toEqual(['Failed to connect to any cluster node.', 'Tried:'])
    wrapper.unmount()
  })
})
