// The MCP servers driven by the official MCP client library, as an agent program drives them:
// handshake, catalogue, every tool against the fake daemon (request texts byte for byte, result
// texts), role refusals, and tools that wait long.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const h = require('./harness');

const SDK_DIR = process.env.ZUVO_MCP_CLIENT || path.join(__dirname, '../../../testing/mcp-client');
const sdk = (p) => require(require.resolve(`@modelcontextprotocol/sdk/${p}`, { paths: [SDK_DIR] }));
const { Client } = sdk('client/index.js');
const { StdioClientTransport } = sdk('client/stdio.js');

const TEAM = '7eab0000-0000-4000-8000-00000000000a';
const TEAM2 = '7eab0000-0000-4000-8000-00000000000b';
const ME = '1ead0000-0000-4000-8000-000000000001';
const W1 = '00000001-0000-4000-8000-0000000000a1';
const W2 = '00000001-0000-4000-8000-0000000000a2';
const CHAT = 'c4a70000-0000-4000-8000-000000000001';
const CHAT2 = 'c4a70000-0000-4000-8000-000000000002';
const NODE = '0de00000-0000-4000-8000-000000000001';
const TS = '2026-12-01T10:00:00Z';

async function start(server, { port = 1, env = {} } = {}) {
  const home = h.tempDir();
  const transport = new StdioClientTransport({
    command: h.ZUVO,
    args: ['--port', String(port), server, 'mcp'],
    env: { PATH: process.env.PATH, HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'), SPDLOG_LEVEL: 'off', ZUVO_TOKEN: 't0k', ...env },
    stderr: 'pipe',
  });
  const client = new Client({ name: 'zuvo-tests', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

const LEADER = { ZUVO_TEAM_ID: TEAM, ZUVO_SESSION_ID: ME, ZUVO_TEAM_ROLE: 'leader' };
const WORKER = { ZUVO_TEAM_ID: TEAM, ZUVO_SESSION_ID: ME };

function sortKeys(v) {
  if (Array.isArray(v)) return v.map(sortKeys);
  if (v && typeof v === 'object') {
    return Object.fromEntries(Object.keys(v).sort().map((k) => [k, sortKeys(v[k])]));
  }
  return v;
}

// The one text item of a tool result.
function textOf(result, isError = false) {
  assert.equal(result.isError, isError, JSON.stringify(result));
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

// A JSON result: its value, after checking it is written in the given layout with sorted keys.
function jsonOf(result, layout) {
  const text = textOf(result);
  const value = JSON.parse(text);
  assert.equal(text, layout === 'indented' ? JSON.stringify(sortKeys(value), null, 2) : JSON.stringify(sortKeys(value)));
  return value;
}

// One daemon connection per tool call: the request text, then the replies.
function call(request, ...replies) {
  return [h.AUTH_OK, { expect_text: request }, ...replies.map((r) => ({ send: r })), 'expect_close'];
}

const str = (description, extra = {}) => ({ type: 'string', description, ...extra });
const AGENT = str('Agent provider the worker uses. Default: claude.', { enum: ['claude', 'codex', 'opencode', 'openrouter'] });
const TIERS = ['fast', 'balanced', 'deep'];
const MODES = ['bypass', 'accept_edits', 'plan'];
const tool = (name, description, properties = {}, required) =>
  ({ name, description, inputSchema: { type: 'object', properties, ...(required ? { required } : {}) } });

const TEAM_CATALOGUE = [
  tool('team_status', "Show this team's roster: every member's name, role, agent/model, live state (working = mid-turn, idle = waiting for a message, exited = process gone), git branch, worktree, last activity, and reported result. Also lists assignments queued behind the worker cap. Call this first to orient yourself, and again whenever you need to tell a thinking worker from a dead one."),
  tool('team_send', 'Send a direct message to one teammate. It is delivered into their conversation as a user turn; a busy teammate sees it after finishing the current step.',
    { to: str('Recipient session id (UUID, from team_status)'), message: str('The message text') }, ['to', 'message']),
  tool('team_broadcast', 'Broadcast a message to every other team member.', { message: str('The message text sent to all teammates') }, ['message']),
  tool('team_assign', "Leader only: spawn a new headless worker in an isolated git worktree and hand it a task prompt. Returns immediately with the worker's session id; collect the result later with team_wait. Past the 5-worker cap the assignment is QUEUED (the reply says so) and starts automatically when a slot frees - hand over the whole backlog in one round instead of batching by hand. Pick the worker's CLI with `agent` and its capability class with `tier` - a team is expected to mix providers and model sizes by job.", {
    prompt: str("The worker's task brief. Tell it to write large outputs to files and report a short summary."),
    name: str('Optional worker name shown in listings'),
    agent: AGENT,
    model: str('Exact model id for the worker. Prefer `tier` unless you need a specific model; call team_models to see what this node offers.'),
    tier: str('Capability class: fast for mechanical work, balanced for normal implementation, deep for planning/architecture/hard debugging. Resolved to a concrete model for the chosen agent.', { enum: TIERS }),
    role: str('Free-form role label recorded on the roster (e.g. reviewer, tester, explorer)'),
    permission_mode: str("Permission posture for this worker alone. Can only narrow the team's mode, never widen it. Use plan for a reviewer that should not write, accept_edits for ordinary work.", { enum: MODES }),
  }, ['prompt']),
  tool('team_handoff', 'Leader only: spawn a headless worker with a task prompt and block until it reports its result (or the timeout elapses). Use for one synchronous delegation; use team_assign + team_wait for parallel fan-out. Same agent/model/tier/role selection as team_assign.', {
    prompt: str("The worker's task brief"),
    name: str('Optional worker name'),
    agent: AGENT,
    model: str('Exact model id for the worker'),
    tier: str('Capability class resolved to a model for the chosen agent', { enum: TIERS }),
    role: str('Free-form role label recorded on the roster'),
    permission_mode: str("Permission posture for this worker alone; can only narrow the team's mode", { enum: MODES }),
    timeout_seconds: { type: 'number', description: 'Max seconds to block (default 60, max 3600)' },
  }, ['prompt']),
  tool('team_wait', "Leader only: block until pending workers report their results (or the timeout elapses). Returns completed/pending worker ids plus each result and how it was reported. A result with reported_via='stop_hook_fallback' was NOT self-reported: the worker's process ended and the daemon salvaged its last message, so success is unknown - verify the branch before trusting it. On timeout, call again to keep waiting without losing completions.", {
    worker_session_ids: { type: 'array', items: { type: 'string' }, description: 'Worker session ids to wait for; omit for all pending workers' },
    timeout_seconds: { type: 'number', description: 'Max seconds to block (default 60, max 3600). Worker tasks routinely run tens of minutes - use a real budget rather than polling.' },
  }),
  tool('team_report_result', 'Worker only: report your task result to the team and mark yourself done. Keep the result short (under 4 KB); put large outputs in files and reference the paths.',
    { success: { type: 'boolean', description: 'Whether the task succeeded' }, result: str('Short result summary or failure reason') }, ['success']),
  tool('team_summary', "Leader only: publish a short summary of where the team's work stands. A team is a persistent workspace - this records progress and does NOT end the team or its workers.",
    { result: str('Progress summary') }),
  tool('team_models', "List the models this node can give a worker, per agent CLI, with each model's capability tier and which one is recommended for that tier. Call before assigning work when you want to match model size to the job.", {
    provider: str('Limit to one agent provider; omit for all', { enum: ['claude', 'codex', 'opencode', 'openrouter', 'copilot', 'llama'] }),
    refresh: { type: 'boolean', description: 'Re-probe the providers instead of serving the cached list' },
  }),
  tool('team_instructions', "Leader only: set standing instructions injected into every worker (and optionally into yourself) on their next message. This is the team's preflight: environment quirks, build workarounds, house rules - discovered once by you instead of five times by five workers. Pass an empty string to clear.", {
    worker_instructions: str('Standing orders for every worker. Keep short; it rides on every message.'),
    leader_instructions: str('Standing orders for the leader role'),
  }),
  tool('team_merge', "Leader only: preview or perform merges of workers' branches into the repository's current branch. The default is a dry run reporting, per worker, how many commits are ahead, which files change, and exactly which paths conflict. Set dry_run=false to merge cleanly-applying branches in order (a conflicting merge is aborted, never left half-applied). Do NOT merge a worker whose result came from the Stop-hook fallback without checking it first.", {
    worker_session_ids: { type: 'array', items: { type: 'string' }, description: 'Workers to merge; omit for every worker that has reported' },
    target_branch: str('Branch to merge into; omit to use whatever the repo has checked out'),
    dry_run: { type: 'boolean', description: 'Preview only (default true)' },
  }),
  tool('team_refresh_context', "Leader only: discard your own conversation and start a fresh one, keeping the same session, team, workers, branches and standing orders. Use it when team_status shows your context_pct climbing past ~75%: everything you have read this round is being re-sent on every turn, so a long-running leader pays for its whole history over and over. Write the state that matters to disk (plan.md, notes) and publish team_summary FIRST - `carryover` is the only thing your fresh self remembers beyond the team's standing orders. The restart happens a few seconds after this returns, so finish your turn immediately after calling it and say nothing you need an answer to.", {
    carryover: str('Short handoff note to your fresh self: where the work stands, which workers are running, what to do next, and the paths of the files holding the detail. Keep it under a page.'),
  }, ['carryover']),
  tool('team_inbox', 'Replay team messages persisted for this session (catch-up after a restart). Normally unnecessary: messages are delivered to you live as user turns.',
    { since_seq: { type: 'number', description: "Resume cursor from a previous call's next_seq" } }),
];

test('team mcp: handshake and the catalogue, the same for a leader and a worker', async () => {
  for (const env of [LEADER, WORKER]) {
    const client = await start('team', { env });
    assert.deepEqual(client.getServerVersion(), { name: 'zuvo-team', version: '1.14.2' });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    const first = await client.listTools();
    assert.deepEqual(first.tools, TEAM_CATALOGUE);
    assert.deepEqual((await client.listTools()).tools, first.tools);
    await client.ping();
    await client.close();
  }
});

function team(fields = {}) {
  return {
    id: TEAM, name: 'alpha', leader_session_id: ME, worker_session_ids: [W1], status: 'active',
    created_at: TS, last_active: TS, leader_agent: { kind: 'claude' }, ...fields,
  };
}

const MEMBER_DEFAULTS = {
  agent: { args: null, kind: 'claude', model: null }, branch: null, last_activity: null, model: null, name: null,
  result: null, role: null, started_at: null, usage: null, working_dir: null,
};

test('team mcp: status and messaging tools against the daemon', async () => {
  const usage = { context_tokens: 10, context_pct: 75, total_input_tokens: 1, total_output_tokens: 2, turns: 3 };
  const salvaged = { success: null, result: 'salvaged', reported_at: TS, reported_via: 'stop_hook_fallback' };
  const daemon = await h.startDaemon({ connections: [
    call(`{"type":"get_team_roster","team_id":"${TEAM}"}`,
      { type: 'team_roster', team_id: TEAM2, members: [], queued_assignments: [] },
      { type: 'client_notice', notice: { level: 'info', code: 'output_lagged', message: 'hello' } },
      { type: 'team_roster', team_id: TEAM, queued_assignments: [], members: [
        { session_id: ME, is_leader: true, agent: { kind: 'claude' }, state: 'idle', permission_mode: 'bypass', usage },
        { session_id: W1, is_leader: false, agent: { kind: 'claude' }, state: 'exited', permission_mode: 'plan', result: salvaged },
      ] }),
    call(`{"type":"relay_team_message","team_id":"${TEAM}","from_session_id":"${ME}","to_session_id":"${W1}","payload":""}`,
      { type: 'team_message_delivery', team_id: TEAM, message_id: CHAT, delivered: [W1], undelivered: [] }),
    call(`{"type":"relay_team_message","team_id":"${TEAM}","from_session_id":"${ME}","to_session_id":null,"payload":"all"}`,
      { type: 'team_message_delivery', team_id: TEAM, message_id: CHAT, delivered: [W1], undelivered: [W2] }),
    call(`{"type":"get_team_inbox","team_id":"${TEAM}","session_id":"${ME}","since_seq":0}`,
      { type: 'team_inbox', team_id: TEAM, session_id: ME, messages: [{ seq: 4, from_session_id: W1, payload: 'p', delivered_at: TS }], next_seq: 5 }),
    call(`{"type":"get_team_inbox","team_id":"${TEAM}","session_id":"${ME}","since_seq":null}`,
      { type: 'error', message: 'inbox gone' }),
  ] });
  const client = await start('team', { port: daemon.port, env: { ...LEADER, ZUVO_TEAM_ROLE: ' Leader ' } });

  const status = jsonOf(await client.callTool({ name: 'team_status', arguments: { ignored: 1 } }), 'indented');
  assert.deepEqual(Object.keys(status.legend), ['reported_via', 'state', 'usage']);
  assert.deepEqual(status.members.map((m) => m.session_id), [ME, W1]);
  assert.deepEqual(status.members[1], { ...MEMBER_DEFAULTS, is_leader: false, permission_mode: 'plan', session_id: W1, state: 'exited', result: salvaged });
  assert.deepEqual(status.queued_assignments, []);
  assert.deepEqual(status.unverified_results, [W1]);
  assert.deepEqual(status.you, {
    context_advice: 'Your context is nearly full. Write state to disk, publish team_summary, then call team_refresh_context with a carryover note.',
    role: ' Leader ', session_id: ME,
    usage: { context_pct: 75, context_tokens: 10, context_window: null, context_window_source: null, total_input_tokens: 1, total_output_tokens: 2, turns: 3 },
  });

  assert.deepEqual(jsonOf(await client.callTool({ name: 'team_send', arguments: { to: W1, message: '' } })),
    { delivered: [W1], note: null, undelivered: [] });
  assert.deepEqual(jsonOf(await client.callTool({ name: 'team_broadcast', arguments: { to: W2, message: 'all' } })),
    { delivered: [W1], note: 'some members are not running on this node; they received nothing', undelivered: [W2] });
  assert.deepEqual(jsonOf(await client.callTool({ name: 'team_inbox', arguments: { since_seq: 0 } })),
    { messages: [{ delivered_at: TS, from_session_id: W1, payload: 'p', seq: 4 }], next_seq: 5 });
  assert.equal(textOf(await client.callTool({ name: 'team_inbox', arguments: { since_seq: 2.5 } }), true), 'error: inbox gone');

  await client.close();
  const seen = await daemon.finish();
  assert.equal(seen.code, 0, seen.stderr);
});

test('team mcp: work distribution and leader controls against the daemon', async () => {
  const merge = (id, branch, conflicts) => ({ worker_session_id: id, name: null, branch, ahead_commits: 1, changed_files: ['a'], conflicts, merged: false, error: null });
  const daemon = await h.startDaemon({ connections: [
    call(`{"type":"assign","team_id":"${TEAM}","worker_name":"w","working_dir":null,"prompt":"do","agent":{"kind":"claude","args":null,"model":"m"},"role":"r","tier":"deep","permission_mode":"accept_edits"}`,
      { type: 'worker_assigned', team_id: TEAM2, queued: false },
      { type: 'worker_assigned', team_id: TEAM, queued: true, queue_position: 2, assignment_id: CHAT }),
    call(`{"type":"handoff","team_id":"${TEAM}","worker_name":null,"working_dir":null,"prompt":"","agent":null,"role":null,"tier":null,"permission_mode":null,"timeout_ms":7200000}`,
      { type: 'handoff_result', team_id: TEAM, worker_session_id: W1, completed: false }),
    [h.AUTH_OK, { expect_text: `{"type":"team_wait","team_id":"${TEAM}","for_session_ids":[],"timeout_ms":1500,"wait_id":null}` },
      { send: { type: 'team_wait_result', team_id: TEAM, completed_workers: [W1], pending_workers: [W2], timed_out: true } },
      { expect_text: `{"type":"get_team","team_id":"${TEAM}"}` },
      { send: { type: 'team_list', teams: [team({ id: TEAM2 })] } },
      { send: { type: 'team_list', teams: [team({ worker_results: { [W1]: { success: true, result: 'r', reported_at: TS, reported_via: 'explicit' } } })] } },
      'expect_close'],
    [h.AUTH_OK, { expect_text: `{"type":"team_wait","team_id":"${TEAM}","for_session_ids":null,"timeout_ms":0,"wait_id":null}` },
      { send: { type: 'team_wait_result', team_id: TEAM, completed_workers: [W1], pending_workers: [], timed_out: false } },
      { expect_text: `{"type":"get_team","team_id":"${TEAM}"}` }, { send: { type: 'error', message: 'later' } }, 'expect_close'],
    call(`{"type":"update_team","team_id":"${TEAM}","name":null,"leader_instructions":null,"worker_instructions":null,"permission_mode":null,"summary":null}`, { type: 'team_updated', team: team({ id: TEAM2 }) }, { type: 'team_updated', team: team() }),
    call(`{"type":"update_team","team_id":"${TEAM}","name":null,"leader_instructions":"","worker_instructions":"w","permission_mode":null,"summary":null}`, { type: 'team_updated', team: team() }),
    call('{"type":"list_agent_models","provider":"zzz","refresh":false}',
      { type: 'agent_model_list', provider: null, fetched_at: TS, models: [{ provider: 'claude', id: 'm1', label: 'M1', tier: 'deep', context_window: 200000, source: 'provider', recommended: true }] }),
    call(`{"type":"team_merge","team_id":"${TEAM}","worker_session_ids":null,"target_branch":null,"dry_run":true}`,
      { type: 'team_merge_result', team_id: TEAM, target_branch: 'main', dry_run: false, entries: [merge(W1, 'b1', ['a']), merge(W2, 'b2', [])] }),
    call(`{"type":"refresh_team_leader","team_id":"${TEAM}","carryover":""}`,
      { type: 'team_leader_refresh_scheduled', team_id: TEAM, leader_session_id: ME, delay_ms: 3000 }),
  ] });
  const client = await start('team', { port: daemon.port, env: LEADER });
  assert.deepEqual(jsonOf(await client.callTool({ name: 'team_assign', arguments: {
    prompt: 'do', name: 'w', model: 'm', role: 'r', tier: ' DEEP ', permission_mode: 'accept-edits' } })), {
    assignment_id: CHAT, note: 'team is at its worker cap; this assignment starts automatically when a worker reports',
    queue_position: 2, queued: true, worker_session_id: null });
  assert.deepEqual(jsonOf(await client.callTool({ name: 'team_handoff', arguments: { prompt: '', timeout_seconds: 7200, tier: 3 } })), {
    completed: false, hint: 'worker still running; use team_wait to keep waiting', reported_via: null, result: null,
    success: null, timed_out: true, verified: false, wait_id: null, worker_session_id: W1 });
  // The team's results come from a second request on the same connection.
  assert.deepEqual(jsonOf(await client.callTool({ name: 'team_wait', arguments: { worker_session_ids: ['bad', 3], timeout_seconds: 1.5 } })), {
    completed_workers: [W1], pending_workers: [W2], timed_out: true,
    worker_results: { [W1]: { reported_at: TS, reported_via: 'explicit', result: 'r', success: true } } });
  assert.deepEqual(jsonOf(await client.callTool({ name: 'team_wait', arguments: { timeout_seconds: -3 } })),
    { completed_workers: [W1], pending_workers: [], timed_out: false, worker_results: null });
  assert.equal(textOf(await client.callTool({ name: 'team_summary', arguments: { result: 7 } })), 'summary recorded; the team stays active');
  assert.equal(textOf(await client.callTool({ name: 'team_instructions', arguments: { worker_instructions: 'w', leader_instructions: '' } })),
    "instructions recorded; they ride on every member's next message");
  assert.equal(textOf(await client.callTool({ name: 'team_models', arguments: { provider: 'zzz', refresh: 'yes' } })),
    '[{"provider":"claude","id":"m1","label":"M1","tier":"deep","context_window":200000,"source":"provider","recommended":true}]');
  const merged = jsonOf(await client.callTool({ name: 'team_merge', arguments: { dry_run: 'no' } }), 'indented');
  assert.deepEqual(merged.conflicting_branches, ['b1']);
  assert.equal(merged.dry_run, false);
  assert.equal(merged.target_branch, 'main');
  assert.deepEqual(merged.entries.map((e) => e.branch), ['b1', 'b2']);
  assert.deepEqual(jsonOf(await client.callTool({ name: 'team_refresh_context', arguments: { carryover: '' } })), {
    leader_session_id: ME,
    note: "End your turn now. Your conversation is discarded when the timer fires; you will wake up with your carryover note and the team's standing orders, and nothing else.",
    restarts_in_ms: 3000, scheduled: true });
  await client.close();
  const seen = await daemon.finish();
  assert.equal(seen.code, 0, seen.stderr);
});

test('team mcp: role refusals and failures before any request', async () => {
  const daemon = await h.startDaemon({ connections: [
    [h.AUTH_OK, 'expect_close'], [h.AUTH_OK, 'expect_close'],
    call(`{"type":"report_worker_result","team_id":"${TEAM}","worker_session_id":"${ME}","success":true,"result":null,"reported_via":"explicit"}`,
      { type: 'worker_result_received', team_id: TEAM, worker_session_id: ME, reported_count: 2, total_workers: 5 }),
  ] });
  let client = await start('team', { port: daemon.port, env: WORKER });
  const cases = [
    ['team_merge', {}, 'error: team_merge is leader only'],
    ['team_assign', { prompt: 'x' }, 'error: team_assign is leader only'],
    ['team_send', { to: 'x' }, "error: missing 'message'"],
    ['team_send', { message: 'm', to: 'nope' }, null],
    ['Team_Status', {}, 'error: unknown tool: Team_Status'],
  ];
  for (const [name, args, expected] of cases) {
    const text = textOf(await client.callTool({ name, arguments: args }), true);
    if (expected) assert.equal(text, expected);
    else assert.match(text, /^error: 'to' is not a valid UUID: ./);
  }
  assert.equal(textOf(await client.callTool({ name: 'team_report_result', arguments: { success: true } })),
    'result recorded (2/5 workers reported)');
  await client.close();
  const seen = await daemon.finish();
  assert.equal(seen.code, 0, seen.stderr);

  client = await start('team', { env: { ...LEADER } });
  assert.equal(textOf(await client.callTool({ name: 'team_report_result', arguments: { success: true } }), true),
    'error: team_report_result is worker only');
  assert.match(textOf(await client.callTool({ name: 'team_status', arguments: {} }), true), /^error: connecting to zuvo daemon: ./);
  await client.close();
  client = await start('team', { env: { ZUVO_TEAM_ID: TEAM } });
  assert.equal(textOf(await client.callTool({ name: 'team_status', arguments: {} }), true),
    'error: KEPMAR_SESSION_ID/ZUVO_SESSION_ID is not set - this tool only works inside a Zuvo team session');
  // An unknown tool is named as such, whether or not the caller is in a team.
  assert.equal(textOf(await client.callTool({ name: 'team_nope', arguments: {} }), true), 'error: unknown tool: team_nope');
  await client.close();
});

test('team mcp: a long wait holds later requests until its reply', async () => {
  const daemon = await h.startDaemon({ connections: [[h.AUTH_OK,
    { expect_text: `{"type":"handoff","team_id":"${TEAM}","worker_name":null,"working_dir":null,"prompt":"p","agent":null,"role":null,"tier":null,"permission_mode":null,"timeout_ms":18446744073709551615}` },
    { wait: 2500 },
    { send: { type: 'handoff_result', team_id: TEAM, worker_session_id: W1, completed: true, success: true, result: 'ok', reported_via: 'explicit' } },
    'expect_close']] });
  const client = await start('team', { port: daemon.port, env: LEADER });
  const order = [];
  const started = Date.now();
  const handoff = client.callTool({ name: 'team_handoff', arguments: { prompt: 'p', timeout_seconds: 1e30 } }, undefined, { timeout: 30000 })
    .then((r) => { order.push('handoff'); return r; });
  const ping = client.ping().then(() => order.push('ping'));
  const result = await handoff;
  await ping;
  assert.deepEqual(order, ['handoff', 'ping']);
  assert.ok(Date.now() - started >= 2400);
  assert.equal(jsonOf(result).verified, true);
  await client.close();
  const seen = await daemon.finish();
  assert.equal(seen.code, 0, seen.stderr);
});

function chat(id, title) {
  return { id, title, provider: 'claude', workspace_kind: 'dedicated', workspace_dir: '/w', is_working: false, created_at: TS, updated_at: TS };
}

function entry(path, kind, availability, extra = {}, files = [], truncated = false) {
  return {
    status: { attachment: { id: NODE, node_label: 'box', path, kind, added_at: TS }, availability, ...extra },
    files, truncated,
  };
}

test('chat mcp: handshake, catalogue and the three tools', async () => {
  const daemon = await h.startDaemon({ connections: [
    call(`{"type":"rename_chat","chat_id":"${CHAT}","title":"My chat é"}`,
      { type: 'chat_updated', chat: chat(CHAT2, 'other') }, { type: 'chat_updated', chat: chat(CHAT, 'Stored') }),
    [h.AUTH_OK, 'expect_close'], [h.AUTH_OK, 'expect_close'],
    call(`{"type":"list_chat_context","chat_id":"${CHAT}"}`,
      { type: 'chat_context_listing', chat_id: CHAT2, entries: [] },
      { type: 'chat_context_listing', chat_id: CHAT, entries: [
        entry('/a.txt', 'file', 'local'),
        entry('/d', 'dir', 'cached', { cached_at: '2026-12-01T09:05:59Z', message: 'old' }, [{ path: '/d/x', size: 12 }], true),
      ] }),
    call(`{"type":"list_chat_context","chat_id":"${CHAT}"}`, { type: 'chat_context_listing', chat_id: CHAT, entries: [] }),
    call(`{"type":"read_chat_context_file","chat_id":"${CHAT}","path":"/d/x","node_id":null}`,
      { type: 'chat_context_file', chat_id: CHAT, path: '/other', content: 'no', stale: false },
      { type: 'chat_context_file', chat_id: CHAT, path: '/d/x', content: 'body', stale: true }),
    call(`{"type":"read_chat_context_file","chat_id":"${CHAT}","path":"","node_id":"${NODE}"}`,
      { type: 'chat_context_file', chat_id: CHAT, path: '', content: 'fresh', stale: false }),
  ] });
  const client = await start('chat', { port: daemon.port, env: { ZUVO_CHAT_ID: CHAT } });
  assert.deepEqual(client.getServerVersion(), { name: 'zuvo-chat-context', version: '1.14.2' });
  assert.deepEqual((await client.listTools()).tools, [
    tool('zuvo_set_chat_title', "Set this chat's display title. Use this once at the start when Zuvo asks you to name an untitled chat. Choose a concise 3 to 7 word title describing the user's request, with at most 64 characters.",
      { title: str('The concise display title', { maxLength: 64 }) }, ['title']),
    tool('zuvo_list_context', 'List every file and folder the user attached to this chat, with the node each lives on and whether that node is currently reachable. Folders show their file tree. Call this before reading, and again if a read reports a node as offline.'),
    tool('zuvo_read_context_file', "Read one attached file that lives on another machine. Only paths inside this chat's attachments are readable. Files on this machine are not served here - read those with your own file tools. If the owning node is offline the last cached copy is returned and marked STALE with its timestamp; say so rather than presenting it as current.", {
      path: str('Absolute path on the owning node, exactly as zuvo_list_context reported it'),
      node_id: str('Owning node id (UUID). Optional when the path is unambiguous.'),
    }, ['path']),
  ]);
  const callText = async (name, args, isError = false) => textOf(await client.callTool({ name, arguments: args }), isError);
  assert.equal(await callText('zuvo_set_chat_title', { title: '\t My chat é\u3000 ' }), "Chat title set to 'Stored'.");
  assert.equal(await callText('zuvo_set_chat_title', { title: 'é'.repeat(65) }, true), 'error: title cannot exceed 64 characters');
  assert.equal(await callText('zuvo_set_chat_title', { title: 'a\tb' }, true), 'error: title cannot contain control characters');
  assert.equal(await callText('zuvo_nope', {}, true), 'error: unknown tool: zuvo_nope');
  assert.equal(await callText('zuvo_list_context', {}),
    '[file] /a.txt (node: box) - on this machine - read it with your own file tools\n' +
    '[dir] /d (node: box) - node OFFLINE - cached snapshot only\n' +
    '  snapshot taken 2026-12-01 09:05 UTC\n  note: old\n  /d/x (12 bytes)\n  ... tree truncated at the walk limit\n');
  assert.equal(await callText('zuvo_list_context', []), 'No files or folders are attached to this chat.');
  assert.equal(await callText('zuvo_read_context_file', { path: '/d/x', node_id: 'not-a-uuid' }),
    'STALE - the node owning /d/x is offline; this is a cached copy from an unknown time.\n\nbody');
  assert.equal(await callText('zuvo_read_context_file', { path: '', node_id: NODE.toUpperCase() }), 'fresh');
  await client.close();
  const seen = await daemon.finish();
  assert.equal(seen.code, 0, seen.stderr);
});

test('chat mcp: outside a chat every call fails without connecting', async () => {
  for (const value of [undefined, 'not-a-uuid']) {
    const client = await start('chat', { env: value ? { ZUVO_CHAT_ID: value } : {} });
    assert.equal(textOf(await client.callTool({ name: 'zuvo_list_context', arguments: {} }), true),
      'error: KEPMAR_CHAT_ID/ZUVO_CHAT_ID is not set - this tool only works inside a Zuvo chat session');
    assert.equal(textOf(await client.callTool({ name: 'zuvo_nope', arguments: {} }), true), 'error: unknown tool: zuvo_nope');
    await client.close();
  }
});
