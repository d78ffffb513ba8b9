// Text that a manifest or a daemon supplies, as it is shown beside a consent (an update's
// version, file names, host, digest): control characters, line breaks and the bidirectional
// controls are written as visible escapes, so the text cannot add its own lines or paragraphs
// to a dialog, hide a part of itself or turn the order of what follows around.

const NAMED: Record<string, string> = { '\n': '\\n', '\r': '\\r', '\t': '\\t' }

// C0 and C1 controls and DEL; the line and paragraph separators; the bidirectional embeddings,
// overrides and isolates (U+202A–U+202E, U+2066–U+2069) and the direction marks.
const HIDDEN = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u2028\u2029\u202a-\u202e\u2066-\u2069]/g

export function visibleText(text: string | null | undefined): string {
  if (text == null) return ''
  return String(text).replace(HIDDEN, (c) => NAMED[c] ?? `\\u{${c.codePointAt(0)!.toString(16)}}`)
}
