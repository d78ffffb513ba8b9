// The real desktop app at its smallest window (800×600) and in both themes: every view keeps its
// controls, the sidebar's footer and the explorer's names whole, with the sidebar whole and
// collapsed; every action of the chat header and of the run panel stays in view and usable, and a
// diagram in a chat is drawn in the theme's colours with its labels in the middle of their boxes.
// One app start and one daemon shared by the cases, which run in order.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { until } from './driver.mjs'
import { connectedApp } from './connected.mjs'

const app = connectedApp('fit', () => scenario)
const { driver } = app
const { wd, exec, click, screenshot } = driver

const CHAT = 'f17f17f1-0000-4000-8000-000000000001'
const PROJECT = 'f17f17f1-0000-4000-8000-0000000000a1'
const SESSION = 'f17f17f1-0000-4000-8000-000000000002'
const CONNECTION_ID = 'conn-fit'
const authOk = { type: 'auth_result', success: true, daemon_version: '1.15.3', platform: 'linux-x64', node_name: 'lab-node', connection_id: CONNECTION_ID }
const TASK = 'f17f17f1-0000-4000-8000-000000000003'
const DOC = 'f17f17f1-0000-4000-8000-000000000004'
const LAB = 'f17f17f1-0000-4000-8000-0000000000b1'
const EDGE = 'f17f17f1-0000-4000-8000-0000000000b2'
const GONE = 'f17f17f1-0000-4000-8000-0000000000b3'
const clusterStatus = { type: 'cluster_status', cluster: { node_id: LAB, display_name: 'lab-node', peers: [
  { id: EDGE, display_name: 'edge-node', role: 'leader', connected: true, address: '127.0.0.2:7777', peer_address: '127.0.0.2:7778' },
  { id: GONE, display_name: 'old-node', role: 'leader', connected: false, address: '127.0.0.3:7777', peer_address: '127.0.0.3:7778', last_heartbeat: null }] } }
const TITLE = 'Checkout totals and the card payment plan for the spring release'
const chatInfo = {
  id: CHAT, title: TITLE, provider: 'claude', model: 'claude-sonnet-4-5', permission_mode: null, mcp_servers: null,
  workspace_kind: 'dedicated', workspace_dir: '/srv/shop', attachments: [], is_working: false,
  created_at: '2026-12-17T10:00:00Z', updated_at: '2026-12-17T10:00:00Z',
}
const DIAGRAM = ['Here is the flow:', '', '```mermaid', 'graph TD', '  Total --> Payment --> Card[Pay by card] --> Plan', '```'].join('\n')
const lines = [
  { type: 'zuvo_user', text: 'Draw the checkout flow', at: '2026-12-17T10:00:30Z' },
  { type: 'assistant', message: { content: [{ type: 'text', text: DIAGRAM }] } },
  { type: 'result', subtype: 'success', is_error: false, result: 'done', total_cost_usd: 0.01 },
].map((l) => JSON.stringify(l))
const session = {
  id: SESSION, name: 'shop', mode: 'pty', working_dir: '/srv/shop', project_id: PROJECT, created_at: '2026-12-01T10:00:00Z',
  last_active: '2026-12-01T10:00:00Z', attached_clients: 0, kind: { type: 'shell', command: 'bash', args: null },
  claimed_by: 'lab', claim_id: CONNECTION_ID, pty_cols: 80, pty_rows: 24,
}
const PACKAGE = JSON.stringify({ name: 'shop', scripts: { dev: 'vite', build: 'vite build', test: 'vitest run', 'lint:fix': 'eslint --fix .' } })
const entry = (name, kind = 'file') => ({ name, path: name, kind, size: 10 })
// Short folder names, which a squeezed explorer cut to their first letters.
const FOLDERS = ['assets', 'docs', 'logs', 'src']
const ROOT_ENTRIES = [...FOLDERS.map((name) => entry(name, 'dir')), entry('package.json'), entry('README.md')]

