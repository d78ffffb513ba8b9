// End-to-end tests of the team commands against the fake daemon: request texts byte for byte,
// printed tables and JSON exactly, exit statuses, and replies for another team skipped.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const { SESSION, OTHER, AUTH_OK } = h;
const TEAM = '7eab0000-0000-4000-8000-00000000000a';
const TEAM2 = '7eab0000-0000-4000-8000-00000000000b';
const LEADER = '1ead0000-0000-4000-8000-000000000001';
const W1 = '00000001-0000-4000-8000-0000000000a1';
const W2 = '00000001-0000-4000-8000-0000000000a2';
const W3 = '00000001-0000-4000-8000-0000000000a3';
const TS = '2026-12-01T10:00:00Z';
const ENV = { ZUVO_TOKEN: 't0k' };
const CONNECTED = 'Connected to zuvod v1.14.2 (linux-x64)\n';

function team(fields = {}) {
  return {
    id: TEAM, name: 'alpha', leader_session_id: LEADER, worker_session_ids: [], status: 'active',
    created_at: TS, last_active: TS, leader_agent: { kind: 'claude' }, ...fields,
  };
}

async function against(steps, args, opts = {}) {
  const daemon = await h.startDaemon({ connections: [steps] });
  const run = await h.runZuvo(['--port', String(daemon.port), ...args], { ...opts, env: { ...ENV, ...opts.env } });
  const seen = await daemon.finish();
  return { run, seen };
}

// One request answered by `replies`; checks the request text and the daemon's own verdict.
async function exchange(request, replies, args, opts) {
  const { run, seen } = await against([AUTH_OK, { expect_text: request }, ...replies.map((r) => ({ send: r }))], args, opts);
  assert.equal(seen.code, 0, seen.stderr);
  return run;
}

const JSON_TEAM = `{
  "id": "${TEAM}",
  "name": "alpha",
  "leader_session_id": "${LEADER}",
  "worker_session_ids": [
    "${W1}"
  ],
  "status": "active",
  "created_at": "${TS}",
  "last_active": "${TS}",
  "updated_at": "1970-01-01T00:00:00Z",
  "project_id": null,
  "worker_results": {},
  "final_result": "done \\"ok\\"",
  "leader_agent": {
    "kind": "custom",
    "command": "/bin/agent",
    "args": null
  },
  "worker_agents": {
    "${W1}": {
      "kind": "open_code",
      "args": [
        "-v"
      ],
      "model": null
    }
  },
  "headless": false,
  "root_dir": null,
  "permission_mode": "bypass",
  "worker_roles": {},
  "leader_instructions": null,
  "worker_instructions": null,
  "worker_meta": {},
  "queued_assignments": []
}`;

test('team ls: table, empty list, JSON and the error log', async () => {
  let run = await exchange('{"type":"list_teams"}', [{ type: 'team_list', teams: [
    team({ worker_session_ids: [W1, W2], name: 'alpha\u001b]52;c;x\u0007' }),
    team({ id: TEAM2, status: 'inactive', leader_agent: { kind: 'open_router' } }),
  ] }], ['team', 'ls']);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout,
    'ID                                     LEADER SESSION       AGENT      STATUS     WORKERS  NAME\n' +
    `${TEAM}   ${LEADER} claude     active     2        alpha\\u{1b}]52;c;x\\u{7}\n` +
    `${TEAM2}   ${LEADER} openrouter inactive   0        alpha\n`);

  run = await exchange('{"type":"list_teams"}', [{ type: 'team_list', teams: [] }], ['team', 'ls']);
  assert.equal(run.stdout, 'No active teams.\n');
  run = await exchange('{"type":"list_teams"}', [{ type: 'team_list', teams: [] }], ['team', 'ls', '--json']);
  assert.equal(run.stdout, '[]\n');

  run = await exchange('{"type":"list_teams"}', [{ type: 'error', message: 'no teams here' }], ['team', 'ls'], { env: { SPDLOG_LEVEL: 'error' } });
  assert.equal(run.status, 1);
  assert.equal(run.stdout, '');
  assert.match(run.stderr, /\[error\] server returned error listing teams error=no teams here\nError: error: no teams here\n$/);
});

