// The real desktop app connected to the fake daemon: a profile made and connected through the
// connection view, a pushed event, a dropped connection and the reconnects, and the terminal
// sessions (list, screen, keys, resize, resume after a drop, create and kill). One app start
// and one daemon shared by the cases, which run in order.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, readdirSync, readFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { appEnv, createDriver, removeHome, sleep, until } from './driver.mjs'
import { startDaemon } from './daemon.mjs'

const home = mkdtempSync(join(tmpdir(), 'zuvo-app-daemon-test-'))
const driver = createDriver({ env: appEnv(home), artifacts: process.env.ZUVO_ARTIFACTS })
const { wd, exec, execAsync, text, click, type, keys, screenshot } = driver
let daemon

const BUILD = '5e55a0a1-0000-4000-8000-000000000001'
const LOGS = '5e55a0a1-0000-4000-8000-000000000002'
const CREATED = '5e55a0a1-0000-4000-8000-000000000003'
const CONNECTION_ID = 'conn-7'

const sessionInfo = (id, name, extra = {}) => ({
  id, name, mode: 'pty', working_dir: `/srv/${name}`, created_at: '2026-12-01T10:00:00Z',
  last_active: '2026-12-01T10:00:00Z', attached_clients: 0, kind: { type: 'shell', command: 'bash', args: null },
  claimed_by: 'lab', claim_id: CONNECTION_ID, pty_cols: 80, pty_rows: 24, ...extra,
})
const authOk = { type: 'auth_result', success: true, daemon_version: '1.15.3', platform: 'linux-x64',
  node_name: 'lab-node', connection_id: CONNECTION_ID }

// The first connection is accepted; the next two attempts are dropped during the handshake (so
// the app backs off twice); every later one is accepted.
const scenario = {
  deadline_ms: 900000,
  default: [],
  ignore: [{}],
  rules: [
    { on: 'auth', times: 1, reply: [{ send: authOk }] },
    { on: 'auth', times: 2, reply: ['drop'] },
    { on: 'auth', reply: [{ send: authOk }] },
    { on: 'list_sessions', reply: [{ send: { type: 'session_list', sessions: [sessionInfo(BUILD, 'build'), sessionInfo(LOGS, 'logs')] } }] },
    { on: { type: 'get_session_history', session_id: BUILD }, reply: [{ send: { type: 'session_history', session_id: BUILD,
      last_seq: 2, lines: ['$ make', 'building 1/2'], more: false, total_rows: 2, start_row: 0, generation: 1 } }] },
    { on: 'get_session_history', reply: [{ send: '{"type":"session_history","session_id":"{{session_id}}","last_seq":0,"lines":[]}' }] },
    { on: 'claim_session', reply: [{ send: `{"type":"session_claimed","session_id":"{{session_id}}","claimed_by":"lab","claim_id":"${CONNECTION_ID}"}` }] },
    // A resize is applied where the output stream carries its boundary, then answered.
    { on: 'resize_pty', reply: [
      { send: '{"type":"pty_resize_boundary","session_id":"{{session_id}}","seq":0,"cols":{{cols}},"rows":{{rows}},"request_id":"{{request_id}}"}' },
      { send: '{"type":"pty_resize_result","session_id":"{{session_id}}","request_id":"{{request_id}}","status":"applied","cols":{{cols}},"rows":{{rows}}}' }] },
    { on: 'new_session', reply: [{ send: JSON.stringify({ type: 'session_created',
      session: sessionInfo(CREATED, 'scratch', { working_dir: '{{working_dir}}', claim_id: CONNECTION_ID }) }) }] },
    { on: 'kill_session', reply: [{ send: '{"type":"session_killed","session_id":"{{session_id}}"}' }] },
  ],
}

before(async () => {
  const dir = join(home, 'daemon')
  mkdirSync(dir)
  daemon = await startDaemon(dir, scenario)
  await driver.open(process.env.ZUVO_APP_BIN, [])
})

