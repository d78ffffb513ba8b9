// What xterm.js alone costs in this WebKitGTK, the floor of a terminal screen's memory: PSS of
// the driver's plain browser and its WebKit processes with an empty page, then with N bare
// xterm.js screens (36x10, scrollback 1443 rows, as in the app's 4x5 grid) each written H lines
// of 100 characters. Run under a display and a session bus, e.g.
//   dbus-run-session -- xvfb-run -a node bench/xterm_memory.mjs 20 640
import { readFileSync, mkdtempSync } from 'node:fs'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { appEnv, createDriver, sleep, until } from '../zuvo-app/tests/real-app/driver.mjs'
import { descendants, pssPartsKiB } from './proc.mjs'
const here = dirname(fileURLToPath(import.meta.url))
const xtermDir = join(here, '..', 'zuvo-app', 'frontend', 'node_modules', '@xterm', 'xterm')
const home = mkdtempSync(join(tmpdir(), 'xterm-memory-'))
const n = Number(process.argv[2] ?? 20)
const hist = Number(process.argv[3] ?? 640)
const page = `<!doctype html><html><head><link rel="stylesheet" href="/xterm.css"></head><body style="margin:0">
<div id="g" style="display:grid;grid-template-columns:repeat(4,300px);grid-auto-rows:190px;width:1200px"></div>
<script type="module">
import { Terminal } from '/xterm.mjs'
window.__make = (n, HIST) => { for (let i = 0; i < n; i++) { const d = document.createElement('div'); document.getElementById('g').appendChild(d);
  const t = new Terminal({ cols: 36, rows: 10, scrollback: 1443 }); t.open(d);
  let s = ''; for (let k = 0; k < HIST; k++) s += 'history ' + String(k).padStart(8, '0') + ' ' + 'abcdefghij'.repeat(9) + '\\r\\n'; t.write(s) } }
window.__ready = true
</script></body></html>`
const files = { '/': ['text/html', page], '/xterm.mjs': ['text/javascript', readFileSync(join(xtermDir, 'lib', 'xterm.mjs'))],
  '/xterm.css': ['text/css', readFileSync(join(xtermDir, 'css', 'xterm.css'))] }
const server = createServer((req, res) => { const f = files[req.url]; if (!f) return res.writeHead(404).end(); res.writeHead(200, { 'content-type': f[0] }).end(f[1]) })
await new Promise((r) => server.listen(0, '127.0.0.1', r))
const d = createDriver({ env: appEnv(home), artifacts: home, log: () => {} })
await d.open(null, [])
await d.wd('POST', `/session/${d.session}/url`, { url: `http://127.0.0.1:${server.address().port}/` })
await until('page', () => d.exec('return !!window.__ready'))
const mem = () => {
  const out = {}
  for (const pid of descendants(d.driverPid).slice(1)) {
    const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); const p = pssPartsKiB(pid)
    out[name] = `pss ${(p.pss / 1024).toFixed(1)} anon ${(p.anon / 1024).toFixed(1)} file ${(p.file / 1024).toFixed(1)}`
  }
  return out
}
await sleep(3000)
console.log('empty page', mem())
await d.exec(`window.__make(${n}, ${hist})`)
await sleep(5000)
console.log(`${n} terminals`, mem())
await d.close(); server.close()
