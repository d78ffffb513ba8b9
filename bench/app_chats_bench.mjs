// A long chat transcript in the desktop app against the fake daemon: 10,000 streamed agent lines
// (about 1,000 turns of text, code, tool uses and results). Each figure beside its anchor, the
// same lines shown as plain text in one <pre>, in the same run:
//   - time: from handing the lines to the chats store until the transcript's last turn is
//     painted (parse and first render), beside setting the plain text until it is painted;
//   - memory: PSS of the app and its WebKit processes with the chat on the screen, beside a
//     fresh start of the app showing the plain text.
// Run under a display and a session bus, e.g. (make bench-app-chats):
//   dbus-run-session -- xvfb-run -a node bench/app_chats_bench.mjs --app <zuvo-app-automation>
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { parseArgs } from 'node:util'
import { appEnv, createDriver, sleep, until } from '../zuvo-app/tests/real-app/driver.mjs'
import { startDaemon } from '../zuvo-app/tests/real-app/daemon.mjs'
import { descendants, pssPartsKiB } from './proc.mjs'

const { values } = parseArgs({ options: { app: { type: 'string' }, runs: { type: 'string', default: '5' }, lines: { type: 'string', default: '10000' } } })
const runs = Number(values.runs)
const home = mkdtempSync(join(tmpdir(), 'zuvo-app-chats-bench-'))
const quiet = () => {}
const CHAT = 'c4a7be00-0000-4000-8000-000000000001'
const chatInfo = { id: CHAT, title: 'Long chat', provider: 'claude', workspace_kind: 'dedicated', workspace_dir: '/srv/long',
  attachments: [], is_working: false, created_at: '2026-12-17T10:00:00Z', updated_at: '2026-12-17T10:00:00Z' }

// `count` lines of a plausible agent stream, the last turn ending with a marker.
function streamLines(count) {
  const out = []
  for (let turn = 0; out.length < count; turn++) {
    const j = (v) => out.push(JSON.stringify(v))
    j({ type: 'zuvo_user', text: `Question ${turn}: how does part ${turn} work?`, at: '2026-12-17T10:00:00Z' })
    j({ type: 'system', subtype: 'init', model: 'bench', permissionMode: 'default', tools: ['Read', 'Bash'] })
    for (const w of ['Looking ', 'at ', 'the ', 'code']) j({ type: 'stream_event', event: { type: 'content_block_delta', delta: { type: 'text_delta', text: w } } })
    j({ type: 'assistant', message: { content: [{ type: 'tool_use', id: `t${turn}`, name: turn % 2 ? 'Read' : 'Bash', input: { command: `grep -n part${turn} src/*.ts` } }] } })
    j({ type: 'user', message: { content: [{ type: 'tool_result', tool_use_id: `t${turn}`, content: `src/a.ts:${turn}: part${turn}()\nsrc/b.ts:${turn + 1}: part${turn}.run()` }] } })
    j({ type: 'assistant', message: { content: [{ type: 'text', text: `Part **${turn}** calls \`run\` once per request:\n\n- it reads the input\n- it writes the output\n\n\`\`\`ts\nexport function part${turn}() {\n  return run(${turn})\n}\n\`\`\`` }] } })
    j({ type: 'result', subtype: 'success', is_error: false, result: 'done', total_cost_usd: 0.001 })
  }
  out.length = count
  out.push(JSON.stringify({ type: 'assistant', message: { content: [{ type: 'text', text: 'END-OF-TRANSCRIPT' }] } }))
  return out
}
const lines = streamLines(Number(values.lines) - 1)

const scenario = {
  deadline_ms: 3600000, default: [], ignore: [{}],
  rules: [
    { on: 'auth', reply: [{ send: { type: 'auth_result', success: true, daemon_version: '1.15.3', platform: 'linux-x64', node_name: 'bench', connection_id: 'conn-bench' } }] },
    { on: 'list_sessions', reply: [{ send: { type: 'session_list', sessions: [] } }] },
    { on: 'list_chats', reply: [{ send: { type: 'chat_list', chats: [chatInfo] } }] },
    { on: 'open_chat', reply: [{ send: { type: 'chat_history', chat: chatInfo, lines, append: false } }] },
  ],
}
mkdirSync(join(home, 'daemon'))
const daemon = await startDaemon(join(home, 'daemon'), scenario, quiet)

