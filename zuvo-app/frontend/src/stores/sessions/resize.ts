// Resizes of a session's terminal: each request waits for its own result (by request id) or
// its deadline; the boundary the daemon marks in the stream tells the screen the new size.
import { useBridge } from '../../bridge'
import { resizeFailure } from '../../lib/terminal/resize'
import type { SessionStream } from '../../lib/terminal/stream'
import { errorText } from '../../lib/storage'
import { num, str, type FindSession, type ScreenSink, type SessionInfo } from './types'

export const RESIZE_TIMEOUT_MS = 12000

interface PendingResize {
  sessionId: string
  timer: ReturnType<typeof setTimeout>
  resolve: () => void
  reject: (e: Error) => void
}

export interface ResizeHooks {
  find: FindSession
  upsert(s: SessionInfo): void
  stream(id: string): SessionStream
  screens: ReadonlyMap<string, ScreenSink>
}

export function createResize(hooks: ResizeHooks) {
  const pending = new Map<string, PendingResize>()

  function resizePty(id: string, rows: number, cols: number): Promise<void> {
    const requestId = crypto.randomUUID()
    const done = new Promise<void>((resolve, reject) => {
      const timer = setTimeout(() => {
        pending.delete(requestId)
        reject(new Error(`PTY resize acknowledgement timed out for ${requestId}`))
      }, RESIZE_TIMEOUT_MS)
      pending.set(requestId, { sessionId: id, timer, resolve, reject })
    })
    useBridge()
      .invoke('resize_pty', { sessionId: id, requestId, rows, cols })
      .catch((e: unknown) => {
        const r = pending.get(requestId)
        if (!r) return
        clearTimeout(r.timer)
        pending.delete(requestId)
        r.reject(new Error(errorText(e)))
      })
    return done
  }

  function onResult(p: Record<string, unknown>): void {
    const r = pending.get(str(p.request_id))
    if (!r) return
    clearTimeout(r.timer)
    pending.delete(str(p.request_id))
    const failure = resizeFailure(p.status, p.message)
    if (failure) r.reject(new Error(failure))
    else r.resolve()
  }

  function onBoundary(p: Record<string, unknown>): void {
    const id = str(p.session_id)
    const cols = num(p.cols)
    const rows = num(p.rows)
    const seq = num(p.seq) ?? 0
    const s = hooks.find(id)
    if (s && cols && rows) hooks.upsert({ ...s, pty_cols: cols, pty_rows: rows })
    hooks.stream(id).noteBoundary(seq)
    if (cols && rows) hooks.screens.get(id)?.boundary(cols, rows, seq)
  }

  // The session ended: its requests fail now rather than at their deadline.
  function cancelFor(id: string): void {
    for (const [rid, r] of pending) {
      if (r.sessionId !== id) continue
      clearTimeout(r.timer)
      pending.delete(rid)
      r.reject(new Error('PTY resize cancelled because the session ended'))
    }
  }

  function clear(): void {
    for (const [rid, r] of pending) {
      clearTimeout(r.timer)
      r.reject(new Error('PTY resize cancelled by disconnect'))
      pending.delete(rid)
    }
  }

  return { resizePty, onResult, onBoundary, cancelFor, clear }
}
