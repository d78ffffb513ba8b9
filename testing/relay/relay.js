#!/usr/bin/env node
// A test relay for the peer tunnel: pairs a dialer with a listener for the same endpoint id and
// copies bytes between them. It speaks the project's own relay protocol (TLS, then one line):
//
//   listener: "LISTEN <id>\n"        the relay sends "CHALLENGE <nonce>\n", the listener answers
//                                    "PROOF <signature>\n" (hex), then waits; on a dial the
//                                    relay sends "CONNECT <alpn>\n"
//   dialer:   "DIAL <id> <alpn>\n"   the relay answers "OK\n" once paired, or "ERR <why>\n"
//
// After that the relay copies bytes both ways, and passes an end of stream on. It does not
// look at what the two ends say to each other.
//
//   node relay.js CERT_DIR [--wait-ms N] [--impostor ID LOGFILE] [--tap FILE] [--flip N]
//
// Serves TLS on 127.0.0.1 with CERT_DIR/server.pem and server.key; prints {"port":N} once
// listening; exits when its standard input closes. A dial waits up to --wait-ms (default 3000)
// for a listener. With --impostor, the relay itself answers dials for ID with a key share and
// signature that are not valid and appends to LOGFILE whatever the dialer sends after its
// 64-byte hello (nonce and key share). With --tap, every byte it copies (both ways) is
// appended to FILE; with --flip, it inverts the lowest bit of byte N (from 0) of what a dialer
// sends after pairing, as a relay that tampers would.
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const tls = require('tls');

const args = process.argv.slice(2);
const certDir = args[0];
let waitMs = 3000;
let impostor = null;
let tap = null;
let flip = -1;
for (let i = 1; i < args.length; i++) {
    if (args[i] === '--wait-ms') waitMs = Number(args[++i]);
    else if (args[i] === '--impostor') impostor = { id: args[++i], log: args[++i] };
    else if (args[i] === '--tap') tap = args[++i];
    else if (args[i] === '--flip') flip = Number(args[++i]);
}

const listeners = new Map(); // id -> [socket waiting for a dialer]
const dialers = new Map();   // id -> [{ socket, alpn, timer }]

function log(...a) { process.stderr.write(`relay: ${a.join(' ')}\n`); }

function take(map, id) {
    const list = map.get(id);
    if (!list || list.length === 0) return undefined;
    const item = list.shift();
    if (list.length === 0) map.delete(id);
    return item;
}

function remove(map, id, pred) {
    const list = map.get(id);
    if (!list) return;
    const i = list.findIndex(pred);
    if (i >= 0) list.splice(i, 1);
    if (list.length === 0) map.delete(id);
}

// What passes from a dialer to its listener (`fromDialer`) or back, after --tap and --flip.
function copied(d, fromDialer, state) {
    if (fromDialer && flip >= state.offset && flip < state.offset + d.length) {
        d = Buffer.from(d);
        d[flip - state.offset] ^= 1;
    }
    if (fromDialer) state.offset += d.length;
    if (tap) fs.appendFileSync(tap, d);
    return d;
}

// Copies a's bytes to b, passing the end on; an error on either side ends both.
function bridge(a, b, fromDialer, state) {
    a.on('data', (d) => { if (!b.write(copied(d, fromDialer, state))) a.pause(); });
    b.on('drain', () => a.resume());
    a.on('end', () => b.end());
    a.on('error', () => { a.destroy(); b.destroy(); });
}

function pair(dialer, alpn, listener, rest) {
    listener.write(`CONNECT ${alpn}\n`);
    dialer.write('OK\n');
    const state = { offset: 0 };
    if (rest.dialer.length) listener.write(copied(rest.dialer, true, state));
    bridge(dialer, listener, true, state);
    bridge(listener, dialer, false, state);
}

function answerAsImpostor(socket, rest) {
    socket.write('OK\n');
    let got = rest;
    let signed = false;
    socket.on('data', (d) => {
        got = Buffer.concat([got, d]);
        if (!signed && got.length >= 64) {
            signed = true;
            socket.write(Buffer.alloc(96, 7));
            got = got.subarray(64);
        }
        if (signed && got.length) {
            fs.appendFileSync(impostor.log, got);
            got = Buffer.alloc(0);
        }
    });
    socket.on('end', () => socket.end());
    socket.on('error', () => socket.destroy());
    fs.appendFileSync(impostor.log, '');
}

