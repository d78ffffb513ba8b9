// The MCP servers fed raw lines, for what a client library never sends: blank lines, batches,
// bare values, ids of every kind, unknown methods, invalid UTF-8, an over-long line, a last
// line without newline. Standard output must carry exactly the reply lines.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const ENV = { ZUVO_TOKEN: 't0k' };

function serve(server, input, env = {}) {
  return h.runZuvo(['--port', '1', server, 'mcp'], { env: { ...ENV, ...env }, input });
}

function lines(stdout) {
  return stdout.split('\n').filter((l, i, all) => i < all.length - 1 || l !== '');
}

const PING = (id) => `{"id":${id},"jsonrpc":"2.0","result":{}}`;
const NOT_FOUND = (id, method) =>
  `{"error":{"code":-32601,"message":"method not found: ${method}"},"id":${id},"jsonrpc":"2.0"}`;
const INIT = (id, version, name = 'zuvo-team') =>
  `{"id":${id},"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"${version}",` +
  `"serverInfo":{"name":"${name}","version":"1.14.2"}}}`;

test('team mcp: each kind of line gets its reply or none, in order', async () => {
  const cases = [
    ['{"jsonrpc":"2.0","id":7,"method":"ping"}', [PING(7)]],
    ['', []],
    [' \t  ', []],
    ['\u3000\u00a0', []],
    ['[{"jsonrpc":"2.0","id":1,"method":"ping"}]', []],
    ['42', []],
    ['"ping"', []],
    ['{"id":null,"method":"ping"}', [PING('null')]],
    ['{"id":"a\\u00e9","method":"Ping"}', [NOT_FOUND('"aé"', 'Ping')]],
    ['{"id":{"k":[1,true]},"method":"tools/LIST"}', [NOT_FOUND('{"k":[1,true]}', 'tools/LIST')]],
    ['{"id":3}', [NOT_FOUND(3, '')]],
    ['{"id":4,"method":5}', [NOT_FOUND(4, '')]],
    ['{"id":1,"method":"ping"} {"id":2,"method":"ping"}', []],
    ['{"id":1,"method":"ping"} x', []],
    ['{"id":1,"method":"ping"', []],
    ['{"method":"tools/call","params":{"name":"team_status"}}', []],
    ['{"jsonrpc":"2.0","method":"notifications/initialized"}', []],
    ['  {"id":8,"method":"ping"}\t', [PING(8)]],
    ['{"id":9,"method":"ping"}\r', [PING(9)]],
    ['{"id":10,"method":"initialize"}', [INIT(10, '2024-11-05')]],
    ['{"id":11,"method":"initialize","params":{"protocolVersion":5}}', [INIT(11, '2024-11-05')]],
    ['{"id":12,"method":"initialize","params":["x"]}', [INIT(12, '2024-11-05')]],
    ['{"id":13,"method":"initialize","params":{"protocolVersion":""}}', [INIT(13, '')]],
    ['{"id":14,"method":"initialize","params":{"protocolVersion":"2099-01-01"}}', [INIT(14, '2099-01-01')]],
    ['{"id":15,"method":"initialize","params":{"protocolVersion":"2099-01-01"}}', [INIT(15, '2099-01-01')]],
    ['{"id":-1,"jsonrpc":"1.0","method":"ping","extra":[]}', [PING(-1)]],
  ];
  const input = cases.map(([line]) => line).join('\n') + '\n';
  const run = await serve('team', input);
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual(lines(run.stdout), cases.flatMap(([, replies]) => replies));
});

test('team mcp: invalid UTF-8, an over-long line and a last line without newline', async () => {
  const bad = Buffer.concat([Buffer.from('{"id":1,"method":"ping'), Buffer.from([0xff, 0xfe]), Buffer.from('"}\n')]);
  const long = Buffer.alloc(17 * 1024 * 1024, 'x');
  const input = Buffer.concat([
    bad,
    Buffer.from('{"id":2,"method":"ping"}\n'),
    Buffer.from('{"id":3,"method":"ping","pad":"'), long, Buffer.from('"}\n'),
    Buffer.from('{"id":4,"method":"ping"}'),
  ]);
  const run = await serve('team', input, { SPDLOG_LEVEL: 'info' });
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, `${PING(2)}\n${PING(4)}\n`);
  const warnings = run.stderr.split('\n').filter((l) => l.includes('mcp: dropping unparseable line'));
  assert.equal(warnings.length, 2, run.stderr);
  assert.match(warnings[0], /not valid UTF-8/);
  assert.match(warnings[1], /longer than 16777216 bytes/);
});

