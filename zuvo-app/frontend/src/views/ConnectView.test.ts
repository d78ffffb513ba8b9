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

  it('scans, shows each daemon with its source, and connects to one, saving it as a profile', async () => {
    let fail = true
    bridge.handle('scan_for_daemons', () => {
      if (fail) throw new Error('no network')
      return {
        nodes: [
          { address: '127.0.0.2:9178', display_name: 'lab-node', daemon_version: '1.15.3', source: 'tailscale', is_zuvo_daemon: true },
          { address: '127.0.0.3:9100', source: 'subnet', is_zuvo_daemon: true },
          { address: '127.0.0.4:9100', source: 'subnet', is_zuvo_daemon: false },
        ],
        unavailable: [],
      }
    })
    const { wrapper, router } = await mountView()
    await wrapper.get('#scan-network').trigger('click')
    await flushPromises()
    expect(wrapper.get('.scan-card').text()).toContain('Scan failed: no network')
    fail = false
    await wrapper.get('#scan-network').trigger('click')
    await flushPromises()
    const found = wrapper.findAll('.found-node').map((b) => b.text().replace(/\s+/g, ' '))
    expect(found).toEqual(['Tailscale lab-node 127.0.0.2:9178', 'Subnet Node at 127.0.0.3:9100 127.0.0.3:9100'])
    await wrapper.get('.found-node[data-address="127.0.0.2:9178"]').trigger('click')
    await flushPromises()
    const dialog = () => document.querySelector('#node-connect-dialog') as HTMLElement
    expect(dialog().textContent).toContain('127.0.0.2:9178 — v1.15.3')
    const input = (name: string) => dialog().querySelector(`input[name="${name}"]`) as HTMLInputElement
    expect(input('name').value).toBe('lab-node')
    const submit = async () => {
      dialog().querySelector('form')!.dispatchEvent(new Event('submit'))
      await flushPromises()
    }
    await submit()
    expect(dialog().textContent).toContain('Token or password is required.')
    input('token').value = 'tok'
    input('token').dispatchEvent(new Event('input'))
    input('save').click()
    await flushPromises()
    await submit()
    await vi.advanceTimersByTimeAsync(750) // the spinner's least time
    expect(saved).toEqual([{ name: 'lab-node', nodes: [], addresses: ['127.0.0.2:9178'], token: 'tok', is_default: false }])
    expect(bridge.calls.filter((c) => c.name === 'connect').map((c) => (c.args as { addresses: string[] }).addresses)).toEqual([['127.0.0.2:9178']])
    expect(useConnectionStore().activeProfileName).toBe('lab-node')
    expect(document.querySelector('#node-connect-dialog')).toBeNull()
    await vi.dynamicImportSettled()
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/workspace')
    wrapper.unmount()
  })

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
