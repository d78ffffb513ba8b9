import { describe, expect, it } from 'vitest'
import {
  canUpdate, formatRate, formatSize, heartbeatAge, joinHostPort, metricTiles, sparklinePoints, tunnelQuestion, updateCheckNote,
  type MetricsSample,
} from './clusterView'

describe('cluster view units', () => {
  it.each([
    [0, '0'], [-5, '0'], [512, '512 B'], [1023, '1023 B'], [1024, '1.0 KiB'], [1536, '1.5 KiB'],
    [100 * 1024, '100 KiB'], [99.94 * 1024 * 1024, '99.9 MiB'], [8 * 1024 ** 3, '8.0 GiB'], [512 * 1024 ** 3, '512 GiB'],
    [3 * 1024 ** 4, '3.0 TiB'], [2048 * 1024 ** 4, '2048 TiB'],
  ])('size %d reads %s', (bytes, text) => expect(formatSize(bytes)).toBe(text))

  it('writes rates with /s and 0 as 0 B/s', () => {
    expect(formatRate(0)).toBe('0 B/s')
    expect(formatRate(1536)).toBe('1.5 KiB/s')
    expect(formatRate(200)).toBe('200 B/s')
  })
})

describe('heartbeat age', () => {
  const now = Date.parse('2026-12-18T10:00:00Z')
  it.each([
    ['2026-12-18T09:59:55Z', '5s ago', 'green'],
    ['2026-12-18T09:59:40Z', '20s ago', 'yellow'],
    ['2026-12-18T09:59:15Z', '45s ago', 'red'],
    ['2026-12-18T09:58:00Z', '2m ago', 'red'],
    ['2026-12-18T07:30:00Z', '2h ago', 'red'],
  ])('%s reads %s with a %s dot', (at, text, colour) => {
    expect(heartbeatAge(at, now, true)).toEqual({ text, colour })
  })
  it('reads seconds since the epoch as well as dates, and tells a missing heartbeat apart', () => {
    expect(heartbeatAge(now / 1000 - 14, now, true)).toEqual({ text: '14s ago', colour: 'green' })
    expect(heartbeatAge(null, now, true).text).toBe('connecting…')
    expect(heartbeatAge(undefined, now, false).text).toBe('never')
  })
})

describe('versions against the manifest', () => {
  it('offers an update only for a newer manifest, ignoring a leading v', () => {
    expect(canUpdate('v1.2.3', '1.2.4')).toBe(true)
    expect(canUpdate('1.10.0', '1.9.9')).toBe(false)
    expect(canUpdate('1.2', '1.2.0')).toBe(false)
    expect(canUpdate('1.2.3', null)).toBe(false)
  })
  it('counts the older nodes, warns when the manifest is older than every node', () => {
    const m = { version: 'v1.5.0', build_date: '2026-11-30T12:00:00Z' }
    expect(updateCheckNote('semi-stable', m, ['1.4.0', 'v1.5.0'])).toEqual({ kind: 'info', text: 'semi-stable manifest v1.5.0 - 1 node can be updated' })
    expect(updateCheckNote('unstable', m, ['1.4.0', '1.4.9'])).toEqual({ kind: 'info', text: 'unstable manifest v1.5.0 - 2 nodes can be updated' })
    expect(updateCheckNote('semi-stable', m, ['1.6.0', '2.0.0']).text).toBe(
      'semi-stable manifest is v1.5.0 (2026-11-30) - older than every node. Switch channel in Settings > Updates or publish a newer build.',
    )
    expect(updateCheckNote('semi-stable', m, ['1.5.0', '1.6.0'])).toEqual({ kind: 'success', text: 'All nodes up to date - semi-stable manifest v1.5.0' })
  })
})

