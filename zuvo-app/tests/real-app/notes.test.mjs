// The real desktop app in its notes vault through the fake daemon: open the notes view, create a
// note, type Markdown in the code editor and see the preview typeset the formula and highlight
// the code block, save (the daemon receives the exact write with the hash it was based on), then
// save again over a version that changed on the node and see the conflict shown, text kept;
// then hover a link to another note in the preview and see its first lines in a card, read once.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { until } from './driver.mjs'
import { connectedApp } from './connected.mjs'

const app = connectedApp('notes', () => scenario, { token: 'tok-lab-1' })
const { driver } = app
const { wd, exec, click, type, screenshot, editorText, typeInEditor } = driver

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
    { on: { type: 'read_note', path: 'welcome.md' }, reply: [{ send: { type: 'note_content', node_id: null, path: 'welcome.md',
      content: 'Start with [[monday|the Monday plan]].\n', sha256: 'sha-welcome' } }] },
    { on: { type: 'read_note', path: 'journal/monday.md' }, reply: [{ wait: 300 }, { send: { type: 'note_content', node_id: null,
      path: 'journal/monday.md', content: '---\ntags: week\n---\n# Monday\n\n- ship the notes view\n- call the bank\n', sha256: 'sha-monday' } }] },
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

test('a link to another note shows its first lines on hover, read once, and opens it on click', async () => {
  await click('.notes-conflict button.secondary') // take the stored version: nothing unsaved is left
  await until('no conflict', () => exec('return !document.querySelector(".notes-conflict")'))
  await click(`${row('welcome.md')} .note-name`)
  const link = '.note-preview a.zuvo-note[data-note="monday"]'
  await until('the link rendered', () => exec(`return document.querySelector('${link}')?.textContent === 'the Monday plan'`))
  const hover = async (selector) => {
    const el = await wd('POST', `/session/${driver.session}/element`, { using: 'css selector', value: selector })
    await wd('POST', `/session/${driver.session}/actions`, { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', duration: 0, origin: el, x: 0, y: 0 }] }] })
  }
  await hover(link)
  await until('the card', () => exec('return !!document.querySelector(".link-card")'))
  const read = await app.daemon.request('read_note', { check: (f) => f.json.path === 'journal/monday.md' })
  assert.equal(read.data, '{"type":"read_note","path":"journal/monday.md","node_id":null}')
  await until('the first lines', () => exec('return document.querySelector(".link-card .card-lines")?.textContent ?? ""'))
  assert.equal(await exec('return document.querySelector(".link-card .card-lines").textContent'), '# Monday\n- ship the notes view\n- call the bank')
  await screenshot('notes-link-card')
  await hover('.editor-bar .editor-path')
  await until('the card gone', () => exec('return !document.querySelector(".link-card")'))
  await hover(link)
  await until('the card again, from the cache', () => exec('return !!document.querySelector(".link-card .card-lines")'))
  assert.equal(app.daemon.requests('read_note').filter((f) => f.json.path === 'journal/monday.md').length, 1)
  await click(link)
  await until('the linked note open', () => exec('return document.querySelector(".editor-bar .editor-path")?.textContent === "journal/monday.md"'))
})
