// What the cluster view computes from the cluster store: heartbeat ages, node versions against
// a manifest, the metric tiles of a node with their series, sparkline paths and the units they
// are shown in. Pure functions, so the view stays a thin layer.
import { compareVersions } from './versions'

export interface MetricsSample {
  at?: number | string
  cpu_pct?: number
  mem_used?: number
  mem_total?: number
  swap_used?: number
  swap_total?: number
  net_rx_bps?: number
  net_tx_bps?: number
  disk_used?: number
  disk_total?: number
  logical_cpu_count?: number
  load_one?: number | null
  runnable_tasks?: number | null
  cpu_pressure_pct?: number | null
  memory_pressure_pct?: number | null
  io_pressure_pct?: number | null
  zuvo_workload_cpu_pct?: number | null
  zuvo_workload_mem_used?: number | null
}

export interface MetricsSummary {
  current: MetricsSample
  avg_cpu_pct?: number
  [key: string]: unknown
}

// ---- units

const UNITS = ['B', 'KiB', 'MiB', 'GiB', 'TiB']

// Binary units, no decimal for bytes or values of 100 and above, one decimal otherwise.
export function formatSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0'
  let value = bytes
  let unit = 0
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024
    unit++
  }
  const text = unit === 0 || value >= 100 ? String(Math.round(value)) : value.toFixed(1)
  return `${text} ${UNITS[unit]}`
}

export function formatRate(bytesPerSecond: number): string {
  if (!Number.isFinite(bytesPerSecond) || bytesPerSecond <= 0) return '0 B/s'
  return `${formatSize(bytesPerSecond)}/s`
}

const percent = (part: number, whole: number): number => (whole > 0 ? (part / whole) * 100 : 0)

// ---- heartbeats

export type HeartbeatColour = 'green' | 'yellow' | 'red' | 'none'

// A heartbeat time as milliseconds since the epoch (seconds, milliseconds or a date text).
export function heartbeatMs(value: unknown): number | null {
  if (typeof value === 'number' && Number.isFinite(value)) return value < 1e12 ? value * 1000 : value
  if (typeof value === 'string' && value) {
    const t = Date.parse(value)
    return Number.isNaN(t) ? null : t
  }
  return null
}

// "{s}s ago" under a minute, "{m}m ago" under an hour, else "{h}h ago"; without a heartbeat
// "connecting…" for a connected peer and "never" otherwise. Green under 15 s, yellow under 30 s.
export function heartbeatAge(value: unknown, now: number, connected: boolean): { text: string; colour: HeartbeatColour } {
  const at = heartbeatMs(value)
  if (at === null) return { text: connected ? 'connecting…' : 'never', colour: 'none' }
  const secs = Math.max(0, Math.floor((now - at) / 1000))
  const text = secs < 60 ? `${secs}s ago` : secs < 3600 ? `${Math.floor(secs / 60)}m ago` : `${Math.floor(secs / 3600)}h ago`
  const colour = secs < 15 ? 'green' : secs < 30 ? 'yellow' : 'red'
  return { text, colour }
}

// ---- versions

// A version as shown: the leading "v" removed.
export const shownVersion = (v: unknown): string => (typeof v === 'string' ? v.trim().replace(/^v/i, '') : '')

// A node can take the manifest when the manifest's version is newer than its daemon's.
export function canUpdate(nodeVersion: unknown, manifestVersion: string | null | undefined): boolean {
  if (!manifestVersion) return false
  const v = shownVersion(nodeVersion)
  return !v || compareVersions(manifestVersion, v) > 0
}

export interface UpdateCheckNote {
  kind: 'info' | 'warning' | 'success'
  text: string
}

