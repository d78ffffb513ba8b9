// Terminal screens: one xterm.js emulator per shown session, kept in a registry by session id.
// A screen is fed from the sessions store (output in batches per animation frame, history
// snapshots through a replace window, resize boundaries at their point of the stream), sits in a
// slot while shown and is parked off-screen, then disposed, when not.
import { FitAddon } from '@xterm/addon-fit'
import { SearchAddon } from '@xterm/addon-search'
import { SerializeAddon } from '@xterm/addon-serialize'
import { Unicode11Addon } from '@xterm/addon-unicode11'
import { Terminal } from '@xterm/xterm'
import type { ScreenSink } from '../../stores/sessions'
import { ScreenCache, indexedDbBackend } from '../../lib/terminal/cache'
import { pasteText, terminalKey } from '../../lib/terminal/keys'
import { linksAtRow, type LinkRow, type PreviewKind } from '../../lib/terminal/links'
import { parseOsc52 } from '../../lib/terminal/osc52'
import { FONT_FAMILY, cssVar, terminalFontSize } from '../../lib/terminal/font'
import { readText } from '../../lib/storage'
import { startRenderer } from '../../lib/terminal/renderer'
import { ResizeNegotiator, type Size } from '../../lib/terminal/resize'
import { scrollbackRows } from '../../lib/terminal/scrollback'
import { splitTail } from '../../lib/terminal/snapshot'
import { mirrorRefusedStyles } from '../../lib/terminal/styles'
import { BatchedWriter, paintHold, type PaintHoldTarget } from '../../lib/terminal/writer'
import { READ_ONLY_TEXT, setScreenRefusals } from '../../lib/terminal/refusals'

export { READ_ONLY_TEXT }
export const CLAIMING_TEXT = 'Terminal is still claiming this session - try again in a moment'
// Keys refused less than this apart are one burst: it gets one notice.
export const REFUSED_BURST_MS = 2000
export const DETACHED_DISPOSE_MS = 90000
export const TOUCH_DETACHED_DISPOSE_MS = 15000
export const SIZE_POLL_MS = 2000
// How long after a screen opens or goes the others' scrollback follows the new share.
export const SHARE_DELAY_MS = 250
// Rows of scrollback a cached screen keeps: enough to show at once on the next opening, before
// the history (which brings the rest) arrives. Serialising the whole scrollback of every screen
// after each history replay made most of the page's garbage.
export const CACHE_SCROLLBACK_ROWS = 1000
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v))

// The emulator's colours from the theme's properties, with the mode's fallbacks.
export function theme() {
  const dark = typeof document === 'undefined' || document.documentElement.classList.contains('dark')
  const optional = (name: string) => cssVar(name, '') || undefined
  const named = {
    black: optional('--terminal-black'), brightBlack: optional('--terminal-bright-black'),
    white: optional('--terminal-white'), brightWhite: optional('--terminal-bright-white'),
  }
  const fixed = dark
    ? { red: '#f2777a', green: '#99cc99', yellow: '#ffcc66', blue: '#6699cc', magenta: '#cc99cc', cyan: '#66cccc',
        brightRed: '#f2777a', brightGreen: '#99cc99', brightYellow: '#ffcc66', brightBlue: '#6699cc', brightMagenta: '#cc99cc', brightCyan: '#66cccc' }
    : { red: '#c0392b', green: '#27ae60', yellow: '#d35400', blue: '#2980b9', magenta: '#8e44ad', cyan: '#16a085',
        brightRed: '#e74c3c', brightGreen: '#2ecc71', brightYellow: '#e67e22', brightBlue: '#3498db', brightMagenta: '#9b59b6', brightCyan: '#1abc9c' }
  return {
    background: cssVar('--terminal-bg', dark ? '#1a1b1e' : '#f8f9fa'),
    foreground: cssVar('--terminal-fg', dark ? '#e0e0e0' : '#212121'),
    cursor: cssVar('--terminal-cursor', dark ? '#c0c0c0' : '#424242'),
    selectionBackground: cssVar('--terminal-selection-bg', 'rgba(100,130,200,0.3)'),
    ...Object.fromEntries(Object.entries(named).filter(([, v]) => v)),
    ...fixed,
  }
}

