import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it, vi } from 'vitest'
import { SpellClient, wordsOf, type WorkerLike } from './client'
import { SpellCore } from './core'
import { loadDictionary } from './dictionaries'
import type { SpellRequest } from './protocol'

describe('spell checking', () => {
  it('marks a misspelt word and not a correct one, knows the custom words and any selected language', async () => {
    const core = new SpellCore(loadDictionary)
    await core.configure(['en'], ['Zuvod'])
    expect(await core.misspelt(['hello', 'helo', 'world', 'wrold', 'zuvod', 'v2'])).toEqual(['helo', 'wrold'])
    await core.configure(['en', 'de'], [])
    expect(await core.misspelt(['Straße', 'hello', 'Strasze'])).toEqual(['Strasze'])
    // Building the two dictionaries' checkers takes seconds, and far longer on a loaded machine.
  }, 120000)

  it('checks nothing for a language without a dictionary', async () => {
    const core = new SpellCore(loadDictionary)
    await core.configure(['xx'], [])
    expect(await core.misspelt(['qwzx'])).toEqual([])
  })

  it('the page starts the worker on the first check only and sends the settings again only when they change', async () => {
    const sent: SpellRequest[] = []
    const worker: WorkerLike = {
      onmessage: null,
      postMessage(m) {
        sent.push(m)
        queueMicrotask(() => worker.onmessage?.({ data: { kind: m.kind === 'check' ? 'checked' : 'ready', id: m.id, misspelt: m.kind === 'check' ? m.words.filter((w) => w === 'helo') : [] } } as MessageEvent))
      },
      terminate: vi.fn(),
    }
    const start = vi.fn(() => worker)
    const client = new SpellClient(start)
    expect(start).not.toHaveBeenCalled()
    expect(await client.misspelt(['hello', 'helo'], ['en'], [])).toEqual(['helo'])
    expect(await client.misspelt(['helo'], ['en'], [])).toEqual(['helo'])
    expect(start).toHaveBeenCalledOnce()
    expect(sent.map((m) => m.kind)).toEqual(['configure', 'check', 'check'])
    await client.misspelt(['x'], ['en', 'de'], [])
    expect(sent.map((m) => m.kind)).toEqual(['configure', 'check', 'check', 'configure', 'check'])
  })

  it('the page side loads no checker or dictionary itself: those are imported by the worker only', () => {
    const client = readFileSync(join(dirname(fileURLToPath(import.meta.url)), 'client.ts'), 'utf8')
    expect(client).not.toMatch(/from '(nspell|\.\/core|\.\/dictionaries)'/)
    expect(client).toMatch(/new Worker\(new URL\('\.\/worker\.ts'/)
  })

  it('splits words of any script, with inner apostrophes and hyphens', () => {
    expect(wordsOf("Žluťoučký kůň don't re-run 42").map((w) => w.word)).toEqual(['Žluťoučký', 'kůň', "don't", 're-run'])
    expect(wordsOf('ab cd')[1]).toEqual({ word: 'cd', from: 3, to: 5 })
  })
})
