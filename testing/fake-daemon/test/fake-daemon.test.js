'use strict';
// Runs the fake daemon as a child process and talks to it with the ws client.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const net = require('node:net');
const WebSocket = require('ws');

const DAEMON = path.join(__dirname, '..', 'fake-daemon.js');
const MAKE_CA = path.join(__dirname, '..', 'make-test-ca.sh');

const dirs = [];
const daemons = [];
after(() => {
    for (const proc of daemons) if (proc.exitCode === null) proc.kill('SIGKILL');
    for (const dir of dirs) fs.rmSync(dir, { recursive: true, force: true });
});

function tempDir() {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'fake-daemon-test-'));
    dirs.push(dir);
    return dir;
}

// Starts a daemon on the scenario and resolves once it printed its port. With --control its
// standard input takes commands; `command` sends one and resolves with its answer line.
function startDaemon(scenario, extraArgs = []) {
    const dir = tempDir();
    const scenarioPath = path.join(dir, 'scenario.json');
    fs.writeFileSync(scenarioPath, typeof scenario === 'string' ? scenario : JSON.stringify(scenario));
    const logPath = path.join(dir, 'frames.log');
    const proc = spawn(process.execPath,
        [DAEMON, '--scenario', scenarioPath, '--log', logPath, ...extraArgs],
        { stdio: [extraArgs.includes('--control') ? 'pipe' : 'ignore', 'pipe', 'pipe'] });
    daemons.push(proc);
    let stdout = '';
    let stderr = '';
    proc.stderr.on('data', (d) => { stderr += d; });
    const exited = new Promise((resolve) => {
        proc.on('exit', (code) => resolve({ code, stderr }));
    });
    const answers = [];
    const answerWaiters = [];
    const port = new Promise((resolve, reject) => {
        proc.stdout.on('data', (d) => {
            stdout += d;
            const m = /^PORT (\d+)\n/.exec(stdout);
            if (m) resolve(Number(m[1]));
            let nl;
            while (m && (nl = stdout.indexOf('\n', m[0].length)) >= 0) {
                const line = stdout.slice(m[0].length, nl);
                stdout = m[0] + stdout.slice(nl + 1);
                const w = answerWaiters.shift();
                if (w) w(line); else answers.push(line);
            }
        });
        proc.on('exit', (code) => reject(new Error(`daemon exited ${code} before listening: ${stderr}`)));
    });
    const log = () => fs.readFileSync(logPath, 'utf8').trim().split('\n').filter(Boolean)
        .map((l) => JSON.parse(l));
    const command = (cmd) => {
        proc.stdin.write(`${JSON.stringify(cmd)}\n`);
        return answers.length ? Promise.resolve(answers.shift())
            : new Promise((res) => answerWaiters.push(res));
    };
    return port.then((p) => ({ port: p, proc, exited, log, command }));
}

function connect(url, options = {}) {
    return new Promise((resolve, reject) => {
        const ws = new WebSocket(url, options);
        const inbox = [];
        const waiting = [];
        ws.on('message', (data, isBinary) => {
            const item = isBinary ? Buffer.from(data) : data.toString('utf8');
            const w = waiting.shift();
            if (w) w(item); else inbox.push(item);
        });
        ws.closed = new Promise((res) => ws.on('close', (code, reason) => res({ code, reason: reason.toString() })));
        ws.next = () => (inbox.length ? Promise.resolve(inbox.shift()) : new Promise((res) => waiting.push(res)));
        ws.once('open', () => resolve(ws));
        ws.once('error', reject);
    });
}

