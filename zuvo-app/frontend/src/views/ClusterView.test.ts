import { DOMWrapper, flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { answerQuestions } from '../lib/confirm.fake'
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

describe('cluster view: nodes and their actions', () => {
  let bridge: FakeBridge
  beforeEach(() => {
    setActivePinia(createPinia())
    bridge = new FakeBridge()
    for (const name of ['cluster_status', 'get_cluster_config', 'remove_node', 'relay_daemon_restart', 'check_remote_manifest']) bridge.handle(name, () => null)
    setBridge(bridge)
    useConnectionStore().connected = true
    const sample = { at: 1, cpu_pct: 10, mem_used: 1, mem_total: 4, swap_used: 0, swap_total: 0, net_rx_bps: 0, net_tx_bps: 0, disk_used: 1, disk_total: 2, logical_cpu_count: 4 }
    useClusterStore().applyStatus({
      node_id: 'n1', display_name: 'home', version: '1.0.0',
      metrics: { current: sample, avg_cpu_pct: 10 },
      peers: [
        { id: 'n3', display_name: 'zeta', address: '10.0.0.3:9178', connected: true, version: '1.0.0' },
        { id: 'n2', display_name: 'alpha', address: '10.0.0.2:9178', connected: false, version: 'v0.9.0' },
      ],
    } as ClusterStatus)
  })
  afterEach(() => { document.body.innerHTML = '' })

  it('shows the connected node first, then the peers by name, with tiles or "No metrics yet"', async () => {
    const w = mount(ClusterView, { attachTo: document.body })
    await flushPromises()
    const cards = w.findAll('article.node-card')
    expect(cards.map((c) => c.attributes('data-node'))).toEqual(['n1', 'n2', 'n3'])
    expect(cards[0].findAll('.tile').length).toBe(5)
    expect(cards[1].text()).toContain('No metrics yet')
    expect(cards[1].text()).toContain('Offline')
    w.unmount()
  })

  it('redraws only the cards on the screen as samples arrive; a card coming into view catches up', async () => {
    let report: IntersectionObserverCallback = () => {}
    const watched: HTMLElement[] = []
    vi.stubGlobal('IntersectionObserver', class {
      constructor(callback: IntersectionObserverCallback) { report = callback }
      observe(el: HTMLElement) { watched.push(el) }
      unobserve() {}
      disconnect() {}
    })
    const sample = (at: number) => ({ at, cpu_pct: at * 10, mem_used: 1, mem_total: 4, swap_used: 0, swap_total: 0, net_rx_bps: 0, net_tx_bps: 0, disk_used: 1, disk_total: 2, logical_cpu_count: 4 })
    const metrics = (at: number) => ({ current: sample(at), avg_cpu_pct: at * 10 })
    const statusAt = (at: number) => ({
      node_id: 'n1', display_name: 'home', version: '1.0.0', metrics: metrics(at),
      peers: [{ id: 'n3', display_name: 'zeta', address: '10.0.0.3:9178', connected: true, version: '1.0.0', metrics: metrics(at) }],
    }) as ClusterStatus
    // The points of the line each sparkline canvas shows.
    const lines = new Map<HTMLCanvasElement, number>()
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
      let points = 0
      return {
        setTransform() {}, beginPath() {}, moveTo: () => (points = 1), lineTo: () => points++,
        clearRect: () => lines.set(this, 0), stroke: () => lines.set(this, points),
      } as unknown as CanvasRenderingContext2D
    } as unknown as typeof HTMLCanvasElement.prototype.getContext)
    const cluster = useClusterStore()
    cluster.applyStatus(statusAt(1))
    const w = mount(ClusterView, { attachTo: document.body })
    await flushPromises()
    const line = (id: string) => lines.get(card(id).find('[data-tile="cpu"] canvas').element as HTMLCanvasElement)
    const show = async (ids: string[]) => {
      report(watched.map((target) => ({ target, isIntersecting: ids.includes(target.dataset.node ?? '') })) as unknown as IntersectionObserverEntry[], {} as IntersectionObserver)
      await flushPromises()
    }
    const card = (id: string) => w.find(`article.node-card[data-node="${id}"]`)
    await show(['n1'])
    for (const at of [2, 3]) cluster.applyStatus(statusAt(at))
    // A shown card is drawn a moment after the status.
    await flushPromises()
    expect(card('n1').find('[data-tile="cpu"] .value').text()).toBe('10%')
    await vi.waitFor(() => expect(card('n1').find('[data-tile="cpu"] .value').text()).toBe('20%'))
    const drawn = card('n1').find('[data-tile="cpu"] .value').text()
    expect(line('n1')).toBe(3)
    // Off the screen: still as first drawn, its tiles not redrawn as the samples grew.
    expect(card('n3').find('[data-tile="cpu"] .value').text()).toBe('10%')
    expect(line('n3')).toBe(0)
    await show(['n1', 'n3'])
    expect(card('n3').find('[data-tile="cpu"] .value').text()).toBe(drawn)
    expect(line('n3')).toBe(3)
    w.unmount()
    vi.unstubAllGlobals()
    vi.restoreAllMocks()
  })

  it('gives the cards one height taken from their content, again only when a card changes shape', async () => {
    const sample = (at: number) => ({ at, cpu_pct: at * 10, mem_used: 1, mem_total: 4, swap_used: 0, swap_total: 0, net_rx_bps: 0, net_tx_bps: 0, disk_used: 1, disk_total: 2, logical_cpu_count: 4 })
    const statusAt = (at: number) => ({
      node_id: 'n1', display_name: 'home', version: '1.0.0', metrics: { current: sample(at), avg_cpu_pct: at * 10 },
      peers: [{ node_id: 'n3', display_name: 'zeta', address: '10.0.0.3:9178', connected: true, version: '1.0.0', metrics: { current: sample(at), avg_cpu_pct: at * 10 } }],
    }) as ClusterStatus
    // The height a card takes from its content; read with the fixed height still set, it would be
    // the old fixed height.
    let natural = 300
    const measured: string[] = []
    const real = HTMLElement.prototype.getBoundingClientRect
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      if (!this.matches('article.node-card')) return real.call(this)
      const fixed = this.parentElement!.style.getPropertyValue('--card-height')
      measured.push(fixed)
      return { height: fixed ? parseFloat(fixed) : natural, width: 400, x: 0, y: 0, top: 0, left: 0, right: 400, bottom: 0 } as DOMRect
    })
    // Every card is on the screen, so each status redraws its values.
    vi.stubGlobal('IntersectionObserver', class {
      constructor(private callback: IntersectionObserverCallback) {}
      observe(target: HTMLElement) { this.callback([{ target, isIntersecting: true }] as unknown as IntersectionObserverEntry[], this as unknown as IntersectionObserver) }
      unobserve() {}
      disconnect() {}
    })
    const settle = () => new Promise((r) => setTimeout(r, 200)).then(flushPromises)
    const cluster = useClusterStore()
    cluster.applyStatus(statusAt(1))
    const w = mount(ClusterView, { attachTo: document.body })
    const height = () => (w.find('#cluster-nodes').element as HTMLElement).style.getPropertyValue('--card-height')
    await vi.waitFor(() => expect(height()).toBe('300px'))
    const before = measured.length
    for (const at of [2, 3, 4]) cluster.applyStatus(statusAt(at))
    await settle()
    expect(w.find('article[data-node="n3"] [data-tile="cpu"] .value').text()).not.toBe('10%')
    expect(measured.length).toBe(before)
    // An update note makes a card taller: every card takes the new height.
    natural = 340
    cluster.updates.n3 = { state: 'failed', message: 'no space left' }
    await vi.waitFor(() => expect(height()).toBe('340px'))
    expect(measured.every((fixed) => fixed === '')).toBe(true)
    w.unmount()
    vi.restoreAllMocks()
    vi.unstubAllGlobals()
  })

  it('removes or restarts a node only after the user confirms', async () => {
    let yes = false
    const answers = answerQuestions(() => yes)
    try {
      const w = mount(ClusterView, { attachTo: document.body })
      await flushPromises()
      const button = (node: string, label: string) => w.find(`article[data-node="${node}"]`).findAll('button').find((b) => b.text() === label)!
      await button('n2', 'Remove').trigger('click')
      await flushPromises()
      expect(answers.asked).toEqual(["This will disconnect alpha and remove it from this node's config. The change will also be broadcast to all other peers."])
      expect(bridge.calls.some((c) => c.name === 'remove_node')).toBe(false)
      yes = true
      await button('n2', 'Remove').trigger('click')
      await vi.waitFor(() => expect(bridge.calls.find((c) => c.name === 'remove_node')?.args).toEqual({ nodeId: 'n2' }))
      await vi.waitFor(() => expect(useClusterStore().busyNode).toBeNull())
      await button('n1', 'Restart').trigger('click')
      await vi.waitFor(() => expect(bridge.calls.find((c) => c.name === 'relay_daemon_restart')?.args).toEqual({ targetNodeId: 'n1' }))
      expect(answers.asked.at(-1)).toContain('this app will briefly disconnect before reconnecting')
      w.unmount()
    } finally {
      answers.stop()
    }
  })
})

