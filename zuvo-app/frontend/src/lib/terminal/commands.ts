// Commands typed into a terminal, for the run panel's history. A keystroke tracker follows the
// line being typed; at Enter the submission is checked against the screen: a line counts only
// when it stands echoed after a shell prompt on the normal screen. Full-screen programs (the
// alternate screen) and input typed with echo off (a password at a sudo prompt) never count.

export interface Submission {
  draft: string
  historyEdited: boolean
}

const ESC = '\x1b'

export class KeystrokeTracker {
  draft = ''
  historyEdited = false
  bracketedPaste = false
  // The remainder of an escape sequence cut at a chunk end.
  private carry = ''
  private lastWasCR = false

  feed(chunk: string): Submission[] {
    const text = this.carry + chunk
    this.carry = ''
    const out: Submission[] = []
    let i = 0
    while (i < text.length) {
      const ch = text[i]
      if (this.bracketedPaste) {
        if (text.startsWith(`${ESC}[201~`, i)) {
          this.bracketedPaste = false
          i += 6
          continue
        }
        if (ESC.startsWith(text.slice(i)) || `${ESC}[201~`.startsWith(text.slice(i))) {
          this.carry = text.slice(i)
          break
        }
        if (ch === '\r') {
          this.draft += '\n'
          i += text[i + 1] === '\n' ? 2 : 1
          continue
        }
        this.draft += ch
        i++
        continue
      }
      if (ch === ESC) {
        const rest = text.slice(i)
        if (rest.length < 2 || (`${ESC}[200~`.startsWith(rest) && rest.length < 6)) {
          this.carry = rest
          break
        }
        if (rest.startsWith(`${ESC}[200~`)) {
          this.bracketedPaste = true
          i += 6
          continue
        }
        const next = text[i + 1]
        if (next === '\r') {
          this.draft += '\n'
          i += 2
        } else if (next === '[') {
          let j = i + 2
          while (j < text.length && !(text.charCodeAt(j) >= 0x40 && text.charCodeAt(j) <= 0x7e)) j++
          if (j >= text.length) {
            this.carry = rest
            break
          }
          this.historyEdited = true
          i = j + 1
        } else if (next === 'O') {
          if (rest.length < 3) {
            this.carry = rest
            break
          }
          this.historyEdited = true
          i += 3
        } else {
          i += 2
        }
        this.lastWasCR = false
        continue
      }
      if (ch === '\r' || ch === '\n') {
        if (!(ch === '\n' && this.lastWasCR)) out.push(...this.submit())
        this.lastWasCR = ch === '\r'
        i++
        continue
      }
      this.lastWasCR = false
      const code = ch.charCodeAt(0)
      if (code === 0x7f || code === 0x08) this.draft = this.draft.slice(0, -1)
      else if (code === 0x17 || code === 0x15 || code === 0x12 || code === 0x09) this.historyEdited = true
      else if (code === 0x03) {
        this.draft = ''
        this.historyEdited = false
      } else if (code >= 0x20) this.draft += ch
      i++
    }
    return out
  }

  private submit(): Submission[] {
    const draft = this.draft.trim()
    const edited = this.historyEdited
    this.draft = ''
    this.historyEdited = false
    const command = draft && !draft.includes('\n') ? draft : ''
    return command || edited ? [{ draft: command, historyEdited: edited }] : []
  }
}

const PROMPT = /^.*?(?:\$|#|%|>|❯|➜) /u

// The command on a terminal's input line: the cursor line joined with up to 16 wrapped lines
// above it (oldest first in `lines`), after the first prompt sign followed by a blank.
export function commandOnLine(lines: string[]): string | null {
  const joined = lines.slice(-17).join('')
  const m = PROMPT.exec(joined)
  if (!m) return null
  const command = joined.slice(m[0].length).trim()
  return command || null
}

export interface ScreenLine {
  // The emulator shows the alternate screen (a full-screen program).
  alternate: boolean
  // The cursor line and the wrapped lines above it, oldest first.
  lines: string[]
}

// The command to record for a submission, or null. On a screen, the command must stand after a
// prompt on the normal screen: the typed draft must appear there as typed (echoed); a recalled
// or completed line takes the command the screen shows. Without a screen (line sessions) the
// draft counts as typed.
export function commandToRecord(sub: Submission, screen: ScreenLine | null): string | null {
  if (!screen) return sub.draft || null
  if (screen.alternate) return null
  const shown = commandOnLine(screen.lines)
  if (!shown) return null
  if (sub.historyEdited) return shown
  return shown === sub.draft ? shown : null
}
