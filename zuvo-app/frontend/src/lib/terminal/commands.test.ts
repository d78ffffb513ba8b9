import { describe, expect, it } from 'vitest'
import { KeystrokeTracker, commandOnLine, commandToRecord } from './commands'

const prompt = (cmd: string) => ({ alternate: false, lines: [`me@box:~/src$ ${cmd}`] })

describe('command history: keystrokes', () => {
  it.each([
    ['typed and Enter', ['ls -la\r'], [{ draft: 'ls -la', historyEdited: false }]],
    ['typed across chunks, CR LF once', ['git st', 'atus\r\n'], [{ draft: 'git status', historyEdited: false }]],
    ['backspace edits the draft', ['lss\x7f\r'], [{ draft: 'ls', historyEdited: false }]],
    ['Ctrl+C in the middle records nothing', ['make bu\x03\r'], []],
    ['a bracketed paste of two lines records nothing', ['\x1b[200~echo a\recho b\x1b[201~\r'], []],
    ['a bracketed paste of one line counts', ['\x1b[200~echo a\x1b[201~\r'], [{ draft: 'echo a', historyEdited: false }]],
    ['Up arrow recall is history-edited', ['\x1b[A\r'], [{ draft: '', historyEdited: true }]],
    ['an arrow key split across chunks', ['\x1b', '[A', '\r'], [{ draft: '', historyEdited: true }]],
    ['Tab completion is history-edited', ['cd sr\t\r'], [{ draft: 'cd sr', historyEdited: true }]],
    ['empty Enter gives nothing', ['\r'], []],
  ])('%s', (_name, chunks, expected) => {
    const t = new KeystrokeTracker()
    expect(chunks.flatMap((c) => t.feed(c))).toEqual(expected)
  })
})

describe('command history: what the screen shows', () => {
  it('reads the command after the first prompt sign, joining wrapped lines', () => {
    expect(commandOnLine(['user@host:~$ npm run ', 'dev'])).toBe('npm run dev')
    expect(commandOnLine(['❯ cargo test'])).toBe('cargo test')
    expect(commandOnLine(['no prompt here'])).toBeNull()
  })

  it('records a typed line only when it stands echoed at a prompt on the normal screen', () => {
    const typed = { draft: 'ls -la', historyEdited: false }
    expect(commandToRecord(typed, prompt('ls -la'))).toBe('ls -la')
    // Echo off (a password at a sudo prompt): the screen does not show what was typed.
    expect(commandToRecord({ draft: 'hunter2', historyEdited: false }, { alternate: false, lines: ['[sudo] password for me: '] })).toBeNull()
    expect(commandToRecord({ draft: 'hunter2', historyEdited: false }, prompt(''))).toBeNull()
    // A full-screen program: nothing counts.
    expect(commandToRecord({ draft: ':wq', historyEdited: false }, { alternate: true, lines: ['$ :wq'] })).toBeNull()
  })

  it('takes the recalled command from the screen, not the empty draft', () => {
    expect(commandToRecord({ draft: '', historyEdited: true }, prompt('cargo build --release'))).toBe('cargo build --release')
    expect(commandToRecord({ draft: '', historyEdited: true }, { alternate: false, lines: ['>>> '] })).toBeNull()
  })

  it('records a line session input as typed', () => {
    expect(commandToRecord({ draft: 'explain this', historyEdited: false }, null)).toBe('explain this')
  })
})
