// Scrollback is the bulk of a screen's memory: every row keeps 12 bytes per cell and about 800
// bytes of its own (measured in WebKitGTK: 20 bare xterm.js screens of 36 columns grew by 1.0
// to 1.3 KB per row written). The screens share one budget, so that many screens shown at
// once stay bounded (older rows are paged from the daemon on scrolling up); a screen alone
// keeps its full scrollback.

export const SCROLLBACK_BUDGET_BYTES = 32 * 1024 * 1024
export const MIN_SCROLLBACK_ROWS = 1000
export const CELL_BYTES = 12
export const ROW_BYTES = 800

// The scrollback rows of one of `screens` screens that is `cols` wide, at most `max`.
export function scrollbackRows(screens: number, cols: number, max: number): number {
  const rows = Math.floor(SCROLLBACK_BUDGET_BYTES / Math.max(1, screens) / (Math.max(1, cols) * CELL_BYTES + ROW_BYTES))
  return Math.min(max, Math.max(MIN_SCROLLBACK_ROWS, rows))
}
