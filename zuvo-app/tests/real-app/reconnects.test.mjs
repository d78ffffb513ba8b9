// The real desktop app when answers go missing and links end: an SSH connect whose answer
// cannot be read ends at once with a retry, or shows the session the node opened for it; a Files save whose answer a drop took is settled
// clean once the link is back and the file holds the text; a page loaded again while the app
// holds its connection shows it connected, with one connection on the daemon, also after
// Connect is pressed again; a daemon that refuses the cluster token and then the user's own
// token stops the retries, says why, and the profile file keeps the user's token; the terminals
// on the screen, and one just created, are claimed again after a drop and after the daemon
// started again, and a terminal another client holds says so once per burst of keys. One app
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
const unreadableConnect = { send: `{"type":"ssh_connected","node_id":"${NODE}","connection_id":"db","session_id":"s"}` }
const sshSession = { id: '5e55a0a1-0000-4000-8000-0000000005e5', name: 'db primary', mode: 'pty', working_dir: '/home/ops', node_id: NODE,
  created_at: '2026-12-01T10:00:00Z', last_active: '2026-12-01T10:00:00Z', attached_clients: 0, kind: { type: 'shell', command: 'ssh', args: ['-p', '22', 'ops@db.lan'] },
  claimed_by: 'lab', claim_id: 'conn-r', pty_cols: 80, pty_rows: 24 }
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
    // An answer of its kind that cannot be read: the connection id is no UUID. The second time
    // the node says first that it opened a session of that connection.
    { on: 'connect_ssh', times: 1, reply: [unreadableConnect] },
    { on: 'connect_ssh', times: 1, reply: [{ send: { type: 'session_created', session: sshSession } }, unreadableConnect] },
    { on: 'connect_ssh', reply: [unreadableConnect] },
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

