// The real desktop app's agent teams against the fake daemon: a team is created with a leader,
// a worker added, both shown with their activity, a team message sent and the leader's reply
// shown, and a worker's reported result shown with who reported it. One app start and one
// daemon shared by the cases, which run in order.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { until } from './driver.mjs'
import { connectedApp } from './connected.mjs'

const app = connectedApp('teams', () => scenario)
const { driver } = app
const { exec, text, click, type, screenshot } = driver

const TEAM = '7ea7a000-0000-4000-8000-000000000001'
const LEAD = '7ea7a000-0000-4000-8000-0000000000aa'
const WORKER = '7ea7a000-0000-4000-8000-0000000000b1'
const NIL = '00000000-0000-0000-0000-000000000000'
const authOk = { type: 'auth_result', success: true, daemon_version: '1.15.3', platform: 'linux-x64', node_name: 'lab-node', connection_id: 'conn-t' }
const at = '2026-12-17T10:00:00Z'
const session = (id, name) => ({ id, name, mode: 'sdk', working_dir: '/srv/repo', created_at: at, last_active: new Date().toISOString(), attached_clients: 0, team_id: TEAM })
const team = (extra = {}) => ({
  id: TEAM, name: 'Night Shift', leader_session_id: LEAD, worker_session_ids: [], status: 'active', created_at: at, last_active: at,
  updated_at: at, leader_agent: { kind: 'claude', args: null, model: null }, permission_mode: 'plan', root_dir: '/srv/repo', ...extra,
})
const withWorker = team({ worker_session_ids: [WORKER], worker_roles: { [WORKER]: 'tests' }, updated_at: '2026-12-17T10:01:00Z' })
const line = (v) => `${JSON.stringify(v)}\n`

const scenario = {
  deadline_ms: 600000,
  default: [],
  ignore: [{}],
  rules: [
    { on: 'auth', reply: [{ send: authOk }] },
    { on: 'list_sessions', reply: [{ send: { type: 'session_list', sessions: [] } }] },
    { on: 'list_teams', reply: [{ send: { type: 'team_list', teams: [] } }], times: 1 },
    { on: 'create_team', reply: [{ send: { type: 'team_created', team: team(), leader_session: session(LEAD, 'lead') } }] },
    { on: 'get_team_messages', reply: [{ send: { type: 'team_message_history', team_id: TEAM, messages: [] } }] },
    { on: 'spawn_worker', reply: [{ send: { type: 'worker_spawned', team: withWorker, worker_session: session(WORKER, 'tester') } }] },
    { on: 'relay_team_message', reply: [
      { send: { type: 'team_message', team_id: TEAM, message: { id: '7ea7a000-0000-4000-8000-0000000000f1', from_session_id: NIL, to_session_id: null, payload: '{{payload}}', sent_at: '2026-12-17T10:02:00Z' } } },
      { wait: 200 },
      { send: { type: 'team_message', team_id: TEAM, message: { id: '7ea7a000-0000-4000-8000-0000000000f2', from_session_id: LEAD, to_session_id: NIL, payload: 'Plan: **split** the suite, then run it.', sent_at: '2026-12-17T10:02:01Z' } } },
    ] },
  ],
}

const activity = (id) => exec(`return document.querySelector('[data-member="${id}"]')?.getAttribute('data-activity') ?? ''`)