// "zuvo-terminal-padding": pixels around the emulator, 0..32, 8 by default.
export function terminalPadding(text: string | null = readText('zuvo-terminal-padding')): number {
  const n = text === null || text.trim() === '' ? NaN : Number(text)
  return Number.isFinite(n) ? Math.min(32, Math.max(0, Math.round(n))) : 8
}

// What a screen needs of its session (given by the sessions store).
export interface ScreenSource {
  sessionId: string
  touch: boolean
  // The session's published size, when known.
  publishedSize(): Size | null
  bufferText(): string
  live(): boolean
  lastAppliedSeq(): number
  noteCached(seq: number, paging: { generation: number; startRow: number; totalRows: number } | null): void
  paging(): { generation: number; startRow: number; totalRows: number } | null
  historyRttMs(): number
  fetchHistory(force: boolean): void
  loadOlder(): boolean
  resize(size: Size): Promise<void>
  sendInput(data: string): void
  // This client holds the session's claim now.
  owns(): boolean
  // Output back-pressure: stop and restart the flow from the daemon.
  pause(): void
  resume(): void
  register(sink: ScreenSink | null): void
}

const sharedCache = new ScreenCache(indexedDbBackend)

// What the panel does with a file link under the pointer.
export interface LinkHandler {
  hover(path: string, kind: PreviewKind, at: { x: number; y: number }): void
  leave(): void
  activate(path: string, kind: PreviewKind, at: { x: number; y: number }): void
}

// The text of one buffer row and, per character, the column (1-based) it is drawn in, so that
// wide characters do not shift link ranges. Cells never written at the row's end are left out:
// a wide character that did not fit in the last column leaves one before the wrap.
export function rowText(term: Terminal, row: number): LinkRow | null {
  const line = row >= 0 ? term.buffer.active.getLine(row) : undefined
  if (!line) return null
  let text = ''
  const columns: number[] = []
  let written = { text: 0, columns: 0 }
  for (let x = 0; x < line.length; x++) {
    const cell = line.getCell(x)
    if (!cell || cell.getWidth() === 0) continue
    const chars = cell.getChars() || ' '
    for (let k = 0; k < chars.length; k++) columns.push(x + 1)
    text += chars
    if (cell.getChars()) written = { text: text.length, columns: columns.length }
  }
  return { text: text.slice(0, written.text), columns: columns.slice(0, written.columns), wrapped: line.isWrapped }
}

export const WHEEL_PAGE_PX = 48

const lineCount = (text: string): number => {
  let n = 0
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) n++
  return n
}

export class TerminalScreen {
  readonly term: Terminal
  readonly fit = new FitAddon()
  readonly search = new SearchAddon()
  readonly serializer = new SerializeAddon()
  readonly wrapper: HTMLDivElement
  readonly writer: BatchedWriter
  readonly negotiator: ResizeNegotiator
  slot: HTMLElement | null = null
  contentWritten = false
  following = true
  private replacing = false
  private deferredInput: string[] = []
  private lastHistory: { seq: number; cols: number } | null = null
  // The older part of the content last written whole, held back until the view reaches the top
  // of what is shown (empty: the screen holds everything).
  private older = ''
  // The rest of the newest part, written above the screen's own rows just after the first frame
  // (see writeWhole); `whole` counts writeWhole calls, so that a stale fill does nothing.
  private filling = ''
  private whole = 0
  // Output or a size change reached the stream since writeWhole wrote the screen's rows.
  private streamMoved = false
  // How many screens share the scrollback budget (set by the registry); a screen that took
  // older pages keeps the scrollback they needed.
  private sharing = 1
  private paged = false
  private cacheSeq = 0
  private timers = new Set<ReturnType<typeof setTimeout>>()
  private poll: ReturnType<typeof setInterval> | null = null
  private observer: ResizeObserver | null = null
  private disposeTimer: ReturnType<typeof setTimeout> | null = null
  private publishedTimer: ReturnType<typeof setTimeout> | null = null
  private disposers: Array<() => void> = []
  disposed = false
  linkHandler: LinkHandler | null = null
  // Called after each scroll of the view.
  onScroll: (() => void) | null = null
  // Called after the program replaced the clipboard's text.
  onClipboardWritten: (() => void) | null = null
  // Saves transferred files and types their paths; false when the transfer held none.
  onFiles: ((transfer: { files: FileList; uriList: string }) => Promise<boolean>) | null = null
  private wheelAccumulated = 0

