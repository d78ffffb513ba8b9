// The stores and the resume handling depend on each other one way only: following every
// relative import from them (type-only ones too) never comes back to where it started.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join, relative, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

const src = resolve(dirname(fileURLToPath(import.meta.url)), '..')

function sources(folder: string, tests = false): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name)
    if (statSync(path).isDirectory()) return sources(path, tests)
    return /\.ts$/.test(name) && (tests || !/\.test\.ts$/.test(name)) ? [path] : []
  })
}

// The files a module imports (or re-exports from) by a relative path.
function relativeImports(file: string, text = readFileSync(file, 'utf8')): string[] {
  const found: string[] = []
  const pattern = /(?:^|[\s;])(?:import|export)\s[^'"]*?from\s*['"](\.[^'"]+)['"]|(?:^|[\s;])import\s*\(?\s*['"](\.[^'"]+)['"]/gm
  for (const match of text.matchAll(pattern)) {
    const base = resolve(dirname(file), match[1] ?? match[2])
    const target = [base, `${base}.ts`, join(base, 'index.ts')].find((p) => existsSync(p) && statSync(p).isFile())
    if (target && target.endsWith('.ts')) found.push(target)
  }
  return found
}

// The first cycle found by a depth-first walk from the given files, as a list of paths.
function findCycle(starts: string[], importsOf: (file: string) => string[]): string[] | null {
  const done = new Set<string>()
  const path: string[] = []
  const visit = (file: string): string[] | null => {
    const at = path.indexOf(file)
    if (at >= 0) return [...path.slice(at), file]
    if (done.has(file)) return null
    path.push(file)
    for (const next of importsOf(file)) {
      const cycle = visit(next)
      if (cycle) return cycle
    }
    path.pop()
    done.add(file)
    return null
  }
  for (const file of starts) {
    const cycle = visit(file)
    if (cycle) return cycle
  }
  return null
}

describe('store imports', () => {
  it('follows every form of relative import to a file, and finds a cycle through them', () => {
    const dir = mkdtempSync(join(tmpdir(), 'zuvo-imports-'))
    try {
      mkdirSync(join(dir, 'b'))
      for (const name of ['a.ts', 'b/index.ts', 'c.ts', 'd.ts', 'e.ts', 'f.ts', 'g.vue']) writeFileSync(join(dir, name), '')
      const text = [
        "import { a } from './a'",
        "import type { B } from './b'",
        'export { c } from "./c"',
        "export * from './d'",
        "import './e'",
        "const f = await import('./f')",
        "import G from './g.vue'",
        "import { ref } from 'vue'",
        "import { gone } from './missing'",
      ].join('\n')
      const found = relativeImports(join(dir, 'main.ts'), text).map((f) => relative(dir, f))
      expect(found).toEqual(['a.ts', join('b', 'index.ts'), 'c.ts', 'd.ts', 'e.ts', 'f.ts'])
    } finally {
      rmSync(dir, { recursive: true, force: true })
    }
    const graph: Record<string, string[]> = { w: ['x'], x: ['y'], y: ['z'], z: ['y'] }
    expect(findCycle(['w'], (f) => graph[f] ?? [])).toEqual(['y', 'z', 'y'])
    expect(findCycle(['w'], (f) => (f === 'z' ? [] : (graph[f] ?? [])))).toBeNull()
  })

  it('has no cycle among the stores and the resume handling', () => {
    const starts = [...sources(join(src, 'stores')), join(src, 'composables', 'resume.ts')]
    const cycle = findCycle(starts, (file) => relativeImports(file))
    expect(cycle?.map((f) => relative(src, f)) ?? null).toBeNull()
  })

  // The connection and the cluster announce what happens to them and let the store links react,
  // so that each reads (and is tested) without the stores that react.
  it.each([
    ['stores/connection.ts', ['stores/cluster.ts', 'stores/sessions/index.ts', 'stores/workspace.ts', 'stores/links.ts']],
    ['stores/cluster.ts', ['stores/connection.ts', 'stores/sessions/index.ts', 'stores/workspace.ts', 'stores/links.ts']],
  ])('%s reaches none of the stores that react to it', (start, others) => {
    const reached = new Set<string>()
    const walk = (file: string) => {
      if (reached.has(file)) return
      reached.add(file)
      relativeImports(file).forEach(walk)
    }
    walk(join(src, start))
    expect(others.filter((f) => reached.has(join(src, f)))).toEqual([])
  })

  // The type check (tsconfig.lib.json) keeps the helpers under lib/ away from the stores; their
  // tests keep to them too, so that store-bound code and its tests live outside lib/.
  it('lets no test under lib/ import a store or a composable', () => {
    const bound = (f: string) => /^(stores|composables)\//.test(relative(src, f))
    const found = sources(join(src, 'lib'), true)
      .filter((f) => /\.test\.ts$/.test(f))
      .flatMap((f) => relativeImports(f).filter(bound).map((to) => `${relative(src, f)} -> ${relative(src, to)}`))
    expect(found).toEqual([])
  })
})
