// A 5 MB patch in the desktop app's git panel against the fake daemon. Each figure beside its
// anchor, the same text shown in one <pre>, in the same run:
//   - time: from handing the patch to the git store until it is painted (split into lines and
//     first render), beside setting the plain text until it is painted;
//   - scrolling: the time from a jump to the middle of the patch until it is painted, beside the
//     same jump in the plain text;
//   - how many lines are in the page, of how many.
// Run under a display and a session bus, e.g. (make bench-app-diff):
//   dbus-run-session -- xvfb-run -a node bench/app_diff_bench.mjs --app <zuvo-app-automation>
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { parseArgs } from 'node:util'
import { appEnv, createDriver, sleep, until } from '../zuvo-app/tests/real-app/driver.mjs'
import { startDaemon } from '../zuvo-app/tests/real-app/daemon.mjs'

const { values } = parseArgs({ options: { app: { type: 'string' }, runs: { type: 'string', default: '5' }, mb: { type: 'string', default: '5' } } })
const runs = Number(values.runs)
const home = mkdtempSync(join(tmpdir(), 'zuvo-app-diff-bench-'))
const quiet = () => {}
const PROJECT = 'd1ffbe00-0000-4000-8000-000000000001'

// A patch of about `mb` megabytes: hunks of context, removals and additions.
function bigPatch(mb) {
  const out = ['diff --git a/big.ts b/big.ts', 'index 1111111..2222222 100644', '--- a/big.ts', '+++ b/big.ts']
  let size = 0
  for (let i = 0; size < mb * 1024 * 1024; i++) {
    const hunk = [`@@ -${i * 10 + 1},6 +${i * 10 + 1},6 @@ function part${i}() {`, `   const value = compute(${i}, 'context line before the change')`,
      `-  return value + ${i} // the old way of doing part ${i}`, `+  return value * ${i} // the new way of doing part ${i}, with a longer comment`,
      `   // unchanged line after the change in part ${i}`, ' }', ' ']
    for (const l of hunk) size += l.length + 1
    out.push(...hunk)
  }
  out.push('DIFF-END')
  return out.join('\n') + '\n'
}
const patch = bigPatch(Number(values.mb))
const lineCount = patch.split('\n').length - 1

const scenario = {
  deadline_ms: 3600000, default: [], ignore: [{}],
  rules: [
    { on: 'auth', reply: [{ send: { type: 'auth_result', success: true, daemon_version: '1.15.3', platform: 'linux-x64', node_name: 'bench', connection_id: 'conn-bench' } },
      { send: { type: 'project_list', projects: [{ id: PROJECT, name: 'big', working_dir: '/srv/big', created_at: '2026-12-17T10:00:00Z' }] } }] },
    { on: 'list_sessions', reply: [{ send: { type: 'session_list', sessions: [] } }] },
    { on: 'list_project_files', reply: [{ send: { type: 'project_file_list', project_id: PROJECT, path: '', entries: [] } }] },
    { on: 'git_status', reply: [{ send: { type: 'git_status_result', project_id: PROJECT, is_repo: true, branch: 'main', staged: [],
      unstaged: [{ path: 'big.ts', status: 'M' }], untracked: [] } }] },
  ],
}
mkdirSync(join(home, 'daemon'))
const daemon = await startDaemon(join(home, 'daemon'), scenario, quiet)

const app = createDriver({ env: appEnv(home), artifacts: home, log: quiet })
await app.open(values.app, [])
await app.wd('POST', `/session/${app.session}/timeouts`, { script: 600000 })
await app.connectProfile('bench', daemon.address, 'tok')
await app.click('[data-nav="workspace"]')
await app.click('[aria-label="Git"]')
await until('the status', () => app.exec('return !!document.querySelector(\'.git-file[data-unstaged="big.ts"]\')'))

const PAINTED = 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));'
const STORE = 'const store = document.querySelector("#app").__vue_app__.config.globalProperties.$pinia._s.get("git");'

// The patch arrives as the daemon's diff event would bring it; done when its first lines are painted.
const diffRender = (run) => app.execAsync(`const done = arguments[arguments.length - 1]; (async () => {
  ${STORE}
  store.diffs = {};
  store.selectedDiff = { project_id: arguments[0], path: 'big.ts', staged: false };
  ${PAINTED}
  const t0 = performance.now();
  store.handle('zuvo:git-diff', { project_id: arguments[0], path: 'big.ts', staged: false, patch: arguments[1] + ' '.repeat(arguments[2]) });
  for (;;) { ${PAINTED} if (document.querySelector('.diff-line[data-kind="add"]')) break }
  done(performance.now() - t0) })()`, [PROJECT, patch, run], 600000)
const diffScroll = () => app.execAsync(`const done = arguments[arguments.length - 1]; (async () => {
  const list = document.querySelector('.diff-view .virtual-list');
  list.scrollTop = 0; list.dispatchEvent(new Event('scroll'));
  ${PAINTED}
  const t0 = performance.now();
  list.scrollTop = list.scrollHeight / 2; list.dispatchEvent(new Event('scroll'));
  ${PAINTED}
  done(performance.now() - t0) })()`, [], 600000)
const plainRender = () => app.execAsync(`const done = arguments[arguments.length - 1]; (async () => {
  document.querySelector('#bench-plain')?.remove();
  ${PAINTED}
  const t0 = performance.now();
  const pre = document.createElement('pre'); pre.id = 'bench-plain';
  pre.style = 'position:fixed;inset:0;overflow:auto;z-index:9999;background:#000;margin:0';
  pre.textContent = arguments[0]; document.body.append(pre);
  ${PAINTED}
  done(performance.now() - t0) })()`, [patch], 600000)
const plainScroll = () => app.execAsync(`const done = arguments[arguments.length - 1]; (async () => {
  const pre = document.querySelector('#bench-plain');
  pre.scrollTop = 0;
  ${PAINTED}
  const t0 = performance.now();
  pre.scrollTop = pre.scrollHeight / 2;
  ${PAINTED}
  done(performance.now() - t0) })()`, [], 600000)

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const fmt = (x, d = 1) => x.toFixed(d)
const diffMs = [], diffScrollMs = [], plainMs = [], plainScrollMs = []
let inPage = 0
for (let i = 0; i < runs; i++) {
  diffMs.push(await diffRender(i))
  diffScrollMs.push(await diffScroll())
  inPage = await app.exec('return document.querySelectorAll(".diff-view .diff-line").length')
  plainMs.push(await plainRender())
  plainScrollMs.push(await plainScroll())
  await app.exec('document.querySelector("#bench-plain")?.remove()')
}
await app.close()
daemon.stop()

const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')
console.log(`git diff of ${fmt(patch.length / 1048576, 2)} MiB, ${lineCount} lines (load average ${load}):`)
console.log(`  first render: median ${fmt(median(diffMs))} ms of ${runs} (${diffMs.map((x) => fmt(x, 0)).join(', ')}); plain text: ${fmt(median(plainMs))} ms (${plainMs.map((x) => fmt(x, 0)).join(', ')})`)
console.log(`  jump to the middle: median ${fmt(median(diffScrollMs))} ms; plain text: ${fmt(median(plainScrollMs))} ms`)
console.log(`  lines in the page: ${inPage} of ${lineCount}`)
rmSync(home, { recursive: true, force: true })