  constructor(
    readonly source: ScreenSource,
    private readonly parking: HTMLElement,
    private readonly onDisposed: (s: TerminalScreen) => void,
    // The screens that share the scrollback budget, this one included.
    sharing = 1,
    private readonly cache: ScreenCache = sharedCache,
  ) {
    const size = source.publishedSize() ?? { cols: 80, rows: 24 }
    this.sharing = sharing
    this.term = new Terminal({
      cols: size.cols, rows: size.rows, cursorBlink: true, fontFamily: cssVar('--terminal-font-family', FONT_FAMILY),
      fontSize: terminalFontSize(source.touch), lineHeight: 1.2, theme: theme(),
      scrollback: scrollbackRows(sharing, size.cols, source.touch ? 2000 : 10000), allowProposedApi: true,
    })
    this.term.loadAddon(this.fit)
    this.term.loadAddon(this.search)
    this.term.loadAddon(this.serializer)
    this.term.loadAddon(new Unicode11Addon())
    this.term.unicode.activeVersion = '11'
    this.wrapper = document.createElement('div')
    this.wrapper.className = 'terminal-wrapper'
    // The fit add-on measures the emulator's parent: it has to take the slot's whole size, or
    // the rows never follow the pane's height.
    this.wrapper.style.cssText = 'width:100%;height:100%;'
    this.parking.appendChild(this.wrapper)
    this.term.open(this.wrapper)
    this.padElement()
    // The renderer in use shows as data-renderer="webgl" or "dom" on the wrapper.
    const renderer = startRenderer(this.term, (kind) => (this.wrapper.dataset.renderer = kind), () => !this.disposed)
    this.disposers.push(() => renderer.dispose())
    const screenElement = this.wrapper.querySelector('.xterm-screen')
    if (screenElement) this.disposers.push(mirrorRefusedStyles(screenElement))
    this.writer = new BatchedWriter(
      { write: (data, done) => this.term.write(data, done) },
      {
        requestFrame: (fn) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(fn) : setTimeout(fn, 16)),
        onPause: () => source.pause(),
        onResume: () => source.resume(),
        ...paintHold(this.term as unknown as PaintHoldTarget),
        nextTask: (fn) => this.nextTask(fn),
      },
    )
    this.negotiator = new ResizeNegotiator((s) => source.resize(s))
    this.negotiator.applied(size)
    this.disposers.push(
      this.term.onScroll(() => this.onScrolled()).dispose,
      this.term.onData((data) => this.input(data)).dispose,
    )
    this.term.attachCustomKeyEventHandler((e) => {
      if (e.type !== 'keydown') return true
      const outcome = terminalKey(e, this.term.hasSelection())
      if (outcome.kind === 'emulator') return true
      if (outcome.kind === 'send') {
        e.preventDefault()
        this.input(outcome.data)
      } else if (outcome.kind === 'clipboard') {
        // Control+V is left to the page's paste event (which also carries files); Alt+V and
        // copying go through the clipboard interface.
        if (e.ctrlKey && !e.altKey && e.key.toLowerCase() === 'v') return false
        e.preventDefault()
        void this.clipboard(e.key.toLowerCase() === 'c')
      }
      return false
    })
    // Pasted and dropped content: files are handed to the panel, text is typed as a paste.
    const onPaste = (e: ClipboardEvent) => {
      const data = e.clipboardData
      if (!data) return
      e.preventDefault()
      e.stopPropagation()
      const text = data.getData('text/plain')
      void this.transfer({ files: data.files, uriList: data.getData('text/uri-list') }).then((handled) => {
        if (!handled && text) this.input(pasteText(text))
      })
    }
    const onDragOver = (e: DragEvent) => e.preventDefault()
    const onDrop = (e: DragEvent) => {
      e.preventDefault()
      if (e.dataTransfer) void this.transfer({ files: e.dataTransfer.files, uriList: e.dataTransfer.getData('text/uri-list') })
    }
    this.wrapper.addEventListener('paste', onPaste, true)
    this.wrapper.addEventListener('dragover', onDragOver)
    this.wrapper.addEventListener('drop', onDrop)
    this.disposers.push(() => {
      this.wrapper.removeEventListener('paste', onPaste, true)
      this.wrapper.removeEventListener('dragover', onDragOver)
      this.wrapper.removeEventListener('drop', onDrop)
    })
    // Clipboard writes from the program (never reads), honoured only while this client types.
    const osc52 = this.term.parser.registerOscHandler(52, (data) => {
      const outcome = parseOsc52(data)
      if (outcome.kind === 'write' && this.inputEnabled && typeof navigator !== 'undefined' && navigator.clipboard) {
        navigator.clipboard.writeText(outcome.text).then(() => this.onClipboardWritten?.(), () => {})
      }
      return true
    })
    const linkProvider = this.term.registerLinkProvider({
      provideLinks: (y, callback) => {
        const links = linksAtRow(y, (r) => rowText(this.term, r - 1)).map((m) => ({
          range: { start: m.start, end: m.end },
          text: m.path,
          decorations: { underline: true, pointerCursor: true },
          activate: (e: MouseEvent) => this.linkHandler?.activate(m.path, m.kind, { x: e.clientX, y: e.clientY }),
          hover: (e: MouseEvent) => this.linkHandler?.hover(m.path, m.kind, { x: e.clientX, y: e.clientY }),
          leave: () => this.linkHandler?.leave(),
        }))
        callback(links.length ? links : undefined)
      },
    })
    this.disposers.push(() => osc52.dispose(), () => linkProvider.dispose())
    // Full-screen programs without mouse reporting page with the wheel.
    this.term.attachCustomWheelEventHandler((e) => {
      if (this.term.buffer.active.type !== 'alternate' || this.term.modes.mouseTrackingMode !== 'none') return true
      this.wheelAccumulated += e.deltaY
      while (Math.abs(this.wheelAccumulated) >= WHEEL_PAGE_PX) {
        const down = this.wheelAccumulated > 0
        this.wheelAccumulated -= down ? WHEEL_PAGE_PX : -WHEEL_PAGE_PX
        this.input(down ? '\x1b[6~' : '\x1b[5~')
      }
      e.preventDefault()
      return false
    })
    source.register(this.sink())
    void this.initialContent()
  }

  private later(ms: number, fn: () => void): void {
    const t = setTimeout(() => {
      this.timers.delete(t)
      if (!this.disposed) fn()
    }, ms)
    this.timers.add(t)
  }

  // A task of its own without a timer's delay (a message to itself), in order; nothing runs
  // once the screen is gone.
  private tasks: Array<() => void> = []
  private channel: MessageChannel | null = null
  private nextTask(fn: () => void): void {
    if (typeof MessageChannel !== 'function') return this.later(0, fn)
    if (!this.channel) {
      const channel = (this.channel = new MessageChannel())
      channel.port1.onmessage = () => {
        const task = this.tasks.shift()
        if (task && !this.disposed) task()
      }
      this.disposers.push(() => channel.port1.close())
    }
    this.tasks.push(fn)
    this.channel.port2.postMessage(0)
  }

  private rtt(): number {
    return this.source.historyRttMs()
  }

  private atBottom(): boolean {
    const b = this.term.buffer.active
    return b.viewportY >= b.baseY
  }

  private onScrolled(): void {
    const following = this.atBottom()
    // Output scrolling a screen that follows it (once a line during a flood) changes nothing
    // here or in the panel.
    if (following && this.following && this.term.buffer.active.viewportY > this.term.rows) return
    this.following = following
    if (this.term.buffer.active.viewportY <= this.term.rows) {
      // What was held back comes first (once the user scrolled: output that fills a short
      // screen scrolls it too); then the daemon's older pages.
      if (!this.older && !this.filling) this.source.loadOlder()
      else if (!this.following) this.showHeldBack()
    }
    this.onScroll?.()
  }

  // Writes content that replaces the screen's: its newest part now, the rest held back. Of the
  // newest part only the rows the screen shows are parsed before the first frame (the emulator's
  // parse costs per line); the rest of it goes above them right after that frame.
  private writeWhole(text: string): void {
    const { older, newest } = splitTail(text)
    const { older: rest, newest: first } = splitTail(newest, this.term.rows)
    this.older = older
    this.filling = rest
    this.streamMoved = false
    const whole = ++this.whole
    this.parseNextWriteAtOnce()
    this.writer.writeNow(first)
    if (!rest) {
      if (older) this.writer.mark(() => this.showHeldBackIfShort())
      return
    }
    this.afterFrame(() => {
      if (whole === this.whole) this.writer.mark(() => this.fill(whole, first))
    })
  }

  // A newest part too short to scroll cannot reach the top by scrolling: all of it shows.
  private showHeldBackIfShort(): void {
    if (this.older && this.term.buffer.active.baseY <= this.term.rows) this.showHeldBack()
  }

  private afterFrame(fn: () => void): void {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => this.later(0, fn))
    else this.later(16, fn)
  }

  // Puts the rest of the newest part above the rows written first, at once (no frame shows the
  // screen empty). When only those rows reached the emulator, they are written again after the
  // rest: the emulator gets the very text it would have got in one write; otherwise (output or a
  // resize came since) the screen's content is serialised instead.
  private fill(whole: number, first: string): void {
    if (whole !== this.whole || !this.filling || this.disposed) return
    const rest = this.filling
    this.filling = ''
    const b = this.term.buffer.active
    const fromBottom = b.length - b.viewportY
    const follow = this.following
    const current = this.streamMoved ? this.serializer.serialize() : first
    this.term.reset()
    this.parseNextWriteAtOnce()
    this.writer.writeAhead(rest + current, () => {
      if (this.disposed) return
      if (!follow) this.term.scrollToLine(Math.max(0, this.term.buffer.active.length - fromBottom))
      this.showHeldBackIfShort()
    })
  }

  // xterm.js parses a write at once, rather than in a later task, right after user input (its
  // own path for typing latency). Content that replaces the screen takes the same path: written
  // while the screen is being built, it is parsed before the first frame, which then shows it
  // instead of an empty screen. Without the hook (another xterm.js) it is parsed a task later.
  private parseNextWriteAtOnce(): void {
    const core = (this.term as unknown as { _core?: { _writeBuffer?: { handleUserInput?: () => void } } })._core
    core?._writeBuffer?.handleUserInput?.()
  }

  // Puts `above` (complete lines) above everything the screen holds, at the stream's current
  // point: once all written so far is parsed, the screen is rebuilt as `above` followed by its
  // serialised content, ahead of output that came since; the view keeps its rows in sight.
  private rebuildWith(above: string): void {
    this.following = false
    this.writer.mark(() => {
      if (this.disposed) return
      const b = this.term.buffer.active
      const fromBottom = b.length - b.viewportY
      const current = this.serializer.serialize()
      this.term.reset()
      this.writer.writeNext(above + current, () => this.term.scrollToLine(Math.max(0, this.term.buffer.active.length - fromBottom)))
    })
  }

  // Shows what was held back above the screen's content (the view reached the top, or a search
  // needs it). The scrollback stays as it is: written whole, the content would have met the
  // same bound.
  showHeldBack(): void {
    if (!this.older && !this.filling) return
    const older = this.older + this.filling
    this.older = ''
    this.filling = ''
    this.rebuildWith(older)
  }

  // Where the view stands: its bottom row and the rows in all, counting history above the
  // screen's oldest row when the daemon pages it.
  position(): { bottom: number; total: number } {
    const b = this.term.buffer.active
    const start = this.source.paging()?.startRow ?? 0
    const held = b.length
    return { bottom: start + b.viewportY + this.term.rows, total: Math.max(this.source.paging()?.totalRows ?? 0, start + held) }
  }

  // First content: a live buffer, else a cached screen of the same width that is not behind
  // what the buffer holds, else what the buffer holds; history is fetched unless live.
  private async initialContent(): Promise<void> {
    const live = this.source.live()
    const text = this.source.bufferText()
    if (live && text) return this.writeFirst(text)
    // The history is asked for at once, while the cache is read (a history that arrives first
    // is written, and the cached screen is then not needed).
    if (!live) this.source.fetchHistory(false)
    const cached = await this.cache.get(this.source.sessionId)
    if (this.disposed || this.contentWritten) return
    const cols = this.source.publishedSize()?.cols ?? this.term.cols
    if (cached && cached.cols === cols && cached.last_seq >= this.source.lastAppliedSeq()) {
      this.writeFirst(cached.snapshot)
      this.source.noteCached(cached.last_seq, cached.paging ?? null)
      if (live) this.source.fetchHistory(false)
      return
    }
    if (text) this.writeFirst(text)
    else {
      // Nothing yet: output collects in the buffer and is written when the history arrives or
      // after a short wait.
      const rtt = this.rtt()
      this.later(rtt > 0 ? clamp(1.8 * rtt, 400, 3000) : 800, () => {
        if (!this.contentWritten) this.writeFirst(this.source.bufferText())
      })
    }
  }

  private writeFirst(text: string): void {
    this.contentWritten = true
    let shown = text
    if (this.source.touch) {
      const lines = text.split('\n')
      if (lines.length > 1500) {
        shown = lines.slice(-1500).join('\n')
        if (this.source.live()) this.source.fetchHistory(false)
      }
    }
    this.writeWhole(shown)
  }

  private sink(): ScreenSink {
    return {
      // Output before the first content is already in the buffer that will be written.
      output: (data) => {
        if (this.contentWritten && !this.replacing) {
          this.streamMoved = true
          this.writer.write(data)
        }
      },
      history: ({ replaced, lastSeq }) => this.onHistory(replaced, lastSeq),
      boundary: (cols, rows) => {
        this.streamMoved = true
        this.writer.mark(() => this.applySize({ cols, rows }))
      },
      page: (lines) => this.prepend(lines),
      resync: () => {
        this.lastHistory = null
      },
      ended: () => this.dispose(),
    }
  }

  private onHistory(_replaced: boolean, lastSeq: number): void {
    const cols = this.term.cols
    if (this.lastHistory && this.lastHistory.seq === lastSeq && this.lastHistory.cols === cols && lastSeq > 0) return
    this.lastHistory = { seq: lastSeq, cols }
    this.cacheSeq = Math.max(this.cacheSeq, lastSeq)
    if (!this.contentWritten) {
      this.writeFirst(this.source.bufferText())
      this.scheduleCacheWrite()
      return
    }
    // Replace window: wait until the emulator parsed what it has, then rebuild from the buffer
    // (which holds everything that arrived meanwhile, in order).
    this.replacing = true
    this.writer.hold()
    const follow = this.following
    const rtt = this.rtt()
    let done = false
    const finish = () => {
      if (done || this.disposed) return
      done = true
      this.writer.discard()
      this.term.reset()
      this.replacing = false
      this.writeWhole(this.source.bufferText())
      this.writer.release()
      if (follow) this.writer.mark(() => this.term.scrollToBottom())
      this.releaseHeld()
      this.scheduleCacheWrite()
    }
    void this.writer.idle().then(finish)
    this.later(rtt > 0 ? clamp(3 * rtt, 800, 5000) : 1500, finish)
  }

  private scheduleCacheWrite(): void {
    this.later(1000, () => {
      if (this.replacing) return this.scheduleCacheWrite()
      const snapshot = this.serializer.serialize({ scrollback: CACHE_SCROLLBACK_ROWS })
      void this.cache.put({
        session_id: this.source.sessionId, last_seq: this.cacheSeq, snapshot, cached_at: Date.now(), cols: this.term.cols,
        ...(this.source.paging() ? { paging: this.source.paging()! } : {}),
      })
    })
  }

  // The screen's share of the scrollback budget, when `sharing` screens are kept.
  shareScrollback(sharing: number): void {
    this.sharing = sharing
    if (this.paged || this.disposed) return
    const rows = scrollbackRows(sharing, this.term.cols, this.source.touch ? 2000 : 10000)
    if (this.term.options.scrollback !== rows) this.term.options.scrollback = rows
  }

  // An older page from the daemon goes above everything, including what is still held back.
  private prepend(lines: string[]): void {
    this.paged = true
    const max = this.source.touch ? 20000 : 120000
    const older = this.older + this.filling
    this.older = ''
    this.filling = ''
    this.term.options.scrollback = Math.min((this.term.options.scrollback ?? 10000) + lines.length + lineCount(older), max)
    this.rebuildWith(lines.join('\r\n') + '\r\n' + older)
  }

  // The emulator changes size only where the daemon's stream says so.
  private applySize(size: Size): void {
    if (size.cols === this.term.cols && size.rows === this.term.rows) return
    const shrank = size.cols < this.term.cols || size.rows < this.term.rows
    const follow = this.following
    this.term.resize(size.cols, size.rows)
    this.shareScrollback(this.sharing)
    this.negotiator.applied(size)
    if (follow) this.term.scrollToBottom()
    if (shrank && this.contentWritten) this.later(350, () => this.source.fetchHistory(true))
    // A shown screen that owns the session fits its pane again when another size came in.
    this.propose(false)
  }

  // The published size changed: applied when no boundary brings it within 1.5 s.
  publishedChanged(): void {
    const size = this.source.publishedSize()
    if (!size) return
    if (this.publishedTimer) clearTimeout(this.publishedTimer)
    this.publishedTimer = setTimeout(() => {
      this.publishedTimer = null
      if (!this.disposed && !this.negotiator.inFlight) this.applySize(size)
    }, 1500)
  }

  // --- input ---
  inputEnabled = false
  inputPending = false
  onRefused: (message: string) => void = () => {}
  private refusedAt = -Infinity

  // Keys are held while a claim is pending (until it settles) and, when this client types,
  // while the screen is rebuilt (until it is); a read-only screen refuses them at once.
  input(data: string): void {
    if (this.inputPending) {
      this.deferredInput.push(data)
      return
    }
    if (!this.inputEnabled) {
      const now = Date.now()
      if (now - this.refusedAt >= REFUSED_BURST_MS) this.onRefused(READ_ONLY_TEXT)
      this.refusedAt = now
      return
    }
    if (this.replacing) {
      this.deferredInput.push(data)
      return
    }
    this.source.sendInput(data)
  }

  // Held keys go once nothing holds them any more, and only while this client holds the
  // session; when another client holds it they are dropped.
  private releaseHeld(): void {
    if (this.replacing || this.inputPending) return
    const held = this.deferredInput.splice(0).join('')
    if (held && this.inputEnabled && this.source.owns()) this.source.sendInput(held)
  }

  // Why typing on the user's behalf is refused now, or null when it may type.
  refusal(): string | null {
    if (this.inputPending) return CLAIMING_TEXT
    return this.inputEnabled ? null : READ_ONLY_TEXT
  }

  // Copy the selection, or paste the clipboard's text as typed input.
  async clipboard(copy: boolean): Promise<void> {
    try {
      if (copy) await navigator.clipboard.writeText(this.term.getSelection())
      else {
        const text = await navigator.clipboard.readText()
        if (text) this.input(pasteText(text))
      }
    } catch {
      this.onRefused('The clipboard is not available')
    }
  }

  private async transfer(t: { files: FileList; uriList: string }): Promise<boolean> {
    if (!this.onFiles || (!t.files.length && !t.uriList)) return false
    return this.onFiles(t)
  }

  // Case-insensitive search through the screen and its scrollback.
  find(query: string, backward: boolean): boolean {
    if (!query) return false
    // Held-back lines are searched from the next search on, once written.
    this.showHeldBack()
    const options = { caseSensitive: false }
    return backward ? this.search.findPrevious(query, options) : this.search.findNext(query, options)
  }

  endFind(): void {
    this.search.clearDecorations()
    this.term.clearSelection()
  }

  // A claim finished: held keys go when it succeeded (after a rebuild under way), else they are
  // dropped.
  claimSettled(owned: boolean): void {
    this.inputPending = false
    this.inputEnabled = owned
    this.releaseHeld()
  }

  // --- slot ---
  attach(slot: HTMLElement): void {
    if (this.disposeTimer) clearTimeout(this.disposeTimer)
    this.disposeTimer = null
    this.slot = slot
    slot.appendChild(this.wrapper)
    if (typeof ResizeObserver === 'function') {
      this.observer = new ResizeObserver(() => this.propose(false))
      this.observer.observe(slot)
    }
    this.poll = setInterval(() => this.propose(false), SIZE_POLL_MS)
    this.propose(false)
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => this.propose(false))
    this.later(120, () => this.propose(false))
    if (this.following) this.term.scrollToBottom()
  }

  detach(): void {
    this.observer?.disconnect()
    this.observer = null
    if (this.poll) clearInterval(this.poll)
    this.poll = null
    this.negotiator.flushForced()
    this.slot = null
    this.parking.appendChild(this.wrapper)
    this.disposeTimer = setTimeout(() => this.dispose(), this.source.touch ? TOUCH_DETACHED_DISPOSE_MS : DETACHED_DISPOSE_MS)
  }

  // After a reconnect: a screen still waiting for its first content asks for the history again.
  afterReconnect(): void {
    if (!this.contentWritten) this.source.fetchHistory(true)
  }

  // The page became visible again: refit, and return to the bottom when following.
  refresh(): void {
    this.propose(false)
    if (this.following) this.term.scrollToBottom()
  }

  // The owner's proposal: the size the slot fits, sent by the negotiator.
  propose(force: boolean): void {
    if (!this.slot || this.disposed) return
    const dims = this.fit.proposeDimensions()
    if (dims && dims.cols > 0 && dims.rows > 0) this.negotiator.propose({ cols: dims.cols, rows: dims.rows }, force)
  }

  // The padding around the rows, in the theme's background (the emulator's own sheet paints
  // its viewport black).
  private padElement(): void {
    const el = this.term.element
    if (!el) return
    const background = this.term.options.theme?.background ?? ''
    el.style.padding = `${terminalPadding()}px`
    el.style.backgroundColor = background
    const viewport = el.querySelector<HTMLElement>('.xterm-viewport')
    if (viewport) viewport.style.backgroundColor = background
  }

  // The theme or a display setting changed: new colours, font and padding, then a refit.
  applyDisplay(): void {
    if (this.disposed) return
    this.term.options.theme = theme()
    this.term.options.fontFamily = cssVar('--terminal-font-family', FONT_FAMILY)
    this.term.options.fontSize = terminalFontSize(this.source.touch)
    this.padElement()
    this.propose(false)
  }

  setOwner(owned: boolean): void {
    const was = this.negotiator.enabled
    this.negotiator.enabled = owned
    if (owned && !was) this.propose(true)
  }

  dispose(): void {
    if (this.disposed) return
    this.disposed = true
    this.timers.forEach((t) => clearTimeout(t))
    if (this.poll) clearInterval(this.poll)
    if (this.disposeTimer) clearTimeout(this.disposeTimer)
    if (this.publishedTimer) clearTimeout(this.publishedTimer)
    this.observer?.disconnect()
    this.negotiator.dispose()
    this.disposers.forEach((d) => d())
    this.source.register(null)
    this.term.dispose()
    this.wrapper.remove()
    this.onDisposed(this)
  }
}

