// Runs the real `zuvo` binary against the scriptable fake daemon, each test in its own
// temporary HOME and XDG_CONFIG_HOME.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const ZUVO = process.env.ZUVO_BINARY;
const FAKE_DAEMON = process.env.ZUVO_FAKE_DAEMON;
const MAKE_TEST_CA = process.env.ZUVO_MAKE_TEST_CA;

// Every folder a test file makes lives in one folder of its own, removed when the file's
// process ends, whether its tests passed or not.
let root = null;
function tempDir() {
    if (!root) {
        root = fs.mkdtempSync(path.join(os.tmpdir(), 'zuvo-e2e-'));
        process.on('exit', () => fs.rmSync(root, {recursive : true, force : true, maxRetries : 5}));
    }
    return fs.mkdtempSync(path.join(root, 'd-'));
}

// Starts a fake daemon with `scenario` (on 127.0.0.1, or the loopback `host`); resolves once it
// listens.
async function startDaemon(scenario, { dir, tls, vars = {}, name = 'daemon', host } = {}) {
  dir = dir || tempDir();
  const file = path.join(dir, `${name}.json`);
  const log = path.join(dir, `${name}.log`);
  fs.writeFileSync(file, JSON.stringify(scenario));
  const args = [FAKE_DAEMON, '--scenario', file, '--log', log];
  if (tls) args.push('--tls', '--cert', tls.cert, '--key', tls.key);
  if (host) args.push('--host', host);
  for (const [k, v] of Object.entries(vars)) args.push('--var', `${k}=${v}`);
  const child = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const port = await new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: child.stdout });
    rl.on('line', (line) => {
      const m = /^PORT (\d+)$/.exec(line);
      if (m) resolve(Number(m[1]));
    });
    child.on('exit', () => reject(new Error(`fake daemon exited early: ${stderr}`)));
  });
  return {
    port,
    // Stops the daemon (if still running) and returns its exit status, log records and stderr.
    async finish() {
      const timer = setTimeout(() => child.kill('SIGTERM'), 2000);
      const code = await exited;
      clearTimeout(timer);
      const records = fs.existsSync(log)
        ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l))
        : [];
      return { code, records, stderr, texts: records.filter((r) => r.kind === 'text').map((r) => r.data) };
    },
    kill() { child.kill('SIGKILL'); },
  };
}

// Runs zuvo with `args`; the environment starts empty but for PATH, HOME and XDG_CONFIG_HOME.
function runZuvo(args, { home, env = {}, input = '', cwd } = {}) {
  home = home || tempDir();
  const fullEnv = {
    PATH: process.env.PATH,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, 'config'),
    SPDLOG_LEVEL: 'off',
    ...env,
  };
  return new Promise((resolve) => {
    const child = spawn(ZUVO, args, { env: fullEnv, cwd: cwd || home });
    const out = [];
    const err = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => err.push(d));
    // zuvo may end before it reads standard input; that is not a failure of the test.
    child.stdin.on('error', () => {});
    child.stdin.end(input);
    const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      const stdoutBytes = Buffer.concat(out);
      resolve({ status, signal, stdoutBytes, stdout: stdoutBytes.toString('utf8'), stderr: Buffer.concat(err).toString('utf8') });
    });
  });
}

// A throw-away CA and server certificates for 127.0.0.1 and localhost.
function makeTestCa() {
  const dir = tempDir();
  const { execFileSync } = require('node:child_process');
  execFileSync('sh', [MAKE_TEST_CA, dir], { stdio: 'ignore' });
  return {
    ca: path.join(dir, 'ca.pem'),
    cert: path.join(dir, 'server.pem'),
    key: path.join(dir, 'server.key'),
  };
}

const SESSION = '0123abcd-4567-89ef-fedc-ba9876543210';
const OTHER = 'ffffffff-0000-4000-8000-000000000001';

function session(fields = {}) {
  return {
    id: SESSION, name: null, mode: 'pty', working_dir: '/work/repo', model: null,
    created_at: '2026-12-01T10:00:00Z', last_active: '2026-12-01T10:05:00Z', attached_clients: 0,
    ...fields,
  };
}

const AUTH_OK = { auth: { token: 't0k', result: { daemon_version: '1.14.2', platform: 'linux-x64' } } };

module.exports = { ZUVO, tempDir, startDaemon, runZuvo, makeTestCa, session, SESSION, OTHER, AUTH_OK };
