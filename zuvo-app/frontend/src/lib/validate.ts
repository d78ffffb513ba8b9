// Checks of what forms send to a node, made before anything is sent.

// A folder given as a full path: from the root ("/srv/app"), from the home folder ("~",
// "~/src"), or a Windows drive or share ("C:\\work", "\\\\server\\share").
export function isAbsoluteDir(path: string): boolean {
  const p = path.trim()
  return p.startsWith('/') || p === '~' || p.startsWith('~/') || /^[A-Za-z]:[\\/]/.test(p) || p.startsWith('\\\\')
}

// Why `host` cannot be an SSH host name, or null: it must be one word (no blanks or control
// characters) and must not start with "-", which ssh would read as an option.
export function sshHostError(host: string): string | null {
  const h = host.trim()
  if (!h) return 'Enter the host.'
  // eslint-disable-next-line no-control-regex
  if (/[\s\u0000-\u001f\u007f]/.test(h)) return 'The host is one name or address, without spaces.'
  if (h.startsWith('-')) return 'The host cannot start with "-".'
  return null
}