// Screens by session id; parked screens live in an off-screen host.
export class ScreenRegistry {
  private screens = new Map<string, TerminalScreen>()
  private parking: HTMLElement | null = null
  private shareTimer: ReturnType<typeof setTimeout> | null = null

  private host(): HTMLElement {
    if (!this.parking) {
      this.parking = document.createElement('div')
      this.parking.setAttribute('aria-hidden', 'true')
      this.parking.style.cssText = 'position:fixed;left:-10000px;top:0;width:800px;height:600px;overflow:hidden;'
      document.body.appendChild(this.parking)
    }
    return this.parking
  }

  get(id: string): TerminalScreen | undefined {
    return this.screens.get(id)
  }

  open(source: ScreenSource): TerminalScreen {
    const known = this.screens.get(source.sessionId)
    if (known && !known.disposed) return known
    const screen = new TerminalScreen(source, this.host(), (s) => {
      if (this.screens.get(s.source.sessionId) === s) this.screens.delete(s.source.sessionId)
      this.shareSoon()
    }, this.screens.size + 1)
    this.screens.set(source.sessionId, screen)
    this.shareSoon()
    return screen
  }

  // Every kept screen, shown or parked, takes its part of the scrollback budget: the new one
  // from its start, the others a moment later. A new bound resizes an emulator's whole buffer,
  // work that does not belong between opening a screen and its first frame.
  private shareSoon(): void {
    if (this.shareTimer) return
    this.shareTimer = setTimeout(() => {
      this.shareTimer = null
      for (const s of this.screens.values()) s.shareScrollback(this.screens.size)
    }, SHARE_DELAY_MS)
  }

  // Screens of sessions that left the list go.
  prune(listed: Set<string>): void {
    for (const [id, s] of this.screens) if (!listed.has(id)) s.dispose()
  }

  // Every screen, shown or parked, takes the new display once per version (each shown panel
  // passes the same version on).
  private displayVersion = ''
  applyDisplay(version: string): void {
    if (version === this.displayVersion) return
    this.displayVersion = version
    for (const s of this.screens.values()) s.applyDisplay()
  }

  all(): TerminalScreen[] {
    return [...this.screens.values()]
  }
}

export const screens = new ScreenRegistry()
setScreenRefusals((id) => screens.get(id)?.refusal())
// The automation build lets its tests and benchmarks read the emulators (their buffers, where the
// WebGL renderer leaves no rows in the page to read).
if (__ZUVO_AUTOMATION__) (window as unknown as { __zuvoScreens: ScreenRegistry }).__zuvoScreens = screens
