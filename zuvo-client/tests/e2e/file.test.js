// End-to-end tests of the file commands against the fake daemon: request texts byte for byte,
// output exactly, exit statuses, replies about another project, path or request skipped, and
// a text round trip through write and read.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const { AUTH_OK } = h;
const P = 'b0000000-0000-4000-8000-000000000001';
const P2 = 'b0000000-0000-4000-8000-000000000002';
const ENV = { ZUVO_TOKEN: 't0k' };
const CONNECTED = 'Connected to zuvod v1.14.2 (linux-x64)\n';

async function against(steps, args, opts = {}) {
  const daemon = await h.startDaemon({ connections: [[AUTH_OK, ...steps]] });
  const run = await h.runZuvo(['--port', String(daemon.port), ...args], { ...opts, env: { ...ENV, ...opts.env } });
  const seen = await daemon.finish();
  assert.equal(seen.code, 0, seen.stderr);
  return { run, seen };
}

async function exchange(request, replies, args, opts) {
  const { run } = await against([{ expect_text: request }, ...replies.map((r) => ({ send: r }))], args, opts);
  return run;
}

const entry = (path, kind, size) => ({ name: path.split('/').pop(), path, kind, size });

test('file ls: null path for the root, listing lines, empty directories, other replies skipped', async () => {
  const root = `{"type":"list_project_files","project_id":"${P}","path":null}`;
  for (const args of [['file', 'ls', P], ['file', 'ls', P, '']]) {
    const run = await exchange(root, [{ type: 'project_file_list', project_id: P, path: '', entries: [] }], args);
    assert.equal(run.status, 0, run.stderr);
    assert.equal(run.stdout, '/: empty\n');
  }

  const run = await exchange(`{"type":"list_project_files","project_id":"${P}","path":"src/"}`, [
    { type: 'project_file_list', project_id: P2, path: 'src', entries: [entry('src/wrong', 'file', 1)] },
    { type: 'project_file_list', project_id: P, path: 'docs', entries: [entry('docs/wrong', 'file', 1)] },
    { type: 'project_file_list', project_id: P, path: 'src', entries: [
      entry('src/lib', 'dir', 4096), entry('docs/notes.txt', 'file', 1234), entry('src/link', 'symlink', 7),
      entry('src/big', 'file', 123456789012),
    ] },
  ], ['file', 'ls', P, 'src/']);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout,
    `dir${' '.repeat(16)}src/lib/\n` +
    `file${' '.repeat(9)}1234  docs/notes.txt\n` +
    `link${' '.repeat(15)}src/link/\n` +
    'file   123456789012  src/big\n');

  const empty = await exchange(`{"type":"list_project_files","project_id":"${P}","path":"a/b"}`,
    [{ type: 'project_file_list', project_id: P, path: 'a/b', entries: [] }], ['file', 'ls', P, 'a/b']);
  assert.equal(empty.stdout, 'a/b: empty\n');
});

test('file read: content exactly, errors about other paths skipped', async () => {
  const request = `{"type":"read_project_file","project_id":"${P}","path":"a.txt"}`;
  let run = await exchange(request, [
    { type: 'project_file_error', project_id: P, path: 'b.txt', message: 'not mine' },
    { type: 'project_file_content', project_id: P2, path: 'a.txt', content: 'wrong', sha256: 'x' },
    { type: 'project_file_content', project_id: P, path: 'a.txt', content: 'no newline', sha256: 'x' },
  ], ['file', 'read', P, 'a.txt']);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, 'no newline');

  run = await exchange(request, [{ type: 'project_file_error', project_id: P, path: 'a.txt', message: 'no such file' }], ['file', 'read', P, 'a.txt']);
  assert.equal(run.status, 1);
  assert.equal(run.stderr, `${CONNECTED}Error: error: no such file\n`);

  run = await h.runZuvo(['--port', '9', 'file', 'read', 'nope', 'a.txt'], { env: ENV });
  assert.equal(run.status, 2);
});

test('file write then read: non-ASCII text byte-identical, with and without a final line break', async () => {
  for (const text of ['grüße — "ok" ✓\nzweite Zeile\n', 'ünïcødé 🚀 no newline']) {
    // The write as sent: the guard reads the current digest first.
    const { run, seen } = await against([
      { expect_text: `{"type":"read_project_file","project_id":"${P}","path":"t.txt"}` },
      { send: { type: 'project_file_content', project_id: P, path: 't.txt', content: 'old', sha256: 'abc' } },
      { expect_text: `{"type":"write_project_file","project_id":"${P}","path":"t.txt","content":${JSON.stringify(text)},"base_sha256":"abc"}` },
      { send: { type: 'project_file_saved', project_id: P2, path: 't.txt', sha256: 'x' } },
      { send: { type: 'project_file_saved', project_id: P, path: 'other.txt', sha256: 'x' } },
      { send: { type: 'project_file_saved', project_id: P, path: 't.txt', sha256: 'def' } },
    ], ['file', 'write', P, 't.txt'], { input: Buffer.from(text, 'utf8') });
    assert.equal(run.status, 0, run.stderr);
    assert.equal(run.stdout, '');
    assert.equal(run.stderr, `${CONNECTED}Saved: t.txt\n`);
    const stored = JSON.parse(seen.texts[2]).content;

    const read = await exchange(`{"type":"read_project_file","project_id":"${P}","path":"t.txt"}`,
      [{ type: 'project_file_content', project_id: P, path: 't.txt', content: stored, sha256: 'def' }], ['file', 'read', P, 't.txt']);
    assert.ok(read.stdoutBytes.equals(Buffer.from(text, 'utf8')));
  }
});