test('team get: summary lines, JSON, not found, and a list naming another team skipped', async () => {
  const t = team({
    worker_session_ids: [W1, W2], final_result: 'done "ok"',
    leader_agent: { kind: 'custom', command: '/bin/agent' },
    worker_agents: { [W1]: { kind: 'open_code', args: ['-v'] } },
  });
  const request = `{"type":"get_team","team_id":"${TEAM}"}`;
  let run = await exchange(request, [{ type: 'team_list', teams: [team({ id: TEAM2 })] }, { type: 'team_list', teams: [t] }], ['team', 'get', TEAM]);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout,
    `Team:    ${TEAM}\nName:    alpha\nStatus:  Active\nLeader:  ${LEADER} [custom]\nWorkers: 2\n` +
    `  - ${W1} [opencode]\n  - ${W2} [claude]\nResult:  done "ok"\n`);

  const one = team({ worker_session_ids: [W1], final_result: 'done "ok"', leader_agent: { kind: 'custom', command: '/bin/agent' }, worker_agents: { [W1]: { kind: 'open_code', args: ['-v'] } } });
  run = await exchange(request, [{ type: 'team_list', teams: [one] }], ['team', 'get', TEAM, '--json']);
  assert.equal(run.stdout, JSON_TEAM + '\n');
  // team workers --json prints the same text.
  run = await exchange(request, [{ type: 'team_list', teams: [one] }], ['team', 'workers', TEAM, '--json']);
  assert.equal(run.stdout, JSON_TEAM + '\n');

  run = await exchange(request, [{ type: 'team_list', teams: [] }], ['team', 'get', TEAM]);
  assert.equal(run.status, 1);
  assert.equal(run.stderr, `${CONNECTED}Error: team ${TEAM} not found\n`);
  run = await exchange(request, [{ type: 'team_list', teams: [] }], ['team', 'workers', TEAM]);
  assert.equal(run.status, 1);
  assert.equal(run.stderr, `${CONNECTED}Error: team not found\n`);
});

test('team workers: the leader row and each worker state', async () => {
  const reported = (success, via) => ({ ...(success === undefined ? {} : { success }), reported_at: TS, ...(via ? { reported_via: via } : {}) });
  const t = team({
    worker_session_ids: [W1, W2, W3, OTHER, SESSION], status: 'inactive',
    worker_agents: { [W2]: { kind: 'llama' } },
    worker_results: { [W2]: reported(true, 'stop_hook_fallback'), [W3]: reported(undefined), [OTHER]: reported(true), [SESSION]: reported(false) },
  });
  const run = await exchange(`{"type":"get_team","team_id":"${TEAM}"}`, [{ type: 'team_list', teams: [t] }], ['team', 'workers', TEAM]);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout,
    'ID                                     AGENT    ROLE       STATUS\n' +
    `${LEADER}   claude   leader     inactive\n` +
    `${W1}   claude   worker     pending\n` +
    `${W2}   llama    worker     exited(unverified)\n` +
    `${W3}   claude   worker     reported(unknown)\n` +
    `${OTHER}   claude   worker     reported(success)\n` +
    `${SESSION}   claude   worker     reported(failure)\n`);
});

test('team status: identity from the environment, then the team', async () => {
  let run = await exchange(`{"type":"get_team","team_id":"${TEAM}"}`, [{ type: 'team_list', teams: [team({ worker_session_ids: [W1] })] }],
    ['team', 'status'], { env: { KEPMAR_TEAM_ID: TEAM, ZUVO_TEAM_ID: 'not-a-uuid', ZUVO_SESSION_ID: 'nope', ZUVO_TEAM_ROLE: 'worker' } });
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, `team_id:    ${TEAM}\nrole:       worker\nname:       alpha\nstatus:     Active\nworkers:    1\n`);

  run = await exchange(`{"type":"get_team","team_id":"${TEAM}"}`, [{ type: 'team_list', teams: [] }],
    ['team', 'status'], { env: { ZUVO_TEAM_ID: TEAM, ZUVO_SESSION_ID: W1 } });
  assert.equal(run.stdout, `team_id:    ${TEAM}\nsession_id: ${W1}\n`);

  const { run: outside, seen } = await against([AUTH_OK], ['team', 'status'], { env: { ZUVO_TEAM_ID: 'x' } });
  assert.equal(outside.status, 1);
  assert.equal(outside.stderr, `${CONNECTED}not running inside a Zuvo team session\n`);
  assert.equal(seen.texts.length, 1); // nothing but the auth
});

