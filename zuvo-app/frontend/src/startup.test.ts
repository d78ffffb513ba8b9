// What the page loads at start is what main.ts reaches through static imports; the heavy
// libraries (the terminal emulator, the editor, Markdown, math, diagrams) load with the view
// that first uses them, through dynamic imports, so the first script and the first view stay small.
import { existsSync, readFileSync, statSync } from 'node:fs'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

const src = dirname(fileURLToPath(import.meta.url))

const HEAVY = [/^@xterm\//, /^@codemirror\//, /^codemirror$/, /^markdown-it/, /^marked$/, /^katex/, /^mermaid/, /^highlight\.js/]

// The value imports of a module's text (type-only ones and dynamic imports left out): relative
// paths and package names.
export function staticImports(text: string): string[] {
  const found: string[] = []
  for (const m of text.matchAll(/(?:^|[\s;])(import|export)\s+(type\s)?[^'"();]*?\bfrom\s*['"]([^'"]+)['"]|(?:^|[\s;])import\s+['"]([^'"]+)['"]/gm)) {
    if (m[2]) continue
    found.push(m[3] ?? m[4])
  }
  return found
}

// Every package reached from `entry` by static imports, with the chain of files that reaches it.
function reachedPackages(entry: string): Map<string, string[]> {
  const packages = new Map<string, string[]>()
  const seen = new Set<string>()
  const walk = (file: string, chain: string[]) => {
    if (seen.has(file)) return
    seen.add(file)
    let text = readFileSync(file, 'utf8')
    if (file.endsWith('.vue')) text = [...text.matchAll(/<script[^>]*>([\s\S]*?)<\/script>/g)].map((s) => s[1]).join('\n')
    for (const spec of staticImports(text)) {
      if (!spec.startsWith('.')) {
        if (!packages.has(spec)) packages.set(spec, [...chain, file])
        continue
      }
      const base = resolve(dirname(file), spec.replace(/\?.*$/, ''))
      const target = [base, `${base}.ts`, join(base, 'index.ts')].find((p) => existsSync(p) && statSync(p).isFile())
      if (target && /\.(ts|vue)$/.test(target)) walk(target, [...chain, file])
    }
  }
  walk(entry, [])
  return packages
}

describe('start-up imports', () => {
  it('reads value imports and skips type-only and dynamic ones', () => {
    const text = `import { a, type B } from './a'\nimport type { C } from './c'\nimport './style.css'\n` +
      `export { d } from "./d"\nconst e = () => import('./e')\nimport {\n  f,\n} from '@x/f'`
    expect(staticImports(text)).toEqual(['./a', './style.css', './d', '@x/f'])
  })

  // The page start, and the terminals view it opens on: the emulator loads with the first
  // terminal, not before that view is on the screen.
  it.each(['main.ts', 'views/WorkspaceView.vue'])('reaches no heavy library from %s', (entry) => {
    const heavy = [...reachedPackages(join(src, entry))]
      .filter(([name]) => HEAVY.some((p) => p.test(name)))
      .map(([name, chain]) => `${name} via ${chain.map((f) => f.slice(src.length + 1)).join(' -> ')}`)
    expect(heavy).toEqual([])
  })
})
