// Memory of the desktop app across reconnects: the app shows 20 idle sessions from the fake
// daemon on loopback, the daemon drops the connection again and again (the app connects again
// and resumes every screen), and after every few drops the bench takes the private memory of
// the app and its WebKit processes beside what the page keeps: screens, output streams, title
// trackers, listeners on the bridge, live timers, DOM nodes and the sizes of the stores' maps,
// sets, lists and records. Whatever grows with the drops shows as a count that climbs.
// Run under a display and a session bus, e.g.
//   dbus-run-session -- xvfb-run -a node bench/app_reconnect_bench.mjs --app <zuvo-app-automation>
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { parseArgs } from 'node:util'
import { appEnv, createDriver, sleep, until } from '../zuvo-app/tests/real-app/driver.mjs'
import { startDaemon } from '../zuvo-app/tests/real-app/daemon.mjs'
import { descendants, privateKiB, pssPartsKiB } from './proc.mjs'

const { values } = parseArgs({
  options: {
    app: { type: 'string' },
    drops: { type: 'string', default: '200' },
    // Figures are taken after every this many drops.
    every: { type: 'string', default: '20' },
  },
})
const drops = Number(values.drops)
const every = Number(values.every)
const home = mkdtempSync(join(tmpdir(), 'zuvo-app-reconnect-bench-'))
const quiet = () => {}

const CONNECTION_ID = 'conn-bench'
const SESSIONS = Array.from({ length: 20 }, (_, i) => `5e55b600-0000-4000-8000-${String(i).padStart(12, '0')}`)
const info = (sid, name) => ({
  id: sid, name, mode: 'pty', working_dir: '/srv/bench', created_at: '2026-12-01T10:00:00Z',
  last_active: '2026-12-01T10:00:00Z', attached_clients: 0, kind: { type: 'shell', command: 'bash', args: null },
  claimed_by: 'bench', claim_id: CONNECTION_ID,
})
// A short history (a screen and a half of lines), the last line naming the session.
const history = (sid) => [...Array.from({ length: 40 }, (_, n) => `history ${n} of ${sid}`), `end of ${sid}`]
const CLUSTER_STATUS = { type: 'cluster_status', cluster: { node_id: '5e55b0de-0000-4000-8000-000000000001', display_name: 'bench', peers: [] } }
const scenario = {
  deadline_ms: 3600000,
  default: [],
  ignore: [{}],
  histories: Object.fromEntries(SESSIONS.map((s) => [s, { lines: history(s) }])),
  rules: [
    // The cluster status makes the connection's stored records (the layouts) readable.
    { on: 'auth', reply: [{ send: { type: 'auth_result', success: true, daemon_version: '1.15.3', connection_id: CONNECTION_ID } }, { send: CLUSTER_STATUS }] },
    { on: 'cluster_status', reply: [{ send: CLUSTER_STATUS }] },
    { on: 'list_sessions', reply: [{ send: { type: 'session_list', sessions: SESSIONS.map((s, i) => info(s, `idle-${i}`)) } }] },
    { on: 'get_session_history', reply: ['history'] },
    { on: 'get_session_history_page', reply: ['history'] },
    { on: 'resize_pty', reply: [
      { send: '{"type":"pty_resize_boundary","session_id":"{{session_id}}","seq":0,"cols":{{cols}},"rows":{{rows}},"request_id":"{{request_id}}"}' },
      { send: '{"type":"pty_resize_result","session_id":"{{session_id}}","request_id":"{{request_id}}","status":"applied","cols":{{cols}},"rows":{{rows}}}' }] },
  ],
}
// The 20 sessions on the screen: 4 columns of 5 panes.
const column = (c) => ({ type: 'split', id: `col-${c}`, dir: 'v', sizes: [20, 20, 20, 20, 20],
  children: SESSIONS.slice(c * 5, c * 5 + 5).map((s, r) => ({ type: 'leaf', id: `pane-${c}-${r}`, sessionId: s, editor: false, priorSessionId: null })) })
const layout = { layouts: { grid: { tree: { type: 'split', id: 'grid', dir: 'h', sizes: [25, 25, 25, 25], children: [0, 1, 2, 3].map(column) }, focusedPaneId: 'pane-0-0' } },
  activeLayoutId: 'grid', layoutColors: {} }