// Whether `sig` (hex) is the Ed25519 signature by `id` (hex public key) of the listen proof.
function listenProofValid(id, nonce, sig) {
    if (!/^[0-9a-f]{64}$/i.test(id) || !/^[0-9a-f]{128}$/i.test(sig)) return false;
    try {
        const spki = Buffer.concat([Buffer.from('302a300506032b6570032100', 'hex'), Buffer.from(id, 'hex')]);
        const key = crypto.createPublicKey({ key: spki, format: 'der', type: 'spki' });
        const text = Buffer.concat([Buffer.from('zuvo relay listen v1\n'), Buffer.from(id, 'hex'), nonce]);
        return crypto.verify(null, text, key, Buffer.from(sig, 'hex'));
    } catch (e) {
        return false;
    }
}

// Calls `cb(line, rest)` with the next line of `socket` (a hello is at most 256 bytes).
function readLine(socket, initial, cb) {
    let buf = initial;
    const onData = (d) => {
        buf = Buffer.concat([buf, d]);
        const nl = buf.indexOf(0x0a);
        if (nl < 0) {
            if (buf.length > 256) socket.end('ERR bad hello\n');
            return;
        }
        socket.removeListener('data', onData);
        socket.pause();
        cb(buf.subarray(0, nl).toString('utf8'), buf.subarray(nl + 1));
        socket.resume();
    };
    socket.on('data', onData);
    if (buf.length) onData(Buffer.alloc(0));
}

// A listener proves that it holds the key of the id it registers, so nobody can take its place.
function onListen(socket, id, rest) {
    const nonce = crypto.randomBytes(32);
    socket.write(`CHALLENGE ${nonce.toString('hex')}\n`);
    readLine(socket, rest, (line) => {
        const [word, sig] = line.split(' ');
        if (word !== 'PROOF' || !listenProofValid(id, nonce, sig || '')) {
            socket.end('ERR listener proof failed\n');
            return;
        }
        register(socket, id);
    });
}

function register(socket, id) {
    const waiting = take(dialers, id);
    if (waiting) {
        clearTimeout(waiting.timer);
        waiting.socket.removeListener('data', waiting.collect);
        pair(waiting.socket, waiting.alpn, socket, { dialer: waiting.rest });
        return;
    }
    if (!listeners.has(id)) listeners.set(id, []);
    listeners.get(id).push(socket);
    socket.on('close', () => remove(listeners, id, (s) => s === socket));
}

function onLine(socket, line, rest) {
    const parts = line.split(' ');
    if (parts[0] === 'LISTEN' && parts.length === 2) {
        onListen(socket, parts[1], rest);
        return;
    }
    if (parts[0] === 'DIAL' && parts.length === 3) {
        const [, id, alpn] = parts;
        if (impostor && id === impostor.id) {
            answerAsImpostor(socket, rest);
            return;
        }
        const listener = take(listeners, id);
        if (listener) {
            pair(socket, alpn, listener, { dialer: rest });
            return;
        }
        const entry = { socket, alpn, rest, timer: null, collect: null };
        entry.timer = setTimeout(() => {
            remove(dialers, id, (e) => e === entry);
            socket.end('ERR endpoint not connected to this relay\n');
        }, waitMs);
        if (!dialers.has(id)) dialers.set(id, []);
        dialers.get(id).push(entry);
        // Bytes the dialer sends while it waits are kept for the listener.
        entry.collect = (d) => { entry.rest = Buffer.concat([entry.rest, d]); };
        socket.on('data', entry.collect);
        socket.on('close', () => { clearTimeout(entry.timer); remove(dialers, id, (e) => e === entry); });
        return;
    }
    socket.end('ERR bad hello\n');
}

const server = tls.createServer({
    key: fs.readFileSync(path.join(certDir, 'server.key')),
    cert: fs.readFileSync(path.join(certDir, 'server.pem')),
    allowHalfOpen: true,
}, (socket) => {
    readLine(socket, Buffer.alloc(0), (line, rest) => onLine(socket, line, rest));
    socket.on('error', (e) => { log('socket error', e.message); socket.destroy(); });
});

server.listen(0, '127.0.0.1', () => {
    process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
});
process.stdin.on('end', () => process.exit(0));
process.stdin.on('close', () => process.exit(0));
process.stdin.resume();
