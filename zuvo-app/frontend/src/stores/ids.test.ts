import { describe, expect, it } from 'vitest'

// Every store the page defines, by its id: two definitions under one id would share one state
// and whichever was used first would stand for both.
const modules = import.meta.glob(['./**/*.ts', '!./**/*.test.ts'], { eager: true }) as Record<string, Record<string, unknown>>

describe('store ids', () => {
  it('no two stores share an id', () => {
    const byId = new Map<string, Set<unknown>>()
    const where = new Map<string, string[]>()
    for (const [file, exports] of Object.entries(modules)) {
      for (const [name, value] of Object.entries(exports)) {
        const id = typeof value === 'function' ? (value as { $id?: unknown }).$id : undefined
        if (typeof id !== 'string') continue
        const defs = byId.get(id) ?? new Set()
        if (!defs.has(value)) where.set(id, [...(where.get(id) ?? []), `${file}:${name}`])
        defs.add(value)
        byId.set(id, defs)
      }
    }
    // The search finds the stores at all (the routed ones among them).
    expect([...byId.keys()]).toEqual(expect.arrayContaining(['logs', 'chats', 'git', 'sessions', 'files', 'files-fs']))
    const shared = [...where.entries()].filter(([, defs]) => defs.length > 1)
    expect(shared).toEqual([])
  })
})
