#!/usr/bin/env node
// Whole-process benchmark of the `zuvo` command-line tool against the fake daemon on loopback.
// Each figure is printed beside its anchor from the same run:
//   - `zuvo ls` (start, connect, auth, request, reply, exit), median and p90 of many runs,
//     beside a process that only opens a TCP connection to the same port and exits, and beside
//     a minimal WebSocket client making the same exchange (in C++, and in C linked to the C
//     library alone);
//   - `zuvo attach` streaming binary output frames to /dev/null, in MB/s, beside a minimal
//     WebSocket client that attaches the same way and discards the bytes;
//   - `zuvo version` and the idle hook `zuvo internal notify-state --idle` (no session identity,
//     so it never dials), wall time by hyperfine (Debian package `hyperfine`) and CPU time,
//     beside /bin/true;
//   - peak resident memory of `zuvo ls` over a 10,000-session list and of `zuvo export` of a
//     100 MiB transcript, beside the size of the message that carried it;
//   - the shared objects a running `zuvo ls` has mapped (from /proc/PID/maps).
//
// node bench/cli_bench.js --zuvo BUILD/zuvo-client/zuvo --tcp-connect BUILD/bench/tcp_connect
//                         --ws-exchange BUILD/bench/ws_exchange
//                         --ws-exchange-c BUILD/bench/ws_exchange_c
//                         --run-stats BUILD/bench/run_stats
//                         [--runs 200] [--attach-mib 64] [--attach-runs 5]
//                         [--list-sessions 10000] [--export-mib 100]
//                         [--parts ls,startup,memory,attach]
'use strict';

const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const FAKE_DAEMON_DIR = path.join(__dirname, '..', 'testing', 'fake-daemon');
const FAKE_DAEMON = path.join(FAKE_DAEMON_DIR, 'fake-daemon.js');
const WebSocket = require(path.join(FAKE_DAEMON_DIR, 'node_modules', 'ws'));

const TOKEN = 't0k';
const SESSION = '0123abcd-4567-89ef-fedc-ba9876543210';
const FRAME_PAYLOAD = 64 * 1024;
const FRAME_HEADER = 25; // kind byte, session id, sequence number
const AUTH_STEP = { auth: { token: TOKEN, result: { daemon_version: '1.14.2', platform: 'linux-x64' } } };
// The auth request as the tool sends it, so the anchor client is served the same way.
const AUTH_TEXT = JSON.stringify({
    type: 'auth', token: TOKEN, client_name: null, prefer_leader: false,
    client_kind: { kind: 'cli', platform: 'linux-x64' },
});

function parseArgs(argv) {
    const opts = { runs: 200, attachMib: 64, attachRuns: 5, listSessions: 10000, exportMib: 100, parts: 'ls,startup,memory,attach' };
    for (let i = 0; i < argv.length; i += 2) {
        const [name, value] = [argv[i], argv[i + 1]];
        if (value === undefined) throw new Error(`${name} needs a value`);
        switch (name) {
        case '--zuvo': opts.zuvo = value; break;
        case '--tcp-connect': opts.tcpConnect = value; break;
        case '--ws-exchange': opts.wsExchange = value; break;
        case '--ws-exchange-c': opts.wsExchangeC = value; break;
        case '--runs': opts.runs = positive(name, value); break;
        case '--attach-mib': opts.attachMib = positive(name, value); break;
        case '--attach-runs': opts.attachRuns = positive(name, value); break;
        case '--run-stats': opts.runStats = value; break;
        case '--list-sessions': opts.listSessions = positive(name, value); break;
        case '--export-mib': opts.exportMib = positive(name, value); break;
        case '--parts': opts.parts = value; break;
        default: throw new Error(`unknown argument "${name}"`);
        }
    }
    if (!opts.zuvo || !opts.tcpConnect || !opts.wsExchange || !opts.wsExchangeC || !opts.runStats) {
        throw new Error('--zuvo, --tcp-connect, --ws-exchange, --ws-exchange-c and --run-stats are required');
    }
    return opts;
}

function positive(name, value) {
    const n = Number(value);
    if (!Number.isInteger(n) || n <= 0) throw new Error(`${name} wants a positive integer`);
    return n;
}

