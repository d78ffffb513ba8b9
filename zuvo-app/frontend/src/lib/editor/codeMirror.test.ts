import { EditorView } from '@codemirror/view'
import { StyleModule } from 'style-mod'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { mountAdopted } from './adoptedStyles'
import { createCodeEditor, type CodeEditor } from './codeMirror'

const open: CodeEditor[] = []
function editor(text: string, path = 'notes.txt') {
  const parent = document.createElement('div')
  document.body.append(parent)
  const onChange = vi.fn<(text: string) => void>()
  const onSave = vi.fn()
  const e = createCodeEditor(parent, { text, path, onChange, onSave })
  open.push(e)
  return { e, onChange, onSave }
}
afterEach(() => {
  for (const e of open.splice(0)) e.destroy()
  document.body.replaceChildren()
})

const key = (view: EditorView, init: KeyboardEventInit) =>
  view.contentDOM.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }))

describe('code editor', () => {
  it.each([
    ['a.cpp', 'int main() { return 0; }', 'tok-keyword', 'return'],
    ['a.ts', 'const x: number = 1', 'tok-keyword', 'const'],
    ['a.py', 'def f():\n    pass', 'tok-keyword', 'def'],
    ['a.rs', 'fn main() {}', 'tok-keyword', 'fn'],
    ['a.go', 'package main', 'tok-keyword', 'package'],
    ['a.json', '{"a": 12}', 'tok-number', '12'],
    ['a.yaml', 'name: "zuvo"', 'tok-string', '"zuvo"'],
    ['a.toml', 'name = "zuvo"', 'tok-string', '"zuvo"'],
    ['a.md', '# Title', 'tok-heading', '# Title'],
    ['a.sh', 'if true; then echo hi; fi', 'tok-keyword', 'if'],
  ])('colours %s in its syntax mode', async (path, text, cls, word) => {
    const { e } = editor(text, path)
    await e.languageReady
    await vi.waitFor(() => {
      const words = [...e.view.contentDOM.querySelectorAll(`.${cls}`)].map((n) => n.textContent).join('')
      expect(words).toContain(word)
    }, { timeout: 10000 })
  })

  it('leaves plain text uncoloured', async () => {
    const { e } = editor('return 0', 'notes.txt')
    await e.languageReady
    expect(e.view.contentDOM.querySelector('[class*="tok-"]')).toBeNull()
  })

  it('reports each edit with the file\'s own line breaks', () => {
    for (const [text, edited] of [['a\r\nb\r\n', 'Xa\r\nb\r\n'], ['a\r\nb\n', 'Xa\r\nb\n'], ['a\nb', 'Xa\nb']]) {
      const { e, onChange } = editor(text)
      e.view.dispatch({ changes: { from: 0, insert: 'X' } })
      expect(onChange).toHaveBeenLastCalledWith(edited)
    }
  })

  it('saves on Ctrl+S, opens search on Ctrl+F, and shows a text read again with a fresh history', () => {
    const { e, onChange, onSave } = editor('one\ntwo')
    key(e.view, { key: 's', code: 'KeyS', keyCode: 83, ctrlKey: true })
    expect(onSave).toHaveBeenCalledTimes(1)
    key(e.view, { key: 'S', code: 'KeyS', keyCode: 83, ctrlKey: true, shiftKey: true })
    expect(onSave).toHaveBeenCalledTimes(1)
    key(e.view, { key: 'f', code: 'KeyF', keyCode: 70, ctrlKey: true })
    expect(e.view.dom.querySelector('.cm-search input[name="search"]')).not.toBeNull()

    e.view.dispatch({ changes: { from: 0, insert: 'edited ' } })
    e.setText('from the node')
    expect(e.view.state.doc.toString()).toBe('from the node')
    expect(onChange).toHaveBeenCalledTimes(1)
    key(e.view, { key: 'z', code: 'KeyZ', keyCode: 90, ctrlKey: true })
    expect(e.view.state.doc.toString()).toBe('from the node')
  })

  // The page's content security policy refuses <style> elements; the editor's rules must reach
  // the page through an adopted sheet.
  it('puts its style rules into an adopted sheet, not a <style> element', () => {
    const { e } = editor('x')
    expect(document.querySelectorAll('style')).toHaveLength(0)
    const rules = document.adoptedStyleSheets.flatMap((s) => [...s.cssRules].map((r) => r.cssText)).join('\n')
    expect(rules).toContain('.cm-scroller')
    expect(rules).toContain('var(--syntax-keyword)')
    expect(e.view.dom.classList.contains('cm-editor')).toBe(true)
  })
})

describe('adopted style sheet', () => {
  it('keeps each module once, in the order of the latest mount', () => {
    const root = document.implementation.createHTMLDocument('t')
    const a = new StyleModule({ '.a': { color: 'red' } })
    const b = new StyleModule({ '.b': { color: 'blue' } })
    const c = new StyleModule({ '.c': { color: 'green' } })
    const order = () => root.adoptedStyleSheets.flatMap((s) => [...s.cssRules].map((r) => (r as CSSStyleRule).selectorText))
    mountAdopted(root, [a, b])
    mountAdopted(root, [a, b])
    expect(order()).toEqual(['.a', '.b'])
    mountAdopted(root, c)
    mountAdopted(root, [b, a])
    expect(order()).toEqual(['.c', '.b', '.a'])
    expect(root.adoptedStyleSheets).toHaveLength(1)
  })
})

describe('spell-check in the editor', () => {
  it('underlines the misspelt words of the text, follows edits, and stops when turned off', async () => {
    const parent = document.createElement('div')
    document.body.append(parent)
    const check = vi.fn(async (words: string[]) => words.filter((w) => w.startsWith('x')))
    const e = createCodeEditor(parent, { text: 'good xbad good', path: 'a.md', onChange: () => {}, onSave: () => {}, spell: check })
    open.push(e)
    const marked = () => [...parent.querySelectorAll('.cm-misspelt')].map((n) => n.textContent)
    await vi.waitFor(() => expect(marked()).toEqual(['xbad']))
    expect(check.mock.calls[0][0]).toEqual(['good', 'xbad'])
    e.view.dispatch({ changes: { from: 0, insert: 'xfirst ' } })
    await vi.waitFor(() => expect(marked()).toEqual(['xfirst', 'xbad']))
    e.setSpell(null)
    await vi.waitFor(() => expect(marked()).toEqual([]))
  })
})
