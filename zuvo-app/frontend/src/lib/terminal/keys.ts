// Keys a terminal screen does not take: the interface's own chords stay with the interface,
// clipboard keys go to the clipboard handling, and a few editing keys send fixed sequences.

export type KeyOutcome = { kind: 'interface' } | { kind: 'clipboard' } | { kind: 'send'; data: string } | { kind: 'emulator' }

export interface KeyInfo {
  key: string
  ctrlKey: boolean
  metaKey: boolean
  altKey: boolean
  shiftKey: boolean
}

const ARROWS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'])

export function terminalKey(e: KeyInfo, hasSelection: boolean): KeyOutcome {
  const mod = e.ctrlKey || e.metaKey
  const k = e.key.length === 1 ? e.key.toLowerCase() : e.key
  if (mod && e.shiftKey && (['w', 'h', 'Tab', '[', ']', '{', '}'].includes(k) || ARROWS.has(k))) return { kind: 'interface' }
  if (mod && e.altKey && ARROWS.has(k)) return { kind: 'interface' }
  if (mod && !e.shiftKey && !e.altKey && (['f', 't', 'w', 'Tab'].includes(k) || /^[1-9]$/.test(k))) return { kind: 'interface' }
  if ((e.ctrlKey && !e.shiftKey && k === 'v') || (e.altKey && k === 'v')) return { kind: 'clipboard' }
  if (e.ctrlKey && k === 'c' && hasSelection) return { kind: 'clipboard' }
  if (e.ctrlKey && k === 'Delete') return { kind: 'send', data: '\x1bd' }
  if (e.ctrlKey && k === 'Backspace') return { kind: 'send', data: '\x17' }
  if (e.shiftKey && !mod && k === 'Enter') return { kind: 'send', data: '\x1b\r' }
  return { kind: 'emulator' }
}

// Pasted text: line breaks become carriage returns; with one, the text is wrapped in
// bracketed-paste markers.
export function pasteText(text: string): string {
  const body = text.replace(/\r\n|\n/g, '\r')
  return body.includes('\r') ? `\x1b[200~${body}\x1b[201~` : body
}