describe('cluster view: join the local daemon', () => {
  let bridge: FakeBridge
  let installed: boolean
  let joinError: string | null
  beforeEach(() => {
    setActivePinia(createPinia())
    installed = true
    joinError = null
    bridge = new FakeBridge()
      .handle('daemon_status', () => ({ installed, running: installed, binary_path: null, service_installed: installed, version: null }))
      .handle('cluster_status', () => null)
      .handle('get_cluster_config', () => null)
      .handle('join_local_to_cluster', () => {
        if (joinError) throw new Error(joinError)
        return null
      })
    setBridge(bridge)
    const connection = useConnectionStore()
    connection.connected = true
    connection.connectedAddress = '10.0.0.1:9178'
    useClusterStore().applyStatus({ node_id: 'n1', display_name: 'home', peers: [] } as ClusterStatus)
  })
  afterEach(() => { document.body.innerHTML = '' })

  const dialogText = () => document.querySelector('.join-local-dialog')?.textContent ?? ''
  const joinButton = (w: ReturnType<typeof mount>) => w.findAll('button').find((b) => b.text() === 'Join Local Daemon')

  it('is offered only when a local daemon is installed', async () => {
    installed = false
    const w = mount(ClusterView, { attachTo: document.body })
    await vi.waitFor(() => expect(bridge.calls.some((c) => c.name === 'daemon_status')).toBe(true))
    await flushPromises()
    expect(joinButton(w)).toBeUndefined()
    w.unmount()
    installed = true
    const again = mount(ClusterView, { attachTo: document.body })
    await vi.waitFor(() => expect(joinButton(again)).toBeDefined())
    again.unmount()
  })

  it('joins with the cluster token and the connected host first, then the peers without repeats', async () => {
    const cluster = useClusterStore()
    const w = mount(ClusterView, { attachTo: document.body })
    await vi.waitFor(() => expect(joinButton(w)).toBeDefined())
    await joinButton(w)!.trigger('click')
    await vi.waitFor(() => expect(dialogText()).toContain('Join Local Daemon to Cluster'))
    const submit = () => new DOMWrapper(document.querySelector('.join-local-dialog form')!).trigger('submit')

    // No cluster token: nothing is written.
    cluster.config = { peers: [] }
    await submit()
    await vi.waitFor(() => expect(dialogText()).toContain('Remote cluster token not available. Ensure the remote daemon is in cluster mode.'))
    expect(bridge.calls.some((c) => c.name === 'join_local_to_cluster')).toBe(false)

    cluster.config = { cluster_token: 'ct', peer_port: 9200, peers: ['10.0.0.1:9200', '10.0.0.3:9200'] }
    await flushPromises()
    expect([...document.querySelectorAll('[data-field="remote-peers"] li')].map((li) => li.textContent)).toEqual(['10.0.0.1:9200', '10.0.0.3:9200'])
    await new DOMWrapper(document.querySelector('.join-local-dialog input[name="local-ip"]')!).setValue('192.168.1.20')
    joinError = 'failed to write config: denied'
    await submit()
    await vi.waitFor(() => expect(dialogText()).toContain('failed to write config: denied'))
    joinError = null
    await submit()
    await vi.waitFor(() => expect(dialogText()).toContain('Local daemon joined and restarted successfully.'))
    expect(bridge.calls.filter((c) => c.name === 'join_local_to_cluster').at(-1)?.args).toEqual({
      localIp: '192.168.1.20', clusterToken: 'ct', remotePeers: ['10.0.0.1:9200', '10.0.0.3:9200'],
    })
    w.unmount()
  })
})
