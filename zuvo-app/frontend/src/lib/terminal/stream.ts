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

// A chunk of at least this many characters is kept as the string it came as (shared with
// whatever else holds it, such as the ring and the buffer); shorter ones are packed.
const OWN_STRING_CHARS = 1024
// Short chunks wait in a list until this many of them, or this many characters, are packed
// into one segment.
const PACK_CHUNKS = 128
const PACK_CHARS = 16384

// One stored piece of text: one chunk (ends null) or several packed ones, with the offset
// where each ends.
interface Segment {
  text: string
  ends: Int32Array | null
}

const RELEASED: Segment = { text: '', ends: null }

// Strings kept in order and let go from the front, stored compactly: short chunks are joined
// into one flat string per segment with their end offsets in a typed array, so a one-line
// chunk costs its characters and four bytes rather than a string (and the slice of the event
// batch it was cut from) and a slot of its own. The first chunk may have lost characters at
// its front (`cut`).
export class ChunkStore {
  private segments: Segment[] = []
  private head = 0
  // The first live chunk within the head segment, and the characters cut from its front.
  private first = 0
  private cutChars = 0
  private pending: string[] = []
  private pendingChars = 0
  private count = 0
  private chars = 0

  get length(): number {
    return this.count
  }

  get totalChars(): number {
    return this.chars
  }

  push(text: string): void {
    this.count++
    this.chars += text.length
    if (text.length >= OWN_STRING_CHARS) {
      this.pack()
      this.segments.push({ text, ends: null })
      return
    }
    this.pending.push(text)
    this.pendingChars += text.length
    if (this.pending.length >= PACK_CHUNKS || this.pendingChars >= PACK_CHARS) this.pack()
  }

  // Lets go of the first chunk. The chunks waiting to be packed stay waiting (a store at its
  // bound shifts at every push: packing here would make a segment of each chunk).
  shift(): void {
    if (this.count === 0) return
    if (this.firstWaits()) {
      const text = this.pending.shift() as string
      this.pendingChars -= text.length
      this.chars -= text.length - this.cutChars
      this.count--
      this.cutChars = 0
      return
    }
    const seg = this.segments[this.head]
    this.chars -= this.chunkLength(seg, this.first) - this.cutChars
    this.count--
    this.cutChars = 0
    if (++this.first >= segmentChunks(seg)) {
      this.segments[this.head++] = RELEASED
      this.first = 0
      if (this.head > 1024 && this.head * 2 > this.segments.length) {
        this.segments = this.segments.slice(this.head)
        this.head = 0
      }
    }
  }

  // Cuts `n` characters from the front of the first chunk.
  cutFirst(n: number): void {
    if (this.count === 0 || n <= 0) return
    this.cutChars += n
    this.chars -= n
  }

  // Where `char` first occurs in the first chunk (-1: nowhere).
  firstIndexOf(char: string): number {
    if (this.count === 0) return -1
    if (this.firstWaits()) {
      const at = this.pending[0].indexOf(char, this.cutChars)
      return at >= 0 ? at - this.cutChars : -1
    }
    const seg = this.segments[this.head]
    const start = this.chunkStart(seg, this.first) + this.cutChars
    const end = this.chunkStart(seg, this.first + 1)
    const at = seg.text.indexOf(char, start)
    return at >= 0 && at < end ? at - start : -1
  }

  // Every chunk, oldest first.
  toArray(): string[] {
    this.pack()
    const out: string[] = []
    for (let i = this.head; i < this.segments.length; i++) {
      const seg = this.segments[i]
      for (let k = i === this.head ? this.first : 0; k < segmentChunks(seg); k++) {
        const start = this.chunkStart(seg, k) + (i === this.head && k === this.first ? this.cutChars : 0)
        out.push(seg.ends ? seg.text.slice(start, this.chunkStart(seg, k + 1)) : start > 0 ? seg.text.slice(start) : seg.text)
      }
    }
    return out
  }

  // All chunks as one string.
  join(): string {
    this.pack()
    const parts: string[] = []
    for (let i = this.head; i < this.segments.length; i++) {
      const seg = this.segments[i]
      const start = i === this.head ? this.chunkStart(seg, this.first) + this.cutChars : 0
      parts.push(start > 0 ? seg.text.slice(start) : seg.text)
    }
    return parts.length === 1 ? parts[0] : parts.join('')
  }

  clear(): void {
    this.segments = []
    this.head = 0
    this.first = 0
    this.cutChars = 0
    this.pending = []
    this.pendingChars = 0
    this.count = 0
    this.chars = 0
  }

  // The characters the store's list holds, those of trimmed chunks included (the front of a
  // segment whose newer chunks are still live, a slot not yet let go): what it keeps alive.
  heldChars(): number {
    let n = this.pendingChars
    for (const seg of this.segments) n += seg.text.length
    return n
  }

  // Whether the first live chunk is still among those waiting to be packed (every segment let go).
  private firstWaits(): boolean {
    return this.head >= this.segments.length
  }

