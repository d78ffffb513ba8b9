// Unsaved editor text, kept in the page's local storage: when the window is closed with unsaved
// text, when the app ends without asking (a crash, a stop signal) or when the page's web process
// dies and the app loads the page again, the editors find what was typed on the next start and
// offer it back. A draft belongs to one connection (the profile it was typed under and the node
// its file lives on) and to one editor, and is dropped once saved or discarded.
// The keys begin "zuvo:draft:", outside the "zuvo-" preferences that are shared through the
// cluster: a draft never leaves this client, and pulling preferences leaves it alone. The key
// names the profile and the node too, so that another connection's editor neither overwrites nor
// drops it.
export const DRAFT_PREFIX = 'zuvo:draft:'
// Drafts larger than this are not kept (local storage holds a few MiB in all).
export const DRAFT_MAX_CHARS = 2_000_000
export const DRAFT_QUIET_MS = 300

// Where a draft belongs: the profile of its connection (null: a connection without one), the id of
// the node its text lives on, and the editor that holds it ("files", "notes", "workspace:<pane>",
// "chat:<chat id>").
export interface DraftPlace {
  profile: string | null
  node: string
  editor: string
}

export interface Draft {
  // What the draft is of, as its editor names it (a project and path, a node and path, ...).
  file: Record<string, string>
  text: string
  // The version the text was based on (the file's digest when it was read).
  base: string
  at: number
  profile: string | null
  node: string
}

const enc = encodeURIComponent

// The profile's part of a key: empty for a connection without a profile.
export const profilePart = (profile: string | null): string => enc(profile ?? '')

export function draftKey(place: DraftPlace): string {
  return `${DRAFT_PREFIX}${profilePart(place.profile)}:${enc(place.node)}:${place.editor}`
}

// The place a stored key names, or null for a key of another form (an older, unplaced draft).
function placeOfKey(key: string): DraftPlace | null {
  if (!key.startsWith(DRAFT_PREFIX)) return null
  const parts = key.slice(DRAFT_PREFIX.length).split(':')
  if (parts.length < 3 || !parts[1]) return null
  try {
    const profile = decodeURIComponent(parts[0])
    return { profile: profile === '' ? null : profile, node: decodeURIComponent(parts[1]), editor: parts.slice(2).join(':') }
  } catch {
    return null
  }
}

// The keys stored when the page started: drafts of an earlier run (or of the page before its
// process was started again). Only those are offered back; text typed since is this page's own.
const keptAtLoad = new Set<string>()
// Notes the drafts kept from before; the page does so once, when it starts.
export function readKeptDrafts(): void {
  keptAtLoad.clear()
  try {
    for (let i = 0; i < localStorage.length; i++) {
      const k = localStorage.key(i)
      if (k?.startsWith(DRAFT_PREFIX)) keptAtLoad.add(k)
    }
  } catch {
    // Storage unavailable: nothing was kept.
  }
}

// Writes that wait for a quiet moment, by key; each can be run at once (flushDrafts).
const pending = new Map<string, { timer: ReturnType<typeof setTimeout>; run: () => void }>()

function remove(key: string): void {
  try {
    localStorage.removeItem(key)
  } catch {
    // Storage unavailable: there is nothing to remove either.
  }
}

function write(key: string, draft: Draft): void {
  try {
    localStorage.setItem(key, JSON.stringify(draft))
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

// Keeps `text` as the draft of `place`, written after a quiet moment (a burst of keys writes once).
export function keepDraft(place: DraftPlace, file: Record<string, string>, text: string, base: string): void {
  const key = draftKey(place)
  cancel(key)
  const run = () => {
    pending.delete(key)
    keptAtLoad.delete(key)
    if (text.length > DRAFT_MAX_CHARS) remove(key)
    else write(key, { file, text, base, at: Date.now(), profile: place.profile, node: place.node })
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
    if (typeof d.node !== 'string' || !d.node || (d.profile !== null && typeof d.profile !== 'string')) return null
    return { file: d.file, text: d.text, base: d.base, at: Number(d.at) || 0, profile: d.profile, node: d.node }
  } catch {
    return null
  }
}

// The draft stored for `place`; one whose record names another place reads as none.
export function draftOf(place: DraftPlace): Draft | null {
  try {
    const d = parse(localStorage.getItem(draftKey(place)))
    return d && d.profile === place.profile && d.node === place.node ? d : null
  } catch {
    return null
  }
}

// Every stored draft with its place, oldest first; `fromBefore` keeps only those kept from an
// earlier run of the page (and not written since).
export function storedDrafts(opts: { fromBefore?: boolean } = {}): Array<{ place: DraftPlace; draft: Draft }> {
  const out: Array<{ place: DraftPlace; draft: Draft }> = []
  try {
    for (let i = 0; i < localStorage.length; i++) {
      const k = localStorage.key(i)
      if (!k || (opts.fromBefore && !keptAtLoad.has(k))) continue
      const place = placeOfKey(k)
      const draft = place ? parse(localStorage.getItem(k)) : null
      if (place && draft && draft.profile === place.profile && draft.node === place.node) out.push({ place, draft })
    }
  } catch {
    return []
  }
  return out.sort((a, b) => a.draft.at - b.draft.at)
}

// The draft of `place` kept from an earlier run, for its editor to put back: taken once, it is
// that editor's own text and no longer offered.
// `accept` says whether it is the one the editor looks for (it stays offered otherwise).
export function takeKeptDraft(place: DraftPlace, accept: (draft: Draft) => boolean = () => true): Draft | null {
  const key = draftKey(place)
  if (!keptAtLoad.has(key)) return null
  const d = draftOf(place)
  if (!d || !accept(d)) return null
  keptAtLoad.delete(key)
  return d
}

export function dropDraft(place: DraftPlace): void {
  const key = draftKey(place)
  cancel(key)
  keptAtLoad.delete(key)
  remove(key)
}

// Keeps the draft while the text differs from the saved one, drops it otherwise.
export function trackDraft(place: DraftPlace, file: Record<string, string>, text: string, saved: string, base: string): void {
  if (text === saved) dropDraft(place)
  else keepDraft(place, file, text, base)
}

// A renamed profile takes its drafts along; a deleted one takes them away. Drafts still waiting
// for their quiet moment are written first, so that none is left behind under the old name.
export function moveProfileDrafts(from: string, to: string | null): void {
  flushDrafts()
  for (const { place, draft } of storedDrafts()) {
    if (place.profile !== from) continue
    const key = draftKey(place)
    remove(key)
    if (to === null) {
      keptAtLoad.delete(key)
      continue
    }
    const moved = { ...place, profile: to }
    write(draftKey(moved), { ...draft, profile: to })
    if (keptAtLoad.delete(key)) keptAtLoad.add(draftKey(moved))
  }
}
