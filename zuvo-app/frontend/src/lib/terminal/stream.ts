// The output bookkeeping of one session: the buffer the screen is rebuilt from, the ring of
// recent numbered frames that completes a history snapshot, and the sequence marks that keep
// the screen in order (no frame dropped, duplicated or reordered across resumes, snapshots and
// the screen cache). Buffers are bounded in entries and in characters, trimmed from the front.

export const MAX_CHUNKS = 10000
export const MAX_LINES = 5000
export const RING_FRAMES = 2048
// Character bounds (a JavaScript string holds up to 2 bytes per character), chosen so that
// twenty busy sessions stay well inside the app's memory aim. A buffer holds about what a
// screen's scrollback shows; the ring shares its newest strings with the buffer.
export const MAX_BUFFER_CHARS = 1024 * 1024
export const MAX_RING_CHARS = 1024 * 1024

export interface Frame {
  seq: number
  data: string
}

const DROPPED: Frame = { seq: 0, data: '' }

// The last numbered frames, bounded by count and characters.
export class ReplayRing {
  private frames: Frame[] = []
  private head = 0
  private chars = 0
  // The highest seq that was pushed out of the ring (0: none).
  droppedThrough = 0

  constructor(
    readonly maxFrames = RING_FRAMES,
    readonly maxChars = MAX_RING_CHARS,
  ) {}

  get size(): number {
    return this.frames.length - this.head
  }

  get totalChars(): number {
    return this.chars
  }

  push(frame: Frame): void {
    this.frames.push(frame)
    this.chars += frame.data.length
    while (this.size > this.maxFrames || (this.chars > this.maxChars && this.size > 1)) {
      const old = this.frames[this.head]
      // The slot lets go of the frame: until the list is compacted it would keep the text (and
      // the event batch it was cut from) alive.
      this.frames[this.head++] = DROPPED
      this.chars -= old.data.length
      this.droppedThrough = Math.max(this.droppedThrough, old.seq)
    }
    if (this.head > 1024 && this.head * 2 > this.frames.length) {
      this.frames = this.frames.slice(this.head)
      this.head = 0
    }
  }

  // The frames with seq above `seq`, oldest first.
  after(seq: number): Frame[] {
    const out: Frame[] = []
    for (let i = this.head; i < this.frames.length; i++) if (this.frames[i].seq > seq) out.push(this.frames[i])
    return out
  }

  clear(): void {
    this.frames = []
    this.head = 0
    this.chars = 0
    this.droppedThrough = 0
  }
}

// Raw chunks (terminal sessions) or lines (line sessions), bounded by count and characters.
export class OutputBuffer {
  private items: string[] = []
  private head = 0
  private chars = 0

  constructor(
    readonly maxEntries: number,
    readonly maxChars = MAX_BUFFER_CHARS,
    // Terminal chunks: after a trim the new first chunk loses its partial first line.
    readonly cutPartialLine = true,
  ) {}

  get length(): number {
    return this.items.length - this.head
  }

  get totalChars(): number {
    return this.chars
  }

  entries(): string[] {
    return this.items.slice(this.head)
  }

  text(): string {
    return this.entries().join('')
  }

  // Appends entries; true when older entries had to go.
  append(...entries: string[]): boolean {
    for (const e of entries) {
      this.items.push(e)
      this.chars += e.length
    }
    return this.trim()
  }

  // Replaces the content; true when it had to be trimmed.
  replace(entries: string[]): boolean {
    this.items = [...entries]
    this.head = 0
    this.chars = entries.reduce((n, e) => n + e.length, 0)
    return this.trim()
  }

  clear(): void {
    this.replace([])
  }

  private trim(): boolean {
    let trimmed = false
    while (this.length > this.maxEntries || (this.chars > this.maxChars && this.length > 1)) {
      this.chars -= this.items[this.head].length
      // Let go of the entry at once, not when the list is next compacted.
      this.items[this.head++] = ''
      trimmed = true
    }
    if (this.length === 1 && this.chars > this.maxChars) {
      // One entry larger than the bound: keep its newest characters.
      const only = this.items[this.head]
      this.items[this.head] = only.slice(only.length - this.maxChars)
      this.chars = this.maxChars
      trimmed = true
    }
    if (trimmed && this.cutPartialLine && this.length > 0) {
      const first = this.items[this.head]
      const nl = first.indexOf('\n')
      if (nl >= 0) {
        this.items[this.head] = first.slice(nl + 1)
        this.chars -= nl + 1
      }
    }
    if (this.head > 1024 && this.head * 2 > this.items.length) {
      this.items = this.items.slice(this.head)
      this.head = 0
    }
    return trimmed
  }
}

