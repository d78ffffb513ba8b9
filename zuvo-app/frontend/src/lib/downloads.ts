// Progress of file downloads to this computer ("zuvo:fs-download-progress" {path, received,
// total}), by source path; listened to from the first download on.
import { reactive } from 'vue'
import { listenOnFirstUse } from './ownEvents'

export const DOWNLOAD_PROGRESS_EVENT = 'zuvo:fs-download-progress'

export const downloadProgress = reactive(new Map<string, { received: number; total: number }>())

export function watchDownloads(): string | null {
  return listenOnFirstUse([DOWNLOAD_PROGRESS_EVENT], (_e, payload) => {
    const p = (payload ?? {}) as Record<string, unknown>
    if (typeof p.path !== 'string' || typeof p.received !== 'number' || typeof p.total !== 'number') return
    downloadProgress.set(p.path, { received: p.received, total: p.total })
  })
}

export function downloadPercent(path: string): number | null {
  const p = downloadProgress.get(path)
  return p && p.total > 0 ? Math.min(100, Math.round((p.received / p.total) * 100)) : null
}
