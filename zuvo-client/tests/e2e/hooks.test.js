// End-to-end tests of the hook commands: identity from the environment, the stdin payload,
// transcripts, their own connection and their failure table.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const h = require('./harness');

const { SESSION, OTHER, AUTH_OK } = h;
const TEAM = '7eab0000-0000-4000-8000-00000000000a';
const ENV = { ZUVO_TOKEN: 't0k' };
const TS = '2026-12-01T10:00:00Z';

async function against(steps, args, opts = {}) {
  const daemon = await h.startDaemon({ connections: [steps] });
  const run = await h.runZuvo(['--port', String(daemon.port), ...args], { ...opts, env: { ...ENV, ...opts.env } });
  const seen = await daemon.finish();
  return { run, seen };
}

// A transcript fixture in a fresh folder; returns its path.
function transcript(lines, name = 't.jsonl') {
  const file = path.join(h.tempDir(), name);
  fs.writeFileSync(file, Buffer.concat(lines.map((l) => (Buffer.isBuffer(l) ? l : Buffer.from(l)))));
  return file;
}
const assistant = (text) => JSON.stringify({ type: 'assistant', message: { content: [{ type: 'tool_use', id: 'x' }, { text }] } }) + '\n';

test('name-session trims the name, skips another session update and prints nothing', async () => {
  const { run, seen } = await against([
    AUTH_OK,
    { expect_text: `{"type":"rename_session","session_id":"${SESSION}","name":"fix the build"}` },
    { send: { type: 'session_updated', session: h.session({ id: OTHER }) } },
    { send: { type: 'client_notice', notice: { level: 'info', code: 'output_lagged', message: 'note' } } },
    { send: { type: 'session_updated', session: h.session({ name: 'fix the build' }) } },
  ], ['internal', 'name-session', '--name', '  fix the build \t'], { env: { ZUVO_SESSION_ID: SESSION } });
  assert.equal(seen.code, 0, seen.stderr);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, '');
  assert.equal(run.stderr, '[info] note\n');
});

test('name-session: empty name, no session, and an error reply', async () => {
  let run = await h.runZuvo(['--port', '1', 'internal', 'name-session', '--name', '   '], { env: { ...ENV, ZUVO_SESSION_ID: SESSION } });
  assert.equal(run.status, 1);
  assert.equal(run.stderr, 'Error: session name cannot be empty\n');
  for (const env of [{}, { ZUVO_SESSION_ID: 'not-a-uuid' }]) {
    run = await h.runZuvo(['--port', '1', 'internal', 'name-session', '--name', ''], { env: { ...ENV, ...env } });
    assert.equal(run.status, 0, run.stderr); // outside a session: nothing dialled
    assert.equal(run.stderr, '');
  }
  const { run: refused } = await against([AUTH_OK, { expect: 'rename_session' }, { send: { type: 'error', message: 'no such session' } }],
    ['internal', 'name-session', '--name', 'x', '--session-id', SESSION]);
  assert.equal(refused.status, 1);
  assert.equal(refused.stderr, 'Error: error: no such session\n');
});

test('stop reports the last assistant text of the payload transcript, path trimmed', async () => {
  const file = transcript([assistant('first'), Buffer.from([0xff, 0xfe, 0x0a]), 'not json\n', assistant('final answer'), '{"type":"user","text":"q"}\n']);
  const { run, seen } = await against([
    AUTH_OK,
    { expect_text: `{"type":"report_worker_result","team_id":"${TEAM}","worker_session_id":"${SESSION}","success":null,"result":"final answer","reported_via":"stop_hook_fallback"}` },
    { send: { type: 'team_updated', team: { id: OTHER, name: 'x', leader_session_id: OTHER, status: 'active', created_at: TS, last_active: TS } } },
    { send: { type: 'worker_result_received', team_id: TEAM, worker_session_id: SESSION, reported_count: 1, total_workers: 1 } },
  ], ['internal', 'stop'], { env: { ZUVO_TEAM_ID: TEAM, KEPMAR_SESSION_ID: SESSION }, input: JSON.stringify({ transcript_path: `  ${file}  ` }) });
  assert.equal(seen.code, 0, seen.stderr);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout + run.stderr, '');
});

