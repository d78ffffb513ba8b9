// Files pasted or dropped on a terminal: each is saved next to the session on its node and the
// saved paths are typed into the terminal, quoted. Files copied on this host arrive as file
// URIs and are copied by the app instead of being read by the page.
import { useBridge } from '../../bridge'
import { errorText } from '../../lib/storage'
import { useToastsStore } from '../../stores/toasts'
import { typedPaths } from '../../lib/terminal/quote'

export const UPLOAD_MAX_BYTES = 10 * 1024 * 1024

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = ''
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
  return btoa(binary)
}

// Local paths of the "file:" URIs of a text/uri-list (comments and other schemes skipped).
export function hostPathsFromUriList(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l && !l.startsWith('#'))
    .flatMap((l) => {
      try {
        const url = new URL(l)
        return url.protocol === 'file:' && (url.hostname === '' || url.hostname === 'localhost') ? [decodeURIComponent(url.pathname)] : []
      } catch {
        return []
      }
    })
}

interface Uploadable {
  name: string
  size: number
  arrayBuffer(): Promise<ArrayBuffer>
}

// Saves each file (at most 10 MB) with a progress toast; returns the saved paths in order.
export async function uploadFiles(sessionId: string, files: Uploadable[]): Promise<string[]> {
  const toasts = useToastsStore()
  const paths: string[] = []
  for (const file of files) {
    if (file.size > UPLOAD_MAX_BYTES) {
      toasts.show({ kind: 'error', text: `${file.name}: exceeds 10 MB` })
      continue
    }
    const toast = toasts.show({ kind: 'info', text: `Uploading ${file.name}…`, duration: 60000 })
    try {
      const dataBase64 = bytesToBase64(new Uint8Array(await file.arrayBuffer()))
      const path = await useBridge().invoke('save_session_file', { sessionId, filename: file.name, dataBase64 })
      if (typeof path !== 'string' || !path) throw new Error('the daemon did not say where the file went')
      paths.push(path)
      toasts.show({ id: toast, kind: 'success', text: `Uploaded ${file.name}` })
    } catch (e) {
      toasts.show({ id: toast, kind: 'error', text: `Failed to upload ${file.name}: ${errorText(e)}` })
    }
  }
  return paths
}

// Copies files of this host next to the session; returns the saved paths in order.
export async function copyHostFiles(sessionId: string, hostPaths: string[]): Promise<string[]> {
  const toasts = useToastsStore()
  const paths: string[] = []
  for (const hostPath of hostPaths) {
    const name = hostPath.split('/').pop() || hostPath
    const toast = toasts.show({ kind: 'info', text: `Uploading ${name}…`, duration: 60000 })
    try {
      const path = await useBridge().invoke('save_session_host_file', { sessionId, hostPath })
      if (typeof path !== 'string' || !path) throw new Error('the daemon did not say where the file went')
      paths.push(path)
      toasts.show({ id: toast, kind: 'success', text: `Uploaded ${name}` })
    } catch (e) {
      toasts.show({ id: toast, kind: 'error', text: `Failed to upload ${name}: ${errorText(e)}` })
    }
  }
  return paths
}

// A paste or drop: files are uploaded, host file URIs copied; the saved paths are typed.
// Returns false when the transfer held no files (a plain text paste).
export async function transferFiles(
  sessionId: string,
  transfer: { files: ArrayLike<Uploadable>; uriList: string },
  type: (text: string) => void,
): Promise<boolean> {
  const files = Array.from(transfer.files)
  const hostPaths = files.length ? [] : hostPathsFromUriList(transfer.uriList)
  if (!files.length && !hostPaths.length) return false
  const paths = files.length ? await uploadFiles(sessionId, files) : await copyHostFiles(sessionId, hostPaths)
  if (paths.length) type(typedPaths(paths))
  return true
}
