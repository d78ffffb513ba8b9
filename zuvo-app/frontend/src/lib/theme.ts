// Themes: ten presets and a custom one. A preset is a block of custom-property overrides on the
// root element; the custom theme is CSS text the user wrote (or forked from a preset). The active
// block is applied as one constructed style sheet: the page's content policy refuses inline
// style elements, and a constructed sheet cannot import other sheets, so custom text can bring
// in no remote content (the policy refuses remote images and fonts as well). Each change of the
// applied text bumps the theme version, on which terminals and editors re-read their colours.
import { ref } from 'vue'
import { readChoice } from './prefs'
import { readText, writeText } from './storage'

export const PRESET_KEY = 'zuvo-theme-preset'
export const CUSTOM_CSS_KEY = 'zuvo-theme-custom-css'
export const CUSTOM_MODE_KEY = 'zuvo-theme-custom-mode'
export const LEGACY_KEY = 'zuvo-theme'

export type Mode = 'light' | 'dark'
export interface Preset {
  id: string
  name: string
  mode: Mode
  css: string
}

// The colour scheme of a named preset, in the overridable properties.
function block(c: Record<string, string>): string {
  const v = {
    '--card': c.bg2, '--card-foreground': c.fg, '--popover': c.bg2, '--popover-foreground': c.fg,
    '--primary': c.primary, '--primary-foreground': c.primaryFg, '--secondary': c.bg3, '--secondary-foreground': c.fg,
    '--muted': c.bg3, '--muted-foreground': c.muted, '--accent': c.bg3, '--accent-foreground': c.fg,
    '--destructive': c.red, '--border': c.border, '--input': c.border, '--ring': c.primary,
    '--sidebar': c.bg2, '--sidebar-foreground': c.fg, '--sidebar-primary': c.primary, '--sidebar-primary-foreground': c.primaryFg,
    '--sidebar-accent': c.bg3, '--sidebar-accent-foreground': c.fg, '--sidebar-border': c.border, '--sidebar-ring': c.primary,
    '--editor-bg': c.bg, '--editor-foreground': c.fg, '--editor-gutter-bg': c.bg2, '--editor-gutter-fg': c.muted,
    '--editor-cursor': c.primary, '--editor-selection-bg': c.selection,
    '--terminal-bg': c.bg, '--terminal-fg': c.fg, '--terminal-cursor': c.primary, '--terminal-selection-bg': c.selection,
    '--terminal-black': c.black, '--terminal-bright-black': c.muted, '--terminal-white': c.white, '--terminal-bright-white': c.fg,
  }
  const lines = [`  --background: ${c.bg};`, `  --foreground: ${c.fg};`, ...Object.entries(v).map(([k, x]) => `  ${k}: ${x};`)]
  return `:root {\n${lines.join('\n')}\n}`
}

