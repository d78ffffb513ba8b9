// The run panel's commands: runners found in a project's files, the user's saved runners and
// the counted command history, merged into rows.

export interface Runner {
  id: string
  label: string
  command: string
  group: string
  devLike: boolean
  cwd: string
}

export interface SavedRunner {
  id: string
  label: string
  command: string
  cwd: string
  custom: boolean
  pinned: boolean
}

export interface UsageEntry {
  command: string
  count: number
  pinned: boolean
}

const DEV_WORDS = ['dev', 'start', 'serve', 'server', 'run', 'watch', 'preview']
const DEV_PARTS = /(^|[:-])(dev|serve|start|watch|preview)($|[:-])/i

export const isDevLike = (name: string): boolean => DEV_WORDS.includes(name.toLowerCase()) || DEV_PARTS.test(name)

export const SKIPPED_FOLDERS = new Set(['node_modules', 'target', 'dist', 'build', 'out', 'vendor', '.venv', 'venv', '__pycache__'])
export const skipFolder = (name: string): boolean => name.startsWith('.') || SKIPPED_FOLDERS.has(name)

export type Manager = 'pnpm' | 'yarn' | 'bun' | 'npm'

// The package manager a folder's lock file names; null when it has none of them.
export function managerOf(files: string[]): Manager | null {
  const has = (n: string) => files.includes(n)
  if (has('pnpm-lock.yaml')) return 'pnpm'
  if (has('yarn.lock')) return 'yarn'
  if (has('bun.lockb') || has('bun.lock')) return 'bun'
  if (has('package-lock.json')) return 'npm'
  return null
}

const runner = (id: string, label: string, command: string, group: string, devLike = isDevLike(label)): Runner =>
  ({ id, label, command, group, devLike, cwd: '' })

export function packageRunners(text: string, manager: Manager): Runner[] {
  let scripts: unknown
  try {
    scripts = (JSON.parse(text) as { scripts?: unknown })?.scripts
  } catch {
    return []
  }
  if (!scripts || typeof scripts !== 'object' || Array.isArray(scripts)) return []
  return Object.keys(scripts).map((name) =>
    runner(`pkg:${name}`, name, manager === 'yarn' ? `yarn ${name}` : `${manager} run ${name}`, `package.json (${manager})`))
}

export function cargoRunners(text: string): Runner[] {
  const out = [runner('cargo:run', 'run', 'cargo run', 'Cargo', true)]
  const sections = text.split(/^\s*\[\[bin\]\]\s*$/m).slice(1)
  for (const section of sections) {
    const body = section.split(/^\s*\[/m)[0]
    const m = /^\s*name\s*=\s*"([^"]+)"/m.exec(body)
    if (m) out.push(runner(`cargo:bin:${m[1]}`, `run --bin ${m[1]}`, `cargo run --bin ${m[1]}`, 'Cargo', true))
  }
  return out
}

function uniqueNames(text: string, line: RegExp): string[] {
  const seen = new Set<string>()
  for (const l of text.split(/\r?\n/)) {
    const m = line.exec(l)
    if (m && !m[1].startsWith('.') && !seen.has(m[1])) seen.add(m[1])
  }
  return [...seen]
}

// A target line: the name, then a colon that does not start an assignment (":=", "::=", ":::=").
// A double-colon rule ("clean::") is a target.
export function makeRunners(text: string): Runner[] {
  return uniqueNames(text, /^([A-Za-z0-9_.-]+)\s*:(?!:*=)/).map((t) => runner(`make:${t}`, t, `make ${t}`, 'Makefile'))
}