test('stop --failure with a missing transcript reports false and no result; answers do not matter', async () => {
  for (const end of [{ send: { type: 'error', message: 'late' } }, 'drop']) {
    const { run, seen } = await against([
      AUTH_OK,
      { expect_text: `{"type":"report_worker_result","team_id":"${TEAM}","worker_session_id":"${SESSION}","success":false,"result":null,"reported_via":"stop_hook_fallback"}` },
      end,
    ], ['internal', 'stop', '--failure', '--team-id', TEAM, '--session-id', SESSION, '--transcript', '/nonexistent/t.jsonl']);
    assert.equal(seen.code, 0, seen.stderr);
    assert.equal(run.status, 0, run.stderr);
    assert.equal(run.stdout + run.stderr, '');
  }
});

test('stop: a leader, no team, a missing session, and no daemon', async () => {
  // A leader, or no team: nothing is dialled and the payload is not read.
  for (const env of [{ KEPMAR_TEAM_ROLE: 'leader', ZUVO_TEAM_ID: TEAM, ZUVO_SESSION_ID: SESSION }, { ZUVO_TEAM_ID: 'x' }]) {
    const run = await h.runZuvo(['--port', '1', 'internal', 'stop'], { env: { ...ENV, ...env }, input: '{' });
    assert.equal(run.status, 0, run.stderr);
    assert.equal(run.stderr, '');
  }
  let run = await h.runZuvo(['--port', '1', 'internal', 'stop'], { env: { ...ENV, ZUVO_TEAM_ROLE: 'Leader', ZUVO_TEAM_ID: TEAM } });
  assert.equal(run.status, 1);
  assert.equal(run.stderr, 'Error: missing --session-id and ZUVO_SESSION_ID env\n');
  run = await h.runZuvo(['--port', '1', 'internal', 'stop', '--team-id', TEAM, '--session-id', SESSION], { env: ENV });
  assert.equal(run.status, 1);
  assert.match(run.stderr, /^Error: failed to connect to daemon at ws:\/\/127\.0\.0\.1:1\/ws\n/);
  run = await h.runZuvo(['--port', '1', 'internal', 'stop', '--team-id', TEAM, '--session-id', SESSION]);
  assert.equal(run.status, 1);
  assert.match(run.stderr, /^error: --token \(or KEPMAR_TOKEN\/ZUVO_TOKEN env var\) is required for internal stop\n/);
});

test('stop reads a large transcript with invalid lines', async () => {
  const file = path.join(h.tempDir(), 'big.jsonl');
  const fd = fs.openSync(file, 'w');
  const filler = JSON.stringify({ type: 'user', message: { content: [{ type: 'tool_result', content: 'z'.repeat(8000) }] } }) + '\n';
  const chunk = filler.repeat(500);
  for (let i = 0; i < 20; i++) { // about 80 MB
    fs.writeSync(fd, chunk);
    fs.writeSync(fd, Buffer.from([0xc3, 0x28, 0x0a]));
    fs.writeSync(fd, assistant(`part ${i}`));
  }
  fs.closeSync(fd);
  const { run, seen } = await against([
    AUTH_OK,
    { expect_text: `{"type":"report_worker_result","team_id":"${TEAM}","worker_session_id":"${SESSION}","success":null,"result":"part 19","reported_via":"stop_hook_fallback"}` },
    { send: { type: 'worker_result_received', team_id: TEAM, worker_session_id: SESSION, reported_count: 1, total_workers: 2 } },
  ], ['internal', 'stop', '--team-id', TEAM, '--session-id', SESSION, '--transcript', file]);
  assert.equal(seen.code, 0, seen.stderr);
  assert.equal(run.status, 0, run.stderr);
  fs.rmSync(path.dirname(file), { recursive: true });
});

test('notify-state: the prompt from the flag, the payload message, or the transcript', async () => {
  const file = transcript([assistant('  Allow edit of a.txt?  ')]);
  const cases = [
    { args: ['--waiting', '--reason', 'permission', '--prompt', ' as given '], input: '{"message":"ignored"}', reason: '"permission"', prompt: '" as given "' },
    { args: ['--waiting'], input: JSON.stringify({ message: '  Continue?  ', transcript_path: file }), reason: 'null', prompt: '"Continue?"' },
    { args: ['--waiting'], input: JSON.stringify({ message: '   ', transcript_path: file }), reason: 'null', prompt: '"  Allow edit of a.txt?  "' },
    // The notify hook opens the path as given: with spaces around it there is no such file.
    { args: ['--waiting'], input: JSON.stringify({ transcript_path: ` ${file}` }), reason: 'null', prompt: 'null' },
    { args: ['--waiting'], input: 'not json', reason: 'null', prompt: 'null' },
  ];
  for (const c of cases) {
    const { run, seen } = await against([
      AUTH_OK,
      { expect_text: `{"type":"set_session_attention","session_id":"${SESSION}","waiting":true,"reason":${c.reason},"prompt":${c.prompt}}` },
    ], ['internal', 'notify-state', ...c.args, '--session-id', SESSION], { input: c.input });
    assert.equal(seen.code, 0, `${c.input}: ${seen.stderr}`);
    assert.equal(run.status, 0, run.stderr);
  }
});

