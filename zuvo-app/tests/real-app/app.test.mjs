// The real desktop app under a virtual display and a private session bus, driven through
// WebKitWebDriver: one app start shared by the cases, which run in order. Screenshots go to
// ZUVO_ARTIFACTS.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn, execFile } from 'node:child_process'
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { appEnv, createDriver, freePort, removeHome, sleep, until } from './driver.mjs'

const run = promisify(execFile)
const bin = process.env.ZUVO_APP_BIN
const home = mkdtempSync(join(tmpdir(), 'zuvo-app-test-'))
const env = appEnv(home)
const driver = createDriver({ env, artifacts: process.env.ZUVO_ARTIFACTS })
const { children, start, wd, exec, execAsync, text, click, type, keys, screenshot } = driver

// Minimised windows hide the page; the app's window is minimised and unfocused after this.
async function minimize() {
  await wd('POST', `/session/${driver.session}/window/minimize`, {})
  await until('the window minimised', () => exec('return document.visibilityState === "hidden" && !document.hasFocus()'))
}

// WebKit's data and cache folders of the app.
const webFolders = [join(home, 'data', 'zuvo-app'), join(home, 'cache', 'zuvo-app')]

async function gdbus(...args) {
  const { stdout } = await run('gdbus', ['call', '--session', ...args], { env })
  return stdout
}
const notifications = (...args) =>
  gdbus('--dest', 'org.freedesktop.Notifications', '--object-path', '/org/freedesktop/Notifications', ...args)

