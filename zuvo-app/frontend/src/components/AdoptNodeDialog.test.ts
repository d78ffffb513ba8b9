import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { adoptNodeArgs, advertiseChoices } from '../lib/adopt'
import { useClusterStore, type ClusterStatus } from '../stores/cluster'
import { useConnectionStore } from '../stores/connection'
import AdoptNodeDialog from './AdoptNodeDialog.vue'

const form = { remoteIp: ' 10.0.0.9 ', remotePort: '9178', remoteToken: 'secret', displayName: '', advertiseIp: '10.0.0.1' }
const config = { cluster_token: 'ct', peers: ['10.0.0.2:9179', 7], peer_port: 9179 }

describe('adopt node', () => {
  it.each([
    [{}, '10.0.0.1:7000', { remoteIp: '10.0.0.9', remotePort: 9178, remoteDisplayName: null, ourAdvertiseAddress: '10.0.0.1:7000', ourPeers: ['10.0.0.2:9179'], ourClusterToken: 'ct', peerPort: 9179 }],
    [{ advertiseIp: ' ', displayName: 'box', remotePort: '' }, null, { remotePort: 9178, remoteDisplayName: 'box', ourAdvertiseAddress: null }],
    [{ advertiseIp: '10.0.0.1' }, null, { ourAdvertiseAddress: '10.0.0.1:9178' }],
    [{ advertiseIp: 'fd00::1' }, '[::1]:7000', { ourAdvertiseAddress: '[fd00::1]:7000' }],
  ])('builds the request from %o', (over, address, expected) => {
    const r = adoptNodeArgs({ ...form, ...over }, config, address)
    expect('args' in r && r.args).toMatchObject(expected)
  })

  it.each([
    [{ remoteIp: '' }, 'Enter the remote IP address'],
    [{ remotePort: '70000' }, 'Enter a port between 1 and 65535'],
    [{ remoteToken: ' ' }, 'Enter the remote token or user secret'],
  ])('refuses %o', (over, error) => {
    expect(adoptNodeArgs({ ...form, ...over }, config, null)).toEqual({ error })
  })

  it('offers the local addresses without ports', () => {
    expect(advertiseChoices(['10.0.0.1:9178', '10.0.0.1', '', 3, '192.168.1.4'])).toEqual(['10.0.0.1', '192.168.1.4'])
  })
})

describe('adopt node dialog', () => {
  let bridge: FakeBridge
  beforeEach(() => {
    vi.useFakeTimers()
    setActivePinia(createPinia())
    bridge = new FakeBridge()
      .handle('get_local_addresses', () => ['192.168.1.4:9178'])
      .handle('get_cluster_config', () => {
        setTimeout(() => useClusterStore().handle('zuvo:cluster-config', { config }), 10)
        return null
      })
      .handle('adopt_node', () => null)
      .handle('cluster_status', () => null)
    setBridge(bridge)
    useConnectionStore().connectedAddress = '192.168.1.4:9178'
  })
  afterEach(() => vi.useRealTimers())

  it('sends the adoption, says so on success and closes after 30 s; shows a failure as its message', async () => {
    useClusterStore().applyStatus({ node_id: 'n1', peers: [] } as ClusterStatus)
    const w = mount(AdoptNodeDialog)
    await vi.advanceTimersByTimeAsync(20)
    expect((w.find('input[name="advertiseIp"]').element as HTMLInputElement).value).toBe('192.168.1.4')
    await w.find('input[name="remoteIp"]').setValue('10.0.0.9')
    await w.find('input[name="remoteToken"]').setValue('s3cret')
    await w.find('form').trigger('submit')
    await flushPromises()
    expect(bridge.calls.find((c) => c.name === 'adopt_node')?.args).toMatchObject({
      remoteIp: '10.0.0.9', remoteToken: 's3cret', ourClusterToken: 'ct', ourAdvertiseAddress: '192.168.1.4:9178', peerPort: 9179,
    })
    expect(w.find('button[type="submit"]').text()).toBe('Adopting…')
    useClusterStore().handle('zuvo:cluster-action-ack', { action: 'adopt_node', ok: true, message: 'ok' })
    await vi.advanceTimersByTimeAsync(750)
    expect(w.find('.ok').text()).toBe('Node adopted and restarting. It will appear in the cluster shortly.')
    await vi.advanceTimersByTimeAsync(30000)
    expect(w.emitted('close')).toHaveLength(1)

    const again = mount(AdoptNodeDialog)
    await vi.advanceTimersByTimeAsync(20)
    await again.find('input[name="remoteIp"]').setValue('10.0.0.9')
    await again.find('input[name="remoteToken"]').setValue('s3cret')
    await again.find('form').trigger('submit')
    await flushPromises()
    useClusterStore().handle('zuvo:cluster-action-ack', { action: 'adopt_node', ok: false, message: 'remote refused the token' })
    await vi.advanceTimersByTimeAsync(750)
    expect(again.find('.error').text()).toBe('remote refused the token')
  })
})
