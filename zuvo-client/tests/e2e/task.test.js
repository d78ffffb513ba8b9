// End-to-end tests of the task commands against the fake daemon: request texts byte for byte,
// output exactly, exit statuses, and replies for another task or move skipped.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

const { AUTH_OK } = h;
const T1 = 'a0000000-0000-4000-8000-000000000001';
const T2 = 'a0000000-0000-4000-8000-000000000002';
const N1 = 'c0000000-0000-4000-8000-0000000000a1';
const N2 = 'c0000000-0000-4000-8000-0000000000a2';
const P = 'b0000000-0000-4000-8000-000000000001';
const OP = 'd0000000-0000-4000-8000-000000000001';
const OP2 = 'd0000000-0000-4000-8000-000000000002';
const ENV = { ZUVO_TOKEN: 't0k' };
const CONNECTED = 'Connected to zuvod v1.14.2 (linux-x64)\n';

function task(fields = {}) {
  return {
    id: T1, project_id: null, node_id: null, name: null, executor: { kind: 'shell', command_line: 'true' },
    working_dir: '/w', schedule: { type: 'one_shot' }, status: 'pending', created_at: '2025-03-03T09:05:07.999Z',
    last_run_at: null, next_run_at: null, session_id: null, last_exit_code: null, ...fields,
  };
}

async function against(steps, args, opts = {}) {
  const daemon = await h.startDaemon({ connections: [[AUTH_OK, ...steps]] });
  const run = await h.runZuvo(['--port', String(daemon.port), 'task', ...args], { ...opts, env: { ...ENV, ...opts.env } });
  const seen = await daemon.finish();
  assert.equal(seen.code, 0, seen.stderr);
  return { run, seen };
}

async function exchange(request, replies, args, opts) {
  const { run } = await against([{ expect_text: request }, ...replies.map((r) => ({ send: r }))], args, opts);
  return run;
}

const LIST = '{"type":"list_tasks"}';

test('task ls: table columns, command cut at 30 bytes, node filter, empty lists', async () => {
  const cmd30 = 'x'.repeat(30);
  const tasks = [
    task({ executor: { kind: 'shell', command_line: cmd30 } }),
    task({ id: T2, node_id: N1, project_id: P, status: 'running', schedule: { type: 'cron', expression: '0 * * * *' },
      executor: { kind: 'shell', command_line: 'y'.repeat(31) } }),
    task({ node_id: N2, status: 'failed', schedule: { type: 'interval', seconds: 300 }, executor: { kind: 'shell', command_line: 'é'.repeat(20) } }),
  ];
  const row = (...cols) => cols.slice(0, 5).map((c, i) => c.padEnd([38, 10, 20, 12, 12][i])).join(' ') + ' ' + cols[5] + '\n';
  let run = await exchange(LIST, [{ type: 'task_list', tasks }], ['ls']);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout,
    row('ID', 'STATUS', 'SCHEDULE', 'NODE', 'PROJECT', 'COMMAND') +
    row(T1, 'pending', 'once', '-', '-', cmd30) +
    row(T2, 'running', 'cron:0 * * * *', N1.slice(0, 12), P.slice(0, 12), 'y'.repeat(27) + '...') +
    row(T1, 'failed', 'every 300s', N2.slice(0, 12), '-', 'é'.repeat(13) + '...'));
  for (const line of run.stdout.trimEnd().split('\n')) assert.equal(line[39] === ' ', false, line);

  run = await exchange(LIST, [{ type: 'task_list', tasks }], ['ls', '--node', N1.toUpperCase()]);
  assert.equal(run.stdout, row('ID', 'STATUS', 'SCHEDULE', 'NODE', 'PROJECT', 'COMMAND') +
    row(T2, 'running', 'cron:0 * * * *', N1.slice(0, 12), P.slice(0, 12), 'y'.repeat(27) + '...'));
  run = await exchange(LIST, [{ type: 'task_list', tasks }], ['ls', '--node', P]);
  assert.equal(run.status, 0);
  assert.equal(run.stdout, `No tasks on node ${P}.\n`);
  run = await exchange(LIST, [{ type: 'task_list', tasks: [] }], ['ls']);
  assert.equal(run.stdout, 'No tasks.\n');
});

test('task get: the full description, a list naming another task skipped, not found', async () => {
  const request = `{"type":"get_task","task_id":"${T1}","node_id":"${N1}"}`;
  let run = await exchange(request, [{ type: 'task_list', tasks: [task({ id: T2 })] },
    { type: 'task_list', tasks: [task({ name: 'nightly', last_exit_code: 0 })] }], ['get', T1, '--node', N1]);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout,
    `ID:       ${T1}\nName:     nightly\nStatus:   pending\nDir:      /w\nCommand:  true\nSchedule: once\n` +
    'Exit:     0\nCreated:  2025-03-03 09:05:07 UTC\n');

  run = await exchange(`{"type":"get_task","task_id":"${T1}","node_id":null}`, [{ type: 'task_list', tasks: [] }], ['get', T1]);
  assert.equal(run.status, 1);
  assert.equal(run.stderr, `${CONNECTED}Error: task ${T1} not found\n`);
});

