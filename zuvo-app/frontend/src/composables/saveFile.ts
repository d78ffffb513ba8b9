// Saves text the page made as a file on this computer: a download link to a blob of it, which
// the app saves in the download folder and reports with "zuvo:download-finished" {path} or
// "zuvo:download-failed" {error}. The blob stays readable until the download ends.
import { useToastsStore } from '../stores/toasts'
import { listenOnFirstUse } from '../lib/ownEvents'

export const DOWNLOAD_FINISHED_EVENT = 'zuvo:download-finished'
export const DOWNLOAD_FAILED_EVENT = 'zuvo:download-failed'
// A download that never reports still lets its blob go.
export const BLOB_KEEP_MS = 60000

const pending = new Set<string>()

function releaseAll(): void {
  for (const url of pending) URL.revokeObjectURL(url)
  pending.clear()
}

function onDownload(event: string, payload: unknown): void {
  const p = (payload ?? {}) as { path?: unknown; error?: unknown }
  const toasts = useToastsStore()
  if (event === DOWNLOAD_FINISHED_EVENT) toasts.show({ kind: 'success', text: `Saved to ${typeof p.path === 'string' ? p.path : 'the download folder'}` })
  else toasts.show({ kind: 'error', text: `Could not save the file: ${typeof p.error === 'string' ? p.error : 'unknown error'}` })
  releaseAll()
}

export function saveTextFile(name: string, text: string): void {
  listenOnFirstUse([DOWNLOAD_FINISHED_EVENT, DOWNLOAD_FAILED_EVENT], onDownload)
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain' }))
  pending.add(url)
  setTimeout(() => {
    if (pending.delete(url)) URL.revokeObjectURL(url)
  }, BLOB_KEEP_MS)
  const a = document.createElement('a')
  a.href = url
  a.download = name
  a.click()
}
