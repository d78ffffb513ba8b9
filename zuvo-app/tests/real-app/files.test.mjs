// The real desktop app browsing a node's files through the fake daemon: walk into a folder,
// open a file in the editor and save it (the write carries the digest it was read with), cancel
// a download's save dialog (nothing asked of the daemon, nothing written, no error shown),
// download a file to a picked path in two chunks with progress, upload a file by the upload
// action; then the workspace's file explorer of a project: open a file in the editor pane, copy
// two selected files into a folder, delete one after the app's own question, upload a file
// dropped on a folder, and copy a file to the system clipboard (staged on this computer, its
// path on the clipboard); a page script cannot put another local file on the clipboard, and a
// file another program copied is the page's to send only once the user pasted it; a file the
// page names in a drag of its own is not the page's to send, one another program drags onto
// the window is. The page's dialogs are answered by the test build without a display.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn, spawnSync } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { createInterface } from 'node:readline'
import { pathToFileURL } from 'node:url'
import { until } from './driver.mjs'
import { connectedApp } from './connected.mjs'

const app = connectedApp('files', () => scenario, { token: 'tok-lab-1' })
const { driver, home } = app
const { exec, execAsync, text, click, type, screenshot, invoke, editorText } = driver

const NODE = '5e55a0a1-0000-4000-8000-0000000000f1'
const authOk = { type: 'auth_result', success: true, daemon_version: '1.15.3', platform: 'linux-x64',
  node_name: 'lab-node', connection_id: 'conn-f' }
const entry = (path, kind, size = 0) => ({ name: path.split('/').pop(), path, kind, size })
const listing = (path, entries) => ({ type: 'fs_list_result', node_id: NODE, path, entries })
const b64 = (s) => Buffer.from(s).toString('base64')
const PROJECT = '5e55a0a1-0000-4000-8000-0000000000b7'
const projectList = { type: 'project_list', projects: [{ id: PROJECT, name: 'webshop', working_dir: '/srv/webshop',
  created_at: '2026-12-01T10:00:00Z' }] }
const projectListing = (path, entries) => ({ type: 'project_file_list', project_id: PROJECT, path, entries })
const actionDone = (path) => `{"type":"project_fs_action_result","project_id":"${PROJECT}","request_id":"{{request_id}}","path":"${path}"}`
const FIRST = 'first chunk|'
const SECOND = 'second chunk'
// Bytes of every value, as a binary file holds them.
const LOGO = Buffer.from(Array.from({ length: 600 }, (_, i) => (i * 37) & 0xff))

const scenario = {
  deadline_ms: 600000,
  default: [],
  ignore: [{}],
  rules: [
    { on: 'auth', reply: [{ send: authOk }, { send: projectList }] },
    { on: 'list_sessions', reply: [{ send: { type: 'session_list', sessions: [] } }] },
    { on: { type: 'fs_list', path: '/' }, reply: [{ send: listing('/', [entry('/srv', 'dir'), entry('/etc', 'dir')]) }] },
    { on: { type: 'fs_list', path: '/srv' }, reply: [{ send: listing('/srv', [
      entry('/srv/notes.txt', 'file', 6), entry('/srv/big.bin', 'file', FIRST.length + SECOND.length)]) }] },
    { on: { type: 'fs_read_text', path: '/srv/notes.txt' }, reply: [{ send: {
      type: 'fs_text_content', node_id: NODE, path: '/srv/notes.txt', content: 'hello\n', sha256: 'sha-one' } }] },
    { on: 'fs_write_text', reply: [{ send: `{"type":"fs_saved","node_id":"${NODE}","path":"{{path}}","sha256":"sha-two"}` }] },
    { on: { type: 'fs_read_chunk', offset: 0 }, reply: [{ send: `{"type":"fs_chunk","request_id":"{{request_id}}","node_id":"${NODE}",` +
      `"data":"${b64(FIRST)}","offset":0,"total_size":${FIRST.length + SECOND.length},"eof":false}` }] },
    { on: { type: 'fs_read_chunk', offset: FIRST.length }, reply: [{ send: `{"type":"fs_chunk","request_id":"{{request_id}}",` +
      `"node_id":"${NODE}","data":"${b64(SECOND)}","offset":${FIRST.length},"total_size":${FIRST.length + SECOND.length},"eof":true}` }] },
    { on: { type: 'list_project_files', path: 'src' }, reply: [{ send: projectListing('src', [entry('src/main.c', 'file', 20)]) }] },
    { on: 'list_project_files', reply: [{ send: projectListing('', [entry('src', 'dir'), entry('README.md', 'file', 9),
      entry('notes.txt', 'file', 4)]) }] },
    { on: { type: 'read_project_file', path: 'README.md' }, reply: [{ send: {
      type: 'project_file_content', project_id: PROJECT, path: 'README.md', content: '# webshop\n', sha256: 'sha-readme' } }] },
    { on: { type: 'read_project_file_binary', path: 'README.md' }, reply: [{ send: { type: 'project_file_binary', project_id: PROJECT,
      path: 'README.md', data: LOGO.toString('base64'), mime: 'application/octet-stream', sha256: 'sha-logo' } }] },
    { on: 'copy_project_entry', reply: [{ send: actionDone('{{to}}') }] },
    { on: 'delete_project_entry', reply: [{ send: actionDone('{{path}}') }] },
    { on: 'upload_project_file', reply: [{ send: actionDone('{{path}}') }] },
    { on: 'fs_upload', reply: [{ send: `{"type":"fs_action_result","node_id":"${NODE}","request_id":"{{request_id}}","path":"{{path}}"}` }] },
  ],
}

