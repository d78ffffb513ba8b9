// A chunked download of a large file by the desktop app from the fake daemon on loopback, beside
// the same chunks read by a bare WebSocket client in the same run; and the app's memory (PSS of
// the app process) just before the download beside its peak during it.
// Run under a display and a session bus, e.g.:
//   dbus-run-session -- xvfb-run -a node bench/app_download_bench.mjs --app <zuvo-app-automation> [--mib 512]
import { mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { parseArgs } from 'node:util'
import { createRequire } from 'node:module'
import { appEnv, createDriver, sleep, until } from '../zuvo-app/tests/real-app/driver.mjs'
import { startDaemon } from '../zuvo-app/tests/real-app/daemon.mjs'
import { pssKiB } from './proc.mjs'

const { values } = parseArgs({ options: { app: { type: 'string' }, mib: { type: 'string', default: '512' } } })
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

const driver = createDriver({ env: appEnv(home), artifacts: home, log: quiet })
const { click, type, text, invoke } = driver
try {
  const bare = await bareClient()
  await driver.open(values.app, [])
  await click('[data-nav="connect"]')
  await click('#new-profile')
  await type('#profile-form input[name="name"]', 'bench')
  await type('#profile-form input[name="addresses"]', daemon.address)
  await type('#profile-form input[name="token"]', 't')
  await click('#save-profile')
  await click('[data-profile="bench"] .connect-profile')
  await until('connected', async () => (await text('#conn-status')).startsWith('bench'))
  const app = driver.driverPid // the driver's tree holds the app; the app is its child
  const { readdirSync, readFileSync } = await import('node:fs')
  const appPid = readdirSync('/proc').filter((e) => /^\d+$/.test(e)).find((e) => {
    try { return readFileSync(`/proc/${e}/cmdline`, 'utf8').startsWith(values.app) } catch { return false }
  })
  await sleep(2000)
  const before = pssKiB([Number(appPid)])
  let peak = before
  const target = join(home, 'big.bin')
  const sampler = setInterval(() => { peak = Math.max(peak, pssKiB([Number(appPid)])) }, 50)
  const t0 = performance.now()
  const r = await invoke('fs_download_to_path', { srcPath: '/big', destPath: target })
  const seconds = (performance.now() - t0) / 1000
  clearInterval(sampler)
  if (r[0] !== 'ok') throw new Error(`download failed: ${r[1]}`)
  const size = statSync(target).size
  const mib = (b) => (b / 1048576).toFixed(1)
  console.log(`file ${mib(total)} MiB; app wrote ${mib(size)} MiB (driver pid ${app}, app pid ${appPid})`)
  console.log(`app download: ${seconds.toFixed(2)} s, ${(total / 1048576 / seconds).toFixed(1)} MiB/s`)
  console.log(`bare client:  ${bare.seconds.toFixed(2)} s, ${(bare.received / 1048576 / bare.seconds).toFixed(1)} MiB/s`)
  console.log(`ratio app/bare throughput: ${(bare.seconds / seconds).toFixed(2)}`)
  console.log(`app PSS before ${mib(before * 1024)} MiB, peak during ${mib(peak * 1024)} MiB, growth ${mib((peak - before) * 1024)} MiB`)
} finally {
  await driver.close()
  daemon.stop()
  rmSync(home, { recursive: true, force: true })
}
