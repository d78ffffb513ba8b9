// Text that a manifest or a daemon supplies, as it is shown beside a consent or as a version
// (an update's version, file names, host, digest): control characters, line breaks, every space
// but the plain one, and the format characters (the bidirectional controls among them) are
// written as visible escapes, so the text cannot add its own lines or paragraphs to a dialog,
// pass for another text, hide a part of itself or turn the order of what follows around.

const NAMED: Record<string, string> = { '\n': '\\n', '\r': '\\r', '\t': '\\t' }

// C0 and C1 controls and DEL; the line and paragraph separators; every space separator but
// U+0020 (the wide, the no-break and the ideographic spaces); every format character (the
// bidirectional embeddings, overrides, isolates and marks, the zero-width characters).
const HIDDEN = /(?! )[\p{Cc}\p{Cf}\p{Zl}\p{Zp}\p{Zs}]/gu

export function visibleText(text: string | null | undefined): string {
  if (text == null) return ''
  return String(text).replace(HIDDEN, (c) => NAMED[c] ?? `\\u{${c.codePointAt(0)!.toString(16)}}`)
}
