// Terminal figures of the desktop app against the fake daemon on loopback, each beside its
// anchor in one run:
//   - attach: opening a session until its history is on the screen, 1 KiB beside 1 MiB;
//   - output: sustained output into the screen, beside bare xterm.js writing the same bytes in
//     a plain WebKitGTK browser page, each with xterm.js's DOM and WebGL renderers: the app as
//     it chooses its renderer, then (without a GPU, where it chooses the DOM renderer) once more
//     with WebGL offered anyway (ZUVO_TEST_WEBGL=1, read by the automation program only);
//   - keystroke: key press until the daemon's echo reaches the page (a round trip), beside the
//     same round trip from bare xterm.js over a plain WebSocket;
//   - memory: PSS of the app and its WebKit processes with 20 sessions on the screen, then
//     while they receive output for some minutes, beside 20 bare xterm.js screens of the same
//     sizes and scrollback fed the same history and output at the same time; with the rows the
//     screens hold and, at the end, the characters in the app's output buffers.
// The output runs say where the app's time went (taking the event batches, the emulator idle,
// the daemon paused). The anchors' plain browser gets the WebKit environment the app gives its
// own processes (WEBKIT_DISABLE_DMABUF_RENDERER, MALLOC_ARENA_MAX, CPU painting without a GPU
// render node), unless set by the caller; and the painting threads and any end of the app's
// web process are reported.
// Run under a display and a session bus, e.g. (make bench-app-sessions):
//   dbus-run-session -- xvfb-run -a node bench/app_sessions_bench.mjs --app <zuvo-app-automation>
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { parseArgs } from 'node:util'
import { appEnv, createDriver, sleep, until } from '../zuvo-app/tests/real-app/driver.mjs'
import { startDaemon } from '../zuvo-app/tests/real-app/daemon.mjs'
import { descendants, loggedCrashes, paintingWorkers, privateKiB, pssPartsKiB, webProcessEnds } from './proc.mjs'

const { values } = parseArgs({
  options: {
    app: { type: 'string' },
    runs: { type: 'string', default: '5' },
    minutes: { type: 'string', default: '3' },
    // In the memory part, the connection is dropped every this many seconds (0: never); the
    // app connects again and the screens catch up.
    'drop-every': { type: 'string', default: '0' },
    // In the buffers part, seconds each phase settles before its samples (the garbage of the
    // phase's deliveries is collected in the page's own time).
    settle: { type: 'string', default: '5' },
    // Which parts run (comma-separated): attach, output, output-webgl (the app's output runs
    // with WebGL offered), keystroke, memory, buffers (memory with full buffers), anchors.
    parts: { type: 'string', default: 'attach,output,output-webgl,keystroke,memory,buffers,anchors' },
    // Characters per write from the flow screen's writer to xterm.js (default: the app's own).
    piece: { type: 'string' },
  },
})
const parts = new Set(values.parts.split(','))
const runs = Number(values.runs)
const minutes = Number(values.minutes)
const here = dirname(fileURLToPath(import.meta.url))
const xtermDir = join(here, '..', 'zuvo-app', 'frontend', 'node_modules', '@xterm', 'xterm')
const webglDir = join(here, '..', 'zuvo-app', 'frontend', 'node_modules', '@xterm', 'addon-webgl')
const unicodeDir = join(here, '..', 'zuvo-app', 'frontend', 'node_modules', '@xterm', 'addon-unicode11')
// Characters the app's screen writer hands to xterm.js per animation frame at most, read from
// its source (an expression of numbers).
const FRAME_BUDGET = Number(eval(/FRAME_BUDGET = ([\d *]+)/.exec(readFileSync(join(here, '..', 'zuvo-app', 'frontend', 'src', 'lib', 'terminal', 'writer.ts'), 'utf8'))[1])) // eslint-disable-line no-eval
const home = mkdtempSync(join(tmpdir(), 'zuvo-app-sessions-bench-'))
const quiet = () => {}
// The app's log lines telling that its page's web process ended (a crash) and was loaded again.
const crashes = []
const appLog = webProcessEnds(crashes)

const id = (group, n) => `5e55b${group}00-0000-4000-8000-${String(n).padStart(12, '0')}`
const SMALL = Array.from({ length: runs }, (_, i) => id(1, i))
const BIG = Array.from({ length: runs }, (_, i) => id(2, i))
const FLOW = id(3, 0)
const KEY = id(4, 0)
const MEM = Array.from({ length: 20 }, (_, i) => id(5, i))
const CONNECTION_ID = 'conn-bench'
// The bound of a session's output buffer in chunks (frontend/src/lib/terminal/stream.ts).
const MAX_CHUNKS = 10000

const info = (sid, name) => ({
  id: sid, name, mode: 'pty', working_dir: '/srv/bench', created_at: '2026-12-01T10:00:00Z',
  last_active: '2026-12-01T10:00:00Z', attached_clients: 0, kind: { type: 'shell', command: 'bash', args: null },
  claimed_by: 'bench', claim_id: CONNECTION_ID,
})
// A history of about `bytes` in lines of 100 characters, the last one naming the session.
function historyLines(sid, bytes) {
  const lines = []
  for (let n = 0, size = 0; size < bytes; n++, size += 102) lines.push(`history ${String(n).padStart(8, '0')} ${'abcdefghij'.repeat(9)}`)
  lines.push(`end of ${sid}`)
  return lines
}

// The output of the throughput run: chunks of 16 KiB of coloured log lines (ASCII, so bytes
// and characters agree), the same text for the app and for bare xterm.js.
const CHUNK = 16384
const CHUNKS = 2048 // 32 MiB
const chunkSource = `(i, last, mark) => {
  let s = ''
  for (let k = 0; s.length < ${CHUNK}; k++) s += '\\x1b[32mINFO\\x1b[0m worker-' + (k % 8) + ' processed item ' + (i * 1000 + k) + ' in ' + (k % 97) + ' ms \\x1b[2m(queue ' + (k % 13) + ')\\x1b[0m\\r\\n'
  s = s.slice(0, ${CHUNK} - 2) + '\\r\\n'
  return last ? s + mark + '\\r\\n' : s
}`
const chunk = eval(chunkSource) // eslint-disable-line no-eval
// Page script: times the emulator's own parsing and row rendering of \`core\` (xterm.js's core
// object), so that a run tells the emulator's work apart from the rest of the page's;
// \`timed.stop()\` puts the functions back and answers the sums.
// Also its time slices: how many, and how long written text waited between them for the page's
// main thread (\`sliceWaitMs\`: from the end of a slice that left text unparsed until the next).
// Also the page's frames: how many, and the time from each frame's animation callbacks until the
// next task could run (the frame's style, layout and painting on the main thread, roughly).
const TIME_EMULATOR = `const timeEmulator = (core) => { const ih = core._inputHandler, rs = core._renderService, parse = ih.parse, rows = rs._renderRows;
  const wb = core._writeBuffer, inner = wb._innerWrite;
  const sums = { parseMs: 0, renderMs: 0, renders: 0, slices: 0, sliceWaitMs: 0, frames: 0, frameMs: 0 };
  let sliceEnd = null, framing = true;
  const channel = new MessageChannel();
  let frameAt = 0;
  channel.port1.onmessage = () => { sums.frameMs += performance.now() - frameAt };
  const frame = () => { if (!framing) return; sums.frames++; frameAt = performance.now(); channel.port2.postMessage(0); requestAnimationFrame(frame) };
  requestAnimationFrame(frame);
  ih.parse = function (...a) { const t = performance.now(); try { return parse.apply(this, a) } finally { sums.parseMs += performance.now() - t } };
  rs._renderRows = function (...a) { const t = performance.now(); sums.renders++; try { return rows.apply(this, a) } finally { sums.renderMs += performance.now() - t } };
  wb._innerWrite = function (...a) { const top = !a[0]; if (top) { sums.slices++; if (sliceEnd !== null) sums.sliceWaitMs += performance.now() - sliceEnd; sliceEnd = null }
    try { return inner.apply(this, a) } finally { if (top) sliceEnd = this._writeBuffer.length > this._bufferOffset ? performance.now() : null } };
  return { stop: () => { framing = false; ih.parse = parse; rs._renderRows = rows; delete wb._innerWrite; return sums } } };`

