// Size negotiation of one terminal screen. The owner proposes the size its slot fits; a
// proposal is sent after 120 ms of quiet (at once when forced), one at a time, and a proposal
// equal to the last sent size (or the size the daemon applied since) is dropped unless forced. A failed resize falls back to the last
// size the daemon applied.

export const RESIZE_QUIET_MS = 120

export interface Size {
  cols: number
  rows: number
}

export type SendResize = (size: Size) => Promise<void>

export class ResizeNegotiator {
  enabled = false
  lastSent: Size | null = null
  lastApplied: Size | null = null
  pending: (Size & { force: boolean }) | null = null
  inFlight = false
  private timer: ReturnType<typeof setTimeout> | null = null

  constructor(
    private readonly send: SendResize,
    private readonly onFailed: (error: unknown) => void = () => {},
  ) {}

  propose(size: Size, force = false): void {
    if (!this.enabled || size.cols < 1 || size.rows < 1) return
    this.pending = { ...size, force: force || (this.pending?.force ?? false) }
    if (this.timer) clearTimeout(this.timer)
    this.timer = null
    if (force) this.flush()
    else this.timer = setTimeout(() => this.flush(), RESIZE_QUIET_MS)
  }

  // Sends a waiting proposal now (on detach, or when ownership arrives).
  flushForced(): void {
    if (this.pending) this.pending.force = true
    if (this.timer) clearTimeout(this.timer)
    this.timer = null
    this.flush()
  }

  // The daemon's size at a resize boundary (or its published size). Outside a resize of ours
  // it is what the daemon has now, so a proposal equal to an older sent size is a change again.
  applied(size: Size): void {
    this.lastApplied = { ...size }
    if (!this.inFlight) this.lastSent = { ...size }
  }

  dispose(): void {
    if (this.timer) clearTimeout(this.timer)
    this.timer = null
    this.pending = null
  }

  private flush(): void {
    if (this.inFlight || !this.pending || !this.enabled) return
    const next = this.pending
    this.pending = null
    if (!next.force && this.lastSent && this.lastSent.cols === next.cols && this.lastSent.rows === next.rows) return
    const size = { cols: next.cols, rows: next.rows }
    this.lastSent = size
    this.inFlight = true
    this.send(size)
      .catch((error) => {
        this.lastSent = this.lastApplied ? { ...this.lastApplied } : null
        this.onFailed(error)
      })
      .finally(() => {
        this.inFlight = false
        this.flush()
      })
  }
}

// The outcome of a "zuvo:pty-resize-result": null on success, else the error text.
export function resizeFailure(status: unknown, message: unknown): string | null {
  if (status === 'applied' || status === 'unchanged') return null
  return typeof message === 'string' && message ? message : `PTY resize was ${String(status)}`
}

// The size a new session starts with: 90 % of the window width and 70 % of its height in cells
// of the terminal font (8.4 x 16.8 pixels when it cannot be measured), at least 2 each; a known
// slot's inner size is used instead.
export function estimateSize(
  view: { width: number; height: number },
  cell: { width: number; height: number } | null,
  slot?: { width: number; height: number } | null,
): Size {
  const w = cell && cell.width > 0 ? cell.width : 8.4
  const h = cell && cell.height > 0 ? cell.height : 16.8
  const cols = slot ? slot.width / w : (view.width * 0.9) / w
  const rows = slot ? slot.height / h : (view.height * 0.7) / h
  return { cols: Math.max(2, Math.floor(cols)), rows: Math.max(2, Math.floor(rows)) }
}
