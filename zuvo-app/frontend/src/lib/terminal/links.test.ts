import { describe, expect, it } from 'vitest'
import { fileLinks, findPaths } from './links'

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