// What a manifest check tells about the nodes' daemon versions.
export function updateCheckNote(channel: string, manifest: { version: string; build_date?: string | null }, nodeVersions: unknown[]): UpdateCheckNote {
  const version = shownVersion(manifest.version)
  const known = nodeVersions.map(shownVersion)
  const older = known.filter((v) => !v || compareVersions(version, v) > 0).length
  if (older > 0) return { kind: 'info', text: `${channel} manifest v${version} - ${older} node${older === 1 ? '' : 's'} can be updated` }
  if (known.length > 0 && known.every((v) => compareVersions(version, v) < 0)) {
    const date = (manifest.build_date ?? '').slice(0, 10)
    return {
      kind: 'warning',
      text: `${channel} manifest is v${version} (${date}) - older than every node. Switch channel in Settings > Updates or publish a newer build.`,
    }
  }
  return { kind: 'success', text: `All nodes up to date - ${channel} manifest v${version}` }
}

// ---- metric tiles

export const SPARK_WIDTH = 72
export const SPARK_HEIGHT = 18

export interface MetricTile {
  key: 'cpu' | 'pressure' | 'mem' | 'swap' | 'net' | 'disk'
  label: string
  value: string
  detail: string
  // The series drawn as a sparkline and the value it is drawn against.
  series: number[]
  max: number
}

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0)
const has = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)

const pressureOf = (s: MetricsSample): number =>
  Math.max(num(s.cpu_pressure_pct), num(s.memory_pressure_pct), num(s.io_pressure_pct))

// Whether a sample carries the load and pressure figures of the "Pressure" tile.
export const hasPressure = (s: MetricsSample): boolean =>
  has(s.load_one) || has(s.cpu_pressure_pct) || has(s.memory_pressure_pct) || has(s.io_pressure_pct)

// The tiles a summary shows, in their order: what metricTiles gives, without the values.
export function tileShape(summary: MetricsSummary): Array<Pick<MetricTile, 'key' | 'label'>> {
  return [
    { key: 'cpu', label: 'CPU' },
    ...(hasPressure(summary.current) ? [{ key: 'pressure' as const, label: 'Pressure' }] : []),
    { key: 'mem', label: 'Mem' }, { key: 'swap', label: 'Swap' }, { key: 'net', label: 'Net' }, { key: 'disk', label: 'Disk' },
  ]
}

// The tiles of a node from its summary and its history (oldest first, newest last).
// A sparkline is SPARK_WIDTH pixels wide: it draws the newest sample of each pixel only.
export function metricTiles(summary: MetricsSummary, history: MetricsSample[]): MetricTile[] {
  const s = summary.current
  const samples = history.length > 0 ? history.slice(-SPARK_WIDTH) : [s]
  const newest = samples.slice(-3)
  const cpu = newest.reduce((sum, x) => sum + num(x.cpu_pct), 0) / newest.length
  const tiles: MetricTile[] = []
  tiles.push({
    key: 'cpu', label: 'CPU', value: `${Math.round(cpu)}%`,
    detail: `avg ${Math.round(num(summary.avg_cpu_pct))}%` + (has(s.zuvo_workload_cpu_pct) ? ` · Zuvo ${Math.round(s.zuvo_workload_cpu_pct)}%` : ''),
    series: samples.map((x) => num(x.cpu_pct)), max: 100,
  })
  if (hasPressure(s)) {
    tiles.push({
      key: 'pressure', label: 'Pressure', value: `${Math.round(pressureOf(s))}%`,
      detail: `load ${num(s.load_one).toFixed(1)} / ${num(s.logical_cpu_count)}` + (has(s.runnable_tasks) ? ` · ${s.runnable_tasks} runnable` : ''),
      series: samples.map(pressureOf), max: 100,
    })
  }
  tiles.push({
    key: 'mem', label: 'Mem', value: `${Math.round(percent(num(s.mem_used), num(s.mem_total)))}%`,
    detail: `${formatSize(num(s.mem_used))} / ${formatSize(num(s.mem_total))}` + (has(s.zuvo_workload_mem_used) ? ` · Zuvo ${formatSize(s.zuvo_workload_mem_used)}` : ''),
    series: samples.map((x) => percent(num(x.mem_used), num(x.mem_total))), max: 100,
  })
  const swapTotal = num(s.swap_total)
  tiles.push({
    key: 'swap', label: 'Swap', value: swapTotal > 0 ? `${Math.round(percent(num(s.swap_used), swapTotal))}%` : 'none',
    detail: swapTotal > 0 ? `${formatSize(num(s.swap_used))} / ${formatSize(swapTotal)}` : '',
    series: samples.map((x) => percent(num(x.swap_used), num(x.swap_total))), max: 100,
  })
  const net = samples.map((x) => num(x.net_rx_bps) + num(x.net_tx_bps))
  tiles.push({
    key: 'net', label: 'Net', value: `${formatRate(num(s.net_rx_bps))} ↓`, detail: `${formatRate(num(s.net_tx_bps))} ↑`,
    series: net, max: Math.max(1, ...net),
  })
  const diskTotal = num(s.disk_total)
  tiles.push({
    key: 'disk', label: 'Disk', value: diskTotal > 0 ? `${Math.round(percent(num(s.disk_used), diskTotal))}%` : '-',
    detail: `${formatSize(num(s.disk_used))} / ${formatSize(diskTotal)}`,
    series: samples.map((x) => percent(num(x.disk_used), num(x.disk_total))), max: 100,
  })
  return tiles
}