test('notify-state --idle reads no payload; a daemon that is down is not a failure', async () => {
  const { run, seen } = await against([
    AUTH_OK,
    { expect_text: `{"type":"set_session_attention","session_id":"${SESSION}","waiting":false,"reason":null,"prompt":null}` },
  ], ['internal', 'notify-state', '--idle', '--reason', 'r', '--prompt', 'p'], { env: { ZUVO_SESSION_ID: SESSION }, input: '{"message":"m"}' });
  assert.equal(seen.code, 0, seen.stderr);
  assert.equal(run.status, 0, run.stderr);

  let down = await h.runZuvo(['--port', '1', 'internal', 'notify-state', '--waiting', '--session-id', SESSION], { env: ENV });
  assert.equal(down.status, 0);
  assert.equal(down.stdout + down.stderr, '');
  // Without a token the process still ends with status 1 and the three lines.
  down = await h.runZuvo(['--port', '1', 'internal', 'notify-state', '--waiting', '--session-id', SESSION]);
  assert.equal(down.status, 1);
  assert.match(down.stderr, /required for internal notify-state\n/);
});

test('the socket variable wins over --host and --port for hooks', async () => {
  const daemon = await h.startDaemon({ connections: [[AUTH_OK, { expect: { type: 'set_session_attention', waiting: true } }]] });
  const run = await h.runZuvo(['--host', '127.0.0.9', '--port', '1', 'internal', 'notify-state', '--waiting', '--session-id', SESSION],
    { env: { ...ENV, ZUVO_DAEMON_SOCKET: `127.0.0.1:${daemon.port}` } });
  assert.equal(run.status, 0, run.stderr);
  assert.equal((await daemon.finish()).code, 0);
});

// Runs zuvo with a pseudo-terminal as its standard input (and output), through Python's pty.
function runOnTerminal(args, env) {
  const script = [
    'import os, pty, sys, termios',
    'pid, fd = pty.fork()',
    'if pid == 0:',
    '    os.execv(sys.argv[1], sys.argv[1:])',
    'if os.environ.get("TYPED"):',
    '    attrs = termios.tcgetattr(fd)',
    '    attrs[3] &= ~termios.ECHO',
    '    termios.tcsetattr(fd, termios.TCSANOW, attrs)',
    '    os.write(fd, os.environ["TYPED"].encode() + b"\\n\\x04")',
    'out = b""',
    'while True:',
    '    try:',
    '        data = os.read(fd, 4096)',
    '    except OSError:',
    '        break',
    '    if not data:',
    '        break',
    '    out += data',
    '_, status = os.waitpid(pid, 0)',
    'sys.stdout.buffer.write(out)',
    'sys.exit(os.waitstatus_to_exitcode(status))',
  ].join('\n');
  return new Promise((resolve) => {
    const child = spawn('python3', ['-c', script, h.ZUVO, ...args], {
      env: { PATH: process.env.PATH, HOME: h.tempDir(), SPDLOG_LEVEL: 'off', ...env },
    });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 15000);
    child.on('close', (status) => { clearTimeout(timer); resolve({ status, out }); });
  });
}

test('a terminal on stdin is not read as a payload and does not block', async () => {
  const daemon = await h.startDaemon({ connections: [[
    AUTH_OK,
    { expect_text: `{"type":"set_session_attention","session_id":"${SESSION}","waiting":true,"reason":null,"prompt":null}` },
  ]] });
  // A payload typed at the terminal (a line, then end of input): a run that read the terminal
  // would send its message as the prompt, which the daemon's expectation refuses. A run that
  // blocked is killed after 15 s and fails on its status.
  const run = await runOnTerminal(['--port', String(daemon.port), 'internal', 'notify-state', '--waiting'],
    { ...ENV, ZUVO_SESSION_ID: SESSION, TYPED: '{"message":"typed at the terminal"}' });
  assert.equal(run.status, 0, run.out);
  assert.equal(run.out, '');
  assert.equal((await daemon.finish()).code, 0);
});