// Starts a fake daemon serving every connection with `steps`; resolves once it listens.
async function startDaemon(dir, name, steps) {
    const file = path.join(dir, `${name}.json`);
    // No deadline in practice: the benchmark stops the daemon itself.
    fs.writeFileSync(file, JSON.stringify({ default: steps, deadline_ms: 24 * 3600 * 1000 }));
    const child = spawn(process.execPath,
        [FAKE_DAEMON, '--scenario', file, '--log', path.join(dir, `${name}.log`)],
        { stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    const port = await new Promise((resolve, reject) => {
        readline.createInterface({ input: child.stdout }).on('line', (line) => {
            const m = /^PORT (\d+)$/.exec(line);
            if (m) resolve(Number(m[1]));
        });
        child.on('exit', () => reject(new Error(`fake daemon exited early: ${stderr}`)));
    });
    return {
        port,
        // Stops the daemon; fails when it saw anything other than what the scenario asks.
        async stop() {
            child.kill('SIGTERM');
            const code = await exited;
            if (code !== 0) throw new Error(`fake daemon (${name}) reported failures:\n${stderr}`);
        },
    };
}

// Runs a program to its end, timed from spawn to exit; fails unless it exits 0.
function timedRun(file, args, env, stdout = 'pipe') {
    const start = process.hrtime.bigint();
    const r = spawnSync(file, args, { env, stdio: ['ignore', stdout, 'pipe'], maxBuffer: 1 << 30 });
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    if (r.error) throw r.error;
    if (r.status !== 0) {
        throw new Error(`${path.basename(file)} ${args.join(' ')} exited ${r.status ?? r.signal}: ${r.stderr}`);
    }
    return { ms, stdout: r.stdout };
}

function percentile(sorted, p) {
    const i = Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1);
    return sorted[Math.max(0, i)];
}

function median(values) {
    return percentile([...values].sort((a, b) => a - b), 50);
}

// `count` sessions as the daemon lists them, each with its own id and folder.
function sessionList(count) {
    return Array.from({ length: count }, (_, k) => ({
        id: `0123abcd-4567-89ef-fedc-${k.toString(16).padStart(12, '0')}`, name: null, mode: 'pty',
        working_dir: `/work/repo${k}`, model: null, created_at: '2026-12-01T10:00:00Z',
        last_active: '2026-12-01T10:05:00Z', attached_clients: 0,
    }));
}

// `zuvo ls` beside a bare TCP connect, alternating so both see the same machine load.
async function benchLs(opts, dir, env) {
    const sessions = sessionList(5);
    const daemon = await startDaemon(dir, 'ls', [
        AUTH_STEP,
        { expect: 'list_sessions' },
        { send: { type: 'session_list', sessions } },
    ]);
    const port = String(daemon.port);
    try {
        // Warm-up, and a check that the tool really printed the list.
        const first = timedRun(opts.zuvo, ['--port', port, 'ls'], env);
        if (!first.stdout.toString().includes(sessions[4].id)) {
            throw new Error(`zuvo ls printed no session list:\n${first.stdout}`);
        }
        for (let k = 0; k < 5; k++) timedRun(opts.tcpConnect, [port], env);

        const ours = [];
        const anchor = [];
        const exchange = [];
        const exchangeC = [];
        for (let k = 0; k < opts.runs; k++) {
            ours.push(timedRun(opts.zuvo, ['--port', port, 'ls'], env).ms);
            anchor.push(timedRun(opts.tcpConnect, [port], env).ms);
            exchange.push(timedRun(opts.wsExchange, [port, AUTH_TEXT], env).ms);
            exchangeC.push(timedRun(opts.wsExchangeC, [port, AUTH_TEXT], env).ms);
        }
        ours.sort((a, b) => a - b);
        anchor.sort((a, b) => a - b);
        exchange.sort((a, b) => a - b);
        exchangeC.sort((a, b) => a - b);
        return [
            { figure: `zuvo ls, median ms (${opts.runs} runs)`, ours: percentile(ours, 50), anchor: percentile(anchor, 50), lowerIsBetter: true },
            { figure: 'zuvo ls, p90 ms', ours: percentile(ours, 90), anchor: percentile(anchor, 90), lowerIsBetter: true },
            // The daemon's three replies (upgrade, auth, list) are in both of these.
            { figure: '  zuvo ls beside a minimal WebSocket client, median ms', ours: percentile(ours, 50), anchor: percentile(exchange, 50), lowerIsBetter: true },
            { figure: '  zuvo ls beside the same client in C, median ms', ours: percentile(ours, 50), anchor: percentile(exchangeC, 50), lowerIsBetter: true },
        ];
    } finally {
        await daemon.stop();
    }
}

// Attaches like the tool does and discards the output; resolves with the payload bytes read.
function rawAttach(port) {
    return new Promise((resolve, reject) => {
        const ws = new WebSocket(`ws://127.0.0.1:${port}/ws`, { perMessageDeflate: false });
        let bytes = 0;
        let authed = false;
        ws.on('open', () => ws.send(AUTH_TEXT));
        ws.on('message', (data, isBinary) => {
            if (isBinary) {
                bytes += data.length - FRAME_HEADER;
                return;
            }
            const msg = JSON.parse(data.toString('utf8'));
            if (!authed && msg.type === 'auth_result') {
                authed = true;
                ws.send(JSON.stringify({ type: 'attach', session_id: SESSION }));
            } else if (msg.type === 'session_completed') {
                ws.close(1000);
                resolve(bytes);
            }
        });
        ws.on('error', reject);
        ws.on('close', () => reject(new Error('the connection ended before the session completed')));
    });
}

// `zuvo attach` to /dev/null beside the raw reader, in MB/s of payload.
async function benchAttach(opts, dir, env) {
    const frames = opts.attachMib * (1024 * 1024 / FRAME_PAYLOAD);
    const total = frames * FRAME_PAYLOAD;
    // Printable text with line ends, like terminal output.
    const line = 'build: compiling module 0123456789 abcdefghijklmnopqrstuvwxyz ok\r\n';
    const payload = Buffer.alloc(FRAME_PAYLOAD, line);
    const daemon = await startDaemon(dir, 'attach', [
        AUTH_STEP,
        { expect: { type: 'attach', session_id: SESSION } },
        { send: { type: 'attached', session_id: SESSION } },
        { repeat: { times: frames, step: { binary: { kind: 1, session: SESSION, seq: 1, base64: payload.toString('base64') } } } },
        { send: { type: 'session_completed', session_id: SESSION, exit_code: 0 } },
    ]);
    const port = String(daemon.port);
    const args = ['--port', port, 'attach', SESSION];
    try {
        // Warm-up of both, checking that every payload byte arrives.
        const got = timedRun(opts.zuvo, args, env).stdout.length;
        if (got !== total) throw new Error(`zuvo attach wrote ${got} bytes, ${total} were sent`);
        const raw = await rawAttach(port);
        if (raw !== total) throw new Error(`the raw reader got ${raw} bytes, ${total} were sent`);

        const devNull = fs.openSync('/dev/null', 'w');
        const mbps = (ms) => total / 1e6 / (ms / 1000);
        const ours = [];
        const anchor = [];
        try {
            for (let k = 0; k < opts.attachRuns; k++) {
                ours.push(mbps(timedRun(opts.zuvo, args, env, devNull).ms));
                const start = process.hrtime.bigint();
                await rawAttach(port);
                anchor.push(mbps(Number(process.hrtime.bigint() - start) / 1e6));
            }
        } finally {
            fs.closeSync(devNull);
        }
        return [{
            figure: `zuvo attach, MB/s (${opts.attachMib} MiB, median of ${opts.attachRuns})`,
            ours: median(ours), anchor: median(anchor), lowerIsBetter: false,
        }];
    } finally {
        await daemon.stop();
    }
}

// Runs a command under run_stats: its peak resident memory (KiB) and CPU time (µs).
function runStats(opts, dir, file, args, env, stdout = 'ignore') {
    const statsFile = path.join(dir, 'stats.txt');
    const r = spawnSync(opts.runStats, [statsFile, file, ...args],
        { env, stdio: ['ignore', stdout, 'pipe'] });
    if (r.error) throw r.error;
    if (r.status !== 0) {
        throw new Error(`${path.basename(file)} ${args.join(' ')} exited ${r.status ?? r.signal}: ${r.stderr}`);
    }
    const m = /maxrss_kib=(\d+) cpu_us=(\d+)/.exec(fs.readFileSync(statsFile, 'utf8'));
    if (!m) throw new Error('run_stats wrote no figures');
    return { maxrssKib: Number(m[1]), cpuUs: Number(m[2]) };
}

// Start-up of the commands that never dial, beside /bin/true, timed from outside by hyperfine
// (no shell, a warm-up, `runs` runs of each): hyperfine runs one command's runs together, so the
// rounds alternate and the order is swapped each round, and the figure is the median of the
// rounds' medians. A timer in this Node process would add its own spawn cost to both and shrink
// the ratio. The CPU time comes from run_stats. Without hyperfine the wall figures are left out.
function hyperfineRounds(dir, env, commands, rounds, runs) {
    const found = spawnSync('hyperfine', ['--version'], { stdio: 'ignore' });
    if (found.error || found.status !== 0) return null;
    const medians = commands.map(() => []);
    for (let r = 0; r < rounds; r++) {
        const order = commands.map((_, i) => i);
        if (r % 2) order.reverse();
        const out = path.join(dir, `hyperfine-${r}.json`);
        const args = ['-N', '--warmup', '20', '--runs', String(runs), '--style', 'none', '--export-json', out,
            ...order.map((i) => commands[i].line)];
        const h = spawnSync('hyperfine', args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
        if (h.error) throw h.error;
        if (h.status !== 0) throw new Error(`hyperfine exited ${h.status ?? h.signal}: ${h.stderr}`);
        const results = JSON.parse(fs.readFileSync(out, 'utf8')).results;
        order.forEach((i, k) => medians[i].push(results[k].median * 1000));
    }
    return medians;
}

function benchStartup(opts, dir, env) {
    // Words without spaces each, so that hyperfine's own splitting of a command line keeps them.
    const commands = [
        { name: '/bin/true', file: '/bin/true', args: [] },
        { name: 'zuvo version', file: opts.zuvo, args: ['version'] },
        { name: 'zuvo internal notify-state --idle', file: opts.zuvo, args: ['internal', 'notify-state', '--idle'] },
    ];
    for (const c of commands) {
        c.line = [c.file, ...c.args].join(' ');
        timedRun(c.file, c.args, env); // a check that it succeeds
    }
    const rows = [];
    const rounds = 10;
    const wall = hyperfineRounds(dir, env, commands, rounds, 100);
    if (wall) {
        for (let i = 1; i < commands.length; i++) {
            rows.push({ figure: `${commands[i].name}, wall ms (hyperfine -N, median of ${rounds} rounds of 100)`,
                ours: median(wall[i]), anchor: median(wall[0]) });
        }
    } else {
        console.log('hyperfine is not installed (Debian: apt-get install hyperfine): start-up wall times left out');
    }
    const runs = Math.min(opts.runs, 100);
    const cpu = commands.map(() => []);
    for (let k = 0; k < runs; k++) {
        // Alternating, so that every command sees the same load.
        for (let i = 0; i < commands.length; i++) cpu[i].push(runStats(opts, dir, commands[i].file, commands[i].args, env).cpuUs / 1000);
    }
    for (let i = 1; i < commands.length; i++) {
        rows.push({ figure: `${commands[i].name}, median CPU ms (${runs} runs)`, ours: median(cpu[i]), anchor: median(cpu[0]) });
    }
    return rows;
}

// Peak memory of `zuvo ls` over a long list and of `zuvo export` of a long transcript, beside
// the size of the one message that carried each.
async function benchMemory(opts, dir, env) {
    const rows = [];
    const mib = (bytes) => bytes / (1024 * 1024);
    rows.push({ figure: 'zuvo version, peak RSS MiB (beside /bin/true)',
        ours: mib(runStats(opts, dir, opts.zuvo, ['version'], env).maxrssKib * 1024),
        anchor: mib(runStats(opts, dir, '/bin/true', [], env).maxrssKib * 1024) });
    // What `ls` holds with no message to speak of (its code, the connection): the floor under
    // the long list's figure.
    let daemon = await startDaemon(dir, 'ls-empty', [
        AUTH_STEP, { expect: 'list_sessions' }, { send: { type: 'session_list', sessions: [] } },
    ]);
    let floor;
    try {
        floor = mib(runStats(opts, dir, opts.zuvo, ['--port', String(daemon.port), 'ls'], env).maxrssKib * 1024);
    } finally {
        await daemon.stop();
    }

    const list = JSON.stringify({ type: 'session_list', sessions: sessionList(opts.listSessions) });
    daemon = await startDaemon(dir, 'ls-long', [
        AUTH_STEP, { expect: 'list_sessions' }, { send: list },
    ]);
    try {
        const outFile = path.join(dir, 'ls.out');
        const out = fs.openSync(outFile, 'w');
        let stats;
        try {
            stats = runStats(opts, dir, opts.zuvo, ['--port', String(daemon.port), 'ls'], env, out);
        } finally {
            fs.closeSync(out);
        }
        const lines = fs.readFileSync(outFile, 'utf8').split('\n').length - 1;
        if (lines !== opts.listSessions + 1) {
            throw new Error(`zuvo ls printed ${lines} lines for ${opts.listSessions} sessions`);
        }
        rows.push({ figure: `zuvo ls, ${opts.listSessions} sessions: peak RSS MiB / message MiB`,
            ours: mib(stats.maxrssKib * 1024), anchor: mib(Buffer.byteLength(list)) });
        rows.push({ figure: '  the same, above zuvo ls over an empty list',
            ours: mib(stats.maxrssKib * 1024) - floor, anchor: mib(Buffer.byteLength(list)) });
    } finally {
        await daemon.stop();
    }

    // Terminal text with line ends, tabs and quotes, as a transcript holds: the JSON form
    // escapes a few bytes of each line.
    const line = 'assistant: compiled "module" 0123456789\tabcdefghijklmnopqrstuvwxyz ok\n';
    const content = line.repeat(Math.ceil(opts.exportMib * 1024 * 1024 / line.length));
    const message = JSON.stringify({
        type: 'session_export', session_id: SESSION, filename: 'session.txt', content,
    });
    daemon = await startDaemon(dir, 'export', [
        AUTH_STEP, { expect: { type: 'export_session', session_id: SESSION } }, { send: message },
    ]);
    try {
        const outFile = path.join(dir, 'export.out');
        const out = fs.openSync(outFile, 'w');
        let stats;
        try {
            stats = runStats(opts, dir, opts.zuvo,
                ['--port', String(daemon.port), 'export', SESSION], env, out);
        } finally {
            fs.closeSync(out);
        }
        const written = fs.statSync(outFile).size;
        if (written !== content.length) {
            throw new Error(`zuvo export wrote ${written} bytes of a ${content.length}-byte transcript`);
        }
        rows.push({ figure: `zuvo export, ${opts.exportMib} MiB transcript: peak RSS MiB / message MiB`,
            ours: mib(stats.maxrssKib * 1024), anchor: mib(Buffer.byteLength(message)) });
    } finally {
        await daemon.stop();
    }
    return rows;
}

// The shared objects a running `zuvo ls` has mapped: read from /proc while the daemon holds
// its reply back.
async function mappedObjects(opts, dir, env) {
    const daemon = await startDaemon(dir, 'maps', [
        AUTH_STEP, { expect: 'list_sessions' }, { wait: 1500 },
        { send: { type: 'session_list', sessions: [] } },
    ]);
    try {
        const child = spawn(opts.zuvo, ['--port', String(daemon.port), 'ls'],
            { env, stdio: ['ignore', 'ignore', 'ignore'] });
        const exited = new Promise((resolve) => child.on('exit', resolve));
        await new Promise((resolve) => setTimeout(resolve, 750));
        const maps = fs.readFileSync(`/proc/${child.pid}/maps`, 'utf8');
        await exited;
        const objects = new Set();
        for (const row of maps.split('\n')) {
            const file = row.split(/\s+/)[5];
            if (file && /\.so(\.|$)/.test(path.basename(file))) objects.add(path.basename(file));
        }
        return [...objects].sort();
    } finally {
        await daemon.stop();
    }
}

function printTable(rows) {
    const cells = rows.map((r) => [r.figure, r.ours.toFixed(2), r.anchor.toFixed(2),
        (r.ours / r.anchor).toFixed(2)]);
    const head = ['figure', 'ours', 'anchor', 'ratio'];
    const widths = head.map((h, c) => Math.max(h.length, ...cells.map((row) => row[c].length)));
    const fmt = (row) => row.map((v, c) => (c === 0 ? v.padEnd(widths[c]) : v.padStart(widths[c]))).join('  ');
    console.log(fmt(head));
    console.log(widths.map((w) => '-'.repeat(w)).join('  '));
    for (const row of cells) console.log(fmt(row));
    console.log('ratio = ours / anchor (times and memory: lower is better; MB/s: higher is better)');
}

async function main() {
    const opts = parseArgs(process.argv.slice(2));
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zuvo-cli-bench-'));
    try {
        const env = {
            PATH: process.env.PATH,
            HOME: dir,
            XDG_CONFIG_HOME: path.join(dir, 'config'),
            ZUVO_TOKEN: TOKEN,
            SPDLOG_LEVEL: 'off',
        };
        const parts = new Set(opts.parts.split(','));
        const rows = [
            ...(parts.has('ls') ? await benchLs(opts, dir, env) : []),
            ...(parts.has('startup') ? benchStartup(opts, dir, env) : []),
            ...(parts.has('memory') ? await benchMemory(opts, dir, env) : []),
            ...(parts.has('attach') ? await benchAttach(opts, dir, env) : []),
        ];
        printTable(rows);
        console.log(`load average ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`);
        if (parts.has('ls')) {
            const objects = await mappedObjects(opts, dir, env);
            console.log(`shared objects mapped by a running zuvo ls: ${objects.length} (${objects.join(' ')})`);
        }
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
}

main().catch((e) => {
    console.error(`cli_bench: ${e.message}`);
    process.exit(1);
});
