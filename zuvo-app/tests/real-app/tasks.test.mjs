// The scheduled tasks of the real app against the fake daemon: a task created with a cron
// schedule (its next runs shown while typing), run now with its run in the history, and moved
// to another node, through a failed attempt whose retry resumes the same move.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { until } from './driver.mjs'
import { EDGE, LAB, connectedApp, labCluster } from './connected.mjs'

const app = connectedApp('tasks', () => scenario)
const { driver } = app
const { exec, text, click, type, screenshot } = driver

const TASK = '7a5c0000-0000-4000-8000-0000000000c3'
const RUN = '7a5c0000-0000-4000-8000-0000000000d4'
const { authOk, clusterStatus } = labCluster('conn-t')

const scenario = {
  deadline_ms: 300000,
  default: [],
  ignore: [{}],
  rules: [
    { on: 'auth', reply: [{ send: authOk }, { send: clusterStatus }] },
    { on: 'list_tasks', reply: [{ send: { type: 'task_list', tasks: [] } }] },
    { on: 'list_task_runs', reply: [{ send: '{"type":"task_run_list","task_id":"{{task_id}}","runs":[]}' }] },
  ],
}

const push = async (message) => assert.match(await app.daemon.command({ push: message }), /^DONE \d+$/)
const taskOf = (request, extra = {}) => ({
  id: TASK, project_id: null, node_id: LAB, name: request.name, executor: request.executor, working_dir: request.working_dir,
  schedule: request.schedule, status: 'pending', created_at: '2026-12-17T20:00:00Z', last_run_at: null,
  next_run_at: '2026-12-18T03:00:00Z', session_id: null, last_exit_code: null, ...extra,
})
let created

test('a task made with a cron schedule shows its next runs and is sent as typed', async () => {
  await click('[data-nav="tasks"]')
  await app.daemon.request('list_tasks')
  await until('the empty list', async () => (await text('[data-route="tasks"]')).includes('No scheduled tasks.'))
  await click('//button[text()="New task"]')
  await type('.task-form input[name="name"]', 'nightly backup')
  await type('.task-form input[name="commandLine"]', 'make backup')
  await type('.task-form input[name="workingDir"]', '/srv/app')
  await type('.task-form input[name="schedule"]', 'interval:0')
  await until('the refusal', async () => (await text('[data-testid="schedule-preview"]')) === 'interval value must be a positive integer of seconds')
  await type('.task-form input[name="schedule"]', 'cron:0_3_*_*_*')
  const runs = await until('the next runs', () => exec('return [...document.querySelectorAll(\'[data-testid="schedule-preview"] li\')].map((li) => li.textContent)'))
  assert.equal(runs.length, 5)
  for (const run of runs) assert.match(run, /^\d{4}-\d\d-\d\d 03:00 UTC$/)
  await screenshot('tasks-new-with-preview')
  await click('//button[text()="Create"]')
  created = (await app.daemon.request('create_task')).json
  assert.deepEqual(created, {
    type: 'create_task', name: 'nightly backup', executor: { kind: 'shell', command_line: 'make backup' }, working_dir: '/srv/app',
    schedule: { type: 'cron', expression: '0 3 * * *' }, project_id: null, env: {}, timeout_seconds: null, max_retries: 0,
    retry_delay_seconds: 0, notify_on_success: false, notify_on_failure: false, node_id: null,
  })
  await push({ type: 'task_created', task: taskOf(created) })
  await until('the task row', async () => (await text(`tr[data-task="${TASK}"]`)).includes('nightly backup'))
  assert.match(await text(`tr[data-task="${TASK}"]`), /cron 0 3 \* \* \*/)
})

test('a task run now shows its run in the history', async () => {
  await click(`tr[data-task="${TASK}"] td.name`)
  await app.daemon.request('list_task_runs', { check: (f) => f.json.task_id === TASK })
  await until('no runs yet', async () => (await text('.runs')).includes('No runs yet.'))
  await click(`//tr[@data-task="${TASK}"]//button[@aria-label="Run now"]`)
  const trigger = (await app.daemon.request('trigger_task')).json
  assert.deepEqual(trigger, { type: 'trigger_task', task_id: TASK, node_id: LAB })
  const run = { id: RUN, task_id: TASK, session_id: null, attempt: 1, status: 'running', started_at: '2026-12-17T20:01:00Z' }
  await push({ type: 'task_run_updated', run })
  await until('the running run', async () => (await text(`tr[data-run="${RUN}"]`)).includes('running'))
  await push({ type: 'task_run_updated', run: { ...run, status: 'completed', finished_at: '2026-12-17T20:01:05Z', exit_code: 0, output: 'backup done: 42 files' } })
  await until('the finished run', async () => (await text(`tr[data-run="${RUN}"]`)).includes('completed'))
  assert.match(await text('.runs'), /backup done: 42 files/)
  await screenshot('tasks-run-history')
})

test('a move shows its progress; a failed attempt keeps the task, and its retry resumes the same move', async () => {
  await click(`//tr[@data-task="${TASK}"]//button[@aria-label="Move to another node"]`)
  await until('the move dialog', async () => (await text('.move-form')).includes('edge-node'))
  await type('.move-form input[name="destinationWorkingDir"]', '/srv/edge')
  await click('//form[contains(@class,"move-form")]//button[text()="Move"]')
  const first = (await app.daemon.request('move_task')).json
  assert.equal(first.task_id, TASK)
  assert.equal(first.source_node_id, LAB)
  assert.equal(first.target_node_id, EDGE)
  assert.equal(first.destination_working_dir, '/srv/edge')
  assert.match(first.operation_id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$/)
  const state = () => text(`tr[data-task="${TASK}"] [data-testid="move-state"]`)
  await until('the move in progress', async () => (await state()) === 'Moving to edge-node…')
  await screenshot('tasks-move-in-progress')

  await push({ type: 'task_move_failed', operation_id: first.operation_id, task_id: TASK, message: 'target node unreachable', recoverable: true })
  await until('the failed attempt', async () => (await state()).startsWith('Move to edge-node failed: target node unreachable'))
  assert.match(await text(`tr[data-task="${TASK}"]`), /lab-node/)
  await screenshot('tasks-move-failed')

  await click(`//tr[@data-task="${TASK}"]//button[text()="Retry"]`)
  const second = (await app.daemon.request('move_task', { after: 1 })).json
  assert.deepEqual(second, first)
  await push({ type: 'task_moved', operation_id: first.operation_id, task: taskOf(created, { node_id: EDGE, working_dir: '/srv/edge' }) })
  await until('the moved task', async () => (await state()) === 'Moved')
  assert.match(await text(`tr[data-task="${TASK}"]`), /edge-node/)
  assert.equal(await exec('return localStorage.getItem("zuvo:task-move-recovery:lab")'), '{}')
  await screenshot('tasks-moved')
})