mkdirSync(join(home, 'daemon'))
const daemon = await startDaemon(join(home, 'daemon'), scenario, quiet)
// The environment a user's start gives the app (the tests' DMA-BUF setting left out).
const env = appEnv(home)
if (process.env.WEBKIT_DISABLE_DMABUF_RENDERER === undefined) delete env.WEBKIT_DISABLE_DMABUF_RENDERER
const app = createDriver({ env, artifacts: home, log: quiet })
await app.open(values.app, [])
await app.invoke('save_profile', { profile: { name: 'bench', addresses: [daemon.address], nodes: [], token: 'tok-bench', use_tls: false, is_default: true, updated_at: Date.now() } })
await app.exec('localStorage.setItem("zuvo:session-layouts:bench", arguments[0]); location.reload()', [JSON.stringify(layout)])
await sleep(500)
await until('the page', () => app.exec('return document.readyState === "complete" && document.documentElement.dataset.ready === "1"'), 30000)
const connected = async () => (await app.text('#conn-status').catch(() => '')).startsWith('bench')
await until('connected', connected, 30000)
await app.click('[data-nav="workspace"]')
const allShown = () => app.exec(`return arguments[0].every((s) =>
  document.querySelector('.terminal-panel[data-session="' + s + '"] .xterm-rows')?.textContent.includes('end of ' + s))`, [SESSIONS])
await until('20 screens with their history', allShown, 120000)

// Live timers from here on: the page's timer functions wrapped, a timeout counted until it ran
// or was cleared, an interval until it was cleared.
await app.exec(`const live = new Map(); window.__benchTimers = live;
  const st = window.setTimeout, ct = window.clearTimeout, si = window.setInterval, ci = window.clearInterval;
  window.setTimeout = (fn, ms, ...a) => { const id = st((...b) => { live.delete(id); return typeof fn === 'function' ? fn(...b) : undefined }, ms, ...a); live.set(id, 'timeout'); return id };
  window.clearTimeout = (id) => { live.delete(id); return ct(id) };
  window.setInterval = (...a) => { const id = si(...a); live.set(id, 'interval'); return id };
  window.clearInterval = (id) => { live.delete(id); return ci(id) };`)

// What the page keeps, by name: the screens, the listeners on the bridge by event, live timers,
// DOM nodes, and the size of every map, set, list and record held by a store.
const PAGE_COUNTS = `const out = {};
  const reg = window.__zuvoScreens; out['screens'] = reg.screens?.size ?? -1;
  const byName = window.__zuvoBridge.listeners?.byName;
  if (byName) for (const [name, set] of byName) out['listeners ' + name] = set.size;
  let timeouts = 0, intervals = 0; for (const k of window.__benchTimers.values()) k === 'interval' ? intervals++ : timeouts++;
  out['timers: timeouts'] = timeouts; out['timers: intervals'] = intervals;
  out['DOM nodes'] = document.getElementsByTagName('*').length;
  const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
  const size = (v) => v instanceof Map || v instanceof Set ? v.size : Array.isArray(v) ? v.length : null;
  for (const [id, store] of pinia._s) for (const key of Object.keys(store)) {
    if (key.startsWith('$') || key.startsWith('_')) continue;
    let v; try { v = store[key] } catch { continue }
    if (typeof v === 'function' || v === null || typeof v !== 'object') continue;
    const n = size(v) ?? (Object.getPrototypeOf(v) === Object.prototype ? Object.keys(v).length : null);
    if (n !== null) out[id + '.' + key] = n;
  }
  const streams = pinia._s.get('sessions')?.streams;
  if (streams) { let ring = 0, buf = 0; for (const s of streams.values()) { ring += s.ring.size; buf += s.buffer.length } out['stream ring frames'] = ring; out['stream buffer chunks'] = buf }
  return out`
