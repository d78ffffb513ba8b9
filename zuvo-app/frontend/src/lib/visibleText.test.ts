import { describe, expect, it } from 'vitest'
import { visibleText } from './visibleText'

describe('visibleText', () => {
  it.each([
    ['plain text and other scripts', 'zuvod-2.0.0 ÄÖ 日本 שלום', 'zuvod-2.0.0 ÄÖ 日本 שלום'],
    ['line breaks and tabs', 'a\nb\r\nc\td', 'a\\nb\\r\\nc\\td'],
    ['an escape sequence', '\u001b[32msigned\u001b[0m', '\\u{1b}[32msigned\\u{1b}[0m'],
    ['NUL, DEL and C1 controls', '\u0000\u007f\u0085\u009b', '\\u{0}\\u{7f}\\u{85}\\u{9b}'],
    ['every bidirectional embedding, override and isolate', '\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069', '\\u{202a}\\u{202b}\\u{202c}\\u{202d}\\u{202e}\\u{2066}\\u{2067}\\u{2068}\\u{2069}'],
    ['direction marks and line separators', 'x\u200e\u200f\u061c\u2028\u2029y', 'x\\u{200e}\\u{200f}\\u{61c}\\u{2028}\\u{2029}y'],
    ['every space but the plain one', 'a b\u00a0c\u2003d\u3000e\u2009f\u202fg\u205fh\u1680i', 'a b\\u{a0}c\\u{2003}d\\u{3000}e\\u{2009}f\\u{202f}g\\u{205f}h\\u{1680}i'],
    ['format characters: zero-width, byte order mark, soft hyphen, tags', '1\u200b2\u200d3\ufeff4\u00ad5\u2060\u{e0041}6', '1\\u{200b}2\\u{200d}3\\u{feff}4\\u{ad}5\\u{2060}\\u{e0041}6'],
    ['nothing', null, ''],
  ])('%s', (_label, text, shown) => {
    expect(visibleText(text)).toBe(shown)
  })
})
