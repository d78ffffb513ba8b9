// The real desktop app in its notes vault through the fake daemon: open the notes view, create a
// note, type Markdown in the code editor and see the preview typeset the formula and highlight
// the code block, save (the daemon receives the exact write with the hash it was based on), then
// save again over a version that changed on the node and see the conflict shown, text kept.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { until } from './driver.mjs'
import { connectedApp } from './connected.mjs'

const app = connectedApp('notes', () => scenario, { token: 'tok-lab-1' })
const { driver } = app
const { exec, click, type, screenshot, editorText, typeInEditor } = driver

const authOk = { type: 'auth_result', success: true, daemon_version: '1.15.3', platform: 'linux-x64',
  node_name: 'lab-node', connection_id: 'conn-n' }
const entry = (path, kind = 'file') => ({ name: path.split('/').pop(), path, kind, size: 0 })
const listing = (entries) => ({ type: 'note_list', node_id: null, vault_dir: '/home/lab/notes', entries })
const BEFORE = [entry('journal', 'dir'), entry('journal/monday.md'), entry('welcome.md')]

const scenario = {
  deadline_ms: 600000,
  default: [],
  ignore: [{}],
  rules: [
    { on: 'auth', reply: [{ send: authOk }] },
    { on: 'list_sessions', reply: [{ send: { type: 'session_list', sessions: [] } }] },
    // The vault holds the new note once it was created.
    { on: 'list_notes', times: 1, reply: [{ send: listing(BEFORE) }] },
    { on: 'list_notes', reply: [{ send: listing([...BEFORE, entry('ideas.md')]) }] },
    { on: 'create_note', reply: [{ send: '{"type":"note_action_result","node_id":null,"request_id":"{{request_id}}","path":"{{path}}"}' }] },
    { on: { type: 'read_note', path: 'ideas.md' }, reply: [{ send: { type: 'note_content', node_id: null, path: 'ideas.md',
      content: '', sha256: 'sha-empty' } }] },
    { on: { type: 'write_note', base_sha256: 'sha-empty' }, reply: [{ send: { type: 'note_saved', node_id: null,
      path: 'ideas.md', sha256: 'sha-first' } }] },
    // Someone else saved the note meanwhile: the next write based on the first version conflicts.
    { on: { type: 'write_note', base_sha256: 'sha-first' }, reply: [{ send: { type: 'note_write_conflict', node_id: null,
      path: 'ideas.md', current_sha256: 'sha-theirs' } }] },
  ],
}

const row = (path) => `.note-row[data-path="${path}"]`
const TYPED = 'Euler: $e^{i\\pi} + 1 = 0$\n\n```js\nconst answer = 42\n```\n'

test('a new note is typed, previewed, saved with its base hash, and a conflicting save is shown', async () => {
  await click('[data-nav="notes"]')
  await until('the vault listed', () => exec(`return !!document.querySelector('${row('welcome.md')}')`))
  assert.deepEqual(app.daemon.requests('list_notes').map((f) => f.data), ['{"type":"list_notes","node_id":null}'])

  await click('.notes-bar [aria-label="New note"]')
  await type('.note-name-input', 'ideas.md')
  await click('.note-name-dialog button[type="submit"]')
  const created = await app.daemon.request('create_note')
  assert.equal(created.json.path, 'ideas.md')
  assert.match(created.json.request_id, /^[0-9a-f-]{36}$/)
  await until('the new note in the tree', () => exec(`return !!document.querySelector('${row('ideas.md')}')`))
  const read = await app.daemon.request('read_note')
  assert.equal(read.data, '{"type":"read_note","path":"ideas.md","node_id":null}')
  await until('the editor ready', async () => (await editorText('.notes-main')) === '')

  await typeInEditor('.notes-main', TYPED)
  await until('the text in the editor', async () => (await editorText('.notes-main')) === TYPED)
  await until('the formula typeset', () => exec('return !!document.querySelector(".note-preview .zuvo-math .katex")'))
  await until('the code block highlighted', () =>
    exec('return !!document.querySelector(".note-preview code[data-lang=\\"js\\"][data-highlighted] .hljs-number")'))
  assert.equal(await exec('return document.querySelector(".notes-tab.active .dirty") !== null'), true)
  await screenshot('notes-preview')

  await click('.editor-bar [aria-label="Save the note"]')
  const write = await app.daemon.request('write_note')
  assert.equal(write.data, JSON.stringify({ type: 'write_note', path: 'ideas.md', content: TYPED,
    base_sha256: 'sha-empty', node_id: null }))
  await until('saved', () => exec('return document.querySelector(".notes-tab.active .dirty") === null'))

  await typeInEditor('.notes-main', 'Rewritten while someone else edited it\n')
  await click('.editor-bar [aria-label="Save the note"]')
  const second = await app.daemon.request('write_note', { after: 1 })
  assert.equal(second.json.base_sha256, 'sha-first')
  await until('the conflict shown', () => exec('return document.querySelector(".notes-conflict")?.textContent ?? ""'))
  assert.match(await exec('return document.querySelector(".notes-conflict").textContent'), /changed on the node/)
  assert.equal(await editorText('.notes-main'), 'Rewritten while someone else edited it\n')
  assert.equal(app.daemon.requests('write_note').length, 2)
  await until('the preview of the kept text', () =>
    exec('return document.querySelector(".note-preview")?.textContent.includes("Rewritten while") ?? false'))
  await screenshot('notes-conflict')
})