test('team roster: table, queued assignments, and JSON', async () => {
  const member = (fields) => ({ session_id: W1, is_leader: false, agent: { kind: 'claude' }, state: 'working', ...fields });
  const usage = (pct) => ({ context_tokens: 10, ...(pct === undefined ? {} : { context_pct: pct }), total_input_tokens: 1, total_output_tokens: 2, turns: 3 });
  const roster = {
    type: 'team_roster', team_id: TEAM,
    members: [
      member({ session_id: LEADER, is_leader: true, name: 'lead', role: 'leader', state: 'idle', usage: usage(37) }),
      member({ usage: usage(), branch: 'zuvo/w1', result: { success: true, reported_at: TS, reported_via: 'stop_hook_fallback' } }),
      member({ session_id: W2, state: 'exited', result: { success: false, reported_at: TS } }),
    ],
    queued_assignments: [{ id: W3, prompt: 'p', name: 'next', queued_at: TS }, { id: OTHER, prompt: 'q', queued_at: TS }],
  };
  const request = `{"type":"get_team_roster","team_id":"${TEAM}"}`;
  let run = await exchange(request, [{ ...roster, team_id: TEAM2 }, roster], ['team', 'roster', TEAM]);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout,
    'ID                                     NAME           ROLE       STATE     CTX     BRANCH                             RESULT\n' +
    `${LEADER}   lead           leader     idle      37%     -                                  -\n` +
    `${W1}   -              -          working   -       zuvo/w1                            unverified\n` +
    `${W2}   -              -          exited    -       -                                  failure\n` +
    `queued #1: next (${W3})\nqueued #2: unnamed (${OTHER})\n`);

  run = await exchange(request, [{ type: 'team_roster', team_id: TEAM, members: [member({ usage: usage() })] }], ['team', 'roster', TEAM, '--json']);
  assert.equal(run.stdout, `{
  "members": [
    {
      "agent": {
        "args": null,
        "kind": "claude",
        "model": null
      },
      "branch": null,
      "is_leader": false,
      "last_activity": null,
      "model": null,
      "name": null,
      "permission_mode": "bypass",
      "result": null,
      "role": null,
      "session_id": "${W1}",
      "started_at": null,
      "state": "working",
      "usage": {
        "context_pct": null,
        "context_tokens": 10,
        "context_window": null,
        "context_window_source": null,
        "total_input_tokens": 1,
        "total_output_tokens": 2,
        "turns": 3
      },
      "working_dir": null
    }
  ],
  "queued_assignments": []
}
`);
});

test('team create: request fields, headless hint, leader line', async () => {
  let run = await exchange(
    '{"type":"create_team","name":"alpha","working_dir":".","arguments":null,"project_id":null,"agent":{"kind":"codex","args":["--fast"],"model":"m1"},"headless":true,"permission_mode":"plan","node_id":null}',
    [{ type: 'team_created', team: team({ id: TEAM2, name: 'other' }) }, { type: 'team_created', team: team({ leader_agent: { kind: 'codex' } }) }],
    ['team', 'create', '--name', 'alpha', '--headless', '--agent', 'codex', '--model', 'm1', '--arg=--fast', '--permission-mode', 'plan']);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, `Team ${TEAM} created.\nHeadless team (no leader session). Drive workers with \`zuvo team assign ${TEAM} ...\`.\n`);

  run = await exchange(
    `{"type":"create_team","name":"alpha","working_dir":"/repo","arguments":null,"project_id":"${W1}","agent":{"kind":"claude","args":null,"model":null},"headless":false,"permission_mode":null,"node_id":"${W2}"}`,
    [{ type: 'team_created', team: team(), leader_session: h.session({ id: LEADER }) }],
    ['team', 'create', '-n', 'alpha', '--working-dir', '/repo', '--project-id', W1, '--node', W2]);
  assert.equal(run.stdout, `Team ${TEAM} created.\nLeader session: ${LEADER} [claude]\n`);
});

