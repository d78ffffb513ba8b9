// The real desktop app's own update: the connected daemon lists a newer installer for this
// platform, the updates tab offers it, downloads it over HTTP from the daemon with progress
// (percent, speed, time left), verifies it and reports it ready to install; the page never
// handles the token, the backend sends the connection's own. One app start, one fake daemon.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { mkdirSync, mkdtempSync, readFileSync, statSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { appEnv, createDriver, findFile, removeHome, until } from './driver.mjs'
import { startDaemon } from './daemon.mjs'

const home = mkdtempSync(join(tmpdir(), 'zuvo-app-updates-test-'))
const driver = createDriver({ env: appEnv(home), artifacts: process.env.ZUVO_ARTIFACTS })
const { exec, click, screenshot, text } = driver
let daemon

const TOKEN = 'tok-updates-1'
const VERSION = '99.0.0'
// Eight pieces of 1,000,000 bytes, 300 ms apart: the backend reports progress every 1,000,000
// bytes, so the page sees the download move for more than two seconds.
const SIZE = 8_000_000
const bytes = Buffer.alloc(SIZE)
for (let i = 0; i < SIZE; i++) bytes[i] = (i * 7 + (i >> 13)) & 0xff
const sha256 = createHash('sha256').update(bytes).digest('hex')
// The app's platform depends on the machine (deb, rpm, tarball or AppImage): the daemon lists
// the same installer for each.
const PLATFORMS = ['linux-x64', 'linux-x64-deb', 'linux-x64-rpm', 'linux-x64-tar']
const filename = (platform) => `zuvo-app-${VERSION}-${platform}.bin`
const entries = PLATFORMS.map((platform) => ({ kind: 'app_installer', platform, version: VERSION, sha256, size: SIZE,
  build_date: '2027-03-01', filename: filename(platform) }))

function scenario(file) {
  return {
    deadline_ms: 600000,
    default: [],
    ignore: [{}],
    rules: [
      { on: 'auth', reply: [{ send: { type: 'auth_result', success: true, daemon_version: '1.15.3', platform: 'linux-x64',
        node_name: 'lab-node', connection_id: 'conn-u' } }] },
      { on: 'list_sessions', reply: [{ send: { type: 'session_list', sessions: [] } }] },
      { on: 'list_client_artifacts', reply: [{ send: { type: 'client_artifact_list', entries } }] },
    ],
    files: Object.fromEntries(PLATFORMS.map((p) => [`/clients/app_installer/${p}`, { file, piece_bytes: 1_000_000, piece_delay_ms: 300 }])),
  }
}

before(async () => {
  const dir = join(home, 'daemon')
  mkdirSync(dir)
  const file = join(dir, 'installer.bin')
  writeFileSync(file, bytes)
  daemon = await startDaemon(dir, scenario(file))
  await driver.open(process.env.ZUVO_APP_BIN, [])
  await driver.connectProfile('lab', daemon.address, TOKEN)
})

after(async () => {
  await driver.close()
  daemon?.stop()
  removeHome(home)
})

const offer = () => exec('return document.querySelector("[data-testid=update-offer]")?.textContent ?? null')

test('the updates tab offers the daemon\'s newer installer, downloads it with progress and reports its digest checked and ready', async () => {
  await click('[data-nav="settings"]')
  await click('[data-tab="updates"]')
  // Checked on connect: the offer is there without asking.
  await until('the offer', async () => (await offer()) === `Version ${VERSION} (2027-03-01) is available.`)
  assert.equal(await text('[data-testid="current-version"]'), await text('#version'))
  assert.match(await text('#update-line'), new RegExp(`Update ${VERSION.replaceAll('.', '\\.')} available`))
  await screenshot('updates-offer')

  // The progress texts are recorded in the page as they change, so a slow poll on a loaded
  // machine cannot miss the download's middle.
  await exec(`window.__updateTexts = []
    const note = () => {
      const progress = document.querySelector('[data-testid=update-progress]')?.textContent ?? ''
      const line = document.querySelector('#update-line')?.textContent ?? ''
      window.__updateTexts.push({ progress, line })
    }
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true })`)
  await click('//div[@data-panel="updates"]//button[text()="Download"]')
  // Caught mid-way: a percent between the ends, a speed and a time left.
  const midway = ({ progress }) => {
    const m = /(\d+)%/.exec(progress)
    return m && Number(m[1]) > 0 && Number(m[1]) < 100 && /[\d.]+ (KiB|MiB)\/s/.test(progress)
  }
  const seen = await until('progress under way with a speed', async () => {
    const texts = await exec('return window.__updateTexts')
    return texts.find(midway) ? texts : null
  }, 20000)
  await screenshot('updates-downloading')
  assert.match(seen.find(midway).progress, /\d+ s left/)
  assert.ok(seen.some(({ line }) => /Downloading update… \d+%/.test(line)), JSON.stringify(seen.map((t) => t.line)))

  await until('the verified file ready', () => exec('return !!document.querySelector("[data-testid=update-ready]")'), 30000)
  assert.equal(await exec('return document.querySelector("[data-testid=update-error]")'), null)
  assert.match(await text('#update-line'), new RegExp(`Update ${VERSION.replaceAll('.', '\\.')} ready`))
  await screenshot('updates-ready')

  // One HTTP request, authorised with the connection's own token.
  const http = daemon.frames().filter((f) => f.kind === 'http')
  assert.equal(http.length, 1)
  assert.equal(http[0].authorization, `Bearer ${TOKEN}`)
  const platform = http[0].path.split('/').at(-1)
  assert.ok(PLATFORMS.includes(platform), platform)
  // The staged file is the installer, whole, under its own name inside this app's home.
  const staged = findFile(home, filename(platform))
  assert.ok(staged, 'the staged installer')
  assert.equal(statSync(staged).size, SIZE)
  assert.equal(createHash('sha256').update(readFileSync(staged)).digest('hex'), sha256)
  assert.equal(findFile(home, `${filename(platform)}.partial`), null)
})

test('an unsigned update is installed only after a dialog that names its source and SHA-256', async () => {
  // This build pins no release key: the update is unsigned, and the user is asked first.
  await click('//div[@data-panel="updates"]//button[text()="Install and restart"]')
  const question = await until('the question', () => exec('return document.querySelector("#confirm-dialog")?.textContent ?? null'))
  assert.match(question, /unsigned/)
  assert.ok(question.includes(daemon.address), question)
  assert.ok(question.includes(sha256), question)
  await screenshot('updates-unsigned-question')
  // Declined: nothing is applied and the update stays ready.
  await click('#confirm-dialog [data-answer="cancel"]')
  await until('the question gone', async () => !(await exec('return !!document.querySelector("#confirm-dialog")')))
  assert.equal(await exec('return !!document.querySelector("[data-testid=update-ready]")'), true)
  assert.equal(await exec('return document.querySelector("[data-testid=update-error]")'), null)
  // Confirmed: the backend takes it (this installer's made-up form is then refused, so nothing
  // is installed on this machine).
  await click('//div[@data-panel="updates"]//button[text()="Install and restart"]')
  await until('the question again', () => exec('return document.querySelector("#confirm-dialog")?.textContent ?? null'))
  await click('#confirm-dialog [data-answer="confirm"]')
  const error = await until('the install\'s answer', () => exec('return document.querySelector("[data-testid=update-error]")?.textContent ?? null'), 20000)
  assert.match(error, /unsupported linux artifact/)
  await screenshot('updates-unsigned-confirmed')
})