const row = (path) => `.file-row[data-path="${path}"]`
const shown = (path) => exec(`return !!document.querySelector('${row(path)}')`)
const message = () => exec('return document.querySelector(".files-message")?.textContent ?? null')

test('the files view walks into a folder and saves an edited file with the digest it was read with', async () => {
  await click('[data-nav="files"]')
  await until('the root folder listed', () => shown('/srv'))
  await click(`${row('/srv')} .file-name`)
  await until('the folder listed', () => shown('/srv/notes.txt'))
  assert.equal(await exec('return document.querySelector(".path-input").value'), '/srv')
  await click(`${row('/srv/notes.txt')} .file-name`)
  await until('the file in the editor', async () => (await editorText('.files-editor')) === 'hello\n')
  await driver.typeInEditor('.files-editor', 'hello, edited')
  await click('[aria-label="Save"]')
  const write = await app.daemon.request('fs_write_text')
  assert.equal(write.data, JSON.stringify({ type: 'fs_write_text', path: '/srv/notes.txt', content: 'hello, edited',
    base_sha256: 'sha-one', node_id: null }))
  await until('saved', async () => (await message()) === 'Saved')
  await screenshot('files-saved')
})

test('a cancelled save dialog downloads nothing and shows no error', async () => {
  assert.deepEqual(await invoke('plugin:test|answer_dialogs', { answers: [null] }), ['ok', null])
  await click(`${row('/srv/big.bin')} [aria-label="Download big.bin"]`)
  const [, dialogs] = await until('the save dialog', async () => {
    const r = await invoke('plugin:test|dialogs_shown')
    return r[1]?.length ? r : null
  })
  assert.deepEqual(dialogs.map((d) => [d.kind, d.defaultPath]), [['save', 'big.bin']])
  assert.equal(app.daemon.requests('fs_read_chunk').length, 0)
  assert.equal(await message(), null)
  await screenshot('files-download-cancelled')
})

test('a download to a picked path arrives in chunks with progress, byte for byte', async () => {
  const target = join(home, 'picked', 'big.bin')
  mkdirSync(join(home, 'picked'))
  await invoke('plugin:test|answer_dialogs', { answers: [target] })
  await click(`${row('/srv/big.bin')} [aria-label="Download big.bin"]`)
  await until('downloaded', async () => (await message()) === `Downloaded to ${target}`)
  assert.equal(readFileSync(target, 'utf8'), FIRST + SECOND)
  const chunks = app.daemon.requests('fs_read_chunk').map((f) => [f.json.path, f.json.offset, f.json.len])
  assert.deepEqual(chunks, [['/srv/big.bin', 0, 8388608], ['/srv/big.bin', FIRST.length, 8388608]])
  assert.equal((await text(`${row('/srv/big.bin')} .progress`)).trim(), '100%')
  await screenshot('files-downloaded')
})

