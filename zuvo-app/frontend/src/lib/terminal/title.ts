// The terminal title from operating-system commands 0, 1 and 2 (ESC ] n ; text, ended by BEL or
// ESC \). A title shaped like a shell prompt (user@host:~ or user@host:/path) is ignored and
// clears such a title already set. An unfinished sequence waits for the next data.

const MAX_PENDING = 2048
const PROMPT_SHAPE = /^[\w.-]+@[\w.-]+:[~/]/
const OSC_TITLE = /\x1b\]([012]);([^\x07\x1b]*)(?:\x07|\x1b\\)/g

export class TitleTracker {
  private pending = ''
  title: string | null = null

  // Scans data; returns true when the title changed.
  scan(data: string): boolean {
    // Most output holds no operating-system command: one plain search settles it.
    if (!this.pending && !data.includes('\x1b]') && !data.endsWith('\x1b')) return false
    const text = this.pending + data
    this.pending = ''
    const before = this.title
    let lastEnd = 0
    for (const m of text.matchAll(OSC_TITLE)) {
      lastEnd = (m.index ?? 0) + m[0].length
      const title = m[2]
      if (PROMPT_SHAPE.test(title)) {
        if (this.title !== null && PROMPT_SHAPE.test(this.title)) this.title = null
      } else {
        this.title = title
      }
    }
    const open = text.lastIndexOf('\x1b]')
    if (open >= lastEnd && /^\x1b\](?:[012](?:;|$)|$)/.test(text.slice(open, open + 4)) && !/[\x07]|\x1b\\/.test(text.slice(open + 2))) {
      this.pending = text.slice(open).slice(0, MAX_PENDING)
    } else if (text.endsWith('\x1b')) {
      // A chunk may end between the escape and the bracket.
      this.pending = '\x1b'
    }
    return this.title !== before
  }
}