// The end of a parameter's default value that starts at `i`: a quoted string (also triple
// quoted), a backtick command, a parenthesised expression or a bare word; -1 when unterminated.
function skipDefault(line: string, i: number): number {
  while (line[i] === ' ' || line[i] === '\t') i++
  const c = line[i]
  if (c === '"' || c === "'" || c === '`') {
    const close = line.startsWith(c.repeat(3), i) ? c.repeat(3) : c
    let j = i + close.length
    while (j < line.length) {
      if (c === '"' && line[j] === '\\') j += 2
      else if (line.startsWith(close, j)) return j + close.length
      else j++
    }
    return -1
  }
  if (c === '(') {
    let depth = 0
    for (let j = i; j < line.length; ) {
      const q = line[j]
      if (q === '"' || q === "'" || q === '`') {
        j = skipDefault(line, j)
        if (j < 0) return -1
        continue
      }
      if (q === '(') depth++
      else if (q === ')' && --depth === 0) return j + 1
      j++
    }
    return -1
  }
  const word = /^[A-Za-z0-9_.-]+/.exec(line.slice(i))
  return word ? i + word[0].length : -1
}

// The recipe a justfile line starts, or null: a name, then parameters ("name", "$name",
// "+name" or "*name", each with an optional default), then a colon that is not part of ":=".
function justRecipe(line: string): string | null {
  const name = /^[A-Za-z0-9_-]+/.exec(line)?.[0]
  if (!name) return null
  let i = name.length
  for (;;) {
    while (line[i] === ' ' || line[i] === '\t') i++
    if (i >= line.length) return null
    if (line[i] === ':') return line[i + 1] === '=' ? null : name
    const param = /^[+*]?\$?[A-Za-z_][A-Za-z0-9_-]*/.exec(line.slice(i))?.[0]
    if (!param) return null
    i += param.length
    let j = i
    while (line[j] === ' ' || line[j] === '\t') j++
    if (line[j] === '=') {
      i = skipDefault(line, j + 1)
      if (i < 0) return null
    }
  }
}

export function justRunners(text: string): Runner[] {
  const seen = new Set<string>()
  for (const line of text.split(/\r?\n/)) {
    const r = justRecipe(line)
    if (r) seen.add(r)
  }
  return [...seen].map((r) => runner(`just:${r}`, r, `just ${r}`, 'justfile'))
}

export function pyprojectRunners(text: string): Runner[] {
  const out: Runner[] = []
  let tool: string | null = null
  for (const line of text.split(/\r?\n/)) {
    if (line.startsWith('[')) {
      const m = /^\[tool\.(poetry|pdm)\.scripts\]/.exec(line)
      tool = m ? m[1] : null
      continue
    }
    const m = tool ? /^([A-Za-z0-9_.-]+)\s*=/.exec(line) : null
    if (m && tool) out.push(runner(`${tool}:${m[1]}`, m[1], `${tool} run ${m[1]}`, `pyproject.toml (${tool})`))
  }
  return out
}

// Runners of a subfolder: prefixed id and group, the folder as working folder.
export const inFolder = (runners: Runner[], folder: string): Runner[] =>
  folder ? runners.map((r) => ({ ...r, id: `${folder}:${r.id}`, group: `${folder} - ${r.group}`, cwd: folder })) : runners

// Usage clean-up: trimmed, non-empty commands; whole non-negative counts; duplicates merged.
export function cleanUsage(entries: unknown): UsageEntry[] {
  const out = new Map<string, UsageEntry>()
  for (const e of Array.isArray(entries) ? entries : []) {
    const r = (e ?? {}) as Record<string, unknown>
    const command = typeof r.command === 'string' ? r.command.trim() : ''
    if (!command) continue
    const n = typeof r.count === 'number' && Number.isFinite(r.count) ? Math.max(0, Math.trunc(r.count)) : 0
    const known = out.get(command)
    if (known) {
      known.count += n
      known.pinned = known.pinned || r.pinned === true
    } else out.set(command, { command, count: n, pinned: r.pinned === true })
  }
  return [...out.values()]
}

export const usageOrder = (a: UsageEntry, b: UsageEntry): number =>
  Number(b.pinned) - Number(a.pinned) || b.count - a.count || a.command.localeCompare(b.command)

export interface RunRow {
  key: string
  label: string
  command: string
  group: string
  devLike: boolean
  cwd: string
  runner: Runner | null
  custom: boolean
  pinned: boolean
  recorded: boolean
  count: number
}