const scenario = {
  deadline_ms: 600000,
  default: [],
  ignore: [{}],
  rules: [
    { on: 'auth', reply: [{ send: authOk }, { send: clusterStatus }] },
    { on: 'cluster_status', reply: [{ send: clusterStatus }] },
    { on: 'git_status', reply: [{ send: { type: 'git_status_result', project_id: PROJECT, is_repo: true, branch: 'main', upstream: 'origin/main', ahead: 1, behind: 0,
      staged: [{ path: 'src/cart/sum.ts', status: 'R', old_path: 'src/cart/total.ts' }], unstaged: [{ path: 'src/pay.ts', status: 'M' }], untracked: ['notes.txt'] } }] },
    { on: 'list_tasks', reply: [{ send: { type: 'task_list', tasks: [{ id: TASK, project_id: null, node_id: LAB, name: 'nightly backup',
      executor: { kind: 'shell', command_line: './backup.sh' }, working_dir: '/srv/shop', schedule: { type: 'interval', seconds: 3600 }, status: 'pending',
      created_at: '2026-12-17T20:00:00Z', last_run_at: '2026-12-17T21:00:00Z', next_run_at: '2026-12-17T22:00:00Z', session_id: null, last_exit_code: 1 }] } }] },
    { on: 'list_task_runs', reply: [{ send: '{"type":"task_run_list","task_id":"{{task_id}}","runs":[]}' }] },
    { on: 'list_agent_docs', reply: [{ send: { type: 'agent_docs', docs: [{ id: DOC, scope: { kind: 'user' },
      targets: [{ key: 'claude', rel_path: 'CLAUDE.md', content: 'Keep answers short.', enabled: true }], created_at: '2026-12-17T10:00:00Z', updated_at: '2026-12-17T10:00:00Z' }] } }] },
    { on: 'list_sessions', reply: [{ send: { type: 'session_list', sessions: [session] } }] },
    { on: 'get_session_history', reply: [{ send: `{"type":"session_history","session_id":"${SESSION}","last_seq":0,"lines":["$ "]}` }] },
    { on: 'claim_session', reply: [{ send: `{"type":"session_claimed","session_id":"${SESSION}","claimed_by":"lab","claim_id":"${CONNECTION_ID}"}` }] },
    { on: 'list_projects', reply: [{ send: { type: 'project_list', projects: [{ id: PROJECT, name: 'Shop', working_dir: '/srv/shop', created_at: '2026-12-17T10:00:00Z' }] } }] },
    ...FOLDERS.map((path) => ({ on: { type: 'list_project_files', path }, reply: [{ send: { type: 'project_file_list', project_id: PROJECT, path, entries: [] } }] })),
    { on: 'list_project_files', reply: [{ send: { type: 'project_file_list', project_id: PROJECT, path: '', entries: ROOT_ENTRIES } }] },
    { on: { type: 'read_project_file', path: 'package.json' }, reply: [{ send: { type: 'project_file_content', project_id: PROJECT, path: 'package.json', content: PACKAGE, sha256: 'sha-pkg' } }] },
    { on: { type: 'fs_list', path: '/' }, reply: [{ send: { type: 'fs_list_result', node_id: LAB, path: '/', entries: ['etc', 'home', 'srv', 'var']
      .map((name) => ({ name, path: `/${name}`, kind: 'dir', size: 0 })) } }] },
    { on: 'list_chats', reply: [{ send: { type: 'chat_list', chats: [chatInfo] } }] },
    { on: 'open_chat', reply: [{ send: { type: 'chat_history', chat: chatInfo, lines, append: false } }] },
  ],
}

// Whether each element `selector` finds lies inside the window and is what a click at its
// middle reaches (nothing covers or clips it); each is scrolled into view first.
const reachable = (selector) => exec(`return [...document.querySelectorAll(arguments[0])].filter((el) => getComputedStyle(el).display !== 'none').map((el) => {
  el.scrollIntoView({ block: 'nearest', inline: 'nearest' })
  const r = el.getBoundingClientRect()
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)
  return { text: el.getAttribute('aria-label') || el.title || el.textContent.trim(), top: Math.round(r.top), height: Math.round(r.height),
    inside: r.width > 0 && r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= innerHeight, hit: !!hit && (hit === el || el.contains(hit)) }
})`, [selector])
const assertReachable = (items) => { for (const b of items) assert.ok(b.inside && b.hit, `${b.text}: ${JSON.stringify(b)}`) }

async function useTheme(preset) {
  await click('[data-nav="settings"]')
  await click(`[data-preset="${preset}"]`)
  await until(`the ${preset} theme`, () => exec(`return document.documentElement.classList.contains('dark') === ${preset.endsWith('dark')}`))
}
const PRESETS = ['default-dark', 'default-light']

