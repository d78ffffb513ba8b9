import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { terminalFontSize } from '../lib/terminal/font'
import { terminalPadding } from '../composables/terminal/screen'
import { appliedThemeCss, forkBlock, startingTheme, themeVersion, withoutImports } from '../lib/theme'
import { useAppearanceStore } from './appearance'

describe('display preferences', () => {
  beforeEach(() => {
    localStorage.clear()
    setActivePinia(createPinia())
  })

  it('read values outside their allowed set as the default, and round and clamp numbers', () => {
    Object.entries({
      'zuvo-theme-preset': 'neon', 'zuvo-terminal-font-size': 'big', 'zuvo-terminal-padding': '99.4',
      'zuvo-terminal-keyboard-mode': 'float', 'zuvo-terminal-node-label': 'sometimes', 'zuvo-editor-view-mode': 'wysiwyg',
      'zuvo-editor-split': '5', 'zuvo-spell-enabled': 'yes', 'zuvo-spell-languages': '["en","xx","cs"]',
      'zuvo-spell-custom-words': '{"a":1}', 'zuvo-theme-custom-mode': 'sepia',
    }).forEach(([k, v]) => localStorage.setItem(k, v))
    const s = useAppearanceStore()
    expect(s.preset).toMatch(/^default-(dark|light)$/)
    expect(s).toMatchObject({
      terminalFontSize: 14, terminalPadding: 32, keyboardMode: 'resize', nodeLabel: 'collapsed', editorViewMode: 'source',
      editorSplit: 20, spellEnabled: false, spellLanguages: ['cs', 'en'], customWords: [], customMode: 'dark',
    })
  })

  it('the terminals read the stored size and padding with the same rules', () => {
    expect([terminalFontSize(false, '15.6'), terminalFontSize(false, '4'), terminalFontSize(true, 'x'), terminalFontSize(false, null)])
      .toEqual([16, 8, 12, 14])
    expect([terminalPadding('40'), terminalPadding('2.4'), terminalPadding(''), terminalPadding(null)]).toEqual([32, 2, 8, 8])
  })

  it('clamps on write and keeps the language list in the table order', () => {
    const s = useAppearanceStore()
    s.setTerminalFontSize(40.2)
    s.setTerminalPadding(-3)
    s.setEditorSplit(55.6)
    expect([localStorage.getItem('zuvo-terminal-font-size'), localStorage.getItem('zuvo-terminal-padding'), localStorage.getItem('zuvo-editor-split')])
      .toEqual(['32', '0', '56'])
    expect(s.terminalVersion).toBe(2)
    s.toggleLanguage('fr')
    s.toggleLanguage('sk')
    s.toggleLanguage('cs')
    s.toggleLanguage('xx')
    expect(localStorage.getItem('zuvo-spell-languages')).toBe('["sk","en","fr"]')
  })

  it('adds a trimmed custom word unless an entry equal to it ignoring case is there', () => {
    const s = useAppearanceStore()
    expect(s.addCustomWord('  Zuvod ')).toBe(true)
    expect(s.addCustomWord('zUVOD')).toBe(false)
    expect(s.addCustomWord('   ')).toBe(false)
    expect(localStorage.getItem('zuvo-spell-custom-words')).toBe('["Zuvod"]')
  })

  it.each([
    ['default', 'light', 'default-light', 'light'],
    ['solarized', null, 'solarized-dark', 'dark'],
    ['dracula', 'light', 'dracula-light', 'light'],
    ['nord', 'light', 'nord', 'light'],
    [null, null, 'default-dark', 'dark'],
  ])('migrates the legacy theme %s / %s and removes the legacy key', (stored, legacy, preset, mode) => {
    if (stored) localStorage.setItem('zuvo-theme-preset', stored)
    if (legacy) localStorage.setItem('zuvo-theme', legacy)
    expect(startingTheme(false)).toEqual({ preset, customMode: mode })
    expect(localStorage.getItem('zuvo-theme')).toBe(null)
  })

  it('applies a preset: the root class follows its mode, the sheet changes only with the text', () => {
    const s = useAppearanceStore()
    s.setPreset('solarized-light')
    expect(document.documentElement.classList.contains('dark')).toBe(false)
    expect(appliedThemeCss()).toContain('--background: #fdf6e3;')
    const version = themeVersion.value
    s.setPreset('solarized-light')
    expect(themeVersion.value).toBe(version)
    s.setPreset('nord')
    expect(document.documentElement.classList.contains('dark')).toBe(true)
    expect(themeVersion.value).toBe(version + 1)
    expect(localStorage.getItem('zuvo-theme-preset')).toBe('nord')
    s.setPreset('unknown')
    expect(s.preset).toBe('nord')
  })

  it('forks to custom from a preset with a block, and from a default one through the computed values', () => {
    const s = useAppearanceStore()
    s.setPreset('dracula-light')
    s.forkToCustom()
    expect(s).toMatchObject({ preset: 'custom', customMode: 'light' })
    expect(localStorage.getItem('zuvo-theme-custom-css')).toContain('--background: #f8f8f2;')
    expect(forkBlock('default-dark', (p) => ({ '--background': ' #111 ', '--primary': '#22f' })[p] ?? ''))
      .toBe(':root {\n  --background: #111;\n  --primary: #22f;\n}')
    s.resetTheme()
    expect(s.preset).toMatch(/^default-/)
    expect(localStorage.getItem('zuvo-theme-custom-css')).toBe('')
  })

  it('applies custom CSS without its imports or addresses of other origins', () => {
    const s = useAppearanceStore()
    s.setCustomMode('light')
    s.setCustomCss('@import url("https://evil.example/x.css");\n:root { --background: #fff; }')
    s.setPreset('custom')
    expect(appliedThemeCss()).toBe('\n:root { --background: #fff; }')
    expect(document.documentElement.classList.contains('dark')).toBe(false)
    expect(withoutImports('@IMPORT "a.css"; b {}')).toBe(' b {}')
    expect(withoutImports('a { background: url( "https://x.example/a.png" ) } b { background: url(//x.example/b) } ' +
      'c { background: url(data:image/png;base64,AA) } d { background: url(/assets/x.png) }'))
      .toBe('a { background: url() } b { background: url() } c { background: url(data:image/png;base64,AA) } d { background: url(/assets/x.png) }')
  })
})
