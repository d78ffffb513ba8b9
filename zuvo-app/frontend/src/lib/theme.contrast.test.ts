// Every preset theme's colour pairs meet WCAG AA for text (a contrast of at least 4.5:1): the
// page's text, the overlay over a view, form fields, code and diff lines. The colours are taken
// from the page's style sheet (the defaults of each mode) with the preset's block over them, as
// the browser resolves them on the root element; a translucent colour is laid over the surface
// it is drawn on.
import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import { PRESETS, type Preset } from './theme'

type Rgba = [number, number, number, number]

const styleSheet = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../style.css'), 'utf8')

function declarations(css: string, selector: string): Record<string, string> {
  const at = css.indexOf(`${selector} {`)
  if (at < 0) throw new Error(`no block ${selector}`)
  const body = css.slice(css.indexOf('{', at) + 1, css.indexOf('}', at))
  const out: Record<string, string> = {}
  for (const m of body.replace(/\/\*[\s\S]*?\*\//g, '').matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)) out[m[1]] = m[2].trim()
  return out
}

// The custom properties on the root element under a preset.
function rootProperties(p: Preset): Record<string, string> {
  return {
    ...declarations(styleSheet, ':where(:root)'),
    ...(p.mode === 'light' ? declarations(styleSheet, ':where(:root:not(.dark))') : {}),
    ...(p.css ? declarations(p.css, ':root') : {}),
  }
}

function parseColour(text: string): Rgba {
  const hex = /^#([0-9a-f]{3,8})$/i.exec(text)
  if (hex) {
    let h = hex[1]
    if (h.length <= 4) h = [...h].map((c) => c + c).join('')
    const n = (i: number) => parseInt(h.slice(i, i + 2), 16)
    return [n(0), n(2), n(4), h.length === 8 ? n(6) / 255 : 1]
  }
  const fn = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*(?:,\s*([\d.]+)\s*)?\)$/.exec(text)
  if (fn) return [+fn[1], +fn[2], +fn[3], fn[4] === undefined ? 1 : +fn[4]]
  if (text === '#fff' || text === 'white') return [255, 255, 255, 1]
  throw new Error(`unreadable colour ${text}`)
}

// Resolves var() references (with their fallbacks), and a colour mixed with transparent, to a
// colour. A bare property name stands for var(name).
function colour(props: Record<string, string>, value: string): Rgba {
  if (value.startsWith('--')) value = `var(${value})`
  const mix = /^color-mix\(in srgb,\s*(.+)\s+([\d.]+)%,\s*transparent\)$/.exec(value.trim())
  if (mix) {
    const c = colour(props, mix[1])
    return [c[0], c[1], c[2], (c[3] * +mix[2]) / 100]
  }
  const v = /^var\(\s*(--[\w-]+)\s*(?:,\s*(.+))?\)$/.exec(value.trim())
  if (!v) return parseColour(value.trim())
  if (props[v[1]] !== undefined) return colour(props, props[v[1]])
  if (v[2] !== undefined) return colour(props, v[2])
  throw new Error(`${v[1]} is not set`)
}

const over = (top: Rgba, under: Rgba): Rgba => {
  const a = top[3]
  return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1) as Rgba
}

const luminance = ([r, g, b]: Rgba): number => {
  const lin = (c: number) => {
    const s = c / 255
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4
  }
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b)
}

const ratio = (a: Rgba, b: Rgba): number => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x)
  return (hi + 0.05) / (lo + 0.05)
}

// [what, text colour, surface, the surfaces below it when it is translucent (innermost first)],
// each a property name or a value as the page's rules write it.
const PAIRS: [string, string, string, ...string[]][] = [
  ['text', '--foreground', '--background'],
  ['card text', '--card-foreground', '--card'],
  ['popover text', '--popover-foreground', '--popover'],
  ['muted text', '--muted-foreground', '--background'],
  ['muted text on a card', '--muted-foreground', '--card'],
  ['sidebar text', 'var(--sidebar-foreground, var(--foreground))', 'var(--sidebar, var(--card))'],
  ['secondary button', '--secondary-foreground', '--secondary'],
  ['accent', '--accent-foreground', '--accent'],
  ['primary button', '--primary-foreground', '--primary'],
  ['danger button', '--destructive-foreground', '--destructive-strong'],
  ['error text', '--destructive', '--background'],
  ['error text on a card', '--destructive', '--card'],
  ['warning text', '--warning', '--background'],
  ['success text', '--success', '--background'],
  ['link', '--link', '--background'],
  ['overlay text', '--foreground', '--overlay-background', '--background'],
  ['overlay muted text', '--muted-foreground', '--overlay-background', '--background'],
  ['form field', '--foreground', '--field-background'],
  ['code', '--foreground', '--code-background'],
  ...['keyword', 'string', 'number', 'comment', 'type', 'definition', 'property', 'meta'].map(
    (s): [string, string, string] => [`code ${s}`, `--syntax-${s}`, '--code-background'],
  ),
  ['terminal', '--terminal-fg', '--terminal-bg'],
  ['diff added line', '--diff-added-foreground', '--diff-added-background', '--background'],
  ['diff removed line', '--diff-removed-foreground', '--diff-removed-background', '--background'],
  ['diff hunk header', '--diff-hunk-foreground', '--diff-hunk-background', '--background'],
  ['diff added line on a card', '--diff-added-foreground', '--diff-added-background', '--card'],
  ['diff removed line on a card', '--diff-removed-foreground', '--diff-removed-background', '--card'],
]

describe('preset themes', () => {
  it.each(PRESETS.map((p) => [p.id, p] as const))('%s: every text pair reaches 4.5:1', (_, preset) => {
    const props = rootProperties(preset)
    // The terminal's own colours where a preset names none (composables/terminal/screen.ts).
    props['--terminal-fg'] ??= preset.mode === 'dark' ? '#e0e0e0' : '#212121'
    props['--terminal-bg'] ??= preset.mode === 'dark' ? '#1a1b1e' : '#f8f9fa'
    const low: string[] = []
    for (const [what, fg, surface, ...below] of PAIRS) {
      let bg = colour(props, surface)
      for (const under of below) bg = over(bg, colour(props, under))
      const text = over(colour(props, fg), bg)
      const r = ratio(text, bg)
      if (r < 4.5) low.push(`${what} ${r.toFixed(2)}`)
    }
    expect(low).toEqual([])
  })

  it('the contrast measure matches known values', () => {
    expect(ratio(parseColour('#000'), parseColour('#fff'))).toBeCloseTo(21, 5)
    expect(ratio(parseColour('#777777'), parseColour('#ffffff'))).toBeCloseTo(4.48, 2)
    expect(over(parseColour('rgba(0,0,0,0.5)'), parseColour('#ffffff'))).toEqual([127.5, 127.5, 127.5, 1])
    const props = { '--a': '#102030', '--b': 'var(--missing, var(--a))' }
    expect(colour(props, 'color-mix(in srgb, var(--b) 50%, transparent)')).toEqual([16, 32, 48, 0.5])
  })
})
