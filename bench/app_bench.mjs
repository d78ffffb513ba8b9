// Whole-process figures of the desktop app beside a bare WebKitGTK window showing a static
// page, started in turn: start-up to the first paint (the first frame after the page loaded,
// still blank), to the first content (the first view on the screen) and to the fully drawn
// view, as each program logs them; and memory as the sum of the proportional set size (PSS) of
// the program and its WebKit processes. Run under a display, e.g.
//   dbus-run-session -- xvfb-run -a node bench/app_bench.mjs --app <zuvo-app> --bare <bare_webkit>
// With --before <an older zuvo-app> that build starts in the same turns, for a before and after.
import { spawn } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs'
import { descendants, pssKiB } from './proc.mjs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { parseArgs } from 'node:util'

const { values } = parseArgs({
  options: { app: { type: 'string' }, bare: { type: 'string' }, before: { type: 'string' }, runs: { type: 'string', default: '5' } },
})
const runs = Number(values.runs)
const MARKS = ['first paint', 'first content', 'fully drawn']
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// One start: wall time from spawn until each start-up line, the program's own figures, and
// the memory of its process tree once it has settled.
async function once(kind) {
  const home = mkdtempSync(join(tmpdir(), 'zuvo-app-bench-'))
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config') }
  const t0 = performance.now()
  const program = { app: values.app, before: values.before, bare: values.bare }[kind]
  const child = spawn(program, [], { env, stdio: ['ignore', 'pipe', 'ignore'] })
  let out = ''
  child.stdout.on('data', (d) => { out += d })
  const logDir = join(home, 'data', 'zuvo')
  const own = {}
  const wall = {}
  while (MARKS.some((k) => own[k] === undefined)) {
    if (performance.now() - t0 > 30000) throw new Error(`${kind}: no ${MARKS.filter((k) => own[k] === undefined)} within 30 s`)
    let text = out
    if (kind !== 'bare' && existsSync(logDir))
      for (const f of readdirSync(logDir)) text += readFileSync(join(logDir, f), 'utf8')
    for (const k of MARKS) {
      const m = new RegExp(`${k} (\\d+) ms after start`).exec(text)
      if (m && own[k] === undefined) {
        own[k] = Number(m[1])
        wall[k] = performance.now() - t0
      }
    }
    await sleep(5)
  }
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
const kinds = values.before ? ['bare', 'before', 'app'] : ['bare', 'app']
const results = Object.fromEntries(kinds.map((k) => [k, []]))
await once('bare') // warm the file cache for every program
if (values.before) await once('before')
await once('app')
for (let i = 0; i < runs; i++) {
  for (const k of kinds) results[k].push(await once(k))
  const line = (r) => MARKS.map((k) => r.own[k]).join('/')
  console.log(`run ${i + 1}: ${kinds.map((k) => `${k} ${line(results[k][i])} ms`).join(', ')} (${MARKS.join('/')})`)
}
const row = (name, f, unit) => {
  const b = median(results.bare.map(f))
  const figures = kinds.filter((k) => k !== 'bare').map((k) => {
    const a = median(results[k].map(f))
    return `${k} ${a.toFixed(0).padStart(7)} ${unit} (ratio ${(a / b).toFixed(2)})`
  })
  console.log(`${name.padEnd(34)} ${figures.join('   ')}   bare ${b.toFixed(0).padStart(7)} ${unit}`)
}
console.log(`median of ${runs} starts each`)
for (const k of MARKS) {
  row(`start-up to ${k} (spawn)`, (r) => r.wall[k], 'ms')
  row(`start-up to ${k} (own)`, (r) => r.own[k], 'ms')
}
row('memory, PSS of the process tree', (r) => r.pss / 1024, 'MiB')
console.log(`processes: ${kinds.map((k) => `${k} ${results[k][0].processes}`).join(', ')}`)