test('at 800×600 the chat header keeps every action in view, in both themes', async () => {
  await wd('POST', `/session/${driver.session}/window/rect`, { width: 800, height: 600 })
  await until('the smallest window', () => exec('return innerWidth <= 800 && innerHeight <= 600'))
  for (const preset of PRESETS) {
    await useTheme(preset)
    await click('[data-nav="chats"]')
    await click(`[data-chat="${CHAT}"]`)
    await until('the chat header', () => exec(`return document.querySelector('.chat-head h1')?.textContent === arguments[0]`, [TITLE]))
    const buttons = await reachable('.chat-head button')
    assert.deepEqual(buttons.map((b) => b.text), ['Rename', 'Delete'])
    assertReachable(buttons)
    await screenshot(`fit-chat-header-${preset}`)
  }
})

// What of the page the window does not show whole. A control (`controls`) is cut when it does not
// lie inside the window and inside every ancestor that clips it: across, every ancestor that does
// not let it overflow; down, up to the nearest one that scrolls (which must itself fit). A text
// (`texts`) is cut when it is wider than its box, and a field (`fields`) when its placeholder is.
const CUT = `const [controls, texts, fields] = arguments
  const within = (r, b, axis) => axis === 'x' ? r.left >= b.left - 0.5 && r.right <= b.right + 0.5 : r.top >= b.top - 0.5 && r.bottom <= b.bottom + 0.5
  const fits = (el, axis) => {
    const r = el.getBoundingClientRect()
    for (let p = el.parentElement; p && p !== document.documentElement; p = p.parentElement) {
      const o = getComputedStyle(p)[axis === 'x' ? 'overflowX' : 'overflowY']
      if (axis === 'y' && (o === 'auto' || o === 'scroll')) return fits(p, axis)
      if (o !== 'visible' && !within(r, p.getBoundingClientRect(), axis)) return false
    }
    return within(r, { left: 0, top: 0, right: innerWidth, bottom: innerHeight }, axis)
  }
  const shown = (el) => { const r = el.getBoundingClientRect(); return r.width > 0 && r.height > 0 && el.checkVisibility({ visibilityProperty: true }) }
  const name = (el) => (el.getAttribute('aria-label') || el.title || el.placeholder || el.textContent).trim().slice(0, 40) || el.tagName
  const all = (selector) => [...document.querySelectorAll(selector)].filter(shown)
  const ctx = document.createElement('canvas').getContext('2d')
  const placeholderWidth = (el) => { const cs = getComputedStyle(el); ctx.font = cs.fontStyle + ' ' + cs.fontWeight + ' ' + cs.fontSize + ' ' + cs.fontFamily
    return ctx.measureText(el.placeholder).width + parseFloat(cs.paddingLeft) + parseFloat(cs.paddingRight) + parseFloat(cs.borderLeftWidth) + parseFloat(cs.borderRightWidth) }
  return [...all(controls).filter((el) => !fits(el, 'x') || !fits(el, 'y')).map((el) => 'cut: ' + name(el)),
    ...all(texts).filter((el) => el.scrollWidth > el.clientWidth).map((el) => 'text cut: ' + name(el)),
    ...all(fields).filter((el) => placeholderWidth(el) > el.getBoundingClientRect().width + 0.5).map((el) => 'placeholder cut: ' + el.placeholder)]`
// (A terminal's own input field lies outside the window on purpose.)
const CONTROLS = 'button, a[href], input:not([type="hidden"]), select, textarea:not(.xterm-helper-textarea)'
// The views of the sidebar and of its footer, in its order.
const VIEWS = ['workspace', 'chats', 'projects', 'files', 'ssh', 'notes', 'agent-docs', 'tasks', 'teams', 'sessions', 'cluster', 'logs', 'connect', 'settings']

