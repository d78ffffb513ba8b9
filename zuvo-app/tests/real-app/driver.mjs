// Drives the real desktop app through WebKitWebDriver: starts the driver, opens a session on
// the app (which starts it) and offers the requests the tests and benchmarks use.
import { spawn } from 'node:child_process'
import { readdirSync, rmSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { join } from 'node:path'

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// Removes a test's home folder. The app's WebKit processes, started by the driver and not by
// the test, can still be writing their caches there for a moment after the session ends.
// The first file named `name` anywhere under `dir`, or null.
export function findFile(dir, name) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name)
    if (entry.isDirectory()) {
      const found = findFile(path, name)
      if (found) return found
    } else if (entry.name === name) return path
  }
  return null
}

export function removeHome(dir) {
  rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 })
}

export async function freePort() {
  return new Promise((resolve) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => resolve(port))
    })
  })
}

// What a wait that timed out leaves behind: the screen and the page's place in the log, from
// the newest driver session (set by `open`).
let onTimeout = null

export async function until(what, check, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs
  for (;;) {
    const value = await check()
    if (value) return value
    if (Date.now() > end) {
      await onTimeout?.(what).catch(() => {})
      throw new Error(`timed out waiting for ${what}`)
    }
    await sleep(100)
  }
}

// A home of its own for the app: a temporary folder with the XDG folders inside, and the
// renderer setting that screenshots need (they hang with the DMA-BUF renderer disabled; the
// app leaves a set value alone).
export function appEnv(home) {
  return {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    WEBKIT_DISABLE_DMABUF_RENDERER: '0',
  }
}

