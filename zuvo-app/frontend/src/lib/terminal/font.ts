// The terminal font: its family (from the theme), the size preference, and the cell size that
// new sessions are estimated with. Kept apart from the emulator so that views can size a new
// session without loading it.
import { isTouchDevice } from '../device'
import { readText } from '../storage'
import { estimateSize } from './resize'

export const FONT_FAMILY = '"Cascadia Code", "Fira Code", "JetBrains Mono", ui-monospace, monospace'

export function cssVar(name: string, fallback: string): string {
  const v = typeof getComputedStyle === 'function' ? getComputedStyle(document.documentElement).getPropertyValue(name).trim() : ''
  return v || fallback
}

// "zuvo-terminal-font-size": integer 8..32, 14 by default (12 on touch devices).
export function terminalFontSize(touch: boolean, text: string | null = readText('zuvo-terminal-font-size')): number {
  const n = text === null || text.trim() === '' ? NaN : Number(text)
  return Number.isFinite(n) ? Math.min(32, Math.max(8, Math.round(n))) : touch ? 12 : 14
}

// The size of the letter "X" in the terminal font at the configured size and line height 1.2;
// null when the page cannot measure it.
export function measureCell(touch: boolean): { width: number; height: number } | null {
  if (typeof document === 'undefined' || !document.body) return null
  const probe = document.createElement('span')
  probe.textContent = 'X'
  probe.style.cssText = 'position:absolute;visibility:hidden;white-space:pre;line-height:1.2;'
  probe.style.fontFamily = cssVar('--terminal-font-family', FONT_FAMILY)
  probe.style.fontSize = `${terminalFontSize(touch)}px`
  document.body.appendChild(probe)
  const r = probe.getBoundingClientRect()
  probe.remove()
  return r.width > 0 && r.height > 0 ? { width: r.width, height: r.height } : null
}

// The size a new session starts with in this window.
export function newSessionSize(): { cols: number; rows: number } {
  return estimateSize({ width: window.innerWidth, height: window.innerHeight }, measureCell(isTouchDevice()))
}
