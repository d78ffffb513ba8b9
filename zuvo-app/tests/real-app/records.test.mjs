// The records a user keeps on the cluster, in the real app against the fake daemon: an SSH
// connection saved with a password and connected (the request exact; the password afterwards
// nowhere in the app's log or the page's storage), an agent document made for a project and
// applied on two nodes (each node's outcome shown, a failing one included; its text rendered
// sanitised), and the OpenRouter key set from the settings view.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readFileSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import { until } from './driver.mjs'
import { EDGE, LAB, connectedApp, labCluster } from './connected.mjs'

const app = connectedApp('records', () => scenario)
const { driver, home } = app
const { exec, text, click, type, screenshot } = driver

const PROJECT = '7a5c0000-0000-4000-8000-0000000000e5'
const SESSION = '7a5c0000-0000-4000-8000-0000000000f6'
const PASSWORD = 'pw-Real-App-Secret-9'
const API_KEY = 'sk-or-v1-RealAppKey-77'
const DOC_TEXT = '# Build rules\n\nUse **make**.\n\n<img src=x onerror="document.title=\'owned\'">'
const { authOk, clusterStatus } = labCluster('conn-r')

const scenario = {
  deadline_ms: 300000,
  default: [],
  ignore: [{}],
  rules: [
    { on: 'auth', reply: [{ send: authOk }, { send: clusterStatus }] },
    { on: 'list_ssh_connections', reply: [{ send: { type: 'ssh_connections', node_id: LAB, connections: [] } }], times: 1 },
    { on: 'list_ssh_credentials', reply: [{ send: { type: 'ssh_credentials', node_id: LAB, credentials: [] } }] },
    { on: 'list_agent_docs', reply: [{ send: { type: 'agent_docs', docs: [] } }], times: 1 },
    { on: 'list_agent_assets', reply: [{ send: { type: 'agent_assets', assets: [] } }] },
    { on: 'list_projects', reply: [{ send: { type: 'project_list', projects: [{ id: PROJECT, name: 'lab-site', working_dir: '/srv/p', created_at: '2026-12-17T10:00:00Z' }] } }] },
    { on: 'get_open_router_settings', reply: [{ send: { type: 'open_router_settings', settings: { api_key_set: false } } }] },
  ],
}

const push = async (message) => assert.match(await app.daemon.command({ push: message }), /^DONE \d+$/)

// Everything the app wrote to its log files so far.
function appLog() {
  const dir = join(home, 'data', 'zuvo')
  if (!existsSync(dir)) return ''
  return readdirSync(dir).filter((f) => f.startsWith('zuvo-app.log')).map((f) => readFileSync(join(dir, f), 'utf8')).join('\n')
}
const pageStorage = () => exec('return JSON.stringify(Object.assign({}, localStorage)) + JSON.stringify(Object.assign({}, sessionStorage))')

test('an SSH connection saved with a password connects, and the password stays out of the log and the storage', async () => {
  await click('[data-nav="ssh"]')
  await app.daemon.request('list_ssh_connections')
  await until('the empty list', async () => (await text('[data-route="ssh"]')).includes('No saved SSH connections.'))
  await click('//button[text()="New connection"]')
  await type('.ssh-form input[name="name"]', 'build box')
  await type('.ssh-form input[name="host"]', 'build.lan')
  await type('.ssh-form input[name="port"]', '2222')
  await type('.ssh-form input[name="username"]', 'dev')
  await type('.ssh-form input[name="password"]', PASSWORD)
  await screenshot('ssh-new-connection')
  await click('//form[contains(@class,"ssh-form")]//button[text()="Save"]')
  const save = await app.daemon.request('save_ssh_connection')
  const c = save.json.connection
  assert.match(c.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$/)
  // Byte for byte: key order, the record's defaults, the password beside the record, the
  // absent secrets left out.
  assert.equal(save.data, JSON.stringify({
    type: 'save_ssh_connection',
    connection: { id: c.id, node_id: null, name: 'build box', host: 'build.lan', port: 2222, username: 'dev',
      auth: { method: 'password', password_set: true }, extra_args: [], created_at: c.created_at, updated_at: c.updated_at },
    password: PASSWORD, node_id: null,
  }))
  await push({ type: 'ssh_connection_saved', node_id: LAB, connection: c })
  await until('the saved row', async () => (await text(`tr[data-ssh="${c.id}"]`)).includes('dev@build.lan:2222'))
  assert.match(await text(`tr[data-ssh="${c.id}"]`), /Password \(set\)/)

  await click(`//tr[@data-ssh="${c.id}"]//button[@aria-label="Connect"]`)
  const connect = await app.daemon.request('connect_ssh')
  assert.equal(connect.data, `{"type":"connect_ssh","id":"${c.id}","node_id":null}`)
  await push({ type: 'ssh_connected', node_id: LAB, connection_id: c.id, session_id: SESSION })
  await until('connected', async () => (await text('[data-testid="ssh-outcome"]')).startsWith('Connected to build box: terminal session 7a5c0000'))
  await screenshot('ssh-connected')

  assert.ok(!appLog().includes(PASSWORD), 'the password is in the app log')
  assert.ok(appLog().length > 0, 'the app log was written')
  const stored = await pageStorage()
  assert.ok(stored.includes('build.lan'), 'the list is cached')
  assert.ok(!stored.includes(PASSWORD), 'the password is in the page storage')
})