before(async () => {
  start('/usr/bin/python3', ['-m', 'dbusmock', '--session', '--template', 'notification_daemon'])
  await until('the notification service', async () =>
    (await gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.Notifications')).includes('true'))
  start('matchbox-window-manager', ['-use_titlebar', 'no'])
  // The web view's folders as an earlier version left them: open to everyone.
  for (const dir of webFolders) {
    mkdirSync(dir, { recursive: true })
    chmodSync(dir, 0o755)
  }
  writeFileSync(join(webFolders[0], 'kept-from-before'), 'x')
  await driver.open(bin, ['zuvo://opened/by-link'])
})

test('the frame opens on the terminals route, covered until a daemon is connected', async () => {
  // The first route resolves once its view's code has loaded.
  await until('the terminals route', () => exec('return location.pathname === "/workspace"'))
  assert.equal(await text('#conn-status'), 'Disconnected')
  assert.match(await text('#not-connected'), /Not connected to daemon/)
  await screenshot('frame-not-connected')
  await click('[data-nav="connect"]')
  await until('the connection view', () => exec('return location.pathname === "/connect" && !!document.querySelector("#new-profile")'))
  await screenshot('connect-view')
})

test('the start-up log gives the first paint, then the first view on the screen, then the view fully drawn', async () => {
  const logDir = join(home, 'data', 'zuvo')
  const marks = await until('the start-up lines', () => {
    const text = readdirSync(logDir).map((f) => readFileSync(join(logDir, f), 'utf8')).join('')
    const found = ['first paint', 'first content', 'fully drawn'].map((k) => new RegExp(`shell: ${k} (\\d+) ms after start`).exec(text))
    return found.every(Boolean) && found.map((m) => Number(m[1]))
  })
  const [, content, drawn] = marks
  assert.ok(content > 0 && content <= drawn, JSON.stringify(marks))
})

// WCAG's contrast of two computed colours ("rgb(r, g, b)" or "rgba(...)" over opaque).
function contrast(a, b) {
  const lum = (c) => {
    const [r, g, bl] = c.match(/[\d.]+/g).slice(0, 3).map((v) => {
      const s = Number(v) / 255
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4
    })
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl
  }
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x)
  return (hi + 0.05) / (lo + 0.05)
}

test('in a light theme the cover of a view without a daemon is dark text on a light backdrop', async () => {
  await click('[data-nav="settings"]')
  await until('the appearance tab', () => exec('return !!document.querySelector("[data-preset=\\"default-light\\"]")'))
  const dark = await exec('return document.documentElement.classList.contains("dark")')
  await click('[data-preset="default-light"]')
  await until('the light theme', () => exec('return !document.documentElement.classList.contains("dark")'))
  await click('[data-nav="sessions"]')
  await until('the cover', () => exec('return !!document.querySelector("#not-connected h2")'))
  const [heading, para, backdrop] = await exec(`const c = document.querySelector('#not-connected')
    return [getComputedStyle(c.querySelector('h2')).color, getComputedStyle(c.querySelector('p')).color,
      getComputedStyle(c).backgroundColor]`)
  assert.equal(backdrop, 'rgb(248, 249, 250)')
  for (const text of [heading, para]) assert.ok(contrast(text, backdrop) >= 4.5, `${text} on ${backdrop}`)
  await screenshot('frame-not-connected-light')
  // The theme the app started with again, as the later cases expect.
  await click('[data-nav="settings"]')
  await click(`[data-preset="${dark ? 'default-dark' : 'default-light'}"]`)
  await exec('localStorage.removeItem("zuvo-theme-preset")')
  await click('[data-nav="connect"]')
})

test('F1 and a chord open the palette and its actions', async () => {
  await keys('\uE031') // F1
  await until('the palette', () => exec('return !!document.querySelector("#command-palette")'))
  assert.equal(await exec('return document.activeElement && document.activeElement.placeholder'), 'Run an action…')
  await screenshot('palette')
  await keys('\uE00C') // Escape closes it
  await until('the palette closed', () => exec('return !document.querySelector("#command-palette")'))
  // Its "Customize navigation" action opens the navigation dialog.
  await keys('\uE031')
  await until('the palette again', () => exec('return !!document.querySelector("#command-palette")'))
  await type('#command-palette input', 'Customize navigation')
  await keys('\uE007') // Enter
  await until('the navigation dialog', () => exec('return !!document.querySelector("#navigation-dialog button[aria-label=\'Move Chats up\']")'))
  await screenshot('navigation-dialog')
  await keys('\uE00C')
  await until('the navigation dialog closed', () => exec('return !document.querySelector("#navigation-dialog")'))
  // "Shift+Slash" opens the shortcuts dialog: a modal dialog named by its title, holding the
  // focus (Tab does not leave it); Escape closes it.
  await keys('\uE008', '/')
  await until('the shortcuts dialog', () => exec('return !!document.querySelector("#shortcuts-dialog")'))
  const inside = `const d = document.querySelector('#shortcuts-dialog');
    return d.contains(document.activeElement) && d.getAttribute('role') === 'dialog'
      && document.getElementById(d.getAttribute('aria-labelledby'))?.textContent`
  assert.equal(await until('the focus in the dialog', () => exec(inside)), 'Keyboard Shortcuts')
  await keys('\uE004') // Tab
  await keys('\uE004')
  assert.equal(await exec(inside), 'Keyboard Shortcuts')
  await screenshot('shortcuts-dialog')
  await keys('\uE00C')
  await until('the shortcuts dialog closed', () => exec('return !document.querySelector("#shortcuts-dialog")'))
  // "G" goes to the cluster view.
  await keys('g')
  await until('the cluster view', () => exec('return location.pathname === "/cluster"'))
  // The seams below live on the logs view.
  await click('[data-nav="logs"]')
  await until('the logs view', () => exec('return !!document.querySelector("#deep-links")'))
})

after(async () => {
  await driver.close()
  removeHome(home)
})

test('an event queued in C++ goes through the routing table to a toast', async () => {
  await execAsync(`const done = arguments[arguments.length - 1];
    window.__zuvoBridge.invoke('plugin:test|emit', { event: 'zuvo:task-move-aborted', count: 1 }).then(done, done)`)
  assert.equal(await until('the toast', () => text('#toasts .toast-text').catch(() => '')), 'Task move aborted')
  await screenshot('toast')
})

test('the window shows the page from the app scheme under its strict policy', async () => {
  assert.equal(await wd('GET', `/session/${driver.session}/title`), 'Zuvo')
  const [href, secure, handler] = await exec(
    'return [location.href, window.isSecureContext, typeof window.webkit?.messageHandlers?.zuvoInvoke]')
  assert.match(href, /^zuvo-ui:\/\/app\//)
  assert.equal(secure, true)
  assert.equal(handler, 'undefined', 'the page world must not see the command handler')
  assert.equal(await text('#version'), '1.14.2')
  // The link the app was started with reached the page.
  assert.equal(await text('#deep-links'), 'zuvo://opened/by-link')
  // The app's own stylesheet applies.
  const css = await execAsync(`const done = arguments[arguments.length - 1];
    fetch(document.styleSheets[0].href).then((r) => done([r.status, r.headers.get('content-type'),
      r.headers.get('content-security-policy')]), (e) => done(String(e)))`)
  assert.deepEqual(css, [200, 'text/css; charset=utf-8', "default-src 'self'; script-src 'self'; style-src 'self'; " +
    "img-src 'self' data:; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'self'"])
  // (The default theme follows the desktop's light or dark preference.)
  const [dark, background] = await exec('return [document.documentElement.classList.contains("dark"), getComputedStyle(document.body).backgroundColor]')
  assert.equal(background, dark ? 'rgb(22, 24, 29)' : 'rgb(248, 249, 250)')
  // Inline script is refused by the policy.
  assert.equal(await exec(`const s = document.createElement('script'); s.textContent = 'window.__inline = 1';
    document.head.append(s); return window.__inline === undefined`), true)
  await screenshot('home')
})

test('start-up registered the deep-link scheme and made the configuration folder', async () => {
  // A copy that no installed package's entry starts registers under an id of its own, which
  // never hides the packaged entry (com.zuvo.app.desktop).
  const entry = readFileSync(join(home, 'data', 'applications', 'com.zuvo.app-user.desktop'), 'utf8')
  assert.match(entry, /^MimeType=x-scheme-handler\/zuvo;$/m)
  assert.match(entry, /^Exec=.*zuvo-app-automation' %u$/m)
  assert.match(readFileSync(join(home, 'config', 'mimeapps.list'), 'utf8'), /^x-scheme-handler\/zuvo=com\.zuvo\.app-user\.desktop;?$/m)
  const config = statSync(join(home, 'config', 'com.zuvo.app'))
  assert.ok(config.isDirectory())
  assert.equal(config.mode & 0o777, 0o700, 'the profiles folder is private')
})

test("the web view's data and cache folders, found open, are the user's alone, and the page's storage is kept there", async () => {
  for (const dir of webFolders) assert.equal(statSync(dir).mode & 0o777, 0o700, dir)
  // WebKit keeps the page's local storage (kept drafts among it) in the named folder, beside
  // what an earlier version put there.
  await until('the local storage on disk', () =>
    readdirSync(webFolders[0], { recursive: true }).some((f) => f.startsWith('localstorage/zuvo-ui_app')))
  assert.equal(readFileSync(join(webFolders[0], 'kept-from-before'), 'utf8'), 'x')
})

test('invoke round-trips to the dispatcher and an unknown command rejects with its text', async () => {
  const results = await execAsync(`const done = arguments[arguments.length - 1]; const b = window.__zuvoBridge;
    Promise.all([b.invoke('get_app_version'), b.invoke('no_such_command').then(() => 'resolved', (e) => e.message)])
      .then(done, (e) => done('failed: ' + e.message))`)
  assert.deepEqual(results, ['1.14.2', 'Command no_such_command not found'])
  // Task commands run off the main thread and answer through it: a file read, an argument
  // error, a body that needs the daemon connection (none here), and a plug-in name that does not
  // exist.
  const tasks = await execAsync(`const done = arguments[arguments.length - 1]; const b = window.__zuvoBridge;
    const settle = (p) => p.then((v) => ['ok', v], (e) => ['error', e.message]);
    Promise.all([settle(b.invoke('read_app_log', { limit: 1 })), settle(b.invoke('git_status', {})),
      settle(b.invoke('list_sessions')), settle(b.invoke('plugin:nothing|here'))]).then(done)`)
  assert.equal(tasks[0][0], 'ok')
  assert.equal(tasks[0][1].length, 1)
  assert.match(tasks[0][1][0], /^\d{4}-\d\d-\d\dT[\d:.]+Z \w+ zuvo_app: /)
  assert.deepEqual(tasks.slice(1), [
    ['error', 'invalid args `projectId` for command `git_status`: command git_status missing required key projectId'],
    ['error', 'not connected to daemon'],
    ['error', 'Command plugin:nothing|here not found'],
  ])
  await click('#unknown-command')
  assert.equal(await until('the error text', () => text('#last-error').catch(() => '')), 'Command no_such_command not found')
})

test('events queued in C++ reach listen handlers in order', async () => {
  const seen = await execAsync(`const done = arguments[arguments.length - 1]; const b = window.__zuvoBridge;
    const seen = []; const off = b.listen('zuvo:test-one', (p) => { seen.push(p.i); if (seen.length === 3) { off(); done(seen) } });
    b.invoke('plugin:test|emit', { event: 'zuvo:test-one', count: 3, size: 4 })`)
  assert.deepEqual(seen, [0, 1, 2])
})

test('a flood of events does not freeze the window, and every event arrives', async () => {
  const total = 4000
  // Each event costs the page a little work, so the flood takes seconds.
  await exec(`window.__flood = { count: 0, ordered: true, done: false };
    window.__zuvoBridge.listen('zuvo:flood', (p) => { const f = window.__flood;
      if (p.i !== f.count) f.ordered = false; f.count++; const end = performance.now() + 0.4; while (performance.now() < end) {} });
    window.__zuvoBridge.invoke('plugin:test|emit', { event: 'zuvo:flood', count: ${total}, size: 8192 }).then(() => { window.__flood.done = true })`)
  await until('the flood to start', () => exec('return window.__flood.count > 0'))
  const during = await exec('return [document.title, window.__flood.count]', [])
  assert.equal(during[0], 'Zuvo')
  assert.ok(during[1] < total, `the page answered during the flood (${during[1]} of ${total} seen)`)
  await screenshot('flood')
  const end = await until('the flood to end', () => exec(`const f = window.__flood; return f.done && f.count === ${total} && f`), 120000)
  assert.equal(end.ordered, true)
})

test('a sandboxed frame cannot reach the command bridge', async () => {
  // Scripts run inside the page's sandboxed frame and try every way in: the handler, the port
  // handshake that the page itself uses, and the call event on the top window.
  await exec(`window.__frameCalls = 0; window.__zuvoBridge.listen('zuvo:frame-call', () => window.__frameCalls++)`)
  await wd('POST', `/session/${driver.session}/frame`, { id: 0 })
  const outcome = await execAsync(`const done = arguments[arguments.length - 1];
    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zuvoInvoke;
    if (h) { h.postMessage({ name: 'get_app_version', args: {} }).then(() => done('reached the handler'), () => done('refused')); return }
    const call = JSON.stringify({ id: 1, name: 'plugin:test|emit', args: { event: 'zuvo:frame-call', count: 1 } });
    for (const w of [parent, top]) { try { w.dispatchEvent(new CustomEvent('zuvo-bridge:call', { detail: call })) } catch {} }
    let got = false; window.addEventListener('message', (e) => { if (e.ports && e.ports.length) got = true });
    parent.postMessage('zuvo-bridge:connect', '*'); top.postMessage('zuvo-bridge:connect', '*');
    setTimeout(() => done(got ? 'got a port' : 'refused'), 500)`)
  const origin = await exec('return String(window.origin)')
  await wd('POST', `/session/${driver.session}/frame/parent`, {})
  assert.equal(outcome, 'refused')
  assert.equal(origin, 'null')
  // The page's own call event without the key goes nowhere either.
  await exec(`window.dispatchEvent(new CustomEvent('zuvo-bridge:call', { detail: JSON.stringify({ id: 1, name: 'plugin:test|emit', args: { event: 'zuvo:frame-call', count: 1 }, key: 'guess' }) }))`)
  await sleep(300)
  assert.equal(await exec('return window.__frameCalls'), 0)
  // The page's own bridge still works.
  assert.equal(await execAsync(`const done = arguments[arguments.length - 1];
    window.__zuvoBridge.invoke('get_app_version').then(done, (e) => done(e.message))`), '1.14.2')
})

test('the window cannot be navigated away from the app scheme', async () => {
  await exec("window.__stay = 1; location.href = 'http://127.0.0.1:9/elsewhere'")
  // The driver waits for a load that the app refuses to start: its answer is not awaited long.
  await wd('POST', `/session/${driver.session}/url`, { url: 'file:///etc/hostname' }, 5000).catch(() => {})
  await sleep(300)
  assert.deepEqual(await exec('return [location.href.startsWith("zuvo-ui://app/"), window.__stay]'), [true, 1])
})

test('a second launch hands its deep link to the first and leaves a minimised window minimised', async () => {
  await minimize()
  const second = spawn(bin, ['zuvo://open/session/42'], { env, stdio: 'ignore' })
  const code = await new Promise((resolve) => second.on('exit', resolve))
  assert.equal(code, 0)
  assert.equal(await until('the deep link', async () => (await text('#deep-links')).includes('42') && text('#deep-links')),
    'zuvo://opened/by-link zuvo://open/session/42')
  // A round trip through the main loop, which handled the hand-over before the deep link.
  await execAsync(`const done = arguments[arguments.length - 1];
    window.__zuvoBridge.invoke('get_app_version').then(() => setTimeout(done, 300))`)
  assert.equal(await exec('return document.visibilityState'), 'hidden')
  // The focus command, unlike a second launch, restores the window.
  await execAsync(`const done = arguments[arguments.length - 1];
    window.__zuvoBridge.invoke('focus_main_window').then(done, done)`)
  await until('the window in front', () => exec('return document.visibilityState === "visible" && document.hasFocus()'))
  const current = await execAsync(`const done = arguments[arguments.length - 1];
    window.__zuvoBridge.invoke('plugin:deep-link|get_current').then(done, (e) => done(e.message))`)
  assert.deepEqual(current, ['zuvo://open/session/42'])
})

test('notifications are shown, and only the activated one reaches the page', async () => {
  await exec(`window.__activations = [];
    window.__zuvoBridge.listen('zuvo:notification-activated', (p) => window.__activations.push(p))`)
  await click('#notify') // id 1: silent, target "demo"
  await execAsync(`const done = arguments[arguments.length - 1];
    window.__zuvoBridge.invoke('show_native_notification', { title: 'Second', body: 'b <i>&"x', target: '', silent: false }).then(done)`)
  const calls = await until('both notifications', async () => {
    const out = await notifications('--method', 'org.freedesktop.DBus.Mock.GetCalls')
    return out.split("'Notify'").length === 3 && out
  })
  assert.match(calls, /<'zuvo-app-automation'>, <uint32 0>, <''>, <'Zuvo'>, <'A notice from the app'>, <\['default', 'Open'\]>, <\{'suppress-sound': <true>\}>, <-1>/)
  // The body is markup to the service: session and agent text in it is escaped.
  assert.match(calls, /<'Second'>, <'b &lt;i&gt;&amp;&quot;x'>, <\['default', 'Open'\]>, <@a\{sv\} \{\}>/)
  // The service numbers notifications from 1 in the order they arrived.
  const [demo, second] = calls.indexOf("<'Zuvo'>") < calls.indexOf("<'Second'>") ? [1, 2] : [2, 1]
  const signal = (member, types, body) => notifications('--method', 'org.freedesktop.DBus.Mock.EmitSignal',
    'org.freedesktop.Notifications', member, types, body)
  // Another application's notification, another action, and a close change nothing; the first
  // notification's wait ends at its other action, so its later "default" is not acted on.
  await signal('ActionInvoked', 'us', "[<uint32 101>, <'default'>]")
  await signal('NotificationClosed', 'uu', '[<uint32 102>, <uint32 2>]')
  await signal('ActionInvoked', 'us', `[<uint32 ${demo}>, <'reply'>]`)
  await signal('ActionInvoked', 'us', `[<uint32 ${demo}>, <'default'>]`)
  await minimize()
  await signal('ActionInvoked', 'us', `[<uint32 ${second}>, <'default'>]`)
  await until('the window in front', () => exec('return document.visibilityState === "visible" && document.hasFocus()'))
  await until('the activation', () => exec('return window.__activations.length > 0'))
  // A round trip through the bridge and the sink, so that a wrong late event would be here too.
  await execAsync(`const done = arguments[arguments.length - 1];
    window.__zuvoBridge.invoke('plugin:test|emit', { event: 'zuvo:test-sync', count: 1 }).then(() => setTimeout(done, 200))`)
  assert.deepEqual(await exec('return window.__activations'), [''])
  await screenshot('activated')
})

test('without a notification service the command still answers null and one error is logged', async () => {
  const mock = children[0] // the notification service, started first
  mock.kill()
  await until('the service gone', async () =>
    (await gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.Notifications')).includes('false'))
  const answer = await execAsync(`const done = arguments[arguments.length - 1];
    window.__zuvoBridge.invoke('show_native_notification', { title: 'T', body: 'B', target: 'x', silent: false })
      .then((v) => done(['ok', v]), (e) => done(['error', e.message]))`)
  assert.deepEqual(answer, ['ok', null])
  const logDir = join(home, 'data', 'zuvo')
  const errors = await until('the error record', () => {
    const text = readdirSync(logDir).map((f) => readFileSync(join(logDir, f), 'utf8')).join('')
    const found = text.split('\n').filter((l) => l.includes('failed to show native notification: '))
    return found.length > 0 && found
  })
  assert.equal(errors.length, 1)
  assert.match(errors[0], /^\S+Z error zuvo_app: failed to show native notification: /)
})

test('a connection to a port where no daemon listens lists what it tried, a line each', async () => {
  const port = await freePort()
  await click('[data-nav="connect"]')
  await click('#new-profile')
  await type('#profile-form input[name="name"]', 'nowhere')
  await type('#profile-form input[name="addresses"]', `127.0.0.1:${port}`)
  await type('#profile-form input[name="token"]', 'tok')
  await click('#save-profile')
  await click('[data-profile="nowhere"] .connect-profile')
  const items = await until('the error', async () => {
    const list = await exec('return [...document.querySelectorAll("[data-profile=nowhere] .connect-error li")].map((li) => [li.textContent, li.getBoundingClientRect().top])')
    return list.length > 0 && list
  }, 30000)
  assert.ok(items.length >= 1 && items.every(([t]) => t.includes(`127.0.0.1:${port}`)), JSON.stringify(items))
  assert.equal(new Set(items.map(([, top]) => top)).size, items.length, 'one line each')
  assert.equal(await text('#conn-status'), 'Disconnected')
  await screenshot('connect-wrong-port')
})

// The titles of the display's top-level windows.
async function windowTitles() {
  const { stdout } = await run('xwininfo', ['-root', '-tree'], { env })
  return stdout
}

test('only the app\'s own documents get the command bridge', async () => {
  // A blank document in the window (the navigation policy lets one in) offers no bridge.
  await exec("location.href = 'about:blank'")
  await until('the blank page', () => exec('return location.href === "about:blank" && document.readyState === "complete"').catch(() => false))
  const offered = await execAsync(`const done = arguments[arguments.length - 1];
    window.addEventListener('message', (e) => { if (e.data && e.data.type === 'zuvo-bridge:port') done('bridge') });
    window.postMessage('zuvo-bridge:connect', '*');
    setTimeout(() => done('none'), 1000)`)
  assert.equal(offered, 'none')
  await exec("location.href = 'zuvo-ui://app/'")
  await until('the page again', () =>
    exec('return document.readyState === "complete" && document.documentElement.dataset.ready === "1"').catch(() => false))
  assert.equal(await execAsync(`const done = arguments[arguments.length - 1];
    window.__zuvoBridge.invoke('get_app_version').then(done, (e) => done(e.message))`), '1.14.2')
})

test('an unusable log folder stops the app with a message, shown in a dialog where there is a display', async () => {
  const data = mkdtempSync(join(tmpdir(), 'zuvo-app-logs-'))
  writeFileSync(join(data, 'zuvo'), 'a file where the log folder belongs')
  const started = (childEnv) => {
    const child = spawn(bin, [], { env: childEnv, stdio: ['ignore', 'ignore', 'pipe'] })
    const out = { stderr: '', exited: new Promise((resolve) => child.on('exit', resolve)) }
    child.stderr.on('data', (d) => { out.stderr += d })
    return [child, out]
  }
  const message = /^zuvo-app: failed to open the log file: .*\/zuvo: Not a directory \(os error 20\)\n$/
  try {
    const { DISPLAY, WAYLAND_DISPLAY, ...rest } = env
    const [, headless] = started({ ...rest, XDG_DATA_HOME: data })
    assert.equal(await headless.exited, 1)
    assert.match(headless.stderr, message)

    const [child, shown] = started({ ...env, XDG_DATA_HOME: data })
    await until('the dialog', async () => (await windowTitles()).includes('"Zuvo cannot start"'))
    assert.match(shown.stderr, message)
    child.kill()
    await shown.exited
  } finally {
    rmSync(data, { recursive: true, force: true })
  }
})

test('without a display the start-up ends with the fatal line, an error record and status 1', async () => {
  const data = mkdtempSync(join(tmpdir(), 'zuvo-app-nodisplay-'))
  const { DISPLAY, WAYLAND_DISPLAY, ...rest } = env
  const child = spawn(bin, [], { env: { ...rest, XDG_DATA_HOME: data }, stdio: ['ignore', 'ignore', 'pipe'] })
  let stderr = ''
  child.stderr.on('data', (d) => { stderr += d })
  const code = await new Promise((resolve) => child.on('exit', resolve))
  const [log] = readdirSync(join(data, 'zuvo')).map((f) => readFileSync(join(data, 'zuvo', f), 'utf8'))
  rmSync(data, { recursive: true, force: true })
  assert.equal(code, 1)
  assert.equal(stderr, 'fatal: the application runtime exited with an error: cannot open display\n')
  assert.match(log, /^\S+Z error zuvo_app: application runtime exited with an error; error=cannot open display$/m)
})
