import { describe, expect, it } from 'vitest'
import { fileLinks, findPaths, linksAtRow, type LinkRow } from './links'

describe('file paths in terminal output', () => {
  it.each([
    ['error in /home/a/src/main.ts.', ['/home/a/src/main.ts']],
    ['see (/tmp/x.log), then', ['/tmp/x.log']],
    ['"/home/a/my file.md" written', ['/home/a/my file.md']],
    ["'/srv/it is.txt'", ['/srv/it is.txt']],
    ['C:\\Users\\me\\notes.txt!', ['C:\\Users\\me\\notes.txt']],
    ['D:/work/pic.png?', ['D:/work/pic.png']],
    ['https://example.com/a/b.json', []],
    ['./rel/a.ts ~/home.md a/b.ts x@/y.ts -/z.md', []],
    ['word/abs.txt', []],
    ['two: /a/one.md and /b/two.rs;', ['/a/one.md', '/b/two.rs']],
    ['<"/unterminated quote.md', []],
    ['/usr/bin/env /etc/hosts', []],
    ['/src/main.ts:12:5: error TS2322', ['/src/main.ts']],
    ['at /app/x.py:7, then', ['/app/x.py']],
  ])('%s', (line, paths) => {
    expect(fileLinks(line).map((m) => m.path)).toEqual(paths)
  })

  it('gives the match position in the line and the preview type', () => {
    const [m] = fileLinks('at "/a b/c.svg" now')
    expect(m).toEqual({ path: '/a b/c.svg', start: 4, end: 14, kind: 'image' })
    expect(fileLinks('/usr/bin/env /x/Makefile').map((l) => [l.path, l.kind])).toEqual([['/x/Makefile', 'text']])
    // Paths without a preview type are still found, they just do not become links.
    expect(findPaths('"/unterminated quote.md').map((m) => m.path)).toEqual(['/unterminated'])
  })
})

describe('file links across wrapped rows', () => {
  // Rows of a 10-column screen; a wrapped row continues the one above. The third row holds a
  // wide character drawn over two columns.
  const rows: Record<number, LinkRow> = {}
  const put = (y: number, text: string, wrapped: boolean, columns = [...text].map((_, i) => i + 1)) => {
    rows[y] = { text, columns, wrapped }
  }
  put(1, 'see /home/', false)
  put(2, 'a/main.ts ', true)
  put(3, '界 /x/b.md', false, [1, 3, 4, 5, 6, 7, 8, 9, 10])
  put(4, 'log /srv/a', false)
  put(5, 'bc/d/e/f/g', true)
  put(6, '.json and ', true)
  const at = (y: number) => rows[y] ?? null

  it.each([
    [1, [['/home/a/main.ts', { x: 5, y: 1 }, { x: 9, y: 2 }]]],
    [2, [['/home/a/main.ts', { x: 5, y: 1 }, { x: 9, y: 2 }]]],
    [3, [['/x/b.md', { x: 4, y: 3 }, { x: 10, y: 3 }]]],
    [4, [['/srv/abc/d/e/f/g.json', { x: 5, y: 4 }, { x: 5, y: 6 }]]],
    [5, [['/srv/abc/d/e/f/g.json', { x: 5, y: 4 }, { x: 5, y: 6 }]]],
    [6, [['/srv/abc/d/e/f/g.json', { x: 5, y: 4 }, { x: 5, y: 6 }]]],
    [7, []],
  ])('row %i', (y, want) => {
    expect(linksAtRow(y, at).map((l) => [l.path, l.start, l.end])).toEqual(want)
  })

  it('does not join a row that starts a new line, and offers only links touching the row', () => {
    const local: Record<number, LinkRow> = {
      1: { text: '/a/one.md ', columns: [...'/a/one.md '].map((_, i) => i + 1), wrapped: false },
      2: { text: 'x /b/tw', columns: [1, 2, 3, 4, 5, 6, 7], wrapped: false },
      3: { text: 'o.rs', columns: [1, 2, 3, 4], wrapped: true },
    }
    const get = (y: number) => local[y] ?? null
    expect(linksAtRow(2, get).map((l) => l.path)).toEqual(['/b/two.rs'])
    expect(linksAtRow(1, get).map((l) => l.path)).toEqual(['/a/one.md'])
  })
})