test('team mcp: warnings and debug records go to standard error only', async () => {
  const input = '{"id":1,"method":"ping"} x\n{"method":"n"}\n{"id":2,"method":"nope"}\n';
  let run = await serve('team', input, { SPDLOG_LEVEL: 'debug' });
  assert.equal(run.stdout, `${NOT_FOUND(2, 'nope')}\n`);
  assert.match(run.stderr, /zuvo::mcp.*mcp: dropping unparseable line error=/);
  assert.match(run.stderr, /mcp: notification method=n/);
  assert.match(run.stderr, /mcp: unknown method method=nope/);
  run = await serve('team', input, { SPDLOG_LEVEL: 'info' });
  assert.doesNotMatch(run.stderr, /notification|unknown method/);
});

test('team mcp: a tool call outside a team is a tool error, never a JSON-RPC error', async () => {
  const input = [
    '{"id":1,"method":"tools/call"}',
    '{"id":2,"method":"tools/call","params":[1]}',
    '{"id":3,"method":"tools/call","params":{"name":"team_status","arguments":null}}',
  ].join('\n');
  const run = await serve('team', input);
  // A call without a name names no tool; a known tool outside a team says what is missing.
  const texts = ['error: unknown tool: ', 'error: unknown tool: ',
    'error: KEPMAR_TEAM_ID/ZUVO_TEAM_ID is not set - this tool only works inside a Zuvo team session'];
  assert.deepEqual(lines(run.stdout), texts.map((text, i) =>
    `{"id":${i + 1},"jsonrpc":"2.0","result":{"content":[{"text":"${text}","type":"text"}],"isError":true}}`));
});

test('chat mcp: its own name and catalogue, no records for notifications or unknown methods', async () => {
  const input = [
    '{"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}}',
    '{"id":2,"method":"tools/list"}',
    '{"method":"notifications/initialized"}',
    '{"id":3,"method":"resources/list"}',
    'not json',
  ].join('\n') + '\n';
  const run = await serve('chat', input, { SPDLOG_LEVEL: 'debug' });
  assert.equal(run.status, 0, run.stderr);
  const out = lines(run.stdout);
  assert.equal(out.length, 3);
  assert.equal(out[0], INIT(1, '2024-11-05', 'zuvo-chat-context'));
  assert.deepEqual(JSON.parse(out[1]).result.tools.map((t) => t.name),
    ['zuvo_set_chat_title', 'zuvo_list_context', 'zuvo_read_context_file']);
  // Written with every object's members in key order.
  assert.ok(out[1].startsWith('{"id":2,"jsonrpc":"2.0","result":{"tools":[{"description":"Set this chat'), out[1]);
  assert.equal(out[2], NOT_FOUND(3, 'resources/list'));
  const records = run.stderr.split('\n').filter(Boolean);
  assert.equal(records.length, 1, run.stderr);
  assert.match(records[0], /zuvo::chat_mcp.*chat mcp: dropping unparseable line error=/);
});

test('mcp servers: without a token they do not start', async () => {
  for (const server of ['team', 'chat']) {
    const run = await h.runZuvo([server, 'mcp'], { input: '{"id":1,"method":"ping"}\n' });
    assert.equal(run.status, 1);
    assert.equal(run.stdout, '');
    assert.match(run.stderr, new RegExp(`is required for ${server} mcp`));
  }
});

test('team mcp: a closed standard output ends the server with a failure', async () => {
  const { spawn } = require('node:child_process');
  const child = spawn(h.ZUVO, ['team', 'mcp'], {
    env: { PATH: process.env.PATH, HOME: h.tempDir(), ZUVO_TOKEN: 't0k', SPDLOG_LEVEL: 'off' },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  child.stdout.destroy();
  const status = await new Promise((resolve) => {
    child.on('exit', (code, signal) => resolve({ code, signal }));
    child.stdin.write('{"id":1,"method":"ping"}\n');
  });
  assert.deepEqual(status, { code: 1, signal: null });
});
