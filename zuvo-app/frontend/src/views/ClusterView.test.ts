import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { useClusterStore, type ClusterStatus } from '../stores/cluster'
import { useConnectionStore } from '../stores/connection'
import ClusterView from './ClusterView.vue'

describe('cluster view: discover nodes', () => {
  let bridge: FakeBridge
  let report: unknown
  beforeEach(() => {
    setActivePinia(createPinia())
    bridge = new FakeBridge()
      .handle('scan_for_daemons', () => {
        if (report instanceof Error) throw report
        return report
      })
      .handle('get_local_addresses', () => [])
      .handle('get_cluster_config', () => null)
    setBridge(bridge)
    useConnectionStore().connected = true
    useClusterStore().applyStatus({ node_id: 'n1', display_name: 'home', peers: [{ node_id: 'n2', display_name: 'web', address: '10.0.0.2:9178', connected: true }] } as ClusterStatus)
  })
  afterEach(() => { document.body.innerHTML = '' })

  const dialogText = () => document.querySelector('#discover-nodes-dialog')?.textContent ?? ''
  async function discover() {
    const w = mount(ClusterView, { attachTo: document.body })
    await w.findAll('button').find((b) => b.text() === 'Discover Nodes')!.trigger('click')
    await flushPromises()
    return w
  }

  it('says what it found when nothing can be adopted, and why a source was not scanned', async () => {
    report = new Error('no network')
    let w = await discover()
    expect(dialogText()).toContain('Discovery failed: no network')
    w.unmount()
    report = { nodes: [], unavailable: [{ source: 'tailscale', reason: 'Tailscale not available' }] }
    w = await discover()
    expect(dialogText()).toContain('No Zuvo nodes found.')
    expect(dialogText()).toContain('Tailscale not available - scanned local network and localhost only.')
    w.unmount()
    report = { nodes: [{ address: '10.0.0.2:9300', is_zuvo_daemon: true, source: 'subnet' }], unavailable: [] }
    w = await discover()
    expect(dialogText()).toContain('No new Zuvo nodes found')
    expect(dialogText()).toContain('1 peer(s) found, but none are available to adopt.')
    w.unmount()
  })

  it('opens the adopt dialog prefilled with the daemon chosen', async () => {
    report = {
      nodes: [
        { address: '10.0.0.2:9178', display_name: 'web', is_zuvo_daemon: true, source: 'subnet' },
        { address: '10.0.0.10:9300', hostname: 'box', is_zuvo_daemon: true, source: 'localhost' },
      ],
      unavailable: [],
    }
    const w = await discover()
    const offered = [...document.querySelectorAll('#discover-nodes-dialog .found-node')]
    expect(offered.map((b) => b.getAttribute('data-address'))).toEqual(['10.0.0.10:9300'])
    ;(offered[0] as HTMLButtonElement).click()
    await flushPromises()
    expect(document.querySelector('#discover-nodes-dialog')).toBeNull()
    const value = (name: string) => (w.find(`input[name="${name}"]`).element as HTMLInputElement).value
    expect([value('remoteIp'), value('remotePort'), value('displayName')]).toEqual(['10.0.0.10', '9300', 'box'])
    w.unmount()
  })
})
