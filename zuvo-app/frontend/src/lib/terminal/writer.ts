// Output reaches the emulator in batches of up to a frame's budget, in arrival order, one batch
// at a time: the next goes as soon as the emulator parsed the last (what arrives meanwhile joins
// it), or on the next animation frame when nothing waited. The
// characters queued here plus those the emulator has not yet parsed are watched: above the high
// mark the source is asked to pause, below the low mark to resume. The low mark leaves the
// emulator work for longer than the daemon takes to start sending again, so that it never idles.

export const HIGH_WATER = 4 * 1024 * 1024
export const LOW_WATER = 2 * 1024 * 1024
// Characters handed to the emulator per frame at most (the rest waits for the next frame).
export const FRAME_BUDGET = 1024 * 1024
// A batch reaches the emulator in writes of at most this many characters: the emulator parses
// each write whole and yields to the page's events between them (after about 12 ms of parsing),
// so a key pressed during a flood waits for one piece, not for the whole batch. Each yield costs
// the page a frame (about 13 ms here, drawn or not), so smaller pieces trade output for keys:
// measured under a 32 MiB flood against bare xterm.js fed 1 MiB a frame, 64 KiB pieces let a
// key through as fast as bare xterm.js but halved the output; 1 MiB keeps the output.
export const PIECE = 1024 * 1024

// `text` cut into pieces of at most `size` characters, never between the two halves of a
// surrogate pair; one empty piece for an empty text.
export function pieces(text: string, size: number): string[] {
  if (text.length <= size) return [text]
  const out: string[] = []
  for (let at = 0; at < text.length; ) {
    let end = Math.min(at + size, text.length)
    const last = text.charCodeAt(end - 1)
    if (end < text.length && last >= 0xd800 && last <= 0xdbff && end - 1 > at) end--
    out.push(text.slice(at, end))
    at = end
  }
  return out
}

export interface WriteTarget {
  write(data: string, done: () => void): void
}

export interface WriterHooks {
  requestFrame(fn: () => void): unknown
  onPause?(): void
  onResume?(): void
  // Around a batch written in several pieces: the screen is drawn once, after the last piece,
  // as when the batch was one write (so the pieces add no paints).
  holdPaint?(batch: string): void
  releasePaint?(): void
  // Runs `fn` soon in a task of its own. The next batch goes from there rather than from inside
  // the emulator's parse, which would chain it behind the emulator's nested timers (the page
  // delays those by 4 ms each); without it the next batch goes at once.
  nextTask?(fn: () => void): void
}

export class BatchedWriter {
  private queue: Array<string | (() => void)> = []
  private queued = 0
  private parsing = 0
  private scheduled = false
  private paused = false
  private held = false
  // Marks wait for their batch to be parsed; nothing after them goes to the emulator before.
  private marksPending = false
  // A batch of text is with the emulator: the next one waits until it is parsed.
  private inEmulator = false
  // Counts batches, so that a late hold does not reach a batch that followed.
  private batches = 0
  private idleWaiters: Array<() => void> = []
  // Characters per write to the emulator (a benchmark tries other sizes).
  pieceSize = PIECE

  constructor(
    private target: WriteTarget,
    private readonly hooks: WriterHooks,
  ) {}

  get backlog(): number {
    return this.queued + this.parsing
  }

  get isPaused(): boolean {
    return this.paused
  }

  write(data: string): void {
    if (!data) return
    this.queue.push(data)
    this.queued += data.length
    this.watch()
    this.schedule()
  }

  // Like write, but when nothing waits, is being parsed or is held, `data` goes to the
  // emulator at once rather than on the next frame (a screen's first content: one frame less
  // before it shows).
  writeNow(data: string): void {
    if (this.queue.length > 0 || this.parsing > 0 || this.scheduled || this.held || this.marksPending) return this.write(data)
    if (!data) return
    this.queue.push(data)
    this.queued += data.length
    this.watch()
    this.flush()
  }

  // Queues `data` (and `then`, a mark behind it) ahead of everything waiting. Called from a
  // mark, it lands right at the mark's point of the stream: after all that was parsed, before
  // what came after the mark.
  writeNext(data: string, then?: () => void): void {
    if (then) this.queue.unshift(then)
    if (data) this.queue.unshift(data)
    this.queued += data.length
    this.watch()
    this.schedule()
  }

  // Hands `data` to the emulator at once, ahead of everything queued. Called from a mark, it
  // is parsed right at the mark's point of the stream, in the same task when the emulator is
  // parsing the batch that carried the mark.
  writeAhead(data: string, then?: () => void): void {
    this.parsing += data.length
    this.watch()
    this.target.write(data, () => {
      this.parsing -= data.length
      then?.()
      this.watch()
      if (this.backlog === 0) this.idleWaiters.splice(0).forEach((fn) => fn())
    })
  }

  // Runs `fn` when everything written before it has been parsed (a resize at its point of the
  // stream).
  mark(fn: () => void): void {
    this.queue.push(fn)
    this.schedule()
  }