// Visits every view in both themes, takes a screenshot of each (named by `label`) and returns
// what each shows cut.
async function cutInViews(label) {
  const problems = []
  for (const preset of PRESETS) {
    await useTheme(preset)
    for (const view of VIEWS) {
      await click(`[data-nav="${view}"]`)
      await until(`the ${view} view`, () => exec('return location.pathname === arguments[0]', [`/${view}`]))
      if (view === 'workspace') {
        await click(`.ws-tab[data-session="${SESSION}"] button`)
        await until('the explorer and the run panel', () => exec(`return document.querySelectorAll('.file-explorer .explorer-row').length === ${ROOT_ENTRIES.length}
          && document.querySelectorAll('.run-panel .run-row').length === 4`))
      }
      if (view === 'files') await until('the node\'s folders', () => exec('return document.querySelectorAll(".files-view .file-row").length === 4'))
      await screenshot(`fit-${label}-${view}-${preset}`)
      // Every control of the frame and the view, the names of the sidebar, the explorer and the
      // files view, and the run panel's headings and field.
      const cut = await exec(CUT, [CONTROLS, `.sidebar:not(.collapsed) .nav-label, .explorer-name .label, .explorer-title, .files-view .file-name,
        .run-panel h4, .run-panel header strong`, '.run-panel input, .file-explorer input'])
      problems.push(...cut.map((c) => `${view} (${preset}) ${c}`))
    }
    // The footer stays in view without scrolling anything, and nothing of the sidebar reaches
    // over the view beside it.
    const below = await exec(`return [...document.querySelectorAll('.sidebar-foot a, .sidebar-foot button')].filter((el) => {
      const r = el.getBoundingClientRect(); return !(r.top >= 0 && r.bottom <= innerHeight) }).map((el) => el.textContent.trim())`)
    problems.push(...below.map((c) => `(${preset}) footer below the window: ${c}`))
    const over = await exec(`const edge = document.querySelector('.sidebar-wrap').getBoundingClientRect().right
      return [...document.querySelectorAll('.sidebar a, .sidebar button')].filter((el) => el.getBoundingClientRect().right > edge + 0.5).map((el) => el.textContent.trim())`)
    problems.push(...over.map((c) => `(${preset}) over the sidebar's edge: ${c}`))
  }
  return problems
}

test('at 800×600 every view shows the sidebar, its footer and the workspace\'s panels whole, in both themes', async () => {
  await wd('POST', `/session/${driver.session}/window/rect`, { width: 800, height: 600 })
  await until('the smallest window', () => exec('return innerWidth <= 800 && innerHeight <= 600'))
  assert.deepEqual(await cutInViews('view'), [])
})

test('at 800×600 the collapsed sidebar is a rail of every view, named, and the views keep what they show whole', async () => {
  await click('.sidebar .collapse-toggle')
  await until('the rail', () => exec('return document.querySelector(".sidebar-wrap").getBoundingClientRect().width <= 57'))
  // Each view's link keeps its name, for the tooltip and for a screen reader.
  assert.deepEqual(await exec(`return [...document.querySelectorAll('.sidebar a[data-nav]')].map((a) => [a.title, a.textContent.trim()])
    .filter(([title, text]) => !title || title !== text)`), [])
  assert.deepEqual(await cutInViews('rail'), [])
  await click('.sidebar .collapse-toggle')
  await until('the whole sidebar', () => exec('return document.querySelector(".sidebar-wrap").getBoundingClientRect().width > 57'))
})

test('at 800×600 the run panel keeps every action of its rows in reach, on one line with Run', async () => {
  await click('[data-nav="workspace"]')
  await click(`.ws-tab[data-session="${SESSION}"] button`)
  await until('the run panel rows', () => exec('return document.querySelectorAll(".run-panel .run-row").length === 4'))
  for (const preset of PRESETS) {
    await useTheme(preset)
    await click('[data-nav="workspace"]')
    await until('the run panel rows', () => exec('return document.querySelectorAll(".run-panel .run-row").length === 4'))
    const width = await exec('return document.querySelector(".run-panel").getBoundingClientRect().width')
    const commands = await exec('return [...document.querySelectorAll(".run-panel .run-row")].map((r) => r.dataset.command)')
    assert.deepEqual(commands, ['npm run dev', 'npm run build', 'npm run test', 'npm run lint:fix'])
    for (const command of commands) {
      const row = `.run-panel .run-row[data-command="${command}"]`
      // A narrow panel shows Run and the row's menu on one line under the label.
      const buttons = await reachable(`${row} > button`)
      assert.deepEqual(buttons.map((b) => b.text), width <= 260 ? ['Run in terminal', 'More actions'] : ['Run in terminal', 'Start as dev server', 'Pin'])
      assertReachable(buttons)
      assert.equal(new Set(buttons.map((b) => b.top)).size, 1, `${command}: ${JSON.stringify(buttons)}`)
    }
    const form = await reachable('.run-panel .run-input button')
    assertReachable(form)
    assert.equal(new Set(form.map((b) => b.top)).size, 1, JSON.stringify(form))
    await screenshot(`fit-run-panel-${preset}`)
    // The menu holds the row's other actions.
    await click('.run-panel .run-row[data-command="npm run build"] button[title="More actions"]')
    const menu = await reachable('.run-panel .run-row[data-command="npm run build"] .run-menu button')
    assert.deepEqual(menu.map((b) => b.text), ['Run in terminal', 'Start as dev server', 'Pin', 'Close'])
    assertReachable(menu)
    await screenshot(`fit-run-menu-${preset}`)
    await click('.run-panel .run-row[data-command="npm run build"] .run-menu button:last-child')
  }
})

