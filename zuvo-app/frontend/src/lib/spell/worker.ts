// The spell-check worker: builds the checkers (the costly part) and answers checks, away from
// the page's main thread.
import { loadDictionary } from './dictionaries'
import { SpellCore } from './core'
import type { SpellRequest, SpellReply } from './protocol'

const core = new SpellCore(loadDictionary)
const scope = self as unknown as { onmessage: ((e: MessageEvent<SpellRequest>) => void) | null; postMessage(m: SpellReply): void }

scope.onmessage = (e) => {
  const m = e.data
  if (m.kind === 'configure') {
    void core.configure(m.languages, m.customWords).then(() => scope.postMessage({ kind: 'ready', id: m.id, misspelt: [] }))
  } else {
    void core.misspelt(m.words).then((misspelt) => scope.postMessage({ kind: 'checked', id: m.id, misspelt }))
  }
}