  // Holds the queue (a replace window): writes collect until release().
  hold(): void {
    this.held = true
  }

  release(): void {
    this.held = false
    this.schedule()
  }

  // Drops what waits in the queue (the screen is rebuilt from the buffer instead).
  discard(): void {
    this.queue = this.queue.filter((q) => typeof q === 'function')
    this.queued = 0
    this.watch()
  }

  // Resolves when everything queued so far has been parsed by the emulator.
  idle(): Promise<void> {
    if (this.backlog === 0) return Promise.resolve()
    return new Promise((resolve) => this.idleWaiters.push(resolve))
  }

  // Text waits for the batch with the emulator; a mark goes behind it at once.
  private waitsForEmulator(): boolean {
    return this.inEmulator && typeof this.queue[0] === 'string'
  }

  private schedule(): void {
    if (this.scheduled || this.held || this.marksPending || this.queue.length === 0 || this.waitsForEmulator()) return
    this.scheduled = true
    this.hooks.requestFrame(() => this.flush())
  }

  // `next`: the batch before was parsed just now, and its screen is drawn on the coming frame;
  // this batch's drawing is held only after that frame.
  private flush(next = false): void {
    this.scheduled = false
    if (this.held || this.waitsForEmulator()) return
    let batch = ''
    while (this.queue.length > 0 && typeof this.queue[0] === 'string' && batch.length < FRAME_BUDGET) batch += this.queue.shift()
    const marks: Array<() => void> = []
    while (this.queue.length > 0 && typeof this.queue[0] === 'function') marks.push(this.queue.shift() as () => void)
    // Marks alone run at once when the emulator has parsed everything; otherwise an empty write
    // brings them in behind what it still parses.
    if (!batch && this.parsing === 0) {
      marks.forEach((fn) => fn())
      this.schedule()
      return
    }
    this.queued -= batch.length
    this.parsing += batch.length
    if (marks.length) this.marksPending = true
    const parts = pieces(batch, this.pieceSize)
    const token = ++this.batches
    let left = parts.length
    if (batch) this.inEmulator = true
    if (left > 1 && !next) this.hooks.holdPaint?.(batch)
    else if (left > 1) this.hooks.requestFrame(() => this.batches === token && left > 0 && this.hooks.holdPaint?.(batch))
    for (const part of parts) {
      this.target.write(part, () => {
        this.parsing -= part.length
        if (--left > 0) return this.watch()
        if (parts.length > 1) this.hooks.releasePaint?.()
        if (batch) this.inEmulator = false
        this.parsed(marks)
        if (batch && !marks.length && typeof this.queue[0] === 'string') this.handOn()
      })
    }
    if (!marks.length) this.schedule()
  }

  // The batch with the emulator was parsed and text waits: the next batch goes.
  private handOn(): void {
    const go = () => !this.held && !this.marksPending && !this.waitsForEmulator() && typeof this.queue[0] === 'string' && this.flush(true)
    if (this.hooks.nextTask) this.hooks.nextTask(go)
    else go()
  }

  // The last piece of a batch is parsed: the marks behind it run.
  private parsed(marks: Array<() => void>): void {
    if (marks.length) this.marksPending = false
    marks.forEach((fn) => fn())
    this.watch()
    if (this.backlog === 0) this.idleWaiters.splice(0).forEach((fn) => fn())
    if (marks.length) this.schedule()
  }

  private watch(): void {
    if (!this.paused && this.backlog > HIGH_WATER) {
      this.paused = true
      this.hooks.onPause?.()
    } else if (this.paused && this.backlog < LOW_WATER) {
      this.paused = false
      this.hooks.onResume?.()
    }
  }
}

// The part of an xterm.js terminal that holds its drawing: the synchronized-output state the
// stream sets with CSI ? 2026 h (while it is set, changed rows are only noted).
export interface PaintHoldTarget {
  readonly rows: number
  refresh(start: number, end: number): void
  _core?: { coreService?: { decPrivateModes?: { synchronizedOutput: boolean } } }
}

// The hooks that hold a screen's drawing while a batch is parsed in pieces. A batch that
// toggles synchronized output itself, or comes while the stream holds it, is left to the
// stream; a terminal without that state is never held.
export function paintHold(term: PaintHoldTarget): Pick<WriterHooks, 'holdPaint' | 'releasePaint'> {
  let held = false
  const modes = () => term._core?.coreService?.decPrivateModes
  return {
    holdPaint: (batch) => {
      const m = modes()
      if (!m || m.synchronizedOutput || batch.includes('\x1b[?2026')) return
      m.synchronizedOutput = true
      held = true
    },
    releasePaint: () => {
      if (!held) return
      held = false
      const m = modes()
      if (!m?.synchronizedOutput) return
      m.synchronizedOutput = false
      term.refresh(0, term.rows - 1)
    },
  }
}
