// The real desktop app's chats against the fake daemon: a design chat is created and opened, a
// message sent, the agent's streamed reply (Markdown, a code block, a formula, a tool use) shown,
// a permission request answered, and the chat's design screen shown in a frame that cannot call
// a command; then the palette's "New design session" starts a design chat of a project (its
// folder linked, its use counted), a Notes chat starts in the vault with an MCP server of that
// folder picked, and a chat starts in a folder picked by browsing the node. The workspace of
// each is one of the dialog's three: a new folder under the node's zuvo-chats, an existing
// workspace, a folder picked; a second chat of a title already used gets a new folder of its
// own. At the end the link drops while a reply streams, and the chat comes back whole. One app
// start and one daemon shared by the cases, in order.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { sleep, until } from './driver.mjs'
import { connectedApp } from './connected.mjs'

const app = connectedApp('chats', () => scenario)
const { driver } = app
const { wd, exec, execAsync, text, click, type, keys, screenshot } = driver

const CHAT = 'c4a7c4a7-0000-4000-8000-000000000001'
const PROJECT = 'c4a7c4a7-0000-4000-8000-0000000000a1'
const SESSION = 'c4a7c4a7-0000-4000-8000-000000000002'
const authOk = { type: 'auth_result', success: true, daemon_version: '1.15.3', platform: 'linux-x64', node_name: 'lab-node', connection_id: 'conn-c' }
const chatInfo = (extra = {}) => ({
  id: CHAT, title: 'Landing page', provider: 'claude', model: null, permission_mode: null, mcp_servers: null,
  workspace_kind: 'design', workspace_dir: '/home/lab/zuvo-chats/landing', attachments: [], is_working: false,
  created_at: '2026-12-17T10:00:00Z', updated_at: '2026-12-17T10:00:00Z', ...extra,
})
const chatHistory = (lines, chat = {}, append = true) => ({ type: 'chat_history', chat: chatInfo(chat), lines: lines.map((l) => JSON.stringify(l)), append })
const history = (lines, chat = {}) => ({ send: chatHistory(lines, chat) })
const working = { is_working: true, session_id: SESSION, updated_at: '2026-12-17T10:01:00Z' }
const REPLY = [
  'Here is the **plan**:',
  '',
  '```python',
  'def area(r):',
  '    return 3.14159 * r ** 2',
  '```',
  '',
  'The area is $A = \\pi r^2$.',
  '',
  '```mermaid',
  'graph LR',
  '  Total --> Payment --> Card[Pay by card] --> Plan',
  '```',
].join('\n')
// The screen tries every way out of its frame: the app's message handler, the page's bridge
// handshake, and a marker on itself that only a running script could set.
const SCREEN = `<!doctype html><html><body style="font-family:sans-serif"><h1>Welcome</h1><p>Design screen</p>
<script>
document.body.dataset.ran = '1';
try { window.webkit.messageHandlers.zuvoInvoke.postMessage({ name: 'chat_delete', args: { chatId: '${CHAT}' } }) } catch (e) {}
try { parent.postMessage('zuvo-bridge:connect', '*') } catch (e) {}
try { parent.__zuvoBridge.invoke('chat_delete', { chatId: '${CHAT}' }) } catch (e) {}
</script></body></html>`

// The node's folders as the daemon lists them (full paths): its home, the chat folders there (one
// named by a UUID, which no chat uses), and /srv.
const folder = (path, parent, entries) => ({ type: 'directory_listing', path, parent, entries })
const HOME = folder('/home/lab', '/home', ['/home/lab/zuvo-chats', '/home/lab/src'])
const listings = [
  ['', HOME], ['/home/lab', HOME],
  ['/home/lab/zuvo-chats', folder('/home/lab/zuvo-chats', '/home/lab', ['/home/lab/zuvo-chats/landing', '/home/lab/zuvo-chats/0e8d5c1a-1111-4222-8333-944455556666'])],
  ['/home', folder('/home', '/', ['/home/lab'])],
  ['/srv', folder('/srv', '/', ['/srv/site'])],
  ['/srv/site', folder('/srv/site', '/srv', [])],
]

