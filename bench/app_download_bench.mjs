// A chunked download of a large file by the desktop app from the fake daemon on loopback, beside
// the same chunks read by a bare WebSocket client in the same run; and the app's memory (PSS of
// the app process) just before each download beside its peak during it, in --runs runs, each
// in an app of its own.
// Run under a display and a session bus, e.g.:
//   dbus-run-session -- xvfb-run -a node bench/app_download_bench.mjs --app <zuvo-app-automation> [--mib 512]
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs'
import { loadavg, tmpdir } from 'node:os'
import { join } from 'node:path'
import { parseArgs } from 'node:util'
import { createRequire } from 'node:module'
import { appEnv, createDriver, sleep, until } from '../zuvo-app/tests/real-app/driver.mjs'
import { startDaemon } from '../zuvo-app/tests/real-app/daemon.mjs'
import { descendants, pssKiB } from './proc.mjs'

const { values } = parseArgs({ options: { app: { type: 'string' }, mib: { type: 'string', default: '512' }, runs: { type: 'string', default: '5' } } })
const runs = Number(values.runs)
const CHUNK = 8 * 1024 * 1024
const total = Number(values.mib) * 1024 * 1024
const chunks = Math.ceil(total / CHUNK)
const home = mkdtempSync(join(tmpdir(), 'zuvo-app-download-bench-'))
const quiet = () => {}
const NODE = '5e55a0a1-0000-4000-8000-0000000000b1'
const data = Buffer.alloc(CHUNK, 0x5a).toString('base64')
const chunk = (eof) => `{"type":"fs_chunk","request_id":"{{request_id}}","node_id":"${NODE}","data":"${data}",` +
  `"offset":{{offset}},"total_size":${total},"eof":${eof}}`
const rules = [
  { on: 'auth', reply: [{ send: { type: 'auth_result', success: true, daemon_version: '1.15.3', node_name: 'bench', connection_id: 'c' } }] },
  { on: 'list_sessions', reply: [{ send: { type: 'session_list', sessions: [] } }] },
]
// Every chunk holds the same bytes; the last one ends the file.
rules.push({ on: { type: 'fs_read_chunk', offset: (chunks - 1) * CHUNK }, reply: [{ send: chunk(true) }] })
rules.push({ on: 'fs_read_chunk', reply: [{ send: chunk(false) }] })

const dir = join(home, 'daemon')
mkdirSync(dir)
const daemon = await startDaemon(dir, { deadline_ms: 3600000, default: [], ignore: [{}], rules }, quiet)

// The anchor: the same requests one after another from a bare WebSocket client.
const require = createRequire(join(process.cwd(), 'testing', 'fake-daemon', 'package.json'))
const WebSocket = require('ws')
async function bareClient() {
  const ws = new WebSocket(`ws://${daemon.address}/ws`)
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject) })
  ws.send(JSON.stringify({ type: 'auth', token: 't' }))
  await new Promise((resolve) => ws.once('message', resolve))
  const t0 = performance.now()
  let received = 0
  for (let i = 0; i < chunks; i++) {
    const reply = new Promise((resolve) => ws.once('message', resolve))
    ws.send(JSON.stringify({ type: 'fs_read_chunk', request_id: `r${i}`, path: '/big', offset: i * CHUNK, len: CHUNK, node_id: null }))
    const m = JSON.parse(String(await reply))
    received += Buffer.from(m.data, 'base64').length
  }
  const seconds = (performance.now() - t0) / 1000
  ws.close()
  return { seconds, received }
}

const mib = (b) => (b / 1048576).toFixed(1)
const results = []
// Each run in an app of its own (memory the allocator keeps after one download would hide the
// next one's growth), the bare client just before it, so both see the same load.
let driver = null
try {
  for (let run = 0; run < runs; run++) {
    const bare = await bareClient()
    const runHome = join(home, `run-${run}`)
    mkdirSync(runHome)
    driver = createDriver({ env: appEnv(runHome), artifacts: home, log: quiet })
    const { invoke } = driver
    await driver.open(values.app, [])
    await driver.connectProfile('bench', daemon.address, 't')
    // The app is the driver's child (its WebKit processes are the app's children): taken from
    // the driver's own descendants, never from another run's processes on the same machine.
    const appPid = descendants(driver.driverPid).find((p) => {
      try { return readFileSync(`/proc/${p}/cmdline`, 'utf8').startsWith(values.app) } catch { return false }
    })
    if (!appPid) throw new Error('the app is not among the driver\'s processes')
    // The path the download writes must be one the user picked: the automation build answers
    // the save dialog the page asks for with it.
    const target = join(runHome, 'big.bin')
    await invoke('plugin:test|answer_dialogs', { answers: [target] })
    const picked = await invoke('plugin:dialog|save', { options: { defaultPath: 'big.bin' } })
    if (picked[0] !== 'ok' || picked[1] !== target) throw new Error(`the save dialog answered ${JSON.stringify(picked)}`)
    await sleep(2000)
    const before = pssKiB([appPid])
    let peak = before
    // Sampled every 20 ms: an 8 MiB chunk passes through the app in a few tens of ms.
    const sampler = setInterval(() => { peak = Math.max(peak, pssKiB([appPid])) }, 20)
    const t0 = performance.now()
    const r = await invoke('fs_download_to_path', { srcPath: '/big', destPath: target })
    const seconds = (performance.now() - t0) / 1000
    clearInterval(sampler)
    if (r[0] !== 'ok') throw new Error(`download failed: ${r[1]}`)
    const size = statSync(target).size
    if (size !== total) throw new Error(`the app wrote ${size} bytes of ${total}`)
    rmSync(target)
    results.push({ seconds, bare, before, peak, appPid, driverPid: driver.driverPid })
    console.error(`run ${run}: app ${seconds.toFixed(2)} s, bare ${bare.seconds.toFixed(2)} s, growth ${mib((peak - before) * 1024)} MiB`)
    await driver.close()
    driver = null
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
  const appS = median(results.map((x) => x.seconds))
  const bareS = median(results.map((x) => x.bare.seconds))
  const growth = results.map((x) => (x.peak - x.before) * 1024)
  console.log(`file ${mib(total)} MiB in ${CHUNK / 1048576} MiB chunks, ${runs} runs, each in an app of its own (pid ${results.map((x) => `${x.appPid} of driver ${x.driverPid}`).join(', ')}); load average ${loadavg().map((x) => x.toFixed(2)).join(' ')}`)
  console.log(`app download: median ${appS.toFixed(2)} s, ${(total / 1048576 / appS).toFixed(1)} MiB/s   (runs: ${results.map((x) => x.seconds.toFixed(2)).join(', ')} s)`)
  console.log(`bare client:  median ${bareS.toFixed(2)} s, ${(total / 1048576 / bareS).toFixed(1)} MiB/s   (runs: ${results.map((x) => x.bare.seconds.toFixed(2)).join(', ')} s)`)
  console.log(`ratio app/bare throughput: ${(bareS / appS).toFixed(2)}`)
  console.log(`app PSS before each run ${results.map((x) => mib(x.before * 1024)).join(', ')} MiB; growth to the peak during it ${growth.map(mib).join(', ')} MiB (largest ${mib(Math.max(...growth))} MiB; aim: below 64 MiB in every run)`)
} finally {
  await driver?.close()
  daemon.stop()
  rmSync(home, { recursive: true, force: true })
}