const CLUSTER_STATUS = { type: 'cluster_status', cluster: { node_id: '5e55b0de-0000-4000-8000-000000000001', display_name: 'bench', peers: [] } }
const scenario = {
  deadline_ms: 3600000,
  default: [],
  ignore: [{}],
  histories: Object.fromEntries([
    ...SMALL.map((s) => [s, { lines: historyLines(s, 1024) }]),
    ...BIG.map((s) => [s, { lines: historyLines(s, 1 << 20) }]),
    ...MEM.map((s) => [s, { lines: historyLines(s, 64 << 10) }]),
  ]),
  rules: [
    // The cluster status makes the connection's stored records (the layouts) readable.
    { on: 'auth', reply: [{ send: { type: 'auth_result', success: true, daemon_version: '1.15.3', connection_id: CONNECTION_ID } }, { send: CLUSTER_STATUS }] },
    { on: 'cluster_status', reply: [{ send: CLUSTER_STATUS }] },
    { on: 'list_sessions', reply: [{ send: { type: 'session_list', sessions: [
      ...SMALL.map((s, i) => info(s, `small-${i}`)), ...BIG.map((s, i) => info(s, `big-${i}`)),
      info(FLOW, 'flow'), info(KEY, 'key'), ...MEM.map((s, i) => info(s, `mem-${i}`)),
    ] } }] },
    // Histories are served as a daemon does: the tail the page asks for, older rows by page.
    { on: 'get_session_history', reply: ['history'] },
    { on: 'get_session_history_page', reply: ['history'] },
    // Each key typed in the key session comes back at once as output.
    { on: { type: 'send_pty_input', session_id: KEY }, reply: [{ binary: { kind: 1, session: KEY, seq: 0, text: 'k' } }] },
    { on: 'resize_pty', reply: [
      { send: '{"type":"pty_resize_boundary","session_id":"{{session_id}}","seq":0,"cols":{{cols}},"rows":{{rows}},"request_id":"{{request_id}}"}' },
      { send: '{"type":"pty_resize_result","session_id":"{{session_id}}","request_id":"{{request_id}}","status":"applied","cols":{{cols}},"rows":{{rows}}}' }] },
  ],
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const fmt = (x, d = 1) => x.toFixed(d)

// ---- the app
mkdirSync(join(home, 'daemon'))
const daemon = await startDaemon(join(home, 'daemon'), scenario, quiet)
// The app runs with the environment a user's start gives it: the real-app tests' setting of the
// DMA-BUF renderer (which their screenshots need) is left out, so the app applies its own.
const userEnv = (dir = home, extra = {}) => {
  const env = { ...appEnv(dir), ...extra }
  if (process.env.WEBKIT_DISABLE_DMABUF_RENDERER === undefined) delete env.WEBKIT_DISABLE_DMABUF_RENDERER
  else env.WEBKIT_DISABLE_DMABUF_RENDERER = process.env.WEBKIT_DISABLE_DMABUF_RENDERER
  return env
}
let app = createDriver({ env: userEnv(), artifacts: home, log: appLog })
await app.open(values.app, [])
const longScripts = (d) => d.wd('POST', `/session/${d.session}/timeouts`, { script: 600000 })
await longScripts(app)

// Connects through a profile that connects at start, and reloads the page with `layout` (the
// workspace's stored layouts) in place.
async function reloadConnected(layout) {
  await app.invoke('save_profile', { profile: { name: 'bench', addresses: [daemon.address], nodes: [], token: 'tok-bench', use_tls: false, is_default: true, updated_at: Date.now() } })
  await app.exec('if (arguments[0]) localStorage.setItem("zuvo:session-layouts:bench", arguments[0]); location.reload()', [layout ? JSON.stringify(layout) : null])
  await sleep(500)
  await until('the page', () => app.exec('return document.readyState === "complete" && document.documentElement.dataset.ready === "1"'), 30000)
  await until('connected', async () => (await app.text('#conn-status')).startsWith('bench'), 30000)
}
await reloadConnected(null)
const appPids = () => descendants(app.driverPid).slice(1) // the app and its WebKit processes
// PSS by program name (the app, its web and network processes).
function memoryNow() {
  const by = {}
  const parts = {}
  for (const pid of appPids()) {
    let name = '?'
    try { name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim() } catch {}
    const p = pssPartsKiB(pid)
    by[name] = (by[name] ?? 0) + p.pss / 1024
    const sum = (parts[name] ??= { anon: 0, file: 0, shmem: 0 })
    for (const k of ['anon', 'file', 'shmem']) sum[k] += p[k] / 1024
  }
  const anon = Object.values(parts).reduce((a, p) => a + p.anon, 0)
  return { mib: Object.values(by).reduce((a, b) => a + b, 0), priv: privateKiB(appPids()) / 1024, anon, by, parts }
}
await sleep(3000)
const idle = memoryNow() // connected, no session opened yet

// Each timed part starts on a new connection, so no part inherits another's queues.
async function fresh() {
  const n = daemon.requests('auth').length
  await daemon.command({ drop: true })
  await until('a new connection', async () => daemon.requests('auth').length > n && (await app.text('#conn-status').catch(() => '')).startsWith('bench'), 60000)
  await sleep(500)
}

// Page code. shows(sid, texts): whether the screen of `sid` holds every one of `texts`, as
// the renderer it uses ('dom' or 'webgl'), else false. The DOM renderer's rows are read from
// the page; the WebGL renderer draws into a canvas, so its rows in view are read from the
// emulator's buffer. whenDrawn(sid, texts, ready) calls `ready` once they are drawn: at once
// for the DOM renderer, a frame later for the WebGL one (which draws in the frame after the
// parse that brought them).
const SHOWS = `const shows = (sid, texts) => {
  const wrapper = document.querySelector('.terminal-panel[data-session="' + sid + '"] .terminal-wrapper');
  if (!wrapper) return false;
  if (wrapper.dataset.renderer !== 'webgl') {
    const rows = wrapper.querySelector('.xterm-rows');
    return !!rows && texts.every((t) => rows.textContent.includes(t)) && 'dom';
  }
  const term = window.__zuvoScreens.get(sid).term, b = term.buffer.active;
  let text = '';
  for (let y = b.viewportY; y < b.viewportY + term.rows; y++) text += (b.getLine(y)?.translateToString(true) ?? '') + '\\n';
  return texts.every((t) => text.includes(t)) && 'webgl';
};
const whenDrawn = (sid, texts, ready, first = () => true) => {
  let inBuffer = false;
  const look = () => {
    const r = first() && shows(sid, texts);
    if (r === 'dom' || (r === 'webgl' && inBuffer)) return ready();
    inBuffer = r === 'webgl';
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
};`
// Opens `sid` from the session list and times it until `marker` is on its screen, and `above`
// (when given) too: a focused terminal draws its cursor's row on its own, ahead of the rest of
// the screen, so the last line alone is not yet the screen.
const openTimed = (sid, marker, above = '') => app.execAsync(`const [sid, marker, above, done] = arguments; ${SHOWS}
  const t0 = performance.now();
  document.querySelector('tr[data-session="' + sid + '"] button[aria-label="Open"]').click();
  whenDrawn(sid, [marker, above], () => done(performance.now() - t0))`, [sid, marker, above], 60000)
// The renderer the screen of `sid` uses now.
const rendererOf = (sid) => app.exec('return document.querySelector(\'.terminal-panel[data-session="\' + arguments[0] + \'"] .terminal-wrapper\')?.dataset.renderer ?? null', [sid])
async function toList() {
  await app.click('[data-nav="sessions"]')
  await until('the list', () => app.exec(`return document.querySelectorAll('tr[data-session]').length === ${scenario.rules.find((r) => r.on === 'list_sessions').reply[0].send.sessions.length}`))
}

const attach = { small: [], big: [] }
// The start of the line above the marker in a session's history (within one row).
const lastLine = (sid) => scenario.histories[sid].lines.at(-2).slice(0, 40)
for (let i = 0; i < (parts.has('attach') ? runs : 0); i++) {
  console.error(`attach run ${i}`)
  await fresh()
  await toList()
  attach.small.push(await openTimed(SMALL[i], `end of ${SMALL[i]}`, lastLine(SMALL[i])))
  await toList()
  attach.big.push(await openTimed(BIG[i], `end of ${BIG[i]}`, lastLine(BIG[i])))
}

let seq = 0
// Each app output run's breakdown (time in the batches, the emulator idle, the daemon paused).
const gaps = []
// Sends `frames` of `sid` as the daemon does under the screen's flow control: when the page
// unsubscribes (its backlog is too long), sending stops until it subscribes again, and goes on
// after the sequence number it names.
async function sendFlow(sid, frames) {
  // The session's last subscription and unsubscription in the request log (by position), read
  // once per look.
  const marks = () => {
    let sub = -1
    let unsub = -1
    let from = null
    daemon.frames().forEach((f, i) => {
      if (f.json?.session_id !== sid) return
      if (f.json.type === 'subscribe_output') [sub, from] = [i, f.json.from_seq]
      else if (f.json.type === 'unsubscribe_output') unsub = i
    })
    return { sub, unsub, from }
  }
  let seen = marks().sub
  let next = 0
  while (next < frames.length) {
    let m = marks()
    // Paused by the page: sending waits for its next subscription, watched every 2 ms (a daemon
    // resumes at once; a slower look would be counted as the app's time).
    let told = false
    for (const end = Date.now() + 60000; m.unsub > m.sub; m = marks()) {
      if (Date.now() > end) throw new Error('the page did not subscribe again')
      if (!told && Date.now() > end - 55000) {
        // A pause this long is no backlog being worked off: show how the requests came.
        told = true
        const log = daemon.frames().filter((f) => f.json?.session_id === sid && /subscribe/.test(f.json.type)).slice(-6)
        console.error(`paused for 5 s; the session's last (un)subscriptions: ${log.map((f) => `${f.json.type}(${f.json.from_seq ?? ''})`).join(', ')}`)
      }
      await sleep(2)
    }
    // A new subscription (a resume, or a reconnect) asks for the frames after the one it names.
    if (m.sub > seen) {
      seen = m.sub
      if (typeof m.from === 'number') next = frames.findIndex((f) => f.seq > m.from)
      if (next < 0) break
    }
    // 1 MiB per command: fewer round trips to the fake daemon, which would otherwise set the pace.
    const batch = frames.slice(next, next + 64)
    await daemon.command({ steps: batch.map((f) => ({ binary: { kind: 1, session: sid, seq: f.seq, text: f.text } })) })
    next += batch.length
  }
}
// Sustained output into the flow session's screen: from the first output event the page sees
// until the last chunk's mark is on the screen, three runs. Gives the times, the renderer the
// screen used (the same in every run, or the bench stops) and the app's memory after the runs.
async function appOutput(tag) {
  await toList()
  await openTimed(FLOW, '')
  // Time for the WebGL add-on, fetched when the first screen opens, to load.
  await sleep(1000)
  const renderer = await rendererOf(FLOW)
  if (values.piece) await app.exec('window.__zuvoScreens.get(arguments[0]).writer.pieceSize = arguments[1]', [FLOW, Number(values.piece)])
  const shape = await shapeOf(FLOW)
  // The anchor runs beside the app, run by run, with the renderer the app uses (its order
  // turned every other run), so that a change of load during the bench reaches both sides.
  const anchor = parts.has('anchors') ? await startBare(shape) : null
  const times = []
  for (let run = 0; run < 3; run++) {
    if (anchor && run % 2 === 1) await anchor.flows(renderer, run)
    console.error(`output run ${tag} ${run}`)
    await fresh()
    const mark = `end of flow ${tag} ${run}`
    // Besides the time, the page's time spent taking the app's event batches (parsing them and
    // running the handlers), which shows how much of the run the hand-off costs.
    const waiting = app.execAsync(`const [sid, mark, done] = arguments; let t0 = null; ${SHOWS} ${TIME_EMULATOR}
      const timed = timeEmulator(window.__zuvoScreens.get(sid).term._core);
      const deliver = window.__zuvoDeliver; let inDeliver = 0; let batches = 0;
      window.__zuvoDeliver = (...a) => { const t = performance.now(); try { return deliver(...a) } finally { inDeliver += performance.now() - t; batches++ } };
      const off = window.__zuvoBridge.listen('zuvo:output', (p) => { if (t0 === null && p.session_id === sid) t0 = performance.now() });
      // Where the emulator waits: the time it had nothing to parse (after the first output), and
      // the time the screen kept the daemon paused, read from the screen's writer.
      const w = window.__zuvoScreens.get(sid).writer, target = w.target, write = target.write, hooks = w.hooks;
      const onPause = hooks.onPause, onResume = hooks.onResume;
      let parsing = 0, idleSince = null, idle = 0, pausedSince = null, paused = 0, pauses = 0, writes = 0;
      target.write = (data, fin) => {
        if (parsing === 0 && idleSince !== null) idle += performance.now() - idleSince;
        idleSince = null; parsing++; writes++;
        write.call(target, data, () => { if (--parsing === 0 && t0 !== null) idleSince = performance.now(); fin() })
      };
      hooks.onPause = () => { pausedSince = performance.now(); pauses++; onPause?.() };
      hooks.onResume = () => { if (pausedSince !== null) paused += performance.now() - pausedSince; pausedSince = null; onResume?.() };
      whenDrawn(sid, [mark], () => { off(); window.__zuvoDeliver = deliver; target.write = write; Object.assign(hooks, { onPause, onResume });
        done({ ms: performance.now() - t0, inDeliver, batches, idle, paused, pauses, writes, ...timed.stop() }) }, () => t0 !== null)`,
    [FLOW, mark], 300000)
    await sleep(200)
    const frames = []
    for (let i = 0; i < CHUNKS; i++) frames.push({ seq: ++seq, text: chunk(i, i === CHUNKS - 1, mark) })
    await sendFlow(FLOW, frames)
    const r = await waiting
    times.push(r.ms)
    console.error(`app output run ${tag} ${run} (${renderer}): ${fmt(r.ms, 0)} ms, of which ${fmt(r.inDeliver, 0)} ms taking ${r.batches} event batches, ${fmt(r.parseMs, 0)} ms parsing, ${fmt(r.renderMs, 0)} ms rendering rows (${r.renders} times), ${fmt(r.idle, 0)} ms the emulator had nothing to parse (${r.writes} writes), ${fmt(r.paused, 0)} ms paused (${r.pauses} pauses)`)
    gaps.push({ tag, ...r })
    if (anchor && run % 2 === 0) await anchor.flows(renderer, run)
  }
  const after = await rendererOf(FLOW)
  if (after !== renderer) throw new Error(`the flow screen went from the ${renderer} renderer to the ${after} one during the runs`)
  const memory = memoryNow()
  // Keys under a flood, the app's and the anchor's in turn, three rounds.
  const keys = { rest: [], load: [], restPage: { waited: [], held: [], toSend: [] }, loadPage: { waited: [], held: [], toSend: [] }, bare: [] }
  for (let round = 0; round < 3; round++) {
    const k = await keysUnderFlood(`${tag} ${round}`)
    keys.rest.push(...k.rest)
    keys.load.push(...k.load)
    for (const phase of ['restPage', 'loadPage']) for (const f of ['waited', 'held', 'toSend']) keys[phase][f].push(...k[phase][f])
    if (anchor) keys.bare.push(...(await anchor.keysUnderFlood(renderer)))
  }
  return { renderer, times, memory, keys, shape }
}
// What the anchor copies: the screen's options and size, and the window's.
async function shapeOf(sid) {
  const shape = await app.exec(`const t = window.__zuvoScreens.get(arguments[0]).term, o = t.options;
    const r = t.element.parentElement.getBoundingClientRect();
    return { cols: t.cols, rows: t.rows, width: Math.round(r.width), height: Math.round(r.height), options: { scrollback: o.scrollback,
      fontFamily: o.fontFamily, fontSize: o.fontSize, lineHeight: o.lineHeight, cursorBlink: o.cursorBlink, allowProposedApi: o.allowProposedApi,
      theme: o.theme }, unicode: t.unicode.activeVersion }`, [sid])
  shape.window = await app.wd('GET', `/session/${app.session}/window/rect`)
  return shape
}

// Key presses into the flow screen while a flood of output comes, beside the same at rest: from
// the driver's key press until the daemon has the input (the way out is not to wait behind
// the emulator's parse of the output, which the echo would have to).
async function keysUnderFlood(tag) {
  await app.click(`.terminal-panel[data-session="${FLOW}"] .xterm-screen`)
  // In the page: when the key event was made and when its handler ran, and when the page asked
  // to send the input; the driver times the press until the daemon has it, looking every 2 ms
  // (a coarser look would be counted as the app's time).
  await app.exec(`if (!window.__keyTimes) { window.__keyTimes = [];
    document.addEventListener('keydown', (e) => window.__keyTimes.push({ made: e.timeStamp, handled: performance.now(), sent: null }), true);
    const bridge = window.__zuvoBridge, invoke = bridge.invoke.bind(bridge);
    bridge.invoke = (name, args) => { const k = window.__keyTimes.at(-1); if (name === 'send_pty_input' && k && k.sent === null) k.sent = performance.now(); return invoke(name, args) } }`)
  const press = async () => {
    const n = daemon.requests('send_pty_input').length
    const t0 = performance.now()
    await app.keys('a')
    for (const end = t0 + 10000; daemon.requests('send_pty_input').length <= n; await sleep(2)) {
      if (performance.now() > end) throw new Error('the key did not reach the daemon')
    }
    return performance.now() - t0
  }
  const pageTimes = async () => {
    const times = await app.exec('const t = window.__keyTimes; window.__keyTimes = []; return t')
    const sent = times.filter((k) => k.sent !== null)
    return { waited: times.map((k) => k.handled - k.made), held: sent.map((k) => k.sent - k.handled), toSend: sent.map((k) => k.sent - k.made) }
  }
  const rest = []
  await pageTimes()
  for (let i = 0; i < 10; i++) (rest.push(await press()), await sleep(100))
  const restPage = await pageTimes()
  await fresh()
  const mark = `end of flow ${tag} keys`
  const drawn = app.execAsync(`const [sid, mark, done] = arguments; ${SHOWS} whenDrawn(sid, [mark], () => done(true))`, [FLOW, mark], 300000)
  const frames = []
  for (let i = 0; i < CHUNKS; i++) frames.push({ seq: ++seq, text: chunk(i, i === CHUNKS - 1, mark) })
  let flooding = true
  const flood = sendFlow(FLOW, frames).then(() => drawn).finally(() => { flooding = false })
  const load = []
  await sleep(300)
  while (flooding && load.length < 20) {
    load.push(await press())
    await sleep(100)
  }
  await flood
  return { rest, load, restPage, loadPage: await pageTimes() }
}
// The environment the app gives its WebKit processes when the user set none of it (see the
// app's start-up): the anchors' plain browser gets the same, so that app and anchor differ in
// the page only. CPU painting where no GPU render node can be opened.
const renderNode = (() => {
  try { return readdirSync('/dev/dri').some((f) => f.startsWith('renderD')) } catch { return false }
})()
function appLikeEnv(dir) {
  const env = appEnv(dir)
  const own = { WEBKIT_DISABLE_DMABUF_RENDERER: '1', MALLOC_ARENA_MAX: '2', ...(renderNode ? {} : { WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1' }) }
  for (const k of ['WEBKIT_DISABLE_DMABUF_RENDERER', 'MALLOC_ARENA_MAX', 'WEBKIT_SKIA_ENABLE_CPU_RENDERING']) {
    if (process.env[k] !== undefined) env[k] = process.env[k]
    else if (own[k] !== undefined) env[k] = own[k]
    else delete env[k]
  }
  return env
}
// ---- the anchor: bare xterm.js in the driver's plain browser, its keys sent over a plain
// WebSocket to a fake daemon that answers every frame at once, started with the first output
// run (it copies the app's flow screen) and kept to the end.
// Output times by renderer and way of feeding; the WebGL one's error when it did not come up in
// the plain page. Two ways of feeding the same chunks: all of them written at once, one write
// each ('chunks', which xterm.js takes in its own time slices); and joined into one write of up
// to 1 MiB per animation frame, as the app's screen writer does ('frames', the fair anchor).
const bareFlow = { dom: { chunks: [], frames: [] }, webgl: { chunks: [], frames: [] } }
let bareWebglError = null
// The bare runs' times with the emulator's parsing and row rendering in them.
const bareWork = []
let bareAnchor = null
async function startBare(shape) {
  if (bareAnchor) return bareAnchor
  const { cols, rows } = shape
  mkdirSync(join(home, 'daemon-bare'))
  const echo = await startDaemon(join(home, 'daemon-bare'), { default: [], deadline_ms: 3600000, rules: [{ on: {}, reply: [{ send: 'k' }] }] }, quiet)
  // The terminal as the app's flow screen has it: its options, its size in the page, the
  // Unicode version it measures widths by; the window as large as the app's. Each key event and
  // the moment its input goes out are noted, as in the app.
  const page = `<!doctype html><html><head><link rel="stylesheet" href="/xterm.css"></head><body style="margin:0">
  <div id="t" style="width:${shape.width}px;height:${shape.height}px"></div>
  <script type="module">
  import { Terminal } from '/xterm.mjs'
  import { WebglAddon } from '/addon-webgl.mjs'
  import { Unicode11Addon } from '/addon-unicode11.mjs'
  window.__WebglAddon = WebglAddon
  const term = new Terminal({ ...${JSON.stringify(shape.options)}, cols: ${cols}, rows: ${rows} })
  term.open(document.getElementById('t'))
  term.loadAddon(new Unicode11Addon())
  term.unicode.activeVersion = ${JSON.stringify(shape.unicode)}
  window.__term = term
  window.__chunk = ${chunkSource}
  window.__keyTimes = []
  document.addEventListener('keydown', (e) => window.__keyTimes.push({ made: e.timeStamp, handled: performance.now(), sent: null }), true)
  const ws = new WebSocket('ws://${echo.address}/ws')
  window.__ws = ws
  ws.onmessage = () => { if (window.__rt && window.__rt.t0 !== null && window.__rt.t1 === null) window.__rt.t1 = performance.now() }
  term.onData((d) => { const k = window.__keyTimes.at(-1); if (k && k.sent === null) k.sent = performance.now(); ws.send(JSON.stringify({ type: 'send_pty_input', data: d })) })
  </script></body></html>`
  const files = { '/': ['text/html', page], '/xterm.mjs': ['text/javascript', readFileSync(join(xtermDir, 'lib', 'xterm.mjs'))],
    '/xterm.css': ['text/css', readFileSync(join(xtermDir, 'css', 'xterm.css'))],
    '/addon-webgl.mjs': ['text/javascript', readFileSync(join(webglDir, 'lib', 'addon-webgl.mjs'))],
    '/addon-unicode11.mjs': ['text/javascript', readFileSync(join(unicodeDir, 'lib', 'addon-unicode11.mjs'))] }
  const server = createServer((req, res) => {
    const f = files[req.url]
    if (!f) return res.writeHead(404).end()
    res.writeHead(200, { 'content-type': f[0] }).end(f[1])
  })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  const bare = createDriver({ env: appLikeEnv(home), artifacts: home, log: quiet })
  await bare.open(null, [])
  await longScripts(bare)
  if (shape.window) await bare.wd('POST', `/session/${bare.session}/window/rect`, { width: shape.window.width, height: shape.window.height }).catch(() => {})
  await bare.wd('POST', `/session/${bare.session}/url`, { url: `http://127.0.0.1:${server.address().port}/` })
  await until('the bare terminal', () => bare.exec('return !!window.__term && window.__ws.readyState === 1'))
  // One run of `renderer` for each way of feeding, the order turned every other run: the WebGL
  // add-on is loaded for its run and disposed after it (xterm.js goes back to its DOM
  // renderer). Each run starts two frames after the renderer is in place, so a new renderer's
  // first full draw is not timed. The DOM renderer's rows are read from the page, the WebGL
  // renderer's from the buffer, a frame later.
  const flows = async (renderer, run) => {
    const modes = run % 2 ? ['chunks', 'frames'] : ['frames', 'chunks']
    for (const mode of modes) {
      if (renderer === 'webgl' && bareWebglError) continue
      const r = await bare.execAsync(`const [count, renderer, mode, budget, done] = arguments; const term = window.__term; const mark = 'end of bare ' + Math.random(); ${TIME_EMULATOR}
        let gl = null;
        if (renderer === 'webgl') try { gl = new window.__WebglAddon(); term.loadAddon(gl) } catch (e) { return done({ error: String(e) }) }
        const chunks = []; for (let i = 0; i < count; i++) chunks.push(window.__chunk(i, i === count - 1, mark));
        const inView = () => { const b = term.buffer.active; let text = '';
          for (let y = b.viewportY; y < b.viewportY + term.rows; y++) text += b.getLine(y)?.translateToString(true) ?? '';
          return text.includes(mark) };
        requestAnimationFrame(() => requestAnimationFrame(() => {
          const t0 = performance.now();
          const timed = timeEmulator(term._core);
          const last = () => { let inBuffer = false; const look = () => {
            const drawn = gl ? inBuffer : document.querySelector('.xterm-rows').textContent.includes(mark);
            if (drawn) { const ms = performance.now() - t0; const sums = timed.stop(); gl?.dispose(); return done({ ms, ...sums }) }
            if (gl) inBuffer = inView();
            requestAnimationFrame(look) };
            requestAnimationFrame(look) };
          if (mode === 'chunks') {
            for (let i = 0; i < count - 1; i++) term.write(chunks[i]);
            return term.write(chunks[count - 1], last);
          }
          // As the app's writer: what waits is joined up to the budget and written once a frame.
          let i = 0;
          const step = () => {
            let batch = '';
            while (i < count && batch.length < budget) batch += chunks[i++];
            if (i < count) { term.write(batch); requestAnimationFrame(step) } else term.write(batch, last);
          };
          step();
        }))`, [CHUNKS, renderer, mode, FRAME_BUDGET], 300000)
      if (r.error) bareWebglError = r.error
      else {
        bareFlow[renderer][mode].push(r.ms)
        bareWork.push({ renderer, mode, ...r })
        console.error(`bare output run ${renderer} ${mode} ${run}: ${fmt(r.ms, 0)} ms`)
      }
    }
  }
  // Keys pressed while the same flood is written at once (xterm.js parses it in its own time
  // slices): from each key event until its input goes out, in the page.
  const keysUnderFlood = async (renderer) => {
    await bare.click('.xterm-screen')
    await bare.exec(`const [count, renderer] = arguments; const term = window.__term;
      window.__gl = null;
      if (renderer === 'webgl' && !${JSON.stringify(!!bareWebglError)}) { window.__gl = new window.__WebglAddon(); term.loadAddon(window.__gl) }
      window.__keyTimes = []; window.__flooding = true;
      const chunks = []; for (let i = 0; i < count; i++) chunks.push(window.__chunk(i, false, ''));
      requestAnimationFrame(() => { for (let i = 0; i < count - 1; i++) term.write(chunks[i]);
        term.write(chunks[count - 1], () => { window.__flooding = false }) })`, [CHUNKS, renderer])
    await sleep(300)
    for (let n = 0; n < 20 && (await bare.exec('return window.__flooding')); n++) (await bare.keys('a'), await sleep(100))
    await until('the bare flood', async () => !(await bare.exec('return window.__flooding')), 300000)
    const times = await bare.exec('window.__gl?.dispose(); const t = window.__keyTimes; window.__keyTimes = []; return t')
    return times.filter((k) => k.sent !== null).map((k) => k.sent - k.made)
  }
  const close = async () => {
    await bare.close()
    echo.stop()
    server.close()
  }
  bareAnchor = { bare, flows, keysUnderFlood, close }
  return bareAnchor
}

// The app as it chooses its renderer.
const appFlow = parts.has('output') ? await appOutput('chosen') : null

// Keystroke round trips in the key session.
if (parts.has('keystroke')) {
  await toList()
  await openTimed(KEY, '')
  await sleep(500)
  await app.click(`.terminal-panel[data-session="${KEY}"] .xterm-screen`)
}
const keyRoundTrip = (driver, wait) => async () => {
  await driver.exec(`window.__rt = { t0: null, t1: null };
    if (!window.__rtInstalled) { window.__rtInstalled = true;
      document.addEventListener('keydown', () => { if (window.__rt.t0 === null) window.__rt.t0 = performance.now() }, true); }`)
  await wait(driver)
  await driver.keys('a')
  const rt = await until('the echo', () => driver.exec('return window.__rt.t1 !== null && window.__rt.t1 - window.__rt.t0'), 10000)
  await sleep(50)
  return rt
}
const appKey = []
const appKeyOnce = keyRoundTrip(app, async (d) => d.exec(`if (!window.__rtOut) { window.__rtOut = true;
  window.__zuvoBridge.listen('zuvo:output', (p) => { if (p.session_id === '${KEY}' && window.__rt.t0 !== null && window.__rt.t1 === null) window.__rt.t1 = performance.now() }) }`))
for (let i = 0; i < (parts.has('keystroke') ? 30 : 0); i++) {
  if (i % 10 === 0) await fresh()
  appKey.push(await appKeyOnce())
}

// ---- memory with 20 sessions on the screen: a layout of 4 columns of 5 panes.
const column = (c) => ({ type: 'split', id: `col-${c}`, dir: 'v', sizes: [20, 20, 20, 20, 20],
  children: MEM.slice(c * 5, c * 5 + 5).map((s, r) => ({ type: 'leaf', id: `pane-${c}-${r}`, sessionId: s, editor: false, priorSessionId: null })) })
const layout = { layouts: { grid: { tree: { type: 'split', id: 'grid', dir: 'h', sizes: [25, 25, 25, 25], children: [0, 1, 2, 3].map(column) }, focusedPaneId: 'pane-0-0' } },
  activeLayoutId: 'grid', layoutColors: {} }
const memory = []
let sent = 0
// The anchor of the memory part: 20 bare xterm.js screens in the driver's plain browser, each
// as large as the app's screen of the same session and with the same scrollback, written the
// same history and then, step by step beside the app, the same output. Its WebKit processes get
// the environment the app gives its own (WEBKIT_DISABLE_DMABUF_RENDERER, MALLOC_ARENA_MAX), so
// the two differ in the page only.
let bareMem = null
// The web process's painting threads while the 20 screens show (GPU or CPU painting).
const workers = new Set()
// The page's own holdings beside each memory figure: rows in the screens' buffers and
// characters in the sessions' output buffers (counted by joining them, so only after the last
// figure: the joined copies would be garbage in the next).
const pageHoldings = (withChars) => app.exec(`let rows = 0, scrollback = 0, chars = 0;
  for (const s of arguments[0]) { const sc = window.__zuvoScreens.get(s); if (!sc) continue;
    rows += sc.term.buffer.normal.length; scrollback += sc.term.options.scrollback; if (arguments[1]) chars += sc.source.bufferText().length }
  return { rows, scrollback, chars }`, [MEM, withChars])
async function startBareScreens(shapes) {
  const bareHome = join(home, 'bare-memory')
  mkdirSync(bareHome)
  const env = appLikeEnv(bareHome)
  const page = `<!doctype html><html><head><link rel="stylesheet" href="/xterm.css"></head><body style="margin:0">
  <div id="g" style="display:grid;grid-template-columns:repeat(4,1fr);width:1400px"></div>
  <script type="module">
  import { Terminal } from '/xterm.mjs'
  window.__chunk = ${chunkSource}
  window.__make = (shapes, histories) => { window.__terms = shapes.map((sh, i) => { const d = document.createElement('div');
    document.getElementById('g').appendChild(d);
    const t = new Terminal({ cols: sh.cols, rows: sh.rows, scrollback: sh.scrollback, lineHeight: 1.2 }); t.open(d);
    t.write(histories[i].join('\\r\\n')); return t }) }
  window.__feed = (seq) => { const text = window.__chunk(seq, false).slice(0, 2048); for (const t of window.__terms) t.write(text) }
  window.__rows = () => window.__terms.reduce((n, t) => n + t.buffer.normal.length, 0)
  window.__ready = true
  </script></body></html>`
  const files = { '/': ['text/html', page], '/xterm.mjs': ['text/javascript', readFileSync(join(xtermDir, 'lib', 'xterm.mjs'))],
    '/xterm.css': ['text/css', readFileSync(join(xtermDir, 'css', 'xterm.css'))] }
  const server = createServer((req, res) => {
    const f = files[req.url]
    if (!f) return res.writeHead(404).end()
    res.writeHead(200, { 'content-type': f[0] }).end(f[1])
  })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  const driver = createDriver({ env, artifacts: home, log: quiet })
  await driver.open(null, [])
  await driver.wd('POST', `/session/${driver.session}/url`, { url: `http://127.0.0.1:${server.address().port}/` })
  await until('the bare screens page', () => driver.exec('return !!window.__ready'))
  // The plain browser and its WebKit processes, as for the app.
  const pids = () => descendants(driver.driverPid).slice(1)
  const memoryOf = () => {
    let mib = 0
    let anon = 0
    const by = {}
    for (const pid of pids()) {
      let name = '?'
      try { name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim() } catch {}
      const p = pssPartsKiB(pid)
      by[name] = (by[name] ?? 0) + p.pss / 1024
      mib += p.pss / 1024
      anon += p.anon / 1024
    }
    return { mib, priv: privateKiB(pids()) / 1024, anon, by }
  }
  // The page before its screens, beside the app connected with no session opened: what the
  // screens add is told apart from what each program costs at rest.
  await sleep(2000)
  const empty = memoryOf()
  await driver.exec('window.__make(arguments[0], arguments[1])', [shapes, MEM.map((s) => scenario.histories[s].lines)])
  return {
    empty,
    feed: (seqNo) => driver.exec('window.__feed(arguments[0])', [seqNo]),
    rows: () => driver.exec('return window.__rows()'),
    memory: memoryOf,
    async close() { await driver.close(); server.close() },
  }
}
if (parts.has('memory')) {
  await reloadConnected(layout)
  await app.click('[data-nav="workspace"]')
  await until('20 screens with their history', () => app.exec(`return ${JSON.stringify(MEM)}.every((s) =>
    document.querySelector('.terminal-panel[data-session="' + s + '"] .xterm-rows')?.textContent.includes('end of ' + s))`), 120000)
  await sleep(3000)
  const shapes = await app.exec(`return arguments[0].map((s) => { const t = window.__zuvoScreens.get(s).term;
    return { cols: t.cols, rows: t.rows, scrollback: t.options.scrollback } })`, [MEM])
  bareMem = await startBareScreens(shapes)
  bareMem.shapes = shapes
  await sleep(3000)
  const sample = async (at, last = false) => {
    memory.push({ at, ...memoryNow(), bare: bareMem.memory(), page: await pageHoldings(last), bareRows: await bareMem.rows() })
    workers.add(paintingWorkers(appPids()))
  }
  await sample(0)
  const memSeq = new Map(MEM.map((s) => [s, 0]))
  const end = Date.now() + minutes * 60000
  let next = Date.now() + 30000
  const dropEvery = Number(values['drop-every']) * 1000
  let nextDrop = dropEvery > 0 ? Date.now() + dropEvery : Infinity
  while (Date.now() < end) {
    if (Date.now() >= nextDrop) {
      await fresh()
      nextDrop += dropEvery
    }
    // About 20 KiB/s for each session, in frames of 2 KiB; the bare screens get the same text.
    const steps = MEM.map((s) => {
      const seqNo = memSeq.get(s) + 1
      memSeq.set(s, seqNo)
      return { binary: { kind: 1, session: s, seq: seqNo, text: chunk(seqNo, false).slice(0, 2048) } }
    })
    await daemon.command({ steps })
    await bareMem.feed(memSeq.get(MEM[0]))
    sent += steps.length * 2048
    await sleep(100)
    if (Date.now() >= next) {
      await sample((Date.now() - (end - minutes * 60000)) / 1000)
      const m = memory.at(-1)
      console.error(`memory at ${Math.round(m.at)} s: ${fmt(m.mib)} MiB, bare screens ${fmt(m.bare.mib)} MiB`)
      next += 30000
    }
  }
  await sample(minutes * 60, true)
  await bareMem.close()
}

// ---- memory per line of output: the 20 screens' sessions with their buffers at the chunk
// bound, one line of 100 characters a chunk, beside the same characters in chunks of 64 KiB;
// in alternating phases (lines, large, lines, large), each the median of samples over 10 s.
const LINE = 100
const bufferPhases = []
if (parts.has('buffers')) {
  if (!parts.has('memory')) {
    await reloadConnected(layout)
    await app.click('[data-nav="workspace"]')
  }
  await until('20 screens', () => app.exec(`return ${JSON.stringify(MEM)}.every((s) => !!window.__zuvoScreens.get(s))`), 120000)
  const lineSeq = new Map(MEM.map((s) => [s, 1 << 20])) // above any seq the memory part sent
  const line = (n, tag) => `${tag} line ${n} `.padEnd(LINE - 2, '.') + '\r\n'
  for (const [k, kind] of ['lines', 'large', 'lines', 'large'].entries()) {
    console.error(`buffers phase ${k}: ${kind}`)
    const mark = `end of buffers ${k}`
    // 10,000 lines a session (a million characters: the chunk bound before the character bound).
    const lines = Array.from({ length: MAX_CHUNKS }, (_, n) => line(n, n === MAX_CHUNKS - 1 ? mark : `p${k}`))
    const texts = kind === 'lines' ? lines : Array.from({ length: Math.ceil(MAX_CHUNKS * LINE / 65536) }, (_, i) =>
      lines.slice(Math.floor(i * 65536 / LINE), Math.floor((i + 1) * 65536 / LINE)).join('')).filter(Boolean)
    for (let i = 0; i < texts.length; i += kind === 'lines' ? 50 : 1) {
      const steps = []
      for (const s of MEM) for (const text of texts.slice(i, i + (kind === 'lines' ? 50 : 1))) {
        const seqNo = lineSeq.get(s) + 1
        lineSeq.set(s, seqNo)
        steps.push({ binary: { kind: 1, session: s, seq: seqNo, text } })
      }
      await daemon.command({ steps })
    }
    // The mark in the rows above the cursor (a line of the phase is wrapped in a narrow pane).
    await until('every screen at the phase\'s end', () => app.exec(`return arguments[0].every((s) => {
      const b = window.__zuvoScreens.get(s).term.buffer.active; let text = '';
      for (let y = Math.max(0, b.baseY + b.cursorY - 12); y < b.baseY + b.cursorY; y++) text += b.getLine(y)?.translateToString(true) ?? '';
      return text.includes(arguments[1]) })`, [MEM, mark]), 300000)
    const before = daemon.frames().length
    const settleFrom = memoryNow()
    await sleep(Number(values.settle) * 1000)
    const samples = []
    for (let i = 0; i < 5; i++) (samples.push(memoryNow()), await sleep(2000))
    // What the page asked the daemon for while nothing came, beside how its memory moved meanwhile.
    const asked = {}
    for (const f of daemon.frames().slice(before)) if (f.json?.type) asked[f.json.type] = (asked[f.json.type] ?? 0) + 1
    console.error(`buffers phase ${k} settled: anonymous ${fmt(settleFrom.anon)} -> ${fmt(samples.at(-1).anon)} MiB; requests meanwhile: ${Object.entries(asked).map(([t, n]) => `${t} ${n}`).join(', ') || 'none'}`)
    const chars = await app.exec('let n = 0; for (const s of arguments[0]) n += window.__zuvoScreens.get(s).source.bufferText().length; return n', [MEM])
    const anonOf = (name) => median(samples.map((m) => m.parts[name]?.anon ?? 0))
    bufferPhases.push({ kind, chunks: texts.length, pss: median(samples.map((m) => m.mib)), priv: median(samples.map((m) => m.priv)),
      anon: median(samples.map((m) => m.anon)), anonBy: Object.fromEntries(Object.keys(samples[0].parts).map((n) => [n, anonOf(n)])), chars })
  }
}
await app.close()

// The app once more, with WebGL offered to its page without a GPU, in a home of its own:
// the flow session's output runs with the WebGL renderer.
let webglFlow = null
if (parts.has('output-webgl') && appFlow?.renderer !== 'webgl') {
  const webglHome = join(home, 'webgl')
  mkdirSync(webglHome)
  app = createDriver({ env: userEnv(webglHome, { ZUVO_TEST_WEBGL: '1' }), artifacts: home, log: appLog })
  await app.open(values.app, [])
  await longScripts(app)
  await reloadConnected(null)
  webglFlow = await appOutput('webgl')
  await app.close()
}
// The flow screen's options and size and the app's window: the bare terminal gets the same.
const shape = (appFlow ?? webglFlow)?.shape ?? { cols: 80, rows: 24, width: 1000, height: 700, options: { scrollback: 10000, lineHeight: 1.2, allowProposedApi: true }, unicode: '11', window: null }
const { cols, rows } = shape
daemon.stop()

// The anchor's key round trips, and its output runs where no app output ran beside them.
const bareKey = []
let bareLost = 0
if (parts.has('anchors')) {
  const anchor = await startBare(shape)
  if (!appFlow && !webglFlow) for (let run = 0; run < 3; run++) for (const r of ['dom', 'webgl']) await anchor.flows(r, run)
  await anchor.bare.click('.xterm-screen')
  const bareKeyOnce = keyRoundTrip(anchor.bare, async () => {})
  // A key press the plain browser lost (no echo within 10 s) is counted, not timed.
  for (let i = 0; i < 30; i++) bareKey.push(await bareKeyOnce().catch(() => (bareLost++, null)))
  bareKey.splice(0, bareKey.length, ...bareKey.filter((x) => x !== null))
  await anchor.close()
}
const fileCrashes = loggedCrashes(home)
rmSync(home, { recursive: true, force: true, maxRetries: 5 })

// ---- figures (a figure whose part did not run, or whose anchor did not, is left out)
const mb = (ms) => (CHUNKS * CHUNK) / 1e6 / (ms / 1000)
if (attach.small.length) {
  console.log(`attach until the history is on the screen, median of ${runs}:`)
  console.log(`  1 KiB history  ${fmt(median(attach.small))} ms   (all: ${attach.small.map((x) => fmt(x, 0)).join(', ')})`)
  console.log(`  1 MiB history  ${fmt(median(attach.big))} ms   (all: ${attach.big.map((x) => fmt(x, 0)).join(', ')})`)
}
const appRuns = [appFlow, webglFlow].filter(Boolean)
if (appRuns.length || bareFlow.dom.frames.length) console.log(`sustained output, ${CHUNKS * CHUNK / 1048576} MiB in ${CHUNK / 1024} KiB frames, ${cols}x${rows} screen, median of 3:`)
const flowLine = (label, times) => console.log(`  ${label.padEnd(34)} ${fmt(mb(median(times)))} MB/s   (runs: ${times.map((x) => fmt(mb(x))).join(', ')})`)
if (appFlow) flowLine(`app, as it chose (${appFlow.renderer})`, appFlow.times)
if (webglFlow) flowLine(`app, WebGL offered (${webglFlow.renderer})`, webglFlow.times)
const modeName = { frames: `joined into ${FRAME_BUDGET / 1048576} MiB a frame as the app does`, chunks: `${CHUNKS} writes of ${CHUNK / 1024} KiB at once` }
for (const r of ['dom', 'webgl']) for (const m of ['frames', 'chunks']) if (bareFlow[r][m].length) flowLine(`bare xterm.js, ${r}, ${modeName[m]}`, bareFlow[r][m])
if (bareWebglError) console.log(`  bare xterm.js, webgl renderer      did not start: ${bareWebglError}`)
console.log(`  bare xterm.js as the app's flow screen: ${cols}x${rows}, ${shape.width}x${shape.height} px, scrollback ${shape.options.scrollback}, font ${shape.options.fontSize}px ${shape.options.fontFamily ?? ''}, Unicode ${shape.unicode}, window ${shape.window ? `${shape.window.width}x${shape.window.height}` : 'as the driver made it'}`)
// Each app figure against the bare terminal with the same renderer, fed each way (aim: at
// least 0.9 of the anchor fed as the app feeds).
for (const f of appRuns) {
  for (const m of ['frames', 'chunks']) {
    const b = bareFlow[f.renderer]?.[m] ?? []
    if (b.length) console.log(`  app / bare xterm.js, ${f.renderer} renderer, anchor ${modeName[m]}: ${fmt(median(b) / median(f.times), 2)}${m === 'frames' ? ' (aim >= 0.9)' : ''}`)
  }
}
if (appFlow) console.log(`  the app chose the ${appFlow.renderer} renderer`)
for (const g of gaps) console.log(`  app run (${g.tag}): ${fmt(g.ms, 0)} ms; taking ${g.batches} event batches ${fmt(g.inDeliver, 0)} ms, parsing ${fmt(g.parseMs, 0)} ms, rendering rows ${fmt(g.renderMs, 0)} ms (${g.renders} times), emulator with nothing to parse ${fmt(g.idle, 0)} ms (${g.writes} writes), daemon paused ${fmt(g.paused, 0)} ms (${g.pauses} pauses), ${g.slices} emulator slices with ${fmt(g.sliceWaitMs, 0)} ms waiting between them, ${g.frames} frames with ${fmt(g.frameMs, 0)} ms after their callbacks`)
for (const b of bareWork.filter((w) => w.mode === 'frames')) console.log(`  bare run (${b.renderer}, ${modeName.frames}): ${fmt(b.ms, 0)} ms; parsing ${fmt(b.parseMs, 0)} ms, rendering rows ${fmt(b.renderMs, 0)} ms (${b.renders} times), ${b.slices} emulator slices with ${fmt(b.sliceWaitMs, 0)} ms waiting between them, ${b.frames} frames with ${fmt(b.frameMs, 0)} ms after their callbacks`)
// The first app still holds the attach part's screens (parked) when that part ran: its figure
// compares with the second app's only without it.
if (appRuns.length) console.log(`  PSS after the runs${attach.small.length ? ' (the first app also holds the attach part\'s screens)' : ''}: ${appRuns.map((f) => `app with the ${f.renderer} renderer ${fmt(f.memory.mib)} MiB (${Object.entries(f.memory.by).map(([k, v]) => `${k} ${fmt(v)}`).join(', ')})`).join('; ')}`)
for (const f of appRuns) {
  if (!f.keys) continue
  const k = f.keys
  console.log(`keystroke until the daemon has it, the flow screen (${f.renderer}): during a ${CHUNKS * CHUNK / 1048576} MiB flood median ${fmt(median(k.load), 1)} ms (max ${fmt(Math.max(...k.load), 1)}, ${k.load.length} presses), at rest median ${fmt(median(k.rest), 1)} ms (max ${fmt(Math.max(...k.rest), 1)})`)
  console.log(`  in the page: the key event waited for its handler ${fmt(median(k.loadPage.waited), 1)} ms during the flood (max ${fmt(Math.max(...k.loadPage.waited), 1)}), ${fmt(median(k.restPage.waited), 1)} ms at rest; from the handler until the input was sent ${fmt(median(k.loadPage.held), 1)} ms (max ${fmt(Math.max(...k.loadPage.held), 1)}), ${fmt(median(k.restPage.held), 1)} ms at rest`)
  // The fair comparison: in the page, from the key event until its input goes out, beside the
  // anchor's during the same flood written at once (aim: at most the anchor's plus 5 ms).
  console.log(`  in the page, key event until its input goes out during the flood: app median ${fmt(median(k.loadPage.toSend), 1)} ms (max ${fmt(Math.max(...k.loadPage.toSend), 1)}, ${k.loadPage.toSend.length} presses)` +
    (k.bare.length ? `, bare xterm.js fed ${CHUNKS} writes of ${CHUNK / 1024} KiB median ${fmt(median(k.bare), 1)} ms (max ${fmt(Math.max(...k.bare), 1)}, ${k.bare.length} presses); app - bare ${fmt(median(k.loadPage.toSend) - median(k.bare), 1)} ms (aim <= 5)` : ''))
}
if (appKey.length || bareKey.length) console.log('keystroke until the echo is back in the page (round trip), median of 30:')
if (appKey.length) console.log(`  app            ${fmt(median(appKey), 2)} ms   (max ${fmt(Math.max(...appKey), 2)})`)
if (bareKey.length) console.log(`  bare xterm.js + WebSocket  ${fmt(median(bareKey), 2)} ms   (max ${fmt(Math.max(...bareKey), 2)}${bareLost ? `, ${bareLost} presses lost` : ''})`)
if (appKey.length && bareKey.length) console.log(`  added by the app  ${fmt(median(appKey) - median(bareKey), 2)} ms`)
if (memory.length) {
  console.log(`memory, PSS of the app and its WebKit processes, 20 sessions on the screen, ${fmt(sent / 1048576)} MiB of output over ${minutes} min${Number(values['drop-every']) > 0 ? `, the connection dropped every ${values['drop-every']} s` : ''}:`)
  const byName = (m) => Object.entries(m.by).map(([k, v]) => `${k} ${fmt(v)}`).join(', ')
  console.log(`  anchor: connected, no session opened  ${fmt(idle.mib)} MiB  (${byName(idle)})`)
  console.log(`  the app's web process paints with (seen at the figures): ${[...workers].join('; ')}`)
  const sb = bareMem.shapes.map((x) => x.scrollback)
  console.log(`  anchor: 20 bare xterm.js screens of the app's sizes (${bareMem.shapes[0].cols}x${bareMem.shapes[0].rows} ...), scrollback ${Math.min(...sb)}-${Math.max(...sb)} rows as the app's, the same history and output`)
  for (const m of memory) {
    console.log(`  at ${String(Math.round(m.at)).padStart(4)} s  ${fmt(m.mib)} MiB  (${byName(m)})  bare ${fmt(m.bare.mib)} MiB (${byName(m.bare)})  app / bare ${fmt(m.mib / m.bare.mib, 2)}`)
    console.log(`           private memory: app ${fmt(m.priv)} MiB, bare ${fmt(m.bare.priv)} MiB, app / bare ${fmt(m.priv / m.bare.priv, 2)} (aim <= 1.2)`)
    console.log(`           rows in the screens' buffers: app ${m.page.rows} (scrollback allowed ${m.page.scrollback}), bare ${m.bareRows}${m.page.chars ? `; characters in the app's output buffers ${(m.page.chars / 1048576).toFixed(1)} Mi` : ''}`)
  }
  const last = memory.at(-1)
  const added = { mib: last.mib - idle.mib, priv: last.priv - idle.priv, anon: last.anon - idle.anon,
    bareMib: last.bare.mib - bareMem.empty.mib, barePriv: last.bare.priv - bareMem.empty.priv, bareAnon: last.bare.anon - bareMem.empty.anon }
  console.log(`  anchor: the bare page loaded, no screen yet  ${fmt(bareMem.empty.mib)} MiB  (${byName(bareMem.empty)}), private ${fmt(bareMem.empty.priv)} MiB; the app connected, no session opened: private ${fmt(idle.priv)} MiB`)
  console.log(`  what the 20 sessions add, at the end: app ${fmt(added.mib)} MiB PSS, ${fmt(added.priv)} MiB private; bare ${fmt(added.bareMib)} MiB PSS, ${fmt(added.barePriv)} MiB private; app / bare ${fmt(added.mib / added.bareMib, 2)} PSS, ${fmt(added.priv / added.barePriv, 2)} private`)
  // Private memory counts a library page only while no other process maps it, so it moves with
  // what else runs on the machine (another WebKit program); anonymous memory does not.
  console.log(`  what the 20 sessions add, anonymous memory: app ${fmt(added.anon)} MiB, bare ${fmt(added.bareAnon)} MiB, app / bare ${fmt(added.anon / added.bareAnon, 2)}; at the end private app ${fmt(last.priv)} of which anonymous ${fmt(last.anon)} MiB, bare ${fmt(last.bare.priv)} of which anonymous ${fmt(last.bare.anon)} MiB`)
  const first = memory.find((m) => m.at >= 60) ?? memory[0]
  console.log(`  growth after the first minute: app ${fmt(memory.at(-1).mib - first.mib)} MiB (${fmt((memory.at(-1).mib / first.mib - 1) * 100)} %), bare ${fmt(memory.at(-1).bare.mib - first.bare.mib)} MiB`)
  // Where it lies: anonymous, file-backed and shared memory of each program.
  const split = (m) => Object.entries(m.parts).map(([k, v]) => `${k} anon ${fmt(v.anon)} file ${fmt(v.file)} shmem ${fmt(v.shmem)}`).join('; ')
  console.log(`  split, no session opened: ${split(idle)}`)
  console.log(`  split, 20 sessions at 0 s: ${split(memory[0])}`)
}
if (bufferPhases.length) {
  console.log(`memory with every buffer at its chunk bound: 20 sessions on the screen, ${MAX_CHUNKS} lines of ${LINE} characters each, as one chunk a line or in chunks of 64 KiB, alternating; median of 5 samples after ${values.settle} s:`)
  for (const p of bufferPhases) console.log(`  ${p.kind.padEnd(5)} (${p.chunks} chunks a session)  PSS ${fmt(p.pss)} MiB, private ${fmt(p.priv)} MiB, anonymous ${fmt(p.anon)} MiB (${Object.entries(p.anonBy).map(([k, v]) => `${k} ${fmt(v)}`).join(', ')}); characters in the output buffers ${fmt(p.chars / 1048576)} Mi`)
  const of = (kind, key) => median(bufferPhases.filter((p) => p.kind === kind).map((p) => p[key]))
  console.log(`  one-line chunks / large chunks: PSS ${fmt(of('lines', 'pss') / of('large', 'pss'), 2)}, private ${fmt(of('lines', 'priv') / of('large', 'priv'), 2)} (aim <= 1.2); private difference ${fmt(of('lines', 'priv') - of('large', 'priv'))} MiB, ${fmt((of('lines', 'priv') - of('large', 'priv')) * 1048576 / (20 * MAX_CHUNKS), 0)} bytes a chunk; anonymous difference ${fmt(of('lines', 'anon') - of('large', 'anon'))} MiB, ${fmt((of('lines', 'anon') - of('large', 'anon')) * 1048576 / (20 * MAX_CHUNKS), 0)} bytes a chunk`)
}
console.log(`the app's page's web process ended ${Math.max(crashes.length, fileCrashes.length)} times${crashes.length + fileCrashes.length ? `: ${[...crashes, ...fileCrashes].join(' | ')}` : ''}`)
