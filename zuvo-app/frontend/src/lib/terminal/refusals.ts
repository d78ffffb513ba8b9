// What a session's open terminal screen says against typing into it. The screens register
// their lookup when the terminal's code loads, so a panel that only asks does not load the
// emulator: without that code there is no screen to refuse.
export const READ_ONLY_TEXT = 'This terminal is read-only; another client holds the session claim'

let lookup: (sessionId: string) => string | null | undefined = () => undefined

export function screenRefusal(sessionId: string): string | null | undefined {
  return lookup(sessionId)
}

export function setScreenRefusals(fn: (sessionId: string) => string | null | undefined): void {
  lookup = fn
}