test('a team is created with a leader, a worker added, and both show their activity', async () => {
  await click('[data-nav="teams"]')
  await until('the teams view', () => exec('return location.pathname === "/teams"'))
  await click('.teams-head button')
  await type('form[aria-label="New team"] input[name="name"]', 'Night Shift')
  await type('form[aria-label="New team"] input[name="workingDir"]', '/srv/repo')
  await exec('const s = document.querySelector(\'form[aria-label="New team"] select[name="permissionMode"]\'); s.value = "plan"; s.dispatchEvent(new Event("change"))')
  await click('form[aria-label="New team"] button[type="submit"]')
  const create = await app.daemon.request('create_team')
  assert.deepEqual(create.json, { type: 'create_team', name: 'Night Shift', working_dir: '/srv/repo', arguments: null, project_id: null,
    agent: { kind: 'claude', args: null, model: null }, headless: false, permission_mode: 'plan', node_id: null })
  await click(`[data-team="${TEAM}"] .team-open`)
  await until('the team page', () => exec(`return location.pathname === "/teams/${TEAM}"`))
  await app.daemon.request('get_team_messages', { check: (f) => f.json.team_id === TEAM })
  await until('the leader card', async () => (await activity(LEAD)) !== '')

  await click('.team-head button')
  // The worker starts where the leader works.
  assert.equal(await exec('return document.querySelector(\'form[aria-label="Add worker"] input[name="workingDir"]\').value'), '/srv/repo')
  await type('form[aria-label="Add worker"] input[name="name"]', 'tester')
  await type('form[aria-label="Add worker"] input[name="role"]', 'tests')
  await click('form[aria-label="Add worker"] button[type="submit"]')
  const spawn = await app.daemon.request('spawn_worker')
  assert.deepEqual(spawn.json, { type: 'spawn_worker', team_id: TEAM, working_dir: '/srv/repo', arguments: null, name: 'tester',
    agent: { kind: 'claude', args: null, model: null }, role: 'tests', tier: null, permission_mode: null })
  await until('the worker card', () => exec(`return !!document.querySelector('[data-member="${WORKER}"]')`))

  // Both sessions stream their agents' lines: the leader thinks, the worker runs a tool.
  await app.daemon.output(LEAD, 1, line({ type: 'stream_event', event: { type: 'content_block_delta', delta: { type: 'thinking_delta', thinking: 'Splitting' } } }))
  await app.daemon.output(WORKER, 1, line({ type: 'assistant', message: { content: [{ type: 'tool_use', id: 'tu1', name: 'Bash', input: { command: 'make test' } }] } }))
  await until('the leader thinking', async () => (await activity(LEAD)) === 'Thinking')
  await until('the worker working', async () => (await activity(WORKER)) === 'Working')
  assert.match(await text(`[data-member="${WORKER}"] .since`), /^Last activity \d+s ago$/)
  assert.equal(await text(`[data-member="${WORKER}"] .member-name`), 'tester')
  await screenshot('team-members')
})

test('a team message goes to everyone from the user and the leader\'s reply shows', async () => {
  assert.match(await text('.team-chat'), /No messages yet/)
  await type('.team-chat textarea[name="message"]', 'Please run the **whole** suite')
  await click('.team-chat button[type="submit"]')
  const relay = await app.daemon.request('relay_team_message')
  assert.deepEqual(relay.json, { type: 'relay_team_message', team_id: TEAM, from_session_id: NIL, to_session_id: null, payload: 'Please run the **whole** suite' })
  await until('the reply', () => exec('return document.querySelectorAll(".team-chat [data-message]").length === 2'))
  const reply = '[data-message="7ea7a000-0000-4000-8000-0000000000f2"]'
  assert.match(await text(`${reply} header`), /^Leader → You/)
  assert.equal(await exec(`return document.querySelector('${reply} .chat-markdown strong')?.textContent`), 'split')
  await screenshot('team-chat')
})

test('a worker\'s reported result shows as the daemon reported it', async () => {
  await app.daemon.command({ push: { type: 'worker_result_received', team_id: TEAM, worker_session_id: WORKER, success: true,
    result: 'All **42** tests pass.', reported_via: 'explicit', reported_count: 1, total_workers: 1 } })
  const result = `[data-member="${WORKER}"] .result`
  await until('the result', () => exec(`return !!document.querySelector('${result} .chat-markdown')`))
  assert.match(await text(result), /Succeeded\s+reported by the worker/)
  assert.equal(await exec(`return document.querySelector('${result} .chat-markdown strong')?.textContent`), '42')
  await screenshot('team-result')
})
