// The page's side of spell-check: the worker starts on the first check (never at page start),
// and every check is a message to it; the page itself loads no dictionary and builds no checker.
import type { SpellReply, SpellRequest } from './protocol'

export interface WorkerLike {
  postMessage(m: SpellRequest): void
  onmessage: ((e: MessageEvent<SpellReply>) => void) | null
  terminate(): void
}

const startWorker = (): WorkerLike => new Worker(new URL('./worker.ts', import.meta.url), { type: 'module' }) as unknown as WorkerLike

export class SpellClient {
  private worker: WorkerLike | null = null
  private nextId = 1
  private waiting = new Map<number, (words: string[]) => void>()
  private config = ''

  constructor(private readonly start: () => WorkerLike = startWorker) {}

  get started(): boolean {
    return this.worker !== null
  }

  private send(m: { kind: 'configure'; languages: string[]; customWords: string[] } | { kind: 'check'; words: string[] }): Promise<string[]> {
    if (!this.worker) {
      this.worker = this.start()
      this.worker.onmessage = (e) => {
        const done = this.waiting.get(e.data.id)
        this.waiting.delete(e.data.id)
        done?.(e.data.misspelt)
      }
    }
    const id = this.nextId++
    return new Promise((resolve) => {
      this.waiting.set(id, resolve)
      this.worker!.postMessage({ ...m, id } as SpellRequest)
    })
  }

  // The words of the list that the languages do not know; the languages and custom words are
  // sent again only when they changed.
  async misspelt(words: string[], languages: string[], customWords: string[]): Promise<string[]> {
    const config = JSON.stringify([languages, customWords])
    if (config !== this.config) {
      this.config = config
      // Copies: the store's reactive lists cannot be cloned into the worker.
      void this.send({ kind: 'configure', languages: [...languages], customWords: [...customWords] })
    }
    return words.length ? this.send({ kind: 'check', words: [...words] }) : []
  }

  stop(): void {
    this.worker?.terminate()
    this.worker = null
    this.config = ''
    for (const done of this.waiting.values()) done([])
    this.waiting.clear()
  }
}

// Words of a text: letters (any script) with inner apostrophes or hyphens.
export function wordsOf(text: string): Array<{ word: string; from: number; to: number }> {
  const out: Array<{ word: string; from: number; to: number }> = []
  for (const m of text.matchAll(/\p{L}+(?:['’-]\p{L}+)*/gu)) out.push({ word: m[0], from: m.index!, to: m.index! + m[0].length })
  return out
}

export const spellClient = new SpellClient()
