// Spell-check in the editor: the words of the visible lines are sent to the checker (the
// worker) a moment after each change, and the misspelt ones are underlined.
import { StateEffect, StateField, type Extension, type Range } from '@codemirror/state'
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from '@codemirror/view'
import { wordsOf } from '../spell/client'

export type CheckWords = (words: string[]) => Promise<string[]>
export const SPELL_DELAY_MS = 300

const setMarks = StateEffect.define<DecorationSet>()
const misspeltMark = Decoration.mark({ class: 'cm-misspelt' })

const marks = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setMarks)) return e.value
    return value.map(tr.changes)
  },
  provide: (f) => EditorView.decorations.from(f),
})

export function spellcheck(check: CheckWords): Extension {
  const plugin = ViewPlugin.fromClass(
    class {
      private timer: ReturnType<typeof setTimeout> | null = null
      private run = 0
      constructor(private readonly view: EditorView) {
        this.schedule()
      }
      update(u: ViewUpdate) {
        if (u.docChanged || u.viewportChanged) this.schedule()
      }
      schedule() {
        if (this.timer) clearTimeout(this.timer)
        this.timer = setTimeout(() => void this.check(), SPELL_DELAY_MS)
      }
      async check() {
        const run = ++this.run
        const found: Array<{ word: string; from: number; to: number }> = []
        for (const { from, to } of this.view.visibleRanges) {
          for (const w of wordsOf(this.view.state.sliceDoc(from, to))) found.push({ word: w.word, from: from + w.from, to: from + w.to })
        }
        const bad = new Set(await check([...new Set(found.map((f) => f.word))]))
        if (run !== this.run) return
        const ranges: Range<Decoration>[] = found.filter((f) => bad.has(f.word)).map((f) => misspeltMark.range(f.from, f.to))
        this.view.dispatch({ effects: setMarks.of(Decoration.set(ranges, true)) })
      }
      destroy() {
        if (this.timer) clearTimeout(this.timer)
        this.run++
      }
    },
  )
  return [marks, plugin, EditorView.baseTheme({ '.cm-misspelt': { textDecoration: 'underline wavy var(--destructive)', textDecorationSkipInk: 'none' } })]
}