test('file write: --force sends no base, a missing file is written without one, conflicts fail', async () => {
  let run = await exchange(`{"type":"write_project_file","project_id":"${P}","path":"t.txt","content":""}`,
    [{ type: 'project_file_saved', project_id: P, path: 't.txt', sha256: 'e3b0' }], ['file', 'write', P, 't.txt', '--force']);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stderr, `${CONNECTED}Saved: t.txt\n`);

  ({ run } = await against([
    { expect: { type: 'read_project_file' } },
    { send: { type: 'project_file_error', project_id: P, path: 'new.txt', message: 'not found' } },
    { expect_text: `{"type":"write_project_file","project_id":"${P}","path":"new.txt","content":"x"}` },
    { send: { type: 'project_file_saved', project_id: P, path: 'new.txt', sha256: 'y' } },
  ], ['file', 'write', P, 'new.txt'], { input: 'x' }));
  assert.equal(run.status, 0, run.stderr);

  ({ run } = await against([
    { expect: { type: 'read_project_file' } },
    { send: { type: 'project_file_content', project_id: P, path: 't.txt', content: 'a', sha256: 'abc' } },
    { expect: { type: 'write_project_file', base_sha256: 'abc' } },
    { send: { type: 'project_file_write_conflict', project_id: P, path: 't.txt', current_sha256: 'f00d' } },
  ], ['file', 'write', P, 't.txt'], { input: 'new' }));
  assert.equal(run.status, 1);
  assert.equal(run.stderr, `${CONNECTED}Error: write conflict on 't.txt': on-disk sha256=f00d; use --force to overwrite\n`);
});

test('file write: input that is not UTF-8 fails before anything is sent', async () => {
  for (const args of [['file', 'write', P, 't.txt'], ['file', 'write', P, 't.txt', '--force']]) {
    const { run, seen } = await against([], args, { input: Buffer.from([0x61, 0xff, 0x62]) });
    assert.equal(run.status, 1);
    assert.match(run.stderr, /Error: stream did not contain valid UTF-8\n$/);
    assert.equal(seen.texts.length, 1); // the auth request only
  }
});

test('file touch, mkdir, mv, cp and rm: request ids, the reply path, stranger replies skipped', async () => {
  const cases = [
    [['touch', P, 'n.txt'], { type: 'create_project_file', project_id: P, path: 'n.txt' }, 'Created: ./n.txt\n'],
    [['mkdir', P, 'd'], { type: 'create_project_directory', project_id: P, path: 'd' }, 'Created: ./n.txt/\n'],
    [['mv', P, 'a', 'b/'], { type: 'move_project_entry', project_id: P, from: 'a', to: 'b/' }, 'Moved to: ./n.txt\n'],
    [['cp', P, 'a', 'b'], { type: 'copy_project_entry', project_id: P, from: 'a', to: 'b' }, 'Copied to: ./n.txt\n'],
    [['rm', P, 'gone'], { type: 'delete_project_entry', project_id: P, path: 'gone' }, 'Deleted: ./n.txt\n'],
  ];
  for (const [args, request, output] of cases) {
    const { run, seen } = await against([
      { expect: { ...request, request_id: '$any' } },
      { send: { type: 'project_fs_action_result', project_id: P, request_id: 'someone-else', path: 'wrong' } },
      { send: { type: 'project_fs_action_error', project_id: P, request_id: 'someone-else', message: 'wrong' } },
      { send: `{"type":"project_fs_action_result","project_id":"${P}","request_id":"{{request_id}}","path":"./n.txt"}` },
    ], ['file', ...args]);
    assert.equal(run.status, 0, run.stderr);
    assert.equal(run.stdout, output);
    const sent = JSON.parse(seen.texts[1]);
    assert.match(sent.request_id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual(Object.keys(sent), [...Object.keys(request), 'request_id']);
  }

  const { run } = await against([
    { expect: { type: 'delete_project_entry' } },
    { send: `{"type":"project_fs_action_error","project_id":"${P}","request_id":"{{request_id}}","message":"denied"}` },
  ], ['file', 'rm', P, 'x']);
  assert.equal(run.status, 1);
  assert.equal(run.stderr, `${CONNECTED}Error: error: denied\n`);
});

test('file: notices print, the connection closing fails the wait, a group alone prints help', async () => {
  let { run } = await against([
    { expect: { type: 'read_project_file' } },
    { send: { type: 'client_notice', notice: { level: 'warning', code: 'output_lagged', message: 'slow' } } },
    { send: { type: 'session_killed', session_id: h.SESSION } },
    { send: { type: 'project_file_content', project_id: P, path: 'a', content: 'A', sha256: 'x' } },
  ], ['file', 'read', P, 'a']);
  assert.equal(run.stdout, 'A');
  assert.equal(run.stderr, `${CONNECTED}[warning] slow\n`);

  ({ run } = await against([{ expect: { type: 'read_project_file' } }, 'drop'], ['file', 'read', P, 'a']));
  assert.equal(run.status, 1);
  assert.equal(run.stderr, `${CONNECTED}Error: connection closed by server\n`);

  run = await h.runZuvo(['--port', '9', 'file'], { env: ENV });
  assert.equal(run.status, 2);
  assert.match(run.stderr, /Usage: zuvo file <COMMAND>/);
});
