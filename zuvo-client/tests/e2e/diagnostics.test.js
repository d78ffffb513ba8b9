// End-to-end tests of `logs` and `clients ls`: request texts, where headers and lines go, the
// tables, and failures.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const { SESSION, OTHER, AUTH_OK } = h;
const ENV = { ZUVO_TOKEN: 't0k' };
const CONNECTED = 'Connected to zuvod v1.14.2 (linux-x64)\n';

async function exchange(steps, args) {
  const daemon = await h.startDaemon({ connections: [[AUTH_OK, ...steps]] });
  const run = await h.runZuvo(['--port', String(daemon.port), ...args], { env: ENV });
  const seen = await daemon.finish();
  assert.equal(seen.code, 0, seen.stderr);
  return run;
}

test('logs daemon: defaults, the node, header on stderr and lines alone on stdout', async () => {
  let run = await exchange([
    { expect_text: '{"type":"get_daemon_log","lines":500,"node_id":null}' },
    { send: { type: 'client_notice', notice: { level: 'info', code: 'cluster_owner_lookup', message: 'asking' } } },
    { send: { type: 'session_updated', session: h.session() } },
    { send: { type: 'daemon_log', node_id: SESSION, lines: ['one', 'two \u001b[31mred'] } },
  ], ['logs', 'daemon']);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, 'one\ntwo \\u{1b}[31mred\n');
  assert.equal(run.stderr, `${CONNECTED}[info] asking\n[daemon log - node ${SESSION}]\n`);

  run = await exchange([
    { expect_text: `{"type":"get_daemon_log","lines":7,"node_id":"${OTHER}"}` },
    { send: { type: 'daemon_log', node_id: OTHER, lines: [] } },
  ], ['logs', 'daemon', '--lines', '7', '--node', OTHER]);
  assert.equal(run.stdout, '');
  assert.equal(run.stderr, `${CONNECTED}[daemon log - node ${OTHER}]\n`);

  run = await exchange([{ expect: 'get_daemon_log' }, { send: { type: 'error', message: 'node offline' } }], ['logs', 'daemon']);
  assert.equal(run.status, 1);
  assert.equal(run.stderr, `${CONNECTED}Error: error: node offline\n`);
});

test('logs app and frontend: defaults, another client skipped, a fetch error prints no lines', async () => {
  let run = await exchange([
    { expect_text: '{"type":"get_app_log","client_id":"c-1","lines":500}' },
    { send: { type: 'app_log', client_id: 'c-2', lines: ['not mine'] } },
    { send: { type: 'app_log', client_id: 'c-1', lines: ['a1'] } },
  ], ['logs', 'app', '--client', 'c-1']);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, 'a1\n');
  assert.equal(run.stderr, `${CONNECTED}[app log - client c-1]\n`);

  run = await exchange([
    { expect_text: '{"type":"get_frontend_diagnostics","client_id":"c-1","lines":1500}' },
    { send: { type: 'frontend_diagnostics', client_id: 'c-1', lines: ['f1', 'f2'] } },
  ], ['logs', 'frontend', '--client', 'c-1']);
  assert.equal(run.stdout, 'f1\nf2\n');
  assert.equal(run.stderr, `${CONNECTED}[frontend diagnostics - client c-1]\n`);

  run = await exchange([
    { expect_text: '{"type":"get_app_log","client_id":"c-1","lines":4294967295}' },
    { send: { type: 'app_log', client_id: 'c-1', lines: ['hidden'], error: 'client gone' } },
  ], ['logs', 'app', '--client', 'c-1', '--lines', '4294967295']);
  assert.equal(run.status, 1);
  assert.equal(run.stdout, '');
  assert.equal(run.stderr, `${CONNECTED}Error: app log fetch failed for c-1: client gone\n`);
  run = await exchange([
    { expect: 'get_frontend_diagnostics' },
    { send: { type: 'frontend_diagnostics', client_id: 'c-1', error: 'no ui' } },
  ], ['logs', 'frontend', '--client', 'c-1']);
  assert.equal(run.stderr, `${CONNECTED}Error: frontend log fetch failed for c-1: no ui\n`);
});

function cluster(fields = {}) {
  return {
    node_id: SESSION, display_name: null, peers: [], version: null, default_pty_shell: null, default_session_user: null,
    daemon_hash: null, last_heartbeat: null, build_date: null, cli_version: null, metrics: null, tunnel_endpoint_id: null,
    tunnel_relay_url: null, ...fields,
  };
}
const peer = (id, name, connected) => ({
  id, display_name: name, role: 'leader', address: '10.0.0.3:9178', peer_address: '10.0.0.3:9179',
  connected, last_heartbeat: null, version: null, platform: null, default_pty_shell: null,
  default_session_user: null, daemon_hash: null, build_date: null, cli_version: null, metrics: null,
  tunnel_endpoint_id: null, tunnel_relay_url: null,
});

test('clients ls: the client table, then the node table', async () => {
  const client = (id, kind, fields = {}) => ({ connection_id: id, ...(kind ? { kind } : {}), peer: '127.0.0.1:50000', connected_at: 1, ...fields });
  let run = await exchange([
    { expect_text: '{"type":"list_connected_clients"}' },
    { send: { type: 'client_list', clients: [
      client('conn-1', { kind: 'app', platform: 'linux-x64', app_version: '1.0' }, { name: 'desk' }),
      client('conn-2', { kind: 'cli' }),
      client('conn-3', null),
    ] } },
    { expect_text: '{"type":"cluster_status"}' },
    { send: { type: 'cluster_status', cluster: cluster({ display_name: 'main', addresses: ['10.0.0.2:9178', 'x'], peers: [peer(OTHER, null, false)] }) } },
  ], ['clients', 'ls']);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout,
    'Connected Clients\n=================\n' +
    'CONNECTION_ID                          KIND     PLATFORM       PEER                   NAME\n' +
    'conn-1                                 app      linux-x64      127.0.0.1:50000        desk\n' +
    'conn-2                                 cli                     127.0.0.1:50000        \n' +
    'conn-3                                 ?                       127.0.0.1:50000        \n' +
    '\nCluster Nodes\n=============\n' +
    'NODE_ID                                NAME               ADDRESS                  CONNECTED \n' +
    `${SESSION}   main               10.0.0.2:9178            yes       \n` +
    `${OTHER}   -                  10.0.0.3:9178            no        \n`);

  run = await exchange([
    { expect: 'list_connected_clients' }, { send: { type: 'client_list', clients: [] } },
    { expect: 'cluster_status' }, { send: { type: 'cluster_status', cluster: cluster() } },
  ], ['clients', 'ls']);
  assert.equal(run.stdout,
    'Connected Clients\n=================\nNo identified clients are currently connected to this daemon.\n' +
    '\nCluster Nodes\n=============\n' +
    'NODE_ID                                NAME               ADDRESS                  CONNECTED \n' +
    `${SESSION}   -                  -                        yes       \n`);

  run = await exchange([
    { expect: 'list_connected_clients' }, { send: { type: 'client_list', clients: [] } },
    { expect: 'cluster_status' }, { send: { type: 'error', message: 'no cluster' } },
  ], ['clients', 'ls']);
  assert.equal(run.status, 1);
  assert.match(run.stdout, /No identified clients/);
  assert.equal(run.stderr, `${CONNECTED}Error: error: no cluster\n`);
});