describe('metric tiles', () => {
  const GiB = 1024 ** 3
  const sample = (cpu: number, extra: Partial<MetricsSample> = {}): MetricsSample => ({
    at: cpu, cpu_pct: cpu, mem_used: 4 * GiB, mem_total: 16 * GiB, swap_used: 0, swap_total: 0,
    net_rx_bps: 2048, net_tx_bps: 0, disk_used: 50 * GiB, disk_total: 200 * GiB, logical_cpu_count: 8, ...extra,
  })

  it('shows five tiles without load or pressure, the mean CPU of the newest three samples', () => {
    const history = [sample(90), sample(10), sample(20), sample(30)]
    const tiles = metricTiles({ current: history[3], avg_cpu_pct: 37.4 }, history)
    expect(tiles.map((t) => [t.label, t.value, t.detail])).toEqual([
      ['CPU', '20%', 'avg 37%'],
      ['Mem', '25%', '4.0 GiB / 16.0 GiB'],
      ['Swap', 'none', ''],
      ['Net', '2.0 KiB/s ↓', '0 B/s ↑'],
      ['Disk', '25%', '50.0 GiB / 200 GiB'],
    ])
    expect(tiles[0].series).toEqual([90, 10, 20, 30])
  })

  it('puts the pressure tile second when a load is known, and adds the workload details', () => {
    const current = sample(50, { load_one: 2.345, runnable_tasks: 3, io_pressure_pct: 12.6, zuvo_workload_cpu_pct: 4.4, zuvo_workload_mem_used: 300 * 1024 ** 2, swap_used: GiB, swap_total: 4 * GiB, disk_total: 0 })
    const tiles = metricTiles({ current, avg_cpu_pct: 50 }, [])
    expect(tiles.map((t) => t.label)).toEqual(['CPU', 'Pressure', 'Mem', 'Swap', 'Net', 'Disk'])
    expect(tiles[0].detail).toBe('avg 50% · Zuvo 4%')
    expect(tiles[1]).toMatchObject({ value: '13%', detail: 'load 2.3 / 8 · 3 runnable' })
    expect(tiles[2].detail).toBe('4.0 GiB / 16.0 GiB · Zuvo 300 MiB')
    expect(tiles[3]).toMatchObject({ value: '25%', detail: '1.0 GiB / 4.0 GiB' })
    expect(tiles[5].value).toBe('-')
  })

  it('keeps one sample per sparkline pixel, the newest', () => {
    const history = Array.from({ length: 360 }, (_, i) => sample(i))
    const cpu = metricTiles({ current: history[359] }, history)[0]
    expect(cpu.series.length).toBe(72)
    expect(cpu.series[71]).toBe(359)
    expect(cpu.value).toBe('358%')
  })

  it('draws the network series against its own maximum, at least 1', () => {
    const history = [sample(1, { net_rx_bps: 0 }), sample(2, { net_rx_bps: 0 })]
    expect(metricTiles({ current: history[1] }, history).find((t) => t.key === 'net')?.max).toBe(1)
    const busy = [sample(1, { net_rx_bps: 100, net_tx_bps: 50 }), sample(2, { net_rx_bps: 300, net_tx_bps: 100 })]
    const net = metricTiles({ current: busy[1] }, busy).find((t) => t.key === 'net')!
    expect(net.series).toEqual([150, 400])
    expect(net.max).toBe(400)
  })
})

describe('sparklines and addresses', () => {
  it('spreads the series over 72 × 18 with the maximum at the top, clamped', () => {
    expect(sparklinePoints([5], 100)).toEqual([])
    expect(sparklinePoints([0, 50, 100, 150], 100)).toEqual([0, 18, 24, 9, 48, 0, 72, 0])
    // A series longer than the line's pixels: one point a pixel, each the highest of its run.
    const long = Array.from({ length: 360 }, (_, i) => (i === 200 ? 100 : 0))
    const points = sparklinePoints(long, 100)
    expect(points.length).toBe(73 * 2)
    const ys = points.filter((_, i) => i % 2 === 1)
    expect(ys.filter((y) => y === 0)).toHaveLength(1)
    expect(points.slice(0, 2)).toEqual([0, 18])
    expect(points.slice(-2)).toEqual([72, 18])
  })
  it('brackets IPv6 literals', () => {
    expect(joinHostPort('10.0.0.5', 9179)).toBe('10.0.0.5:9179')
    expect(joinHostPort('fe80::1', 9179)).toBe('[fe80::1]:9179')
    expect(joinHostPort('[::1]', 1)).toBe('[::1]:1')
  })
})

describe('the tunnel question', () => {
  const peer = (name: string, peerAddress: string, connected = true) => ({ name, peerAddress, connected })
  it('counts every node and names the peers that would be cut off', () => {
    const on = tunnelQuestion(true, [peer('a', 'tunnel:x')])
    expect(on.title).toBe('Enable Zuvo Tunnel for the whole cluster?')
    expect(on.message).toContain('on all 2 nodes')
    expect(on.message).not.toContain('Warning')
    const off = tunnelQuestion(false, [peer('a', 'tunnel:x'), peer('b', 'tunnel:y'), peer('c', '10.0.0.3:9179'), peer('d', 'tunnel:z', false)])
    expect(off.confirmLabel).toBe('Disable + restart all')
    expect(off.message).toContain('Warning: 2 nodes are currently linked over the tunnel (a, b). Without a working direct route they will')
    expect(tunnelQuestion(false, [peer('a', 'tunnel:x')]).message).toContain('Warning: 1 node is currently linked over the tunnel (a). Without a working direct route it will')
  })
})