after(async () => {
  await driver.close()
  daemon?.stop()
  removeHome(home)
})

const status = () => text('#conn-status')

// A new connection: the daemon drops the current one and the app reconnects.
let connectedAt = 0
async function fresh() {
  const n = daemon.requests('auth').length
  await daemon.command({ drop: true })
  await until('a new connection', async () => daemon.requests('auth').length > n && (await status()).startsWith('lab'))
  connectedAt = Date.now()
}

// The rows the terminal of `session` shows, as text without trailing blanks.
const screenRows = (session) => exec(`const rows = document.querySelector('.terminal-panel[data-session="${session}"] .xterm-rows');
  return rows ? [...rows.children].map((r) => r.textContent.replace(/\\s+$/, '')) : null`)
const screenHas = (session, line) => until(`"${line}" on the screen`, async () => (await screenRows(session))?.includes(line))

test('a profile made in the connection view connects, and the sidebar shows the daemon', async () => {
  await click('[data-nav="connect"]')
  await click('#new-profile')
  await type('#profile-form input[name="name"]', 'lab')
  await type('#profile-form input[name="addresses"]', daemon.address)
  await type('#profile-form input[name="token"]', 'tok-lab-1')
  await click('#save-profile')
  await until('the saved profile', () => exec('return !!document.querySelector(\'[data-profile="lab"]\')'))
  const saved = JSON.parse(readFileSync(join(home, 'config', 'com.zuvo.app', 'profiles.json'), 'utf8'))
  assert.deepEqual(saved.map((p) => [p.name, p.token]), [['lab', 'tok-lab-1']])
  await click('[data-profile="lab"] .connect-profile')
  await until('connected', async () => (await status()).startsWith('lab'))
  connectedAt = Date.now()
  assert.equal(await exec('return document.querySelector("#conn-status").className'), 'conn-status good')
  assert.equal(await text('#daemon-version'), 'daemon 1.15.3')
  const [auth] = daemon.requests('auth')
  assert.equal(auth.json.token, 'tok-lab-1')
  // The connection covers nothing any more and the page went to the terminals.
  await until('the terminals view', () => exec('return location.pathname === "/workspace" && !document.querySelector("#not-connected")'))
  await screenshot('daemon-connected')
})

test('an event pushed by the daemon shows on the page', async () => {
  assert.match(await daemon.command({ push: { type: 'client_notice',
    notice: { level: 'warning', code: 'output_lagged', message: 'Output of build fell behind' } } }), /^DONE \d+$/)
  await until('the notice toast', async () => (await exec(
    'return [...document.querySelectorAll("#toasts .toast-text")].map((t) => t.textContent).join("|")')).includes('Output of build fell behind'))
  await screenshot('daemon-notice')
})

test('a dropped connection is reconnected with growing waits, shown in the sidebar', async () => {
  const before = daemon.requests('auth').length
  const seen = new Set()
  assert.match(await daemon.command({ drop: true }), /^DONE \d+$/)
  // The drop is the close the daemon logs after the command; the attempts are the auths after it.
  const dropAt = daemon.frames().filter((f) => f.kind === 'close').at(-1)?.at
  let shot = false
  await until('reconnected', async () => {
    const s = await status()
    seen.add(s)
    if (!shot && s.startsWith('Reconnecting (2)')) {
      shot = true
      await screenshot('daemon-reconnecting')
    }
    return daemon.requests('auth').length - before >= 3 && s.startsWith('lab')
  }, 20000)
  assert.ok(seen.has('Reconnecting (1)…') && seen.has('Reconnecting (2)…'), [...seen].join(', '))
  assert.ok(shot)
  // Attempts after 0.5 s, 1 s and 2 s of waiting (each attempt also takes its own time), as the
  // daemon saw them arrive.
  const authAt = daemon.requests('auth').slice(before, before + 3).map((f) => f.at)
  assert.equal(typeof dropAt, 'number')
  const waits = [authAt[0] - dropAt, authAt[1] - authAt[0], authAt[2] - authAt[1]]
  assert.ok(waits[0] >= 400 && waits[1] >= 900 && waits[2] >= 1900 && waits[2] < 5000, `waits ${waits}`)
  assert.equal(await text('#daemon-version'), 'daemon 1.15.3')
  connectedAt = Date.now()
})