test('team delete, summary, refresh-context', async () => {
  let run = await exchange(`{"type":"delete_team","team_id":"${TEAM}"}`,
    [{ type: 'team_deleted', team_id: TEAM2 }, { type: 'team_deleted', team_id: TEAM }], ['team', 'delete', TEAM]);
  assert.equal(run.stdout, `Team ${TEAM} deleted.\n`);
  run = await exchange(`{"type":"delete_team","team_id":"${TEAM}"}`, [{ type: 'error', message: 'busy' }], ['team', 'delete', TEAM], { env: { SPDLOG_LEVEL: 'error' } });
  assert.equal(run.status, 1);
  assert.match(run.stderr, new RegExp(`server returned error deleting team team_id=${TEAM} error=busy\nError: error: busy\n$`));

  run = await exchange(`{"type":"update_team","team_id":"${TEAM}","name":null,"leader_instructions":null,"worker_instructions":null,"permission_mode":null,"summary":"half done"}`,
    [{ type: 'team_updated', team: team({ id: TEAM2 }) }, { type: 'team_updated', team: team() }], ['team', 'summary', TEAM, '--result', 'half done']);
  assert.equal(run.stdout, `Summary recorded for team ${TEAM}.\n`);

  run = await exchange(`{"type":"refresh_team_leader","team_id":"${TEAM}","carryover":null}`,
    [{ type: 'team_leader_refresh_scheduled', team_id: TEAM2, leader_session_id: W1, delay_ms: 5 }, { type: 'team_leader_refresh_scheduled', team_id: TEAM, leader_session_id: LEADER, delay_ms: 1999 }],
    ['team', 'refresh-context', TEAM]);
  assert.equal(run.stdout, `Leader ${LEADER} restarts with a fresh context in 1s.\n`);
});

test('team models: table, empty catalogue, JSON', async () => {
  const model = (fields) => ({ provider: 'claude', id: 'opus', label: 'Opus', tier: 'deep', context_window: 200000, source: 'provider', recommended: false, ...fields });
  let run = await exchange('{"type":"list_agent_models","provider":"claude","refresh":true}',
    [{ type: 'agent_model_list', provider: 'claude', fetched_at: TS, models: [model({ recommended: true }), model({ id: 'haiku', tier: 'fast', source: 'open_router' })] }],
    ['team', 'models', '--provider', 'claude', '--refresh']);
  assert.equal(run.stdout,
    '* claude     opus                         deep      provider\n' +
    '  claude     haiku                        fast      openrouter\n');
  run = await exchange('{"type":"list_agent_models","provider":null,"refresh":false}', [{ type: 'agent_model_list', fetched_at: TS, models: [] }], ['team', 'models']);
  assert.equal(run.stdout, 'no models available\n');
  run = await exchange('{"type":"list_agent_models","provider":null,"refresh":false}', [{ type: 'agent_model_list', fetched_at: TS, models: [] }], ['team', 'models', '--json']);
  assert.equal(run.stdout, '[]\n');
  run = await exchange('{"type":"list_agent_models","provider":null,"refresh":false}', [{ type: 'agent_model_list', fetched_at: TS, models: [model({ context_window: null })] }], ['team', 'models', '--json']);
  assert.equal(run.stdout, '[\n  {\n    "provider": "claude",\n    "id": "opus",\n    "label": "Opus",\n    "tier": "deep",\n    "context_window": null,\n    "source": "provider",\n    "recommended": false\n  }\n]\n');
});

