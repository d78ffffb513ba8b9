// The built pages: the shipped one carries none of the automation build's test controls, and
// the automation one (which the real-app tests drive) still has them, so the markers below
// stay meaningful. ZUVO_UI_SHIPPED and ZUVO_UI_AUTOMATION name the two output folders.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'

function files(dir) {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => {
      const path = join(e.parentPath ?? e.path, e.name)
      return { name: path.slice(dir.length + 1), text: readFileSync(path, 'latin1') }
    })
}

// Each test control, and the emulators the automation page lets its benchmarks read, by a
// text only it has.
const MARKERS = ['Unknown command', 'no_such_command', 'Show notification', 'A notice from the app', 'deep-links',
  'sandbox-probe', 'sandbox probe', 'has no way to the app', '__zuvoScreens']

const holders = (dir, marker) => files(dir).filter((f) => f.name.includes(marker) || f.text.includes(marker)).map((f) => f.name)

test('the shipped page has no test controls', () => {
  const dir = process.env.ZUVO_UI_SHIPPED
  assert.ok(files(dir).some((f) => f.name === 'index.html'), `no page in ${dir}`)
  for (const marker of MARKERS) assert.deepEqual(holders(dir, marker), [], `"${marker}" in the shipped page`)
})

test('the automation page has each of them', () => {
  const dir = process.env.ZUVO_UI_AUTOMATION
  for (const marker of MARKERS) assert.notDeepEqual(holders(dir, marker), [], `"${marker}" missing from the automation page`)
})

// The code editor is fetched when an editor opens: the first-loaded script must not carry it,
// and some other script must.
test('the code editor is not in the first-loaded script', () => {
  const dir = process.env.ZUVO_UI_SHIPPED
  const entry = /<script[^>]*\bsrc="\/([^"]+)"/.exec(readFileSync(join(dir, 'index.html'), 'utf8'))?.[1]
  assert.ok(entry, 'the page names no script')
  const editorMarker = 'cm-scroller'
  assert.equal(readFileSync(join(dir, entry), 'latin1').includes(editorMarker), false, `the editor is in ${entry}`)
  assert.notDeepEqual(holders(dir, editorMarker), [], 'no script has the editor')
})
