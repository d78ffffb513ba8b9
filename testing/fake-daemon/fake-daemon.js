#!/usr/bin/env node
// Scriptable WebSocket server on loopback for client tests.
//
// It plays a daemon from a scenario file: per connection, a list of steps that
// expect client frames and send text frames, binary output frames, pings, close
// frames or an abrupt end. Every received frame is logged as one JSON line.
// See README.md for the scenario format.
'use strict';

const fs = require('fs');
const http = require('http');
const https = require('https');
const net = require('net');
const { Duplex } = require('stream');
const { WebSocketServer } = require('ws');

const DEFAULT_TIMEOUT_MS = 10000;
const DEFAULT_DEADLINE_MS = 60000;
// Any address of 127.0.0.0/8 (several daemons side by side on 127.0.0.2, 127.0.0.3, ...) or ::1.
function isLoopbackHost(host) {
    if (host === '::1') return true;
    const m = /^127\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(host);
    return m !== null && m.slice(1).every((o) => Number(o) <= 255);
}

class UsageError extends Error {}

// ---------------------------------------------------------------------------
// Command line and scenario loading

function parseArgs(argv) {
    const opts = { port: 0, host: '127.0.0.1', tls: false, control: false, vars: {} };
    const takeValue = (i, name) => {
        if (i + 1 >= argv.length) throw new UsageError(`${name} needs a value`);
        return argv[i + 1];
    };
    for (let i = 0; i < argv.length; i++) {
        const a = argv[i];
        switch (a) {
        case '--scenario': opts.scenario = takeValue(i, a); i++; break;
        case '--port': opts.port = takeValue(i, a); i++; break;
        case '--host': opts.host = takeValue(i, a); i++; break;
        case '--log': opts.log = takeValue(i, a); i++; break;
        case '--tls': opts.tls = true; break;
        case '--control': opts.control = true; break;
        case '--cert': opts.cert = takeValue(i, a); i++; break;
        case '--key': opts.key = takeValue(i, a); i++; break;
        case '--var': {
            const v = takeValue(i, a);
            i++;
            const eq = v.indexOf('=');
            if (eq <= 0) throw new UsageError(`--var wants NAME=VALUE, got "${v}"`);
            const name = v.slice(0, eq);
            if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(name)) {
                throw new UsageError(`bad placeholder name "${name}"`);
            }
            opts.vars[name] = v.slice(eq + 1);
            break;
        }
        default: throw new UsageError(`unknown argument "${a}"`);
        }
    }
    if (!opts.scenario) throw new UsageError('--scenario FILE is required');
    if (!/^\d+$/.test(String(opts.port)) || Number(opts.port) > 65535) {
        throw new UsageError(`bad port "${opts.port}"`);
    }
    opts.port = Number(opts.port);
    if (!isLoopbackHost(opts.host)) {
        throw new UsageError(`--host must be a loopback address (127.x.y.z or ::1)`);
    }
    if (opts.tls && (!opts.cert || !opts.key)) throw new UsageError('--tls needs --cert and --key');
    if (!opts.tls && (opts.cert || opts.key)) throw new UsageError('--cert and --key need --tls');
    return opts;
}

