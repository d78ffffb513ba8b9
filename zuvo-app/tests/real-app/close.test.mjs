// The real desktop app asked to close, as a window manager's close button asks, with unsaved
// text in the Files view: the app asks whether to save it; Cancel keeps the window and the
// text; the text is kept over a restart of the app (one that ends without asking, as a crash
// or a stop signal ends it); a connection to another cluster is neither offered it nor sent
// anything of it; its own connection is offered it back; Save at the next close saves it on
// the node and the window closes; a page that does not answer the question does not keep the
// window open. Several app starts on one home folder, the fake daemon of the cluster and one of
// another cluster.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { mkdirSync, mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { appEnv, createDriver, removeHome, until } from './driver.mjs'
import { startDaemon } from './daemon.mjs'

const NODE = '5e55a0a1-0000-4000-8000-0000000000c1'
const OTHER = '0b5e0000-0000-4000-8000-0000000000f9'
const CHAT = { id: 'c105e000-0000-4000-8000-000000000001', title: 'Release plan', provider: 'claude', model: null, permission_mode: null, mcp_servers: null, workspace_kind: 'dedicated',
  workspace_dir: '/home/lab/zuvo-chats/release-plan', attachments: [], is_working: false, created_at: '2026-12-17T10:00:00Z',
  updated_at: '2026-12-17T10:00:00Z' }
const status = (node, name) => ({ type: 'cluster_status', cluster: { node_id: node, display_name: name, peers: [] } })
const scenario = {
  deadline_ms: 600000,
  default: [],
  ignore: [{}],
  rules: [
    { on: 'auth', reply: [{ send: { type: 'auth_result', success: true, daemon_version: '1.15.3', platform: 'linux-x64',
      node_name: 'lab-node', connection_id: 'conn-c' } }, { send: status(NODE, 'lab-node') }] },
    { on: 'cluster_status', reply: [{ send: status(NODE, 'lab-node') }] },
    { on: 'list_sessions', reply: [{ send: { type: 'session_list', sessions: [] } }] },
    { on: { type: 'fs_list', path: '/' }, reply: [{ send: { type: 'fs_list_result', node_id: NODE, path: '/', entries: [
      { name: 'notes.txt', path: '/srv/notes.txt', kind: 'file', size: 6 }] } }] },
    { on: { type: 'fs_read_text', path: '/srv/notes.txt' }, reply: [{ send: {
      type: 'fs_text_content', node_id: NODE, path: '/srv/notes.txt', content: 'hello\n', sha256: 'sha-notes' } }] },
    { on: 'fs_write_text', reply: [{ send: `{"type":"fs_saved","node_id":"${NODE}","path":"{{path}}","sha256":"sha-saved"}` }] },
    { on: 'list_chats', reply: [{ send: { type: 'chat_list', chats: [CHAT] } }] },
    { on: 'open_chat', reply: [{ send: { type: 'chat_history', chat: CHAT, lines: [], append: false } }] },
  ],
}

// Another cluster, which would answer any read of the same path.
const otherScenario = {
  deadline_ms: 600000,
  default: [],
  ignore: [{}],
  rules: [
    { on: 'auth', reply: [{ send: { type: 'auth_result', success: true, daemon_version: '1.15.3', platform: 'linux-x64',
      node_name: 'other-node', connection_id: 'conn-o' } }, { send: status(OTHER, 'other-node') }] },
    { on: 'cluster_status', reply: [{ send: status(OTHER, 'other-node') }] },
    { on: 'list_sessions', reply: [{ send: { type: 'session_list', sessions: [] } }] },
    { on: { type: 'fs_list', path: '/' }, reply: [{ send: { type: 'fs_list_result', node_id: OTHER, path: '/', entries: [
      { name: 'b.txt', path: '/srv/b.txt', kind: 'file', size: 2 }] } }] },
    { on: 'fs_read_text', reply: [{ send: `{"type":"fs_text_content","node_id":"${OTHER}","path":"{{path}}","content":"theirs","sha256":"sha-o"}` }] },
  ],
}

