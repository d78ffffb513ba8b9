// The real desktop app with projects and git through the fake daemon: create a project and see
// it listed, open its workspace, edit and save a file, stage it in the git panel, see its diff
// coloured line by line, and commit with progress shown until the daemon's answer. Every
// request the daemon receives is checked byte for byte.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { until } from './driver.mjs'
import { connectedApp } from './connected.mjs'

const app = connectedApp('projects', () => scenario, { token: 'tok-lab-1' })
const { driver } = app
const { exec, click, type, screenshot, editorText } = driver

const NODE = '9b0e1c2d-0000-4000-8000-0000000000d1'
const PROJECT = '9b0e1c2d-0000-4000-8000-0000000000a7'
const authOk = { type: 'auth_result', success: true, daemon_version: '1.15.3', platform: 'linux-x64',
  node_name: 'lab-node', connection_id: 'conn-p' }
const entry = (path, kind, size = 0) => ({ name: path.split('/').pop(), path, kind, size })
const status = (staged, unstaged) => ({ type: 'git_status_result', project_id: PROJECT, is_repo: true, branch: 'main',
  upstream: 'origin/main', ahead: staged.length ? 0 : 1, behind: 0, staged, unstaged, untracked: [] })
const readme = [{ path: 'README.md', status: 'M' }]
const PATCH = 'diff --git a/README.md b/README.md\nindex 3b18e51..a9c1f2b 100644\n--- a/README.md\n+++ b/README.md\n' +
  '@@ -1,2 +1 @@\n-# webshop\n-Old line\n+Shop front for the lab\n\\ No newline at end of file\n'
const COMMITTED = '[main 1a2b3c4] Describe the shop'

const scenario = {
  deadline_ms: 600000,
  default: [],
  ignore: [{}],
  rules: [
    { on: 'auth', reply: [{ send: authOk }, { send: { type: 'project_list', projects: [] } }] },
    { on: 'list_projects', reply: [{ send: { type: 'project_list', projects: [] } }] },
    { on: 'list_sessions', reply: [{ send: { type: 'session_list', sessions: [] } }] },
    { on: 'list_os_users', reply: [{ send: { type: 'os_user_list', node_id: NODE, users: [{ username: 'dev', uid: 1000 }] } }] },
    { on: 'create_project', reply: [{ wait: 300 }, { send: `{"type":"project_created","project":{"id":"${PROJECT}",` +
      '"name":"{{name}}","working_dir":"{{working_dir}}","created_at":"2026-12-17T10:00:00Z"}}' }] },
    { on: 'list_project_files', reply: [{ send: { type: 'project_file_list', project_id: PROJECT, path: '',
      entries: [entry('src', 'dir'), entry('README.md', 'file', 20)] } }] },
    { on: 'read_project_file', reply: [{ send: { type: 'project_file_content', project_id: PROJECT, path: 'README.md',
      content: '# webshop\nOld line\n', sha256: 'sha-old' } }] },
    { on: 'write_project_file', reply: [{ send: { type: 'project_file_saved', project_id: PROJECT, path: 'README.md', sha256: 'sha-new' } }] },
    // The status before staging, after staging, and after the commit.
    { on: 'git_status', times: 1, reply: [{ send: status([], readme) }] },
    { on: 'git_status', times: 1, reply: [{ send: status(readme, []) }] },
    { on: 'git_status', reply: [{ send: status([], []) }] },
    { on: 'git_stage', reply: [{ send: { type: 'git_action_result', project_id: PROJECT, action: 'stage', message: '' } }] },
    { on: 'git_diff', reply: [{ send: { type: 'git_diff_result', project_id: PROJECT, path: 'README.md', staged: true, patch: PATCH } }] },
    { on: 'git_commit', reply: [{ wait: 1500 }, { send: { type: 'git_action_result', project_id: PROJECT, action: 'commit', message: COMMITTED } }] },
  ],
}

const typeInEditor = (content) => driver.typeInEditor('.editor-pane', content)