export const PRESETS: readonly Preset[] = [
  { id: 'default-dark', name: 'Default Dark', mode: 'dark', css: '' },
  { id: 'default-light', name: 'Default Light', mode: 'light', css: '' },
  { id: 'solarized-dark', name: 'Solarized Dark', mode: 'dark', css: block({ bg: '#002b36', bg2: '#073642', bg3: '#0b4452', fg: '#eee8d5', muted: '#a0adae', primary: '#2075b0', primaryFg: '#fdf6e3', red: '#e87a78', border: '#18505e', selection: 'rgba(38,139,210,0.3)', black: '#073642', white: '#eee8d5' }) },
  { id: 'solarized-light', name: 'Solarized Light', mode: 'light', css: block({ bg: '#fdf6e3', bg2: '#eee8d5', bg3: '#e4ddc8', fg: '#4f6369', muted: '#606969', primary: '#2075b0', primaryFg: '#fdf6e3', red: '#c22c29', border: '#d6cfba', selection: 'rgba(38,139,210,0.2)', black: '#073642', white: '#eee8d5' }) },
  { id: 'dracula-dark', name: 'Dracula Dark', mode: 'dark', css: block({ bg: '#282a36', bg2: '#21222c', bg3: '#44475a', fg: '#f8f8f2', muted: '#8692b9', primary: '#bd93f9', primaryFg: '#282a36', red: '#ff5555', border: '#44475a', selection: 'rgba(68,71,90,0.8)', black: '#21222c', white: '#f8f8f2' }) },
  { id: 'dracula-light', name: 'Dracula Light', mode: 'light', css: block({ bg: '#f8f8f2', bg2: '#efefe6', bg3: '#e2e2d8', fg: '#282a36', muted: '#5a6997', primary: '#7c4dcc', primaryFg: '#f8f8f2', red: '#c53535', border: '#d8d8cc', selection: 'rgba(189,147,249,0.3)', black: '#282a36', white: '#f8f8f2' }) },
  { id: 'catppuccin-mocha', name: 'Catppuccin Mocha', mode: 'dark', css: block({ bg: '#1e1e2e', bg2: '#181825', bg3: '#313244', fg: '#cdd6f4', muted: '#a6adc8', primary: '#89b4fa', primaryFg: '#1e1e2e', red: '#f38ba8', border: '#45475a', selection: 'rgba(88,91,112,0.6)', black: '#45475a', white: '#bac2de' }) },
  { id: 'catppuccin-latte', name: 'Catppuccin Latte', mode: 'light', css: block({ bg: '#eff1f5', bg2: '#e6e9ef', bg3: '#ccd0da', fg: '#4c4f69', muted: '#63667a', primary: '#1d62eb', primaryFg: '#eff1f5', red: '#ce0f38', border: '#bcc0cc', selection: 'rgba(124,127,147,0.3)', black: '#5c5f77', white: '#acb0be' }) },
  { id: 'nord', name: 'Nord', mode: 'dark', css: block({ bg: '#2e3440', bg2: '#3b4252', bg3: '#434c5e', fg: '#eceff4', muted: '#d8dee9', primary: '#88c0d0', primaryFg: '#2e3440', red: '#d9a2a7', border: '#4c566a', selection: 'rgba(136,192,208,0.3)', black: '#3b4252', white: '#e5e9f0' }) },
  { id: 'tokyo-night', name: 'Tokyo Night', mode: 'dark', css: block({ bg: '#1a1b26', bg2: '#16161e', bg3: '#292e42', fg: '#c0caf5', muted: '#7d84a4', primary: '#7aa2f7', primaryFg: '#1a1b26', red: '#f7768e', border: '#292e42', selection: 'rgba(40,52,87,0.8)', black: '#15161e', white: '#a9b1d6' }) },
]
export const CUSTOM = 'custom'
export const PRESET_IDS = [...PRESETS.map((p) => p.id), CUSTOM]

export const OVERRIDABLE = [
  '--background', '--foreground', '--card', '--card-foreground', '--popover', '--popover-foreground', '--primary',
  '--primary-foreground', '--secondary', '--secondary-foreground', '--muted', '--muted-foreground', '--accent',
  '--accent-foreground', '--destructive', '--border', '--input', '--ring', '--sidebar', '--sidebar-foreground',
  '--sidebar-primary', '--sidebar-primary-foreground', '--sidebar-accent', '--sidebar-accent-foreground', '--sidebar-border',
  '--sidebar-ring', '--editor-bg', '--editor-foreground', '--editor-gutter-bg', '--editor-gutter-fg', '--editor-gutter-active-fg',
  '--editor-border', '--editor-selection-bg', '--editor-active-line-bg', '--editor-active-line-gutter-bg', '--editor-cursor',
  '--editor-search-match-bg', '--editor-search-match-border', '--editor-search-match-selected-bg', '--editor-bracket-match-bg',
  '--editor-bracket-match-border', '--terminal-bg', '--terminal-fg', '--terminal-cursor', '--terminal-selection-bg',
  '--terminal-black', '--terminal-bright-black', '--terminal-white', '--terminal-bright-white', '--terminal-font-family',
] as const

export const presetById = (id: string): Preset | undefined => PRESETS.find((p) => p.id === id)

const prefersLight = (): boolean => typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: light)').matches
export const systemPreset = (light = prefersLight()): string => (light ? 'default-light' : 'default-dark')

