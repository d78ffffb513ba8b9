// Finding daemons in the real app: "Scan" in the connection view probes the addresses of each
// source (kept on loopback by the test build), lists the daemons found with their source badges
// and leaves out an address where nothing answers; connecting from a result saves the profile
// and connects with the token typed in the dialog.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { appEnv, createDriver, removeHome, until } from './driver.mjs'
import { startDaemon } from './daemon.mjs'

const home = mkdtempSync(join(tmpdir(), 'zuvo-app-discovery-test-'))
const driver = createDriver({ env: appEnv(home), artifacts: process.env.ZUVO_ARTIFACTS })
const { exec, text, click, type, screenshot, invoke } = driver
const daemons = {}
let closed

// A daemon that answers every auth request (the probes' empty token and the real connection).
const named = (name) => ({
  deadline_ms: 300000,
  default: [],
  ignore: [{}],
  rules: [{ on: 'auth', reply: [{ send: { type: 'auth_result', success: true, daemon_version: '1.15.3', platform: 'linux-x64',
    node_name: name, connection_id: `conn-${name}` } }] }],
})

// A port that refuses connections: it was listened on and closed again.
async function closedPort() {
  const server = createServer()
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address()
  await new Promise((resolve) => server.close(resolve))
  return port
}

before(async () => {
  for (const name of ['alpha', 'beta']) {
    const dir = join(home, name)
    mkdirSync(dir)
    daemons[name] = await startDaemon(dir, named(name))
  }
  closed = `127.0.0.1:${await closedPort()}`
  await driver.open(process.env.ZUVO_APP_BIN, [])
})

after(async () => {
  await driver.close()
  for (const d of Object.values(daemons)) d.stop()
  removeHome(home)
})

const row = (address) => `.found-node[data-address="${address}"]`

test('Scan lists the daemons of every source with their badges, and one is connected from its result', async () => {
  assert.deepEqual(await invoke('plugin:test|discovery_sources', { sources: {
    tailscale: [daemons.alpha.address], localhost: [daemons.beta.address], subnet: [closed],
  } }), ['ok', null])
  await click('[data-nav="connect"]')
  await click('#scan-network')
  await until('the results', () => exec(`return !!document.querySelector('${row(daemons.alpha.address)}')
    && !!document.querySelector('${row(daemons.beta.address)}')`))
  assert.match(await text(row(daemons.alpha.address)), /alpha/)
  assert.equal(await exec(`return document.querySelector('${row(daemons.alpha.address)} .source-badge').dataset.tone`), 'purple')
  assert.equal(await exec(`return document.querySelector('${row(daemons.beta.address)} .source-badge').dataset.tone`), 'indigo')
  assert.equal(await exec(`return !!document.querySelector('${row(closed)}')`), false)
  // Both probes asked with an empty token.
  for (const d of Object.values(daemons)) assert.equal((await d.request('auth')).json.token, '')
  await screenshot('discovery-results')

  await click(`${row(daemons.beta.address)}`)
  await type('#node-connect-dialog input[name="name"]', 'beta-node')
  await type('#node-connect-dialog input[name="token"]', 'tok-beta')
  await click('#node-connect-dialog input[name="save"]')
  await click('#node-connect-dialog button[type="submit"]')
  await daemons.beta.request('auth', { check: (f) => f.json.token === 'tok-beta' })
  await until('connected under the saved profile', async () => (await text('#conn-status')).startsWith('beta-node'))
  // Saved as a profile with the name typed in.
  await click('[data-nav="connect"]')
  await until('the profile saved', () => exec('return !!document.querySelector(\'[data-profile="beta-node"]\')'))
  await screenshot('discovery-connected')
})