test('a project is created, opened, edited, staged, diffed and committed', async () => {
  // Create and see it listed.
  await click('[data-nav="projects"]')
  await until('the empty list', () => exec('return document.querySelector("[data-route=projects] .muted")?.textContent === "No projects yet."'))
  await click('[data-route="projects"] .projects-head button')
  await type('.project-form input[name="name"]', 'webshop')
  await type('.project-form input[name="workingDir"]', '/srv/webshop')
  await click('.project-form button[type="submit"]')
  const created = await app.daemon.request('create_project')
  assert.equal(created.data, JSON.stringify({ type: 'create_project', name: 'webshop', description: null,
    working_dir: '/srv/webshop', node_id: null, run_as_users: {}, default_shell: null }))
  await until('the project listed', () => exec(`return document.querySelector('[data-project="${PROJECT}"] .project-name')?.textContent === 'webshop'`))
  // The list can show the daemon's new project a moment before the form closes on its answer.
  await until('the form closed', async () => (await exec('return !!document.querySelector(".project-form")')) === false)
  await screenshot('projects-listed')

  // Open its workspace and edit a file there.
  await click(`[data-project="${PROJECT}"] .project-name`)
  await until('the explorer lists the project', () => exec('return !!document.querySelector(\'.explorer-row[data-path="README.md"] .explorer-name\')'))
  await exec(`document.querySelector('.explorer-row[data-path="README.md"] .explorer-name')
    .dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true }))`)
  await until('the file in the editor', async () => (await editorText('.editor-pane')) === '# webshop\nOld line\n')
  // The code editor colours the Markdown heading in its syntax mode.
  // (The language is fetched when the file opens, so the colours come a moment after the text.)
  await until('the heading coloured', () => exec(`const heading = document.querySelector('.editor-pane .cm-line .tok-heading')
    return !!heading && getComputedStyle(heading).color !== getComputedStyle(document.querySelector('.editor-pane .cm-content')).color`))
  await screenshot('project-editor')
  await typeInEditor('Shop front for the lab')
  await click('.editor-pane .editor-head button:not(.secondary)')
  const write = await app.daemon.request('write_project_file')
  assert.equal(write.data, JSON.stringify({ type: 'write_project_file', project_id: PROJECT, path: 'README.md',
    content: 'Shop front for the lab', base_sha256: 'sha-old' }))

  // Stage it in the git panel and see the staged diff.
  await click('[aria-label="Git"]')
  const first = await app.daemon.request('git_status')
  assert.equal(first.data, JSON.stringify({ type: 'git_status', project_id: PROJECT }))
  await click('[aria-label="Stage README.md"]')
  const staged = await app.daemon.request('git_stage')
  assert.equal(staged.data, JSON.stringify({ type: 'git_stage', project_id: PROJECT, paths: ['README.md'] }))
  await until('the file staged', () => exec('return !!document.querySelector(\'.git-file[data-staged="README.md"]\')'))
  await click('.git-file[data-staged="README.md"] .file-path')
  const diff = await app.daemon.request('git_diff')
  assert.equal(diff.data, JSON.stringify({ type: 'git_diff', project_id: PROJECT, path: 'README.md', staged: true }))
  await until('the diff shown', () => exec('return document.querySelectorAll(".diff-line").length === 9'))
  const lines = await exec(`return [...document.querySelectorAll('.diff-line')].map((l) =>
    [l.dataset.kind, l.textContent, getComputedStyle(l).color])`)
  assert.deepEqual(lines.map(([kind, text]) => [kind, text]), [
    ['meta', 'diff --git a/README.md b/README.md'], ['meta', 'index 3b18e51..a9c1f2b 100644'], ['meta', '--- a/README.md'],
    ['meta', '+++ b/README.md'], ['hunk', '@@ -1,2 +1 @@'], ['del', '-# webshop'], ['del', '-Old line'],
    ['add', '+Shop front for the lab'], ['note', '\\ No newline at end of file'],
  ])
  const colour = (kind) => lines.find(([k]) => k === kind)[2]
  // The diff colours of the theme's mode (the default theme follows the desktop's preference).
  const dark = await exec('return document.documentElement.classList.contains("dark")')
  assert.equal(colour('add'), dark ? 'rgb(126, 231, 135)' : 'rgb(17, 99, 41)')
  assert.equal(colour('del'), dark ? 'rgb(255, 172, 164)' : 'rgb(130, 7, 30)')
  await screenshot('git-diff')

  // Commit: progress while the daemon works, its answer after.
  await type('.git-commit textarea[name="commitMessage"]', 'Describe the shop')
  await click('.git-commit button[type="submit"]')
  const commit = await app.daemon.request('git_commit')
  assert.equal(commit.data, JSON.stringify({ type: 'git_commit', project_id: PROJECT, message: 'Describe the shop' }))
  assert.equal(await exec('return document.querySelector("[data-testid=git-outcome]")?.textContent'), 'Committing…')
  await screenshot('git-committing')
  await until('the commit answered', () => exec(`return document.querySelector("[data-testid=git-outcome]")?.textContent === ${JSON.stringify(COMMITTED)}`))
  await until('the status after the commit', () => exec('return document.querySelectorAll(".git-file").length === 0'))
  assert.equal(app.daemon.requests('git_status').length, 3)
  await screenshot('git-committed')
})