test('an SSH connect whose answer cannot be read ends at once with its reason and a retry, which shows the session the node opened', async () => {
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
  // The one session of this connection the node holds now that it did not before is the answer.
  await until('the session found', async () => (await text('[data-testid="ssh-outcome"]')).includes('Connected to db primary'))
  assert.match(await text('[data-testid="ssh-outcome"]'), /^Connected to db primary: terminal session 5e55a0a1/)
  await screenshot(`reconnects-ssh-found-${await theme()}`)
  // Another try finds no new one: the failure and its retry again.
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
  const linkTop = 'return document.querySelector(\'[data-nav="settings"]\').getBoundingClientRect().top'
  const disconnectedTop = await exec(linkTop)
  await until('connected again', async () => (await text('#conn-status')).startsWith('lab'), 30000)
  await app.daemon.request('fs_read_text', { after: reads })
  await until('settled', async () => (await dirty()) === false && (await text('.files-message')) === 'Saved', 20000)
  assert.equal(await editorText('.files-editor'), 'saved before the drop')
  assert.equal(app.daemon.requests('fs_write_text').length, 1)
  // The sidebar's statistics are back, and the links did not move under the pointer for them.
  await until('the statistics', () => exec('return !!document.querySelector(".sidebar .stats")'))
  assert.equal(await exec(linkTop), disconnectedTop)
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

test('terminals are claimed again after a drop and a daemon restart, a new one included; a held one says so once per burst', async () => {
  const OLD = '5e55a0a1-0000-4000-8000-0000000000c1'
  const NEW = '5e55a0a1-0000-4000-8000-0000000000c2'
  const session = (id, name, claim) => ({ id, name, mode: 'pty', working_dir: '/srv', node_id: NODE, created_at: '2026-12-01T10:00:00Z',
    last_active: '2026-12-01T10:00:00Z', attached_clients: 0, kind: { type: 'shell', command: 'bash', args: null }, claimed_by: claim ? 'claims' : null, claim_id: claim,
    pty_cols: 80, pty_rows: 24 })
  const auth = (id) => ({ ...authOk, connection_id: id })
  const claimed = (id) => ({ send: `{"type":"session_claimed","session_id":"{{session_id}}","claimed_by":"claims","claim_id":"${id}"}` })
  const history = { send: '{"type":"session_history","session_id":"{{session_id}}","last_seq":0,"lines":["$ "],"more":false}' }
  const common = [
    { on: 'cluster_status', reply: [{ send: status }] },
    { on: 'get_session_history', reply: [history] },
    { on: 'resize_pty', reply: [{ send: '{"type":"pty_resize_result","session_id":"{{session_id}}","request_id":"{{request_id}}","status":"applied"}' }] },
  ]
  const dir = join(app.home, 'claims-daemon')
  mkdirSync(dir)
  // The lists come by push: the first link's before the new terminal, the second's after the drop.
  let daemon = await startDaemon(dir, { deadline_ms: 600000, default: [], ignore: [{}], rules: [
    { on: 'auth', times: 1, reply: [{ send: auth('conn-c1') }] },
    { on: 'auth', reply: [{ send: auth('conn-c2') }] },
    ...common,
    // The node makes the session; the link drops right after it said so.
    { on: 'new_session', reply: [{ send: { type: 'session_created', session: session(NEW, 'scratch', 'conn-c1') } }, { wait: 300 }, 'drop'] },
    { on: 'claim_session', reply: [claimed('conn-c2')] },
  ] })
  const claims = (d, conn) => d.requests('claim_session').filter((f) => f.conn === conn).map((f) => [f.json.session_id, f.json.force])
  const bar = () => exec(`return document.querySelector('.terminal-panel[data-session="${NEW}"] .terminal-bar')?.textContent ?? null`)
  const typesInto = async (d) => {
    const before = d.requests('send_pty_input').length
    await click(`.terminal-panel[data-session="${NEW}"] .xterm-screen`)
    await driver.keys('x')
    await d.request('send_pty_input', { after: before, check: (f) => f.json.session_id === NEW && f.json.data === 'x' })
  }
  try {
    await click('[data-nav="connect"]')
    await driver.connectProfile('claims', daemon.address, 'tok-c')
    await daemon.command({ push: { type: 'session_list', sessions: [session(OLD, 'old', 'conn-c1')] } })
    await click('[data-nav="workspace"]')
    await click('.ws-new')
    await daemon.request('new_session')
    await until('the second link', () => daemon.requests('auth').length === 2, 30000)
    await until('connected again', async () => (await text('#conn-status')).startsWith('claims'), 30000)
    // The node still names the first link as the holder of both.
    await daemon.command({ push: { type: 'session_list', sessions: [session(OLD, 'old', 'conn-c1'), session(NEW, 'scratch', 'conn-c1')] } })
    await until('the new terminal claimed again', () => claims(daemon, 2).length > 0)
    await until('no read-only bar', async () => (await bar()) === null)
    // Only the terminal on the screen, which this client made, is claimed; the other stays as it is.
    assert.deepEqual(claims(daemon, 2), [[NEW, false]])
    assert.ok(daemon.requests('claim_session').at(-1).json.reclaim_connection_ids.includes('conn-c1'))
    await typesInto(daemon)
    await screenshot(`reconnects-claims-after-drop-${await theme()}`)

    // The daemon starts again on its address; the claims it held are gone.
    const port = daemon.port
    daemon.stop()
    const again = join(app.home, 'claims-daemon-2')
    mkdirSync(again)
    daemon = await startDaemon(again, { deadline_ms: 600000, default: [], ignore: [{}], rules: [
      { on: 'auth', reply: [{ send: auth('conn-c3') }] },
      ...common,
      { on: 'list_sessions', reply: [{ send: { type: 'session_list', sessions: [session(OLD, 'old', null), session(NEW, 'scratch', null)] } }] },
      { on: 'claim_session', reply: [claimed('conn-c3')] },
    ] }, undefined, { port })
    await until('connected to the daemon started again', async () => daemon.requests('auth').length === 1 &&
      (await text('#conn-status')).startsWith('claims'), 60000)
    await until('claimed after the restart', () => claims(daemon, 1).length > 0, 20000)
    await until('no read-only bar', async () => (await bar()) === null)
    assert.deepEqual(claims(daemon, 1), [[NEW, false]])
    await typesInto(daemon)
    await screenshot(`reconnects-claims-after-restart-${await theme()}`)

    // Another client takes it: the bar names it, and a burst of keys gives one notice.
    await daemon.command({ push: { type: 'session_claimed', session_id: NEW, claimed_by: 'laptop', claim_id: 'conn-other' } })
    await until('the bar', async () => (await bar())?.includes('In use by laptop - read-only'))
    const sent = daemon.requests('send_pty_input').length
    for (const k of 'ls -la') await driver.keys(k)
    await sleep(300)
    const notices = () => exec('return [...document.querySelectorAll("#toasts .toast-text")].map((t) => t.textContent)')
    assert.deepEqual((await notices()).filter((t) => t.includes('read-only')), ['This terminal is read-only; another client holds the session claim'])
    assert.equal(daemon.requests('send_pty_input').length, sent)
    // A click does not take it from the other client.
    await click(`.terminal-panel[data-session="${NEW}"] .xterm-screen`)
    await sleep(500)
    assert.deepEqual(claims(daemon, 1), [[NEW, false]])
    await screenshot(`reconnects-claims-held-${await theme()}`)
    // Nobody holds it: the notice says so and offers the claim, which a click takes.
    await exec('document.querySelectorAll("#toasts .toast-close").forEach((b) => b.click())')
    await daemon.command({ push: { type: 'session_claimed', session_id: NEW, claimed_by: null, claim_id: null } })
    await until('the unclaimed bar', async () => (await bar())?.includes('Session unclaimed - read-only'))
    // The next burst, in the terminal that still has the focus.
    await sleep(2100)
    await driver.keys('q')
    await until('the unclaimed notice', async () => (await notices()).includes('This terminal is read-only; nobody holds the session claim'))
    assert.equal(await exec('return [...document.querySelectorAll("#toasts .toast")].find((t) => t.textContent.includes("nobody holds"))?.querySelector(".toast-action")?.textContent ?? null'), 'Claim')
    await screenshot(`reconnects-claims-unclaimed-${await theme()}`)
    await click(`.terminal-panel[data-session="${NEW}"] .xterm-screen`)
    await until('claimed by the click', () => claims(daemon, 1).length === 2)
    await until('no read-only bar', async () => (await bar()) === null)
  } finally {
    // The app leaves this connection before its daemon goes, so that the next case does not
    // start beside a reconnect to it.
    await click('[data-nav="connect"]').catch(() => {})
    await click('#connect-status [data-action="disconnect"]').catch(() => {})
    await until('disconnected', async () => !(await text('#conn-status')).startsWith('claims'), 10000).catch(() => {})
    daemon.stop()
  }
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
