// End-to-end tests of the project commands against the fake daemon: request texts byte for
// byte, printed output exactly, exit statuses, and replies for another project skipped.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

const { AUTH_OK } = h;
const P1 = 'b0000000-0000-4000-8000-000000000001';
const P2 = 'b0000000-0000-4000-8000-000000000002';
const NODE = 'c0000000-0000-4000-8000-0000000000aa';
const ENV = { ZUVO_TOKEN: 't0k' };
const CONNECTED = 'Connected to zuvod v1.14.2 (linux-x64)\n';

function project(fields = {}) {
  return {
    id: P1, name: 'alpha', description: null, working_dir: '/srv/alpha',
    created_at: '2025-03-04T17:05:09.75Z', last_active: null, node_id: null, ...fields,
  };
}

// One request answered by `replies`; checks the request text and the daemon's own verdict.
async function exchange(request, replies, args, opts = {}) {
  const daemon = await h.startDaemon({ connections: [[AUTH_OK, { expect_text: request }, ...replies.map((r) => ({ send: r }))]] });
  const run = await h.runZuvo(['--port', String(daemon.port), ...args], { ...opts, env: { ...ENV, ...opts.env } });
  const seen = await daemon.finish();
  assert.equal(seen.code, 0, seen.stderr);
  return run;
}

const LIST = '{"type":"list_projects"}';
const NOTICE = { type: 'client_notice', notice: { level: 'info', code: 'output_lagged', message: 'heads up' } };
const PUSH = { type: 'session_killed', session_id: h.SESSION };

test('project ls: table with names cut at 28 bytes, empty list, notices and pushes first', async () => {
  const name28 = 'n'.repeat(28);
  const name29 = 'm'.repeat(29);
  let run = await exchange(LIST, [NOTICE, PUSH, { type: 'project_list', projects: [
    project({ name: name28 }),
    project({ id: P2, name: name29, working_dir: '/a/very/long/working/directory/path' }),
    project({ id: NODE, name: 'tab\there' }),
  ] }], ['project', 'ls']);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stderr, `${CONNECTED}[info] heads up\n`);
  assert.equal(run.stdout,
    `${'ID'.padEnd(38)} ${'NAME'.padEnd(30)} DIR\n` +
    `${P1.padEnd(38)} ${name28.padEnd(30)} /srv/alpha\n` +
    `${P2.padEnd(38)} ${('m'.repeat(25) + '...').padEnd(30)} /a/very/long/working/directory/path\n` +
    `${NODE.padEnd(38)} ${'tab\\u{9}here'.padEnd(30)} /srv/alpha\n`);

  run = await exchange(LIST, [{ type: 'project_list', projects: [] }], ['project', 'ls']);
  assert.equal(run.status, 0);
  assert.equal(run.stdout, 'No projects.\n');
});

test('project get: detail block, optional lines, upper-case id, not found', async () => {
  const full = project({ description: '', node_id: NODE, last_active: '2025-03-05T01:02:03Z' });
  let run = await exchange(LIST, [{ type: 'project_list', projects: [project({ id: P2 }), full] }], ['project', 'get', P1.toUpperCase()]);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout,
    `ID:      ${P1}\nName:    alpha\nDir:     /srv/alpha\nDesc:    \nNode:    ${NODE}\n` +
    'Created: 2025-03-04 17:05:09 UTC\nActive:  2025-03-05 01:02:03 UTC\n');

  run = await exchange(LIST, [{ type: 'project_list', projects: [project()] }], ['project', 'get', P1]);
  assert.equal(run.stdout, `ID:      ${P1}\nName:    alpha\nDir:     /srv/alpha\nCreated: 2025-03-04 17:05:09 UTC\n`);

  run = await exchange(LIST, [{ type: 'project_list', projects: [project({ id: P2 })] }], ['project', 'get', P1.toUpperCase()]);
  assert.equal(run.status, 1);
  assert.equal(run.stdout, '');
  assert.equal(run.stderr, `${CONNECTED}Error: project ${P1} not found\n`);
});

test('project new: absolute directory, optional fields, reply for another project skipped', async () => {
  const home = h.tempDir();
  const real = fs.realpathSync(home);
  let run = await exchange(
    `{"type":"create_project","name":"alpha","description":null,"working_dir":${JSON.stringify(real)},"node_id":null,"run_as_users":{},"default_shell":null}`,
    [{ type: 'project_created', project: project({ id: P2, name: 'other' }) },
     { type: 'project_created', project: project({ working_dir: real }) }],
    ['project', 'new', '-n', 'alpha', '-d', '.'], { home });
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, `Project created: ${P1}\n  Name: alpha\n  Dir:  ${real}\n`);

  run = await exchange(
    `{"type":"create_project","name":"alpha","description":"","working_dir":${JSON.stringify(path.join(real, 'missing'))},"node_id":"not-a-uuid","run_as_users":{},"default_shell":null}`,
    [{ type: 'project_created', project: project({ description: '' }) }],
    ['project', 'new', '--name', 'alpha', '--dir', 'missing', '--description', '', '--node', 'not-a-uuid'], { home });
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, `Project created: ${P1}\n  Name: alpha\n  Dir:  /srv/alpha\n  Desc: \n`);
});

test('project update and rm: requests, output with the reply id, stranger replies skipped', async () => {
  let run = await exchange(
    `{"type":"update_project","project_id":"${P1}","name":null,"description":null,"working_dir":null,"node_id":null,"run_as_users":null,"default_shell":null}`,
    [{ type: 'project_updated', project: project({ id: P2 }) }, { type: 'project_updated', project: project({ name: 'renamed' }) }],
    ['project', 'update', P1]);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, `Project ${P1} updated.\n  Name: renamed\n  Dir:  /srv/alpha\n`);

  run = await exchange(
    `{"type":"update_project","project_id":"${P1}","name":"n","description":"","working_dir":"/","node_id":"","run_as_users":null,"default_shell":null}`,
    [{ type: 'project_updated', project: project() }],
    ['project', 'update', P1, '--name', 'n', '-d', '/', '--description', '', '--node', '']);
  assert.equal(run.status, 0, run.stderr);

  run = await exchange(`{"type":"delete_project","project_id":"${P1}"}`,
    [{ type: 'project_deleted', project_id: P2 }, { type: 'project_deleted', project_id: P1 }], ['project', 'rm', P1]);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, `Project ${P1} deleted.\n`);
});

test('project: daemon error, closed connection and parser refusals', async () => {
  let run = await exchange(`{"type":"delete_project","project_id":"${P1}"}`, [{ type: 'error', message: 'busy' }], ['project', 'rm', P1]);
  assert.equal(run.status, 1);
  assert.equal(run.stderr, `${CONNECTED}Error: error: busy\n`);

  const daemon = await h.startDaemon({ connections: [[AUTH_OK, { expect_text: LIST }, 'drop']] });
  run = await h.runZuvo(['--port', String(daemon.port), 'project', 'ls'], { env: ENV });
  await daemon.finish();
  assert.equal(run.status, 1);
  assert.match(run.stderr, /Error: /);

  // Refused by the parser: nothing connects (no daemon listens on port 9).
  for (const args of [['project', 'new', '-n', 'x'], ['project', 'new', '-d', '.'], ['project', 'get', 'nope'], ['project']]) {
    run = await h.runZuvo(['--port', '9', ...args], { env: ENV });
    assert.equal(run.status, 2, args.join(' '));
    assert.equal(run.stdout, '');
  }
});