test('task new: defaults, schedules, a created task with another command skipped, refusals', async () => {
  const home = h.tempDir();
  const real = fs.realpathSync(home);
  const create = (fields) => `{"type":"create_task","name":${fields.name || 'null'},"executor":{"kind":"shell","command_line":"true"},` +
    `"working_dir":${JSON.stringify(fields.dir || real)},"schedule":${fields.schedule || '{"type":"one_shot"}'},"project_id":${fields.project || 'null'},` +
    `"env":{},"timeout_seconds":null,"max_retries":0,"retry_delay_seconds":0,"notify_on_success":false,"notify_on_failure":false,"node_id":${fields.node || 'null'}}`;
  let run = await exchange(create({}), [{ type: 'task_created', task: task({ id: T2, executor: { kind: 'shell', command_line: 'false' } }) },
    { type: 'task_created', task: task() }], ['new', '-c', 'true'], { home });
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, `Task created: ${T1}\n`);

  run = await exchange(create({ name: '"n"', schedule: '{"type":"cron","expression":"0 * * * *"}', project: `"${P}"`, node: `"${N1}"`, dir: '/' }),
    [{ type: 'task_created', task: task({ name: 'n' }) }],
    ['new', '-c', 'true', '-s', 'cron:0_*_*_*_*', '--name', 'n', '--project', P, '--node', N1, '-d', '/'], { home });
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, `Task created: ${T1}\n  Name: n\n`);

  run = await exchange(create({ schedule: '{"type":"interval","seconds":300}', dir: path.join(real, 'missing') }),
    [{ type: 'task_created', task: task() }], ['new', '-c', 'true', '-s', 'interval:300', '-d', 'missing'], { home });
  assert.equal(run.status, 0, run.stderr);

  ({ run } = await against([], ['new', '-c', 'true', '-s', 'daily']));
  assert.equal(run.status, 1);
  assert.equal(run.stderr, `${CONNECTED}Error: invalid schedule 'daily': use 'once', 'cron:<expr>' (underscores as spaces), or 'interval:<secs>'\n`);
  ({ run } = await against([], ['update', T1, '-s', 'interval:0']));
  assert.equal(run.stderr, `${CONNECTED}Error: interval value must be a positive integer of seconds\n`);

  for (const args of [['new'], ['get', 'nope'], ['move', T1, '--from-node', N1, '--to-node', N2], ['move-abort', '--from-node', N1, '--to-node', N2], []]) {
    run = await h.runZuvo(['--port', '9', 'task', ...args], { env: ENV });
    assert.equal(run.status, 2, args.join(' '));
  }
});

test('task update, rm, cancel, trigger: requests and the reply for the same task', async () => {
  const home = h.tempDir();
  const parent = path.dirname(fs.realpathSync(home));
  let run = await exchange(
    `{"type":"update_task","task_id":"${T1}","name":null,"executor":null,"working_dir":null,"schedule":null,"project_id":null,"env":null,"timeout_seconds":null,"max_retries":null,"retry_delay_seconds":null,"notify_on_success":null,"notify_on_failure":null,"node_id":null}`,
    [{ type: 'task_updated', task: task({ id: T2 }) }, { type: 'task_updated', task: task() }], ['update', T1]);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, `Task ${T1} updated.\n`);

  run = await exchange(
    `{"type":"update_task","task_id":"${T1}","name":"n","executor":{"kind":"shell","command_line":"ls"},"working_dir":${JSON.stringify(parent)},"schedule":{"type":"interval","seconds":7},"project_id":null,"env":null,"timeout_seconds":null,"max_retries":null,"retry_delay_seconds":null,"notify_on_success":null,"notify_on_failure":null,"node_id":"${N1}"}`,
    [{ type: 'task_updated', task: task() }], ['update', T1, '-c', 'ls', '-d', '..', '-s', 'interval:007', '--name', 'n', '--node', N1], { home });
  assert.equal(run.status, 0, run.stderr);

  run = await exchange(`{"type":"delete_task","task_id":"${T1}","node_id":null}`,
    [{ type: 'task_deleted', task_id: T2 }, { type: 'task_deleted', task_id: T1 }], ['rm', T1]);
  assert.equal(run.stdout, `Task ${T1} deleted.\n`);
  run = await exchange(`{"type":"cancel_task","task_id":"${T1}","node_id":"${N1}"}`,
    [{ type: 'task_updated', task: task({ id: T2 }) }, { type: 'task_updated', task: task({ status: 'cancelled' }) }], ['cancel', T1, '--node', N1]);
  assert.equal(run.stdout, `Task ${T1} cancelled.\n`);
  run = await exchange(`{"type":"trigger_task","task_id":"${T1}","node_id":null}`,
    [{ type: 'task_updated', task: task({ status: 'running' }) }], ['trigger', T1]);
  assert.equal(run.stdout, `Task ${T1} triggered (status: running).\n`);

  run = await exchange(`{"type":"trigger_task","task_id":"${T1}","node_id":null}`, [{ type: 'error', message: 'nope' }], ['trigger', T1]);
  assert.equal(run.status, 1);
  assert.equal(run.stderr, `${CONNECTED}Error: error: nope\n`);
});

