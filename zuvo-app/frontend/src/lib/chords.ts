// Keyboard chords: "Mod", "Shift" and "Alt" (in that order, each only when held) and the key
// from the physical key code, joined by "+". Mod is Control or Meta.

export interface KeyLike {
  code: string
  ctrlKey: boolean
  metaKey: boolean
  shiftKey: boolean
  altKey: boolean
}

const MODIFIER_CODES = /^(Shift|Control|Meta|Alt|OS)(Left|Right)?$|^(CapsLock|Fn|FnLock|AltGraph)$/

// The key part of a chord: "KeyT" gives "T", "Digit1" gives "1", other codes stay as they are.
export function keyOfCode(code: string): string | null {
  if (!code || MODIFIER_CODES.test(code)) return null
  const letter = /^Key([A-Z])$/.exec(code)
  if (letter) return letter[1]
  const digit = /^Digit([0-9])$/.exec(code)
  if (digit) return digit[1]
  return code
}

// The chord of a key press, or null for a lone modifier.
export function chordOf(event: KeyLike): string | null {
  const key = keyOfCode(event.code)
  if (!key) return null
  const parts: string[] = []
  if (event.ctrlKey || event.metaKey) parts.push('Mod')
  if (event.shiftKey) parts.push('Shift')
  if (event.altKey) parts.push('Alt')
  parts.push(key)
  return parts.join('+')
}

const SHOWN: Record<string, string> = {
  Mod: 'Ctrl',
  Delete: 'Del',
  Escape: 'Esc',
  Slash: '/',
  Backslash: '\\',
  Comma: ',',
  Period: '.',
  Semicolon: ';',
  Quote: "'",
  Backquote: '`',
  BracketLeft: '[',
  BracketRight: ']',
  Minus: '-',
  Equal: '=',
}

// The chord as shown to the user: "Mod+Shift+Slash" reads "Ctrl+Shift+/".
export function chordText(chord: string): string {
  return chord
    .split('+')
    .map((part) => SHOWN[part] ?? part)
    .join('+')
}

// The chord in force for an entry: a cluster-wide override (an empty one unbinds), else the default.
export function effectiveChord(
  id: string,
  defaultChord: string | null,
  overrides: Record<string, unknown> | null | undefined,
): string | null {
  if (overrides && Object.prototype.hasOwnProperty.call(overrides, id)) {
    const value = overrides[id]
    if (typeof value === 'string') return value || null
  }
  return defaultChord
}
