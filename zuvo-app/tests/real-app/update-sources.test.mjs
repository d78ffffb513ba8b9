// The real desktop app's updates from the places they come from, with the elevation and the
// service manager faked and the local daemon's places in a temporary folder: this app from an
// update manifest on a loopback HTTP server (the unsigned update's dialog, then the fake pkexec
// runs the package manager on the verified copy); the local daemon and tool from the same
// manifest (their dialog, in the light and the dark theme, then the staged files put in place
// through the fake pkexec and the daemon restarted through the fake systemctl); and this app
// from a node reached over plain ws://, which the app cannot tell is this machine, so the
// installer is streamed over the connection rather than fetched with the token over plain
// HTTP. One app start, one manifest server, one fake daemon.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, statSync, symlinkSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { appEnv, createDriver, findFile, removeHome, until } from './driver.mjs'
import { startDaemon } from './daemon.mjs'

const home = mkdtempSync(join(tmpdir(), 'zuvo-app-update-sources-test-'))
const places = join(home, 'local')
const bin = join(home, 'bin')
const calls = join(home, 'calls.log')
const state = join(home, 'state')
const served = join(home, 'served')

const VERSION = '99.0.0'
const sha256 = (data) => createHash('sha256').update(data).digest('hex')
const installer = Buffer.from('a made-up package of the app, version 99\n'.repeat(400))
const newDaemon = `#!/bin/sh\necho zuvod ${VERSION}\n`
const newTool = `#!/bin/sh\necho zuvo ${VERSION}\n`
const files = {
  'zuvo-app_99.0.0_amd64.deb': { kind: 'app_installer', data: installer },
  'zuvod-99.0.0': { kind: 'daemon', data: Buffer.from(newDaemon) },
  'zuvo-99.0.0': { kind: 'cli', data: Buffer.from(newTool) },
}

// systemctl keeps the service's state in a file; pkexec records what it runs with the digest
// of each file it is given, then runs it, except the package manager, which it refuses after
// recording (a package of the app installed here would restart the app under test).
function writeFakes() {
  mkdirSync(join(places, 'proc'), { recursive: true })
  mkdirSync(bin)
  mkdirSync(served)
  const exe = (name, text) => {
    writeFileSync(join(bin, name), text)
    chmodSync(join(bin, name), 0o755)
  }
  exe('systemctl', `#!/bin/sh
echo "systemctl $*" >> '${calls}'
case "$1" in
start|restart) touch '${state}.running' ;;
stop) rm -f '${state}.running' ;;
is-active) if [ -e '${state}.running' ]; then echo active; else echo inactive; exit 3; fi ;;
list-unit-files) [ -e '${places}/zuvod.service' ] && echo "zuvod.service enabled" ;;
esac
exit 0
`)
  exe('pkexec', `#!/bin/sh
echo "pkexec $1" >> '${calls}'
exec "$@"
`)
  // The steps run as root take the bytes of what they install on standard input, into a folder
  // of their own, and check them there: install notes each file it installs with its digest. The package manager
  // notes what it was given and refuses (a package of the app installed here would restart the
  // app under test); dpkg-query says this app was installed from a package.
  exe('install', `#!/bin/sh
echo "install $*" >> '${calls}'
for a; do last=$a; done
/usr/bin/install "$@" || exit
echo "sha256 $(/usr/bin/sha256sum < "$last" | cut -d' ' -f1) $last" >> '${calls}'
`)
  exe('apt', `#!/bin/sh
echo "apt $*" >> '${calls}'
for a; do last=$a; done
echo "sha256 $(/usr/bin/sha256sum < "$last" | cut -d' ' -f1) $last" >> '${calls}'
echo 'E: the test refuses to install packages' >&2
exit 100
`)
  exe('dpkg-query', '#!/bin/sh\necho "zuvo-app: $2"\n')
  for (const tool of ['mktemp', 'head', 'chmod', 'sha256sum', 'rm']) symlinkSync(`/usr/bin/${tool}`, join(bin, tool))
  // The installed daemon and tool, an older build, and its registered service, running.
  writeFileSync(join(places, 'zuvod'), '#!/bin/sh\necho zuvod 1.14.2\n', { mode: 0o755 })
  writeFileSync(join(places, 'zuvo'), '#!/bin/sh\necho zuvo 1.14.2\n', { mode: 0o755 })
  writeFileSync(join(places, 'zuvod.service'), `[Service]\nExecStart=${places}/zuvod\n`)
  writeFileSync(`${state}.running`, '')
}
writeFakes()