// The points of a sparkline, as x, y pairs in one flat list: the series spread over the width,
// each value against `max` (clamped), the highest at the top. Empty for fewer than two values.
export function sparklinePoints(series: number[], max: number, width = SPARK_WIDTH, height = SPARK_HEIGHT): number[] {
  if (series.length < 2) return []
  const top = max > 0 ? max : 1
  // No more points than the line has pixels: a longer series is drawn by the highest value of
  // each run of samples that share a pixel, so a peak still shows.
  const columns = Math.max(2, Math.floor(width) + 1)
  const drawn = series.length <= columns ? series : Array.from({ length: columns }, (_, c) => {
    const from = Math.floor((c * series.length) / columns)
    const to = Math.max(from + 1, Math.floor(((c + 1) * series.length) / columns))
    return Math.max(...series.slice(from, to))
  })
  const step = width / (drawn.length - 1)
  const points = new Array<number>(drawn.length * 2)
  drawn.forEach((v, i) => {
    points[2 * i] = i * step
    points[2 * i + 1] = height - (Math.min(Math.max(v, 0), top) / top) * height
  })
  return points
}

// ---- addresses

// "host:port" with an IPv6 literal in brackets.
export function joinHostPort(host: string, port: number | string): string {
  return host.includes(':') && !host.startsWith('[') ? `[${host}]:${port}` : `${host}:${port}`
}

// ---- the cluster-wide tunnel switch

export interface TunnelPeer {
  name: string
  connected: boolean
  peerAddress: string
}

// The question before switching the tunnel for all nodes; disabling warns about the connected
// peers that are linked over the tunnel now.
export function tunnelQuestion(enable: boolean, peers: TunnelPeer[]): { title: string; message: string; confirmLabel: string } {
  const verb = enable ? 'Enable' : 'Disable'
  const n = peers.length + 1
  let message = `This ${enable ? 'enables' : 'disables'} Zuvo Tunnel on all ${n} node${n === 1 ? '' : 's'} and restarts every node so the change takes effect. Active terminal sessions keep running but clients briefly reconnect. Any node that is offline right now applies the change automatically the moment it reconnects.`
  if (!enable) {
    const linked = peers.filter((p) => p.connected && p.peerAddress.startsWith('tunnel:'))
    if (linked.length > 0) {
      const k = linked.length
      message += ` Warning: ${k} ${k === 1 ? 'node is' : 'nodes are'} currently linked over the tunnel (${linked.map((p) => p.name).join(', ')}). Without a working direct route ${k === 1 ? 'it' : 'they'} will become unreachable until the tunnel is re-enabled.`
    }
  }
  return { title: `${verb} Zuvo Tunnel for the whole cluster?`, message, confirmLabel: `${verb} + restart all` }
}
