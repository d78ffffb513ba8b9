// Unsaved editor text, kept in the page's local storage: when the window is closed with unsaved
// text, when the app ends without asking (a crash, a stop signal) or when the page's web process
// dies and the app loads the page again, the editors find what was typed on the next start and
// offer it back. A draft belongs to one editor and file and is dropped once saved or discarded.
// The keys begin "zuvo:draft:", outside the "zuvo-" preferences that are shared through the
// cluster: a draft never leaves this client, and pulling preferences leaves it alone.
export const DRAFT_PREFIX = 'zuvo:draft:'
// Drafts larger than this are not kept (local storage holds a few MiB in all).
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

// Writes that wait for a quiet moment, by key; each can be run at once (flushDrafts).
const pending = new Map<string, { timer: ReturnType<typeof setTimeout>; run: () => void }>()

function remove(key: string): void {
  try {
    localStorage.removeItem(DRAFT_PREFIX + key)
  } catch {
    // Storage unavailable: there is nothing to remove either.
  }
}

function write(key: string, draft: Draft): void {
  try {
    localStorage.setItem(DRAFT_PREFIX + key, JSON.stringify(draft))
  } catch {
    // Full or unavailable: the draft is lost with the page, as without it.
    remove(key)
  }
}

function cancel(key: string): void {
  const p = pending.get(key)
  if (p) clearTimeout(p.timer)
  pending.delete(key)
}

// Keeps `text` as the draft of `key`, written after a quiet moment (a burst of keys writes once).
export function keepDraft(key: string, file: Record<string, string>, text: string, base: string): void {
  cancel(key)
  const run = () => {
    pending.delete(key)
    if (text.length > DRAFT_MAX_CHARS) remove(key)
    else write(key, { file, text, base, at: Date.now() })
  }
  pending.set(key, { timer: setTimeout(run, DRAFT_QUIET_MS), run })
}

// Writes every draft still waiting for its quiet moment now (the window is about to close).
export function flushDrafts(): void {
  for (const p of [...pending.values()]) {
    clearTimeout(p.timer)
    p.run()
  }
}

function parse(raw: string | null): Draft | null {
  if (!raw) return null
  try {
    const d = JSON.parse(raw) as Partial<Draft>
    if (typeof d.text !== 'string' || typeof d.base !== 'string' || typeof d.file !== 'object' || !d.file) return null
    return { file: d.file, text: d.text, base: d.base, at: Number(d.at) || 0 }
  } catch {
    return null
  }
}

export function draftOf(key: string): Draft | null {
  try {
    return parse(localStorage.getItem(DRAFT_PREFIX + key))
  } catch {
    return null
  }
}

// Every stored draft with its editor's key, oldest first.
export function storedDrafts(): Array<{ key: string; draft: Draft }> {
  const out: Array<{ key: string; draft: Draft }> = []
  try {
    for (let i = 0; i < localStorage.length; i++) {
      const k = localStorage.key(i)
      if (!k?.startsWith(DRAFT_PREFIX)) continue
      const draft = parse(localStorage.getItem(k))
      if (draft) out.push({ key: k.slice(DRAFT_PREFIX.length), draft })
    }
  } catch {
    return []
  }
  return out.sort((a, b) => a.draft.at - b.draft.at)
}

export function dropDraft(key: string): void {
  cancel(key)
  remove(key)
}

// Keeps the draft while the text differs from the saved one, drops it otherwise.
export function trackDraft(key: string, file: Record<string, string>, text: string, saved: string, base: string): void {
  if (text === saved) dropDraft(key)
  else keepDraft(key, file, text, base)
}