// The chat's lines as the agent writes them: the first question, its tool use and permission
// request, the answered request and the final answer; then a second question whose reply the
// drop cuts, and the part of that reply the daemon pushes as the link comes back.
const ASKED = [{ type: 'zuvo_user', text: 'Draw the landing page', at: new Date().toISOString() },
  { type: 'system', subtype: 'init', model: 'claude-test', permissionMode: 'default' },
  { type: 'stream_event', event: { type: 'content_block_delta', delta: { type: 'text_delta', text: 'Here is' } } }]
const TOOL = [
  { type: 'assistant', message: { content: [{ type: 'text', text: REPLY }, { type: 'tool_use', id: 'tu1', name: 'Bash', input: { command: 'ls -la /srv/site' } }] } },
  { type: 'control_request', request_id: 'req-1', request: { subtype: 'can_use_tool', tool_use_id: 'tu1', tool_name: 'Bash', input: { command: 'ls -la /srv/site' }, title: 'Run ls -la /srv/site?' } },
]
const ANSWERED = [{ type: 'control_response', response: { request_id: 'req-1' } },
  { type: 'user', message: { content: [{ type: 'tool_result', tool_use_id: 'tu1', content: 'index.html\nstyle.css' }] } },
  { type: 'assistant', message: { content: [{ type: 'text', text: 'Two files are there.' }] } },
  { type: 'result', subtype: 'success', is_error: false, result: 'Two files are there.', total_cost_usd: 0.01 }]
const SUMMARY = [{ type: 'zuvo_user', text: 'Summarise the plan', at: new Date().toISOString() },
  { type: 'system', subtype: 'init', model: 'claude-test', permissionMode: 'default' },
  { type: 'stream_event', event: { type: 'content_block_delta', delta: { type: 'text_delta', text: 'The plan has' } } }]
const PUSHED = [{ type: 'stream_event', event: { type: 'content_block_delta', delta: { type: 'text_delta', text: ' three parts' } } }]
const idle = { is_working: false, session_id: SESSION, last_answer_at: '2026-12-17T10:02:00Z', updated_at: '2026-12-17T10:02:00Z' }

const scenario = {
  deadline_ms: 600000,
  default: [],
  ignore: [{}],
  rules: [
    { on: 'auth', reply: [{ send: authOk }] },
    // Asked once as the app connects and again on the link after the drop: there a line of the
    // reply that streams reaches the app before the chat list.
    { on: 'get_cluster_config', times: 1, reply: [] },
    { on: 'get_cluster_config', reply: [history(PUSHED, working)] },
    { on: 'list_sessions', reply: [{ send: { type: 'session_list', sessions: [] } }] },
    // No chat before the first is created; that one afterwards.
    { on: 'list_chats', times: 1, reply: [{ send: { type: 'chat_list', chats: [] } }] },
    { on: 'list_chats', reply: [{ send: { type: 'chat_list', chats: [chatInfo(idle)] } }] },
    { on: 'list_projects', reply: [{ send: { type: 'project_list', projects: [{ id: PROJECT, name: 'Shop', working_dir: '/srv/shop', created_at: '2026-12-17T10:00:00Z' }] } }] },
    { on: 'list_notes', reply: [{ send: { type: 'note_list', node_id: null, vault_dir: '/home/lab/vault', entries: [] } }] },
    // The vault's folder has an MCP server of its own beside the user's.
    { on: { type: 'list_mcp_servers', working_dir: '/home/lab/vault' }, reply: [{ send: { type: 'mcp_server_list', servers: [
      { name: 'docs', scope: 'user', transport: 'stdio', detail: 'npx docs-mcp' }, { name: 'vault-search', scope: 'workspace', transport: 'stdio', detail: '' }] } }] },
    { on: 'list_mcp_servers', reply: [{ send: { type: 'mcp_server_list', servers: [{ name: 'docs', scope: 'user', transport: 'stdio', detail: 'npx docs-mcp' }] } }] },
    // The first dialog finds no chat folder but the UUID-named one; later ones find the first chat's.
    { on: { type: 'list_directory', path: '/home/lab/zuvo-chats' }, times: 1, reply: [{ send: folder('/home/lab/zuvo-chats', '/home/lab', ['/home/lab/zuvo-chats/0e8d5c1a-1111-4222-8333-944455556666']) }] },
    ...listings.map(([path, listing]) => ({ on: { type: 'list_directory', path }, reply: [{ send: listing }] })),
    { on: 'create_chat', reply: [{ send: { type: 'chat_created', chat: chatInfo() } }] },
    // The new chat opens empty; opened again after the drop it has every line so far.
    { on: 'open_chat', times: 1, reply: [{ send: chatHistory([], {}, false) }] },
    { on: 'open_chat', reply: [{ send: chatHistory([...ASKED, ...TOOL, ...ANSWERED, ...SUMMARY, ...PUSHED], working, false) }] },
    { on: 'get_chat_design_screens', reply: [{ send: { type: 'chat_design_screens', chat_id: CHAT, screens: [{ name: 'Home', html: SCREEN }] } }] },
    { on: { type: 'send_chat_message', text: 'Summarise the plan' }, reply: [{ send: { type: 'chat_updated', chat: chatInfo(working) } }, history(SUMMARY, working)] },
    { on: 'send_chat_message', reply: [{ send: { type: 'chat_updated', chat: chatInfo(working) } }, history(ASKED, working), { wait: 300 }, history(TOOL, working)] },
    { on: 'approve_chat_permissions', reply: [history(ANSWERED, working), { send: { type: 'chat_updated', chat: chatInfo(idle) } }] },
  ],
}

