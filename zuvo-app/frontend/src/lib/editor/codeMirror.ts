// The code editor of the editor pane: one CodeMirror view over one file's text, with the syntax
// mode of its name, search (Ctrl+F), undo history and Ctrl+S to save. This module and the
// packages it uses are loaded only when an editor opens (see load.ts).
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands'
import { bracketMatching, indentOnInput, StreamLanguage, syntaxHighlighting, type LanguageSupport } from '@codemirror/language'
import { highlightSelectionMatches, search, searchKeymap } from '@codemirror/search'
import { Compartment, EditorState, Prec, type Extension } from '@codemirror/state'
import {
  drawSelection, dropCursor, EditorView, highlightActiveLine, highlightActiveLineGutter, highlightSpecialChars, keymap, lineNumbers,
} from '@codemirror/view'
import { classHighlighter } from '@lezer/highlight'
import { installAdoptedStyles } from './adoptedStyles'
import { languageOf, lineBreakOf, type EditorLanguage } from './languages'
import { spellcheck, type CheckWords } from './spellcheck'
import { editorTheme } from './theme'

installAdoptedStyles()

type Loaded = LanguageSupport | StreamLanguage<unknown>

// Each mode's parser is fetched the first time a file of its kind opens.
const LOADERS: Record<EditorLanguage, () => Promise<Loaded>> = {
  cpp: async () => (await import('@codemirror/lang-cpp')).cpp(),
  javascript: async () => (await import('@codemirror/lang-javascript')).javascript(),
  jsx: async () => (await import('@codemirror/lang-javascript')).javascript({ jsx: true }),
  typescript: async () => (await import('@codemirror/lang-javascript')).javascript({ typescript: true }),
  tsx: async () => (await import('@codemirror/lang-javascript')).javascript({ typescript: true, jsx: true }),
  python: async () => (await import('@codemirror/lang-python')).python(),
  rust: async () => (await import('@codemirror/lang-rust')).rust(),
  go: async () => (await import('@codemirror/lang-go')).go(),
  json: async () => (await import('@codemirror/lang-json')).json(),
  yaml: async () => (await import('@codemirror/lang-yaml')).yaml(),
  toml: async () => StreamLanguage.define((await import('@codemirror/legacy-modes/mode/toml')).toml),
  markdown: async () => (await import('@codemirror/lang-markdown')).markdown(),
  shell: async () => StreamLanguage.define((await import('@codemirror/legacy-modes/mode/shell')).shell),
  html: async () => (await import('@codemirror/lang-html')).html(),
  css: async () => (await import('@codemirror/lang-css')).css(),
}

export const loadLanguage = (lang: EditorLanguage): Promise<Loaded> => LOADERS[lang]()

export interface CodeEditorOptions {
  text: string
  path: string
  // The text after each edit by the user (with the file's own line breaks).
  onChange(text: string): void
  onSave(): void
  // Checks the words of the text, when spell-check is on for it.
  spell?: CheckWords | null
}

export interface CodeEditor {
  readonly view: EditorView
  // Settles once the file's syntax mode is in place (at once for plain text).
  readonly languageReady: Promise<void>
  // Shows another text (a file read again): a fresh document with its own undo history.
  setText(text: string): void
  // Turns spell-check on (with its checker) or off.
  setSpell(check: CheckWords | null): void
  focus(): void
  destroy(): void
}

export function createCodeEditor(parent: HTMLElement, opts: CodeEditorOptions): CodeEditor {
  const language = new Compartment()
  const spell = new Compartment()
  let spellExt: Extension = opts.spell ? spellcheck(opts.spell) : []
  let shown = opts.text
  let destroyed = false
  let mode: Extension = []

  const stateOf = (text: string) =>
    EditorState.create({
      doc: text,
      extensions: [
        EditorState.lineSeparator.of(lineBreakOf(text)),
        EditorState.tabSize.of(4),
        Prec.highest(keymap.of([{ key: 'Mod-s', preventDefault: true, run: () => {
          opts.onSave()
          return true
        } }])),
        lineNumbers(),
        highlightActiveLineGutter(),
        highlightSpecialChars(),
        history(),
        drawSelection(),
        dropCursor(),
        indentOnInput(),
        bracketMatching(),
        highlightActiveLine(),
        highlightSelectionMatches(),
        search({ top: true }),
        keymap.of([...searchKeymap, ...historyKeymap, indentWithTab, ...defaultKeymap]),
        syntaxHighlighting(classHighlighter),
        editorTheme,
        language.of(mode),
        spell.of(spellExt),
        EditorView.contentAttributes.of({ 'aria-label': 'File content' }),
        EditorView.updateListener.of((u) => {
          if (!u.docChanged) return
          shown = u.state.sliceDoc()
          opts.onChange(shown)
        }),
      ],
    })

  const view = new EditorView({ state: stateOf(opts.text), parent })
  const lang = languageOf(opts.path, opts.text.split('\n', 1)[0])
  const languageReady = lang
    ? loadLanguage(lang).then((ext) => {
        if (destroyed) return
        mode = ext
        view.dispatch({ effects: language.reconfigure(ext) })
      })
    : Promise.resolve()

  return {
    view,
    languageReady,
    setText(text: string) {
      if (destroyed || text === shown) return
      shown = text
      view.setState(stateOf(text))
    },
    setSpell(check: CheckWords | null) {
      if (destroyed) return
      spellExt = check ? spellcheck(check) : []
      view.dispatch({ effects: spell.reconfigure(spellExt) })
    },
    focus: () => view.focus(),
    destroy() {
      destroyed = true
      view.destroy()
    },
  }
}
