// The display preferences of this client: theme, terminal and editor display, spell-check.
// Each is read once when the store is first used (a value outside its allowed set reads as the
// default) and written at once on every change. Terminals and editors follow the theme version
// and the terminal settings live.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { isTouchDevice } from '../lib/device'
import { readChoice, readInt, readTextList, writeInt } from '../lib/prefs'
import { writeText, writeJson } from '../lib/storage'
import {
  CUSTOM, CUSTOM_CSS_KEY, CUSTOM_MODE_KEY, PRESET_IDS, PRESET_KEY, applyTheme, forkBlock, modeOf, startingTheme,
  systemPreset, type Mode,
} from '../lib/theme'
import { readText } from '../lib/storage'

export const KEYBOARD_MODES = ['resize', 'fit', 'scroll'] as const
export const NODE_LABELS = ['always', 'collapsed', 'never'] as const
export const VIEW_MODES = ['source', 'split', 'preview'] as const
export const SPELL_LANGUAGES: ReadonlyArray<{ code: string; label: string }> = [
  { code: 'cs', label: 'Čeština' }, { code: 'sk', label: 'Slovenčina' }, { code: 'en', label: 'English (US)' },
  { code: 'en-gb', label: 'English (UK)' }, { code: 'de', label: 'Deutsch' }, { code: 'pl', label: 'Polski' },
  { code: 'es', label: 'Español' }, { code: 'fr', label: 'Français' },
]
const LANGUAGE_CODES = SPELL_LANGUAGES.map((l) => l.code)

export type KeyboardMode = (typeof KEYBOARD_MODES)[number]
export type NodeLabel = (typeof NODE_LABELS)[number]
export type ViewMode = (typeof VIEW_MODES)[number]

// Known codes only, in the order of the language table.
export const orderedLanguages = (codes: string[]): string[] => LANGUAGE_CODES.filter((c) => codes.includes(c))

export const useAppearanceStore = defineStore('appearance', () => {
  const start = startingTheme()
  const preset = ref(start.preset)
  const customMode = ref<Mode>(start.customMode)
  const customCss = ref(readText(CUSTOM_CSS_KEY) ?? '')
  const terminalFontSize = ref(readInt('zuvo-terminal-font-size', 8, 32, isTouchDevice() ? 12 : 14))
  const terminalPadding = ref(readInt('zuvo-terminal-padding', 0, 32, 8))
  const keyboardMode = ref<KeyboardMode>(readChoice('zuvo-terminal-keyboard-mode', KEYBOARD_MODES, 'resize'))
  const nodeLabel = ref<NodeLabel>(readChoice('zuvo-terminal-node-label', NODE_LABELS, 'collapsed'))
  const editorViewMode = ref<ViewMode>(readChoice('zuvo-editor-view-mode', VIEW_MODES, 'source'))
  const editorSplit = ref(readInt('zuvo-editor-split', 20, 80, 50))
  const spellEnabled = ref(readChoice('zuvo-spell-enabled', ['1', '0'], '0') === '1')
  const spellLanguages = ref(orderedLanguages(readTextList('zuvo-spell-languages', ['cs', 'en'])))
  const customWords = ref(readTextList('zuvo-spell-custom-words', []))
  const chatShowActivity = ref(readChoice('zuvo-chat-show-activity', ['1', '0'], '0') === '1')
  // Bumped when a terminal display setting changes: open terminals refit on it.
  const terminalVersion = ref(0)

  const apply = () => applyTheme(preset.value, customMode.value, customCss.value)

  function setPreset(id: string): void {
    if (!PRESET_IDS.includes(id)) return
    preset.value = id
    writeText(PRESET_KEY, id)
    apply()
  }
  function setCustomCss(css: string): void {
    customCss.value = css
    writeText(CUSTOM_CSS_KEY, css)
    apply()
  }
  function setCustomMode(mode: Mode): void {
    customMode.value = mode
    writeText(CUSTOM_MODE_KEY, mode)
    apply()
  }
  // Fork the current preset into the custom theme, to edit it.
  function forkToCustom(computed: (prop: string) => string = (p) => getComputedStyle(document.documentElement).getPropertyValue(p)): void {
    const from = preset.value
    if (from === CUSTOM) return
    customMode.value = modeOf(from, customMode.value)
    writeText(CUSTOM_MODE_KEY, customMode.value)
    customCss.value = forkBlock(from, computed)
    writeText(CUSTOM_CSS_KEY, customCss.value)
    setPreset(CUSTOM)
  }
  function resetTheme(): void {
    customCss.value = ''
    writeText(CUSTOM_CSS_KEY, '')
    setPreset(systemPreset())
  }

  function setTerminalFontSize(n: number): void {
    terminalFontSize.value = writeInt('zuvo-terminal-font-size', n, 8, 32)
    terminalVersion.value++
  }
  function setTerminalPadding(n: number): void {
    terminalPadding.value = writeInt('zuvo-terminal-padding', n, 0, 32)
    terminalVersion.value++
  }
  function setKeyboardMode(m: KeyboardMode): void {
    keyboardMode.value = m
    writeText('zuvo-terminal-keyboard-mode', m)
  }
  function setNodeLabel(m: NodeLabel): void {
    nodeLabel.value = m
    writeText('zuvo-terminal-node-label', m)
  }
  function setEditorViewMode(m: ViewMode): void {
    editorViewMode.value = m
    writeText('zuvo-editor-view-mode', m)
  }
  function setEditorSplit(n: number): void {
    editorSplit.value = writeInt('zuvo-editor-split', n, 20, 80)
  }
  function setSpellEnabled(on: boolean): void {
    spellEnabled.value = on
    writeText('zuvo-spell-enabled', on ? '1' : '0')
  }
  function toggleLanguage(code: string): void {
    if (!LANGUAGE_CODES.includes(code)) return
    const has = spellLanguages.value.includes(code)
    spellLanguages.value = orderedLanguages(has ? spellLanguages.value.filter((c) => c !== code) : [...spellLanguages.value, code])
    writeJson('zuvo-spell-languages', spellLanguages.value)
  }
  // Trimmed; not added when an equal entry, ignoring case, is there.
  function addCustomWord(word: string): boolean {
    const w = word.trim()
    if (!w || customWords.value.some((x) => x.toLowerCase() === w.toLowerCase())) return false
    customWords.value = [...customWords.value, w]
    writeJson('zuvo-spell-custom-words', customWords.value)
    return true
  }
  function removeCustomWord(word: string): void {
    customWords.value = customWords.value.filter((x) => x !== word)
    writeJson('zuvo-spell-custom-words', customWords.value)
  }
  function setChatShowActivity(on: boolean): void {
    chatShowActivity.value = on
    writeText('zuvo-chat-show-activity', on ? '1' : '0')
  }

  return {
    preset, customMode, customCss, terminalFontSize, terminalPadding, keyboardMode, nodeLabel, editorViewMode, editorSplit,
    spellEnabled, spellLanguages, customWords, chatShowActivity, terminalVersion,
    apply, setPreset, setCustomCss, setCustomMode, forkToCustom, resetTheme, setTerminalFontSize, setTerminalPadding,
    setKeyboardMode, setNodeLabel, setEditorViewMode, setEditorSplit, setSpellEnabled, toggleLanguage, addCustomWord,
    removeCustomWord, setChatShowActivity,
  }
})
