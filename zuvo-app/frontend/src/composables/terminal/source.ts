// Connects a terminal screen to its session in the sessions store.
import { useCommandUsageStore } from '../../stores/commandUsage'
import { useSessionsStore } from '../../stores/sessions'
import { useToastsStore } from '../../stores/toasts'
import { isTouchDevice } from '../../lib/device'
import { screens, type ScreenSource, type TerminalScreen } from './screen'

export function screenSource(sessionId: string): ScreenSource {
  const store = useSessionsStore()
  const usage = useCommandUsageStore()
  const session = () => store.find(sessionId)
  return {
    sessionId,
    touch: isTouchDevice(),
    publishedSize: () => {
      const s = session()
      return s?.pty_cols && s?.pty_rows ? { cols: s.pty_cols, rows: s.pty_rows } : null
    },
    bufferText: () => store.stream(sessionId).buffer.text(),
    live: () => store.stream(sessionId).live,
    lastAppliedSeq: () => store.stream(sessionId).lastAppliedSeq,
    noteCached: (seq, paging) => {
      store.stream(sessionId).noteCached(seq)
      if (paging) store.historyPaging.set(sessionId, paging)
    },
    paging: () => store.historyPaging.get(sessionId) ?? null,
    historyRttMs: () => store.historyRttMs,
    fetchHistory: (force) => void store.getSessionHistory(sessionId, { force }).catch(() => {}),
    loadOlder: () => store.loadOlderHistory(sessionId),
    resize: (size) => store.resizePty(sessionId, size.rows, size.cols),
    sendInput: (data) => {
      const screen = screens.get(sessionId)
      void store.sendPtyInput(sessionId, data)
      usage.trackTerminalInput(sessionId, session()?.project_id ?? null, data, screen ? () => screenLine(screen) : null)
    },
    owns: () => store.isOwned(session()),
    pause: () => void store.unsubscribeOutput(sessionId).catch(() => {}),
    resume: () => void store.resumeOutput(sessionId).catch((e: unknown) => useToastsStore().show({ kind: 'error', text: `Output stopped: ${String(e)}` })),
    register: (sink) => store.setScreen(sessionId, sink),
  }
}

// Opens a session's screen ahead of its view, parked until a panel takes it (and disposed like
// any parked screen when none does), so that the emulator is built, and the history written,
// while the history travels rather than after it.
export function openScreenAhead(sessionId: string): void {
  if (screens.get(sessionId)) return
  screens.open(screenSource(sessionId)).detach()
}

// The cursor line and up to 16 wrapped lines above it, and whether a full-screen program runs.
export function screenLine(screen: TerminalScreen): { alternate: boolean; lines: string[] } {
  const buf = screen.term.buffer.active
  const y = buf.baseY + buf.cursorY
  const lines: string[] = []
  for (let row = y, n = 0; row >= 0 && n <= 16; row--, n++) {
    const line = buf.getLine(row)
    if (!line) break
    lines.unshift(line.translateToString(true))
    if (!line.isWrapped) break
  }
  return { alternate: buf.type === 'alternate', lines }
}