test('a local path the user did not pick is neither written nor read', async () => {
  const before = app.daemon.requests('fs_read_chunk').length
  const elsewhere = join(home, 'not-picked.bin')
  const refused = `${elsewhere} was not chosen in a file dialog or dropped on the window`
  assert.deepEqual(await invoke('fs_download_to_path', { srcPath: '/srv/big.bin', destPath: elsewhere }), ['error', refused])
  assert.deepEqual(await invoke('save_file_to_disk', { path: elsewhere, dataBase64: b64('x') }), ['error', refused])
  assert.deepEqual(await invoke('upload_host_file', { projectId: PROJECT, path: 'x', hostPath: elsewhere, requestId: 'r' }),
    ['error', refused])
  assert.equal(existsSync(elsewhere), false)
  assert.equal(app.daemon.requests('fs_read_chunk').length, before)
})

test('the upload action sends the chosen file into the folder shown', async () => {
  await execAsync(`const done = arguments[arguments.length - 1];
    const input = document.querySelector('.upload-input');
    const data = new DataTransfer();
    data.items.add(new File(['uploaded bytes'], 'up.txt', { type: 'text/plain' }));
    input.files = data.files;
    input.dispatchEvent(new Event('change'));
    done(true)`)
  const upload = await app.daemon.request('fs_upload')
  assert.equal(upload.json.path, '/srv/up.txt')
  assert.equal(upload.json.data, b64('uploaded bytes'))
  await until('uploaded', async () => (await message()) === 'Uploaded /srv/up.txt')
  assert.equal(existsSync(join(home, 'Downloads')), false)
  await screenshot('files-uploaded')
})

test("the page's alert is shown as the window's message dialog", async () => {
  // The driver does not pass on the value of a script that raised an alert; what counts is
  // the dialog the window was asked for, and a page that runs on once it was answered.
  await exec('alert("Disk is full")')
  const [, dialogs] = await invoke('plugin:test|dialogs_shown')
  assert.equal(await exec('return 1 + 1'), 2)
  assert.deepEqual(dialogs.filter((d) => d.kind === 'message').map((d) => [d.title, d.message]), [['Zuvo', 'Disk is full']])
})

test("the workspace's file explorer opens, copies, deletes after asking, and uploads a dropped file", async () => {
  const prow = (path) => `.explorer-row[data-path="${path}"]`
  const fire = (path, init) => exec(`document.querySelector(arguments[0]).dispatchEvent(new MouseEvent(arguments[1], {
    bubbles: true, cancelable: true, ctrlKey: !!arguments[2] }))`, [`${prow(path)} .explorer-name`, init.type, !!init.ctrl])
  const explorerMessage = () => exec('return document.querySelector(".explorer-message")?.textContent ?? null')
  await click('[data-nav="workspace"]')
  await until('the project listed', () => exec(`return !!document.querySelector('${prow('notes.txt')}')`))
  // The app opened on the workspace, so its explorer listed the project before as well.
  const lists = app.daemon.requests('list_project_files').map((f) => f.data)
  assert.deepEqual([...new Set(lists)], [JSON.stringify({ type: 'list_project_files', project_id: PROJECT, path: null })])

  await fire('README.md', { type: 'dblclick' })
  await until('the file in the editor pane', async () => (await editorText('.editor-pane')) === '# webshop\n')

  await click(`${prow('README.md')} .explorer-name`)
  await fire('notes.txt', { type: 'click', ctrl: true })
  await click('.explorer-tools [aria-label="Copy"]')
  await click(`${prow('src')} .explorer-name`)
  await until('the folder listed', () => exec(`return !!document.querySelector('${prow('src/main.c')}')`))
  await click('.explorer-tools [aria-label="Paste"]')
  await until('pasted', async () => (await explorerMessage()) === 'Pasted into src')
  assert.deepEqual(app.daemon.requests('copy_project_entry').map((f) => [f.json.project_id, f.json.from, f.json.to]),
    [[PROJECT, 'README.md', 'src/README.md'], [PROJECT, 'notes.txt', 'src/notes.txt']])

  await click(`${prow('notes.txt')} .explorer-name`)
  await click('.explorer-tools [aria-label="Delete"]')
  await until('the question', async () => (await text('#confirm-dialog')).includes('Delete "notes.txt" from webshop?'))
  assert.equal(app.daemon.requests('delete_project_entry').length, 0)
  await screenshot('explorer-delete-question')
  await click('#confirm-dialog [data-answer="confirm"]')
  const removed = await app.daemon.request('delete_project_entry')
  assert.deepEqual([removed.json.project_id, removed.json.path], [PROJECT, 'notes.txt'])
  await until('deleted', async () => (await explorerMessage()) === 'Deleted "notes.txt"')

  await execAsync(`const done = arguments[arguments.length - 1];
    const row = document.querySelector(arguments[0]);
    const data = new DataTransfer();
    data.items.add(new File(['dropped bytes'], 'dropped.txt', { type: 'text/plain' }));
    for (const type of ['dragover', 'drop']) row.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
    done(true)`, [prow('src')])
  const upload = await app.daemon.request('upload_project_file')
  assert.deepEqual([upload.json.project_id, upload.json.path, upload.json.data], [PROJECT, 'src/dropped.txt', b64('dropped bytes')])
  await until('uploaded', async () => (await explorerMessage()) === 'Uploaded src/dropped.txt')
  await screenshot('explorer-uploaded')
})