test('a connection stays open while nothing is sent', async () => {
  await fresh()
  const end = Date.now() + 10000
  while (Date.now() < end) {
    assert.ok((await status()).startsWith('lab'), `connected ${Date.now() - connectedAt} ms, then "${await status()}"`)
    await sleep(250)
  }
})

test('a chord goes to the session list, which shows the daemon\'s sessions', async () => {
  await keys('\uE009', 'k') // Ctrl+K: search sessions
  await until('the session list', () => exec('return location.pathname === "/sessions"'))
  await until('the search field focused', () => exec('return document.activeElement?.placeholder === "Search sessions"'))
  const names = await until('the sessions', async () => {
    const rows = await exec(`return [...document.querySelectorAll('tr[data-session]')].map((r) => [r.dataset.session, r.querySelector('.name').textContent.trim()])`)
    return rows.length === 2 && rows
  })
  assert.deepEqual(names.sort(), [[BUILD, 'build'], [LOGS, 'logs']])
  await screenshot('sessions-list')
})

test('an opened session shows its history and the daemon\'s output on the screen', async () => {
  await click(`//tr[@data-session="${BUILD}"]//button[@aria-label="Open"]`)
  await until('the session page', () => exec(`return location.pathname === "/sessions/${BUILD}"`))
  await screenHas(BUILD, 'building 1/2')
  // The history is asked for ahead of the view, so it can be on the screen before the view's
  // own requests have left.
  for (const type of ['subscribe_output', 'open_session', 'attach']) {
    await until(`${type} for the session`, () => daemon.requests(type).some((f) => f.json.session_id === BUILD))
  }
  assert.match(await daemon.output(BUILD, 3, '\r\nbuilding 2/2\r\n\x1b[32mdone\x1b[0m\r\n$ '), /^DONE \d+$/)
  await screenHas(BUILD, 'done')
  const rows = await screenRows(BUILD)
  assert.deepEqual(rows.slice(0, 5), ['$ make', 'building 1/2', 'building 2/2', 'done', '$'])
  // Colour escapes are applied, not shown: "done" is green, the rest in the plain colour.
  const [green, plain] = await exec(`const rows = document.querySelector('.terminal-panel[data-session="${BUILD}"] .xterm-rows');
    const done = [...rows.querySelectorAll('span')].find((s) => s.textContent === 'done');
    return [done && getComputedStyle(done).color, getComputedStyle(rows.children[0]).color]`)
  assert.notEqual(green, plain)
  assert.match(green, /^rgb\((\d+), (\d+), (\d+)\)$/)
  const [r, g, b] = green.match(/\d+/g).map(Number)
  assert.ok(g > r && g > b, green)
  await screenshot('session-output')
})

// The screen of the build session: shown, and ours to type in.
async function buildScreenReady() {
  await screenHas(BUILD, 'done')
  await until('the screen taking input', () => exec(`return !document.querySelector('.terminal-panel[data-session="${BUILD}"] .terminal-bar')`))
}

test('typed keys reach the daemon as terminal input, in order', async () => {
  await buildScreenReady()
  const before = daemon.requests('send_pty_input').length
  await click(`.terminal-panel[data-session="${BUILD}"] .xterm-screen`)
  await keys('l')
  await keys('s')
  await keys('\uE007') // Enter
  const typed = await until('the typed keys', () => {
    const data = daemon.requests('send_pty_input').slice(before).map((f) => f.json.data).join('')
    return data.length >= 3 && data
  })
  assert.equal(typed, 'ls\r')
  assert.ok(daemon.requests('send_pty_input').slice(before).every((f) => f.json.session_id === BUILD))
})

