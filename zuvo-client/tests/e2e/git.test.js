// End-to-end tests of the git commands against the fake daemon: request texts byte for byte,
// output exactly, exit statuses, and replies about another project skipped.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const { AUTH_OK } = h;
const P = 'b0000000-0000-4000-8000-000000000001';
const P2 = 'b0000000-0000-4000-8000-000000000002';
const ENV = { ZUVO_TOKEN: 't0k' };
const CONNECTED = 'Connected to zuvod v1.14.2 (linux-x64)\n';

async function exchange(request, replies, args) {
  const daemon = await h.startDaemon({ connections: [[AUTH_OK, { expect_text: request }, ...replies.map((r) => ({ send: r }))]] });
  const run = await h.runZuvo(['--port', String(daemon.port), 'git', ...args], { env: ENV });
  const seen = await daemon.finish();
  assert.equal(seen.code, 0, seen.stderr);
  return run;
}

function status(fields = {}) {
  return {
    type: 'git_status_result', project_id: P, is_repo: true, branch: 'main', upstream: null,
    ahead: 0, behind: 0, staged: [], unstaged: [], untracked: [], ...fields,
  };
}

test('git status: every section, the clean line, no branch and no repository', async () => {
  const request = `{"type":"git_status","project_id":"${P}"}`;
  const cases = [
    [status({
      project_id: P2, branch: 'wrong' }), null],
    [status({
      upstream: 'origin/main', ahead: 2, behind: 4294967295,
      staged: [{ path: 'new.rs', status: 'R', old_path: 'old.rs' }, { path: 'a.rs', status: 'M' }],
      unstaged: [{ path: 'b.rs', status: 'D' }], untracked: ['c.rs', 'd e.rs'],
    }), 'On branch main (upstream: origin/main, +2 -4294967295)\n\nStaged changes:\n  R old.rs -> new.rs\n  M a.rs\n' +
        '\nUnstaged changes:\n  D b.rs\n\nUntracked files:\n  ? c.rs\n  ? d e.rs\n'],
    [status(), 'On branch main (no upstream)\nNothing to commit, working tree clean.\n'],
    [status({ branch: null, untracked: ['x'] }), '\nUntracked files:\n  ? x\n'],
    [status({ branch: null }), 'Nothing to commit, working tree clean.\n'],
    [status({ is_repo: false, untracked: ['x'] }), 'Not a git repository.\n'],
  ];
  const [stranger] = cases.shift();
  for (const [reply, output] of cases) {
    const run = await exchange(request, [stranger, reply], ['status', P]);
    assert.equal(run.status, 0, run.stderr);
    assert.equal(run.stdout, output);
  }
  const run = await exchange(request, [{ type: 'git_error', project_id: P2, message: 'other' }, { type: 'git_error', project_id: P, message: 'broken' }], ['status', P]);
  assert.equal(run.status, 1);
  assert.equal(run.stderr, `${CONNECTED}Error: git error: broken\n`);
});

test('git diff: staged flag, patch exactly, empty patch, replies for another path skipped', async () => {
  const diff = (fields) => ({ type: 'git_diff_result', project_id: P, path: 'a.rs', staged: false, patch: '', ...fields });
  let run = await exchange(`{"type":"git_diff","project_id":"${P}","path":"a.rs","staged":false}`,
    [diff({ path: 'b.rs', patch: 'wrong' }), diff({ staged: true, patch: 'wrong' }), diff({ patch: '@@ -1 +1 @@\n-a\r\n+b' })], ['diff', P, 'a.rs']);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, '@@ -1 +1 @@\n-a\r\n+b');

  run = await exchange(`{"type":"git_diff","project_id":"${P}","path":"a.rs","staged":true}`, [diff({ staged: true })], ['diff', P, 'a.rs', '--cached']);
  assert.equal(run.stdout, '(no diff)\n');
});

test('git stage, unstage, commit, pull, push: requests, output streams, action errors', async () => {
  const action = (action, fields = {}) => ({ type: 'git_action_result', project_id: P, action, message: `${action} done`, ...fields });
  const cases = [
    [['stage', P, '.'], `{"type":"git_stage","project_id":"${P}","paths":["."]}`, 'stage', 'err'],
    [['stage', P, 'a', 'b', 'c'], `{"type":"git_stage","project_id":"${P}","paths":["a","b","c"]}`, 'stage', 'err'],
    [['unstage', P, 'a'], `{"type":"git_unstage","project_id":"${P}","paths":["a"]}`, 'unstage', 'err'],
    [['commit', P, '-m', 'fix: "quoted"'], `{"type":"git_commit","project_id":"${P}","message":"fix: \\"quoted\\""}`, 'commit', 'out'],
    [['pull', P], `{"type":"git_pull","project_id":"${P}"}`, 'pull', 'out'],
    [['push', P], `{"type":"git_push","project_id":"${P}"}`, 'push', 'out'],
  ];
  for (const [args, request, kind, stream] of cases) {
    const other = kind === 'push' ? 'pull' : 'push';
    const run = await exchange(request, [action(kind, { project_id: P2 }), action(other), action(kind)], args);
    assert.equal(run.status, 0, run.stderr);
    assert.equal(stream === 'out' ? run.stdout : run.stderr.replace(CONNECTED, ''), `${kind} done\n`);
    assert.equal(stream === 'out' ? run.stderr : run.stdout, stream === 'out' ? CONNECTED : '');
  }
  const run = await exchange(`{"type":"git_push","project_id":"${P}"}`,
    [{ type: 'git_action_error', project_id: P, action: 'push', message: 'rejected' }], ['push', P]);
  assert.equal(run.status, 1);
  assert.equal(run.stderr, `${CONNECTED}Error: git error: rejected\n`);
});

test('git: parser refusals send nothing', async () => {
  for (const args of [['stage', P], ['commit', P], ['diff', P], ['status', 'nope'], []]) {
    const run = await h.runZuvo(['--port', '9', 'git', ...args], { env: ENV });
    assert.equal(run.status, 2, args.join(' '));
    assert.equal(run.stdout, '');
  }
});
