// The cluster view under a steady stream of metrics: a 50-node cluster whose status (one
// metrics sample per node) arrives every second, for --seconds each phase (default 300), in the
// desktop app against the fake daemon. Four phases in the same run, alternating (settings,
// cluster, settings, cluster), the same samples in all:
//   - anchor: the app shows another view (Settings) while the cluster store takes the samples;
//   - cluster: the app shows the cluster view, 50 cards with tiles and sparklines.
// Before the first phase, --warmup statuses (default 400, more than a node's history holds) arrive
// 40 ms apart, so that both phases find every node's history full: a history that is still
// filling costs less per sample than a full one, which drops its oldest sample for each new one.
// For each phase: the app's share of a core (user + system time of the app and its WebKit
// processes, the driver's descendants, over the phase) and its memory (PSS) every 10 s; the growth after the first minute.
// Run under a display and a session bus, e.g. (make bench-app-cluster):
//   dbus-run-session -- xvfb-run -a node bench/app_cluster_bench.mjs --app <zuvo-app-automation>
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir, loadavg } from 'node:os'
import { join } from 'node:path'
import { parseArgs } from 'node:util'
import { appEnv, createDriver, sleep, until } from '../zuvo-app/tests/real-app/driver.mjs'
import { startDaemon } from '../zuvo-app/tests/real-app/daemon.mjs'
import { clusterStatus } from '../testing/fake-daemon/cluster.mjs'
import { descendants, loggedCrashes, paintingWorkers, pssKiB, webProcessEnds } from './proc.mjs'

const { values } = parseArgs({ options: { app: { type: 'string' }, seconds: { type: 'string', default: '300' }, nodes: { type: 'string', default: '50' }, warmup: { type: 'string', default: '400' } } })
const SECONDS = Number(values.seconds)
const NODES = Number(values.nodes)
const home = mkdtempSync(join(tmpdir(), 'zuvo-app-cluster-bench-'))
const quiet = () => {}
// The app's log lines telling that its page's web process ended (a crash) and was loaded again.
const crashes = []
const appLog = webProcessEnds(crashes)
const TICK = 100 // clock ticks per second of /proc/<pid>/stat on Linux

let t = 0
const scenario = {
  deadline_ms: 3600000, default: [], ignore: [{}],
  rules: [
    { on: 'auth', reply: [{ send: { type: 'auth_result', success: true, daemon_version: '1.15.3', connection_id: 'bench' } }, { send: clusterStatus(NODES, 0) }] },
  ],
}

mkdirSync(join(home, 'daemon'))
const daemon = await startDaemon(join(home, 'daemon'), scenario, quiet)
const env = appEnv(home)
if (process.env.WEBKIT_DISABLE_DMABUF_RENDERER === undefined) delete env.WEBKIT_DISABLE_DMABUF_RENDERER
const app = createDriver({ env, artifacts: home, log: appLog })
await app.open(values.app, [])
await app.connectProfile('bench', daemon.address, 'tok')

const pids = () => descendants(app.driverPid).slice(1)
// User + system clock ticks of the app's processes, by process name (the UI process, WebKit's
// web and network processes), so a phase's cost can be told apart by where it is spent.
function ticksByName() {
  const by = new Map()
  for (const pid of pids()) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'))
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
      by.set(name, (by.get(name) ?? 0) + Number(f[11]) + Number(f[12])) // utime, stime
    } catch {}
  }
  return by
}
const total = (by) => [...by.values()].reduce((a, b) => a + b, 0)

// One phase: a status every second for SECONDS; answers the share of a core and the PSS series.
async function phase(name) {
  const memory = []
  const startTicks = ticksByName()
  const start = Date.now()
  for (let s = 1; s <= SECONDS; s++) {
    await daemon.command({ push: clusterStatus(NODES, ++t) })
    if (s % 10 === 0) memory.push(pssKiB(pids()) / 1024)
    const wait = start + s * 1000 - Date.now()
    if (wait > 0) await sleep(wait)
  }
  const endTicks = ticksByName()
  const seconds = (Date.now() - start) / 1000
  const share = (total(endTicks) - total(startTicks)) / TICK / seconds
  const byProcess = [...endTicks].map(([n, v]) => `${n} ${(((v - (startTicks.get(n) ?? 0)) / TICK / seconds) * 100).toFixed(1)}%`).join(', ')
  const afterMinute = memory[Math.min(5, memory.length - 1)]
  const web = [...endTicks].filter(([n]) => n.startsWith('WebKitWebProces')).reduce((a, [n, v]) => a + v - (startTicks.get(n) ?? 0), 0) / TICK / seconds
  return { name, share, web, byProcess, memory, growth: memory.at(-1) - afterMinute }
}

// The settings view (the anchor) and the cluster view with every card on the page, in
// alternating phases (settings, cluster, settings, cluster), so that both see the same load;
// each view's figure is the mean of its phases.
const showSettings = async () => {
  await app.click('[data-nav="settings"]')
  await until('settings', () => app.exec('return !!document.querySelector("[data-route=settings]")'))
}
const showCluster = async () => {
  await app.click('[data-nav="cluster"]')
  await until('every card', async () => (await app.exec('return document.querySelectorAll("article.node-card").length')) === NODES, 30000)
}
await showSettings()
for (let i = 0; i < Number(values.warmup); i++) {
  await daemon.command({ push: clusterStatus(NODES, ++t) })
  await sleep(40)
}
await sleep(5000)
const phases = []
for (const [k, view] of ['settings', 'cluster', 'settings', 'cluster'].entries()) {
  await (view === 'settings' ? showSettings() : showCluster())
  await sleep(2000)
  phases.push({ view, ...(await phase(`${view} view, phase ${k + 1}`)) })
}
const workers = paintingWorkers(pids())
const fileCrashes = loggedCrashes(home)

const fmt = (x, d = 1) => x.toFixed(d)
const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length
console.log(`cluster view benchmark: ${NODES} nodes, one status a second, ${SECONDS} s per phase, phases alternating; load average ${loadavg().map((x) => fmt(x, 2)).join(' ')}`)
for (const p of phases) {
  console.log(`${p.name}: ${fmt(p.share * 100)}% of a core (${p.byProcess}); PSS MiB every 10 s: ${p.memory.map((m) => fmt(m, 0)).join(' ')}; growth after the first minute ${fmt(p.growth)} MiB`)
}
console.log(`the web process paints with: ${workers}; it ended ${Math.max(crashes.length, fileCrashes.length)} times${crashes.length + fileCrashes.length ? `: ${[...crashes, ...fileCrashes].join(' | ')}` : ''}`)
const of = (view, key) => mean(phases.filter((p) => p.view === view).map((p) => p[key]))
// By process: the share of the web process (where the page's work is) on its own too.
const webShare = (view) => mean(phases.filter((p) => p.view === view).map((p) => p.web))
console.log(`cluster / settings share of a core, the app's processes: ${fmt(of('cluster', 'share') / of('settings', 'share'), 2)}x (aim <= 2x); web process alone ${fmt(webShare('cluster') / webShare('settings'), 2)}x; growth ${fmt(of('cluster', 'growth'))} MiB vs ${fmt(of('settings', 'growth'))} MiB (aim: no more than the anchor's)`)

await app.close()
daemon.stop()
rmSync(home, { recursive: true, force: true })