test("the explorer copies a file to the system clipboard: read as bytes, staged here, its path on the clipboard", async () => {
  const prow = (path) => `.explorer-row[data-path="${path}"]`
  await click(`${prow('README.md')} .explorer-name`)
  await click('.explorer-tools [aria-label="Copy to system clipboard"]')
  const read = await app.daemon.request('read_project_file_binary')
  assert.deepEqual([read.json.project_id, read.json.path], [PROJECT, 'README.md'])
  await until('copied', () => exec('return document.querySelector(".explorer-message")?.textContent === \'"README.md" copied to the system clipboard\''))
  const [outcome, files] = await invoke('plugin:clipboard-manager|read_files')
  assert.equal(outcome, 'ok')
  assert.equal(files.length, 1)
  assert.match(files[0], /\/zuvo-clipboard[^/]*\/README\.md$/)
  try {
    assert.deepEqual(readFileSync(files[0]), LOGO)
  } finally {
    rmSync(files[0], { force: true })
  }
  await screenshot('explorer-system-clipboard')
})

// Another program on the display owns the clipboard with `paths` as copied files, as a file
// manager's copy does; resolves once it does.
const helper = join(dirname(process.env.ZUVO_APP_BIN), 'zuvo-app-x-helper')
async function copiedElsewhere(paths) {
  const child = spawn(helper, ['own-clipboard', ...paths.map((p) => pathToFileURL(p).href)], { stdio: ['ignore', 'pipe', 'inherit'] })
  const lines = createInterface({ input: child.stdout })
  await new Promise((resolve, reject) => {
    lines.on('line', (l) => l === 'owned' && resolve())
    child.on('exit', (code) => reject(new Error(`the clipboard helper exited with ${code}`)))
  })
  return child
}

// A private key the page must never send, a file the user hands over from another program, the
// refusal of a path the user did not hand over, and an upload of a path into `folder`.
function keyAndOther(otherName, otherText, folder) {
  const secret = join(home, 'id_ed25519')
  writeFileSync(secret, 'PRIVATE KEY')
  const outside = join(home, otherName)
  writeFileSync(outside, otherText)
  const refused = (p) => ['error', `${p} was not chosen in a file dialog or dropped on the window`]
  const upload = (p) => invoke('upload_host_file', { projectId: PROJECT, path: `${folder}/${p.split('/').pop()}`, hostPath: p,
    requestId: `r-${Math.random()}` })
  return { secret, outside, refused, upload }
}

