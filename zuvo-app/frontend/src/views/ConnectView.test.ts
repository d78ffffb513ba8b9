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

  it('creates a profile from seed lines, edits it keeping its TLS choice, renames it first, and connects', async () => {
    const { wrapper, router } = await mountView()
    expect(wrapper.text()).toContain('Connect to a Zuvo daemon instance.')
    expect(wrapper.text()).toContain('No saved profiles yet.')
    await wrapper.get('#new-profile').trigger('click')
    expect(wrapper.get('#profile-form h3').text()).toBe('Add Connection Profile')
    const form = () => wrapper.get('#profile-form')
    const submit = async () => {
      await form().trigger('submit')
      await flushPromises()
    }
    // Each rule in turn, and nothing saved until all hold.
    await submit()
    expect(wrapper.get('#profile-error').text()).toBe('Name is required.')
    await wrapper.get('input[name=name]').setValue(' lab ')
    await submit()
    expect(wrapper.get('#profile-error').text()).toBe('At least one address is required.')
    expect(wrapper.findAll('input[name=addresses]').map((i) => i.attributes('placeholder'))).toEqual(['host:port (primary)'])
    await wrapper.get('input[name=addresses]').setValue('10.1.1.1:7777')
    await wrapper.get('.add-seed').trigger('click')
    await wrapper.get('.add-seed').trigger('click')
    expect(wrapper.findAll('input[name=addresses]').map((i) => i.attributes('placeholder'))).toEqual(['host:port (primary)', 'host:port (peer)', 'host:port (peer)'])
    await wrapper.get('input[data-seed="1"]').setValue(' 10.1.1.2:7777 ')
    await submit()
    expect(wrapper.get('#profile-error').text()).toBe('Token or user secret is required.')
    expect(saved).toEqual([])
    await wrapper.get('input[name=token]').setValue('tok')
    await submit()
    expect(saved).toEqual([{ name: 'lab', nodes: [], addresses: ['10.1.1.1:7777', '10.1.1.2:7777'], token: 'tok', is_default: false, use_tls: false }])
    expect(wrapper.get('#connect-notice').text()).toBe('Profile "lab" saved.')
    expect(wrapper.get('[data-profile="lab"] .nodes').text()).toBe('10.1.1.1:7777')

    // A profile the connection filled with its cluster's nodes, marked for TLS.
    saved = [{ ...saved[0], use_tls: true, nodes: [
      { node_id: '0a1b2c3d4e5f', display_name: 'alpha', address: '10.1.1.1:7777', addresses: ['100.64.0.1:7777'] },
      { node_id: '9f8e7d6c5b4a', address: '10.1.1.3:7777', addresses: [] },
    ] }]
    await useConnectionStore().loadProfiles()
    await flushPromises()
    expect(wrapper.get('[data-profile="lab"] .nodes').text()).toBe('2 nodes')
    await wrapper.get('[data-profile="lab"] .profile-menu').trigger('click')
    await wrapper.get('[data-profile="lab"] .edit-profile').trigger('click')
    expect(wrapper.get('#profile-form h3').text()).toBe('Edit Profile')
    expect(wrapper.findAll('[data-field="cluster-nodes"] li').map((li) => li.findAll('*').map((e) => e.text()))).toEqual([
      ['alpha', '0a1b2c3d…', '10.1.1.1:7777, 100.64.0.1:7777'], ['10.1.1.3:7777', '9f8e7d6c…', '10.1.1.3:7777']])
    expect(wrapper.findAll('input[name=addresses]').map((i) => (i.element as HTMLInputElement).value)).toEqual(['10.1.1.1:7777', '10.1.1.2:7777'])
    expect((wrapper.get('input[name=token]').element as HTMLInputElement).value).toBe('tok')
    await wrapper.get('input[name=name]').setValue('lab2')
    await wrapper.get('input[name=isDefault]').setValue(true)
    await submit()
    const calls = bridge.calls.map((c) => c.name)
    expect(calls.indexOf('rename_profile')).toBeLessThan(calls.lastIndexOf('save_profile'))
    expect(bridge.calls.find((c) => c.name === 'rename_profile')?.args).toEqual({ oldName: 'lab', newName: 'lab2' })
    expect(saved).toEqual([{ name: 'lab2', nodes: [], addresses: ['10.1.1.1:7777', '10.1.1.2:7777'], token: 'tok', is_default: true, use_tls: true }])
    expect(wrapper.get('[data-profile="lab2"] .badge').text()).toBe('Default')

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
    expect(wrapper.get('#connect-status').text()).toContain('Connected to lab2')
    await wrapper.get('[data-action="disconnect"]').trigger('click')
    await flushPromises()
    expect(wrapper.find('#connect-status').exists()).toBe(false)
    expect(wrapper.get('#connect-notice').text()).toBe('Disconnected.')
    wrapper.unmount()
  })

  it('quick connects to host and port, refusing bad entries without dialling', async () => {
    const { wrapper } = await mountView()
    const field = (name: string) => wrapper.get(`input[name=${name}]`)
    expect((field('quick-host').element as HTMLInputElement).value).toBe('127.0.0.1')
    expect((field('quick-port').element as HTMLInputElement).value).toBe('9178')
    const cases: Array<[string, string, string, string]> = [
      ['127.0.0.1', '9178', '', 'Host and either token or user secret are required.'],
      ['  ', '9178', 'tok', 'Host and either token or user secret are required.'],
      ['not a host:port', '9178', 'tok', '"not a host:port" is not a host name or IP address.'],
      ['10.0.0.1:9', '9178', 'tok', '"10.0.0.1:9" is not a host name or IP address.'],
      ['10.0.0.1', '0', 'tok', 'Port must be a number from 1 to 65535.'],
      ['10.0.0.1', '65536', 'tok', 'Port must be a number from 1 to 65535.'],
      ['10.0.0.1', '91a', 'tok', 'Port must be a number from 1 to 65535.'],
    ]
    for (const [host, port, token, error] of cases) {
      await field('quick-host').setValue(host)
      await field('quick-port').setValue(port)
      await field('quick-token').setValue(token)
      await wrapper.get('#quick-connect').trigger('submit')
      await flushPromises()
      expect([host, port, wrapper.get('#quick-error').text()]).toEqual([host, port, error])
    }
    expect(bridge.calls.filter((c) => c.name === 'connect')).toEqual([])

    bridge.handle('connect', () => { throw new Error('authentication failed') })
    await field('quick-host').setValue('::1')
    await field('quick-port').setValue('9300')
    await wrapper.get('#quick-connect').trigger('submit')
    await vi.advanceTimersByTimeAsync(750)
    await flushPromises()
    expect(wrapper.get('#quick-error').text()).toBe('Connection failed: authentication failed')
    expect(bridge.calls.find((c) => c.name === 'connect')?.args).toMatchObject({ addresses: ['[::1]:9300'], profileName: null })

    // Held open: "Connecting..." with a Cancel that ends the wait.
    bridge.handle('connect', () => new Promise(() => {}))
    await field('quick-host').setValue('lab.example')
    await wrapper.get('#quick-connect').trigger('submit')
    await flushPromises()
    expect(wrapper.get('[data-action="quick-connect"]').text()).toBe('Connecting...')
    await wrapper.get('[data-action="quick-cancel"]').trigger('click')
    await flushPromises()
    expect(wrapper.get('#connect-notice').text()).toBe('Connection cancelled.')
    expect(wrapper.get('[data-action="quick-connect"]').text()).toBe('Connect')
    expect(wrapper.find('#quick-error').exists()).toBe(false)

    bridge.handle('connect', (args) => ({ address: (args.addresses as string[])[0], connection_id: 'c2' }))
    await wrapper.get('#quick-connect').trigger('submit')
    await vi.advanceTimersByTimeAsync(750)
    await flushPromises()
    expect(wrapper.get('#connect-notice').text()).toBe('Connected to lab.example:9300')
    expect(wrapper.find('#quick-connect').exists()).toBe(false)
    expect(wrapper.get('#connect-status').text()).toContain('Connected to lab.example:9300')
    wrapper.unmount()
  })

  it('shows each profile\'s connecting state and last error, as text, and deletes from its menu', async () => {
    let answer: ((ok: boolean) => void) | null = null
    bridge.handle('connect', () => new Promise((resolve, reject) => {
      answer = (ok) => (ok ? resolve({ address: 'h:1', connection_id: 'c' }) : reject(new Error('<img src=x onerror=alert(1)> refused')))
    }))
    bridge.handle('delete_profile', ({ name }) => {
      if (name === 'locked') throw new Error('profiles file is read-only')
      saved = saved.filter((p) => p.name !== name)
      return null
    })
    saved = [{ name: 'x', addresses: ['h:1'], token: 't', is_default: false }, { name: 'locked', addresses: ['h:2'], token: 't', is_default: false }]
    const { wrapper } = await mountView()
    await wrapper.get('[data-profile="x"] .connect-profile').trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-profile="x"] .connect-profile').text()).toBe('Connecting...')
    expect(wrapper.find('[data-profile="x"] .cancel-profile').exists()).toBe(true)
    expect(wrapper.find('[data-profile="locked"] .cancel-profile').exists()).toBe(false)
    answer!(false)
    await vi.advanceTimersByTimeAsync(750)
    await flushPromises()
    expect(wrapper.get('[data-profile="x"] .connect-error').text()).toBe('<img src=x onerror=alert(1)> refused')
    expect(wrapper.find('[data-profile="x"] .connect-error img').exists()).toBe(false)
    expect(wrapper.find('[data-profile="locked"] .connect-error').exists()).toBe(false)

    // A cancelled attempt leaves no error behind.
    await wrapper.get('[data-profile="x"] .connect-profile').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-profile="x"] .connect-error').exists()).toBe(false)
    await wrapper.get('[data-profile="x"] .cancel-profile').trigger('click')
    answer!(false)
    await vi.advanceTimersByTimeAsync(750)
    await flushPromises()
    expect(wrapper.find('[data-profile="x"] .connect-error').exists()).toBe(false)
    expect(wrapper.get('#connect-notice').text()).toBe('Connection cancelled.')

    await wrapper.get('[data-profile="locked"] .profile-menu').trigger('click')
    expect(wrapper.findAll('[data-profile="locked"] [role=menuitem]').map((b) => b.text())).toEqual(['Connect', 'Edit', 'Delete'])
    await wrapper.get('[data-profile="locked"] .delete-profile').trigger('click')
    await flushPromises()
    expect(wrapper.get('#connect-notice').text()).toBe('Failed to delete profile: profiles file is read-only')
    expect(wrapper.find('[data-profile="locked"] [role=menu]').exists()).toBe(false)
    await wrapper.get('[data-profile="x"] .profile-menu').trigger('click')
    await wrapper.get('[data-profile="x"] .delete-profile').trigger('click')
    await flushPromises()
    expect(wrapper.get('#connect-notice').text()).toBe('Profile "x" deleted.')
    expect(wrapper.find('[data-profile="x"]').exists()).toBe(false)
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
    const error = '[data-profile="x"] .connect-error'
    expect(wrapper.findAll(`${error} li`).map((li) => li.text())).toEqual(['127.0.0.1:9: connection refused', '127.0.0.2:9: timed out'])
    expect(wrapper.findAll(`${error} p`).map((p) => p.text())).toEqual(['Failed to connect to any cluster node.', 'Tried:'])
    wrapper.unmount()
  })
})

