// The cluster view in the real app against a fake daemon reporting a four-node cluster with
// metrics: every node's card with its tiles and sparklines, renaming a node and changing its
// default shell through the configure dialog, adopting a node, and checking for updates
// against a manifest served on loopback by the project's test HTTP server.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn, execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import { appEnv, createDriver, removeHome, until } from './driver.mjs'
import { startDaemon } from './daemon.mjs'
import { clusterStatus, nodeId } from '../../../testing/fake-daemon/cluster.mjs'

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..')
const home = mkdtempSync(join(tmpdir(), 'zuvo-app-cluster-test-'))
const driver = createDriver({ env: appEnv(home), artifacts: process.env.ZUVO_ARTIFACTS })
const { exec, text, click, screenshot } = driver
let daemon
let http

const NODES = 4
const names = ['lab-0', 'web-1', 'db-2', 'cache-3']
const versions = ['1.15.3', '1.15.3', '1.14.0', '1.15.3']
const authOk = { type: 'auth_result', success: true, daemon_version: '1.15.3', platform: 'linux-x64', node_name: 'lab-0', connection_id: 'conn-c' }
const status = (t) => clusterStatus(NODES, t, { names, versions })

// The test HTTP server on loopback, serving `files`; resolves with its ports.
async function startHttp(dir) {
  const files = join(dir, 'files')
  const certs = join(dir, 'certs')
  mkdirSync(files, { recursive: true })
  execFileSync('sh', [join(root, 'testing', 'fake-daemon', 'make-test-ca.sh'), certs])
  writeFileSync(join(files, 'manifest.json'), JSON.stringify({ version: '1.16.0', build_date: '2026-12-10T00:00:00Z', artifacts: [] }))
  const child = spawn(process.execPath, [join(root, 'testing', 'http-server', 'server.js'), files, certs], { stdio: ['pipe', 'pipe', 'inherit'] })
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve)
    child.once('exit', (code) => reject(new Error(`the HTTP server exited with ${code}`)))
  })
  return { ports: JSON.parse(line), stop: () => child.stdin.end() }
}

before(async () => {
  http = await startHttp(join(home, 'http'))
  const manifestUrl = `http://127.0.0.1:${http.ports.http}/files/manifest.json`
  const dir = join(home, 'daemon')
  mkdirSync(dir)
  daemon = await startDaemon(dir, {
    deadline_ms: 300000,
    default: [],
    ignore: [{}],
    rules: [
      { on: 'auth', reply: [{ send: authOk }, { send: status(1) }] },
      { on: 'cluster_status', reply: [{ send: status(2) }] },
      { on: 'get_cluster_config', reply: [{ send: { type: 'cluster_config', node_id: nodeId(0), peer_port: 9179, peers: ['127.0.0.2:9179', '127.0.0.3:9179', '127.0.0.4:9179'], has_user_secret: true, cluster_token: 'ct-1', tunnel_enabled: false } }] },
      { on: 'get_remote_update_settings', reply: [{ send: { type: 'remote_update_settings', settings: { manifest_url: manifestUrl, channel: 'semi-stable', token: null, auto_check: false, interval_secs: 21600 } } }] },
      { on: 'get_local_addresses', reply: [{ send: { type: 'local_addresses', addresses: ['127.0.0.1'] } }] },
      { on: 'list_os_users', reply: [{ send: { type: 'os_user_list', node_id: nodeId(2), users: [{ username: 'ops', uid: 1000, is_system: false, home_dir: '/home/ops' }] } }] },
    ],
  })
  await driver.open(process.env.ZUVO_APP_BIN, [])
  await driver.connectProfile('lab', daemon.address, 'tok')
})

after(async () => {
  await driver.close()
  daemon?.stop()
  http?.stop()
  removeHome(home)
})

const card = (i) => `article[data-node="${nodeId(i)}"]`
const tiles = (i) => exec(`return [...document.querySelectorAll('${card(i)} .tile')].map((t) => t.dataset.tile + ':' + t.querySelector('.value').textContent)`)

test('every node of the cluster has its card with metric tiles and sparklines', async () => {
  await click('[data-nav="cluster"]')
  await until('four cards', async () => (await exec('return document.querySelectorAll("article.node-card").length')) === NODES, 30000)
  // More samples arrive; each card draws its series.
  for (let t = 3; t <= 6; t++) assert.match(await daemon.command({ push: status(t) }), /^DONE \d+$/)
  // A sparkline is drawn when its canvas holds a painted pixel.
  await until('sparklines on every card', async () =>
    (await exec(`const inked = (canvas) => canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data.some((v, i) => i % 4 === 3 && v > 0)
      return [...document.querySelectorAll('article.node-card')].every((c) => [...c.querySelectorAll('canvas.spark')].filter(inked).length >= 5)`)) === true)
  for (let i = 0; i < NODES; i++) {
    const shown = await tiles(i)
    // Nodes with a load figure show the pressure tile second.
    assert.deepEqual(shown.map((s) => s.split(':')[0]), i % 2 === 0 ? ['cpu', 'pressure', 'mem', 'swap', 'net', 'disk'] : ['cpu', 'mem', 'swap', 'net', 'disk'])
    assert.match(await text(`${card(i)} .node-name`), new RegExp(`^${names[i]}$`))
  }
  assert.equal((await tiles(1)).find((s) => s.startsWith('disk')), `disk:${Math.round(110 / 5)}%`)
  assert.match(await text(`${card(1)} .heard`), /^\d+s ago$/)
  assert.equal(await text(`${card(2)} .daemon-version`), '1.14.0')
  await screenshot('cluster-cards')
})

