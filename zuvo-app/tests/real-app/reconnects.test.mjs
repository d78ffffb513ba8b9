// The real desktop app when answers go missing and links end: an SSH connect whose answer
// cannot be read ends at once with a retry; a Files save whose answer a drop took is settled
// clean once the link is back and the file holds the text; a page loaded again while the app
// holds its connection shows it connected, with one connection on the daemon, also after
// Connect is pressed again; a daemon that refuses the cluster token and then the user's own
// token stops the retries, says why, and the profile file keeps the user's token. One app
// start; the cases run in order.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { findFile, sleep, until } from './driver.mjs'
import { connectedApp } from './connected.mjs'
import { startDaemon } from './daemon.mjs'

const app = connectedApp('reconnects', () => scenario)
const { driver } = app
const { exec, text, click, screenshot, editorText } = driver

const NODE = '5e55a0a1-0000-4000-8000-0000000000e7'
const SSH = '5e55a0a1-0000-4000-8000-00000000055a'
const authOk = { type: 'auth_result', success: true, daemon_version: '1.15.3', platform: 'linux-x64', node_name: 'lab-node', connection_id: 'conn-r' }
const status = { type: 'cluster_status', cluster: { node_id: NODE, display_name: 'lab-node', peers: [] } }
const sshConnection = { id: SSH, node_id: null, name: 'db primary', host: 'db.lan', port: 22, username: 'ops',
  auth: { method: 'password', password_set: true }, extra_args: [], created_at: '2026-12-01T10:00:00Z', updated_at: '2026-12-01T10:00:00Z' }
const read = (content, sha256) => [{ send: { type: 'fs_text_content', node_id: NODE, path: '/srv/a.txt', content, sha256 } }]

const scenario = {
  deadline_ms: 600000,
  default: [],
  ignore: [{}],
  rules: [
    { on: 'auth', reply: [{ send: authOk }] },
    { on: 'cluster_status', reply: [{ send: status }] },
    { on: 'list_sessions', reply: [{ send: { type: 'session_list', sessions: [] } }] },
    { on: 'list_ssh_connections', reply: [{ send: { type: 'ssh_connections', node_id: NODE, connections: [sshConnection] } }] },
    { on: 'list_ssh_credentials', reply: [{ send: { type: 'ssh_credentials', node_id: NODE, credentials: [] } }] },
    // An answer of its kind that cannot be read: the connection id is no UUID.
    { on: 'connect_ssh', reply: [{ send: `{"type":"ssh_connected","node_id":"${NODE}","connection_id":"db","session_id":"s"}` }] },
    { on: { type: 'fs_list', path: '/' }, reply: [{ send: { type: 'fs_list_result', node_id: NODE, path: '/', entries: [
      { name: 'a.txt', path: '/srv/a.txt', kind: 'file', size: 6 }] } }] },
    // The file as first read; the save's answer is lost in a drop, and the node then holds it.
    { on: { type: 'fs_read_text', path: '/srv/a.txt' }, times: 1, reply: read('hello\n', 'sha-1') },
    { on: { type: 'fs_read_text', path: '/srv/a.txt' }, reply: read('saved before the drop', 'sha-2') },
    { on: 'fs_write_text', times: 1, reply: ['drop'] },
  ],
}

// Connections of a daemon that are open now.
function openConnections(daemon) {
  const open = new Set()
  for (const f of daemon.frames()) {
    if (f.kind === 'open') open.add(f.conn)
    if (f.kind === 'close') open.delete(f.conn)
  }
  return open.size
}

// The theme the app does not start with for `take` (given its name), the app's own theme again
// afterwards.
const theme = async () => ((await exec('return document.documentElement.classList.contains("dark")')) ? 'dark' : 'light')
async function inOtherTheme(route, take) {
  await click('[data-nav="settings"]')
  await until('the appearance tab', () => exec('return !!document.querySelector("[data-preset=\\"default-light\\"]")'))
  const dark = await exec('return document.documentElement.classList.contains("dark")')
  await click(`[data-preset="${dark ? 'default-light' : 'default-dark'}"]`)
  await until('the other theme', async () => (await exec('return document.documentElement.classList.contains("dark")')) !== dark)
  await click(route)
  await take(dark ? 'light' : 'dark')
  await click('[data-nav="settings"]')
  await click(`[data-preset="${dark ? 'default-dark' : 'default-light'}"]`)
  await exec('localStorage.removeItem("zuvo-theme-preset")')
}

