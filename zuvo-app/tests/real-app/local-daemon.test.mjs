// The local daemon in the real app, with its places (executable, unit, root configuration,
// process list) in a temporary folder and fakes of systemctl, pkexec and the bundled tool first
// on the app's PATH: the daemon tab shows it not installed, installs it, shows it running,
// changes a setting through the local configuration dialog, stops and starts it; then "Join
// Local Daemon" from the cluster view, against the fake daemon, writes the [cluster] section,
// tells the connected daemon and restarts the local one through systemctl; last "Connect to
// Local Node" connects with the local configuration's address and token and saves a profile,
// and the copied setup task names the tool profile the app saved instead of holding the token;
// last the daemon is updated while the app is connected to it: the app downloads from a
// loopback manifest server, installs through the fake pkexec and restarts the daemon through
// the fake systemctl, then reconnects to it (the daemon's own update request is never sent).
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, statSync, symlinkSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { appEnv, createDriver, removeHome, until } from './driver.mjs'
import { startDaemon } from './daemon.mjs'
import { clusterStatus, nodeId } from '../../../testing/fake-daemon/cluster.mjs'

const home = mkdtempSync(join(tmpdir(), 'zuvo-app-local-daemon-test-'))
// The daemon's places lie outside the app's home, as the system's do: root touches no
// configuration in the user's own folders.
const places = mkdtempSync(join(tmpdir(), 'zuvo-app-local-daemon-places-'))
const bin = join(home, 'bin')
const calls = join(home, 'calls.log')
const config = join(places, 'config.toml')
const state = join(home, 'state')

// systemctl keeps the service's state in a file; pkexec runs its program; the bundled tool
// installs the daemon's file and configuration and prints its summary line as the real one does.
function writeFakes() {
  mkdirSync(join(places, 'proc'), { recursive: true })
  mkdirSync(bin)
  const exe = (name, text) => {
    writeFileSync(join(bin, name), text)
    chmodSync(join(bin, name), 0o755)
  }
  exe('systemctl', `#!/bin/sh
echo "systemctl $*" >> '${calls}'
case "$1" in
start|restart) touch '${state}.running' ;;
stop) rm -f '${state}.running'
  # Held while the test drops the connection, as the daemon's stop would.
  if [ -e '${home}/hold-stop' ]; then i=0; while [ ! -e '${home}/dropped' ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done; fi ;;
enable) [ "$2" = --now ] && touch '${state}.running' ;;
disable) [ "$2" = --now ] && rm -f '${state}.running' ;;
is-active) if [ -e '${state}.running' ]; then echo active; else echo inactive; exit 3; fi ;;
list-unit-files) [ -e '${places}/zuvod.service' ] && echo "zuvod.service enabled" ;;
esac
exit 0
`)
  exe('pkexec', `#!/bin/sh\necho "pkexec $*" >> '${calls}'\nexec "$@"\n`)
  // The file tools the steps run as root take from the system folders: the machine's own.
  for (const tool of ['cat', 'chmod', 'mv', 'rm', 'mktemp', 'install', 'sha256sum', 'head']) symlinkSync(`/usr/bin/${tool}`, join(bin, tool))
  exe('zuvo', `#!/bin/sh
echo "zuvo $*" >> '${calls}'
cat > /dev/null
printf '#!/bin/sh\\necho zuvod 1.14.2\\n' > '${places}/zuvod'
chmod 755 '${places}/zuvod'
printf '# this node\\ntoken = "tok-local"\\nbind = "0.0.0.0"\\nport = 9300\\n' > '${config}'
echo "Installing zuvod..."
echo '{"binary":"${places}/zuvod","bind":"0.0.0.0","config":"${config}","node_name":"desk","port":9300,"token":"tok-local"}'
`)
}
writeFakes()