const transcript = () => exec('return document.querySelector(".transcript")?.innerText ?? ""')
const workspacePath = () => exec('return document.querySelector(".create .workspace-path")?.textContent.trim() ?? ""')

test('a design chat is created, a message sent, and the streamed reply shows as Markdown, code, formula and tool', async () => {
  await click('[data-nav="chats"]')
  await until('the chats view', () => exec('return location.pathname === "/chats"'))
  await app.daemon.request('list_chats')
  await click('.new-chat')
  await click('input[name="kind"][value="design"]')
  await type('.create input[name="title"]', 'Landing page')
  // A new folder under the node's home, named as asked, its path shown before it is made.
  await until('the new folder from the title', async () => (await workspacePath()) === 'The chat works in the new folder /home/lab/zuvo-chats/landing-page.')
  await type('.create input[name="folderName"]', 'Landing')
  await until('the new folder from its name', async () => (await workspacePath()) === 'The chat works in the new folder /home/lab/zuvo-chats/landing.')
  await screenshot('chat-create-new-folder')
  await click('.create button[type="submit"]')
  const create = await app.daemon.request('create_chat')
  assert.deepEqual(create.json, { type: 'create_chat', title: 'Landing page', provider: 'claude', model: null, permission_mode: null,
    mcp_servers: null, workspace_kind: 'design', workspace_dir: '/home/lab/zuvo-chats/landing', attachments: [] })
  // The new chat is selected and opened on its own.
  await app.daemon.request('open_chat', { check: (f) => f.json.chat_id === CHAT })
  await until('the chat header', () => exec('return document.querySelector(".chat-head h1")?.textContent === "Landing page"'))

  await type('.composer textarea', 'Draw the landing page')
  await click('.composer button[type="submit"]')
  const sent = await app.daemon.request('send_chat_message')
  assert.deepEqual(sent.json, { type: 'send_chat_message', chat_id: CHAT, text: 'Draw the landing page', linked_notes: [], files: [] })
  await until('the reply', async () => (await transcript()).includes('Here is the plan'))
  assert.equal(await exec('return document.querySelector(".chat-markdown strong")?.textContent'), 'plan')
  await until('highlighted code', () => exec('return !!document.querySelector(".chat-markdown code[data-lang=\\"python\\"] .hljs-keyword")'))
  await until('a typeset formula', () => exec('return !!document.querySelector(".chat-markdown .zuvo-math .katex")'))
  // The diagram is an image of its drawing, decoded and as wide as its boxes.
  await until('a drawn diagram', () => exec('const i = document.querySelector(".chat-markdown .zuvo-mermaid img"); return !!i && i.complete && i.naturalWidth > 50'))
  // Each label fits its box in the font the image draws it with: the drawing's own style names
  // that font, and the canvas measures text in it as the image does.
  const labels = await exec(`
    const svg = decodeURIComponent(document.querySelector('.chat-markdown .zuvo-mermaid img').src.split(',')[1])
    const doc = new DOMParser().parseFromString(svg, 'image/svg+xml')
    const css = doc.querySelector('style').textContent
    const root = /#[\\w-]+\\{([^}]*)\\}/.exec(css)[1]
    const family = /font-family:([^;]+)/.exec(root)[1].trim(), size = /font-size:([^;]+)/.exec(root)[1].trim()
    const ctx = document.createElement('canvas').getContext('2d')
    ctx.font = size + ' ' + family
    // A label is an HTML box (a foreignObject, which clips what overflows it) or SVG text in its node's shape.
    return [...doc.querySelectorAll('g.node')].map((n) => {
      const label = n.textContent.trim()
      const box = n.querySelector('foreignObject') ?? n.querySelector('rect')
      return { label, text: ctx.measureText(label).width, box: Number(box.getAttribute('width')) }
    })`)
  assert.deepEqual(labels.map((l) => l.label).sort(), ['Pay by card', 'Payment', 'Plan', 'Total'])
  for (const l of labels) assert.ok(l.text <= l.box + 0.5, `"${l.label}" is ${l.text}px wide in a box of ${l.box}px`)
  assert.match(await exec('return document.querySelector("[data-tool=\\"Bash\\"]")?.innerText'), /Bash\s+ls -la \/srv\/site/)
  // The tool waits for the user's approval, not yet run.
  assert.match(await text('.working-line'), /^Waiting for your approval: Bash · \d+s$/)
  await screenshot('chat-reply')
})

