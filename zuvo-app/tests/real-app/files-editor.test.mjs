// The real desktop app's Files view editing a node's files through the fake daemon: an edited
// file is marked unsaved and the app asks "Discard unsaved changes?" before another file, the
// close button or another view drops it; the page is loaded again as after a crash of its web
// process, and the unsaved text is back (and saved based on the version it was typed over);
// a 12 MB log opens in the code editor, which keeps only the lines in view in the page; a PNG
// shows as a preview instead of the daemon's decoding error. One app start and one daemon
// shared by the cases, which run in order.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { until } from './driver.mjs'
import { connectedApp } from './connected.mjs'

const app = connectedApp('files-editor', () => scenario, { token: 'tok-lab-1' })
const { driver } = app
const { exec, text, click, keys, screenshot, editorText } = driver

const NODE = '5e55a0a1-0000-4000-8000-0000000000e1'
const authOk = { type: 'auth_result', success: true, daemon_version: '1.15.3', platform: 'linux-x64',
  node_name: 'lab-node', connection_id: 'conn-e' }
// Kept drafts wait for the connection's cluster to be known.
const clusterStatus = { type: 'cluster_status', cluster: { node_id: NODE, display_name: 'lab-node', peers: [] } }
const entry = (path, kind, size = 0) => ({ name: path.split('/').pop(), path, kind, size })
const textOf = (path, content, sha256) => ({ on: { type: 'fs_read_text', path }, reply: [{ send: {
  type: 'fs_text_content', node_id: NODE, path, content, sha256 } }] })
// A 12 MB log of numbered lines.
const LINES = 200000
const BIG = Array.from({ length: LINES }, (_, i) => `2026-12-19T10:00:00Z worker[${i}] handled request ${i} in 12 ms - ok`).join('\n')
// A 2 × 2 red PNG.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg=='

const scenario = {
  deadline_ms: 600000,
  default: [],
  ignore: [{}],
  rules: [
    { on: 'auth', reply: [{ send: authOk }, { send: clusterStatus }] },
    { on: 'cluster_status', reply: [{ send: clusterStatus }] },
    { on: 'list_sessions', reply: [{ send: { type: 'session_list', sessions: [] } }] },
    { on: { type: 'fs_list', path: '/' }, reply: [{ send: { type: 'fs_list_result', node_id: NODE, path: '/', entries: [
      entry('/srv/notes.txt', 'file', 6), entry('/srv/other.txt', 'file', 6), entry('/srv/big.log', 'file', BIG.length),
      entry('/srv/pic.png', 'file', 75)] } }] },
    textOf('/srv/notes.txt', 'hello\n', 'sha-notes'),
    textOf('/srv/other.txt', 'other\n', 'sha-other'),
    textOf('/srv/big.log', BIG, 'sha-big'),
    { on: { type: 'fs_read_text', path: '/srv/pic.png' }, reply: [{ send: { type: 'fs_error', node_id: NODE, path: '/srv/pic.png',
      message: 'stream did not contain valid UTF-8' } }] },
    { on: { type: 'fs_read_binary', path: '/srv/pic.png' }, reply: [{ send: { type: 'fs_binary_content', node_id: NODE,
      path: '/srv/pic.png', data: PNG, mime: 'image/png', sha256: 'sha-png' } }] },
    { on: 'fs_write_text', reply: [{ send: `{"type":"fs_saved","node_id":"${NODE}","path":"{{path}}","sha256":"sha-saved"}` }] },
  ],
}

const row = (path) => `.file-row[data-path="${path}"] .file-name`
const editing = () => exec('return document.querySelector(".files-editor .editor-path")?.firstChild?.textContent ?? null')
const dirty = () => exec('return !!document.querySelector(".files-editor .dirty-mark")')
const question = () => exec('return document.querySelector("#confirm-dialog")?.textContent ?? null')
// Answers the app's question, after checking it is the one about unsaved text.
async function answer(which) {
  await until('the question', async () => (await question())?.includes('Discard unsaved changes?'))
  await click(`#confirm-dialog [data-answer="${which}"]`)
  await until('the question answered', async () => (await question()) === null)
}

