// The real desktop app when the link to the daemon drops in the middle of something: a commit
// whose answer is lost is told as of unknown outcome (the node may have made it) and the git
// panel asks for the status again once the app has reconnected; a chat whose reply is cut off
// keeps its place: after the reconnect the list is whole again and the open chat stays open. A
// git status that comes unreadable ends its wait at once with an error and a retry. One app
// start and one daemon shared by the cases, which run in order.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { until } from './driver.mjs'
import { connectedApp } from './connected.mjs'

const app = connectedApp('interrupted', () => scenario)
const { driver } = app
const { exec, text, click, type, screenshot } = driver

const PROJECT = '1d0e1c2d-0000-4000-8000-0000000000a7'
const CHATS = ['1d0e1c2d-0000-4000-8000-0000000000c1', '1d0e1c2d-0000-4000-8000-0000000000c2', '1d0e1c2d-0000-4000-8000-0000000000c3']
const authOk = { type: 'auth_result', success: true, daemon_version: '1.15.3', platform: 'linux-x64', node_name: 'lab-node', connection_id: 'conn-i' }
const projectList = { type: 'project_list', projects: [{ id: PROJECT, name: 'webshop', working_dir: '/srv/webshop', created_at: '2026-12-01T10:00:00Z' }] }
const status = (staged) => ({ type: 'git_status_result', project_id: PROJECT, is_repo: true, branch: 'main', upstream: null,
  ahead: 0, behind: 0, staged, unstaged: [], untracked: [] })
const chatInfo = (id, n, extra = {}) => ({
  id, title: `Chat ${n}`, provider: 'claude', model: null, permission_mode: null, mcp_servers: null, workspace_kind: 'dedicated',
  workspace_dir: `/home/lab/zuvo-chats/c${n}`, attachments: [], is_working: false,
  created_at: '2026-12-17T10:00:00Z', updated_at: `2026-12-17T10:0${n}:00Z`, ...extra,
})
const chatList = { type: 'chat_list', chats: CHATS.map((id, i) => chatInfo(id, i + 1)) }
const opened = { type: 'chat_history', chat: chatInfo(CHATS[1], 2), append: false,
  lines: [JSON.stringify({ type: 'zuvo_user', text: 'Earlier question', at: '2026-12-17T10:00:00Z' }),
    JSON.stringify({ type: 'assistant', message: { content: [{ type: 'text', text: 'Earlier answer' }] } })] }

const scenario = {
  deadline_ms: 600000,
  default: [],
  ignore: [{}],
  rules: [
    { on: 'auth', reply: [{ send: authOk }, { send: projectList }] },
    { on: 'list_projects', reply: [{ send: projectList }] },
    { on: 'list_sessions', reply: [{ send: { type: 'session_list', sessions: [] } }] },
    { on: 'list_project_files', reply: [{ send: { type: 'project_file_list', project_id: PROJECT, path: '', entries: [] } }] },
    // The status before the commit; the node committed before the link dropped, so every later
    // status has nothing staged; one of them comes unreadable.
    { on: 'git_status', times: 1, reply: [{ send: status([{ path: 'a.txt', status: 'A' }]) }] },
    { on: 'git_status', times: 1, reply: [{ send: status([]) }] },
    { on: 'git_status', times: 1, reply: [{ send: { type: 'git_status_result', project_id: PROJECT, is_repo: 'yes', staged: 5 } }] },
    { on: 'git_status', reply: [{ send: status([]) }] },
    { on: 'git_commit', reply: ['drop'] },
    { on: 'list_chats', reply: [{ send: chatList }] },
    { on: 'open_chat', reply: [{ send: opened }] },
    { on: 'send_chat_message', reply: [
      { send: { type: 'chat_updated', chat: chatInfo(CHATS[1], 2, { is_working: true, updated_at: '2026-12-17T10:09:00Z' }) } },
      { send: { type: 'chat_history', chat: chatInfo(CHATS[1], 2, { is_working: true }), append: true, lines: [
        JSON.stringify({ type: 'zuvo_user', text: 'Next question', at: new Date().toISOString() }),
        JSON.stringify({ type: 'stream_event', event: { type: 'content_block_delta', delta: { type: 'text_delta', text: 'Half an ans' } } })] } },
      { wait: 300 },
      'drop',
    ] },
  ],
}

const connections = () => new Set(app.daemon.frames().map((f) => f.conn)).size
const reconnected = async (count) => {
  await until('the next connection', () => connections() >= count, 30000)
  await until('connected again', async () => (await text('#conn-status')).startsWith('lab'), 30000)
}
const outcome = () => exec('return document.querySelector("[data-testid=git-outcome]")?.textContent ?? null')

test('a commit whose answer is lost in a drop is told as of unknown outcome, and the status is fetched again', async () => {
  await click('[data-nav="projects"]')
  await click(`[data-project="${PROJECT}"] .project-name`)
  await click('[aria-label="Git"]')
  await until('the staged file', () => exec('return !!document.querySelector(\'.git-file[data-staged="a.txt"]\')'))
  await type('.git-commit textarea[name="commitMessage"]', 'Add a')
  await click('.git-commit button[type="submit"]')
  await app.daemon.request('git_commit')
  await until('the outcome unknown', async () => (await outcome()) === 'commit: outcome unknown (disconnected during git action)', 20000)
  assert.equal(await exec('return document.querySelector("[data-testid=git-outcome]").className.includes("warning")'), true)
  await reconnected(2)
  // Asked again on the new link: the staged list is the node's (empty), so no retry fails.
  await app.daemon.request('git_status', { check: (f) => f.conn === 2 })
  await until('the status after the reconnect', () => exec('return document.querySelectorAll(".git-file").length === 0'))
  await screenshot('interrupted-commit')
})

test('a git status that comes unreadable ends at once with an error and a retry', async () => {
  const before = app.daemon.requests('git_status').length
  await click('[aria-label="Refresh status"]')
  await until('the error', () => exec('return document.querySelector(".git-panel .wait-error")?.textContent?.includes("could not be read") ?? false'), 5000)
  await screenshot('interrupted-unreadable-status')
  await click('.git-panel .wait-error button')
  await app.daemon.request('git_status', { after: before + 1 })
  await until('the error gone', () => exec('return !document.querySelector(".git-panel .wait-error")'))
})

test('a chat whose reply is cut off by a drop keeps its place: the whole list and the open chat after the reconnect', async () => {
  await click('[data-nav="chats"]')
  await until('three chats', () => exec('return document.querySelectorAll(".chat-item").length === 3'))
  await click(`.chat-item[data-chat="${CHATS[1]}"]`)
  await until('the chat open', () => exec('return document.querySelector(".transcript")?.innerText.includes("Earlier answer") ?? false'))
  await type('.composer textarea', 'Next question')
  await click('.composer button[type="submit"]')
  await app.daemon.request('send_chat_message')
  await reconnected(3)
  await until('the whole list again', () => exec('return document.querySelectorAll(".chat-item").length === 3'), 20000)
  await until('the same chat open', () => exec(`return !!document.querySelector('.chat-item.selected[data-chat="${CHATS[1]}"]') &&
    (document.querySelector(".transcript")?.innerText.includes("Earlier answer") ?? false)`), 20000)
  await screenshot('interrupted-chat')
})