test('a permission request is answered and the turn completes', async () => {
  await until('the request card', () => exec('return !!document.querySelector("[data-request=\\"req-1\\"]")'))
  await screenshot('chat-permission')
  await click('[data-request="req-1"] button')
  const approve = await app.daemon.request('approve_chat_permissions')
  assert.deepEqual(approve.json, { type: 'approve_chat_permissions', chat_id: CHAT, request_ids: ['req-1'], answers: {} })
  await until('the card gone and the final answer shown', async () =>
    !(await exec('return !!document.querySelector("[data-request]")')) && (await transcript()).includes('Two files are there.'))
  assert.equal(await exec('return !!document.querySelector(".working-line")'), false)
})

test('a design screen renders in a frame that runs no script and cannot call a command', async () => {
  await app.daemon.request('get_chat_design_screens')
  await until('the design frame', () => exec('return !!document.querySelector("iframe.design-frame")'))
  assert.equal(await exec('return document.querySelector("iframe.design-frame").getAttribute("sandbox")'), '')
  const frame = await wd('POST', `/session/${driver.session}/element`, { using: 'css selector', value: 'iframe.design-frame' })
  await wd('POST', `/session/${driver.session}/frame`, { id: frame })
  let inside
  try {
    inside = await exec('return { origin: String(window.origin), ran: document.body.dataset.ran || "", heading: document.querySelector("h1").textContent, handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zuvoInvoke) }')
  } catch (e) {
    inside = { refused: String(e.message) }
  } finally {
    await wd('POST', `/session/${driver.session}/frame/parent`, {})
  }
  // Either the driver may not run a script there at all, or what runs finds no way out.
  if (!inside.refused) assert.deepEqual(inside, { origin: 'null', ran: '', heading: 'Welcome', handler: false })
  await sleep(500)
  assert.deepEqual(app.daemon.requests('delete_chat'), [])
  assert.equal(await exec(`return document.querySelector('[data-chat="${CHAT}"]') !== null`), true)
  await screenshot('chat-design-screen')
})

const createDialog = () => exec('return !!document.querySelector("form.create")')

test('a second chat of a title already used works in a new folder of its own, the path shown being the path sent', async () => {
  await click('.new-chat')
  await until('the creation dialog', createDialog)
  await click('input[name="kind"][value="design"]')
  // "landing" is the first chat's folder, listed under zuvo-chats.
  await type('.create input[name="title"]', 'Landing')
  let shown
  await until('a new folder beside the taken one', async () => /^The chat works in the new folder \/home\/lab\/zuvo-chats\/landing-[0-9a-f]{8}\.$/.test(shown = await workspacePath()))
  await screenshot('chat-create-taken-folder')
  await click('.create button[type="submit"]')
  const create = await app.daemon.request('create_chat', { check: (f) => f.json.title === 'Landing' })
  assert.equal(`The chat works in the new folder ${create.json.workspace_dir}.`, shown)
  await until('the dialog closed', async () => !(await createDialog()))
})
const kinds = () => exec('return [...document.querySelectorAll(".create .kinds label")].map((l) => l.dataset.kind)')