  // Joins the waiting short chunks into one segment: a copy of their characters, which lets go
  // of the strings (and the batches) they were cut from.
  private pack(): void {
    const n = this.pending.length
    if (n === 0) return
    const ends = new Int32Array(n)
    let at = 0
    for (let i = 0; i < n; i++) ends[i] = at += this.pending[i].length
    this.segments.push({ text: n === 1 ? this.pending[0] : this.pending.join(''), ends })
    this.pending = []
    this.pendingChars = 0
  }

  private chunkStart(seg: Segment, k: number): number {
    if (!seg.ends) return k === 0 ? 0 : seg.text.length
    return k === 0 ? 0 : seg.ends[k - 1]
  }

  private chunkLength(seg: Segment, k: number): number {
    return this.chunkStart(seg, k + 1) - this.chunkStart(seg, k)
  }
}

const segmentChunks = (seg: Segment): number => (seg.ends ? seg.ends.length : 1)

// The last numbered frames, bounded by count and characters: their texts in a chunk store,
// their sequence numbers in a typed ring beside it.
export class ReplayRing {
  private readonly texts = new ChunkStore()
  private seqs = new Float64Array(0)
  private seqHead = 0
  // The highest seq that was pushed out of the ring (0: none).
  droppedThrough = 0

  constructor(
    readonly maxFrames = RING_FRAMES,
    readonly maxChars = MAX_RING_CHARS,
  ) {}

  get size(): number {
    return this.texts.length
  }

  get totalChars(): number {
    return this.texts.totalChars
  }

  push(frame: Frame): void {
    const n = this.size
    if (n === this.seqs.length) this.growSeqs(n)
    this.seqs[(this.seqHead + n) % this.seqs.length] = frame.seq
    this.texts.push(frame.data)
    while (this.size > this.maxFrames || (this.totalChars > this.maxChars && this.size > 1)) {
      this.droppedThrough = Math.max(this.droppedThrough, this.seqs[this.seqHead])
      this.seqHead = (this.seqHead + 1) % this.seqs.length
      this.texts.shift()
    }
  }

  // The frames with seq above `seq`, oldest first.
  after(seq: number): Frame[] {
    const out: Frame[] = []
    if (this.size === 0) return out
    const texts = this.texts.toArray()
    for (let i = 0; i < texts.length; i++) {
      const s = this.seqs[(this.seqHead + i) % this.seqs.length]
      if (s > seq) out.push({ seq: s, data: texts[i] })
    }
    return out
  }

  clear(): void {
    this.texts.clear()
    this.seqs = new Float64Array(0)
    this.seqHead = 0
    this.droppedThrough = 0
  }

  // The characters the ring keeps alive (see ChunkStore.heldChars).
  heldChars(): number {
    return this.texts.heldChars()
  }

  // Room for more sequence numbers, doubling up to the bound, oldest first again.
  private growSeqs(n: number): void {
    const grown = new Float64Array(Math.max(n + 1, Math.min(this.maxFrames + 1, Math.max(16, n * 2))))
    for (let i = 0; i < n; i++) grown[i] = this.seqs[(this.seqHead + i) % this.seqs.length]
    this.seqs = grown
    this.seqHead = 0
  }
}

// Raw chunks (terminal sessions) or lines (line sessions), bounded by count and characters,
// stored compactly (see ChunkStore).
export class OutputBuffer {
  private readonly store = new ChunkStore()

  constructor(
    readonly maxEntries: number,
    readonly maxChars = MAX_BUFFER_CHARS,
    // Terminal chunks: after a trim the new first chunk loses its partial first line.
    readonly cutPartialLine = true,
  ) {}

  get length(): number {
    return this.store.length
  }

  get totalChars(): number {
    return this.store.totalChars
  }

  entries(): string[] {
    return this.store.toArray()
  }

  text(): string {
    return this.store.join()
  }

  // Appends entries; true when older entries had to go.
  append(...entries: string[]): boolean {
    for (const e of entries) this.store.push(e)
    return this.trim()
  }

  // Replaces the content; true when it had to be trimmed.
  replace(entries: string[]): boolean {
    this.store.clear()
    for (const e of entries) this.store.push(e)
    return this.trim()
  }

  clear(): void {
    this.replace([])
  }

  // The characters the buffer keeps alive (see ChunkStore.heldChars).
  heldChars(): number {
    return this.store.heldChars()
  }

  private trim(): boolean {
    let trimmed = false
    while (this.length > this.maxEntries || (this.totalChars > this.maxChars && this.length > 1)) {
      this.store.shift()
      trimmed = true
    }
    if (this.length === 1 && this.totalChars > this.maxChars) {
      // One entry larger than the bound: keep its newest characters.
      this.store.cutFirst(this.totalChars - this.maxChars)
      trimmed = true
    }
    if (trimmed && this.cutPartialLine && this.length > 0) {
      const nl = this.store.firstIndexOf('\n')
      if (nl >= 0) this.store.cutFirst(nl + 1)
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