const spawned = (teamId, worker) => ({ type: 'worker_spawned', team: team({ id: teamId, worker_session_ids: [worker], worker_agents: { [worker]: { kind: 'codex' } } }), worker_session: h.session({ id: worker }) });

test('team spawn-worker sends the agent with its arguments and names the new worker', async () => {
  const run = await exchange(
    `{"type":"spawn_worker","team_id":"${TEAM}","working_dir":".","arguments":null,"name":"w","agent":{"kind":"codex","args":["a","b"],"model":null},"role":"tester","tier":"fast","permission_mode":null}`,
    [spawned(TEAM2, W2), spawned(TEAM, W1)],
    ['team', 'spawn-worker', TEAM, '--name', 'w', '--agent', 'codex', '--arg', 'a', '--arg', 'b', '--role', 'tester', '--tier', ' Cheap ']);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, `Worker ${W1} spawned [codex] under team ${TEAM}.\n`);
});

test('an unknown tier fails before anything is sent', async () => {
  for (const cmd of [['spawn-worker', TEAM], ['assign', TEAM, '--prompt', 'p'], ['handoff', TEAM, '--prompt', 'p']]) {
    const { run, seen } = await against([AUTH_OK], ['team', ...cmd, '--tier', 'huge']);
    assert.equal(run.status, 1);
    assert.equal(run.stderr, `${CONNECTED}Error: unknown tier 'huge' (expected fast, balanced, or deep)\n`);
    assert.equal(seen.texts.length, 1);
  }
});

test('team assign prints only the worker id on stdout; queue and no-id notices go to stderr', async () => {
  const request = `{"type":"assign","team_id":"${TEAM}","worker_name":"w","working_dir":null,"prompt":"do \\"it\\"","agent":{"kind":"claude","args":null,"model":null},"role":null,"tier":null,"permission_mode":null}`;
  const args = ['team', 'assign', TEAM, '--name', 'w', '--prompt', 'do "it"'];
  let run = await exchange(request, [
    spawned(TEAM2, W2),
    { type: 'worker_assigned', team_id: TEAM2, worker_session_id: W2 },
    { type: 'team_message', team_id: TEAM, message: { id: W3, from_session_id: LEADER, to_session_id: null, payload: 'hi', sent_at: TS } },
    spawned(TEAM, W1),
    { type: 'worker_assigned', team_id: TEAM, worker_session_id: W1 },
  ], args);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, `${W1}\n`);
  assert.equal(run.stderr, `${CONNECTED}Worker spawned: ${W1}\n`);

  run = await exchange(request, [{ type: 'worker_assigned', team_id: TEAM, queued: true, queue_position: 3, assignment_id: W3 }], args);
  assert.equal(run.stdout, '');
  assert.equal(run.stderr, `${CONNECTED}Queued at position 3 (assignment ${W3}); starts when a worker slot frees.\n`);
  run = await exchange(request, [{ type: 'worker_assigned', team_id: TEAM, queued: true }], args);
  assert.equal(run.stderr, `${CONNECTED}Queued at position 0 (assignment ?); starts when a worker slot frees.\n`);
  run = await exchange(request, [{ type: 'worker_assigned', team_id: TEAM }], args);
  assert.equal(run.stderr, `${CONNECTED}Assignment accepted but no worker id returned.\n`);
  run = await exchange(request, [{ type: 'error', message: 'cap' }], args);
  assert.equal(run.status, 1);
  assert.equal(run.stderr, `${CONNECTED}Error: error: cap\n`);
});

