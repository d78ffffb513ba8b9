// Process-tree memory of the desktop app for the benchmarks: descendants of a process and the
// sum of their proportional set sizes (PSS).
import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'

export function descendants(pid) {
  const children = new Map()
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
      if (!children.has(ppid)) children.set(ppid, [])
      children.get(ppid).push(Number(entry))
    } catch {}
  }
  const all = []
  const walk = (p) => { all.push(p); for (const c of children.get(p) ?? []) walk(c) }
  walk(pid)
  return all
}

export function pssKiB(pids) {
  let sum = 0
  for (const pid of pids) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))
      if (m) sum += Number(m[1])
    } catch {}
  }
  return sum
}

// The private memory of processes (KiB): pages no other process maps (Private_Clean and
// Private_Dirty), which does not move with what else runs on the machine, as a PSS share does.
export function privateKiB(pids) {
  let sum = 0
  for (const pid of pids) {
    try {
      const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')
      for (const m of text.matchAll(/^Private_(?:Clean|Dirty):\s+(\d+) kB/gm)) sum += Number(m[1])
    } catch {}
  }
  return sum
}

// The PSS of one process split by kind of memory (KiB): anonymous (heaps, the JS heap
// included), file-backed (code and data of libraries) and shared memory (buffers shared with
// another process, e.g. a web process's painted layers).
export function pssPartsKiB(pid) {
  const parts = { pss: 0, anon: 0, file: 0, shmem: 0 }
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0)
    Object.assign(parts, { pss: field('Pss'), anon: field('Pss_Anon'), file: field('Pss_File'), shmem: field('Pss_Shmem') })
  } catch {}
  return parts
}

// The names of a process's threads with how many of each, e.g. WebKit's painting workers
// ("SkiaGPUWorker", "SkiaCPUWorker"), which show how the web process paints.
export function threadNames(pid) {
  const counts = {}
  try {
    for (const tid of readdirSync(`/proc/${pid}/task`)) {
      try {
        const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim()
        counts[name] = (counts[name] ?? 0) + 1
      } catch {}
    }
  } catch {}
  return counts
}

// How the WebKit web processes among `pids` paint: their Skia worker threads by name.
export function paintingWorkers(pids) {
  const out = {}
  for (const pid of pids) {
    let comm = ''
    try { comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim() } catch {}
    if (!comm.startsWith('WebKitWebProces')) continue
    for (const [name, n] of Object.entries(threadNames(pid))) if (/^Skia/.test(name)) out[name] = (out[name] ?? 0) + n
  }
  return Object.entries(out).map(([k, v]) => `${k} x${v}`).join(', ') || 'no Skia workers'
}

// The app's log lines telling that its page's web process ended (a crash, its memory limit)
// and the page was loaded again.
const ENDED = /web process (crashed|ended|exceeded)/

// A driver log function that collects such lines from the driver's stderr into `into`.
export function webProcessEnds(into) {
  return (text) => { for (const l of String(text).split('\n')) if (ENDED.test(l)) into.push(l.trim()) }
}

// Such lines in the app's log files under `dir` (its log may not reach the driver's stderr).
export function loggedCrashes(dir) {
  const found = []
  const walk = (d) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      const f = join(d, e.name)
      if (e.isDirectory()) walk(f)
      else if (e.name.startsWith('zuvo-app.log')) for (const l of readFileSync(f, 'utf8').split('\n')) if (ENDED.test(l)) found.push(l.trim())
    }
  }
  try { walk(dir) } catch {}
  return found
}