test("the page cannot put a local file on the clipboard for itself; a file copied elsewhere is sent once the user pastes", async () => {
  const { secret, outside, refused, upload } = keyAndOther('copied elsewhere.txt', 'bytes from the file manager', 'up')
  assert.deepEqual(await invoke('plugin:clipboard-manager|write_files', { paths: [secret] }),
    ['error', 'only a file copied in the app can be put on the clipboard'])
  assert.deepEqual(await upload(secret), refused(secret))

  const owner = await copiedElsewhere([outside])
  try {
    await until('the copied file seen', async () => (await invoke('plugin:clipboard-manager|read_files'))[1]?.[0] === outside)
    // Copied is not pasted: the page may not send it yet.
    assert.deepEqual(await upload(outside), refused(outside))
    await click('[data-nav="files"]')
    await click('.path-input')
    // Pressed on the display's keyboard, as the user presses it.
    assert.equal(spawnSync(helper, ['paste', 'Zuvo'], { stdio: 'inherit' }).status, 0)
    await until('the pasted file accepted', async () => (await upload(outside))[0] === 'ok')
    const sent = app.daemon.requests('upload_project_file').find((f) => f.json.path === 'up/copied elsewhere.txt')
    assert.deepEqual([sent.json.project_id, sent.json.data], [PROJECT, b64('bytes from the file manager')])
    // The paste handed what was on the clipboard, nothing the page named.
    assert.deepEqual(await upload(secret), refused(secret))
    await screenshot('files-pasted-from-elsewhere')
  } finally {
    owner.kill()
  }
})

// A drag and its drop target made by a page script: a tile whose drag names `uri`, and a zone
// that records the types of every drop. Gives both centres in the window.
async function dragTiles(uri) {
  return exec(`const [uri] = arguments
    const tile = (left, label) => {
      const el = document.createElement('div')
      el.className = 'drag-probe'
      el.textContent = label
      Object.assign(el.style, { position: 'fixed', left: left + 'px', top: '320px', width: '220px', height: '120px',
        zIndex: 100000, display: 'grid', placeItems: 'center', color: '#fff', font: '16px sans-serif' })
      document.body.append(el)
      return el
    }
    const source = tile(80, 'dragged by the page')
    source.style.background = '#a33'
    source.draggable = true
    source.addEventListener('dragstart', (e) => { e.dataTransfer.setData('text/uri-list', uri + '\\r\\n') })
    const zone = tile(600, 'drop here')
    zone.style.background = '#2a6'
    window.__drops ??= []
    zone.addEventListener('dragover', (e) => e.preventDefault())
    zone.addEventListener('drop', (e) => {
      e.preventDefault()
      window.__drops.push([...e.dataTransfer.types])
      zone.textContent = \`drops: \${window.__drops.length}\`
    })
    const centre = (el) => { const r = el.getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)] }
    return [centre(source), centre(zone)]`, [uri])
}

test("a drag the page starts hands the file it names to no command; a file dragged in from another program is the page's to send", async () => {
  const { secret, outside, refused, upload } = keyAndOther('dragged elsewhere.txt', 'bytes dragged from the file manager', 'dragged')
  const drops = () => exec('return window.__drops')

  // The page's own drag, by the user's mouse, onto the page's own zone: the drop arrives, and
  // the key it names stays out of reach.
  const [from, to] = await dragTiles(pathToFileURL(secret).href)
  assert.equal(spawnSync(helper, ['drag', 'Zuvo', ...from, ...to].map(String), { stdio: 'inherit' }).status, 0)
  await until('the page\'s drop', async () => (await drops()).length === 1)
  assert.ok((await drops())[0].includes('text/uri-list'), 'the drag carried a URI list')
  await screenshot('files-page-drag-dropped')
  assert.deepEqual(await upload(secret), refused(secret))

  // Another program's drag of a file onto the same zone.
  assert.equal(spawnSync(helper, ['offer-drag', 'Zuvo', ...to.map(String), pathToFileURL(outside).href],
    { stdio: 'inherit' }).status, 0)
  await until('the other program\'s drop', async () => (await drops()).length === 2)
  assert.ok((await drops())[1].includes('text/uri-list'), 'the drag carried a URI list')
  assert.equal((await upload(outside))[0], 'ok')
  const sent = app.daemon.requests('upload_project_file').filter((f) => f.json.path.startsWith('dragged/'))
  assert.deepEqual(sent.map((f) => [f.json.path, f.json.data]), [['dragged/dragged elsewhere.txt', b64('bytes dragged from the file manager')]])
  assert.deepEqual(await upload(secret), refused(secret))
  await screenshot('files-dragged-from-elsewhere')
})
