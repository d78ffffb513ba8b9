// The connection view in the real app against a fake daemon that takes the token "tok" and
// refuses "wrong": quick connect refuses a bad entry without dialling, reports a refused token
// and connects with the right one; a profile made from two seed lines (the first one dead)
// connects through the second, is renamed through its menu and deleted. The sidebar's lower
// group shows its active item; screenshots in the default light theme and in a dark one.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { appEnv, createDriver, freePort, removeHome, until } from './driver.mjs'
import { startDaemon } from './daemon.mjs'
import { clusterStatus } from '../../../testing/fake-daemon/cluster.mjs'

const home = mkdtempSync(join(tmpdir(), 'zuvo-app-connect-test-'))
const driver = createDriver({ env: appEnv(home), artifacts: process.env.ZUVO_ARTIFACTS })
const { exec, text, click, type, screenshot } = driver
let daemon

const authOk = { type: 'auth_result', success: true, daemon_version: '1.15.3', platform: 'linux-x64', node_name: 'lab-0', connection_id: 'conn-c' }

before(async () => {
  const dir = join(home, 'daemon')
  mkdirSync(dir)
  daemon = await startDaemon(dir, {
    deadline_ms: 300000,
    default: [],
    ignore: [{}],
    rules: [
      { on: { type: 'auth', token: 'wrong' }, reply: [{ send: { type: 'auth_result', success: false, message: 'invalid token' } }] },
      { on: 'auth', reply: [{ send: authOk }, { send: clusterStatus(1, 1) }] },
      { on: 'cluster_status', reply: [{ send: clusterStatus(1, 2) }] },
    ],
  })
  await driver.open(process.env.ZUVO_APP_BIN, [])
})

after(async () => {
  await driver.close()
  daemon?.stop()
  removeHome(home)
})

const opened = () => daemon.frames().filter((f) => f.kind === 'open').length
const shown = (selector) => exec(`return !!document.querySelector(${JSON.stringify(selector)})`)
const textOf = (selector) => exec(`return document.querySelector(${JSON.stringify(selector)})?.textContent.trim() ?? null`)
const port = () => daemon.address.split(':')[1]

test('quick connect refuses a bad entry without dialling, reports a refused token, and connects with the right one', async () => {
  await click('[data-nav="connect"]')
  await until('the view', () => shown('#quick-connect'))
  assert.match(await text('.view-head'), /Connect to a Zuvo daemon instance\./)
  assert.equal(await exec('return document.querySelector("input[name=quick-host]").value'), '127.0.0.1')
  assert.equal(await exec('return document.querySelector("input[name=quick-port]").value'), '9178')

  await type('input[name="quick-host"]', 'not a host:port')
  await type('input[name="quick-token"]', 'tok')
  await click('[data-action="quick-connect"]')
  await until('the entry refused', async () => (await textOf('#quick-error')) === '"not a host:port" is not a host name or IP address.')
  await type('input[name="quick-host"]', '127.0.0.1')
  await type('input[name="quick-port"]', '70000')
  await click('[data-action="quick-connect"]')
  await until('the port refused', async () => (await textOf('#quick-error')) === 'Port must be a number from 1 to 65535.')
  assert.equal(opened(), 0, 'nothing dialled')

  await type('input[name="quick-port"]', port())
  await type('input[name="quick-token"]', 'wrong')
  await click('[data-action="quick-connect"]')
  const refused = await until('the refusal', async () => { const t = await textOf('#quick-error'); return t?.startsWith('Connection failed: ') && t }, 30000)
  assert.match(refused, /invalid token/i)
  assert.equal((await daemon.request('auth')).json.token, 'wrong')
  await screenshot('connect-quick-refused-light')

  await type('input[name="quick-token"]', 'tok')
  await click('[data-action="quick-connect"]')
  await until('connected', async () => (await textOf('#connect-status .status-text')) === `Connected to ${daemon.address}`, 30000)
  assert.equal(await textOf('#connect-notice'), `Connected to ${daemon.address}`)
  assert.equal(await shown('#quick-connect'), false, 'no quick connect while connected')
  assert.equal(await exec(`const i = document.createElement('i'); i.style.color = 'var(--success)'; document.body.append(i)
    const want = getComputedStyle(i).color; i.remove()
    return getComputedStyle(document.querySelector('#connect-status .status-dot')).backgroundColor === want`), true, 'the dot in the success colour')
  await screenshot('connect-quick-connected-light')

  await click('[data-action="disconnect"]')
  await until('disconnected', async () => (await textOf('#connect-notice')) === 'Disconnected.')
  assert.equal(await shown('#connect-status'), false)
  assert.equal(await shown('#quick-connect'), true)
})