// The driver and one session on the app. The functions close over the session, so they can
// be taken out of the object once `open` has run.
export function createDriver({ env, artifacts, log = (line) => process.stderr.write(line) }) {
  const children = []
  let base = ''
  let session = ''
  let driverProcess = null

  function start(cmd, args) {
    const child = spawn(cmd, args, { env, stdio: ['ignore', 'ignore', 'pipe'] })
    child.stderr.on('data', (d) => log(`[${cmd}] ${d}`))
    children.push(child)
    return child
  }

  // One WebDriver request; every request has a deadline, since a session against a program
  // that cannot be driven hangs without an error.
  async function wd(method, path, body, timeoutMs = 30000) {
    const res = await fetch(`${base}${path}`, {
      method,
      headers: body ? { 'content-type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
      signal: AbortSignal.timeout(timeoutMs),
    })
    const json = await res.json()
    if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`)
    return json.value
  }

  const exec = (script, args = []) => wd('POST', `/session/${session}/execute/sync`, { script, args })
  const execAsync = (script, args = [], timeoutMs) =>
    wd('POST', `/session/${session}/execute/async`, { script, args }, timeoutMs)

  // Starts the driver and the app with `args`, and waits until the page is ready. Without
  // `bin` the driver starts its own plain browser (there is no app page to wait for).
  async function open(bin, args) {
    const port = await freePort()
    base = `http://127.0.0.1:${port}`
    driverProcess = start('WebKitWebDriver', [`--port=${port}`])
    await until('the driver', () => fetch(`${base}/status`).then((r) => r.ok, () => false))
    const created = await wd('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { ...(bin ? { binary: bin } : {}), args: ['--automation', ...args] } } },
    }, 60000)
    session = created.sessionId
    if (bin) await until('the page', () => exec('return document.readyState === "complete" && document.documentElement.dataset.ready === "1"'))
    // Short deadlines: a page that hangs must not hold the failure up.
    onTimeout = async (what) => {
      const href = await wd('POST', `/session/${session}/execute/sync`, { script: 'return location.href', args: [] }, 5000)
      log(`[driver] timed out waiting for ${what} at ${href}\n`)
      if (!artifacts) return
      const png = await wd('GET', `/session/${session}/screenshot`, undefined, 5000)
      writeFileSync(join(artifacts, `timeout-${what.replace(/[^\w-]+/g, '-')}.png`), Buffer.from(png, 'base64'))
    }
  }

  // Ends the session (the app exits) and every process started here, newest first.
  async function close() {
    if (session) await wd('DELETE', `/session/${session}`).catch(() => {})
    session = ''
    onTimeout = null
    for (const child of children.reverse()) child.kill()
  }

  // A CSS selector, or an XPath expression when it starts with "/". Waits for the element to be
  // drawn: a step that follows a click may find the page still building the view it opened.
  async function element(selector, timeoutMs = 15000) {
    const using = selector.startsWith('/') ? 'xpath' : 'css selector'
    const end = Date.now() + timeoutMs
    for (;;) {
      try {
        const el = await wd('POST', `/session/${session}/element`, { using, value: selector })
        return Object.values(el)[0]
      } catch (e) {
        if (!String(e.message).includes('"no such element"') || Date.now() > end) throw e
        await new Promise((resolve) => setTimeout(resolve, 50))
      }
    }
  }
  // Runs `act` on the element `selector` finds. The page may draw that element anew between
  // finding and acting (a store update re-renders it): the element is then found again. An
  // element not yet usable (still being laid out, or under a closing dialog) is tried again.
  const transient = ['"stale element reference"', '"element not interactable"', '"element click intercepted"']
  async function onElement(selector, act, timeoutMs = 15000) {
    const end = Date.now() + timeoutMs
    for (;;) {
      try {
        return await act(await element(selector, timeoutMs))
      } catch (e) {
        if (!transient.some((t) => String(e.message).includes(t)) || Date.now() > end) throw e
        await new Promise((resolve) => setTimeout(resolve, 50))
      }
    }
  }
  const text = (selector) => onElement(selector, (id) => wd('GET', `/session/${session}/element/${id}/text`))
  const click = (selector) => onElement(selector, (id) => wd('POST', `/session/${session}/element/${id}/click`, {}))
  // Types into a field (replacing what it held).
  const type = (selector, value) => onElement(selector, async (id) => {
    await wd('POST', `/session/${session}/element/${id}/clear`, {})
    await wd('POST', `/session/${session}/element/${id}/value`, { text: value })
  })

  // Key presses through the driver (keys as WebDriver key values, modifiers held around).
  async function keys(...values) {
    const down = values.map((value) => ({ type: 'keyDown', value }))
    const up = [...values].reverse().map((value) => ({ type: 'keyUp', value }))
    await wd('POST', `/session/${session}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions: [...down, ...up] }] })
    await wd('DELETE', `/session/${session}/actions`)
  }

  // A fresh frame first: the first screenshot after a change can be stale.
  async function screenshot(name) {
    await execAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(done))')
    const png = await wd('GET', `/session/${session}/screenshot`)
    writeFileSync(join(artifacts, `${name}.png`), Buffer.from(png, 'base64'))
  }

  // Calls a command through the page's bridge; resolves with ['ok', value] or ['error', text].
  const invoke = (name, args = {}) => execAsync(`const done = arguments[arguments.length - 1];
    window.__zuvoBridge.invoke(arguments[0], arguments[1]).then((v) => done(['ok', v]), (e) => done(['error', e.message]))`,
  [name, args])

  // Saves a connection profile in the connection view and connects with it.
  async function connectProfile(name, address, token) {
    await click('[data-nav="connect"]')
    await click('#new-profile')
    await type('#profile-form input[name="name"]', name)
    await type('#profile-form input[name="addresses"]', address)
    await type('#profile-form input[name="token"]', token)
    await click('#save-profile')
    await click(`[data-profile="${name}"] .connect-profile`)
    await until('connected', async () => (await text('#conn-status')).startsWith(name))
  }

  // The code editor inside `scope`: its text once loaded (its lines joined; null before), and
  // typing that replaces the whole text (a line break goes as the Enter key).
  const editorText = (scope) => exec(`const lines = document.querySelectorAll('${scope} .code-editor[data-state="ready"] .cm-content .cm-line')
    return lines.length ? [...lines].map((l) => l.textContent).join('\\n') : null`)
  async function typeInEditor(scope, value) {
    await click(`${scope} .cm-content .cm-line`)
    await keys('\uE009', 'a')
    await onElement(`${scope} .cm-content`, (id) =>
      wd('POST', `/session/${session}/element/${id}/value`, { text: value.replaceAll('\n', '\uE007') }))
  }

  return {
    children, start, wd, exec, execAsync, open, close, text, click, type, keys, screenshot, invoke, connectProfile,
    editorText, typeInEditor,
    get session() { return session },
    // The driver's process: the program it started and that program's own processes are its
    // descendants.
    get driverPid() { return driverProcess?.pid },
  }
}
