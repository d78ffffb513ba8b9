// Which syntax mode a file is shown in, by its name (and, for scripts without a known
// extension, by the interpreter its first line names). Kept apart from the editor itself so
// that the choice costs nothing until an editor opens.
export type EditorLanguage =
  | 'cpp' | 'javascript' | 'jsx' | 'typescript' | 'tsx' | 'python' | 'rust' | 'go' | 'json'
  | 'yaml' | 'toml' | 'markdown' | 'shell' | 'html' | 'css'

const BY_EXTENSION: Record<string, EditorLanguage> = {
  c: 'cpp', h: 'cpp', cc: 'cpp', cpp: 'cpp', cxx: 'cpp', 'c++': 'cpp', hh: 'cpp', hpp: 'cpp', hxx: 'cpp', 'h++': 'cpp',
  ipp: 'cpp', inl: 'cpp', tpp: 'cpp', ino: 'cpp', cu: 'cpp', cuh: 'cpp',
  js: 'javascript', mjs: 'javascript', cjs: 'javascript', jsx: 'jsx',
  ts: 'typescript', mts: 'typescript', cts: 'typescript', tsx: 'tsx',
  py: 'python', pyi: 'python', pyw: 'python',
  rs: 'rust',
  go: 'go',
  json: 'json', jsonl: 'json', ndjson: 'json', webmanifest: 'json',
  yaml: 'yaml', yml: 'yaml',
  toml: 'toml',
  md: 'markdown', markdown: 'markdown', mdown: 'markdown', mkd: 'markdown',
  sh: 'shell', bash: 'shell', zsh: 'shell', ksh: 'shell', ash: 'shell', dash: 'shell', envrc: 'shell',
  html: 'html', htm: 'html', xhtml: 'html',
  css: 'css',
}

// Whole file names that say more than their extension (or have none).
const BY_NAME: Record<string, EditorLanguage> = {
  '.bashrc': 'shell', '.bash_profile': 'shell', '.bash_logout': 'shell', '.bash_aliases': 'shell', '.profile': 'shell',
  '.zshrc': 'shell', '.zprofile': 'shell', '.zshenv': 'shell', '.kshrc': 'shell', pkgbuild: 'shell', apkbuild: 'shell',
  'cargo.lock': 'toml', pipfile: 'toml', 'poetry.lock': 'toml',
  '.clang-format': 'yaml', '.clang-tidy': 'yaml', '.clangd': 'yaml',
  'tsconfig.json': 'json', '.prettierrc': 'json', '.eslintrc': 'json', '.babelrc': 'json',
}

const INTERPRETERS: Array<[RegExp, EditorLanguage]> = [
  [/^(ba|z|k|da|a)?sh$/, 'shell'],
  [/^python[0-9.]*$/, 'python'],
  [/^(node|nodejs|deno|bun)$/, 'javascript'],
]

// The interpreter a "#!" first line runs ("#!/usr/bin/env -S python3 -u" names python3).
function interpreterOf(firstLine: string): string | null {
  const m = /^#!\s*(\S+)(.*)$/.exec(firstLine)
  if (!m) return null
  let program = m[1].split('/').pop() ?? ''
  if (program === 'env') {
    program = m[2].trim().split(/\s+/).find((w) => w && !w.startsWith('-') && !w.includes('=')) ?? ''
    program = program.split('/').pop() ?? ''
  }
  return program || null
}

// The syntax mode of a file, or null for plain text.
export function languageOf(path: string, firstLine = ''): EditorLanguage | null {
  const name = (path.split('/').pop() ?? '').toLowerCase()
  const byName = BY_NAME[name]
  if (byName) return byName
  const dot = name.lastIndexOf('.')
  if (dot > 0 && dot < name.length - 1) {
    const ext = BY_EXTENSION[name.slice(dot + 1)]
    if (ext) return ext
  }
  const program = interpreterOf(firstLine)
  if (program) for (const [re, lang] of INTERPRETERS) if (re.test(program)) return lang
  return null
}

// The line break a text is kept with: "\r\n" when every line ends so, else "\n". Text whose
// line breaks are mixed keeps its stray "\r" as characters of the line, so saving an edited
// file changes nothing but the edit.
export function lineBreakOf(text: string): '\n' | '\r\n' {
  const crlf = text.split('\r\n').length - 1
  if (crlf === 0) return '\n'
  const lf = text.split('\n').length - 1
  const cr = text.split('\r').length - 1
  return lf === crlf && cr === crlf ? '\r\n' : '\n'
}