test('the palette starts a design chat of a project: the project folder linked, its use counted', async () => {
  await keys('\uE031') // F1
  await until('the palette', () => exec('return !!document.querySelector("#command-palette")'))
  await type('#command-palette input', 'New design session')
  await keys('\uE007') // Enter
  await until('the creation dialog', createDialog)
  assert.equal(await exec('return document.querySelector(".create [data-kind=\\"design\\"] input").checked'), true)
  await until('the projects offered', () => exec('return document.querySelectorAll(".create select[name=\\"project\\"] option").length === 2'))
  await exec(`const s = document.querySelector('.create select[name="project"]'); s.value = '${PROJECT}'; s.dispatchEvent(new Event('change'))`)
  await until('the project folder named', () => exec('return document.querySelector(".create .hint")?.textContent.includes("/srv/shop") ?? false'))
  await type('.create input[name="title"]', 'Shop mock-ups')
  // An existing workspace: the folder the first chat made, by its chat's title; the folder named
  // by a UUID is not offered.
  await click('.create [data-workspace="existing"] input')
  assert.deepEqual(await exec('return [...document.querySelectorAll(".create select[aria-label=\\"Existing workspace\\"] option")].map((o) => [o.textContent, o.value])'),
    [['Landing page', '/home/lab/zuvo-chats/landing']])
  assert.equal(await workspacePath(), 'The chat works in /home/lab/zuvo-chats/landing.')
  await screenshot('chat-create-design-project')
  await click('.create button[type="submit"]')
  const create = await app.daemon.request('create_chat', { check: (f) => f.json.title === 'Shop mock-ups' })
  assert.deepEqual(create.json, { type: 'create_chat', title: 'Shop mock-ups', provider: 'claude', model: null, permission_mode: null,
    mcp_servers: null, workspace_kind: 'design', workspace_dir: '/home/lab/zuvo-chats/landing', project_id: PROJECT,
    attachments: [{ node_id: null, node_label: 'Shop', path: '/srv/shop', kind: 'dir' }] })
  await until('the dialog closed', async () => !(await createDialog()))
  const usage = await execAsync(`const done = arguments[arguments.length - 1]
    window.__zuvoBridge.invoke('load_project_usage').then((u) => done(u['${PROJECT}']?.count ?? 0), (e) => done('failed: ' + e.message))`)
  assert.equal(usage, 1)
})

test('a Notes chat is offered once the vault is known and starts in it, with an MCP server of the vault picked', async () => {
  await click('.new-chat')
  await until('the creation dialog', createDialog)
  await until('the Notes type offered', async () => (await kinds()).join() === 'dedicated,notes,design')
  await click('.create [data-kind="notes"] input')
  await until('the vault\'s MCP servers', () => exec('return !!document.querySelector(".create [data-mcp=\\"vault-search\\"]")'))
  assert.equal(await exec('return document.querySelector(".create .hint").textContent.trim()'), 'The chat works in the vault /home/lab/vault.')
  await click('.create [data-mcp="vault-search"] input')
  await type('.create input[name="title"]', 'Weekly notes')
  await screenshot('chat-create-notes')
  await click('.create button[type="submit"]')
  const create = await app.daemon.request('create_chat', { check: (f) => f.json.title === 'Weekly notes' })
  assert.deepEqual([create.json.workspace_kind, create.json.workspace_dir, create.json.mcp_servers, create.json.attachments],
    ['notes', '/home/lab/vault', ['vault-search'], []])
  assert.ok(app.daemon.requests('list_mcp_servers').some((f) => f.json.working_dir === '/home/lab/vault'))
})

// The app's theme preset, set in the settings; the chats view again afterwards.
async function theme(preset) {
  await click('[data-nav="settings"]')
  await click(`[data-preset="${preset}"]`)
  await until(preset, async () => (await exec('return document.documentElement.classList.contains("dark")')) === preset.endsWith('dark'))
  await click('[data-nav="chats"]')
  await until('the chats view', () => exec('return location.pathname === "/chats" && !!document.querySelector(".new-chat")'))
}

