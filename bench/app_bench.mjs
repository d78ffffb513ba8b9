// Whole-process figures of the desktop app beside a bare WebKitGTK window showing a static
// page, from one run: start-up to the first paint, and memory as the sum of the proportional
// set size (PSS) of the program and its WebKit processes. Run under a display, e.g.
//   dbus-run-session -- xvfb-run -a node bench/app_bench.mjs --app <zuvo-app> --bare <bare_webkit>
import { spawn } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs'
import { descendants, pssKiB } from './proc.mjs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { parseArgs } from 'node:util'

const { values } = parseArgs({
  options: { app: { type: 'string' }, bare: { type: 'string' }, runs: { type: 'string', default: '5' } },
})
const runs = Number(values.runs)
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// One start: wall time from spawn until the first-paint line, the program's own figure, and
// the memory of its process tree once it has settled.
async function once(kind) {
  const home = mkdtempSync(join(tmpdir(), 'zuvo-app-bench-'))
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config') }
  const t0 = performance.now()
  const child = spawn(kind === 'app' ? values.app : values.bare, [], { env, stdio: ['ignore', 'pipe', 'ignore'] })
  let out = ''
  child.stdout.on('data', (d) => { out += d })
  const logDir = join(home, 'data', 'zuvo')
  let own = null
  while (own === null) {
    if (performance.now() - t0 > 30000) throw new Error(`${kind}: no first paint within 30 s`)
    let text = out
    if (kind === 'app' && existsSync(logDir))
      for (const f of readdirSync(logDir)) text += readFileSync(join(logDir, f), 'utf8')
    const m = /first paint (\d+) ms after start/.exec(text)
    if (m) own = Number(m[1])
    else await sleep(5)
  }
  const wall = performance.now() - t0
  await sleep(1500)
  const pids = descendants(child.pid)
  const pss = pssKiB(pids)
  for (const pid of pids.reverse()) try { process.kill(pid, 'SIGTERM') } catch {}
  await new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)))
  await sleep(200)
  rmSync(home, { recursive: true, force: true })
  return { wall, own, pss, processes: pids.length }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const results = { app: [], bare: [] }
await once('bare') // warm the file cache for both
for (let i = 0; i < runs; i++) {
  results.bare.push(await once('bare'))
  results.app.push(await once('app'))
}
const row = (name, f, unit) => {
  const a = median(results.app.map(f))
  const b = median(results.bare.map(f))
  console.log(`${name.padEnd(34)} app ${a.toFixed(0).padStart(7)} ${unit}   bare ${b.toFixed(0).padStart(7)} ${unit}   ratio ${(a / b).toFixed(2)}`)
}
console.log(`median of ${runs} starts each`)
row('start-up to first paint (spawn)', (r) => r.wall, 'ms')
row('start-up to first paint (own)', (r) => r.own, 'ms')
row('memory, PSS of the process tree', (r) => r.pss / 1024, 'MiB')
console.log(`processes: app ${results.app[0].processes}, bare ${results.bare[0].processes}`)