// The panel's rows in display groups: "Pinned", then the others in order of appearance (dev-like
// first), then "Recent" by count.
export function runRows(detected: Runner[], saved: SavedRunner[], usage: UsageEntry[]): Array<{ group: string; rows: RunRow[] }> {
  const savedById = new Map(saved.map((s) => [s.id, s]))
  const rows: RunRow[] = detected.map((r) => ({
    key: r.id, label: r.label, command: r.command, group: r.group, devLike: r.devLike, cwd: r.cwd, runner: r,
    custom: false, pinned: savedById.get(r.id)?.pinned ?? false, recorded: false, count: 0,
  }))
  const commands = new Set(detected.map((r) => r.command))
  for (const s of saved) {
    if (!s.custom || commands.has(s.command)) continue
    const r: Runner = { id: s.id, label: s.label, command: s.command, group: 'Custom', devLike: isDevLike(s.label), cwd: s.cwd }
    rows.push({ key: s.id, label: s.label, command: s.command, group: 'Custom', devLike: r.devLike, cwd: s.cwd, runner: r,
      custom: true, pinned: s.pinned, recorded: false, count: 0 })
    commands.add(s.command)
  }
  for (const u of usage) {
    const matching = rows.filter((r) => r.command === u.command)
    if (matching.length > 0) {
      for (const r of matching) {
        r.recorded = true
        r.count = u.count
        r.pinned = r.pinned || u.pinned
      }
      continue
    }
    rows.push({ key: `recent:${u.command}`, label: u.command, command: u.command, group: 'Recent', devLike: false, cwd: '',
      runner: null, custom: false, pinned: u.pinned, recorded: true, count: u.count })
  }
  const groups = new Map<string, RunRow[]>()
  const add = (g: string, r: RunRow) => (groups.get(g) ?? groups.set(g, []).get(g)!).push(r)
  for (const r of rows) if (r.pinned) add('Pinned', r)
  for (const r of rows) if (!r.pinned && r.group !== 'Recent') add(r.group, r)
  for (const r of rows) if (!r.pinned && r.group === 'Recent') add('Recent', r)
  const out = [...groups.entries()].map(([group, list]) => ({ group, rows: list }))
  for (const g of out) {
    if (g.group === 'Recent') g.rows.sort((a, b) => b.count - a.count)
    else if (g.group !== 'Pinned') g.rows.sort((a, b) => Number(b.devLike) - Number(a.devLike))
  }
  return out
}

// The dev-server launch: bash -lc on POSIX nodes, powershell -Command on Windows nodes.
export function devServerLaunch(command: string, platform: string | null | undefined): { command: string; arguments: string[] } {
  return platform?.toLowerCase().startsWith('windows')
    ? { command: 'powershell', arguments: ['-Command', command] }
    : { command: 'bash', arguments: ['-lc', command] }
}

export function joinPath(base: string, sub: string): string {
  if (!sub) return base
  return `${base.replace(/[\\/]+$/, '')}/${sub.replace(/^[\\/]+/, '')}`
}

// The addresses a dev-server session reports, labelled for the panel; `localOnly` when the
// server is bound to the loopback address but also reports addresses of other networks.
const URL_LABELS: Record<string, string> = { localhost: 'Local', lan: 'LAN', tailnet: 'Tailnet' }

export function devServerUrls(devServer: unknown): { urls: Array<{ label: string; url: string }>; localOnly: boolean } {
  const d = (devServer ?? {}) as { bound_host?: unknown; urls?: unknown }
  const urls = (Array.isArray(d.urls) ? d.urls : []).flatMap((u) => {
    const r = (u ?? {}) as { kind?: unknown; url?: unknown }
    const label = typeof r.kind === 'string' ? URL_LABELS[r.kind] : undefined
    return label && typeof r.url === 'string' && /^https?:\/\//i.test(r.url) ? [{ label, url: r.url }] : []
  })
  const loopback = d.bound_host === 'localhost' || d.bound_host === '127.0.0.1'
  return { urls, localOnly: loopback && urls.some((u) => u.label !== 'Local') }
}