const home = mkdtempSync(join(tmpdir(), 'zuvo-app-close-test-'))
let daemon = null
let other = null
before(async () => {
  mkdirSync(join(home, 'daemon'))
  mkdirSync(join(home, 'other-daemon'))
  daemon = await startDaemon(join(home, 'daemon'), scenario)
  other = await startDaemon(join(home, 'other-daemon'), otherScenario)
})
after(() => {
  daemon?.stop()
  other?.stop()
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
  const offered = () => d.exec('return [...document.querySelectorAll(".toast")].some((t) => t.textContent.includes("Unsaved text of notes.txt was kept"))')
  // Another cluster first: its Files view shows its own files; the kept text is neither offered
  // nor is its node, path or text sent there.
  await d.connectProfile('other', other.address, 'tok-o')
  await d.click('[data-nav="files"]')
  await until('the other cluster\'s files', () => d.exec('return !!document.querySelector(\'.file-row[data-path="/srv/b.txt"]\')'))
  await new Promise((resolve) => setTimeout(resolve, 1500))
  assert.equal(await offered(), false)
  assert.equal(await editorShows(d), null)
  assert.deepEqual(other.requests('fs_read_text'), [])
  const sent = JSON.stringify(other.frames().map((f) => f.json ?? null))
  for (const secret of [NODE, '/srv/notes.txt', 'kept over a restart']) assert.equal(sent.includes(secret), false, secret)
  await d.screenshot('close-draft-other-cluster')
  // Its own connection: offered back.
  await d.click('[data-nav="connect"]')
  await d.click('[data-profile="lab"] .connect-profile')
  await until('connected', async () => (await d.text('#conn-status')).startsWith('lab'))
  await until('the text offered back', offered)
  await d.screenshot('close-draft-offered')
  await d.click('[data-nav="files"]')
  await until('the text back', async () => (await editorShows(d)) === 'kept over a restart', 20000)

  // Save: written on the node, on the version it was typed over; then the window closes.
  await d.invoke('plugin:test|answer_dialogs', { answers: ['save'] })
  requestClose()
  const write = await daemon.request('fs_write_text')
  assert.deepEqual([write.json.path, write.json.content, write.json.base_sha256], ['/srv/notes.txt', 'kept over a restart', 'sha-notes'])
  await ended(d)

  // Nothing left to offer. A message typed in a chat's composer: the close question names the
  // chat; Save keeps the text as the chat's draft and sends nothing to the agent; the next start
  // offers it back into the composer.
  d = await start()
  assert.deepEqual(await d.exec('return Object.keys(localStorage).filter((k) => k.startsWith("zuvo:draft:"))'), [])
  await d.click('[data-nav="connect"]')
  await d.click('[data-profile="lab"] .connect-profile')
  await until('connected', async () => (await d.text('#conn-status')).startsWith('lab'))
  await d.click('[data-nav="chats"]')
  await until('the chat listed', () => d.exec(`return !!document.querySelector('[data-chat="${CHAT.id}"]')`))
  await d.click(`[data-chat="${CHAT.id}"]`)
  await until('the composer', () => d.exec('return !!document.querySelector("form.composer textarea")'))
  await d.type('form.composer textarea', 'a thought for later')
  await d.invoke('plugin:test|answer_dialogs', { answers: [null] })
  requestClose()
  const [chatAsked] = await until('the question', async () => {
    const q = await questions(d)
    return q.length ? q : null
  })
  assert.equal(chatAsked.message, 'Save your changes to Release plan before closing?')
  await d.screenshot('close-chat-asked')
  await d.invoke('plugin:test|answer_dialogs', { answers: ['save'] })
  requestClose()
  await ended(d)
  assert.deepEqual(daemon.requests('send_chat_message'), [])
  d = await start()
  await d.click('[data-nav="connect"]')
  await d.click('[data-profile="lab"] .connect-profile')
  await until('the chat\'s text offered back', () => d.exec('return [...document.querySelectorAll(".toast")].some((t) => t.textContent.includes("Unsaved text of Release plan was kept"))'))
  await d.exec('[...document.querySelectorAll(".toast")].find((t) => t.textContent.includes("Release plan")).querySelector("button.toast-action").click()')
  await until('the text in the composer', () => d.exec('return document.querySelector("form.composer textarea")?.value === "a thought for later"'))
  await d.screenshot('close-chat-draft-back')
  assert.deepEqual(daemon.requests('send_chat_message'), [])

  // A page that does not answer does not keep the window open.
  await d.exec('window.__zuvoUnsaved = () => new Promise(() => {})')
  requestClose()
  await ended(d)
})
