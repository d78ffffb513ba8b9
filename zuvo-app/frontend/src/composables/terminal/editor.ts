// The workspace's file editor: one open project file per editor pane, read with its sha256 and
// written back based on it, so that a file changed meanwhile on the node is not overwritten
// unnoticed.
import { reactive } from 'vue'
import { useBridge } from '../../bridge'
import { useWorkspaceStore } from '../../stores/workspace'
import { askConfirm } from '../../lib/confirm'
import { readProjectText, writeProjectText } from '../../lib/terminal/projectFiles'

export const CONFLICT_TEXT = 'The file changed on the node since it was opened.'

// A read of a file that is not UTF-8 text fails with the daemon's decoding error: such a file
// is shown as binary, not as that error.
export const isNotTextError = (error: string): boolean => /utf-?8/i.test(error)

export interface EditorDoc {
  projectId: string | null
  path: string | null
  content: string
  saved: string
  sha256: string | null
  status: 'empty' | 'loading' | 'ready' | 'saving' | 'binary'
  error: string | null
  // The node's sha256 when a save was refused because the file changed.
  conflictWith: string | null
}

const docs = new Map<string, EditorDoc>()

// The document of an editor pane (kept while the pane is re-rendered).
export function editorDoc(paneId: string): EditorDoc {
  let d = docs.get(paneId)
  if (!d) {
    d = reactive<EditorDoc>({ projectId: null, path: null, content: '', saved: '', sha256: null, status: 'empty', error: null, conflictWith: null })
    docs.set(paneId, d)
  }
  return d
}

export function forgetEditorDoc(paneId: string): void {
  docs.delete(paneId)
}

export const isDirty = (d: EditorDoc): boolean => (d.status === 'ready' || d.status === 'saving') && d.content !== d.saved

export async function openFile(d: EditorDoc, projectId: string, path: string): Promise<void> {
  Object.assign(d, { projectId, path, status: 'loading', error: null, conflictWith: null })
  const r = await readProjectText(projectId, path)
  if (d.projectId !== projectId || d.path !== path) return
  if (r.ok) Object.assign(d, { content: r.content, saved: r.content, sha256: r.sha256, status: 'ready' })
  else if (isNotTextError(r.error)) Object.assign(d, { content: '', saved: '', sha256: null, status: 'binary' })
  else Object.assign(d, { content: '', saved: '', sha256: null, status: 'empty', error: r.error })
}

// Asks whether unsaved changes may go; every editor asks the same.
export function askDiscard(): Promise<boolean> {
  return askConfirm({ title: 'Unsaved changes', message: 'Discard unsaved changes?', confirmLabel: 'Discard', danger: true })
}

// Unsaved changes are dropped only when the user says so.
export async function mayDiscard(d: EditorDoc): Promise<boolean> {
  if (!isDirty(d)) return true
  return askDiscard()
}

// Shows a project file in the workspace's editor pane (which takes the focused pane when there
// is none yet); a file already open there is kept as it is.
export async function openInEditor(projectId: string, path: string): Promise<boolean> {
  const ws = useWorkspaceStore()
  ws.openEditorPane()
  const d = editorDoc(ws.focusedPaneId)
  if (d.projectId === projectId && d.path === path && d.status !== 'empty') return true
  if (!(await mayDiscard(d))) return false
  await openFile(d, projectId, path)
  return true
}

// Saves based on the sha256 it was read with (or, to overwrite after a conflict, the node's).
export async function saveFile(d: EditorDoc, overwrite = false): Promise<boolean> {
  if (!d.projectId || !d.path || d.status !== 'ready') return false
  const base = overwrite && d.conflictWith ? d.conflictWith : d.sha256
  const content = d.content
  d.status = 'saving'
  d.error = null
  const r = await writeProjectText(d.projectId, d.path, content, base)
  d.status = 'ready'
  if (r.ok) {
    Object.assign(d, { saved: content, sha256: r.sha256, conflictWith: null })
    return true
  }
  if (r.conflictWith !== undefined) Object.assign(d, { conflictWith: r.conflictWith, error: CONFLICT_TEXT })
  else d.error = r.error ?? 'the file could not be written'
  return false
}

export const CHANGE_QUIET_MS = 250
const watchers = new Map<string, number>()

// Follows changes of a project's files: the project is watched once however many views ask;
// a burst of changes calls back once, 250 ms after the last. Returns the stop function.
export function watchProjectFiles(projectId: string, onChange: () => void): () => void {
  const bridge = useBridge()
  const count = watchers.get(projectId) ?? 0
  watchers.set(projectId, count + 1)
  if (count === 0) {
    bridge.invoke('watch_project_files', { projectId }).catch(() => {
      // Not watched after all: the next view asks again.
      watchers.delete(projectId)
    })
  }
  let timer: ReturnType<typeof setTimeout> | null = null
  const off = bridge.listen('zuvo:project-files-changed', (payload) => {
    if ((payload as { project_id?: unknown } | null)?.project_id !== projectId) return
    if (timer) clearTimeout(timer)
    timer = setTimeout(() => {
      timer = null
      onChange()
    }, CHANGE_QUIET_MS)
  })
  let stopped = false
  return () => {
    if (stopped) return
    stopped = true
    off()
    if (timer) clearTimeout(timer)
    const left = (watchers.get(projectId) ?? 1) - 1
    if (left > 0) watchers.set(projectId, left)
    else if (watchers.delete(projectId)) bridge.invoke('unwatch_project_files', { projectId }).catch(() => {})
  }
}