// The pixels of the drawn diagram, read back from a canvas: per node its box, the fill inside
// it, and the box round the label's ink (the pixels that differ from the fill).
const DIAGRAM_PIXELS = `const done = arguments[arguments.length - 1]
  const img = document.querySelector('.chat-markdown .zuvo-mermaid img')
  const doc = new DOMParser().parseFromString(decodeURIComponent(img.src.split(',')[1]), 'image/svg+xml')
  const vb = doc.documentElement.getAttribute('viewBox').split(/[\\s,]+/).map(Number)
  const scale = 2, canvas = document.createElement('canvas')
  canvas.width = Math.ceil(vb[2] * scale); canvas.height = Math.ceil(vb[3] * scale)
  const ctx = canvas.getContext('2d', { willReadFrequently: true })
  const pic = new Image()
  pic.onerror = () => done({ error: 'the diagram did not load' })
  pic.onload = () => {
    ctx.drawImage(pic, 0, 0, canvas.width, canvas.height)
    let data
    try { data = ctx.getImageData(0, 0, canvas.width, canvas.height).data } catch (e) { return done({ error: String(e) }) }
    const px = (x, y) => { const i = (y * canvas.width + x) * 4; return [data[i], data[i + 1], data[i + 2], data[i + 3]] }
    const far = (a, b) => Math.max(Math.abs(a[0] - b[0]), Math.abs(a[1] - b[1]), Math.abs(a[2] - b[2]))
    const nodes = [...doc.querySelectorAll('g.node')].map((n) => {
      const [tx, ty] = /translate\\(([-\\d.]+)[ ,]+([-\\d.]+)\\)/.exec(n.getAttribute('transform')).slice(1).map(Number)
      const r = n.querySelector('rect.label-container, rect')
      const left = Math.round((tx + Number(r.getAttribute('x')) - vb[0]) * scale), top = Math.round((ty + Number(r.getAttribute('y')) - vb[1]) * scale)
      const right = left + Math.round(Number(r.getAttribute('width')) * scale), bottom = top + Math.round(Number(r.getAttribute('height')) * scale)
      const inset = 4 * scale, fill = px(left + inset, top + inset)
      const ink = { top: Infinity, bottom: -Infinity, left: Infinity, right: -Infinity, farthest: fill, distance: 0 }
      for (let y = top + inset; y < bottom - inset; y++) for (let x = left + inset; x < right - inset; x++) {
        const p = px(x, y), d = far(p, fill)
        if (d > 60) { ink.top = Math.min(ink.top, y); ink.bottom = Math.max(ink.bottom, y); ink.left = Math.min(ink.left, x); ink.right = Math.max(ink.right, x) }
        if (d > ink.distance) { ink.distance = d; ink.farthest = p }
      }
      return { label: n.textContent.trim(), box: { top, bottom, left, right }, fill, ink, html: !!n.querySelector('foreignObject') }
    })
    const cs = getComputedStyle(img), edge = ['paddingLeft', 'paddingRight', 'borderLeftWidth', 'borderRightWidth'].reduce((a, k) => a + parseFloat(cs[k]), 0)
    done({ nodes, background: cs.backgroundColor, width: img.getBoundingClientRect().width - edge, natural: img.naturalWidth })
  }
  pic.src = img.src`

// A page colour as [r, g, b], as the page computes it.
const pageColour = (name) => exec(`const p = document.createElement('span'); p.style.color = 'var(' + arguments[0] + ')'; document.body.append(p)
  const c = getComputedStyle(p).color; p.remove(); return c.match(/[\\d.]+/g).slice(0, 3).map(Number)`, [name])
const near = (a, b, tolerance) => a.slice(0, 3).every((v, i) => Math.abs(v - b[i]) <= tolerance)

