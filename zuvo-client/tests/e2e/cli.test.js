// End-to-end tests of the `zuvo` binary against the fake daemon: request texts byte for byte,
// printed output exactly, exit statuses.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

const { SESSION, OTHER, AUTH_OK } = h;
const TOKEN_ENV = { ZUVO_TOKEN: 't0k' };

// Runs one command against a daemon playing `steps`; returns the run and the daemon's view.
async function against(steps, args, opts = {}) {
  const daemon = await h.startDaemon({ connections: [steps] });
  const run = await h.runZuvo(['--port', String(daemon.port), ...args], { ...opts, env: { ...TOKEN_ENV, ...opts.env } });
  const seen = await daemon.finish();
  return { run, seen, port: daemon.port };
}

test('ls prints the table, shows notices and drops unrelated pushes', async () => {
  const { run, seen } = await against([
    AUTH_OK,
    { expect_text: '{"type":"list_sessions"}' },
    { send: { type: 'client_notice', notice: { level: 'warning', code: 'output_lagged', message: 'slow', detail: 'd', session_id: OTHER } } },
    { send: { type: 'session_updated', session: h.session() } },
    { send: { type: 'brand_new_push', x: 1 } },
    { send: { type: 'session_list', sessions: [h.session({ mode: 'sdk', attached_clients: 2 }), h.session({ id: OTHER, working_dir: '/b' })] } },
  ], ['ls']);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout,
    'ID                                     MODE     CLIENTS  DIR\n' +
    `${SESSION}   sdk      2        /work/repo\n` +
    `${OTHER}   pty      0        /b\n`);
  assert.equal(run.stderr, `Connected to zuvod v1.14.2 (linux-x64)\n[warning] slow [${OTHER}]\n          d\n`);
  assert.equal(seen.texts[0], '{"type":"auth","token":"t0k","client_name":null,"prefer_leader":false,"client_kind":{"kind":"cli","platform":"linux-x64"}}');
  assert.equal(seen.code, 0, seen.stderr);
});

test('ls with no sessions, and a daemon error reply', async () => {
  let { run } = await against([AUTH_OK, { expect: 'list_sessions' }, { send: { type: 'session_list', sessions: [] } }], ['ls']);
  assert.equal(run.stdout, 'No active sessions.\n');
  ({ run } = await against([AUTH_OK, { expect: 'list_sessions' }, { send: { type: 'error', message: 'boom' } }], ['ls']));
  assert.equal(run.status, 1);
  assert.equal(run.stdout, '');
  assert.match(run.stderr, /Error: error: boom\n$/);
});

test('ls prints no row of a list that does not read to its end, and reads the array form', async () => {
  let { run } = await against([AUTH_OK, { expect: 'list_sessions' },
    { send: { type: 'session_list', sessions: [h.session(), { id: OTHER, mode: 'pty' }] } }], ['ls']);
  assert.equal(run.status, 1);
  assert.equal(run.stdout, '');
  assert.match(run.stderr, /Error: invalid server message\n\nCaused by:\n    missing field `working_dir`/);
  ({ run } = await against([AUTH_OK, { expect: 'list_sessions' },
    { send: JSON.stringify(['session_list', [h.session({ working_dir: '/a' })]]) }], ['ls']));
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, 'ID                                     MODE     CLIENTS  DIR\n' +
    `${SESSION}   pty      0        /a\n`);
});

test('new sends the absolute directory and prints the session', async () => {
  const home = h.tempDir();
  const dir = fs.realpathSync(home);
  const { run, seen } = await against([
    AUTH_OK,
    { expect_text: `{"type":"new_session","working_dir":${JSON.stringify(dir)},"mode":"pty","name":"topic","arguments":null,"command":null,"project_id":null,"run_as_user":null,"node_id":null,"cols":null,"rows":null,"provider":"claude","resume_id":null,"hidden":false,"tags":[]}` },
    { send: { type: 'session_created', session: h.session({ mode: 'sdk', name: 'topic', working_dir: dir }) } },
  ], ['new', '--name', 'topic'], { home });
  assert.equal(run.status, 0, run.stderr + seen.stderr);
  assert.equal(run.stdout, `Session created: ${SESSION}\n  Mode: Sdk\n  Dir:  ${dir}\n  Name: topic\n`);
});

