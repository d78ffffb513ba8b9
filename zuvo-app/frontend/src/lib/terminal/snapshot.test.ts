import { describe, expect, it } from 'vitest'
import { CELL_BYTES, ROW_BYTES, SCROLLBACK_BUDGET_BYTES, scrollbackRows } from './scrollback'
import { splitTail, tailStart } from './snapshot'

const lines = (n: number, width = 9) => Array.from({ length: n }, (_, i) => String(i).padStart(width, '0')).join('\r\n') + '\r\n'

describe('the newest part of a history shown first', () => {
  it.each([
    // [case, text, maxLines, maxChars, expected newest part]
    ['fits in both bounds: nothing held back', 'a\r\nb\r\nc\r\n', 3, 100, 'a\r\nb\r\nc\r\n'],
    ['line bound, trailing line feed not counted as a line', 'a\r\nb\r\nc\r\n', 2, 100, 'b\r\nc\r\n'],
    ['line bound, unterminated last line counts', 'a\nb\nc', 2, 100, 'b\nc'],
    ['character bound keeps whole lines only', 'aaaa\nbbbb\ncccc\n', 10, 9, 'cccc\n'],
    ['character bound met exactly', 'aaaa\nbbbb\ncccc\n', 10, 10, 'bbbb\ncccc\n'],
    ['a last line longer than the bound is shown whole', 'a\n' + 'x'.repeat(50), 10, 20, 'x'.repeat(50)],
    ['no line feed at all: nothing to cut', 'x'.repeat(50), 10, 20, 'x'.repeat(50)],
    ['empty text', '', 10, 20, ''],
  ])('%s', (_name, text, maxLines, maxChars, newest) => {
    const split = splitTail(text, maxLines, maxChars)
    expect(split.newest).toBe(newest)
    // Nothing is lost or reordered: the two parts make the text again.
    expect(split.older + split.newest).toBe(text)
  })

  it('bounds the first write whatever the history size', () => {
    for (const n of [10, 1000, 100000]) {
      const text = lines(n)
      const newest = text.slice(tailStart(text, 500, 128 * 1024))
      expect(newest.length).toBeLessThanOrEqual(128 * 1024)
      expect(newest.split('\r\n').length - 1).toBe(Math.min(n, 500))
      expect(newest.endsWith(`${String(n - 1).padStart(9, '0')}\r\n`)).toBe(true)
    }
  })
})

describe('scrollback shared by the screens', () => {
  it.each([
    // [screens, cols, max, rows]
    [1, 200, 10000, 10000], // alone and wide: the full scrollback
    [4, 80, 10000, 4766],
    [20, 35, 10000, 1375],
    [20, 12, 10000, 1777],
    [200, 120, 10000, 1000], // never below the floor
    [4, 80, 2000, 2000], // nor above the screen's own maximum
  ])('%i screens of %i columns (max %i) keep %i rows each', (screens, cols, max, rows) => {
    expect(scrollbackRows(screens, cols, max)).toBe(rows)
  })

  it('keeps the screens together within the budget', () => {
    for (const [screens, cols] of [[2, 300], [20, 35], [40, 80]]) {
      const rows = scrollbackRows(screens, cols, 10000)
      if (rows > 1000) expect(screens * rows * (cols * CELL_BYTES + ROW_BYTES)).toBeLessThanOrEqual(SCROLLBACK_BUDGET_BYTES)
    }
  })
})