test('a diagram is drawn in the theme\'s colours, with each label in the middle of its box', async () => {
  for (const preset of PRESETS) {
    await useTheme(preset)
    await click('[data-nav="chats"]')
    await click(`[data-chat="${CHAT}"]`)
    await until('the diagram drawn for this theme', async () => {
      const text = await pageColour('--foreground')
      return exec(`const i = document.querySelector('.chat-markdown .zuvo-mermaid img'); if (!i || !i.complete || !i.naturalWidth) return false
        return decodeURIComponent(i.src).includes(arguments[0])`, ['#' + text.map((v) => v.toString(16).padStart(2, '0')).join('')])
    })
    await exec('document.querySelector(".chat-markdown .zuvo-mermaid img").scrollIntoView({ block: "center" })')
    await screenshot(`fit-diagram-${preset}`)
    const drawn = await driver.execAsync(DIAGRAM_PIXELS)
    assert.equal(drawn.error, undefined, drawn.error)
    const [card, node, text] = [await pageColour('--card'), await pageColour('--secondary'), await pageColour('--foreground')]
    // Behind the drawing the message's card colour, not white; boxes in the theme's surface.
    assert.ok(near(drawn.background.match(/[\d.]+/g).map(Number), card, 2), `${preset}: background ${drawn.background}, card ${card}`)
    assert.ok(Math.abs(drawn.width - drawn.natural) <= 1, `drawn at its own size: ${drawn.width} px for ${drawn.natural}`)
    assert.deepEqual(drawn.nodes.map((n) => n.label), ['Total', 'Payment', 'Pay by card', 'Plan'])
    for (const n of drawn.nodes) {
      assert.equal(n.html, false, `${n.label} is SVG text`)
      assert.ok(near(n.fill, node, 3), `${preset} ${n.label}: fill ${n.fill}, theme ${node}`)
      assert.ok(near(n.ink.farthest, text, 48), `${preset} ${n.label}: text ${n.ink.farthest}, theme ${text}`)
      const height = n.box.bottom - n.box.top, width = n.box.right - n.box.left
      const offY = (n.ink.top + n.ink.bottom) / 2 - (n.box.top + n.box.bottom) / 2
      const offX = (n.ink.left + n.ink.right) / 2 - (n.box.left + n.box.right) / 2
      assert.ok(Math.abs(offY) <= 0.1 * height && Math.abs(offX) <= 0.1 * width, `${preset} ${n.label}: label off the middle by ${offX}, ${offY} in ${width}×${height}: ${JSON.stringify(n)}`)
    }
  }
})

test('what the git panel, the task list, the agent documents and the updates tab tell, in both themes', async () => {
  for (const preset of PRESETS) {
    await useTheme(preset)
    await click('[data-nav="workspace"]')
    await click(`.ws-tab[data-session="${SESSION}"] button`)
    // The git panel gets the room of the files and the run panel, which the smallest window
    // would otherwise share among all three.
    await click('.ws-tools button[aria-label="Hide files"]')
    await click('.ws-tools button[aria-label="Hide run panel"]')
    await click('.ws-tools button[aria-label="Git"]')
    await until('the rename in the git panel', () => exec(`return document.querySelector('.git-panel [data-staged="src/cart/sum.ts"] .file-path')?.textContent`)
      .then((t) => t === 'src/cart/total.ts → src/cart/sum.ts'))
    await screenshot(`fit-git-panel-${preset}`)
    await click('.ws-tools button[aria-label="Hide git"]')
    await click('.ws-tools button[aria-label="Files"]')
    await click('.ws-tools button[aria-label="Run panel"]')

    await click('[data-nav="tasks"]')
    await until('the failed run in the task list', () => exec(`return document.querySelector('[data-task="${TASK}"] [data-testid="task-state"]')?.textContent === 'last run failed (exit 1)'`))
    assertReachable(await reachable(`[data-task="${TASK}"] .row-actions button`))
    await screenshot(`fit-tasks-${preset}`)

    await click('[data-nav="agent-docs"]')
    await until('the nodes to apply to', () => exec(`return !!document.querySelector('input[name="node-${GONE}"]')`))
    assert.deepEqual(await exec(`return ['connected', '${EDGE}', '${GONE}'].map((id) => document.querySelector('input[name="node-' + id + '"]').disabled)`), [false, false, true])
    assert.match(await exec(`return document.querySelector('input[name="node-${GONE}"]').closest('label').textContent`), /old-node\s+\(offline: not connected to the cluster, last heard never\)/)
    await screenshot(`fit-agent-docs-${preset}`)

    await click('[data-nav="settings"]')
    await click('[data-tab="updates"]')
    await until('the line on this client\'s update source', () => exec('return !!document.querySelector("[data-testid=no-update-source]")'))
    assert.equal(await exec('return document.querySelectorAll("[data-panel=updates] select").length'), 2) // channel and interval, one of each
    await screenshot(`fit-updates-${preset}`)
  }
})