test('a profile from two seed lines connects through the second, is renamed from its menu and deleted', async () => {
  const dead = `127.0.0.1:${await freePort()}`
  await click('#new-profile')
  assert.equal(await text('#profile-form h3'), 'Add Connection Profile')
  await type('#profile-form input[name="name"]', 'lab')
  await click('#save-profile')
  await until('the address rule', async () => (await textOf('#profile-error')) === 'At least one address is required.')
  await type('#profile-form input[data-seed="0"]', dead)
  await click('#profile-form .add-seed')
  await type('#profile-form input[data-seed="1"]', daemon.address)
  assert.deepEqual(await exec('return [...document.querySelectorAll("#profile-form input[name=addresses]")].map((i) => i.placeholder)'),
    ['host:port (primary)', 'host:port (peer)'])
  await type('#profile-form input[name="token"]', 'tok')
  await click('#profile-form input[name="isDefault"]')
  await screenshot('connect-profile-form-light')
  await click('#save-profile')
  await until('saved', async () => (await textOf('#connect-notice')) === 'Profile "lab" saved.')
  assert.equal(await textOf('[data-profile="lab"] .badge'), 'Default')
  // The node keeps the seed lines as the profile's nodes.
  assert.equal(await textOf('[data-profile="lab"] .nodes'), '2 nodes')

  const auths = daemon.requests('auth').length
  await click('[data-profile="lab"] .connect-profile')
  await until('connected as lab', async () => (await text('#conn-status')).startsWith('lab'), 30000)
  assert.equal((await daemon.request('auth', { after: auths })).json.token, 'tok')

  await click('[data-nav="connect"]')
  await until('the view', () => shown('[data-profile="lab"] .profile-menu'))
  assert.equal(await exec('return document.querySelector("[data-nav=connect]").classList.contains("router-link-active")'), true)
  await click('[data-profile="lab"] .profile-menu')
  assert.deepEqual(await exec('return [...document.querySelectorAll("[data-profile=lab] [role=menuitem]")].map((b) => b.textContent.trim())'), ['Connect', 'Edit', 'Delete'])
  assert.equal(await exec('return document.querySelector("[data-profile=lab] .delete-profile").classList.contains("btn-danger")'), true)
  await screenshot('connect-profile-menu-light')
  await click('[data-profile="lab"] .edit-profile')
  assert.equal(await text('#profile-form h3'), 'Edit Profile')
  assert.match(await text('#profile-form [data-field="cluster-nodes"]'), new RegExp(daemon.address.replaceAll('.', '\\.')))
  assert.deepEqual(await exec('return [...document.querySelectorAll("#profile-form input[name=addresses]")].map((i) => i.value)'), [dead, daemon.address])
  await type('#profile-form input[name="name"]', 'lab2')
  await click('#save-profile')
  await until('renamed', async () => (await textOf('#connect-notice')) === 'Profile "lab2" saved.')
  assert.deepEqual(await exec('return [...document.querySelectorAll("[data-profile]")].map((li) => li.dataset.profile)'), ['lab2'])

  // The same view in a dark theme.
  await click('[data-nav="settings"]')
  await click('[data-preset="default-dark"]')
  await until('the dark theme', () => exec('return document.documentElement.classList.contains("dark")'))
  await click('[data-nav="connect"]')
  await until('the view', () => shown('[data-profile="lab2"]'))
  await click('[data-profile="lab2"] .profile-menu')
  await screenshot('connect-profile-menu-dark')
  await click('[data-profile="lab2"] .delete-profile')
  await until('deleted', async () => (await textOf('#connect-notice')) === 'Profile "lab2" deleted.')
  assert.equal(await textOf('#profiles .empty'), 'No saved profiles yet.')
  await screenshot('connect-view-dark')
})
