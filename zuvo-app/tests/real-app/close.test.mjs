// The real desktop app asked to close, as a window manager's close button asks, with unsaved
// text in the Files view: the app asks whether to save it; Cancel keeps the window and the
// text; the text is kept over a restart of the app (one that ends without asking, as a crash
// or a stop signal ends it) and offered back on the next start; Save at the next close saves it
// on the node and the window closes; a page that does not answer the question does not keep
// the window open. Several app starts on one home folder and one fake daemon.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { mkdirSync, mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { appEnv, createDriver, removeHome, until } from './driver.mjs'
import { startDaemon } from './daemon.mjs'

const NODE = '5e55a0a1-0000-4000-8000-0000000000c1'
const scenario = {
  deadline_ms: 600000,
  default: [],
  ignore: [{}],
  rules: [
    { on: 'auth', reply: [{ send: { type: 'auth_result', success: true, daemon_version: '1.15.3', platform: 'linux-x64',
      node_name: 'lab-node', connection_id: 'conn-c' } }] },
    { on: 'list_sessions', reply: [{ send: { type: 'session_list', sessions: [] } }] },
    { on: { type: 'fs_list', path: '/' }, reply: [{ send: { type: 'fs_list_result', node_id: NODE, path: '/', entries: [
      { name: 'notes.txt', path: '/srv/notes.txt', kind: 'file', size: 6 }] } }] },
    { on: { type: 'fs_read_text', path: '/srv/notes.txt' }, reply: [{ send: {
      type: 'fs_text_content', node_id: NODE, path: '/srv/notes.txt', content: 'hello\n', sha256: 'sha-notes' } }] },
    { on: 'fs_write_text', reply: [{ send: `{"type":"fs_saved","node_id":"${NODE}","path":"{{path}}","sha256":"sha-saved"}` }] },
  ],
}

const home = mkdtempSync(join(tmpdir(), 'zuvo-app-close-test-'))
let daemon = null
before(async () => {
  mkdirSync(join(home, 'daemon'))
  daemon = await startDaemon(join(home, 'daemon'), scenario)
})
after(() => {
  daemon?.stop()
  removeHome(home)
})

// One start of the app on the test's home folder.
async function start() {
  const driver = createDriver({ env: appEnv(home), artifacts: process.env.ZUVO_ARTIFACTS })
  await driver.open(process.env.ZUVO_APP_BIN, [])
  return driver
}
// The window's close request, sent by another program as a window manager sends it.
function requestClose() {
  const helper = join(dirname(process.env.ZUVO_APP_BIN), 'zuvo-app-x-helper')
  assert.equal(spawnSync(helper, ['close-window', 'Zuvo'], { stdio: 'inherit' }).status, 0)
}
async function ended(driver) {
  await until('the app ended', async () => {
    try {
      await driver.exec('return 1')
      return false
    } catch {
      return true
    }
  }, 20000)
  await driver.close()
}
const questions = async (driver) => (await driver.invoke('plugin:test|dialogs_shown'))[1].filter((d) => d.kind === 'question')
const editorShows = (driver) => driver.editorText('.files-editor')

test('a close with unsaved Files text asks first; the text is kept over a restart and saved at the next close', async () => {
  let d = await start()
  await d.connectProfile('lab', daemon.address, 'tok')
  await d.click('[data-nav="files"]')
  await d.click('.file-row[data-path="/srv/notes.txt"] .file-name')
  await until('the file in the editor', async () => (await editorShows(d)) === 'hello\n')
  await d.typeInEditor('.files-editor', 'kept over a restart')
  await until('marked unsaved', () => d.exec('return !!document.querySelector(".files-editor .dirty-mark")'))

  // Cancel: the window stays, with the text.
  await d.invoke('plugin:test|answer_dialogs', { answers: [null] })
  requestClose()
  const [asked] = await until('the question', async () => {
    const q = await questions(d)
    return q.length ? q : null
  })
  assert.equal(asked.title, 'Unsaved changes')
  assert.equal(asked.message, 'Save your changes to notes.txt before closing?')
  assert.deepEqual(asked.choices, ['discard', 'save'])
  assert.equal(await editorShows(d), 'kept over a restart')
  assert.equal(daemon.requests('fs_write_text').length, 0)
  await d.screenshot('close-cancelled')
  // Ended without a question, as a crash ends it.
  await d.close()

  d = await start()
  await until('the text offered back', () => d.exec('return [...document.querySelectorAll(".toast")].some((t) => t.textContent.includes("Unsaved text of notes.txt was kept"))'))
  await d.screenshot('close-draft-offered')
  await d.click('[data-nav="connect"]')
  await d.click('[data-profile="lab"] .connect-profile')
  await until('connected', async () => (await d.text('#conn-status')).startsWith('lab'))
  await d.click('[data-nav="files"]')
  await until('the text back', async () => (await editorShows(d)) === 'kept over a restart', 20000)

  // Save: written on the node, on the version it was typed over; then the window closes.
  await d.invoke('plugin:test|answer_dialogs', { answers: ['save'] })
  requestClose()
  const write = await daemon.request('fs_write_text')
  assert.deepEqual([write.json.path, write.json.content, write.json.base_sha256], ['/srv/notes.txt', 'kept over a restart', 'sha-notes'])
  await ended(d)

  // Nothing left to offer; and a page that does not answer does not keep the window open.
  d = await start()
  assert.deepEqual(await d.exec('return Object.keys(localStorage).filter((k) => k.startsWith("zuvo:draft:"))'), [])
  await d.exec('window.__zuvoUnsaved = () => new Promise(() => {})')
  requestClose()
  await ended(d)
})