const pids = () => descendants(app.driverPid).slice(1)
// Private memory (MiB) by program name and in all, beside the anonymous part in all (private
// memory counts a library page only while no other process maps it, so it moves with what else
// runs on the machine; anonymous memory does not): the median of three looks a second apart.
async function privateNow() {
  const looks = []
  for (let i = 0; i < 3; i++) {
    const by = {}
    let anon = 0
    for (const pid of pids()) {
      let name = '?'
      try { name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim() } catch {}
      by[name] = (by[name] ?? 0) + privateKiB([pid]) / 1024
      anon += pssPartsKiB(pid).anon / 1024
    }
    looks.push({ total: Object.values(by).reduce((a, b) => a + b, 0), anon, by })
    if (i < 2) await sleep(1000)
  }
  return looks.sort((a, b) => a.total - b.total)[1]
}

// One quick drop: the daemon closes the connection; the app connects again and every screen
// subscribes anew.
async function drop() {
  const auths = daemon.requests('auth').length
  const subs = daemon.requests('subscribe_output').length
  await daemon.command({ drop: true })
  await until('a new connection', async () => daemon.requests('auth').length > auths && (await connected()), 60000)
  await until('the screens subscribed again', () => daemon.requests('subscribe_output').length >= subs + SESSIONS.length, 60000)
  await sleep(300)
}

const samples = []
const sample = async (n) => {
  await sleep(3000)
  samples.push({ drops: n, mem: await privateNow(), page: await app.exec(PAGE_COUNTS) })
  const s = samples.at(-1)
  console.error(`after ${n} drops: private ${s.mem.total.toFixed(1)} MiB`)
}
await sample(0)
for (let n = 1; n <= drops; n++) {
  await drop()
  if (n % every === 0) await sample(n)
}
if (!(await allShown())) console.log('NOTE: not every screen shows its history after the drops')
await app.close()
daemon.stop()
rmSync(home, { recursive: true, force: true, maxRetries: 5 })

console.log(`memory across reconnects: 20 idle sessions on the screen, ${drops} quick drops, figures after every ${every}:`)
const names = Object.keys(samples[0].mem.by)
for (const s of samples) {
  console.log(`  after ${String(s.drops).padStart(4)} drops  private ${s.mem.total.toFixed(1)} MiB, anonymous ${s.mem.anon.toFixed(1)} MiB  (${names.map((k) => `${k} ${(s.mem.by[k] ?? 0).toFixed(1)}`).join(', ')})`)
}
// The page's counts: those that changed once present (a store made late is no growth), each
// with its values in order; the others summed up.
const keys = [...new Set(samples.flatMap((s) => Object.keys(s.page)))]
const changed = keys.filter((k) => new Set(samples.map((s) => s.page[k]).filter((v) => v !== undefined)).size > 1)
const last = samples.at(-1).page
const listeners = (page) => Object.entries(page).filter(([k]) => k.startsWith('listeners ')).reduce((n, [, v]) => n + v, 0)
console.log(`  ${keys.length - changed.length} page counts stayed the same, among them: screens ${last.screens}, sessions.streams ${last['sessions.streams']}, listeners on the bridge ${listeners(last)} (${keys.filter((k) => k.startsWith('listeners ')).length} events), DOM nodes ${last['DOM nodes']}`)
for (const k of changed) console.log(`  page count that moved: ${k}: ${samples.map((s) => s.page[k] ?? '-').join(' ')}`)
const from = samples.find((s) => s.drops >= every) ?? samples[0]
const to = samples.at(-1)
// A heap that settles rises to a level and swings about it; what leaks keeps rising.
const later = samples.filter((s) => s.drops >= from.drops)
const range = (key) => `${Math.min(...later.map((s) => s.mem[key])).toFixed(1)}-${Math.max(...later.map((s) => s.mem[key])).toFixed(1)} MiB`
console.log(`  from ${from.drops} drops on: private ${range('total')}, anonymous ${range('anon')}`)
console.log(`  drops ${from.drops} to ${to.drops}: private ${from.mem.total.toFixed(1)} -> ${to.mem.total.toFixed(1)} MiB, ${((to.mem.total / from.mem.total - 1) * 100).toFixed(1)} % (aim within 5 %), anonymous ${from.mem.anon.toFixed(1)} -> ${to.mem.anon.toFixed(1)} MiB, ${((to.mem.anon / from.mem.anon - 1) * 100).toFixed(1)} %; ${names.map((k) => `${k} ${((to.mem.by[k] ?? 0) - (from.mem.by[k] ?? 0)).toFixed(1)} MiB`).join(', ')}`)