test('team handoff: completion, time-out with its wait id, and the saturated timeout', async () => {
  const base = `{"type":"handoff","team_id":"${TEAM}","worker_name":null,"working_dir":"/w","prompt":"p","agent":{"kind":"claude","args":null,"model":"m"},"role":null,"tier":"deep","permission_mode":null`;
  let run = await exchange(`${base},"timeout_ms":90000}`, [
    { type: 'handoff_result', team_id: TEAM2, worker_session_id: W2, completed: true, success: false },
    spawned(TEAM, W1),
    { type: 'handoff_result', team_id: TEAM, worker_session_id: W1, completed: true, success: true },
  ], ['team', 'handoff', TEAM, '--prompt', 'p', '--working-dir', '/w', '--model', 'm', '--tier', 'deep', '--timeout', '90']);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, `Worker ${W1} reported success=true result=\n`);
  assert.equal(run.stderr, `${CONNECTED}Worker spawned: ${W1}\n`);

  run = await exchange(`${base},"timeout_ms":18446744073709551615}`, [
    { type: 'handoff_result', team_id: TEAM, worker_session_id: W1, completed: false, wait_id: W3 },
  ], ['team', 'handoff', TEAM, '--prompt', 'p', '--working-dir', '/w', '--model', 'm', '--tier', 'deep', '--timeout', '18446744073709551615']);
  assert.equal(run.stdout, `Handoff timed out for worker ${W1}; resume with --wait-id ${W3}\n`);

  run = await exchange(`${base},"timeout_ms":null}`, [
    { type: 'handoff_result', team_id: TEAM, worker_session_id: W1, completed: true, result: 'see ./r.md' },
  ], ['team', 'handoff', TEAM, '--prompt', 'p', '--working-dir', '/w', '--model', 'm', '--tier', 'deep']);
  assert.equal(run.stdout, `Worker ${W1} reported success=? result=see ./r.md\n`);
});

test('team wait: lists, the resume hint, and the ids sent', async () => {
  let run = await exchange(`{"type":"team_wait","team_id":"${TEAM}","for_session_ids":["${W1}","${W2}"],"timeout_ms":5000,"wait_id":"${W3}"}`, [
    { type: 'team_wait_result', team_id: TEAM2, completed_workers: [], pending_workers: [], timed_out: false },
    { type: 'team_wait_result', team_id: TEAM, completed_workers: [W1], pending_workers: [W2], timed_out: true, wait_id: W3 },
  ], ['team', 'wait', TEAM, '--for', `${W1},${W2}`, '--timeout', '5', '--wait-id', W3]);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, `completed ${W1}\npending ${W2}\ntimed out; resume with --wait-id ${W3}\n`);
  run = await exchange(`{"type":"team_wait","team_id":"${TEAM}","for_session_ids":null,"timeout_ms":null,"wait_id":null}`, [
    { type: 'team_wait_result', team_id: TEAM, completed_workers: [], pending_workers: [], timed_out: true },
  ], ['team', 'wait', TEAM]);
  assert.equal(run.stdout, 'timed out; resume with --wait-id ?\n');
});

test('team send relays the payload unchanged; --to wins over --broadcast', async () => {
  const message = (from, payload) => ({ type: 'team_message', team_id: TEAM, message: { id: W3, from_session_id: from, to_session_id: W2, payload, sent_at: TS } });
  const run = await exchange(`{"type":"relay_team_message","team_id":"${TEAM}","from_session_id":"${W1}","to_session_id":"${W2}","payload":"{\\"k\\": 1}"}`,
    [message(W2, 'other'), message(W1, '{"k": 1}')], ['team', 'send', TEAM, '--to', W2, '--message', '{"k": 1}'], { env: { ZUVO_SESSION_ID: W1 } });
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, 'ok\n');
  const { run: bad, seen } = await against([AUTH_OK], ['team', 'send', TEAM, '--message', 'x']);
  assert.equal(bad.status, 1);
  assert.equal(bad.stderr, `${CONNECTED}Error: session id is required (pass --session or set KEPMAR_SESSION_ID/ZUVO_SESSION_ID)\n`);
  assert.equal(seen.texts.length, 1);
});