// Geometry of the first shown terminal of `scope`: its slot, the emulator's element and screen,
// and one cell.
const geometry = (scope) => exec(`const p = document.querySelector(arguments[0] + ' .terminal-panel');
  if (!p) return null;
  const r = (sel) => { const e = p.querySelector(sel); if (!e) return null; const b = e.getBoundingClientRect();
    return { left: b.left, top: b.top, right: b.right, bottom: b.bottom, width: b.width, height: b.height } };
  const rows = p.querySelector('.xterm-rows');
  const screen = r('.xterm-screen');
  return { session: p.dataset.session, slot: r('.terminal-slot'), xterm: r('.xterm'), screen,
    rows: rows ? rows.children.length : 0, cell: rows && rows.children.length ? screen.height / rows.children.length : 0 }`, [scope])

// A real click of the pointer at a point of the window.
async function clickAt(x, y) {
  await wd('POST', `/session/${driver.session}/actions`, { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
    actions: [{ type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport' }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }] })
  await wd('DELETE', `/session/${driver.session}/actions`)
}

test('a click in the pane below the screen\'s rows types into the terminal, not into the shortcuts', async () => {
  await buildScreenReady()
  const scope = `.session-detail`
  // The strip between the last row and the pane's bottom: made at least half a row high.
  let g = await geometry(scope)
  if (g.slot.bottom - g.xterm.bottom < 4) {
    const rect = await wd('GET', `/session/${driver.session}/window/rect`)
    await wd('POST', `/session/${driver.session}/window/rect`, { width: rect.width, height: rect.height + Math.round(g.cell / 2) })
    await sleep(1500)
    g = await geometry(scope)
  }
  const x = (g.slot.left + g.slot.right) / 2
  const y = (g.xterm.bottom + g.slot.bottom) / 2
  assert.ok(g.slot.bottom - g.xterm.bottom >= 4, JSON.stringify(g))
  assert.equal(await exec('return !!document.elementFromPoint(arguments[0], arguments[1]).closest(".xterm")', [x, y]), false)
  await exec('document.activeElement && document.activeElement.blur()')
  const before = daemon.requests('send_pty_input').length
  await clickAt(x, y)
  await keys('g')
  await keys('s')
  const typed = await until('the typed keys', () => {
    const data = daemon.requests('send_pty_input').slice(before).map((f) => f.json.data).join('')
    return data.length >= 2 && data
  })
  assert.equal(typed, 'gs')
  assert.equal(await exec('return location.pathname'), `/sessions/${BUILD}`)
})

test('a resized window resizes the session on the daemon, and the screen follows', async () => {
  await buildScreenReady()
  const rowsShown = () => exec(`return document.querySelector('.terminal-panel[data-session="${BUILD}"] .xterm-rows').children.length`)
  const before = daemon.requests('resize_pty').length
  const rows0 = await rowsShown()
  const rect = await wd('GET', `/session/${driver.session}/window/rect`)
  await wd('POST', `/session/${driver.session}/window/rect`, { width: rect.width + 240, height: rect.height + 160 })
  const resize = await daemon.request('resize_pty', { after: before, check: (f) => f.json.rows > rows0 })
  assert.equal(resize.json.session_id, BUILD)
  // The screen takes the size the daemon applied, and no further size is asked for: the screen
  // fills the window, it does not grow with its own rows.
  await until('the screen at the new size', async () => (await rowsShown()) === resize.json.rows)
  await sleep(600)
  const asked = daemon.requests('resize_pty').slice(before).map((f) => [f.json.cols, f.json.rows])
  assert.deepEqual(asked.at(-1), [resize.json.cols, resize.json.rows], JSON.stringify(asked))
  assert.ok(asked.length <= 2, JSON.stringify(asked))
  const [slot, screen] = await exec(`const p = document.querySelector('.terminal-panel[data-session="${BUILD}"]');
    return [p.querySelector('.terminal-slot').getBoundingClientRect().bottom, p.querySelector('.xterm-screen').getBoundingClientRect().bottom]`)
  assert.ok(screen <= slot + 1 && slot - screen < 40, `screen ends at ${screen}, its slot at ${slot}`)
  assert.ok(await exec('return document.documentElement.scrollHeight <= innerHeight'), 'nothing overflows the window')
  await screenshot('session-resized')
})

test('after a dropped connection the screen resumes without losing or repeating output', async () => {
  await buildScreenReady()
  for (const [seq, line] of [[4, 'line 4'], [5, 'line 5']]) await daemon.output(BUILD, seq, `${line}\r\n`)
  await screenHas(BUILD, 'line 5')
  const subscribed = daemon.requests('subscribe_output').length
  await daemon.command({ drop: true })
  // The reconnection waits its backoff first; a loaded machine adds to it.
  const resume = await daemon.request('subscribe_output', { after: subscribed, check: (f) => f.json.session_id === BUILD, timeoutMs: 40000 })
  connectedAt = Date.now()
  assert.equal(resume.json.from_seq, 5)
  // The daemon replays from the point asked for, then goes on.
  for (const [seq, line] of [[4, 'line 4'], [5, 'line 5'], [6, 'line 6'], [7, 'line 7']]) await daemon.output(BUILD, seq, `${line}\r\n`)
  await screenHas(BUILD, 'line 7')
  await sleep(300)
  // Every line once, in order, and nothing after the last one (the typed "ls" got no echo).
  assert.deepEqual((await screenRows(BUILD)).filter(Boolean),
    ['$ make', 'building 1/2', 'building 2/2', 'done', '$ line 4', 'line 5', 'line 6', 'line 7'])
  await screenshot('session-resumed')
})

test('export saves the session as a text file in the download folder', async () => {
  await click('[data-nav="sessions"]')
  await click(`//tr[@data-session="${BUILD}"]//button[@aria-label="Open"]`)
  await until('the session page', () => exec(`return location.pathname === "/sessions/${BUILD}"`))
  await screenHas(BUILD, 'line 7')
  await click('//header[@class="session-head"]//button[@aria-label="Export"]')
  const find = () => [join(home, 'Downloads'), home].flatMap((dir) => {
    try { return readdirSync(dir).filter((f) => /^zuvo-session-build-2026-12-01.*\.txt$/.test(f)).map((f) => join(dir, f)) } catch { return [] }
  })
  const [file] = await until('the exported file', () => find().length > 0 && find())
  const text = readFileSync(file, 'utf8')
  assert.match(text, /^Zuvo Session Export\n=+\nName: build\nCreated: 2026-12-01T10:00:00Z\nDir: \/srv\/build\n/)
  assert.match(text, /--- Output ---\n[^]*building 2\/2[^]*line 7/)
  const toast = await until('the saved notice', async () => (await exec(
    'return [...document.querySelectorAll("#toasts .toast-text")].map((t) => t.textContent).find((t) => t.startsWith("Saved to "))')))
  assert.equal(toast, `Saved to ${file}`)
  await screenshot('session-exported')
})

test('the terminal fits its pane again when Terminals is shown after another view', async () => {
  await click('[data-nav="workspace"]')
  await click('//nav[@class="ws-groups"]/button[text()="build"]')
  await click(`.ws-tab[data-session="${BUILD}"] button`)
  const fits = (g) => g && g.session === BUILD && g.rows > 0 && g.slot.bottom - g.screen.bottom < g.cell + 1 && g.slot.right - g.screen.right < 40
  await until('the build terminal fitted in the workspace', async () => fits(await geometry('.ws-panes')))
  // The list view asks for the list again: its sizes are the daemon's older ones (80x24),
  // which the parked screen takes.
  await click('[data-nav="sessions"]')
  await until('the session list', () => exec('return !!document.querySelector("tr[data-session]")'))
  await sleep(2500)
  await click('[data-nav="workspace"]')
  await until('the build terminal in the workspace', async () => (await geometry('.ws-panes'))?.session === BUILD)
  // The list that the return asks for arrives after the screen's own resize, with the older
  // size: the screen takes it, then fits its pane again.
  await sleep(500)
  assert.match(await daemon.command({ push: { type: 'session_list', sessions: [sessionInfo(BUILD, 'build'), sessionInfo(LOGS, 'logs')] } }), /^DONE \d+$/)
  await until('the older size applied', async () => (await geometry('.ws-panes'))?.rows === 24)
  const g = await until('the screen fitting its pane', async () => { const g = await geometry('.ws-panes'); return fits(g) && g }, 10000)
    .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await geometry('.ws-panes'))}`) })
  assert.ok(g.rows > 24, JSON.stringify(g))
  await screenshot('terminals-returned')
  // Scrolled up, the position badge shows without covering the first row's text.
  const lines = Array.from({ length: 80 }, (_, i) => `scroll ${i}`).join('\r\n')
  await daemon.output(BUILD, 8, `${lines}\r\n`)
  await screenHas(BUILD, 'scroll 79')
  const at = await geometry('.ws-panes')
  const badge = await until('the position badge', async () => {
    await wd('POST', `/session/${driver.session}/actions`, { actions: [{ type: 'wheel', id: 'wheel', actions: [{ type: 'scroll',
      x: Math.round((at.screen.left + at.screen.right) / 2), y: Math.round((at.screen.top + at.screen.bottom) / 2), deltaX: 0, deltaY: -400, origin: 'viewport' }] }] })
    return exec(`const p = document.querySelector('.ws-panes .terminal-panel');
    const b = p.querySelector('.terminal-position'); if (!b) return null;
    const r = b.getBoundingClientRect(), first = p.querySelector('.xterm-rows').children[0].getBoundingClientRect();
    return { text: b.textContent, overlapsFirstRow: r.top < first.bottom && r.bottom > first.top && r.left < first.right }`)
  })
  assert.match(badge.text, /^\d+ \/ \d+$/)
  assert.equal(badge.overlapsFirstRow, false)
  await screenshot('terminal-position-badge')
})

test('in a small window the run panel yields before the terminal; the connection view keeps its parts apart', async (t) => {
  const rect = await wd('GET', `/session/${driver.session}/window/rect`)
  await wd('POST', `/session/${driver.session}/window/rect`, { width: 900, height: 650 })
  t.after(() => wd('POST', `/session/${driver.session}/window/rect`, { width: rect.width, height: rect.height }))
  await until('the window at 900x650', () => exec('return innerWidth <= 900 && innerHeight <= 650'))
  await sleep(1500)
  const [panes, panel] = await exec(`return [document.querySelector('.ws-panes').getBoundingClientRect().width,
    document.querySelector('.run-panel').getBoundingClientRect().width]`)
  assert.ok(panes >= 420 && panel <= 181, `panes ${panes} px, run panel ${panel} px`)
  // The screen takes the size its pane fits (the daemon applies what it is asked).
  const g = await until('the screen fitting its pane', async () => { const g = await geometry('.ws-panes');
    return g && g.rows > 0 && g.slot.right - g.screen.right < 40 && g })
  const [last] = daemon.requests('resize_pty').filter((f) => f.json.session_id === g.session).slice(-1)
  assert.ok(last.json.cols >= 45, `${last.json.cols} columns: ${JSON.stringify(g)}`)
  await screenshot('layout-900x650')
  await click('[data-nav="connect"]')
  const gap = await until('the connection status', () => exec(`const s = document.querySelector('#connect-status');
    if (!s) return null; const v = s.querySelector('span'), b = s.querySelector('button');
    return v && b ? b.getBoundingClientRect().left - v.getBoundingClientRect().right : null`))
  assert.ok(gap >= 6, `gap ${gap}`)
  await screenshot('connect-status-900x650')
  await click('[data-nav="workspace"]')
})

test('a new terminal is created on the daemon and can be killed', async () => {
  await click('[data-nav="workspace"]')
  const created = daemon.requests('new_session').length
  await click('.ws-new')
  const request = await daemon.request('new_session', { after: created })
  assert.equal(request.json.mode, 'pty')
  assert.equal(request.json.working_dir, '/srv/build') // the folder of the focused session
  await until('the new terminal shown', () => exec(`return !!document.querySelector('.terminal-panel[data-session="${CREATED}"] .xterm-rows')`))
  await screenshot('session-created')
  await click('[data-nav="sessions"]')
  // Killing a running session asks first.
  await click(`//tr[@data-session="${CREATED}"]//button[@aria-label="Kill…"]`)
  const question = await until('the question', () => exec(`return document.querySelector('#confirm-dialog')?.textContent ?? null`))
  assert.match(question, /Kill the session "scratch"\? It ends, and so do the programs running in it\./)
  await screenshot('kill-confirm')
  assert.equal(daemon.requests('kill_session').length, 0)
  await click('#confirm-dialog [data-answer="confirm"]')
  const kill = await daemon.request('kill_session')
  assert.equal(kill.json.session_id, CREATED)
  await until('the session gone from the list', () => exec(`return !document.querySelector('tr[data-session="${CREATED}"]') && !!document.querySelector('tr[data-session="${BUILD}"]')`))
})

// The processes whose parent is `pid`, with their command names.
function childrenOf(pid) {
  return readdirSync('/proc').filter((p) => /^\d+$/.test(p)).flatMap((p) => {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8')
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'))
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
      return parent === pid ? [{ pid: Number(p), name }] : []
    } catch { return [] }
  })
}

// Last: WebDriver ends its session when the page's process dies, so this case ends the app itself.
test('a page process that dies is replaced: the app loads the page again in a new one', async () => {
  const app = childrenOf(driver.driverPid).find((p) => p.name.startsWith('zuvo-app'))
  assert.ok(app, 'the app is a child of the driver')
  const pages = childrenOf(app.pid).filter((p) => p.name.startsWith('WebKitWebProces'))
  assert.ok(pages.length >= 1, JSON.stringify(childrenOf(app.pid)))
  const logDir = join(home, 'data', 'zuvo')
  const log = () => readdirSync(logDir).map((f) => readFileSync(join(logDir, f), 'utf8')).join('')
  try {
    for (const p of pages) process.kill(p.pid, 'SIGKILL')
    await until('the app reloading the page', () => /shell: the page's web process .* - loading the page again/.test(log()), 15000)
    await until('a new page process', () => childrenOf(app.pid).some((p) =>
      p.name.startsWith('WebKitWebProces') && !pages.some((old) => old.pid === p.pid)), 15000)
    await sleep(1000)
    assert.equal(readFileSync(`/proc/${app.pid}/stat`, 'utf8').split(') ')[1][0] !== 'Z', true, 'the app still runs')
  } finally {
    // The app and the processes it started (the new page process writes its shader cache into
    // the test's home) end before the home is removed; what outlives a few seconds is killed.
    const started = [app.pid, ...childrenOf(app.pid).map((p) => p.pid)]
    process.kill(app.pid, 'SIGTERM')
    const running = (pid) => {
      try {
        return readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1][0] !== 'Z'
      } catch { return false }
    }
    await until('the app and its helper processes ending', () => !started.some(running), 5000)
      .catch(() => started.filter(running).forEach((pid) => {
        try { process.kill(pid, 'SIGKILL') } catch { /* ended meanwhile */ }
      }))
  }
})
