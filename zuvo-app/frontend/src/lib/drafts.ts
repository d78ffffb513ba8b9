// Unsaved editor text, kept in the page's session storage: when the page's web process dies and
// the app loads the page again (same window, same app run), the editors find what was typed and
// offer it back. A draft belongs to one editor and file and is dropped once saved or discarded.
// Session storage ends with the app, so nothing typed outlives the run on disk.
const PREFIX = 'zuvo-draft:'
// Drafts larger than this are not kept (session storage holds a few MiB in all).
export const DRAFT_MAX_CHARS = 2_000_000
export const DRAFT_QUIET_MS = 300

export interface Draft {
  // What the draft is of, as its editor names it (a project and path, a node and path, ...).
  file: Record<string, string>
  text: string
  // The version the text was based on (the file's digest when it was read).
  base: string
  at: number
}

const timers = new Map<string, ReturnType<typeof setTimeout>>()

function write(key: string, draft: Draft): void {
  try {
    sessionStorage.setItem(PREFIX + key, JSON.stringify(draft))
  } catch {
    // Full or unavailable: the draft is only lost with a crash of the page, as without it.
    sessionStorage.removeItem(PREFIX + key)
  }
}

// Keeps `text` as the draft of `key`, written after a quiet moment (a burst of keys writes once).
export function keepDraft(key: string, file: Record<string, string>, text: string, base: string): void {
  const timer = timers.get(key)
  if (timer) clearTimeout(timer)
  timers.set(key, setTimeout(() => {
    timers.delete(key)
    if (text.length > DRAFT_MAX_CHARS) sessionStorage.removeItem(PREFIX + key)
    else write(key, { file, text, base, at: Date.now() })
  }, DRAFT_QUIET_MS))
}

export function draftOf(key: string): Draft | null {
  try {
    const raw = sessionStorage.getItem(PREFIX + key)
    if (!raw) return null
    const d = JSON.parse(raw) as Partial<Draft>
    if (typeof d.text !== 'string' || typeof d.base !== 'string' || typeof d.file !== 'object' || !d.file) return null
    return { file: d.file, text: d.text, base: d.base, at: Number(d.at) || 0 }
  } catch {
    return null
  }
}

export function dropDraft(key: string): void {
  const timer = timers.get(key)
  if (timer) clearTimeout(timer)
  timers.delete(key)
  sessionStorage.removeItem(PREFIX + key)
}

// Keeps the draft while the text differs from the saved one, drops it otherwise.
export function trackDraft(key: string, file: Record<string, string>, text: string, saved: string, base: string): void {
  if (text === saved) dropDraft(key)
  else keepDraft(key, file, text, base)
}