describe('quick connect host forms', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    localStorage.clear()
    setActivePinia(createPinia())
  })

  // A name, IPv4, a bare IPv6 address and one in brackets as copied from a URL: each is sent as
  // the one address the app splits back into that host and the port.
  it('sends each accepted way of typing a host as host and port', async () => {
    const bridge = new FakeBridge()
      .handle('get_profiles', () => [])
      .handle('connect', () => { throw new Error('not this time') })
    setBridge(bridge)
    const router = createRouter({ history: createMemoryHistory(), routes })
    await router.push('/connect')
    const wrapper = mount(ConnectView, { global: { plugins: [router] }, attachTo: document.body })
    await flushPromises()
    const cases: Array<[string, string]> = [
      ['lab.example', 'lab.example:9300'],
      ['node-1', 'node-1:9300'],
      ['10.0.0.7', '10.0.0.7:9300'],
      ['::1', '[::1]:9300'],
      ['fd00::5', '[fd00::5]:9300'],
      ['::ffff:10.0.0.7', '[::ffff:10.0.0.7]:9300'],
      ['[::1]', '[::1]:9300'],
      ['[fd00::5]', '[fd00::5]:9300'],
      ['  [fd00::5]\t', '[fd00::5]:9300'],
    ]
    await wrapper.get('input[name=quick-port]').setValue('9300')
    await wrapper.get('input[name=quick-token]').setValue('tok')
    for (const [typed, address] of cases) {
      bridge.calls.length = 0
      await wrapper.get('input[name=quick-host]').setValue(typed)
      await wrapper.get('#quick-connect').trigger('submit')
      await vi.advanceTimersByTimeAsync(750)
      await flushPromises()
      expect([typed, bridge.calls.filter((c) => c.name === 'connect').map((c) => c.args.addresses)]).toEqual([typed, [[address]]])
    }
    wrapper.unmount()
  })
})