const userEnv = () => {
  const env = appEnv(home)
  if (process.env.WEBKIT_DISABLE_DMABUF_RENDERER === undefined) delete env.WEBKIT_DISABLE_DMABUF_RENDERER
  return env
}

async function startApp() {
  const app = createDriver({ env: userEnv(), artifacts: home, log: quiet })
  await app.open(values.app, [])
  await app.wd('POST', `/session/${app.session}/timeouts`, { script: 600000 })
  await app.invoke('save_profile', { profile: { name: 'bench', addresses: [daemon.address], nodes: [], token: 'tok', use_tls: false, is_default: true, updated_at: Date.now() } })
  await app.exec('location.reload()')
  await sleep(500)
  await until('the page', () => app.exec('return document.readyState === "complete" && document.documentElement.dataset.ready === "1"'), 30000)
  await until('connected', async () => (await app.text('#conn-status')).startsWith('bench'), 30000)
  return app
}

function memoryMiB(app) {
  let kib = 0
  for (const pid of descendants(app.driverPid).slice(1)) kib += pssPartsKiB(pid).pss
  return kib / 1024
}

const PAINTED = 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));'
// The chats store of the running page.
const STORE = 'const store = document.querySelector("#app").__vue_app__.config.globalProperties.$pinia._s.get("chats");'

// Parse and first render of the transcript: the lines go to the store as the daemon's history
// event would bring them; done when the last turn is painted.
const chatRender = (app, run) => app.execAsync(`const done = arguments[arguments.length - 1]; (async () => {
  ${STORE}
  store.transcriptByChat = {};
  ${PAINTED}
  const t0 = performance.now();
  store.handle('zuvo:chat-history', { chat: arguments[0], lines: arguments[1], append: false });
  for (;;) { ${PAINTED} if ((document.querySelector('.transcript')?.innerText ?? '').includes('END-OF-TRANSCRIPT')) break }
  done(performance.now() - t0) })()`, [chatInfo, [' '.repeat(run + 1), ...lines]], 600000)
// The anchor: the same lines as plain text.
const plainRender = (app) => app.execAsync(`const done = arguments[arguments.length - 1]; (async () => {
  document.querySelector('#bench-plain')?.remove();
  ${PAINTED}
  const t0 = performance.now();
  const pre = document.createElement('pre'); pre.id = 'bench-plain';
  pre.textContent = arguments[0].join('\\n'); document.body.append(pre);
  ${PAINTED}
  done(performance.now() - t0) })()`, [lines], 600000)

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const fmt = (x, d = 1) => x.toFixed(d)

// ---- time, both in one page
const app = await startApp()
await app.click('[data-nav="chats"]')
await app.click(`[data-chat="${CHAT}"]`)
await until('the transcript', async () => (await app.exec('return document.querySelector(".transcript")?.innerText ?? ""')).includes('END-OF-TRANSCRIPT'), 120000)
const chatMs = []
const plainMs = []
for (let i = 0; i < runs; i++) {
  // Each run's lines start with a blank line of its own, so the parser's cache cannot answer.
  chatMs.push(await chatRender(app, i))
  plainMs.push(await plainRender(app))
  await app.exec('document.querySelector("#bench-plain")?.remove()')
}
const rendered = await app.exec('return document.querySelectorAll(".transcript .virtual-item").length')
await sleep(3000)
const chatMiB = memoryMiB(app)
await app.close()

// ---- memory of the plain text on a fresh start
const plainApp = await startApp()
await plainRender(plainApp)
await sleep(3000)
const plainMiB = memoryMiB(plainApp)
await plainApp.close()
daemon.stop()

const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')
console.log(`chat transcript of ${lines.length} streamed lines (load average ${load}):`)
console.log(`  parse and first render: median ${fmt(median(chatMs))} ms of ${runs} (${chatMs.map((x) => fmt(x, 0)).join(', ')}); plain text: ${fmt(median(plainMs))} ms (${plainMs.map((x) => fmt(x, 0)).join(', ')}); ratio ${fmt(median(chatMs) / median(plainMs), 2)}`)
console.log(`  items rendered on screen: ${rendered}`)
console.log(`  memory (PSS of the app and its WebKit processes): chat ${fmt(chatMiB)} MiB; plain text ${fmt(plainMiB)} MiB; ratio ${fmt(chatMiB / plainMiB, 2)}`)
rmSync(home, { recursive: true, force: true })
