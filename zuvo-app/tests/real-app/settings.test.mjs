// The real desktop app's settings and logs: switch the theme, change the terminal font size and
// see it on an open terminal, read and clear the app's and the interface's logs, then save the
// interface preferences to the cluster and pull the cluster's copy back (which reloads the page
// with it). One app start and one fake daemon, cases in order.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { until } from './driver.mjs'
import { connectedApp } from './connected.mjs'

const app = connectedApp('settings', () => scenario, { token: 'tok-lab-1' })
const { driver } = app
const { exec, click, screenshot } = driver

const SESSION = '5e55a0a1-0000-4000-8000-0000000000c1'
const CONNECTION_ID = 'conn-s'
const authOk = { type: 'auth_result', success: true, daemon_version: '1.15.3', platform: 'linux-x64',
  node_name: 'lab-node', connection_id: CONNECTION_ID }
const session = { id: SESSION, name: 'build', mode: 'pty', working_dir: '/srv/build', created_at: '2026-12-01T10:00:00Z',
  last_active: '2026-12-01T10:00:00Z', attached_clients: 0, kind: { type: 'shell', command: 'bash', args: null },
  claimed_by: 'lab', claim_id: CONNECTION_ID, pty_cols: 80, pty_rows: 24 }
// The cluster's copy that the pull brings: another theme and font size, and a private key that
// must not reach this client.
const clusterCopy = { type: 'cluster_preferences', preferences: { values: {
  'zuvo-theme-preset': 'nord', 'zuvo-terminal-font-size': '11', 'zuvo.pinnedNodes': '["theirs"]' }, updated_at: 1767225600 } }

const scenario = {
  deadline_ms: 600000,
  default: [],
  ignore: [{}],
  rules: [
    { on: 'auth', reply: [{ send: authOk }] },
    { on: 'list_sessions', reply: [{ send: { type: 'session_list', sessions: [session] } }] },
    { on: 'get_session_history', reply: [{ send: { type: 'session_history', session_id: SESSION, last_seq: 1,
      lines: ['$ make', 'all done'], more: false, total_rows: 2, start_row: 0, generation: 1 } }] },
    { on: 'claim_session', reply: [{ send: `{"type":"session_claimed","session_id":"{{session_id}}","claimed_by":"lab","claim_id":"${CONNECTION_ID}"}` }] },
    { on: 'resize_pty', reply: [
      { send: '{"type":"pty_resize_boundary","session_id":"{{session_id}}","seq":0,"cols":{{cols}},"rows":{{rows}},"request_id":"{{request_id}}"}' },
      { send: '{"type":"pty_resize_result","session_id":"{{session_id}}","request_id":"{{request_id}}","status":"applied","cols":{{cols}},"rows":{{rows}}}' }] },
    { on: 'get_cluster_preferences', reply: [{ send: clusterCopy }] },
  ],
}

const rootBackground = () => exec('return getComputedStyle(document.documentElement).getPropertyValue("--background").trim()')
const terminalFont = () => exec(`const rows = document.querySelector('.terminal-panel[data-session="${SESSION}"] .xterm-rows');
  return rows ? getComputedStyle(rows).fontSize : null`)
const logText = () => exec('return document.querySelector("#log-lines")?.textContent ?? null')

test('a theme preset recolours the whole window and is kept', async () => {
  await click('[data-nav="settings"]')
  await until('the appearance tab', () => exec('return !!document.querySelector("[data-preset=\\"solarized-light\\"]")'))
  // No preset stored: the system's default one.
  assert.equal(await exec('return localStorage.getItem("zuvo-theme-preset")'), null)
  const before = await rootBackground()
  await screenshot('settings-theme-before')
  await click('[data-preset="solarized-light"]')
  await until('the light theme', async () => (await rootBackground()) === '#fdf6e3')
  assert.notEqual(before, '#fdf6e3')
  assert.equal(await exec('return document.documentElement.classList.contains("dark")'), false)
  assert.equal(await exec('return getComputedStyle(document.body).backgroundColor'), 'rgb(253, 246, 227)')
  assert.equal(await exec('return localStorage.getItem("zuvo-theme-preset")'), 'solarized-light')
  await screenshot('settings-theme-after')
})

test('the terminal font size reaches an open terminal at once', async () => {
  await click('[data-nav="sessions"]')
  await click(`//tr[@data-session="${SESSION}"]//button[@aria-label="Open"]`)
  await until('the terminal', async () => (await terminalFont()) === '14px')
  await click('[data-nav="settings"]')
  await exec(`const input = document.querySelector('input[name="terminalFontSize"]')
    input.value = '20'
    input.dispatchEvent(new Event('change'))`)
  assert.equal(await exec('return localStorage.getItem("zuvo-terminal-font-size")'), '20')
  await exec('history.back()')
  await until('the terminal in the new size', async () => (await terminalFont()) === '20px')
  await screenshot('settings-terminal-font')
})

test('the logs view shows the app\'s and the interface\'s lines as text, and clears them', async () => {
  await click('[data-nav="logs"]')
  await until('interface lines', async () => /\[INFO\] \[app\] frontend diagnostics initialized/.test((await logText()) ?? ''))
  await click('[data-source="app"]')
  await until('app log lines', async () => /logging initialized - log dir:/.test((await logText()) ?? ''))
  assert.equal(await exec('return document.querySelector("#log-lines").children.length'), 0)
  await screenshot('logs-app')
  await click('[data-action="clear"]')
  await until('the app log cleared', async () => (await logText()) === '')
  await click('[data-source="frontend"]')
  await until('interface lines again', async () => ((await logText()) ?? '').length > 0)
  await click('[data-action="clear"]')
  await until('the interface lines cleared', async () => (await logText()) === '')
  assert.equal(await exec('return JSON.parse(localStorage.getItem("zuvo:frontend-diagnostics") ?? "[]").length'), 0)
})

test('the preferences go to the cluster and the cluster\'s copy comes back', async () => {
  await click('[data-nav="settings"]')
  await click('[data-tab="cluster"]')
  await click('//button[text()="Save to cluster"]')
  const saved = await app.daemon.request('set_cluster_preferences')
  assert.deepEqual(saved.json, { type: 'set_cluster_preferences', preferences: {
    values: { 'zuvo-terminal-font-size': '20', 'zuvo-theme-preset': 'solarized-light' }, updated_at: 0 } })
  await until('saved', () => exec('return document.querySelector("[data-testid=pref-sync-message]")?.textContent === "Preferences saved to cluster"'))
  await screenshot('settings-preferences-saved')

  await exec('localStorage.setItem("zuvo.pinnedNodes", "[\\"mine\\"]")')
  await click('//button[text()="Pull from cluster"]')
  const asked = await app.daemon.request('get_cluster_preferences')
  assert.equal(asked.data, '{"type":"get_cluster_preferences"}')
  // The page reloads with the cluster's copy.
  await until('the pulled theme', async () => (await rootBackground()) === '#2e3440')
  assert.deepEqual(await exec('return ["zuvo-theme-preset", "zuvo-terminal-font-size", "zuvo.pinnedNodes"].map((k) => localStorage.getItem(k))'),
    ['nord', '11', '["mine"]'])
  assert.equal(await exec('return document.documentElement.classList.contains("dark")'), true)
  await screenshot('settings-preferences-pulled')
})