// Replaces ${NAME} with the value given by --var NAME=VALUE. The value is
// escaped as the inside of a JSON string, so it fits both in a string and,
// when it is a number, as a bare value.
function substitute(text, vars) {
    return text.replace(/\$\{([A-Za-z_][A-Za-z0-9_]*)\}/g, (_, name) => {
        if (!Object.prototype.hasOwnProperty.call(vars, name)) {
            throw new UsageError(`scenario uses \${${name}} but no --var ${name}=... was given`);
        }
        return JSON.stringify(vars[name]).slice(1, -1);
    });
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

const STEP_KINDS = new Set([
    'expect', 'expect_text', 'auth', 'send', 'binary', 'ping', 'close', 'drop', 'wait',
    'expect_close', 'repeat', 'send_fragments', 'history',
]);
const BARE_STEPS = new Set(['auth', 'ping', 'close', 'drop', 'expect_close', 'history']);

// Turns one scenario step into { kind, arg, timeout }. A step is an object with
// one step key (plus an optional "timeout_ms"), or a bare name for the steps
// that need no argument.
function normalizeStep(step, where) {
    if (typeof step === 'string') {
        if (!BARE_STEPS.has(step)) throw new UsageError(`${where}: "${step}" needs an argument`);
        return { kind: step, arg: {}, timeout: undefined };
    }
    if (!isObject(step)) throw new UsageError(`${where}: a step is an object or a step name`);
    const keys = Object.keys(step).filter((k) => k !== 'timeout_ms');
    if (keys.length !== 1 || !STEP_KINDS.has(keys[0])) {
        throw new UsageError(`${where}: a step has exactly one of ${[...STEP_KINDS].join(', ')}`);
    }
    const kind = keys[0];
    let arg = step[kind];
    if (arg === true || arg === null) arg = {};
    const timeout = step.timeout_ms;
    if (timeout !== undefined && !(Number.isInteger(timeout) && timeout > 0)) {
        throw new UsageError(`${where}: timeout_ms must be a positive integer`);
    }
    switch (kind) {
    case 'expect':
        if (typeof arg === 'string') arg = { type: arg };
        if (!isObject(arg)) throw new UsageError(`${where}: expect takes an object or a type name`);
        break;
    case 'expect_text':
        if (typeof arg !== 'string') throw new UsageError(`${where}: expect_text takes a string`);
        break;
    case 'auth':
        if (!isObject(arg)) throw new UsageError(`${where}: auth takes an object`);
        for (const k of Object.keys(arg)) {
            if (!['token', 'expect', 'result'].includes(k)) {
                throw new UsageError(`${where}: auth knows token, expect and result, not "${k}"`);
            }
        }
        if (arg.expect !== undefined && !isObject(arg.expect)) {
            throw new UsageError(`${where}: auth.expect must be an object`);
        }
        if (arg.result !== undefined && !isObject(arg.result)) {
            throw new UsageError(`${where}: auth.result must be an object`);
        }
        break;
    case 'send':
        if (arg === undefined) throw new UsageError(`${where}: send needs a value`);
        break;
    case 'send_fragments':
        if (!Array.isArray(arg) || arg.length === 0 || !arg.every((p) => typeof p === 'string')) {
            throw new UsageError(`${where}: send_fragments takes a non-empty list of strings`);
        }
        break;
    case 'binary':
        arg = { frame: binaryFrame(arg, where) };
        break;
    case 'ping':
        if (typeof arg === 'string') arg = { data: arg };
        if (!isObject(arg)) throw new UsageError(`${where}: ping takes a string or an object`);
        break;
    case 'close':
        if (!isObject(arg)) throw new UsageError(`${where}: close takes an object`);
        if (arg.code !== undefined && !sendableCloseCode(arg.code)) {
            throw new UsageError(`${where}: close.code ${JSON.stringify(arg.code)} cannot be sent`);
        }
        if (arg.reason !== undefined
            && (arg.code === undefined || Buffer.byteLength(String(arg.reason)) > 123)) {
            throw new UsageError(`${where}: close.reason needs a code and at most 123 bytes`);
        }
        break;
    case 'wait':
        if (!Number.isInteger(arg) || arg < 0) {
            throw new UsageError(`${where}: wait takes milliseconds`);
        }
        break;
    case 'expect_close':
        if (!isObject(arg)) throw new UsageError(`${where}: expect_close takes an object`);
        break;
    case 'repeat':
        // Runs one step many times, for large outputs that would not fit a scenario file.
        if (!isObject(arg) || !Number.isInteger(arg.times) || arg.times < 0 || arg.step === undefined) {
            throw new UsageError(`${where}: repeat takes { "times": N, "step": STEP }`);
        }
        arg = { times: arg.times, step: normalizeStep(arg.step, `${where} (repeated)`) };
        break;
    case 'history':
        // Without lines of its own the step serves the scenario's stored history of the session.
        if (!isObject(arg)) throw new UsageError(`${where}: history takes an object`);
        if (Object.keys(arg).length > 0) arg = normalizeHistory(arg, where);
        break;
    default:
        break;
    }
    return { kind, arg, timeout };
}

// A stored history: { "lines": [...], "generation": G, "last_seq": N }, one line a row.
function normalizeHistory(h, where) {
    if (!isObject(h)) throw new UsageError(`${where}: a history is an object`);
    for (const k of Object.keys(h)) {
        if (!['lines', 'generation', 'last_seq'].includes(k)) {
            throw new UsageError(`${where}: a history knows lines, generation and last_seq, not "${k}"`);
        }
    }
    if (!Array.isArray(h.lines) || !h.lines.every((l) => typeof l === 'string')) {
        throw new UsageError(`${where}: history.lines must be a list of strings`);
    }
    for (const k of ['generation', 'last_seq']) {
        if (h[k] !== undefined && !(Number.isInteger(h[k]) && h[k] >= 0)) {
            throw new UsageError(`${where}: history.${k} must be a non-negative integer`);
        }
    }
    return { lines: h.lines, generation: h.generation ?? 1, last_seq: h.last_seq ?? 0 };
}

const EMPTY_HISTORY = { lines: [], generation: 1, last_seq: 0 };

// The answer of a `history` step to `request`: for get_session_history the last `tail_rows`
// lines (all without it), for get_session_history_page the lines before `before_row`, at most
// `max_rows`, or `stale` when the page asks for another generation. Returns the text to send,
// or an Error for a request it cannot answer.
function historyReply(history, request) {
    const sid = isObject(request) ? request.session_id : undefined;
    if (typeof sid !== 'string') return new Error('history answers a request with a session_id');
    const { lines, generation } = history;
    const total = lines.length;
    if (request.type === 'get_session_history') {
        const tail = request.tail_rows;
        const start = Number.isInteger(tail) && tail >= 0 ? Math.max(0, total - tail) : 0;
        return JSON.stringify({
            type: 'session_history', session_id: sid, last_seq: history.last_seq,
            lines: start === 0 ? lines : lines.slice(start), more: false,
            total_rows: total, start_row: start, generation,
        });
    }
    if (request.type === 'get_session_history_page') {
        if (request.generation !== generation) {
            return JSON.stringify({
                type: 'session_history_page', session_id: sid, lines: [], generation,
                start_row: 0, total_rows: total, stale: true,
            });
        }
        const end = Math.min(total, Math.max(0, Number(request.before_row) || 0));
        const start = Math.max(0, end - Math.max(0, Number(request.max_rows) || 0));
        return JSON.stringify({
            type: 'session_history_page', session_id: sid, lines: lines.slice(start, end),
            generation, start_row: start, total_rows: total, stale: false,
        });
    }
    return new Error(`history answers get_session_history or get_session_history_page, not ${
        JSON.stringify(isObject(request) ? request.type : request)}`);
}

// Close codes that may appear in a close frame (1004 to 1006 and 1015 are
// reserved for reporting, not for sending).
function sendableCloseCode(code) {
    return Number.isInteger(code)
        && ((code >= 1000 && code <= 1014 && ![1004, 1005, 1006].includes(code))
            || (code >= 3000 && code <= 4999));
}

// Builds the bytes of a binary output frame: kind byte, the 16 raw bytes of the
// session id, the sequence number as u64 big-endian, then the payload.
// { "raw": base64 } sends the given bytes as they are (for malformed frames).
function binaryFrame(spec, where) {
    if (!isObject(spec)) throw new UsageError(`${where}: binary takes an object`);
    if (spec.raw !== undefined) {
        if (typeof spec.raw !== 'string') throw new UsageError(`${where}: binary.raw is base64 text`);
        return Buffer.from(spec.raw, 'base64');
    }
    const kind = spec.kind === undefined ? 1 : spec.kind;
    if (!Number.isInteger(kind) || kind < 0 || kind > 255) {
        throw new UsageError(`${where}: binary.kind must be a byte`);
    }
    const hex = typeof spec.session === 'string' ? spec.session.replace(/-/g, '') : '';
    if (!/^[0-9a-fA-F]{32}$/.test(hex)) {
        throw new UsageError(`${where}: binary.session must be a UUID text`);
    }
    let seq;
    try {
        seq = BigInt(spec.seq === undefined ? 0 : spec.seq);
    } catch {
        throw new UsageError(`${where}: binary.seq must be an integer (a string for large values)`);
    }
    if (seq < 0n || seq > 0xffffffffffffffffn) {
        throw new UsageError(`${where}: binary.seq must fit in 64 bits`);
    }
    let payload;
    if (spec.text !== undefined && spec.base64 !== undefined) {
        throw new UsageError(`${where}: binary takes text or base64, not both`);
    } else if (spec.base64 !== undefined) {
        payload = Buffer.from(String(spec.base64), 'base64');
    } else {
        payload = Buffer.from(spec.text === undefined ? '' : String(spec.text), 'utf8');
    }
    const head = Buffer.alloc(25);
    head[0] = kind;
    Buffer.from(hex, 'hex').copy(head, 1);
    head.writeBigUInt64BE(seq, 17);
    return Buffer.concat([head, payload]);
}

// Steps a rule or a control command may run: they only send or end, never expect.
const ANSWER_STEPS = new Set(['send', 'binary', 'ping', 'close', 'drop', 'wait', 'repeat',
    'send_fragments', 'history']);

// A rule answers every text frame matching `on`, on any connection and at any moment, instead
// of the frame going to the steps: { "on": PATTERN, "reply": [STEP, ...], "times": N }.
function normalizeRule(rule, where) {
    if (!isObject(rule)) throw new UsageError(`${where}: a rule is an object`);
    for (const k of Object.keys(rule)) {
        if (!['on', 'reply', 'times'].includes(k)) {
            throw new UsageError(`${where}: a rule knows on, reply and times, not "${k}"`);
        }
    }
    let on = rule.on;
    if (typeof on === 'string') on = { type: on };
    if (!isObject(on)) throw new UsageError(`${where}: "on" takes an object or a type name`);
    const reply = rule.reply === undefined ? [] : rule.reply;
    if (!Array.isArray(reply)) throw new UsageError(`${where}: "reply" must be a list of steps`);
    const steps = reply.map((st, i) => {
        const n = normalizeStep(st, `${where} reply ${i + 1}`);
        if (!ANSWER_STEPS.has(n.kind)) {
            throw new UsageError(`${where} reply ${i + 1}: a rule cannot ${n.kind}`);
        }
        return n;
    });
    const times = rule.times === undefined ? Infinity : rule.times;
    if (times !== Infinity && !(Number.isInteger(times) && times > 0)) {
        throw new UsageError(`${where}: "times" must be a positive integer`);
    }
    return { on, steps, left: times };
}

function normalizeConnection(conn, where) {
    if (Array.isArray(conn)) conn = { steps: conn };
    if (!isObject(conn) || !Array.isArray(conn.steps)) {
        throw new UsageError(`${where}: a connection is a list of steps or { "steps": [...] }`);
    }
    const ignore = conn.ignore === undefined ? [] : conn.ignore;
    if (!Array.isArray(ignore)) throw new UsageError(`${where}: ignore must be a list`);
    return {
        steps: conn.steps.map((s, i) => normalizeStep(s, `${where} step ${i + 1}`)),
        ignore,
    };
}

function loadScenario(text) {
    let doc;
    try {
        doc = JSON.parse(text);
    } catch (e) {
        throw new UsageError(`scenario is not valid JSON: ${e.message}`);
    }
    if (!isObject(doc)) throw new UsageError('scenario must be a JSON object');
    const known = ['connections', 'default', 'ignore', 'rules', 'histories', 'timeout_ms', 'deadline_ms', 'identify', 'files'];
    for (const k of Object.keys(doc)) {
        if (!known.includes(k)) throw new UsageError(`unknown scenario key "${k}"`);
    }
    const list = doc.connections === undefined ? [] : doc.connections;
    if (!Array.isArray(list)) throw new UsageError('"connections" must be a list');
    const ignore = doc.ignore === undefined ? [] : doc.ignore;
    if (!Array.isArray(ignore)) throw new UsageError('"ignore" must be a list');
    for (const key of ['timeout_ms', 'deadline_ms']) {
        if (doc[key] !== undefined && !(Number.isInteger(doc[key]) && doc[key] > 0)) {
            throw new UsageError(`"${key}" must be a positive integer`);
        }
    }
    const rules = doc.rules === undefined ? [] : doc.rules;
    if (!Array.isArray(rules)) throw new UsageError('"rules" must be a list');
    const identify = doc.identify === undefined ? null : doc.identify;
    if (identify !== null && !(isObject(identify) && Number.isInteger(identify.status) && typeof identify.body === 'string')) {
        throw new UsageError('"identify" must be {"status": integer, "body": text}');
    }
    const files = doc.files === undefined ? {} : doc.files;
    const fileEntry = (f) => isObject(f) && typeof f.file === 'string'
        && ['piece_bytes', 'piece_delay_ms'].every((k) => f[k] === undefined || (Number.isInteger(f[k]) && f[k] > 0));
    if (!isObject(files) || !Object.values(files).every(fileEntry)) {
        throw new UsageError('"files" maps paths to {"file": path, "piece_bytes": n, "piece_delay_ms": n}');
    }
    const histories = doc.histories === undefined ? {} : doc.histories;
    if (!isObject(histories)) throw new UsageError('"histories" maps session ids to histories');
    const stored = new Map(Object.entries(histories)
        .map(([sid, h]) => [sid, normalizeHistory(h, `history of ${sid}`)]));
    return {
        connections: list.map((c, i) => normalizeConnection(c, `connection ${i + 1}`)),
        fallback: doc.default === undefined ? null : normalizeConnection(doc.default, 'default'),
        ignore,
        rules: rules.map((r, i) => normalizeRule(r, `rule ${i + 1}`)),
        histories: stored,
        identify,
        files,
        timeout: doc.timeout_ms || DEFAULT_TIMEOUT_MS,
        deadline: doc.deadline_ms || DEFAULT_DEADLINE_MS,
    };
}

// ---------------------------------------------------------------------------
// Matching

// Returns null when `actual` contains `pattern`, else a description of the
// first difference. Objects match when every pattern key matches; arrays match
// element by element with equal length; other values match when equal. The
// pattern value "$absent" requires the key to be missing and "$any" only
// requires it to be present.
function subsetMismatch(pattern, actual, path = '') {
    const at = path || '(top)';
    if (isObject(pattern)) {
        if (!isObject(actual)) return `${at}: expected an object, got ${JSON.stringify(actual)}`;
        for (const [k, want] of Object.entries(pattern)) {
            const sub = `${path}.${k}`;
            const has = Object.prototype.hasOwnProperty.call(actual, k);
            if (want === '$absent') {
                if (has) return `${sub}: expected no such key, got ${JSON.stringify(actual[k])}`;
                continue;
            }
            if (!has) return `${sub}: missing`;
            if (want === '$any') continue;
            const d = subsetMismatch(want, actual[k], sub);
            if (d) return d;
        }
        return null;
    }
    if (Array.isArray(pattern)) {
        if (!Array.isArray(actual) || actual.length !== pattern.length) {
            return `${at}: expected an array of ${pattern.length}, got ${JSON.stringify(actual)}`;
        }
        for (let i = 0; i < pattern.length; i++) {
            const d = subsetMismatch(pattern[i], actual[i], `${path}[${i}]`);
            if (d) return d;
        }
        return null;
    }
    if (pattern !== actual) {
        return `${at}: expected ${JSON.stringify(pattern)}, got ${JSON.stringify(actual)}`;
    }
    return null;
}

function frameMatches(pattern, frame) {
    if (frame.kind !== 'text') return false;
    let value;
    try {
        value = JSON.parse(frame.data);
    } catch {
        return false;
    }
    return subsetMismatch(pattern, value) === null;
}

function describeFrame(frame) {
    if (frame.kind === 'text') return `text ${frame.data}`;
    return `binary frame of ${frame.data.length} bytes (${frame.data.toString('base64')})`;
}

// ---------------------------------------------------------------------------
// The daemon

class Daemon {
    constructor(scenario, logFd) {
        this.scenario = scenario;
        this.logFd = logFd;
        this.failures = [];
        this.count = 0;
        this.active = new Set();
        this.finished = new Set(); // numbers of listed connections that have run to their end
        this.finishing = false;
        this.openWaiters = []; // control commands waiting for a number of connections
    }

    // The connection a control command names: its number, or the newest one still open.
    connection(num) {
        const open = [...this.active].filter((c) => !c.ended);
        if (num === undefined) return open.length ? open[open.length - 1] : undefined;
        return [...this.active].find((c) => c.num === num);
    }

    // Runs one control command and resolves with the text to report.
    async control(cmd) {
        if (!isObject(cmd)) throw new UsageError('a command is a JSON object');
        if (cmd.await_open !== undefined) {
            if (!Number.isInteger(cmd.await_open)) throw new UsageError('await_open takes a count');
            if (this.count < cmd.await_open) {
                await new Promise((resolve) => this.openWaiters.push({ n: cmd.await_open, resolve }));
            }
            return `DONE ${this.count}`;
        }
        let steps;
        if (cmd.push !== undefined) steps = [{ send: cmd.push }];
        else if (cmd.drop !== undefined) steps = ['drop'];
        else if (cmd.close !== undefined) steps = [{ close: cmd.close === true ? {} : cmd.close }];
        else if (cmd.steps !== undefined) steps = cmd.steps;
        else throw new UsageError('a command has push, drop, close, steps or await_open');
        if (!Array.isArray(steps)) throw new UsageError('steps must be a list');
        const normalized = steps.map((st, i) => {
            const n = normalizeStep(st, `command step ${i + 1}`);
            if (!ANSWER_STEPS.has(n.kind)) throw new UsageError(`a command cannot ${n.kind}`);
            return n;
        });
        const conn = this.connection(cmd.conn);
        if (!conn) throw new UsageError('no such open connection');
        await conn.answer(normalized);
        return `DONE ${conn.num}`;
    }

    log(record) {
        record.at = Math.round(performance.now());
        fs.writeSync(this.logFd, JSON.stringify(record) + '\n');
    }

    fail(text) {
        this.failures.push(text);
        fs.writeSync(2, `fake-daemon: FAIL ${text}\n`);
    }

    accept(ws, req) {
        const num = ++this.count;
        for (const w of this.openWaiters.filter((x) => x.n <= num)) w.resolve();
        this.openWaiters = this.openWaiters.filter((x) => x.n > num);
        this.log({ conn: num, kind: 'open', path: req.url });
        const listed = this.scenario.connections[num - 1];
        const spec = listed || this.scenario.fallback;
        const conn = new Connection(this, num, ws, spec);
        this.active.add(conn);
        if (!spec) {
            this.fail(`connection ${num}: the scenario has no steps for it`);
            ws.close(1011, 'fake daemon: unexpected connection');
        }
        conn.run().catch((e) => this.fail(`connection ${num}: ${e.stack || e}`)).finally(() => {
            this.active.delete(conn);
            if (listed) this.finished.add(num);
            this.maybeFinish();
        });
    }

    // With no default connection the run ends once every listed connection has
    // run to its end; with a default it runs until SIGTERM or the deadline.
    maybeFinish() {
        const listed = this.scenario.connections.length;
        if (this.scenario.fallback || listed === 0) return;
        if (this.finished.size === listed && this.active.size === 0) this.finish();
    }

    // Reports what was never reached, then exits 0 only when nothing failed.
    finish(reason) {
        if (this.finishing) return;
        this.finishing = true;
        if (reason) this.fail(reason);
        for (const conn of this.active) conn.abandon();
        this.scenario.connections.forEach((c, i) => {
            const num = i + 1;
            if (num <= this.count) return;
            const first = c.steps.find(expecting);
            if (first) this.fail(`connection ${num}: never came (it was to ${first.kind})`);
        });
        const code = this.failures.length === 0 ? 0 : 1;
        if (code !== 0) fs.writeSync(2, `fake-daemon: ${this.failures.length} failure(s)\n`);
        process.exit(code);
    }
}

const EXPECTING = new Set(['expect', 'expect_text', 'auth', 'expect_close']);

// Whether the step waits for something from the client.
function expecting(step) {
    if (step.kind === 'repeat') return step.arg.times > 0 && expecting(step.arg.step);
    return EXPECTING.has(step.kind);
}

class Connection {
    constructor(daemon, num, ws, spec) {
        this.daemon = daemon;
        this.num = num;
        this.ws = ws;
        this.spec = spec;
        this.ignore = [...daemon.scenario.ignore, ...(spec ? spec.ignore : [])];
        this.queue = [];
        this.waiter = null;
        this.ended = null; // { code, reason } once the socket has closed
        this.endWaiters = [];
        this.failed = false;
        this.abandoned = false;
        this.stepIndex = 0; // the step being run; steps before it are done

        ws.on('message', (data, isBinary) => {
            const frame = isBinary
                ? { kind: 'binary', data: Buffer.from(data) }
                : { kind: 'text', data: data.toString('utf8') };
            const logged = frame.kind === 'text' ? frame.data : frame.data.toString('base64');
            daemon.log({ conn: num, kind: frame.kind, data: logged });
            const rule = daemon.scenario.rules.find((r) => r.left > 0 && frameMatches(r.on, frame));
            if (rule) {
                rule.left -= 1;
                this.answer(rule.steps, parsedJson(frame));
                return;
            }
            if (this.ignore.some((p) => frameMatches(p, frame))) return;
            this.queue.push(frame);
            this.wake();
        });
        ws.on('ping', (data) => daemon.log({ conn: num, kind: 'ping', data: data.toString('base64') }));
        ws.on('pong', (data) => daemon.log({ conn: num, kind: 'pong', data: data.toString('base64') }));
        ws.on('error', () => {}); // the close event that follows reports the end
        ws.on('close', (code, reason) => {
            this.ended = { code, reason: reason.toString('utf8') };
            daemon.log({ conn: num, kind: 'close', code, reason: this.ended.reason });
            this.wake();
            for (const w of this.endWaiters.splice(0)) w();
        });
    }

    // Runs answering steps (of a rule or a control command) after those already running, so
    // the answers of one connection keep their order. `request` is the frame a rule answers:
    // {{KEY}} in its replies stands for that frame's values.
    answer(steps, request) {
        this.answering = (this.answering || Promise.resolve()).then(async () => {
            for (const step of steps) await this.runStep(-1, step, request);
        }).catch((e) => this.daemon.fail(`connection ${this.num}: ${e.stack || e}`));
        return this.answering;
    }

    wake() {
        if (this.waiter) {
            const w = this.waiter;
            this.waiter = null;
            w();
        }
    }

    where(index, step) {
        return `connection ${this.num}, step ${index + 1} (${step.kind})`;
    }

    // Resolves with the next queued frame, or null when the connection ended or
    // the timeout passed (then `timedOut` tells which).
    nextFrame(timeoutMs) {
        return new Promise((resolve) => {
            const attempt = () => {
                if (this.queue.length > 0) return resolve({ frame: this.queue.shift() });
                if (this.ended || this.abandoned) return resolve({ frame: null, timedOut: false });
                return false;
            };
            if (attempt() !== false) return;
            const timer = setTimeout(() => {
                this.waiter = null;
                resolve({ frame: null, timedOut: true });
            }, timeoutMs);
            this.waiter = () => {
                clearTimeout(timer);
                attempt();
            };
        });
    }

    waitEnd(timeoutMs) {
        if (this.ended) return Promise.resolve(true);
        return new Promise((resolve) => {
            const timer = setTimeout(() => resolve(false), timeoutMs);
            this.endWaiters.push(() => {
                clearTimeout(timer);
                resolve(true);
            });
        });
    }

    // Called when the run ends early (SIGTERM, deadline): records what this
    // connection still expected or never consumed, then cuts it off.
    abandon() {
        if (this.spec && !this.failed) {
            const steps = this.spec.steps;
            const rest = steps.slice(this.stepIndex).findIndex(expecting);
            if (rest >= 0) {
                const i = this.stepIndex + rest;
                this.daemon.fail(`${this.where(i, steps[i])}: not reached before the run ended`);
            }
        }
        for (const frame of this.queue.splice(0)) {
            this.daemon.fail(`connection ${this.num}: unexpected ${describeFrame(frame)}`);
        }
        this.abandoned = true;
        this.wake();
        if (this.ws.readyState !== this.ws.CLOSED) this.ws.terminate();
    }

    failStep(index, step, text) {
        this.daemon.fail(`${this.where(index, step)}: ${text}`);
        this.failed = true;
        if (!this.ended && this.ws.readyState === this.ws.OPEN) {
            this.ws.close(1011, 'fake daemon: expectation failed');
        }
    }

    send(data, options) {
        if (this.ended || this.ws.readyState !== this.ws.OPEN) return Promise.resolve();
        return new Promise((resolve) => this.ws.send(data, options, () => resolve()));
    }

    // Waits for the next frame and checks it; returns the parsed JSON value of a
    // matching text frame, or undefined after recording a failure.
    async expectFrame(index, step, check, describeWant) {
        const timeout = step.timeout || this.daemon.scenario.timeout;
        const { frame, timedOut } = await this.nextFrame(timeout);
        if (!frame) {
            const why = timedOut
                ? `nothing arrived within ${timeout} ms`
                : `the connection ended (${this.ended ? this.endText() : 'run stopped'})`;
            this.failStep(index, step, `expected ${describeWant}, but ${why}`);
            return undefined;
        }
        const problem = check(frame);
        if (problem) {
            this.failStep(index, step, `expected ${describeWant}, got ${describeFrame(frame)}: ${problem}`);
            return undefined;
        }
        return frame;
    }

    expectJson(index, step, pattern) {
        return this.expectFrame(index, step, (frame) => {
            if (frame.kind !== 'text') return 'not a text frame';
            let value;
            try {
                value = JSON.parse(frame.data);
            } catch {
                return 'not JSON';
            }
            this.lastRequest = value;
            return subsetMismatch(pattern, value);
        }, `a frame matching ${JSON.stringify(pattern)}`);
    }

    async run() {
        if (!this.spec) {
            await this.waitEnd(this.daemon.scenario.timeout);
            return;
        }
        const steps = this.spec.steps;
        for (let i = 0; i < steps.length && !this.failed && !this.abandoned; i++) {
            this.stepIndex = i;
            await this.runStep(i, steps[i]);
        }
        this.stepIndex = steps.length;
        if (this.abandoned) return;
        if (this.failed) {
            // Give the error close handshake a moment before the run may end.
            await this.waitEnd(1000);
        } else {
            // The steps are done: hold the connection until the client leaves.
            await this.waitEnd(this.daemon.scenario.deadline);
        }
        for (const frame of this.queue.splice(0)) {
            this.daemon.fail(`connection ${this.num}: unexpected ${describeFrame(frame)}`);
        }
    }

    endText() {
        const e = this.ended;
        if (e.code === 1006) return 'dropped without a close frame';
        return `close frame ${e.code}${e.reason ? ` "${e.reason}"` : ''}`;
    }

    async runStep(i, step, request = this.lastRequest) {
        const arg = step.arg;
        switch (step.kind) {
        case 'expect':
            await this.expectJson(i, step, arg);
            break;
        case 'expect_text':
            await this.expectFrame(i, step, (frame) => {
                if (frame.kind !== 'text') return 'not a text frame';
                try {
                    this.lastRequest = JSON.parse(frame.data);
                } catch {
                    // not JSON: nothing to echo
                }
                return frame.data === arg ? null : 'the text differs';
            }, `the text ${arg}`);
            break;
        case 'auth': {
            const pattern = { ...(arg.expect || {}), type: 'auth' };
            if (arg.token !== undefined) pattern.token = arg.token;
            const frame = await this.expectJson(i, step, pattern);
            if (frame) {
                const result = { type: 'auth_result', success: true, ...(arg.result || {}) };
                await this.send(JSON.stringify(result));
            }
            break;
        }
        case 'send':
            await this.send(echoed(typeof arg === 'string' ? arg : JSON.stringify(arg), request));
            break;
        case 'send_fragments':
            for (let k = 0; k < arg.length; k++) {
                await this.send(arg[k], { fin: k === arg.length - 1 });
            }
            break;
        case 'binary':
            await this.send(arg.frame, { binary: true });
            break;
        case 'ping':
            if (!this.ended) this.ws.ping(Buffer.from(arg.data || '', 'utf8'));
            break;
        case 'close':
            if (!this.ended) {
                if (arg.code === undefined) this.ws.close();
                else this.ws.close(arg.code, arg.reason || '');
                await this.waitEnd(step.timeout || this.daemon.scenario.timeout);
                if (!this.ended) this.ws.terminate();
            }
            break;
        case 'drop':
            if (!this.ended) this.ws.terminate();
            await this.waitEnd(step.timeout || this.daemon.scenario.timeout);
            break;
        case 'wait':
            await new Promise((resolve) => setTimeout(resolve, arg));
            break;
        case 'expect_close': {
            const timeout = step.timeout || this.daemon.scenario.timeout;
            // Frames that arrive first are left in the queue and reported as unexpected.
            const closed = await this.waitEnd(timeout);
            if (!closed) {
                this.failStep(i, step, `the client did not close within ${timeout} ms`);
            } else if (arg.code !== undefined && this.ended.code !== arg.code) {
                this.failStep(i, step, `expected close code ${arg.code}, got ${this.endText()}`);
            } else if (arg.reason !== undefined && this.ended.reason !== arg.reason) {
                this.failStep(i, step, `expected close reason "${arg.reason}", got ${this.endText()}`);
            }
            break;
        }
        case 'history': {
            const sid = isObject(request) ? request.session_id : undefined;
            const stored = arg.lines ? arg : this.daemon.scenario.histories.get(sid) || EMPTY_HISTORY;
            const reply = historyReply(stored, request);
            if (reply instanceof Error) {
                if (i >= 0) this.failStep(i, step, reply.message);
                else this.daemon.fail(`connection ${this.num}: ${reply.message}`);
            } else {
                await this.send(reply);
            }
            break;
        }
        case 'repeat':
            for (let k = 0; k < arg.times && !this.failed && !this.abandoned; k++) {
                await this.runStep(i, arg.step, request);
            }
            break;
        default:
            break;
        }
    }
}

// The JSON value of a text frame, or undefined.
function parsedJson(frame) {
    if (frame.kind !== 'text') return undefined;
    try {
        return JSON.parse(frame.data);
    } catch {
        return undefined;
    }
}

// Replaces {{KEY}} in a text to send with the value of KEY in the last JSON
// request an expectation took (string values escaped as the inside of a JSON
// string), so a reply can carry an id the client chose at random.
function echoed(text, request) {
    return text.replace(/\{\{([A-Za-z_][A-Za-z0-9_]*)\}\}/g, (whole, key) => {
        if (!request || !(key in request)) return whole;
        const v = request[key];
        return typeof v === 'string' ? JSON.stringify(v).slice(1, -1) : JSON.stringify(v);
    });
}

// ---------------------------------------------------------------------------

// A TLS endpoint answers a client that starts without a TLS handshake with a
// TLS alert record, which a plain HTTP client reads as a malformed response.
// Node's TLS server would just close, so a front listener looks at the first
// byte: a handshake record goes on to the TLS server, anything else gets a
// fatal protocol_version alert.
const TLS_HANDSHAKE = 0x16;
const PROTOCOL_VERSION_ALERT = Buffer.from([0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x46]);

// A stream that yields `first` and then the rest of `socket`. The TLS server
// reads a plain net.Socket below the JS stream, where bytes already read would
// be lost; a JS stream is read through its stream interface.
function replayed(socket, first) {
    const stream = new Duplex({
        read() {
            socket.resume();
        },
        write(chunk, encoding, done) {
            socket.write(chunk, encoding, done);
        },
        final(done) {
            socket.end(done);
        },
        destroy(err, done) {
            socket.destroy();
            done(err);
        },
    });
    stream.push(first);
    socket.on('data', (chunk) => {
        if (!stream.push(chunk)) socket.pause();
    });
    socket.on('end', () => stream.push(null));
    socket.on('close', () => stream.destroy());
    return stream;
}

function tlsOnlyFront(tlsServer) {
    return net.createServer((socket) => {
        socket.on('error', () => {});
        socket.once('data', (first) => {
            socket.pause();
            if (first[0] === TLS_HANDSHAKE) {
                tlsServer.emit('connection', replayed(socket, first));
            } else {
                socket.end(PROTOCOL_VERSION_ALERT);
            }
        });
    });
}

// Sends a listed file whole, in pieces of `piece_bytes` with `piece_delay_ms` between them so a
// client sees its download progress.
function serveFile(entry, res) {
    let data;
    try {
        data = fs.readFileSync(entry.file);
    } catch (e) {
        res.writeHead(500).end(e.message);
        return;
    }
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': data.length });
    const piece = entry.piece_bytes || data.length || 1;
    let at = 0;
    const next = () => {
        if (res.destroyed) return;
        const end = Math.min(at + piece, data.length);
        res.write(data.subarray(at, end));
        at = end;
        if (at >= data.length) res.end();
        else setTimeout(next, entry.piece_delay_ms || 0);
    };
    next();
}

function main() {
    let opts;
    let scenario;
    let server;
    try {
        opts = parseArgs(process.argv.slice(2));
        const text = fs.readFileSync(opts.scenario, 'utf8');
        scenario = loadScenario(substitute(text, opts.vars));
        server = opts.tls
            ? https.createServer({ cert: fs.readFileSync(opts.cert), key: fs.readFileSync(opts.key) })
            : http.createServer();
    } catch (e) {
        const text = e instanceof UsageError ? e.message : String(e.message || e);
        fs.writeSync(2, `fake-daemon: ${text}\n`);
        process.exit(2);
    }
    const logFd = opts.log ? fs.openSync(opts.log, 'a') : 2;
    const daemon = new Daemon(scenario, logFd);

    // Plain HTTP requests that are not WebSocket upgrades get a 404, but for GET /identify when
    // the scenario gives its answer and GET of a path listed under "files" (logged as kind
    // "http" with its Authorization and Range headers, connection 0).
    server.on('request', (req, res) => {
        const served = req.method === 'GET' && Object.hasOwn(scenario.files, req.url) ? scenario.files[req.url] : null;
        if (served) {
            daemon.log({ conn: 0, kind: 'http', method: req.method, path: req.url,
                authorization: req.headers.authorization ?? null, range: req.headers.range ?? null });
            serveFile(served, res);
            return;
        }
        if (scenario.identify && req.method === 'GET' && req.url === '/identify') {
            res.writeHead(scenario.identify.status, { 'content-type': 'application/json' })
                .end(scenario.identify.body);
            return;
        }
        res.writeHead(404).end();
    });
    const wss = new WebSocketServer({ server, perMessageDeflate: false });
    wss.on('connection', (ws, req) => daemon.accept(ws, req));

    if (opts.control) {
        // One JSON command a line on standard input; each is answered in order on standard
        // output with "DONE ..." or "ERR ...".
        let chain = Promise.resolve();
        require('readline').createInterface({ input: process.stdin }).on('line', (line) => {
            if (!line.trim()) return;
            chain = chain.then(async () => {
                let reply;
                try {
                    reply = await daemon.control(JSON.parse(line));
                } catch (e) {
                    reply = `ERR ${e.message}`;
                }
                fs.writeSync(1, `${reply}\n`);
            });
        });
    }

    process.on('SIGTERM', () => daemon.finish());
    process.on('SIGINT', () => daemon.finish());
    const deadline = setTimeout(
        () => daemon.finish(`the scenario did not end within ${scenario.deadline} ms`),
        scenario.deadline);
    deadline.unref();

    const listener = opts.tls ? tlsOnlyFront(server) : server;
    listener.on('error', (e) => {
        fs.writeSync(2, `fake-daemon: cannot listen: ${e.message}\n`);
        process.exit(2);
    });
    listener.listen(opts.port, opts.host, () => {
        fs.writeSync(1, `PORT ${listener.address().port}\n`);
    });
}

main();