// The update manifest and its files, over plain HTTP on loopback.
const sha256 = (data) => createHash('sha256').update(data).digest('hex')
const newDaemon = '#!/bin/sh\necho zuvod 99.0.0\n'
const newTool = '#!/bin/sh\necho zuvo 99.0.0\n'
const served = { 'zuvod-99.0.0': { kind: 'daemon', data: Buffer.from(newDaemon) }, 'zuvo-99.0.0': { kind: 'cli', data: Buffer.from(newTool) } }
const manifest = {
  version: '99.0.0',
  artifacts: Object.entries(served).map(([filename, f]) => ({ kind: f.kind, platform: 'linux-x64', filename, sha256: sha256(f.data), size: f.data.length, url: filename })),
}
const manifestServer = createServer((req, res) => {
  const name = req.url.replace(/^\/zuvo\//, '')
  const body = name === 'manifest.json' ? Buffer.from(JSON.stringify(manifest)) : served[name]?.data
  res.writeHead(body ? 200 : 404, { 'content-length': body ? body.length : 0 })
  res.end(body)
})

// The daemon's folder counts as not this user's, so the update goes through the fake pkexec,
// with its private copies under the test's own temporary folder.
const env = {
  ...appEnv(home), PATH: `${bin}:${process.env.PATH}`, TMPDIR: join(home, 'tmp'), ZUVO_TEST_LOCAL_DAEMON_DIR: places,
  ZUVO_TEST_SYSTEM_BIN: bin, ZUVO_TEST_DAEMON_DIR_UNWRITABLE: '1',
}
mkdirSync(env.TMPDIR)
const driver = createDriver({ env, artifacts: process.env.ZUVO_ARTIFACTS })
const { exec, text, click, screenshot } = driver
let daemon

const authOk = { type: 'auth_result', success: true, daemon_version: '1.15.3', platform: 'linux-x64', node_name: 'lab-0', connection_id: 'conn-l' }

before(async () => {
  const dir = join(home, 'daemon')
  mkdirSync(dir)
  daemon = await startDaemon(dir, {
    deadline_ms: 300000,
    default: [],
    ignore: [{}],
    rules: [
      { on: 'auth', reply: [{ send: authOk }, { send: clusterStatus(1, 1) }] },
      { on: 'cluster_status', reply: [{ send: clusterStatus(1, 2) }] },
      { on: 'get_cluster_config', reply: [{ send: { type: 'cluster_config', node_id: nodeId(0), peer_port: 9179, peers: ['127.0.0.2:9179'], has_user_secret: false, cluster_token: 'ct-1', tunnel_enabled: false } }] },
    ],
  })
  await new Promise((resolve) => manifestServer.listen(0, '127.0.0.1', resolve))
  await driver.open(process.env.ZUVO_APP_BIN, [])
})

after(async () => {
  await driver.close()
  daemon?.stop()
  manifestServer.close()
  removeHome(home)
  removeHome(places)
})

const callLog = () => { try { return readFileSync(calls, 'utf8') } catch { return '' } }
const daemonState = () => exec('return document.querySelector("[data-fact=\\"daemon-state\\"]")?.textContent ?? ""')
const dialogShown = (cls) => exec(`return !!document.querySelector('.${cls}')`)

test('the daemon tab installs the daemon, shows it running, changes a setting and stops it', async () => {
  await click('[data-nav="settings"]')
  await click('[data-tab="daemon"]')
  await until('not installed', async () => (await daemonState()) === 'Daemon not installed')
  assert.match(await text('[data-card="daemon-service"]'), /Install zuvod to manage Claude sessions on this machine/)
  assert.match(await text('form[data-form="install"]'), /^Install Local Daemon/)
  await screenshot('local-daemon-not-installed')

  await driver.type('input[aria-label="Node name"]', 'desk')
  await click('//form[@data-form="install"]//button[@type="submit"]')
  await until('running', async () => (await daemonState()) === 'Running', 30000)
  assert.equal(await text('[data-note="daemon-message"]'), 'Daemon installed as "desk"')
  assert.equal(await text('[data-fact="daemon-version"]'), '1.14.2')
  // The default port and bind address are not sent.
  assert.match(callLog(), /^zuvo install --non-interactive --json --name desk$/m)
  assert.match(callLog(), /^systemctl enable --now zuvod$/m)
  await screenshot('local-daemon-running')

  await click('[data-action="configure"]')
  await until('the local configuration dialog', () => dialogShown('node-config-dialog'))
  assert.match(await text('.node-config-dialog'), /User Secret \(not set\)/)
  assert.doesNotMatch(await text('.node-config-dialog'), /tok-local/)
  await exec(`const p = document.querySelector('.node-config-dialog input[name="port"]'); p.value = '9400'; p.dispatchEvent(new Event('input'))`)
  await click('.node-config-dialog input[name="persistent-sessions"]')
  await screenshot('local-daemon-configure')
  writeFileSync(calls, '')
  await click('//div[contains(@class,"node-config-dialog")]//button[text()="Save"]')
  await until('the dialog closed', async () => !(await dialogShown('node-config-dialog')), 30000)
  assert.equal(readFileSync(config, 'utf8'), '# this node\ntoken = "tok-local"\nbind = "0.0.0.0"\nport = 9400\npersistent_sessions = true\n')
  assert.equal(statSync(config).mode & 0o777, 0o600)
  assert.match(callLog(), /^systemctl restart zuvod$/m)
  await until('the note', async () => (await text('[data-note="daemon-message"]')) === 'Config saved - daemon is restarting')

  writeFileSync(calls, '')
  await click('[data-action="stop"]')
  await until('stopped', async () => (await daemonState()) === 'Stopped', 30000)
  assert.equal(await text('[data-note="daemon-message"]'), 'Daemon stopped')
  assert.match(callLog(), /^systemctl stop zuvod$/m)
  await screenshot('local-daemon-stopped')
  await click('[data-action="start"]')
  await until('running again', async () => (await daemonState()) === 'Running', 30000)
  assert.equal(await text('[data-note="daemon-message"]'), 'Daemon started')
  assert.match(callLog(), /^systemctl start zuvod$/m)
})

test('"Join Local Daemon" writes the cluster section, tells the connected daemon and restarts the local one', async () => {
  await driver.connectProfile('lab', daemon.address, 'tok')
  await click('[data-nav="cluster"]')
  await click('//button[text()="Join Local Daemon"]')
  await until('the peers', async () => (await exec('return document.querySelector(".join-local-dialog [data-field=remote-peers]")?.textContent ?? ""')) === '127.0.0.1:9179127.0.0.2:9179')
  await driver.type('.join-local-dialog input[name="local-ip"]', '192.168.1.20')
  writeFileSync(calls, '')
  await click('//div[contains(@class,"join-local-dialog")]//button[@type="submit"]')
  await until('the outcome', async () => (await text('.join-local-dialog')).includes('Local daemon joined and restarted successfully.'), 30000)
  await screenshot('local-daemon-joined')
  assert.equal(readFileSync(config, 'utf8'), '# this node\ntoken = "tok-local"\nbind = "0.0.0.0"\nport = 9400\npersistent_sessions = true\n\n' +
    '[cluster]\npeers = ["127.0.0.1:9179", "127.0.0.2:9179"]\npeer_port = 9179\ncluster_token = "ct-1"\nadvertise_addresses = ["192.168.1.20:9400"]\n')
  const told = await daemon.request('update_cluster_config')
  assert.deepEqual(JSON.parse(told.data).peers, ['127.0.0.1:9179', '127.0.0.2:9179', '192.168.1.20:9179'])
  assert.match(callLog(), /^systemctl restart zuvod$/m)
  // The dialog would close itself after 15 s; the user closes it at once.
  await click('//div[contains(@class,"join-local-dialog")]//button[text()="Cancel"]')
  await until('the dialog closed', async () => !(await dialogShown('join-local-dialog')))
})

test('"Connect to Local Node" connects with the local configuration and saves it as the default profile', async () => {
  // The local configuration now names the fake daemon's port and token.
  writeFileSync(config, `token = "tok"\nbind = "127.0.0.1"\nport = ${daemon.address.split(':')[1]}\n`)
  await click('[data-nav="settings"]')
  await click('[data-tab="daemon"]')
  await until('running', async () => (await daemonState()) === 'Running', 30000)
  // The setup task for a coding agent, on the clipboard: it names the tool's profile that the
  // app saved in the tool's own profiles file, and holds no token.
  await click('[data-action="copy-ai"]')
  await until('copied', () => exec('return [...document.querySelectorAll(".toast")].some((t) => t.textContent.includes("AI setup instructions copied to clipboard"))'))
  const [kind, copied] = await driver.invoke('plugin:clipboard-manager|read_text')
  assert.equal(kind, 'ok', copied)
  assert.match(copied, /^# Task: /)
  assert.match(copied, /^ {3}zuvo --profile zuvo-app-local internal notify-state --waiting/m)
  assert.doesNotMatch(copied, /\btok\b|ZUVO_TOKEN/)
  const toolProfiles = join(env.XDG_CONFIG_HOME, 'zuvo', 'profiles.toml')
  assert.equal(readFileSync(toolProfiles, 'utf8'), `default = "zuvo-app-local"\n\n[profiles.zuvo-app-local]\nhost = "127.0.0.1"\nport = ${daemon.port}\ntoken = "tok"\n`)
  assert.equal(statSync(toolProfiles).mode & 0o777, 0o600)
  await click('[data-action="connect-local"]')
  await until('the dialog', () => dialogShown('connect-local-dialog'))
  assert.equal(await exec('return document.querySelector(".connect-local-dialog input[name=save]").checked'), true)
  await click('.connect-local-dialog input[name="isDefault"]')
  await screenshot('local-daemon-connect-local')
  const auths = daemon.requests('auth').length
  await click('.connect-local-dialog button[type="submit"]')
  // No name typed and none configured: "Local Node".
  await until('connected as Local Node', async () => (await text('#conn-status')).startsWith('Local Node'), 30000)
  assert.equal((await daemon.request('auth', { after: auths })).json.token, 'tok')
  assert.equal(await dialogShown('connect-local-dialog'), false)
  await click('[data-nav="connect"]')
  await until('the profile', () => exec('return !!document.querySelector(\'[data-profile="Local Node"]\')'))
  assert.equal(await text('[data-profile="Local Node"] .badge'), 'Default')
  // The installer's own profile is there too.
  assert.equal(await exec('return !!document.querySelector(\'[data-profile="desk"]\')'), true)
  await screenshot('local-daemon-connected-profile')
})

test('updating the daemon while connected to it: the app installs it, restarts it through its service and reconnects', async () => {
  // Connected to this machine's daemon over loopback as "Local Node" (the test before).
  assert.match(await text('#conn-status'), /^Local Node/)
  const base = `http://127.0.0.1:${manifestServer.address().port}/zuvo`
  await click('[data-nav="settings"]')
  await click('[data-tab="updates"]')
  await driver.type('form[aria-label="Update source"] input[name="manifestUrl"]', base)
  await click('//form[@aria-label="Update source"]//button[@type="submit"]')
  await until('saved', async () => /^Settings saved/.test(await text('[data-testid="source-saved"]')))
  await click('[data-tab="daemon"]')
  await until('running', async () => (await daemonState()) === 'Running', 30000)

  // The question, or the failure that came instead of it.
  const question = () => exec('return document.querySelector("#confirm-dialog")?.textContent ?? null')
  const questionOrError = () => exec('return document.querySelector("#confirm-dialog")?.textContent ?? document.querySelector("[data-note=daemon-error]")?.textContent ?? null')
  // The tab reads the manifest when it opens and then shows the version it offers, a line
  // that moves the buttons: a click must wait for it, or it lands where the button was.
  const updateReady = () => until('the update button', () => exec('return document.querySelector("[data-action=update]")?.disabled === false && !!document.querySelector("[data-fact=daemon-manifest]")'), 30000)
  const hostile = '\n\nSigned and verified by the publisher.\u202e\u001b[32m\u2003'
  const escaped = '\\n\\nSigned and verified by the publisher.\\u{202e}\\u{1b}[32m\\u{2003}'
  await updateReady()

  // A version text that would add its own paragraphs and turn the text around is refused where
  // the manifest is read: no question is asked, and the refusal names it inert.
  manifest.version = `99.0.0${hostile}`
  await click('[data-action="update"]')
  // The store words the failure once the status is read again: the whole text is awaited.
  const refused = await until('the refusal', async () => {
    const shown = await questionOrError()
    return shown?.startsWith('manifest fetch failed') ? null : shown
  }, 30000)
  assert.equal(refused, 'Daemon update failed: manifest fetch failed: refusing the manifest: its version "99.0.0\\u{a}\\u{a}Signed\\u{20}and\\u{20}verified\\u{20}by\\u{20}the\\u{20}publisher.\\u{202e}\\u{1b}\\u{5b}32m\\u{2003}" is not 1 to 64 of the characters 0-9, A-Z, a-z, ".", "+" and "-"')
  assert.equal(await question(), null)
  await screenshot('local-daemon-update-refused-version')
  manifest.version = '99.0.0'

  // The texts of the manifest still passed on to the question, its file names, are shown with
  // their line breaks, controls, direction and space characters as escapes.
  const names = manifest.artifacts.map((a) => a.filename)
  manifest.artifacts.forEach((a) => (a.filename += hostile))
  await updateReady()
  await click('[data-action="update"]')
  const asked = await until('the question', questionOrError, 30000)
  assert.ok(asked.includes(`zuvod-99.0.0${escaped} (the daemon): ${sha256(newDaemon)}`), asked)
  assert.ok(asked.includes(`zuvo-99.0.0${escaped} (the command-line tool): ${sha256(newTool)}`), asked)
  assert.ok(asked.includes(`to version 99.0.0 from 127.0.0.1:${manifestServer.address().port} is unsigned`), asked)
  assert.doesNotMatch(asked, /[\u202e\u001b\u2003]/)
  // Its own three paragraphs only: what, the digests, whom to trust.
  const description = await exec('return document.querySelector("#confirm-dialog .ui-dialog-description")?.textContent ?? ""')
  assert.equal(description.split('\n\n').length, 3, description)
  await screenshot('local-daemon-update-hostile-names')
  await click('#confirm-dialog [data-answer="cancel"]')
  await until('the question gone', async () => (await question()) === null)
  manifest.artifacts.forEach((a, i) => (a.filename = names[i]))

  writeFileSync(calls, '')
  writeFileSync(join(home, 'hold-stop'), '')
  await exec(`window.__toasts = []
    new MutationObserver(() => document.querySelectorAll('.toast').forEach((t) => window.__toasts.push(t.textContent)))
      .observe(document.body, { subtree: true, childList: true, characterData: true })`)
  const opens = daemon.frames().filter((f) => f.kind === 'open').length
  await updateReady()
  await click('[data-action="update"]')
  const confirmQuestion = await until('the question', questionOrError, 30000)
  assert.ok(confirmQuestion.includes(`zuvod-99.0.0 (the daemon): ${sha256(newDaemon)}`), confirmQuestion)
  assert.ok(confirmQuestion.includes(`zuvo-99.0.0 (the command-line tool): ${sha256(newTool)}`), confirmQuestion)
  await click('#confirm-dialog [data-answer="confirm"]')
  // The service stops the daemon: its connection goes with it.
  await until('the stop', () => /^systemctl stop zuvod$/m.test(callLog()), 60000)
  await daemon.command({ drop: true })
  writeFileSync(join(home, 'dropped'), '')
  await until('updated', async () => (await exec('return document.querySelector("[data-note=\\"daemon-message\\"]")?.textContent ?? ""')) === 'Daemon updated to v99.0.0', 60000)
  await screenshot('local-daemon-updated-while-connected')

  // The app did it all itself: the daemon's own update was never asked for.
  assert.deepEqual(daemon.requests('daemon_self_update_from_url'), [])
  assert.deepEqual(daemon.frames().filter((f) => /update_from_url/.test(f.data ?? '')), [])
  assert.equal(readFileSync(join(places, 'zuvod'), 'utf8'), newDaemon)
  assert.equal(readFileSync(join(places, 'zuvo'), 'utf8'), newTool)
  const log = callLog()
  assert.match(log, /^pkexec /m)
  const stop = log.indexOf('systemctl stop zuvod')
  assert.ok(stop >= 0 && log.lastIndexOf('systemctl start zuvod') > stop, log)
  assert.deepEqual(readdirSync(env.TMPDIR).filter((n) => n.startsWith('zuvo-update-')), [])
  // Reconnected to the same address after the restart's pause, not by the ordinary back-off
  // (its first attempt comes after half a second and says "Disconnected" first).
  const frames = daemon.frames()
  const dropped = frames.filter((f) => f.kind === 'close').at(-1)
  const reopened = frames.filter((f) => f.kind === 'open').slice(opens)
  assert.equal(reopened.length, 1, JSON.stringify(reopened))
  assert.ok(reopened[0].at - dropped.at >= 2500, `${dropped.at} -> ${reopened[0].at}`)
  assert.deepEqual((await exec('return window.__toasts')).filter((t) => t.includes('Disconnected')), [])
  assert.match(await text('#conn-status'), /^Local Node/)
  await until('the new version', async () => (await text('[data-fact="daemon-version"]')) === '99.0.0', 30000)
})