test('auth exchange and request, with every received frame logged verbatim', async () => {
    const d = await startDaemon({
        connections: [[
            { auth: { token: 'sekret', result: { daemon_version: '1.14.2', platform: 'linux-x64' } } },
            { expect_text: '{"type":"list_sessions"}' },
            { send: { type: 'session_list', sessions: [] } },
            { expect_close: { code: 1000 } },
        ]],
    });
    const ws = await connect(`ws://127.0.0.1:${d.port}/ws`);
    const authText = '{"type":"auth", "token":"sekret","prefer_leader":false}';
    ws.send(authText);
    assert.equal(await ws.next(),
        '{"type":"auth_result","success":true,"daemon_version":"1.14.2","platform":"linux-x64"}');
    ws.send('{"type":"list_sessions"}');
    assert.equal(await ws.next(), '{"type":"session_list","sessions":[]}');
    ws.close(1000);
    const { code, stderr } = await d.exited;
    assert.equal(code, 0, stderr);
    const records = d.log();
    // Each record carries its arrival time, in order.
    const times = records.map((r) => r.at);
    assert.ok(times.every((t, i) => Number.isInteger(t) && (i === 0 || t >= times[i - 1])), `${times}`);
    assert.deepEqual(records.map(({ at, ...r }) => r), [
        { conn: 1, kind: 'open', path: '/ws' },
        { conn: 1, kind: 'text', data: authText },
        { conn: 1, kind: 'text', data: '{"type":"list_sessions"}' },
        { conn: 1, kind: 'close', code: 1000, reason: '' },
    ]);
});

test('auth rejection sends the configured result', async () => {
    const d = await startDaemon({
        connections: [[{ auth: { token: 'right', result: { success: false, message: 'bad token' } } }]],
    });
    const ws = await connect(`ws://127.0.0.1:${d.port}/ws`);
    ws.send(JSON.stringify({ type: 'auth', token: 'right' }));
    assert.deepEqual(JSON.parse(await ws.next()),
        { type: 'auth_result', success: false, message: 'bad token' });
    ws.terminate();
    assert.equal((await d.exited).code, 0);
});