test('send --detach sends the prompt unchanged and reads no reply', async () => {
  const { run, seen } = await against([
    AUTH_OK,
    { expect_text: `{"type":"send_input","session_id":"${SESSION}","input":"fix it\\nnow"}` },
  ], ['send', SESSION, 'fix it\nnow', '--detach']);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, `Prompt sent to session ${SESSION} (detached).\n`);
  assert.equal(seen.code, 0, seen.stderr);
});

test('attach streams the session output byte for byte until it completes', async () => {
  const { run } = await against([
    AUTH_OK,
    { expect_text: `{"type":"attach","session_id":"${SESSION}"}` },
    { send: { type: 'attached', session_id: OTHER } }, // a reply for another session is not ours
    { send: { type: 'attached', session_id: SESSION } },
    { binary: { kind: 1, session: SESSION, seq: 1, base64: Buffer.from([0x68, 0x69, 0xff]).toString('base64') } },
    { binary: { kind: 2, session: SESSION, seq: 2, text: 'ignored' } },
    { binary: { raw: Buffer.from([1, 2, 3]).toString('base64') } },
    { binary: { kind: 1, session: OTHER, seq: 3, text: 'other session' } },
    { send: { type: 'output', session_id: SESSION, data: ' and text', seq: 4 } },
    { send: { type: 'session_updated', session: h.session() } },
    { send: { type: 'session_completed', session_id: OTHER, exit_code: 3 } },
    { send: { type: 'session_completed', session_id: SESSION, exit_code: 0 } },
  ], ['attach', SESSION]);
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual(run.stdoutBytes, Buffer.concat([Buffer.from([0x68, 0x69, 0xff]), Buffer.from(' and text')]));
  const lines = run.stderr.split('\n');
  assert.equal(lines[1], `Attached to session ${SESSION}. Streaming output...`);
  assert.match(lines[2], /^\[server\] SessionUpdated \{ session: SessionInfo \{ id: 0123abcd/);
  assert.equal(lines[3], `[session ${SESSION} completed (exit code: Some(0))]`);
});

test('stream endings give their exit statuses', async () => {
  const cases = [
    { name: 'close frame', end: { close: { code: 1000 } }, status: 0, stderr: '' },
    { name: 'dropped connection', end: 'drop', status: 1, stderr: 'connection lost\n' },
    { name: 'daemon error', end: { send: { type: 'error', message: 'gone' } }, status: 1, stderr: 'error: gone\n' },
    { name: 'completion without code', end: { send: { type: 'session_completed', session_id: SESSION } }, status: 0, stderr: `[session ${SESSION} completed (exit code: None)]\n` },
  ];
  for (const c of cases) {
    const { run } = await against([
      AUTH_OK, { expect: 'attach' }, { send: { type: 'attached', session_id: SESSION } }, c.end,
    ], ['attach', SESSION]);
    assert.equal(run.status, c.status, `${c.name}: ${run.stderr}`);
    assert.ok(run.stderr.endsWith(`Streaming output...\n${c.stderr}`), `${c.name}: ${run.stderr}`);
  }
});

test('kill, tag and export print their replies', async () => {
  let { run } = await against([
    AUTH_OK,
    { expect_text: `{"type":"kill_session","session_id":"${SESSION}"}` },
    { send: { type: 'session_killed', session_id: OTHER } },
    { send: { type: 'session_killed', session_id: SESSION } },
  ], ['kill', SESSION]);
  assert.equal(run.stdout, `Session ${SESSION} killed.\n`);

  ({ run } = await against([
    AUTH_OK,
    { expect_text: `{"type":"tag_session","session_id":"${SESSION}","tags":["a","b c"]}` },
    { send: { type: 'session_tags_updated', session_id: SESSION, tags: ['a', 'b c'] } },
  ], ['tag', SESSION, 'a', 'b c']));
  assert.equal(run.stdout, `Session ${SESSION} tags: a, b c\n`);

  ({ run } = await against([
    AUTH_OK,
    { expect_text: `{"type":"tag_session","session_id":"${SESSION}","tags":[]}` },
    { send: { type: 'session_tags_updated', session_id: SESSION, tags: [] } },
  ], ['tag', SESSION]));
  assert.equal(run.stdout, `Session ${SESSION} tags cleared.\n`);

  const exportSteps = [
    AUTH_OK,
    { expect_text: `{"type":"export_session","session_id":"${SESSION}"}` },
    { send: { type: 'session_export', session_id: SESSION, filename: 's.txt', content: 'line "1"\nno newline' } },
  ];
  ({ run } = await against(exportSteps, ['export', SESSION]));
  assert.equal(run.stdout, 'line "1"\nno newline');
  ({ run } = await against(exportSteps, ['export', SESSION, '--format', 'json']));
  assert.equal(run.stdout, `{"content":"line \\"1\\"\\nno newline","filename":"s.txt","session_id":"${SESSION}"}\n`);
});

test('export prints a transcript longer than the WebSocket default limit of 16 MiB', async () => {
  const content = 'a line of a long session\n'.repeat(20 * 1024 * 1024 / 25);
  const { run } = await against([
    AUTH_OK,
    { expect_text: `{"type":"export_session","session_id":"${SESSION}"}` },
    { send: { type: 'session_export', session_id: SESSION, filename: 's.txt', content } },
  ], ['export', SESSION]);
  assert.equal(run.status, 0, run.stderr);
  assert.ok(run.stdout === content, `printed ${run.stdout.length} of ${content.length} bytes`);
});

test('a daemon command maps no HTTP library', async () => {
  const dir = h.tempDir();
  const daemon = await h.startDaemon({ connections: [[
    AUTH_OK, { expect: 'list_sessions' }, { wait: 5000 }, { send: { type: 'session_list', sessions: [] } },
  ]] }, { dir });
  const home = h.tempDir();
  const child = require('node:child_process').spawn(h.ZUVO, ['--port', String(daemon.port), 'ls'], {
    env: { PATH: process.env.PATH, HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'), SPDLOG_LEVEL: 'off', ...TOKEN_ENV },
    stdio: 'ignore',
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  // Once the request has arrived, the command has loaded everything it will load.
  const log = path.join(dir, 'daemon.log');
  while (!(fs.existsSync(log) && fs.readFileSync(log, 'utf8').includes('list_sessions'))) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  const maps = fs.readFileSync(`/proc/${child.pid}/maps`, 'utf8');
  child.kill('SIGTERM');
  await exited;
  await daemon.finish();
  assert.ok(maps.includes('libc.so'), 'the maps of the running command were read');
  // libcurl is loaded only for an HTTP request; OpenSSL is linked into the tool from its static
  // archives (the shared objects made every start slower).
  assert.ok(!/libcurl|libssl\.so|libcrypto\.so/.test(maps), maps);
});

test('cluster-status prints the node and its peers', async () => {
  const node = (id, name, connected) => ({
    id, display_name: name, role: 'leader', address: '10.0.0.2:9178', peer_address: '10.0.0.2:9179',
    connected, last_heartbeat: null, version: null, platform: null, default_pty_shell: null,
    default_session_user: null, daemon_hash: null, build_date: null, cli_version: null, metrics: null,
    tunnel_endpoint_id: null, tunnel_relay_url: null,
  });
  const { run } = await against([
    AUTH_OK,
    { expect_text: '{"type":"cluster_status"}' },
    { send: { type: 'cluster_status', cluster: { node_id: SESSION, display_name: null, peers: [node(OTHER, null, true)], version: null, default_pty_shell: null, default_session_user: null, daemon_hash: null, last_heartbeat: null, build_date: null, cli_version: null, metrics: null, tunnel_endpoint_id: null, tunnel_relay_url: null } } },
  ], ['cluster-status']);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout,
    `Cluster Status\n==============\n  Node ID:        ${SESSION}\n\n` +
    'PEER ID                                NAME               ADDRESS                  CONNECTED \n' +
    `${OTHER}   -                  10.0.0.2:9178            yes       \n`);
});

test('rename-node checks the id and reports a daemon error itself', async () => {
  let { run, seen } = await against([AUTH_OK], ['rename-node', 'abc', 'x']);
  assert.equal(run.status, 1);
  assert.match(run.stderr, /Error: invalid node_id - must be a UUID\n\nCaused by:\n {4}invalid length: expected length 32 for simple format, found 3\n$/);
  assert.equal(seen.texts.length, 1); // only the auth request

  ({ run } = await against([
    AUTH_OK,
    { expect_text: `{"type":"rename_node","node_id":"${SESSION}","name":"x"}` },
    { send: { type: 'error', message: 'not leader' } },
  ], ['rename-node', SESSION, 'x']));
  assert.equal(run.status, 1);
  assert.match(run.stderr, /\nerror: not leader\n$/);
  assert.doesNotMatch(run.stderr, /Error:/);
});

test('token resolution: flag, then profile, then the daemon configuration, else three lines', async () => {
  const home = h.tempDir();
  const cfg = path.join(home, 'config', 'zuvo');
  // No token anywhere: nothing is dialled.
  let run = await h.runZuvo(['--port', '1', 'ls'], { home });
  assert.equal(run.status, 1);
  assert.equal(run.stderr,
    'error: --token (or KEPMAR_TOKEN/ZUVO_TOKEN env var) is required for this command\n' +
    '       (no token found in the active profile or the local zuvod config)\n' +
    '       Save one: zuvo profile add <name> --token <token> --host <host>\n');

  fs.mkdirSync(cfg, { recursive: true });
  fs.writeFileSync(path.join(cfg, 'config.toml'), 'token = "from-config"\n[update]\ntoken = "nested"\n');
  const steps = (token) => [{ auth: { token } }, { expect: 'list_sessions' }, { send: { type: 'session_list', sessions: [] } }];
  let daemon = await h.startDaemon({ connections: [steps('from-config')] });
  run = await h.runZuvo(['--port', String(daemon.port), 'ls'], { home });
  assert.equal(run.status, 0, run.stderr);
  assert.equal((await daemon.finish()).code, 0);

  daemon = await h.startDaemon({ connections: [steps('from-profile')] });
  run = await h.runZuvo(['profile', 'add', 'dev', '--host', '127.0.0.1', '--port', String(daemon.port), '--token', 'from-profile'], { home });
  assert.equal(run.status, 0, run.stderr);
  run = await h.runZuvo(['profile', 'use', 'dev'], { home });
  assert.equal(run.status, 0, run.stderr);
  assert.equal(fs.statSync(path.join(cfg, 'profiles.toml')).mode & 0o777, 0o600);
  run = await h.runZuvo(['ls'], { home });
  assert.equal(run.status, 0, run.stderr);
  assert.equal((await daemon.finish()).code, 0);

  daemon = await h.startDaemon({ connections: [steps('from-flag')] });
  run = await h.runZuvo(['--port', String(daemon.port), '--token', 'from-flag', 'ls'], { home });
  assert.equal(run.status, 0, run.stderr);
  assert.equal((await daemon.finish()).code, 0);
});

test('a refused authentication and an unexpected first reply fail', async () => {
  let { run } = await against([{ auth: { result: { success: false } } }], ['ls']);
  assert.equal(run.status, 1);
  assert.match(run.stderr, /Error: authentication failed: unknown\n$/);
  ({ run } = await against([{ expect: 'auth' }, { send: { type: 'redirect', leader_address: '127.0.0.1:1' } }], ['ls']));
  assert.equal(run.status, 1);
  assert.match(run.stderr, /Error: unexpected server response: Redirect \{ leader_address: "127.0.0.1:1" \}\n$/);
});

test('the token never reaches a log record, even at the most verbose level', async () => {
  const { run } = await against([
    { auth: { token: 'sup3r-s3cret-t0k' } }, { expect: 'list_sessions' }, { send: { type: 'session_list', sessions: [] } },
  ], ['ls'], { env: { ZUVO_TOKEN: 'sup3r-s3cret-t0k', SPDLOG_LEVEL: 'trace' } });
  assert.equal(run.status, 0, run.stderr);
  assert.match(run.stderr, /\[info\] connecting to daemon addr=127\.0\.0\.1:\d+/);
  assert.doesNotMatch(run.stderr, /sup3r-s3cret-t0k/);
});

test('multi-node: a redirect to the leader is followed; a dead leader is reported', async () => {
  const leader = await h.startDaemon({ connections: [[AUTH_OK, { expect: 'list_sessions' }, { send: { type: 'session_list', sessions: [] } }]] });
  const follower = await h.startDaemon({ connections: [[{ expect: 'auth' }, { send: { type: 'redirect', leader_address: '127.0.0.1:${LEADER}' } }]] }, { vars: { LEADER: leader.port } });
  let run = await h.runZuvo(['--nodes', `127.0.0.1:${follower.port},127.0.0.1:${follower.port}`, 'ls'], { env: TOKEN_ENV });
  assert.equal(run.status, 0, run.stderr);
  assert.ok(run.stderr.startsWith(`Connected to 127.0.0.1:${leader.port} - zuvod v1.14.2 (linux-x64)\n`), run.stderr);
  assert.equal((await leader.finish()).code, 0);
  assert.equal((await follower.finish()).code, 0);

  const dead = await h.startDaemon({ connections: [] });
  const deadPort = dead.port;
  dead.kill();
  await dead.finish();
  const lone = await h.startDaemon({ connections: [[{ expect: 'auth' }, { send: { type: 'redirect', leader_address: `127.0.0.1:${deadPort}` } }]] });
  run = await h.runZuvo(['--nodes', `127.0.0.1:${lone.port}`, 'ls'], { env: TOKEN_ENV });
  assert.equal(run.status, 1);
  assert.equal(run.stderr,
    'Error: failed to connect to any cluster node.\nTried:\n' +
    `  - 127.0.0.1:${lone.port}: redirected to 127.0.0.1:${deadPort}\n` +
    `  - 127.0.0.1:${deadPort}: failed to connect to daemon at ws://127.0.0.1:${deadPort}/ws\n`);
  await lone.finish();
});

test('wss with the test CA, and the retry over TLS of a plain attempt', async () => {
  const ca = h.makeTestCa();
  const steps = [AUTH_OK, { expect: 'list_sessions' }, { send: { type: 'session_list', sessions: [] } }];
  const env = { ...TOKEN_ENV, SSL_CERT_FILE: ca.ca };
  let daemon = await h.startDaemon({ connections: [steps] }, { tls: ca });
  let run = await h.runZuvo(['--port', String(daemon.port), '--tls', 'ls'], { env });
  assert.equal(run.status, 0, run.stderr);
  assert.equal((await daemon.finish()).code, 0);

  // A plain attempt at a TLS-only daemon is retried once over wss.
  daemon = await h.startDaemon({ connections: [steps] }, { tls: ca });
  run = await h.runZuvo(['--port', String(daemon.port), 'ls'], { env: { ...env, SPDLOG_LEVEL: 'info' } });
  assert.equal(run.status, 0, run.stderr);
  assert.match(run.stderr, /daemon appears to be TLS-only, retrying over wss url=wss:\/\/127\.0\.0\.1:\d+\/ws/);
  assert.equal((await daemon.finish()).code, 0);

  // Without trusting the CA the retry fails with the hint.
  daemon = await h.startDaemon({ connections: [] }, { tls: ca });
  run = await h.runZuvo(['--port', String(daemon.port), 'ls'], { env: TOKEN_ENV });
  assert.equal(run.status, 1);
  assert.match(run.stderr, /Error: daemon at 127\.0\.0\.1:\d+ speaks TLS but the wss retry failed \(hint: connect via the hostname/);
  daemon.kill();
  await daemon.finish();
});

test('guide prints the guide without connecting', async () => {
  const run = await h.runZuvo(['guide']);
  assert.equal(run.status, 0);
  assert.ok(run.stdout.startsWith('# Driving Zuvo as a team leader\n'));
  assert.match(run.stdout, /\n## The one rule that matters: never relay transcripts\n/);
  assert.ok(run.stdout.endsWith('Run `zuvo --help` and `zuvo team --help` for the complete surface.\n'));
});

test('update-node asks the daemon to update itself and shows notices meanwhile', async () => {
  const { run, seen } = await against([
    AUTH_OK,
    { expect_text: '{"type":"daemon_self_update_from_url","manifest_url":"https://updates.example.com/zuvo/manifest.json","token":null,"refresh_artifacts":true}' },
    { send: { type: 'client_notice', notice: { level: 'info', code: 'output_lagged', message: 'fetching' } } },
    { send: { type: 'daemon_update_ack', node_id: 'n1', ok: true, message: 'updated to 9.9.9' } },
  ], ['update-node', '--from', 'https://updates.example.com/zuvo/', '--refresh-artifacts']);
  assert.equal(run.status, 0, run.stderr + seen.stderr);
  assert.match(run.stdout, /daemon: updated to 9\.9\.9\n$/);
  assert.match(run.stderr, /\[info\] fetching\n/);
});

test('without an update source the update commands say so and nothing is dialled', async () => {
  const run = await h.runZuvo(['update'], { env: TOKEN_ENV });
  assert.equal(run.status, 1);
  assert.equal(run.stderr, 'Error: no update source configured: set [update] manifest_url or pass --from\n');
});

test('a daemon command that succeeded shows the notice of a newer version', async () => {
  const http = require('node:http');
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    res.setHeader('content-type', 'application/json');
    res.end(JSON.stringify({ version: '99.0.0', build_date: '2027-01-01', artifacts: [] }));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const home = h.tempDir();
  const cfg = path.join(home, 'config', 'zuvo');
  fs.mkdirSync(cfg, { recursive: true });
  fs.writeFileSync(path.join(cfg, 'config.toml'),
    `[update]\nmanifest_url = "http://127.0.0.1:${server.address().port}/zuvo/"\nchannel = "unstable"\n`);
  const ok = [AUTH_OK, { expect: 'list_sessions' }, { send: { type: 'session_list', sessions: [] } }];
  let { run } = await against(ok, ['ls'], { home });
  assert.equal(run.status, 0, run.stderr);
  assert.ok(run.stderr.endsWith('\nA new version of zuvo is available: v99.0.0  (you have v1.14.2)\nRun `zuvo update` to upgrade.\n'), run.stderr);
  assert.ok(requests.length >= 1);

  // A failed daemon command shows no notice.
  ({ run } = await against([AUTH_OK, { expect: 'list_sessions' }, { send: { type: 'error', message: 'no' } }], ['ls'], { home }));
  assert.equal(run.status, 1);
  assert.doesNotMatch(run.stderr, /new version/);
  server.close();
});

test('discover, open and adopt send their requests and print their replies', async () => {
  let { run } = await against([
    AUTH_OK,
    { expect_text: '{"type":"discover_nodes"}' },
    { send: { type: 'discovered_nodes', message: 'tailscale: 1 peer offline', nodes: [
      { address: '100.64.0.2:9178', hostname: 'box', reachable: true, is_zuvo_daemon: true, daemon_version: '1.14.2', display_name: 'Box' },
      { address: '100.64.0.3:9178', hostname: null, reachable: false, is_zuvo_daemon: false, daemon_version: null, display_name: null },
    ] } },
  ], ['discover']);
  assert.equal(run.status, 0, run.stderr);
  assert.match(run.stderr, /tailscale: 1 peer offline\n$/);
  assert.equal(run.stdout,
    'ADDRESS                  HOSTNAME             REACHABLE  ZUVOD    VERSION    NAME\n' +
    '100.64.0.2:9178          box                  yes        yes      1.14.2     Box\n' +
    '100.64.0.3:9178          -                    no         no       -          -\n');

  const home = h.tempDir();
  const dir = fs.realpathSync(home);
  ({ run } = await against([
    AUTH_OK,
    { expect_text: `{"type":"open_terminal","working_dir":${JSON.stringify(dir)},"command":"/bin/zsh","args":null,"name":null}` },
    { send: { type: 'terminal_opened', session: h.session() } },
    { expect_text: `{"type":"attach","session_id":"${SESSION}"}` },
    { send: { type: 'attached', session_id: SESSION } },
    { send: { type: 'output', session_id: SESSION, data: '$ ', seq: 1 } },
    { send: { type: 'session_completed', session_id: SESSION, exit_code: 0 } },
  ], ['open'], { home, env: { SHELL: '/bin/zsh' } }));
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, '$ ');
  assert.match(run.stderr, new RegExp(`Terminal opened: ${SESSION} \\(/bin/zsh\\)\nAttaching\\.\\.\\. Press Ctrl\\+C to detach\\.\n`));

  ({ run } = await against([
    AUTH_OK,
    { expect_text: '{"type":"adopt_session","pid":4242,"name":"legacy","working_dir":"rel/dir"}' },
    { send: { type: 'session_created', session: h.session({ mode: 'adopted', working_dir: '/srv/rel/dir' }) } },
  ], ['adopt', '--pid', '4242', '--name', 'legacy', '--dir', 'rel/dir']));
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, `Session adopted: ${SESSION}\n  PID:  4242\n  Mode: Adopted\n  Dir:  /srv/rel/dir\n`);
});
