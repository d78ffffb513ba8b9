// A cluster for the fake daemon to report: the connected node and its peers, each with
// versions, shells and a metrics summary whose samples move with time, as `cluster_status`
// messages. Tests and benchmarks push them (a scenario rule or the control channel's `push`).

const GiB = 1024 ** 3

// Node i of a cluster: a stable id, name and address.
export function nodeId(i) {
  return `c1a50000-0000-4000-8000-${String(i).padStart(12, '0')}`
}

const EPOCH = Date.parse('2026-12-01T00:00:00Z')

// A sample of node `i` at second `t`: CPU and network swing, memory and disk stay near a level.
export function metricsSample(i, t) {
  const wave = (period, phase) => (Math.sin((t + phase) / period) + 1) / 2
  return {
    at: new Date(EPOCH + t * 1000).toISOString(),
    cpu_pct: Math.round((5 + 80 * wave(7 + i, i * 3)) * 10) / 10,
    mem_used: Math.round((2 + 6 * wave(40, i)) * GiB),
    mem_total: 16 * GiB,
    swap_used: i % 2 ? GiB / 2 : 0,
    swap_total: i % 2 ? 4 * GiB : 0,
    net_rx_bps: Math.round(2e5 * wave(5, i)),
    net_tx_bps: Math.round(5e4 * wave(9, i)),
    disk_used: (100 + 10 * i) * GiB,
    disk_total: 500 * GiB,
    logical_cpu_count: 8,
    ...(i % 2 === 0 ? { load_one: Math.round(40 * wave(11, i)) / 10, runnable_tasks: 2, cpu_pressure_pct: Math.round(30 * wave(13, i)) } : {}),
  }
}

const summary = (i, t) => ({ current: metricsSample(i, t), avg_cpu_pct: 42, avg_mem_pct: 30, avg_swap_pct: 0, avg_net_rx_bps: 1e5, avg_net_tx_bps: 2e4, sample_count: 60 })

// Node i's report fields; `names` and `versions` override the defaults per index.
function node(i, t, { names = [], versions = [] } = {}) {
  return {
    display_name: names[i] ?? `node-${i}`,
    version: versions[i] ?? '1.15.3',
    cli_version: '1.15.3',
    build_date: '2026-11-30T08:00:00Z',
    addresses: [`127.0.0.${i + 1}:9178`],
    commands: [{ name: 'bash', program: '/bin/bash', args: ['-l'], enabled: true }, { name: 'zsh', program: '/bin/zsh', args: [], enabled: i !== 1 }],
    default_pty_shell: null,
    default_session_user: null,
    tls_enabled: i === 0,
    metrics: summary(i, t),
  }
}

// The `cluster_status` message of an `n`-node cluster at second `t` (node 0 is the connected
// one); peers heard a second ago, or never when listed in `silent`.
export function clusterStatus(n, t, options = {}) {
  const { silent = [], now = Date.now() } = options
  const self = node(0, t, options)
  const peers = []
  for (let i = 1; i < n; i++) {
    const { addresses, ...rest } = node(i, t, options)
    peers.push({
      id: nodeId(i), role: 'leader', address: addresses[0], peer_address: `127.0.0.${i + 1}:9179`, connected: !silent.includes(i),
      last_heartbeat: silent.includes(i) ? null : new Date(now - 1000).toISOString(), addresses, ...rest,
    })
  }
  return { type: 'cluster_status', cluster: { node_id: nodeId(0), ...self, peers } }
}
