// End-to-end tests of the tool's safety: text from the daemon cannot steer the terminal, the
// token leaves the process list, the TLS retry needs a TLS answer, replies for another session
// are skipped, and the daemon socket setting outranks a profile.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { spawn } = require('node:child_process');
const h = require('./harness');

const { SESSION, OTHER, AUTH_OK } = h;
const ENV = { ZUVO_TOKEN: 't0k' };

async function against(steps, args, opts = {}) {
  const daemon = await h.startDaemon({ connections: [steps] });
  const run = await h.runZuvo(['--port', String(daemon.port), ...args], { ...opts, env: { ...ENV, ...opts.env } });
  const seen = await daemon.finish();
  return { run, seen };
}

test('a port that answers with something other than TLS gives the plain connection error', async () => {
  const server = net.createServer((s) => { s.on('error', () => {}); s.end('SSH-2.0-OpenSSH_9.2\r\n'); });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;
  const run = await h.runZuvo(['--port', String(port), 'ls'], { env: ENV });
  server.close();
  assert.equal(run.status, 1);
  assert.match(run.stderr, new RegExp(`^Error: failed to connect to daemon at ws://127\\.0\\.0\\.1:${port}/ws\n`));
  assert.doesNotMatch(run.stderr, /speaks TLS/);
});