test('team inbox prints one compact line per entry; --watch asks again with the new cursor', async () => {
  const entry = (seq, payload) => ({ seq, from_session_id: W2, payload, delivered_at: TS });
  const inbox = (session, messages, next) => ({ type: 'team_inbox', team_id: TEAM, session_id: session, messages, next_seq: next });
  let run = await exchange(`{"type":"get_team_inbox","team_id":"${TEAM}","session_id":"${W1}","since_seq":0}`,
    [inbox(W2, [entry(9, 'not mine')], 10), inbox(W1, [entry(1, 'a "b"\n'), entry(2, '{}')], 3)], ['team', 'inbox', TEAM, '--session', W1]);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout,
    `{"delivered_at":"${TS}","from":"${W2}","payload":"a \\"b\\"\\n","seq":1}\n` +
    `{"delivered_at":"${TS}","from":"${W2}","payload":"{}","seq":2}\n`);

  const { run: watched, seen } = await against([
    AUTH_OK,
    { expect_text: `{"type":"get_team_inbox","team_id":"${TEAM}","session_id":"${W1}","since_seq":5}` },
    { send: inbox(W1, [], 5) },
    { expect_text: `{"type":"get_team_inbox","team_id":"${TEAM}","session_id":"${W1}","since_seq":5}` },
    { send: inbox(W1, [entry(5, 'x')], 6) },
    { expect_text: `{"type":"get_team_inbox","team_id":"${TEAM}","session_id":"${W1}","since_seq":6}` },
    { send: { type: 'error', message: 'team gone' } },
  ], ['team', 'inbox', TEAM, '--since', '5', '--watch'], { env: { ZUVO_SESSION_ID: W1 } });
  assert.equal(seen.code, 0, seen.stderr);
  assert.equal(watched.status, 1);
  assert.equal(watched.stdout, `{"delivered_at":"${TS}","from":"${W2}","payload":"x","seq":5}\n`);
  assert.match(watched.stderr, /Error: error: team gone\n$/);
});

test('team report: counts, the flag check before anything, and another worker skipped', async () => {
  const received = (worker) => ({ type: 'worker_result_received', team_id: TEAM, worker_session_id: worker, reported_count: 2, total_workers: 3 });
  const run = await exchange(`{"type":"report_worker_result","team_id":"${TEAM}","worker_session_id":"${W1}","success":false,"result":"broke","reported_via":"explicit"}`,
    [{ type: 'team_updated', team: team() }, received(W2), received(W1)], ['team', 'report', TEAM, '--failure', '--result', 'broke', '--session', W1]);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, 'reported 2/3\n');
  const { run: neither, seen } = await against([AUTH_OK], ['team', 'report', TEAM]);
  assert.equal(neither.status, 1);
  assert.equal(neither.stderr, `${CONNECTED}Error: exactly one of --success or --failure is required\n`);
  assert.equal(seen.texts.length, 1);
});

test('team merge: preview heading, entry lines and statuses', async () => {
  const entry = (fields) => ({ worker_session_id: W1, branch: 'zuvo/w1', ahead_commits: 3, changed_files: ['a', 'b'], conflicts: [], merged: false, ...fields });
  let run = await exchange(`{"type":"team_merge","team_id":"${TEAM}","worker_session_ids":["${W1}","${W2}"],"target_branch":"main","dry_run":true}`, [
    { type: 'team_merge_result', team_id: TEAM2, target_branch: 'x', dry_run: true, entries: [] },
    { type: 'team_merge_result', team_id: TEAM, target_branch: 'main', dry_run: true, entries: [
      entry({}), entry({ conflicts: ['a', 'b'] }), entry({ merged: true, changed_files: [] }), entry({ error: 'no branch', conflicts: ['a'] }),
    ] },
  ], ['team', 'merge', TEAM, '--worker', W1, '--worker', W2, '--target-branch', 'main']);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout,
    'Preview into main\n' +
    '  zuvo/w1                            +3    2   files  clean\n' +
    '  zuvo/w1                            +3    2   files  conflicts: a, b\n' +
    '  zuvo/w1                            +3    0   files  merged\n' +
    '  zuvo/w1                            +3    2   files  error: no branch\n');
  run = await exchange(`{"type":"team_merge","team_id":"${TEAM}","worker_session_ids":null,"target_branch":null,"dry_run":false}`,
    [{ type: 'team_merge_result', team_id: TEAM, target_branch: 'dev', dry_run: false, entries: [] }], ['team', 'merge', TEAM, '--apply']);
  assert.equal(run.stdout, 'Merged into dev\n');
});