// The stored theme on start, with the legacy single-key form migrated (and its key removed).
export function startingTheme(light = prefersLight()): { preset: string; customMode: Mode } {
  const legacy = readText(LEGACY_KEY)
  const stored = readText(PRESET_KEY)
  let preset: string
  if (stored !== null && PRESET_IDS.includes(stored)) preset = stored
  else if (stored === 'default' || stored === 'solarized' || stored === 'dracula') preset = `${stored}-${legacy === 'light' ? 'light' : 'dark'}`
  else preset = systemPreset(light)
  const customMode = readChoice<Mode>(CUSTOM_MODE_KEY, ['light', 'dark'], legacy === 'light' ? 'light' : 'dark')
  if (legacy !== null) {
    try {
      localStorage.removeItem(LEGACY_KEY)
    } catch {
      // A refused removal is read again on the next start, with the same outcome.
    }
  }
  if (stored !== preset && stored !== null) writeText(PRESET_KEY, preset)
  return { preset, customMode }
}

// A custom block never imports other sheets and names no address of another origin (a url()
// with a scheme other than data: is emptied); the page's content policy refuses the rest.
export const withoutImports = (css: string): string =>
  css.replace(/@import[^;]*;?/gi, '').replace(/url\(\s*(['"]?)\s*(?!data:)(?:[a-z][a-z0-9+.-]*:|\/\/)[^)]*\)/gi, 'url()')

// A theme style sheet from the cluster is another client's text: it could hide or relabel
// controls. What may be applied of it is only the theme's own part, the overridable properties
// with plain values, rebuilt as one ":root" block; '' when nothing of that is in it.
const SAFE_VALUE = /^[\w\s#%.,+\-*/()'"]*$/
export function sanitizeThemeCss(css: string): string {
  const allowed = new Set<string>(OVERRIDABLE)
  const lines: string[] = []
  const text = css.replace(/\/\*[\s\S]*?\*\//g, '')
  for (const [, name, raw] of text.matchAll(/(--[a-z0-9-]+)\s*:\s*([^;{}]*)/gi)) {
    const value = raw.trim()
    if (!allowed.has(name) || !value || !SAFE_VALUE.test(value) || /url\s*\(|expression\s*\(/i.test(value)) continue
    lines.push(`  ${name}: ${value};`)
  }
  return lines.length ? `:root {\n${lines.join('\n')}\n}` : ''
}

// Where a pulled style sheet waits (private to this client) until the user applies or drops it.
export const PULLED_CSS_KEY = 'zuvo:pulled-theme-css'

export function modeOf(preset: string, customMode: Mode): Mode {
  return preset === CUSTOM ? customMode : (presetById(preset)?.mode ?? 'dark')
}

export function cssOf(preset: string, customCss: string): string {
  return preset === CUSTOM ? withoutImports(customCss) : (presetById(preset)?.css ?? '')
}

// The block a fork to custom starts with: the preset's own, or the computed values of the
// overridable properties for a preset without one.
export function forkBlock(preset: string, computed: (prop: string) => string): string {
  const own = presetById(preset)?.css
  if (own) return own
  const lines = OVERRIDABLE.map((p) => [p, computed(p).trim()]).filter(([, v]) => v).map(([p, v]) => `  ${p}: ${v};`)
  return `:root {\n${lines.join('\n')}\n}`
}

// Bumped on each applied change; terminals and editors follow it.
export const themeVersion = ref(0)
let sheet: CSSStyleSheet | null = null
let appliedCss: string | null = null

const canConstruct = (): boolean =>
  typeof document !== 'undefined' && 'adoptedStyleSheets' in document &&
  typeof CSSStyleSheet !== 'undefined' && typeof CSSStyleSheet.prototype.replaceSync === 'function'

export function applyTheme(preset: string, customMode: Mode, customCss: string): void {
  document.documentElement.classList.toggle('dark', modeOf(preset, customMode) === 'dark')
  const css = cssOf(preset, customCss)
  if (css === appliedCss) return
  appliedCss = css
  if (canConstruct()) {
    if (!sheet) {
      sheet = new CSSStyleSheet()
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet]
    }
    try {
      sheet.replaceSync(css)
    } catch {
      sheet.replaceSync('')
    }
  }
  themeVersion.value++
}

// The text last applied (for tests and the settings view).
export const appliedThemeCss = (): string | null => appliedCss