// The update manifest and its files, over plain HTTP on loopback; each request is noted.
const manifestRequests = []
const manifest = {
  version: VERSION,
  build_date: '2027-04-01',
  artifacts: Object.entries(files).map(([filename, f]) => ({ kind: f.kind, platform: 'linux-x64', filename, sha256: sha256(f.data), size: f.data.length, url: filename })),
}
const manifestServer = createServer((req, res) => {
  manifestRequests.push(req.url)
  const name = req.url.replace(/^\/zuvo\//, '')
  const body = name === 'manifest.json' ? Buffer.from(JSON.stringify(manifest)) : files[name]?.data
  res.writeHead(body ? 200 : 404, { 'content-length': body ? body.length : 0 })
  res.end(body)
})

const env = {
  ...appEnv(home),
  PATH: `${bin}:${process.env.PATH}`,
  TMPDIR: join(home, 'tmp'),
  ZUVO_TEST_LOCAL_DAEMON_DIR: places,
  ZUVO_TEST_SYSTEM_BIN: bin,
  ZUVO_TEST_DAEMON_DIR_UNWRITABLE: '1',
  ZUVO_TEST_ROOT_STAGING: join(home, 'root-staging'),
}
mkdirSync(env.TMPDIR)
mkdirSync(env.ZUVO_TEST_ROOT_STAGING)
const driver = createDriver({ env, artifacts: process.env.ZUVO_ARTIFACTS })
const { exec, click, screenshot, text } = driver
let daemon
let manifestBase

// The node's installer, streamed over the connection in two pieces.
const NODE_VERSION = '99.1.0'
const nodeInstaller = Buffer.alloc(300_000)
for (let i = 0; i < nodeInstaller.length; i++) nodeInstaller[i] = (i * 13 + (i >> 9)) & 0xff
const nodeSha = sha256(nodeInstaller)
const PLATFORMS = ['linux-x64', 'linux-x64-deb', 'linux-x64-rpm', 'linux-x64-tar']
const nodeFile = 'zuvo-app-99.1.0-streamed.bin'
const half = 150_000
const piece = (offset, data, last) => ({ type: 'client_artifact_chunk', kind: 'app_installer', platform: '{{platform}}', version: NODE_VERSION,
  sha256: nodeSha, filename: nodeFile, total_size: nodeInstaller.length, offset, data: data.toString('base64'), last })

before(async () => {
  await new Promise((resolve) => manifestServer.listen(0, '127.0.0.1', resolve))
  manifestBase = `http://127.0.0.1:${manifestServer.address().port}/zuvo`
  const dir = join(home, 'daemon')
  mkdirSync(dir)
  daemon = await startDaemon(dir, {
    deadline_ms: 600000,
    default: [],
    ignore: [{}],
    rules: [
      { on: 'auth', reply: [{ send: { type: 'auth_result', success: true, daemon_version: '1.15.3', platform: 'linux-x64', node_name: 'far-node', connection_id: 'conn-w' } }] },
      { on: 'list_sessions', reply: [{ send: { type: 'session_list', sessions: [] } }] },
      { on: 'list_client_artifacts', reply: [{ send: { type: 'client_artifact_list', entries: PLATFORMS.map((platform) => ({ kind: 'app_installer', platform, version: NODE_VERSION, sha256: nodeSha, size: nodeInstaller.length, filename: nodeFile })) } }] },
      { on: 'download_client_artifact', reply: [{ send: piece(0, nodeInstaller.subarray(0, half), false) }, { wait: 200 }, { send: piece(half, nodeInstaller.subarray(half), true) }] },
    ],
  })
  await driver.open(process.env.ZUVO_APP_BIN, [])
})

after(async () => {
  await driver.close()
  daemon?.stop()
  manifestServer.close()
  removeHome(home)
})

const callLog = () => { try { return readFileSync(calls, 'utf8') } catch { return '' } }
const question = () => exec('return document.querySelector("#confirm-dialog")?.textContent ?? null')
const questionGone = () => until('the question gone', async () => (await question()) === null)
const source = () => new URL(manifestBase).host

test('this app from an update manifest: the unsigned dialog first, then the package manager on the verified copy', async () => {
  await click('[data-nav="settings"]')
  await click('[data-tab="updates"]')
  await driver.type('form[aria-label="Update source"] input[name="manifestUrl"]', manifestBase)
  await click('//form[@aria-label="Update source"]//button[@type="submit"]')
  await until('saved', async () => (await text('[data-testid="source-saved"]')) === 'Settings saved locally.')
  await click('//form[@aria-label="Update source"]//button[text()="Check the manifest now"]')
  await until('the offer', () => exec('return document.querySelector("[data-testid=source-offer]")?.textContent ?? null'))
  assert.match(await text('[data-testid="source-offer"]'), new RegExp(`Version ${VERSION.replaceAll('.', '\\.')} is available from the update source`))
  await click('//div[@data-testid="source-offer"]//button[text()="Update from the update source"]')

  // Downloaded and checked against the manifest's digest, then the question.
  const asked = await until('the question', question, 30000)
  assert.match(asked, /unsigned/)
  assert.ok(asked.includes(source()), asked)
  assert.ok(asked.includes(sha256(installer)), asked)
  assert.doesNotMatch(asked, /verified/i)
  assert.equal(callLog(), '')
  await screenshot('update-sources-app-question')
  await click('#confirm-dialog [data-answer="cancel"]')
  await questionGone()
  assert.equal(callLog(), '')
  assert.match(await text('[data-testid="update-ready"]'), /matches the one its sender gave/)

  await click('//div[@data-panel="updates"]//button[text()="Install and restart"]')
  await until('the question again', question)
  await click('#confirm-dialog [data-answer="confirm"]')
  const error = await until('the install\'s answer', () => exec('return document.querySelector("[data-testid=update-error]")?.textContent ?? null'), 30000)
  assert.match(error, /pkexec apt exited with status 100: E: the test refuses to install packages/)
  // The package manager was given root's copy, made from the bytes the app checked and checked
  // again in a folder of root's own, with the manifest's digest.
  const log = callLog()
  const run = /^apt install -y (\S+)$/m.exec(log)
  assert.ok(run, log)
  assert.ok(run[1].startsWith(join(env.ZUVO_TEST_ROOT_STAGING, 'zuvo-root.')), run[1])
  assert.ok(run[1].endsWith('/zuvo-app_99.0.0_amd64.deb'), run[1])
  assert.ok(log.includes(`sha256 ${sha256(installer)} ${run[1]}`), log)
  assert.deepEqual(readdirSync(env.ZUVO_TEST_ROOT_STAGING), [])
  assert.ok(manifestRequests.includes('/zuvo/manifest.json'), manifestRequests.join(' '))
  await screenshot('update-sources-app-install-refused')
})

test('the local daemon and tool from the manifest: their dialog, then put in place through elevation and restarted', async () => {
  writeFileSync(calls, '')
  await click('[data-tab="daemon"]')
  await until('running', async () => (await exec('return document.querySelector("[data-fact=\\"daemon-state\\"]")?.textContent ?? ""')) === 'Running', 30000)
  await until('the manifest\'s version', async () => /v99\.0\.0 available/.test(await exec('return document.querySelector("[data-fact=daemon-manifest]")?.textContent ?? ""')))

  // The dialog in both themes, declined each time: nothing changes.
  const dark = await exec('return document.documentElement.classList.contains("dark")')
  for (const theme of dark ? ['dark', 'light'] : ['light', 'dark']) {
    if (theme !== (dark ? 'dark' : 'light')) {
      await click('[data-tab="appearance"]')
      await click(`[data-preset="default-${theme}"]`)
      await until(`the ${theme} theme`, async () => (await exec('return document.documentElement.classList.contains("dark")')) === (theme === 'dark'))
      await click('[data-tab="daemon"]')
    }
    await click('[data-action="update"]')
    const asked = await until('the question', question, 30000)
    assert.match(asked, /Install an unsigned daemon update\?/)
    assert.ok(asked.includes(`from ${source()} is unsigned`), asked)
    assert.ok(asked.includes(`zuvod-99.0.0 (the daemon): ${sha256(newDaemon)}`), asked)
    assert.ok(asked.includes(`zuvo-99.0.0 (the command-line tool): ${sha256(newTool)}`), asked)
    assert.doesNotMatch(asked, /verified/i)
    await screenshot(`update-sources-daemon-question-${theme}`)
    await click('#confirm-dialog [data-answer="cancel"]')
    await questionGone()
    await until('the note', async () => (await text('[data-note="daemon-message"]')) === 'Update cancelled - nothing was installed.')
  }
  // (The status is read through systemctl is-active; nothing else ran.)
  assert.doesNotMatch(callLog(), /pkexec|install |systemctl (stop|start)/)
  assert.equal(readFileSync(join(places, 'zuvod'), 'utf8'), '#!/bin/sh\necho zuvod 1.14.2\n')
  // The theme the app started with again.
  await click('[data-tab="appearance"]')
  await click(`[data-preset="${dark ? 'default-dark' : 'default-light'}"]`)
  await exec('localStorage.removeItem("zuvo-theme-preset")')
  await click('[data-tab="daemon"]')

  await click('[data-action="update"]')
  await until('the question', question, 30000)
  await click('#confirm-dialog [data-answer="confirm"]')
  await until('updated', async () => (await exec('return document.querySelector("[data-note=\\"daemon-message\\"]")?.textContent ?? ""')) === 'Daemon and CLI updated from the web - restarting the daemon now.', 60000)
  assert.equal(readFileSync(join(places, 'zuvod'), 'utf8'), newDaemon)
  assert.equal(readFileSync(join(places, 'zuvo'), 'utf8'), newTool)
  assert.equal(statSync(join(places, 'zuvod')).mode & 0o777, 0o755)
  // Both staged in private folders and put in place by the elevation program; the daemon
  // stopped before and started after. Root takes each staged file's bytes into a folder of its
  // own, checks them there and installs that copy.
  const log = callLog()
  const installs = [...log.matchAll(/^install -m 0755 -- (\S+) (\S+)$/gm)].map((m) => [m[1], m[2]])
  assert.deepEqual(installs.map(([, to]) => to), [join(places, 'zuvo'), join(places, 'zuvod')], log)
  for (const [from] of installs) assert.ok(from.startsWith(join(env.ZUVO_TEST_ROOT_STAGING, 'zuvo-root.')), from)
  assert.ok(log.includes(`sha256 ${sha256(newTool)} ${join(places, 'zuvo')}`), log)
  assert.ok(log.includes(`sha256 ${sha256(newDaemon)} ${join(places, 'zuvod')}`), log)
  const daemonInstall = log.indexOf(`install -m 0755 -- ${installs[1][0]}`)
  const stop = log.indexOf('systemctl stop zuvod')
  assert.ok(stop >= 0 && stop < daemonInstall, log)
  assert.ok(log.lastIndexOf('systemctl start zuvod') > daemonInstall, log)
  assert.deepEqual(readdirSync(env.ZUVO_TEST_ROOT_STAGING), [])
  assert.deepEqual(readdirSync(places).sort(), ['proc', 'zuvo', 'zuvod', 'zuvod.service'])
  assert.deepEqual(readdirSync(env.TMPDIR).filter((n) => n.startsWith('zuvo-update-')), [])
  await until('the new version', async () => (await text('[data-fact="daemon-version"]')) === VERSION, 30000)
  await screenshot('update-sources-daemon-updated')
})

test('this app from a node over plain ws://: the download falls back to the connection, from the button to the staged file', async () => {
  // The node's address in its IPv4-mapped form: the same loopback socket, but not an address
  // the app takes for this machine, so it treats the plain connection as one to another node.
  const address = `[::ffff:127.0.0.1]:${daemon.port}`
  await driver.connectProfile('far', address, 'tok-far')
  const info = await driver.invoke('get_active_connection_info')
  assert.deepEqual(info, ['ok', { address, use_tls: false, http_base: null }])
  await click('[data-nav="settings"]')
  await click('[data-tab="updates"]')
  await until('the node\'s offer', async () => (await exec('return document.querySelector("[data-testid=update-offer]")?.textContent ?? null')) === `Version ${NODE_VERSION} is available.`, 20000)
  await screenshot('update-sources-ws-offer')
  await click('//div[@data-panel="updates"]//button[text()="Download"]')
  await until('the streamed file ready', () => exec('return !!document.querySelector("[data-testid=update-ready]")'), 30000)
  assert.equal(await exec('return document.querySelector("[data-testid=update-error]")'), null)
  const asked = await daemon.request('download_client_artifact')
  assert.equal(asked.json.kind, 'app_installer')
  // Nothing over HTTP: the token never went over plain http.
  assert.deepEqual(daemon.frames().filter((f) => f.kind === 'http'), [])
  const staged = findFile(home, nodeFile)
  assert.ok(staged, 'the staged installer')
  assert.equal(sha256(readFileSync(staged)), nodeSha)
  assert.equal(findFile(home, `${nodeFile}.partial`), null)
  await screenshot('update-sources-ws-ready')

  // The install asks first, naming the node.
  await click('//div[@data-panel="updates"]//button[text()="Install and restart"]')
  const q = await until('the question', question)
  assert.ok(q.includes(address), q)
  assert.ok(q.includes(nodeSha), q)
  await click('#confirm-dialog [data-answer="cancel"]')
  await questionGone()
})