test('task move: new or given operation id, answers for another move skipped, quoted retry command', async () => {
  const home = h.tempDir();
  const dir = path.join(fs.realpathSync(home), "it's $HOME");
  fs.mkdirSync(dir);
  const moved = (op, id = T1) => ({ type: 'task_moved', operation_id: op, task: task({ id }) });
  let { run, seen } = await against([
    { expect: { type: 'move_task', operation_id: '$any', task_id: T1, source_node_id: N1, target_node_id: N2, destination_project_id: null, destination_working_dir: dir } },
    { send: moved(OP2, T2) },
    { send: `{"type":"task_moved","operation_id":"{{operation_id}}","task":${JSON.stringify(task())}}` },
  ], ['move', T1, '--from-node', N1, '--to-node', N2, '--working-dir', "it's $HOME"], { home });
  assert.equal(run.status, 0, run.stderr);
  const op = JSON.parse(seen.texts[1]).operation_id;
  assert.equal(run.stdout, `Move operation ID: ${op}\nTask ${T1} moved to node ${N2}.\n`);

  const failed = (recoverable) => ({ type: 'task_move_failed', operation_id: OP, task_id: T1, message: 'disk full', recoverable });
  ({ run } = await against([
    { expect_text: `{"type":"move_task","operation_id":"${OP}","task_id":"${T1}","source_node_id":"${N1}","target_node_id":"${N2}","destination_project_id":"${P}","destination_working_dir":${JSON.stringify(dir)}}` },
    { send: { ...failed(true), operation_id: OP2 } },
    { send: failed(false) },
  ], ['move', T1, '--from-node', N1, '--to-node', N2, '--working-dir', dir, '--project', P, '--operation-id', OP], { home }));
  assert.equal(run.status, 1);
  assert.equal(run.stdout, '');
  const quotedDir = `'${dir.replace("'", "'\\''")}'`;
  assert.equal(run.stderr, `${CONNECTED}Error: task move failed: disk full\n` +
    'Resolve the reported issue before retrying with the same operation ID.\n' +
    `Retry: zuvo task move '${T1}' --from-node '${N1}' --to-node '${N2}' --working-dir ${quotedDir} --project '${P}' --operation-id '${OP}'\n`);

  ({ run } = await against([{ expect: { type: 'move_task', operation_id: OP } }, { send: failed(true) }],
    ['move', T1, '--from-node', N1, '--to-node', N2, '--working-dir', '/', '--operation-id', OP]));
  assert.equal(run.stderr, `${CONNECTED}Error: task move failed: disk full\nThe move can be retried with the same operation ID.\n` +
    `Retry: zuvo task move '${T1}' --from-node '${N1}' --to-node '${N2}' --working-dir '/' --operation-id '${OP}'\n`);

  run = await exchange(`{"type":"abort_task_move","operation_id":"${OP}","source_node_id":"${N1}","target_node_id":"${N2}"}`,
    [{ type: 'task_move_aborted', operation_id: OP2, task_id: T1 }, { type: 'task_move_aborted', operation_id: OP, task_id: T2 }],
    ['move-abort', '--operation-id', OP, '--from-node', N1, '--to-node', N2]);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, `Task move for ${T2} aborted.\n`);
});

test('task: the retry command runs in a POSIX shell with every value intact', async () => {
  const home = h.tempDir();
  const dir = path.join(fs.realpathSync(home), 'a "b" $c `d` \\e\nf');
  fs.mkdirSync(dir);
  const { run } = await against([
    { expect: { type: 'move_task', destination_working_dir: dir } },
    { send: { type: 'task_move_failed', operation_id: OP, task_id: T1, message: 'x', recoverable: true } },
  ], ['move', T1, '--from-node', N1, '--to-node', N2, '--working-dir', dir, '--operation-id', OP], { home });
  const retry = run.stderr.split('Retry: ')[1].replace(/\n$/, '');
  // The shell splits the command into the same words a user would have typed.
  const { execFileSync } = require('node:child_process');
  const words = execFileSync('sh', ['-c', `printf '%s\\0' ${retry.replace(/^zuvo /, '')}`]).toString().split('\0').slice(0, -1);
  assert.deepEqual(words, ['task', 'move', T1, '--from-node', N1, '--to-node', N2, '--working-dir', dir, '--operation-id', OP]);
});