test('control characters in daemon text are escaped; session output is not', async () => {
  const evil = 'x\u001b]52;c;cHduZWQ=\u0007\ry\u009b2J';
  const { run } = await against([
    AUTH_OK,
    { expect: 'list_sessions' },
    { send: { type: 'client_notice', notice: { level: 'warning', code: 'output_lagged', message: evil, detail: evil } } },
    { send: { type: 'session_list', sessions: [h.session({ working_dir: `/w${evil}\n` })] } },
  ], ['ls']);
  assert.equal(run.status, 0, run.stderr);
  const shown = 'x\\u{1b}]52;c;cHduZWQ=\\u{7}\\u{d}y\\u{9b}2J';
  assert.equal(run.stdout.split('\n')[1], `${SESSION}   pty      0        /w${shown}\\u{a}`);
  assert.equal(run.stderr, `Connected to zuvod v1.14.2 (linux-x64)\n[warning] ${shown}\n          ${shown}\n`);

  // An error reply, also as a log field: no record can be forged with a line break.
  const { run: failed } = await against([AUTH_OK, { expect: 'list_sessions' }, { send: { type: 'error', message: `no\n[2026-01-01] [zuvo] [info] forged\u001b[2K` } }],
    ['ls'], { env: { SPDLOG_LEVEL: 'error' } });
  assert.equal(failed.status, 1);
  assert.match(failed.stderr, /\[zuvo\] \[error\] server returned error listing sessions error=no\\u\{a\}\[2026-01-01\] \[zuvo\] \[info\] forged\\u\{1b\}\[2K\n/);
  assert.match(failed.stderr, /Error: error: no\n\[2026-01-01\] \[zuvo\] \[info\] forged\\u\{1b\}\[2K\n$/);

  // attach passes the session's own bytes unchanged.
  const { run: attached } = await against([
    AUTH_OK, { expect: 'attach' }, { send: { type: 'attached', session_id: SESSION } },
    { send: { type: 'output', session_id: OTHER, data: 'not this session', seq: 1 } },
    { send: { type: 'output', session_id: SESSION, data: evil, seq: 2 } },
    { send: { type: 'session_completed', session_id: SESSION, exit_code: 0 } },
  ], ['attach', SESSION]);
  assert.equal(attached.status, 0, attached.stderr);
  assert.equal(attached.stdout, evil);
});

test('tag and export skip a reply for another session', async () => {
  let { run } = await against([
    AUTH_OK,
    { expect_text: `{"type":"tag_session","session_id":"${SESSION}","tags":["a"]}` },
    { send: { type: 'session_tags_updated', session_id: OTHER, tags: ['other'] } },
    { send: { type: 'session_tags_updated', session_id: SESSION, tags: ['a'] } },
  ], ['tag', SESSION, 'a']);
  assert.equal(run.stdout, `Session ${SESSION} tags: a\n`);
  ({ run } = await against([
    AUTH_OK,
    { expect_text: `{"type":"export_session","session_id":"${SESSION}"}` },
    { send: { type: 'session_export', session_id: OTHER, filename: 'o.txt', content: 'other' } },
    { send: { type: 'session_export', session_id: SESSION, filename: 's.txt', content: 'mine' } },
  ], ['export', SESSION]));
  assert.equal(run.stdout, 'mine');
});

test('--token is not readable in the process list while the command runs', async () => {
  const daemon = await h.startDaemon({ connections: [[
    { auth: { token: 'sup3r-s3cret' } }, { expect: 'list_sessions' }, { wait: 1500 }, { send: { type: 'session_list', sessions: [] } },
  ]] });
  const home = h.tempDir();
  const child = spawn(h.ZUVO, ['--port', String(daemon.port), '--token', 'sup3r-s3cret', 'ls'], {
    env: { PATH: process.env.PATH, HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'), SPDLOG_LEVEL: 'off' },
  });
  const closed = new Promise((resolve) => child.on('close', resolve));
  await new Promise((resolve) => setTimeout(resolve, 700));
  const cmdline = fs.readFileSync(`/proc/${child.pid}/cmdline`, 'utf8').split('\0');
  assert.equal(await closed, 0);
  assert.equal((await daemon.finish()).code, 0);
  assert.deepEqual(cmdline.slice(1, 5), ['--port', String(daemon.port), '--token', 'xxxxxxxxxxxx']);
});

test('profile add reads its token from standard input with --token-stdin', async () => {
  const home = h.tempDir();
  const daemon = await h.startDaemon({ connections: [[
    { auth: { token: 'from-stdin' } }, { expect: 'list_sessions' }, { send: { type: 'session_list', sessions: [] } },
  ]] });
  let run = await h.runZuvo(['profile', 'add', 'dev', '--host', '127.0.0.1', '--port', String(daemon.port), '--token-stdin'],
    { home, input: 'from-stdin\r\n' });
  assert.equal(run.status, 0, run.stderr);
  run = await h.runZuvo(['--profile', 'dev', 'ls'], { home });
  assert.equal(run.status, 0, run.stderr);
  assert.equal((await daemon.finish()).code, 0);
  run = await h.runZuvo(['profile', 'add', 'none', '--token-stdin'], { home, input: '' });
  assert.notEqual(run.status, 0);
  assert.match(run.stderr, /no token on standard input/);
});

test('the daemon socket setting outranks the profile host; connection records carry their target', async () => {
  const home = h.tempDir();
  let run = await h.runZuvo(['profile', 'add', 'far', '--host', '127.0.0.9', '--port', '1', '--token', 't0k'], { home });
  assert.equal(run.status, 0, run.stderr);
  const daemon = await h.startDaemon({ connections: [[AUTH_OK, { expect: 'list_sessions' }, { send: { type: 'session_list', sessions: [] } }]] });
  run = await h.runZuvo(['ls'], { home, env: { ZUVO_DAEMON_SOCKET: `127.0.0.1:${daemon.port}`, SPDLOG_LEVEL: 'info' } });
  assert.equal(run.status, 0, run.stderr);
  assert.match(run.stderr, new RegExp(`\\[zuvo\\] \\[info\\] connecting to daemon addr=127\\.0\\.0\\.1:${daemon.port}\n`));
  assert.equal((await daemon.finish()).code, 0);

  run = await h.runZuvo(['--port', '1', 'ls'], { home, env: { ZUVO_DAEMON_SOCKET: '0.0.0.0:9178', SPDLOG_LEVEL: 'warn' } });
  assert.match(run.stderr, /\[zuvo::connect\] \[warning\] ZUVO_DAEMON_SOCKET holds a wildcard bind address/);
});
