// Paths the app types into a shell on the user's behalf: POSIX single quotes, with an embedded
// single quote written as '\''. Nothing inside single quotes is expanded by the shell.
export function shellQuote(path: string): string {
  return `'${path.replace(/'/g, `'\\''`)}'`
}

// Saved file paths typed into a terminal: separated by blanks, with a blank before and after.
export function typedPaths(paths: string[]): string {
  return ` ${paths.map(shellQuote).join(' ')} `
}
