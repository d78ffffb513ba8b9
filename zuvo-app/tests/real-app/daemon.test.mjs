// The real desktop app connected to the fake daemon: a profile made and connected through the
// connection view, a pushed event, a dropped connection and the reconnects, and the terminal
// sessions (list, screen, keys, resize, resume after a drop, create and kill). One app start
// and one daemon shared by the cases, which run in order.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { appEnv, createDriver, sleep, until } from './driver.mjs'
import { startDaemon } from './daemon.mjs'

const home = mkdtempSync(join(tmpdir(), 'zuvo-app-daemon-test-'))
const driver = createDriver({ env: appEnv(home), artifacts: process.env.ZUVO_ARTIFACTS })
const { wd, exec, text, click, type, keys, screenshot } = driver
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
    { on: 'resize_pty', reply: [{ send: '{"type":"pty_resize_result","session_id":"{{session_id}}","request_id":"{{request_id}}","status":"applied","cols":{{cols}},"rows":{{rows}}}' }] },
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
  rmSync(home, { recursive: true, force: true })
})

const status = () => text('#conn-status')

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
  assert.equal(await exec('return document.querySelector("#conn-status").className'), 'conn-status good')
  assert.equal(await text('#daemon-version'), 'daemon 1.15.3')
  const [auth] = daemon.requests('auth')
  assert.equal(auth.json.token, 'tok-lab-1')
  // The connection covers nothing any more and the page went to the terminals.
  await until('the terminals view', () => exec('return location.pathname === "/workspace" && !document.querySelector("#not-connected")'))
  await screenshot('daemon-connected')
})

test('an event pushed by the daemon shows on the page', async () => {
  assert.equal(await daemon.command({ push: { type: 'client_notice',
    notice: { level: 'warning', code: 'output_lagged', message: 'Output of build fell behind' } } }), 'DONE 1')
  await until('the notice toast', async () => (await exec(
    'return [...document.querySelectorAll("#toasts .toast-text")].map((t) => t.textContent).join("|")')).includes('Output of build fell behind'))
  await screenshot('daemon-notice')
})

test('a dropped connection is reconnected with growing waits, shown in the sidebar', async () => {
  const before = daemon.requests('auth').length
  const t0 = Date.now()
  const seen = new Set()
  const authAt = []
  assert.equal(await daemon.command({ drop: true }), 'DONE 1')
  let shot = false
  await until('reconnected', async () => {
    const s = await status()
    seen.add(s)
    const n = daemon.requests('auth').length - before
    while (authAt.length < n) authAt.push(Date.now() - t0)
    if (!shot && s.startsWith('Reconnecting (2)')) {
      shot = true
      await screenshot('daemon-reconnecting')
    }
    return n >= 3 && s.startsWith('lab')
  }, 20000)
  assert.ok(seen.has('Reconnecting (1)…') && seen.has('Reconnecting (2)…'), [...seen].join(', '))
  assert.ok(shot)
  // Attempts after 0.5 s, 1 s and 2 s of waiting (each attempt also takes its own time).
  const waits = [authAt[0], authAt[1] - authAt[0], authAt[2] - authAt[1]]
  assert.ok(waits[0] >= 400 && waits[1] >= 900 && waits[2] >= 1900 && waits[2] < 5000, `waits ${waits}`)
  assert.equal(await text('#daemon-version'), 'daemon 1.15.3')
})
