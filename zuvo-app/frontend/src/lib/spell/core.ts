// The spell checker proper: one Hunspell-compatible checker per language, built from the
// affix and dictionary texts the loader gives. A word is correct when any selected language
// knows it, or it is one of the user's own words (compared ignoring case). Runs in the worker.
import nspell from 'nspell'

export type DictionaryLoader = (code: string) => Promise<{ aff: string; dic: string } | null>

interface Checker {
  correct(word: string): boolean
}

export class SpellCore {
  private checkers = new Map<string, Promise<Checker | null>>()
  private languages: string[] = []
  private custom = new Set<string>()

  constructor(private readonly load: DictionaryLoader) {}

  configure(languages: string[], customWords: string[]): Promise<void> {
    this.languages = languages
    this.custom = new Set(customWords.map((w) => w.toLowerCase()))
    return Promise.all(languages.map((l) => this.checker(l))).then(() => undefined)
  }

  private checker(code: string): Promise<Checker | null> {
    let known = this.checkers.get(code)
    if (!known) {
      known = this.load(code).then((d) => (d ? nspell(d.aff, d.dic) : null), () => null)
      this.checkers.set(code, known)
    }
    return known
  }

  // The words of the list that no selected language knows.
  async misspelt(words: string[]): Promise<string[]> {
    const checkers = (await Promise.all(this.languages.map((l) => this.checker(l)))).filter((c): c is Checker => c !== null)
    if (checkers.length === 0) return []
    return words.filter((w) => !this.custom.has(w.toLowerCase()) && !/\d/.test(w) && !checkers.some((c) => c.correct(w)))
  }
}