test('an SSH connect whose answer cannot be read ends at once with its reason and a retry that sends again', async () => {
  await click('[data-nav="ssh"]')
  await until('the saved connection', async () => (await text('[data-route="ssh"]')).includes('db primary'))
  const started = Date.now()
  await click(`//tr[@data-ssh="${SSH}"]//button[@aria-label="Connect"]`)
  await until('the failure', async () => (await text('[data-testid="ssh-outcome"]')).includes('could not be read'))
  assert.ok(Date.now() - started < 10000)
  assert.match(await text('[data-testid="ssh-outcome"]'), /Could not connect to db primary: the daemon's answer could not be read/)
  await screenshot(`reconnects-ssh-unreadable-${await theme()}`)
  await click('[data-testid="ssh-retry"]')
  await app.daemon.request('connect_ssh', { after: 1 })
  await until('the failure again', async () => (await text('[data-testid="ssh-outcome"]')).includes('could not be read'))
  await inOtherTheme('[data-nav="ssh"]', async (name) => {
    await click(`//tr[@data-ssh="${SSH}"]//button[@aria-label="Connect"]`)
    await until('the failure', async () => (await text('[data-testid="ssh-outcome"]')).includes('could not be read'))
    await screenshot(`reconnects-ssh-unreadable-${name}`)
  })
})

test('a Files save whose answer a drop took settles clean after the reconnect, the node holding the text', async () => {
  const dirty = () => exec('return !!document.querySelector(".files-editor .dirty-mark")')
  await click('[data-nav="files"]')
  await click('.file-row[data-path="/srv/a.txt"] .file-name')
  await until('the file', async () => (await editorText('.files-editor')) === 'hello\n')
  await driver.typeInEditor('.files-editor', 'saved before the drop')
  await until('marked unsaved', dirty)
  const reads = app.daemon.requests('fs_read_text').length
  await click('[aria-label="Save"]')
  await until('the answer lost', async () => (await text('.files-message')).includes('was lost'))
  await screenshot(`reconnects-files-lost-${await theme()}`)
  await until('connected again', async () => (await text('#conn-status')).startsWith('lab'), 30000)
  await app.daemon.request('fs_read_text', { after: reads })
  await until('settled', async () => (await dirty()) === false && (await text('.files-message')) === 'Saved', 20000)
  assert.equal(await editorText('.files-editor'), 'saved before the drop')
  assert.equal(app.daemon.requests('fs_write_text').length, 1)
  await screenshot(`reconnects-files-settled-${await theme()}`)
  await inOtherTheme('[data-nav="files"]', async (name) => {
    await click('.file-row[data-path="/srv/a.txt"] .file-name')
    await until('the file', async () => (await editorText('.files-editor')) === 'saved before the drop')
    await screenshot(`reconnects-files-settled-${name}`)
  })
})

test('a page loaded again while the app holds its connection shows it connected, and Connect keeps one connection', async () => {
  await until('one connection', () => openConnections(app.daemon) === 1)
  // As after a crash of the web process: the app loads its start page again in the same view.
  await exec('window.__zuvoOldPage = true; location.assign(location.protocol + "//" + location.host + "/")')
  await until('the page loaded again', async () => {
    try {
      return await exec('return !window.__zuvoOldPage && document.readyState === "complete" && document.documentElement.dataset.ready === "1"')
    } catch {
      return false
    }
  }, 30000)
  await until('shown connected', async () => (await text('#conn-status')).startsWith('lab'))
  await click('[data-nav="files"]')
  await until('the folder', async () => (await exec('return !!document.querySelector(".file-row[data-path=\\"/srv/a.txt\\"]")')))
  assert.equal(await exec('return !!document.querySelector("#not-connected, #connection-overlay")'), false)
  await sleep(1000)
  assert.equal(openConnections(app.daemon), 1)
  await screenshot(`reconnects-page-reloaded-${await theme()}`)
  // Connecting again replaces the connection: the replaced socket closes.
  const auths = app.daemon.requests('auth').length
  await click('[data-nav="connect"]')
  await click('[data-profile="lab"] .connect-profile')
  await app.daemon.request('auth', { after: auths })
  // The connection view shows the terminals once the connect is done.
  await until('the connect done', async () => (await exec('return location.pathname')) === '/workspace')
  assert.match(await text('#conn-status'), /^lab/)
  await until('one connection again', () => openConnections(app.daemon) === 1, 10000)
})

test('a daemon that refuses the cluster token and then the user\'s own token: retries stop, the reason shows, the profile keeps the user\'s token', async () => {
  const dir = join(app.home, 'edge-daemon')
  mkdirSync(dir)
  const edge = await startDaemon(dir, {
    deadline_ms: 600000,
    default: [],
    ignore: [{}],
    rules: [
      { on: { type: 'auth', token: 'tok-edge' }, times: 1, reply: [{ send: { ...authOk, connection_id: 'conn-edge' } }] },
      { on: { type: 'auth', token: 'tok-edge' }, reply: [{ send: { type: 'auth_result', success: false, message: 'token revoked' } }] },
      { on: { type: 'auth', token: 'ct-edge' }, reply: [{ send: { type: 'auth_result', success: false, message: 'unknown cluster token' } }] },
      { on: 'cluster_status', reply: [{ send: status }] },
      { on: 'list_sessions', reply: [{ send: { type: 'session_list', sessions: [] } }] },
      { on: 'get_cluster_config', reply: [{ send: { type: 'cluster_config', node_id: NODE, peer_port: 9179, peers: [], has_user_secret: false,
        cluster_token: 'ct-edge', tunnel_enabled: false } }] },
    ],
  })
  try {
    await click('[data-nav="connect"]')
    await driver.connectProfile('edge', edge.address, 'tok-edge')
    const profiles = () => JSON.parse(readFileSync(findFile(app.home, 'profiles.json'), 'utf8')).find((p) => p.name === 'edge')
    await until('the cluster token kept beside the own one', () => profiles()?.cluster_token === 'ct-edge')
    assert.equal(profiles().token, 'tok-edge')
    await click('[data-nav="files"]')
    await edge.command({ drop: true })
    await until('the refusal shown', async () => (await exec('return document.querySelector("[data-testid=auth-refusal]")?.textContent ?? ""')).includes('token revoked'), 30000)
    const tried = edge.requests('auth').map((f) => f.json.token)
    assert.deepEqual(tried, ['tok-edge', 'ct-edge', 'tok-edge'])
    assert.match(await text('#not-connected h2'), /The daemon refused the sign-in/)
    await screenshot(`reconnects-refused-${await theme()}`)
    await sleep(4000)
    assert.equal(edge.requests('auth').length, 3)
    assert.equal(profiles().token, 'tok-edge')
    await inOtherTheme('[data-nav="files"]', async (name) => {
      await until('the refusal', () => exec('return !!document.querySelector("[data-testid=auth-refusal]")'))
      await screenshot(`reconnects-refused-${name}`)
    })
  } finally {
    edge.stop()
  }
})