test('an agent document made for a project is applied on two nodes, each node reporting its own outcome', async () => {
  await click('[data-nav="agent-docs"]')
  await app.daemon.request('list_agent_docs')
  await until('the empty list', async () => (await text('[data-route="agent-docs"]')).includes('No agent documents.'))
  // The cluster's status names the peer the document is applied to as well.
  await push(clusterStatus)
  await click('input[name="node-' + EDGE + '"]')
  await click('//button[text()="New document"]')
  // The project is chosen by its name.
  await until('the projects offered', () => exec(`return [...document.querySelectorAll('.doc-form select[name="projectId"] option')].some((o) => o.textContent === 'lab-site')`))
  await exec(`const s = document.querySelector('.doc-form select[name="projectId"]'); s.value = '${PROJECT}'; s.dispatchEvent(new Event('change'))`)
  // Typed keys lose the line breaks: the text goes in as the field's value.
  await exec('const t = document.querySelector(\'.doc-form textarea[name="content-0"]\'); t.value = arguments[0]; t.dispatchEvent(new Event("input"))', [DOC_TEXT])
  await click('//form[contains(@class,"doc-form")]//button[text()="Save"]')
  const save = (await app.daemon.request('save_agent_doc')).json
  const doc = save.doc
  assert.deepEqual(doc.scope, { kind: 'project', project_id: PROJECT })
  assert.deepEqual(doc.targets, [{ key: 'claude', rel_path: 'CLAUDE.md', content: DOC_TEXT, enabled: true }])
  await push({ type: 'agent_doc_saved', doc })
  const card = `article[data-doc="${doc.id}"]`
  await until('the document', async () => (await text(card)).includes('Build rules'))
  assert.equal(await text(`${card} .badge`), 'Project lab-site')
  // Rendered as Markdown, sanitised: the emphasis is there, the handler is not.
  assert.equal(await exec(`return document.querySelector('${card} strong')?.textContent`), 'make')
  assert.equal(await exec(`return document.querySelectorAll('${card} [onerror]').length`), 0)
  assert.notEqual(await exec('return document.title'), 'owned')

  await click(`//article[@data-doc="${doc.id}"]//button[@aria-label="Apply"]`)
  const first = await app.daemon.request('apply_agent_doc')
  assert.equal(first.data, `{"type":"apply_agent_doc","doc_id":"${doc.id}","node_id":null}`)
  await push({ type: 'agent_doc_applied', node_id: LAB, doc_id: doc.id,
    results: [{ key: 'claude', rel_path: 'CLAUDE.md', abs_path: '/srv/p/CLAUDE.md', written: true }] })
  const second = await app.daemon.request('apply_agent_doc', { after: 1 })
  assert.equal(second.data, `{"type":"apply_agent_doc","doc_id":"${doc.id}","node_id":"${EDGE}"}`)
  await push({ type: 'agent_doc_error', message: 'CLAUDE.md: permission denied' })
  await until('both outcomes', async () => (await exec(`return document.querySelectorAll('${card} [data-testid="apply-results"] li').length`)) === 2)
  assert.equal(await text(`${card} li[data-node="connected"]`), 'lab-node (connected): CLAUDE.md: written')
  assert.equal(await text(`${card} li[data-node="${EDGE}"]`), 'edge-node: CLAUDE.md: permission denied')
  await screenshot('agent-doc-applied')
})

test('the OpenRouter key is set from the settings view and comes back only as "set"', async () => {
  await click('[data-nav="settings"]')
  await until('the appearance tab', async () => (await exec('return new URL(location.href).searchParams.get("tab")')) === null &&
    (await text('[data-testid="openrouter-state"]')) === 'No API key is set on this node.')
  await type('input[name="apiKey"]', API_KEY)
  await click('//button[text()="Save key"]')
  const set = await app.daemon.request('set_open_router_settings')
  assert.equal(set.data, `{"type":"set_open_router_settings","api_key":"${API_KEY}"}`)
  await push({ type: 'open_router_settings', settings: { api_key_set: true, api_key_source: 'config' } })
  await until('the key set', async () => (await text('[data-testid="openrouter-state"]')) === 'An API key is set.')
  assert.equal(await exec('return document.querySelector(\'input[name="apiKey"]\').value'), '')
  await click('[data-tab="updates"]')
  await until('the updates tab', async () => (await exec('return new URL(location.href).searchParams.get("tab")')) === 'updates')
  await click('[data-tab="appearance"]')
  await until('back on appearance', async () => (await text('[data-testid="openrouter-state"]')) === 'An API key is set.')
  await screenshot('settings-openrouter-key')
  assert.ok(!appLog().includes(API_KEY), 'the key is in the app log')
  assert.ok(!(await pageStorage()).includes(API_KEY), 'the key is in the page storage')
})