test('a frame that does not match is reported and the connection closed with an error', async (t) => {
    const cases = [
        { name: 'wrong token in auth', step: { auth: { token: 'right' } },
            send: '{"type":"auth","token":"wrong"}', report: '.token: expected "right", got "wrong"' },
        { name: 'other type', step: { expect: 'list_sessions' },
            send: '{"type":"list_teams"}', report: '.type: expected "list_sessions"' },
        { name: 'exact text differs in spacing', step: { expect_text: '{"type":"kill_session"}' },
            send: '{"type": "kill_session"}', report: 'the text differs' },
        { name: 'key that must be absent', step: { expect: { type: 'auth', client_name: '$absent' } },
            send: '{"type":"auth","client_name":null}', report: '.client_name: expected no such key' },
        { name: 'nested array element', step: { expect: { type: 'x', ids: [1, { a: 2 }] } },
            send: '{"type":"x","ids":[1,{"a":3}]}', report: '.ids[1].a: expected 2, got 3' },
        { name: 'binary instead of text', step: { expect: 'auth' },
            send: Buffer.from([1, 2, 3]), report: 'got binary frame of 3 bytes (AQID): not a text frame' },
        { name: 'nothing in time', step: { expect: 'auth', timeout_ms: 100 },
            send: null, report: 'nothing arrived within 100 ms' },
    ];
    for (const c of cases) {
        await t.test(c.name, async () => {
            const d = await startDaemon({ connections: [[c.step, { send: { type: 'never_sent' } }]] });
            const ws = await connect(`ws://127.0.0.1:${d.port}/ws`);
            if (c.send !== null) ws.send(c.send);
            const closed = await ws.closed;
            assert.equal(closed.code, 1011);
            const { code, stderr } = await d.exited;
            assert.equal(code, 1);
            assert.match(stderr, /fake-daemon: FAIL connection 1, step 1 \(/);
            assert.ok(stderr.includes(c.report), stderr);
        });
    }
});

test('expectations left open are failures: early end, extra frame, extra or missing connection', async (t) => {
    await t.test('client leaves before the awaited request', async () => {
        const d = await startDaemon({ connections: [[{ auth: {} }, { expect: 'list_sessions' }]] });
        const ws = await connect(`ws://127.0.0.1:${d.port}/ws`);
        ws.send('{"type":"auth","token":"t"}');
        await ws.next();
        ws.terminate();
        const { code, stderr } = await d.exited;
        assert.equal(code, 1);
        assert.match(stderr, /step 2 \(expect\).*connection ended \(dropped without a close frame\)/);
    });
    await t.test('a frame nobody expected', async () => {
        const d = await startDaemon({ connections: [[{ auth: {} }]] });
        const ws = await connect(`ws://127.0.0.1:${d.port}/ws`);
        ws.send('{"type":"auth","token":"t"}');
        await ws.next();
        ws.send('{"type":"list_sessions"}');
        ws.close();
        const { code, stderr } = await d.exited;
        assert.equal(code, 1);
        assert.match(stderr, /connection 1: unexpected text \{"type":"list_sessions"\}/);
    });
    await t.test('a connection beyond the scenario', async () => {
        const d = await startDaemon({ connections: [[{ wait: 300 }]] });
        const first = await connect(`ws://127.0.0.1:${d.port}/ws`);
        const second = await connect(`ws://127.0.0.1:${d.port}/ws`);
        assert.equal((await second.closed).code, 1011);
        first.close();
        const { code, stderr } = await d.exited;
        assert.equal(code, 1);
        assert.match(stderr, /connection 2: the scenario has no steps for it/);
    });
    await t.test('SIGTERM before a listed connection came', async () => {
        const d = await startDaemon({ connections: [[{ auth: {} }], [{ auth: {} }]] });
        const ws = await connect(`ws://127.0.0.1:${d.port}/ws`);
        ws.send('{"type":"auth"}');
        await ws.next();
        ws.close();
        await ws.closed;
        d.proc.kill('SIGTERM');
        const { code, stderr } = await d.exited;
        assert.equal(code, 1);
        assert.match(stderr, /connection 2: never came/);
    });
    await t.test('ignored keep-alives and a default for every connection; SIGTERM ends cleanly', async () => {
        const d = await startDaemon({
            ignore: [{ type: 'keepalive' }],
            default: [{ auth: {} }, { expect: 'ping_me' }, { send: { type: 'pong_you' } }],
        });
        for (let i = 0; i < 3; i++) {
            const ws = await connect(`ws://127.0.0.1:${d.port}/ws`);
            ws.send('{"type":"keepalive"}');
            ws.send('{"type":"auth"}');
            await ws.next();
            ws.send('{"type":"keepalive"}');
            ws.send('{"type":"ping_me"}');
            assert.equal(await ws.next(), '{"type":"pong_you"}');
            ws.close();
            await ws.closed;
        }
        d.proc.kill('SIGTERM');
        const { code, stderr } = await d.exited;
        assert.equal(code, 0, stderr);
        assert.deepEqual([...new Set(d.log().map((r) => r.conn))], [1, 2, 3]);
    });
});

test('binary output frames are laid out byte for byte', async () => {
    const session = '0123abcd-4567-89ef-fedc-ba9876543210';
    const sessionBytes = Buffer.from('0123abcd456789effedcba9876543210', 'hex');
    const d = await startDaemon({
        connections: [[
            { binary: { kind: 1, session, seq: 256, text: 'h\u00e9' } },
            // beyond 2^53, so it travels as a string
            { binary: { kind: 2, session, seq: '18446744073709551615', base64: '/wA=' } },
            { binary: { session, seq: 0 } },
            { binary: { raw: 'AwAB' } },
        ]],
    });
    const ws = await connect(`ws://127.0.0.1:${d.port}/ws`);
    const frames = [await ws.next(), await ws.next(), await ws.next(), await ws.next()];
    ws.close();
    assert.equal((await d.exited).code, 0);
    const head = (kind, seqHex) => Buffer.concat([Buffer.from([kind]), sessionBytes, Buffer.from(seqHex, 'hex')]);
    assert.deepEqual(frames, [
        Buffer.concat([head(1, '0000000000000100'), Buffer.from([0x68, 0xc3, 0xa9])]),
        Buffer.concat([head(2, 'ffffffffffffffff'), Buffer.from([0xff, 0x00])]),
        head(1, '0000000000000000'),
        Buffer.from([3, 0, 1]),
    ]);
    assert.equal(frames[2].length, 25);
});

test('repeat runs its step the given number of times, also an expectation', async () => {
    const d = await startDaemon({
        connections: [[
            { repeat: { times: 3, step: { expect: 'ping_me' } } },
            { repeat: { times: 0, step: { send: 'never' } } },
            { repeat: { times: 2, step: { binary: { session: '0123abcd-4567-89ef-fedc-ba9876543210', seq: 7, text: 'x' } } } },
            { send: 'done' },
        ]],
    });
    const ws = await connect(`ws://127.0.0.1:${d.port}/ws`);
    for (let k = 0; k < 3; k++) ws.send('{"type":"ping_me"}');
    const first = await ws.next();
    const second = await ws.next();
    assert.equal(first.length, 26);
    assert.deepEqual(second, first);
    assert.equal(await ws.next(), 'done');
    ws.close();
    const { code, stderr } = await d.exited;
    assert.equal(code, 0, stderr);
    assert.equal(d.log().filter((r) => r.kind === 'text').length, 3);
});

test('a repeated expectation left unmet is a failure', async () => {
    const d = await startDaemon({ connections: [[{ repeat: { times: 2, step: { expect: 'ping_me' } } }]] });
    const ws = await connect(`ws://127.0.0.1:${d.port}/ws`);
    ws.send('{"type":"ping_me"}');
    ws.close();
    const { code, stderr } = await d.exited;
    assert.equal(code, 1);
    assert.match(stderr, /connection 1, step 1 \(expect\): expected a frame matching/);
});

test('close sends a close frame, drop ends without one, ping is answered and logged', async () => {
    const d = await startDaemon({
        connections: [
            [{ ping: 'are you there' }, { wait: 100 }, { close: { code: 4001, reason: 'go away' } }],
            [{ send: { type: 'x' } }, 'drop'],
        ],
    });
    const a = await connect(`ws://127.0.0.1:${d.port}/ws`);
    assert.deepEqual(await a.closed, { code: 4001, reason: 'go away' });
    const b = await connect(`ws://127.0.0.1:${d.port}/ws`);
    assert.equal(await b.next(), '{"type":"x"}');
    assert.deepEqual(await b.closed, { code: 1006, reason: '' });
    const { code, stderr } = await d.exited;
    assert.equal(code, 0, stderr);
    const log = d.log();
    assert.ok(log.some((r) => r.conn === 1 && r.kind === 'pong'
        && Buffer.from(r.data, 'base64').toString() === 'are you there'), JSON.stringify(log));
    assert.ok(log.some((r) => r.conn === 2 && r.kind === 'close' && r.code === 1006));
});

test('expect_close checks the close code the client sends', async () => {
    const d = await startDaemon({ connections: [[{ expect_close: { code: 1000 } }]] });
    const ws = await connect(`ws://127.0.0.1:${d.port}/ws`);
    ws.terminate();
    const { code, stderr } = await d.exited;
    assert.equal(code, 1);
    assert.match(stderr, /expected close code 1000, got dropped without a close frame/);
});

test('placeholders chain two daemons through a redirect', async () => {
    const leader = await startDaemon({ connections: [[{ auth: { result: { node_name: 'leader' } } }]] });
    const follower = await startDaemon({
        connections: [[
            { expect: { type: 'auth', prefer_leader: false } },
            { send: { type: 'redirect', leader_address: '127.0.0.1:${LEADER_PORT}' } },
        ]],
    }, ['--var', `LEADER_PORT=${leader.port}`]);

    const first = await connect(`ws://127.0.0.1:${follower.port}/ws`);
    first.send('{"type":"auth","prefer_leader":false}');
    const redirect = JSON.parse(await first.next());
    assert.deepEqual(redirect, { type: 'redirect', leader_address: `127.0.0.1:${leader.port}` });
    first.terminate();
    const second = await connect(`ws://${redirect.leader_address}/ws`);
    second.send('{"type":"auth"}');
    assert.equal(JSON.parse(await second.next()).node_name, 'leader');
    second.close();
    assert.equal((await follower.exited).code, 0);
    assert.equal((await leader.exited).code, 0);
});

test('a bad scenario or command line is refused before listening', async (t) => {
    const cases = [
        { name: 'placeholder without --var', scenario: '{"connections":[[{"wait":${NAP}}]]}',
            args: [], error: 'scenario uses ${NAP} but no --var NAP=... was given' },
        { name: 'unknown step', scenario: '{"connections":[[{"sing":1}]]}',
            args: [], error: 'connection 1 step 1: a step has exactly one of' },
        { name: 'session id that is no UUID', scenario: '{"connections":[[{"binary":{"session":"abc"}}]]}',
            args: [], error: 'binary.session must be a UUID text' },
        { name: 'sequence beyond 64 bits',
            scenario: '{"connections":[[{"binary":{"session":"00000000000000000000000000000000","seq":"18446744073709551616"}}]]}',
            args: [], error: 'binary.seq must fit in 64 bits' },
        { name: 'repeat without a count', scenario: '{"connections":[[{"repeat":{"step":"drop"}}]]}',
            args: [], error: 'repeat takes { "times": N, "step": STEP }' },
        { name: 'bad step inside repeat', scenario: '{"connections":[[{"repeat":{"times":1,"step":{"sing":1}}}]]}',
            args: [], error: 'connection 1 step 1 (repeated): a step has exactly one of' },
        { name: 'close code reserved for reporting', scenario: '{"connections":[[{"close":{"code":1006}}]]}',
            args: [], error: 'close.code 1006 cannot be sent' },
        { name: 'non-loopback host', scenario: '{}', args: ['--host', '0.0.0.0'],
            error: '--host must be a loopback address' },
        { name: 'tls without a key', scenario: '{}', args: ['--tls', '--cert', 'c.pem'],
            error: '--tls needs --cert and --key' },
        { name: 'served file without its path', scenario: '{"files":{"/a":{"piece_bytes":1}}}',
            args: [], error: '"files" maps paths to' },
    ];
    for (const c of cases) {
        await t.test(c.name, async () => {
            await assert.rejects(startDaemon(c.scenario, c.args), (e) => {
                assert.match(e.message, /exited 2/);
                assert.ok(e.message.includes(c.error), e.message);
                return true;
            });
        });
    }
});

test('TLS mode serves wss with a certificate from the test CA', async () => {
    const dir = tempDir();
    execFileSync('sh', [MAKE_CA, dir], { stdio: 'ignore' });
    assert.equal(fs.statSync(path.join(dir, 'server.key')).mode & 0o777, 0o600);
    const d = await startDaemon({ default: [{ auth: {} }] }, [
        '--tls', '--cert', path.join(dir, 'server.pem'), '--key', path.join(dir, 'server.key'),
    ]);
    const ca = fs.readFileSync(path.join(dir, 'ca.pem'));
    for (const host of ['127.0.0.1', 'localhost']) {
        const ws = await connect(`wss://${host}:${d.port}/ws`, { ca });
        ws.send('{"type":"auth"}');
        assert.equal(await ws.next(), '{"type":"auth_result","success":true}');
        ws.close();
        await ws.closed;
    }
    // Without the CA the certificate is not trusted.
    await assert.rejects(connect(`wss://127.0.0.1:${d.port}/ws`), /self[- ]signed|unable to verify|unable to get local issuer/i);
    // A plain upgrade request is answered the way a TLS endpoint answers it: a
    // fatal TLS alert record instead of an HTTP response.
    const reply = await new Promise((resolve, reject) => {
        const chunks = [];
        const s = net.connect(d.port, '127.0.0.1', () => s.write('GET /ws HTTP/1.1\r\nHost: x\r\n\r\n'));
        s.on('data', (c) => chunks.push(c));
        s.on('error', reject);
        s.on('close', () => resolve(Buffer.concat(chunks)));
    });
    assert.equal(reply.toString('hex'), '15030300020246');
    await assert.rejects(connect(`ws://127.0.0.1:${d.port}/ws`));
    d.proc.kill('SIGTERM');
    const first = await d.exited;
    assert.equal(first.code, 0, first.stderr);

    // The name-only certificate is valid for localhost but not for the bare address.
    const named = await startDaemon({ default: [] }, [
        '--tls', '--cert', path.join(dir, 'localhost-only.pem'),
        '--key', path.join(dir, 'localhost-only.key'),
    ]);
    const ok = await connect(`wss://localhost:${named.port}/ws`, { ca });
    ok.close();
    await ok.closed;
    await assert.rejects(connect(`wss://127.0.0.1:${named.port}/ws`, { ca }), /IP: 127\.0\.0\.1 is not in the cert/);
    named.proc.kill('SIGTERM');
    const second = await named.exited;
    assert.equal(second.code, 0, second.stderr);
});

test('several daemons listen side by side on other loopback addresses', async () => {
    const hosts = ['127.0.0.2', '127.0.0.3'];
    const daemons = await Promise.all(hosts.map((host) => startDaemon({
        rules: [{ on: 'auth', reply: [{ send: { type: 'auth_result', success: true, node_name: host } }] }],
        default: [],
    }, ['--host', host])));
    for (const [i, d] of daemons.entries()) {
        const ws = await connect(`ws://${hosts[i]}:${d.port}/ws`);
        ws.send('{"type":"auth"}');
        assert.equal(JSON.parse(await ws.next()).node_name, hosts[i]);
        ws.close();
        await ws.closed;
        d.proc.kill('SIGTERM');
        assert.equal((await d.exited).code, 0);
    }
    await assert.rejects(startDaemon('{}', ['--host', '127.0.0.256']), /must be a loopback address/);
    await assert.rejects(startDaemon('{}', ['--host', '10.0.0.1']), /must be a loopback address/);
});

test('rules answer a matching request whenever it arrives, on any connection, up to their count', async () => {
    const d = await startDaemon({
        rules: [
            { on: { type: 'auth', prefer_leader: true }, times: 1,
                reply: [{ send: { type: 'redirect', leader_address: 'L' } }] },
            { on: 'auth', reply: [{ send: { type: 'auth_result', success: true } }] },
            { on: 'resize_pty', reply: [{ send: '{"type":"pty_resize_result","request_id":"{{request_id}}","rows":{{rows}}}' }] },
            { on: 'list_sessions', reply: [{ send: { type: 'session_list', sessions: [] } }, 'drop'] },
        ],
        default: [{ expect: 'list_teams' }, { send: { type: 'team_list', teams: [] } }],
    });
    const a = await connect(`ws://127.0.0.1:${d.port}/ws`);
    a.send('{"type":"auth","prefer_leader":true}');
    assert.equal(JSON.parse(await a.next()).type, 'redirect');
    // The redirect rule is used up: the same request now gets the general answer.
    a.send('{"type":"auth","prefer_leader":true}');
    assert.equal(JSON.parse(await a.next()).type, 'auth_result');
    // Frames no rule takes still go to the steps, in between rule answers.
    a.send('{"type":"list_teams"}');
    assert.equal(JSON.parse(await a.next()).type, 'team_list');
    // A rule's reply carries values of the frame it answers, for each frame its own.
    a.send('{"type":"resize_pty","request_id":"r-1","rows":24}');
    a.send('{"type":"resize_pty","request_id":"r-2","rows":30}');
    assert.equal(await a.next(), '{"type":"pty_resize_result","request_id":"r-1","rows":24}');
    assert.equal(await a.next(), '{"type":"pty_resize_result","request_id":"r-2","rows":30}');
    a.send('{"type":"list_sessions"}');
    assert.equal(JSON.parse(await a.next()).type, 'session_list');
    assert.equal((await a.closed).code, 1006); // dropped by the rule
    const b = await connect(`ws://127.0.0.1:${d.port}/ws`);
    b.send('{"type":"auth","prefer_leader":true}');
    assert.equal(JSON.parse(await b.next()).type, 'auth_result');
    b.close();
    await b.closed;
    d.proc.kill('SIGTERM');
    const { code, stderr } = await d.exited;
    assert.equal(code, 1, 'the second connection never sent list_teams');
    // Whether the daemon saw the close before the signal depends on timing; both say step 1 failed.
    assert.match(stderr, /connection 2, step 1 \(expect\): (not reached|expected a frame matching .*list_teams.*but the connection ended)/);
    await assert.rejects(startDaemon({ rules: [{ on: 'auth', reply: [{ expect: 'x' }] }] }),
        /rule 1 reply 1: a rule cannot expect/);
});

test('the control channel pushes, waits for connections and drops at a chosen moment', async () => {
    const d = await startDaemon({ default: [{ auth: {} }] }, ['--control']);
    const waiting = d.command({ await_open: 2 });
    const first = await connect(`ws://127.0.0.1:${d.port}/ws`);
    const second = await connect(`ws://127.0.0.1:${d.port}/ws`);
    assert.equal(await waiting, 'DONE 2');
    assert.equal(await d.command({ push: { type: 'client_notice', n: 1 }, conn: 1 }), 'DONE 1');
    assert.equal(JSON.parse(await first.next()).n, 1);
    // Without a number the newest open connection is meant.
    assert.equal(await d.command({ steps: [{ send: 'raw text' }] }), 'DONE 2');
    assert.equal(await second.next(), 'raw text');
    assert.equal(await d.command({ drop: true, conn: 2 }), 'DONE 2');
    assert.equal((await second.closed).code, 1006);
    assert.match(await d.command({ push: {}, conn: 9 }), /^ERR no such open connection/);
    assert.match(await d.command({ steps: [{ expect: 'x' }] }), /^ERR a command cannot expect/);
    assert.equal(await d.command({ close: { code: 4000, reason: 'bye' }, conn: 1 }), 'DONE 1');
    assert.deepEqual(await first.closed, { code: 4000, reason: 'bye' });
    d.proc.kill('SIGTERM');
    await d.exited;
    assert.deepEqual(d.log().filter((r) => r.kind === 'close').map((r) => [r.conn, r.code]),
        [[2, 1006], [1, 4000]]);
});

test('a reply echoes values of the last request an expectation took', async () => {
    const d = await startDaemon({
        connections: [[
            { expect: { type: 'touch', request_id: '$any' } },
            { send: { type: 'done', request_id: '{{request_id}}', n: '{{n}}', missing: '{{nope}}' } },
            { expect_text: '{"type":"again","id":"a\\"b"}' },
            { send: '{"id":"{{id}}","count":{{n}}}' },
            { expect_close: {} },
        ]],
    });
    const ws = await connect(`ws://127.0.0.1:${d.port}/ws`);
    ws.send('{"type":"touch","request_id":"r-1","n":7}');
    assert.equal(await ws.next(), '{"type":"done","request_id":"r-1","n":"7","missing":"{{nope}}"}');
    ws.send('{"type":"again","id":"a\\"b"}');
    assert.equal(await ws.next(), '{"id":"a\\"b","count":{{n}}}');
    ws.close(1000);
    const { code, stderr } = await d.exited;
    assert.equal(code, 0, stderr);
});

test('a history step serves the stored tail rows and older pages of the same lines', async () => {
    const lines = Array.from({ length: 10 }, (_, i) => `row ${i}`);
    const sid = '0123abcd-4567-89ef-fedc-ba9876543210';
    const d = await startDaemon({
        histories: { [sid]: { lines, generation: 7, last_seq: 42 } },
        rules: [
            { on: { type: 'get_session_history', session_id: 'inline' }, reply: [{ history: { lines: ['a', 'b'] } }] },
            { on: 'get_session_history', reply: ['history'] },
            { on: 'get_session_history_page', reply: ['history'] },
        ],
        default: [{ expect: 'late' }, 'history'],
    });
    const ws = await connect(`ws://127.0.0.1:${d.port}/ws`);
    const ask = async (req) => {
        ws.send(JSON.stringify(req));
        return JSON.parse(await ws.next());
    };
    const tail = await ask({ type: 'get_session_history', session_id: sid, tail_rows: 3 });
    assert.deepEqual(tail, { type: 'session_history', session_id: sid, last_seq: 42,
        lines: ['row 7', 'row 8', 'row 9'], more: false, total_rows: 10, start_row: 7, generation: 7 });
    // Without tail_rows, or asking for more rows than there are: everything from row 0.
    for (const req of [{}, { tail_rows: 50 }]) {
        const all = await ask({ type: 'get_session_history', session_id: sid, ...req });
        assert.deepEqual([all.lines, all.start_row, all.total_rows], [lines, 0, 10]);
    }
    const page = (before, max, generation = 7) => ask({ type: 'get_session_history_page',
        session_id: sid, client_cols: 80, generation, before_row: before, max_rows: max });
    // [before_row, max_rows] -> [start_row, lines]: a page in the middle, one cut at row 0,
    // one that starts past the end, and the empty page above row 0.
    for (const [before, max, start, want] of [
        [7, 3, 4, ['row 4', 'row 5', 'row 6']],
        [2, 5, 0, ['row 0', 'row 1']],
        [99, 1, 9, ['row 9']],
        [0, 5, 0, []],
    ]) {
        assert.deepEqual(await page(before, max), { type: 'session_history_page', session_id: sid,
            lines: want, generation: 7, start_row: start, total_rows: 10, stale: false }, `before ${before}`);
    }
    const stale = await page(7, 3, 6);
    assert.deepEqual([stale.stale, stale.lines, stale.generation], [true, [], 7]);
    // A session with no stored history has an empty one; a step may carry its own lines.
    const other = await ask({ type: 'get_session_history', session_id: 'x', tail_rows: 3 });
    assert.deepEqual([other.lines, other.total_rows, other.start_row], [[], 0, 0]);
    const inline = await ask({ type: 'get_session_history', session_id: 'inline', tail_rows: 1 });
    assert.deepEqual([inline.lines, inline.total_rows, inline.start_row, inline.generation], [['b'], 2, 1, 1]);
    // A history step after a request that is no history request is a failure.
    ws.send(JSON.stringify({ type: 'late', session_id: sid }));
    assert.equal((await ws.closed).code, 1011);
    d.proc.kill('SIGTERM');
    const { code, stderr } = await d.exited;
    assert.equal(code, 1);
    assert.match(stderr, /step 2 \(history\): history answers get_session_history or get_session_history_page, not "late"/);
    await assert.rejects(startDaemon({ histories: { [sid]: { lines: [1] } } }),
        /history of .*: history.lines must be a list of strings/);
});

test('a listed file is served over plain HTTP in pieces, and its request logged', async () => {
    const dir = tempDir();
    const file = path.join(dir, 'artifact.bin');
    const bytes = Buffer.from(Array.from({ length: 2500 }, (_, i) => i % 251));
    fs.writeFileSync(file, bytes);
    const d = await startDaemon({ default: [], files: { '/clients/cli/linux-x64': { file, piece_bytes: 1000, piece_delay_ms: 5 } } });
    const got = await fetch(`http://127.0.0.1:${d.port}/clients/cli/linux-x64`, { headers: { authorization: 'Bearer t1' } });
    assert.equal(got.status, 200);
    assert.equal(got.headers.get('content-length'), '2500');
    assert.deepEqual(Buffer.from(await got.arrayBuffer()), bytes);
    assert.equal((await fetch(`http://127.0.0.1:${d.port}/clients/cli/other`)).status, 404);
    d.proc.kill('SIGTERM');
    await d.exited;
    assert.deepEqual(d.log().map(({ at, ...r }) => r), [
        { conn: 0, kind: 'http', method: 'GET', path: '/clients/cli/linux-x64', authorization: 'Bearer t1', range: null },
    ]);
});
