// Absolute file paths in terminal output that become links: a path starts with "/" or a drive
// letter, a colon and a slash; quoted paths may hold blanks; trailing punctuation is not part of
// an unquoted path; a path glued to a word, a URL or a relative prefix is not one.

export interface PathMatch {
  path: string
  // Index of the path's first and one-past-last character in the line.
  start: number
  end: number
}

export type PreviewKind = 'text' | 'image'

const TEXT_EXTENSIONS = new Set([
  'txt', 'md', 'markdown', 'rst', 'log', 'csv', 'tsv', 'json', 'jsonl', 'yaml', 'yml', 'toml', 'ini', 'cfg', 'conf',
  'env', 'xml', 'html', 'htm', 'css', 'scss', 'less', 'js', 'mjs', 'cjs', 'jsx', 'ts', 'tsx', 'vue', 'svelte', 'py',
  'rb', 'rs', 'go', 'c', 'h', 'cc', 'cpp', 'cxx', 'hpp', 'hh', 'java', 'kt', 'kts', 'swift', 'cs', 'php', 'lua', 'pl',
  'sh', 'bash', 'zsh', 'fish', 'ps1', 'sql', 'graphql', 'proto', 'cmake', 'mk', 'gradle', 'lock', 'patch', 'diff',
  'tex', 'dart', 'ex', 'exs', 'erl', 'hs', 'ml', 'scala', 'clj', 'r', 'jl', 'nix', 'tf', 'zig',
])
const IMAGE_EXTENSIONS = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp', 'ico', 'avif'])
const TEXT_NAMES = new Set(['makefile', 'dockerfile', 'justfile', 'readme', 'license', 'cmakelists.txt'])

// Characters before a match that mean it is not a path start of its own.
const GLUED = /[\p{L}\p{N}_:/\\.@~-]/u
const TRAILING = /[.,;:!?)\]}>'"]+$/
const STOP = /[\s"'`<>|]/
const LINE_COLUMN = /:\d+(?::\d+)?$/

// The preview a path offers, from its extension (or a few well-known names); null for none.
export function previewKind(path: string): PreviewKind | null {
  const name = path.split(/[/\\]/).pop()?.toLowerCase() ?? ''
  if (TEXT_NAMES.has(name)) return 'text'
  const dot = name.lastIndexOf('.')
  if (dot <= 0 || dot === name.length - 1) return null
  const ext = name.slice(dot + 1)
  if (IMAGE_EXTENSIONS.has(ext)) return 'image'
  if (TEXT_EXTENSIONS.has(ext)) return 'text'
  return null
}

function startsPath(line: string, i: number): boolean {
  if (line[i] === '/') return true
  return /[A-Za-z]/.test(line[i]) && line[i + 1] === ':' && (line[i + 2] === '/' || line[i + 2] === '\\')
}

// Every absolute path in the line, quoted or not, with or without a previewable type.
export function findPaths(line: string): PathMatch[] {
  const found: PathMatch[] = []
  let i = 0
  while (i < line.length) {
    if (!startsPath(line, i) || (i > 0 && GLUED.test(line[i - 1]))) {
      i++
      continue
    }
    const quote = i > 0 && (line[i - 1] === '"' || line[i - 1] === "'") ? line[i - 1] : null
    const close = quote ? line.indexOf(quote, i) : -1
    if (quote && close > i) {
      found.push({ path: line.slice(i, close), start: i, end: close })
      i = close + 1
      continue
    }
    let end = i
    while (end < line.length && !STOP.test(line[end])) end++
    // A compiler's "path:line:column" names the file before the numbers.
    const path = line.slice(i, end).replace(TRAILING, '').replace(LINE_COLUMN, '')
    if (path.length > 1 && path !== '/') found.push({ path, start: i, end: i + path.length })
    i = end
  }
  return found
}

// The paths that become links: those with a text or image preview.
export function fileLinks(line: string): Array<PathMatch & { kind: PreviewKind }> {
  return findPaths(line).flatMap((m) => {
    const kind = previewKind(m.path)
    return kind ? [{ ...m, kind }] : []
  })
}

// One screen row as the link finder sees it: its text, the 1-based column of each character and
// whether the row continues the one above (a soft wrap).
export interface LinkRow {
  text: string
  columns: number[]
  wrapped: boolean
}

export interface RowLink {
  path: string
  kind: PreviewKind
  start: { x: number; y: number }
  end: { x: number; y: number }
}

// Rows joined into one logical line at most: a path that wraps is still found, but a runaway
// wrapped line is not scanned whole for every hovered row.
const MAX_JOINED_ROWS = 16

// The file links that touch row `y` (1-based), found in the logical line the row belongs to, so a
// path wrapped across rows is one link whose range spans them. `rowAt(y)` gives a row or null.
export function linksAtRow(y: number, rowAt: (y: number) => LinkRow | null): RowLink[] {
  const own = rowAt(y)
  if (!own) return []
  let first = y
  let row: LinkRow | null = own
  while (row?.wrapped && y - first < MAX_JOINED_ROWS) {
    const above = rowAt(first - 1)
    if (!above) break
    first--
    row = above
  }
  let text = ''
  const at: Array<{ x: number; y: number }> = []
  let last = first
  for (let r = first; last - first < MAX_JOINED_ROWS * 2; r++) {
    const cur = r === y ? own : rowAt(r)
    if (!cur || (r > first && !cur.wrapped)) break
    last = r
    text += cur.text
    for (const x of cur.columns) at.push({ x, y: r })
  }
  return fileLinks(text).flatMap((m) => {
    const start = at[m.start]
    const end = at[m.end - 1]
    if (!start || !end || end.y < y || start.y > y) return []
    return [{ path: m.path, kind: m.kind, start, end }]
  })
}
