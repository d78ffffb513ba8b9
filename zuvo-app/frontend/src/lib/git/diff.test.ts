import { describe, expect, it } from 'vitest'
import { diffLines } from './diff'

describe('diffLines', () => {
  it('tells headers, hunks, additions, removals and context apart, only inside a hunk', () => {
    const patch = [
      'diff --git a/x.ts b/x.ts',
      'index 1..2 100644',
      '--- a/x.ts',
      '+++ b/x.ts',
      '@@ -1,3 +1,3 @@',
      ' keep',
      '-old',
      '+new',
      '--- not a header inside a hunk',
      '\\ No newline at end of file',
      '',
      'diff --git a/y b/y',
      '+++ b/y',
    ].join('\r\n')
    expect(diffLines(patch).map((l) => `${l.kind}:${l.text}`)).toEqual([
      'meta:diff --git a/x.ts b/x.ts', 'meta:index 1..2 100644', 'meta:--- a/x.ts', 'meta:+++ b/x.ts',
      'hunk:@@ -1,3 +1,3 @@', 'ctx: keep', 'del:-old', 'add:+new', 'del:--- not a header inside a hunk',
      'note:\\ No newline at end of file', 'ctx:', 'meta:diff --git a/y b/y', 'meta:+++ b/y',
    ])
  })

  it('gives no line for an empty patch and none for the final line break', () => {
    expect(diffLines('')).toEqual([])
    expect(diffLines('@@ -0,0 +1 @@\n+a\n').map((l) => l.kind)).toEqual(['hunk', 'add'])
  })
})
