// A unified patch as lines to show: each line keeps its text and says what it is (a file
// header, a hunk header, an added, removed or unchanged line), so the view can colour it.
export type DiffLineKind = 'meta' | 'hunk' | 'add' | 'del' | 'ctx' | 'note'

export interface DiffLine {
  key: string
  kind: DiffLineKind
  text: string
}

const META = /^(diff |index |--- |\+\+\+ |new file mode|deleted file mode|old mode|new mode|similarity index|rename from|rename to|copy from|copy to|Binary files )/

// One pass over the text; the lines are cut without a regular expression split, so a patch of
// several megabytes costs one array of small strings.
export function diffLines(patch: string): DiffLine[] {
  const out: DiffLine[] = []
  let inHunk = false
  let start = 0
  const n = patch.length
  while (start < n) {
    let end = patch.indexOf('\n', start)
    if (end < 0) end = n
    const text = patch.slice(start, end > start && patch.charCodeAt(end - 1) === 13 ? end - 1 : end)
    start = end + 1
    let kind: DiffLineKind
    if (text.startsWith('@@')) {
      kind = 'hunk'
      inHunk = true
    } else if (inHunk && text.startsWith('+')) kind = 'add'
    else if (inHunk && text.startsWith('-')) kind = 'del'
    else if (inHunk && text.startsWith('\\')) kind = 'note'
    else if (inHunk && (text.startsWith(' ') || text === '')) kind = 'ctx'
    else {
      inHunk = false
      kind = META.test(text) ? 'meta' : 'ctx'
    }
    out.push({ key: String(out.length), kind, text })
  }
  return out
}