export interface SnapshotResult {
  // The buffer changed (false when an empty snapshot kept a buffer that had content).
  applied: boolean
  // The buffer had content before.
  replaced: boolean
  // Frames above the snapshot's last_seq left the ring before it arrived: the buffer misses
  // output and a fresh snapshot is needed.
  incomplete: boolean
}

export class SessionStream {
  readonly buffer: OutputBuffer
  readonly ring = new ReplayRing()
  lastAppliedSeq = 0
  historyCutoff = 0
  live = false

  constructor(readonly lineMode = false) {
    this.buffer = lineMode ? new OutputBuffer(MAX_LINES, MAX_BUFFER_CHARS, false) : new OutputBuffer(MAX_CHUNKS)
  }

  // A numbered frame the screen already reflects: at or below the snapshot cutoff, or at or
  // below the highest applied seq (frames of one session arrive in order, so an older one is a
  // repeat from a replay).
  isDuplicate(seq: number): boolean {
    return seq > 0 && (seq <= this.historyCutoff || seq <= this.lastAppliedSeq)
  }

  // Takes one output frame; false when it was a duplicate and must not reach the screen.
  accept(seq: number, data: string): boolean {
    if (this.isDuplicate(seq)) return false
    if (seq > 0) this.lastAppliedSeq = seq
    if (this.lineMode) {
      const lines = data.split('\n')
      if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop()
      if (this.buffer.append(...lines)) this.live = false
      return true
    }
    if (seq > 0) this.ring.push({ seq, data })
    if (this.buffer.append(data)) this.live = false
    return true
  }

  // A resize boundary belongs to the stream: its seq counts as applied.
  noteBoundary(seq: number): void {
    if (seq > 0) this.lastAppliedSeq = Math.max(this.lastAppliedSeq, seq)
  }

  // A cached screen was written: it reflects the stream up to `seq`.
  noteCached(seq: number): void {
    if (seq > 0) this.lastAppliedSeq = Math.max(this.lastAppliedSeq, seq)
  }

  // A history snapshot: the received lines followed by the ring's newer frames replace the
  // buffer; the cutoff and applied seq move up to the snapshot; the session becomes live.
  applySnapshot(lines: string[], lastSeq: number): SnapshotResult {
    const had = this.buffer.length > 0
    if (lines.length === 0 && had) return { applied: false, replaced: had, incomplete: false }
    const newer = lastSeq > 0 ? this.ring.after(lastSeq) : []
    const incomplete = lastSeq > 0 && this.ring.droppedThrough > lastSeq
    let content: string[]
    if (this.lineMode) {
      content = [...lines, ...newer.flatMap((f) => f.data.split('\n').filter((l, i, a) => i < a.length - 1 || l !== ''))]
    } else {
      content = [...lines.map((l, i) => (i < lines.length - 1 ? l + '\r\n' : l)), ...newer.map((f) => f.data)]
    }
    this.buffer.replace(content)
    if (lastSeq > 0) {
      this.historyCutoff = Math.max(this.historyCutoff, lastSeq)
      this.lastAppliedSeq = Math.max(this.lastAppliedSeq, lastSeq)
    }
    this.live = !incomplete
    return { applied: true, replaced: had, incomplete }
  }

  // The daemon lost the frames since our resume point. When its numbering went back (a new
  // daemon), the marks restart so that its frames are not taken for repeats.
  resync(daemonLastSeq?: number): void {
    this.live = false
    if (typeof daemonLastSeq === 'number' && daemonLastSeq < this.lastAppliedSeq) {
      this.lastAppliedSeq = 0
      this.historyCutoff = 0
      this.ring.clear()
    }
  }

  // The point a resume asks the daemon to replay after (null: no numbered frame seen yet).
  resumePoint(): number | null {
    return this.lastAppliedSeq > 0 ? this.lastAppliedSeq : null
  }
}
