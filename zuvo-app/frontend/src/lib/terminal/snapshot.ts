// A screen shows a long history in two steps: first only its newest part (a few screenfuls,
// cheap to parse, so the screen appears at once whatever the history's size), the rest when
// the view is scrolled up to the top of what is shown.

// The newest part written first: at most this many lines and characters.
export const FIRST_LINES = 200
export const FIRST_CHARS = 128 * 1024

// Where the newest part of `text` starts: just after a line feed, so that the part holds at
// most `maxLines` line breaks and `maxChars` characters; when even the last line is longer
// than `maxChars`, that whole last line. 0 when the whole text fits (or has no line feed).
export function tailStart(text: string, maxLines = FIRST_LINES, maxChars = FIRST_CHARS): number {
  const floor = text.length - maxChars
  let cut = 0
  let lines = 0
  // The text's own trailing line feed ends the last line; it does not start a new one.
  let at = text.length - 1
  if (text.charCodeAt(at) === 10) at--
  for (; at >= 0; at--) {
    if (text.charCodeAt(at) !== 10) continue
    // One more line would pass the character bound: keep the lines taken so far.
    if (at + 1 < floor && cut > 0) return cut
    cut = at + 1
    if (++lines >= maxLines || cut <= floor) return cut
  }
  // The start was reached within the line bound: the first line is held back only when the
  // whole text passes the character bound.
  return text.length <= maxChars ? 0 : cut
}

// Splits `text` into the part held back and the part shown first.
export function splitTail(text: string, maxLines = FIRST_LINES, maxChars = FIRST_CHARS): { older: string; newest: string } {
  const cut = tailStart(text, maxLines, maxChars)
  return { older: text.slice(0, cut), newest: text.slice(cut) }
}
