// Messages between the page and the spell-check worker.
export type SpellRequest =
  | { kind: 'configure'; id: number; languages: string[]; customWords: string[] }
  | { kind: 'check'; id: number; words: string[] }

export interface SpellReply {
  kind: 'ready' | 'checked'
  id: number
  misspelt: string[]
}
