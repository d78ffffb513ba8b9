import { describe, expect, it } from 'vitest'
import { chordOf, chordText, effectiveChord } from './chords'
import { DEFAULT_CHORDS, resolveKey, type PaletteEntry } from './palette'

const key = (code: string, mods: Partial<{ ctrl: boolean; meta: boolean; shift: boolean; alt: boolean }> = {}) => ({
  code,
  key: code,
  ctrlKey: !!mods.ctrl,
  metaKey: !!mods.meta,
  shiftKey: !!mods.shift,
  altKey: !!mods.alt,
  target: null as EventTarget | null,
})

describe('chords', () => {
  it.each([
    [key('KeyT', { ctrl: true }), 'Mod+T'],
    [key('KeyT', { meta: true, shift: true }), 'Mod+Shift+T'],
    [key('Digit1', { alt: true, shift: true }), 'Shift+Alt+1'],
    [key('Slash', { shift: true }), 'Shift+Slash'],
    [key('F1'), 'F1'],
    [key('ShiftLeft', { shift: true }), null],
    [key('ControlRight', { ctrl: true }), null],
  ])('a key press gives its chord (%#)', (event, chord) => {
    expect(chordOf(event)).toBe(chord)
  })

  it.each([
    ['Mod+Shift+Slash', 'Ctrl+Shift+/'],
    ['Mod+Delete', 'Ctrl+Del'],
    ['Escape', 'Esc'],
    ['Mod+BracketLeft', 'Ctrl+['],
    ['Shift+Comma', 'Shift+,'],
    ['Mod+K', 'Ctrl+K'],
    ['F1', 'F1'],
  ])('%s reads %s', (chord, text) => {
    expect(chordText(chord)).toBe(text)
  })

  it('takes a cluster-wide override, unbinds on an empty one, and ignores non-text values', () => {
    expect(effectiveChord('nav-tasks', 'K', {})).toBe('K')
    expect(effectiveChord('nav-tasks', 'K', { 'nav-tasks': 'Mod+Shift+K' })).toBe('Mod+Shift+K')
    expect(effectiveChord('nav-tasks', 'K', { 'nav-tasks': '' })).toBeNull()
    expect(effectiveChord('nav-tasks', 'K', { 'nav-tasks': 3 })).toBe('K')
    expect(effectiveChord('nav-chats', null, { 'nav-chats': 'C' })).toBe('C')
    expect(effectiveChord('toString', null, {})).toBeNull()
  })

  it('has the default chords of the palette', () => {
    expect(Object.entries(DEFAULT_CHORDS).filter(([, c]) => c)).toEqual([
      ['nav-workspace', 'N'], ['nav-projects', 'P'], ['nav-tasks', 'K'], ['nav-cluster', 'G'], ['nav-settings', 'S'],
      ['new-session', 'Mod+T'], ['quick-new-session', 'Mod+Shift+T'], ['search-sessions', 'Mod+K'],
      ['keyboard-shortcuts', 'Shift+Slash'],
    ])
  })
})

describe('global keys', () => {
  const entry = (id: string, chord: string | null): PaletteEntry =>
    ({ id, label: id, icon: '', group: null, keywords: [], chord, run: () => {} })
  const entries = [entry('first', 'K'), entry('second', 'K'), entry('new-session', 'Mod+T'), entry('quick', 'Mod+Shift+T')]
  const input = document.createElement('input')

  it('runs the first entry whose chord matches', () => {
    expect(resolveKey(key('KeyK'), entries)).toEqual({ kind: 'run', entry: entries[0] })
    expect(resolveKey(key('KeyT', { meta: true }), entries)).toEqual({ kind: 'run', entry: entries[2] })
    expect(resolveKey(key('KeyX'), entries)).toBeNull()
  })

  it('opens the palette on a bare F1 only, and leaves Escape to the dialogs', () => {
    expect(resolveKey(key('F1'), entries)).toEqual({ kind: 'palette' })
    expect(resolveKey(key('F1', { shift: true }), entries)).toBeNull()
    expect(resolveKey({ ...key('Escape'), key: 'Escape' }, entries)).toEqual({ kind: 'escape' })
  })

  it('leaves keys typed into a field alone unless Mod and Shift are held, and never matches Alt', () => {
    expect(resolveKey({ ...key('KeyK'), target: input }, entries)).toBeNull()
    expect(resolveKey({ ...key('KeyT', { ctrl: true }), target: input }, entries)).toBeNull()
    expect(resolveKey({ ...key('KeyT', { ctrl: true, shift: true }), target: input }, entries)).toEqual({ kind: 'run', entry: entries[3] })
    expect(resolveKey(key('KeyK', { alt: true }), [entry('alt', 'Alt+K')])).toBeNull()
  })

  it('leaves single keys to a terminal: anything inside its pane counts as typing there', () => {
    const pane = document.createElement('div')
    pane.className = 'terminal-panel'
    const slot = pane.appendChild(document.createElement('div'))
    const select = document.createElement('select')
    for (const target of [pane, slot, select]) {
      expect(resolveKey({ ...key('KeyK'), target }, entries)).toBeNull()
      expect(resolveKey({ ...key('KeyT', { ctrl: true, shift: true }), target }, entries)).toEqual({ kind: 'run', entry: entries[3] })
    }
    expect(resolveKey({ ...key('KeyK'), target: document.createElement('div') }, entries)).toEqual({ kind: 'run', entry: entries[0] })
  })
})