test('an edited file is marked unsaved, and another file, the close button or another view asks before dropping it', async () => {
  await click('[data-nav="files"]')
  await click(row('/srv/notes.txt'))
  await until('the file in the editor', async () => (await editorText('.files-editor')) === 'hello\n')
  assert.equal(await dirty(), false)
  await driver.typeInEditor('.files-editor', 'my edit')
  await until('marked unsaved', dirty)
  await screenshot('files-editor-dirty')

  await click(row('/srv/other.txt'))
  await answer('cancel')
  await click('[aria-label="Close the editor"]')
  await answer('cancel')
  await click('[data-nav="settings"]')
  await answer('cancel')
  assert.equal(await exec('return location.pathname'), '/files')
  assert.equal(await editing(), '/srv/notes.txt')
  assert.equal(await editorText('.files-editor'), 'my edit')
  assert.equal(app.daemon.requests('fs_read_text').filter((f) => f.json.path === '/srv/other.txt').length, 0)
  // Saying yes opens the other file.
  await click(row('/srv/other.txt'))
  await answer('confirm')
  await until('the other file', async () => (await editorText('.files-editor')) === 'other\n')
  assert.equal(await dirty(), false)
})

// When the page's web process dies the app loads its start page again in the same view; a kill
// of that process ends the driver's session with it, so the test loads the start page the same
// way from the page and checks what the new page finds.
test('unsaved text is back after the app loaded the page again', async () => {
  await driver.typeInEditor('.files-editor', 'typed before the crash')
  await until('marked unsaved', dirty)
  // The draft is written after a quiet moment.
  await new Promise((resolve) => setTimeout(resolve, 800))
  await exec('window.__zuvoOldPage = true; location.assign(location.protocol + "//" + location.host + "/")')
  await until('the page loaded again', async () => {
    try {
      return await exec('return !window.__zuvoOldPage && document.readyState === "complete" && document.documentElement.dataset.ready === "1"')
    } catch {
      return false
    }
  }, 30000)
  // The new page takes the link the app still holds.
  await screenshot('files-editor-reloaded')
  await until('connected', async () => (await text('#conn-status')).startsWith('lab'))
  await click('[data-nav="files"]')
  await until('the text back', async () => (await editorText('.files-editor')) === 'typed before the crash', 20000)
  assert.equal(await editing(), '/srv/other.txt')
  assert.equal(await dirty(), true)
  assert.match(await text('.files-restored'), /Unsaved changes from before the page was reloaded are back/)
  await screenshot('files-editor-restored')
  await click('[aria-label="Save"]')
  const write = await app.daemon.request('fs_write_text')
  assert.equal(write.json.content, 'typed before the crash')
  assert.equal(write.json.base_sha256, 'sha-other')
  await until('saved', async () => (await dirty()) === false)
})

test('a 12 MB log opens in the code editor, keeps only the lines in view in the page and takes keys', async () => {
  await click(row('/srv/big.log'))
  await until('the log in the editor', () => exec('return document.querySelector(".files-editor .cm-line")?.textContent?.startsWith("2026-12-19T10:00:00Z worker[0]") ?? false'), 30000)
  const drawn = await exec('return document.querySelectorAll(".files-editor .cm-line").length')
  assert.ok(drawn > 5 && drawn < 2000, `${drawn} lines in the page`)
  await click('.files-editor .cm-content .cm-line')
  await keys('\uE011') // Home
  await keys('#')
  await until('marked unsaved', dirty)
  await until('the key typed', () => exec('return document.querySelector(".files-editor .cm-line").textContent.startsWith("#2026")'))
  await screenshot('files-editor-large')
  await click('[aria-label="Close the editor"]')
  await answer('confirm')
  await until('the editor closed', async () => (await editing()) === null)
})

test('a PNG shows as a preview, not as the daemon\'s decoding error', async () => {
  await click(row('/srv/pic.png'))
  await until('the preview', () => exec('const i = document.querySelector(".files-editor [data-testid=binary-file] img"); return !!i && i.complete && i.naturalWidth === 2'), 20000)
  assert.equal(await exec('return document.querySelector(".files-message")?.textContent ?? null'), null)
  assert.equal(await dirty(), false)
  await screenshot('files-editor-binary')
})
