// The window's question before it closes. The app asks the page what is unsaved (each open
// editor with unsaved text registers here); with something unsaved it asks the user whether to
// save it, discard it or keep the window, and then has the page save or drop it. The app gives
// each question a deadline, so a page that does not answer cannot keep the window open; the
// drafts are written first, so text typed a moment ago is kept over a restart all the same.
import type { Toast } from '../stores/toasts'
import { draftKey, flushDrafts, storedDrafts, type DraftPlace } from '../lib/drafts'
import { holds, type Scope } from '../lib/scope'

export interface UnsavedWork {
  // What is unsaved, as the user knows it (a file name), or null when nothing is.
  unsaved(): string | null
  // Saves it; true once it is saved.
  save(): Promise<boolean>
  // Drops the unsaved text and its draft.
  discard(): void
}

const works = new Set<UnsavedWork>()

// Registers an editor's unsaved work; the function returned removes it again.
export function registerUnsavedWork(work: UnsavedWork): () => void {
  works.add(work)
  return () => {
    works.delete(work)
  }
}

// The names of what is unsaved now; every waiting draft is written first.
export function unsavedWork(): string[] {
  flushDrafts()
  const names: string[] = []
  for (const w of works) {
    const name = w.unsaved()
    if (name !== null) names.push(name)
  }
  return names
}

// The user's answer: everything unsaved is saved (true when all of it was) or discarded.
export async function answerClose(choice: 'save' | 'discard'): Promise<boolean> {
  const dirty = [...works].filter((w) => w.unsaved() !== null)
  if (choice === 'discard') {
    for (const w of dirty) w.discard()
    return true
  }
  const saved = await Promise.all(dirty.map((w) => w.save().catch(() => false)))
  return saved.every(Boolean)
}

declare global {
  interface Window {
    __zuvoUnsaved?: () => string[]
    __zuvoCloseAnswer?: (choice: string) => Promise<boolean>
  }
}

// The two calls the app makes on a close request.
export function installCloseQuestion(): void {
  window.__zuvoUnsaved = unsavedWork
  window.__zuvoCloseAnswer = (choice) => answerClose(choice === 'save' ? 'save' : 'discard')
}

// Where each editor's drafts are offered back: the view that holds the editor.
function viewOfDraft(editor: string): string | null {
  if (editor === 'files') return '/files'
  if (editor === 'notes') return '/notes'
  if (editor.startsWith('workspace:')) return '/workspace'
  if (editor.startsWith('chat:')) return '/chats'
  return null
}

// The drafts offered during the current connection, by key.
const offered = new Set<string>()

// When a connection's scope is ready, and again as its cluster grows: each draft kept from an
// earlier run that belongs to this connection is offered back, once per connection, in a notice
// that opens its view, where the editor puts the text back (saved or discarded there, as any
// unsaved text). Drafts of other connections stay as they are until their own is back.
export function offerKeptDrafts(
  scope: Scope,
  fresh: boolean,
  open: (view: string, place: DraftPlace) => void,
  show: (toast: Omit<Toast, 'id' | 'duration'> & { duration?: number }) => number,
): void {
  if (fresh) offered.clear()
  for (const { place, draft } of storedDrafts({ fromBefore: true })) {
    const key = draftKey(place)
    const view = viewOfDraft(place.editor)
    if (!view || offered.has(key) || !holds(scope, place)) continue
    offered.add(key)
    const path = draft.file.path ?? ''
    const name = draft.file.title || path.split('/').pop() || path || 'a file'
    show({
      kind: 'info',
      text: `Unsaved text of ${name} was kept`,
      description: 'Open it to save or discard it.',
      action: { label: 'Open', run: () => open(view, place) },
      duration: 30000,
    })
  }
}