test('a chat starts in a folder picked by browsing the node; the choices in the light and the dark theme', async () => {
  await theme('default-light')
  await click('.new-chat')
  await until('the creation dialog', createDialog)
  await type('.create input[name="title"]', 'Site work')
  await click('.create [data-workspace="pick"] input')
  const names = () => exec('return [...document.querySelectorAll(".create .folders button")].map((b) => b.textContent.trim())')
  await until('the home folder listed', async () => (await names()).join() === 'zuvo-chats,src')
  await click('.create button[aria-label="Folder above"]')
  await until('the folder above', async () => (await workspacePath()) === 'The chat works in /home.')
  // A typed path must be absolute; an absolute one is listed and then taken.
  await type('.create input[aria-label="Folder path"]', 'srv')
  await keys('\uE007') // Enter
  await until('the refusal', () => exec('return document.querySelector(".create .folder-error")?.textContent === "Type an absolute path, such as /home/me/work"'))
  await type('.create input[aria-label="Folder path"]', '/srv')
  await keys('\uE007')
  await until('/srv listed', async () => (await names()).join() === 'site')
  await click('.create [data-folder="/srv/site"]')
  await until('the folder picked', async () => (await workspacePath()) === 'The chat works in /srv/site.')
  await screenshot('chat-create-pick-light')
  await click('.create button[type="submit"]')
  const create = await app.daemon.request('create_chat', { check: (f) => f.json.title === 'Site work' })
  assert.deepEqual([create.json.workspace_kind, create.json.workspace_dir], ['dedicated', '/srv/site'])
  assert.deepEqual(app.daemon.requests('list_directory').map((f) => f.json.path).filter((p) => p.startsWith('/srv')), ['/srv', '/srv/site'])
  await until('the dialog closed', async () => !(await createDialog()))

  await theme('default-dark')
  await click('.new-chat')
  await until('the creation dialog', createDialog)
  await type('.create input[name="title"]', 'Dark mock-ups')
  await until('the new folder', async () => (await workspacePath()) === 'The chat works in the new folder /home/lab/zuvo-chats/dark-mock-ups.')
  await screenshot('chat-create-new-folder-dark')
  await click('.create [data-workspace="existing"] input')
  await until('the existing workspace', async () => (await workspacePath()) === 'The chat works in /home/lab/zuvo-chats/landing.')
  await screenshot('chat-create-existing-dark')
  await click('.create [data-workspace="pick"] input')
  await until('the home folder listed', async () => (await names()).join() === 'zuvo-chats,src')
  await screenshot('chat-create-pick-dark')
  await exec('[...document.querySelectorAll("form.create button")].find((b) => b.textContent === "Cancel").click()')
  await until('the dialog closed', async () => !(await createDialog()))
  await exec('localStorage.removeItem("zuvo-theme-preset")')
})

test('the link drops while a reply streams: the chat comes back whole, and what streams afterwards follows', async () => {
  assert.equal(app.daemon.requests('get_cluster_config').length, 1, 'the scenario pushes a line at the next one')
  await until('the chat shown', async () => (await transcript()).includes('Two files are there.'))
  await type('.composer textarea', 'Summarise the plan')
  await click('.composer button[type="submit"]')
  await app.daemon.request('send_chat_message', { check: (f) => f.json.text === 'Summarise the plan' })
  await until('the reply streaming', async () => (await transcript()).includes('The plan has'))
  const opened = app.daemon.requests('open_chat').length
  await app.daemon.command({ drop: true })
  // Back on a new link the chat is opened again, though a line of it came first.
  await app.daemon.request('open_chat', { after: opened })
  await until('the whole chat', async () => {
    const t = await transcript()
    return ['Draw the landing page', 'Two files are there.', 'Summarise the plan', 'The plan has three parts'].every((x) => t.includes(x))
  })
  // Nothing asked while the link was down is left as an error.
  assert.equal(await exec('return [...document.querySelectorAll(".chats .error")].map((e) => e.textContent).join()'), '')
  await screenshot('chat-after-drop')
  // What the agent writes next is appended to that history, once.
  await app.daemon.command({ steps: [history([{ type: 'assistant', message: { content: [{ type: 'text', text: 'The plan has three parts: header, body, footer.' }] } },
    { type: 'result', subtype: 'success', is_error: false, result: 'done', total_cost_usd: 0.01 }], working), { send: { type: 'chat_updated', chat: chatInfo(idle) } }] })
  await until('the reply ended', async () => (await transcript()).includes('header, body, footer') && !(await exec('return !!document.querySelector(".working-line")')))
  const t = await transcript()
  assert.equal(t.split('Summarise the plan').length, 2, t)
  assert.equal(t.split('Draw the landing page').length, 2, t)
  await screenshot('chat-after-drop-ended')
})