test('the configure dialog renames a node and changes its default shell', async () => {
  await click(`${card(2)} button.configure`)
  await until('the dialog', async () => (await exec('return !!document.querySelector(".node-config-dialog")')) === true)
  await exec(`const i = document.querySelector('.node-config-dialog input[name="node-name"]'); i.value = 'db-primary'; i.dispatchEvent(new Event('input'))
    const s = document.querySelector('.node-config-dialog select[name="default-shell"]'); s.value = '/bin/bash -l'; s.dispatchEvent(new Event('change'))`)
  await screenshot('cluster-configure')
  await click('//div[contains(@class,"node-config-dialog")]//button[text()="Save"]')
  const rename = await daemon.request('rename_node')
  assert.equal(rename.data, `{"type":"rename_node","node_id":"${nodeId(2)}","name":"db-primary"}`)
  const defaults = await daemon.request('update_node_defaults')
  assert.equal(defaults.data, `{"type":"update_node_defaults","node_id":"${nodeId(2)}","default_pty_shell":"/bin/bash -l","default_session_user":null}`)
  // Nothing else changed, so nothing else was sent.
  assert.equal(daemon.requests('update_node_commands').length, 0)
  assert.equal(daemon.requests('update_cluster_config').length, 0)
  await until('the dialog closed', async () => (await exec('return !!document.querySelector(".node-config-dialog")')) === false)
})

test('adopting a node sends the remote address and token with this cluster\'s token, peers and advertise address', async () => {
  await click('//button[text()="Adopt Node"]')
  await until('the detected address', async () => (await exec('return document.querySelector(".adopt-node input[name=advertiseIp]")?.value')) === '127.0.0.1')
  await driver.type('.adopt-node input[name="remoteIp"]', '127.0.0.9')
  await driver.type('.adopt-node input[name="remoteToken"]', 'remote-tok')
  await driver.type('.adopt-node input[name="displayName"]', 'new-9')
  await click('//form[contains(@class,"adopt-node")]//button[@type="submit"]')
  const adopt = await daemon.request('adopt_node')
  const port = daemon.address.split(':')[1]
  assert.equal(adopt.data, JSON.stringify({ type: 'adopt_node', remote_ip: '127.0.0.9', remote_port: 9178, auth_credential: 'remote-tok',
    cluster_token: 'ct-1', our_advertise_address: `127.0.0.1:${port}`, our_peers: ['127.0.0.2:9179', '127.0.0.3:9179', '127.0.0.4:9179'], display_name: 'new-9' }))
  assert.match(await daemon.command({ push: { type: 'cluster_action_ack', action: 'adopt_node', ok: true, message: 'adopted new-9' } }), /^DONE/)
  await until('the outcome', async () => (await text('.adopt-node')).includes('Node adopted and restarting.'))
  await screenshot('cluster-adopted')
  await click('//form[contains(@class,"adopt-node")]//button[text()="Close"]')
})

test('Check Updates reads the manifest from the update server and counts the nodes it would update', async () => {
  // The node's update source is only its suggestion until the user takes it in the updates tab.
  await click('[data-nav="settings"]')
  await click('[data-tab="updates"]')
  await until('the suggestion', async () => (await exec('return document.querySelector("[data-testid=source-suggestion]")?.textContent ?? ""')).includes('/files/manifest.json'))
  await click('//div[@data-testid="source-suggestion"]//button[text()="Use this source"]')
  await click('[data-nav="cluster"]')
  await until('the manifest buttons', async () => (await exec('return !!document.evaluate(\'//button[text()="Check Updates"]\', document, null, 9, null).singleNodeValue')) === true)
  await click('//button[text()="Check Updates"]')
  await until('the note', async () => (await exec('return document.querySelector(".update-note")?.textContent ?? ""')).includes('manifest v1.16.0'))
  assert.equal(await text('.update-note'), 'semi-stable manifest v1.16.0 - 4 nodes can be updated')
  // Every card now offers the update.
  assert.equal(await exec('return [...document.querySelectorAll("article.node-card button")].filter((b) => b.textContent.trim() === "Update to v1.16.0").length'), NODES)
  await screenshot('cluster-check-updates')
})

test('the settings view\'s cluster tab shows the effective configuration without its secrets', async () => {
  await click('//button[text()="Cluster Configuration"]')
  await until('the card', async () => (await exec('return document.querySelector("#cluster-config [data-fact=tunnel]")?.textContent ?? ""')) === 'Disabled')
  assert.equal(await text('#cluster-config [data-fact="user-secret"]'), 'configured')
  assert.equal(await text('#cluster-config [data-fact="cluster-token"]'), 'configured')
  assert.ok(!(await text('#cluster-config')).includes('ct-1'), 'the cluster token is shown')
  assert.match(await text('#cluster-config .configured-peers'), /127\.0\.0\.2:9179/)
  await screenshot('cluster-settings-card')
})
