// The output bookkeeping of one session: the buffer the screen is rebuilt from, the ring of
// recent numbered frames that completes a history snapshot, and the sequence marks that keep
// the screen in order (no frame dropped, duplicated or reordered across resumes, snapshots and
// the screen cache). Buffers are bounded in entries and in characters, trimmed from the front.

export const MAX_CHUNKS = 10000
export const MAX_LINES = 5000
export const RING_FRAMES = 2048
// Character bounds (a JavaScript string holds up to 2 bytes per character), chosen so that
// twenty busy sessions stay well inside the app's memory aim. A buffer holds about what a
// screen's scrollback shows; the ring's texts are the buffer's own (see ReplayRing).
export const MAX_BUFFER_CHARS = 1024 * 1024
export const MAX_RING_CHARS = 1024 * 1024

export interface Frame {
  seq: number
  data: string
}

// A chunk of at least this many characters is kept as the string it came as (shared with
// whatever else holds it); shorter ones are packed.
const OWN_STRING_CHARS = 1024
// Short chunks wait in a segment until this many of them, or this many characters, are packed
// into one string.
const PACK_CHUNKS = 128
const PACK_CHARS = 16384

// One stored piece of text: one chunk, or several short ones joined into one string with the
// offset where each ends, or (open) short chunks still waiting to be joined. Its chunks never
// change once pushed, so that the replay ring can refer to a chunk where the buffer stored it.
export class Segment {
  text = ''
  ends: Uint16Array | Int32Array | null = null
  open: string[] | null = null
  private openChars = 0

  static single(text: string): Segment {
    const seg = new Segment()
    seg.text = text
    return seg
  }

  static waiting(): Segment {
    const seg = new Segment()
    seg.open = []
    return seg
  }

  get chunks(): number {
    return this.open ? this.open.length : this.ends ? this.ends.length : 1
  }

  get chars(): number {
    return this.open ? this.openChars : this.text.length
  }

  add(text: string): void {
    ;(this.open as string[]).push(text)
    this.openChars += text.length
  }

  chunk(k: number): string {
    if (this.open) return this.open[k]
    return this.ends ? this.text.slice(this.start(k), this.ends[k]) : this.text
  }

  chunkLength(k: number): number {
    return this.open ? this.open[k].length : this.start(k + 1) - this.start(k)
  }

  // Where `char` occurs first in chunk `k` at or after its character `from`, counted from
  // `from` (-1: nowhere).
  indexOf(k: number, char: string, from: number): number {
    if (this.open) {
      const at = this.open[k].indexOf(char, from)
      return at >= 0 ? at - from : -1
    }
    const start = this.start(k) + from
    const at = this.text.indexOf(char, start)
    return at >= 0 && at < this.start(k + 1) ? at - start : -1
  }

  // Where chunk `k` starts in the joined text (the segment is not open).
  start(k: number): number {
    if (!this.ends) return k === 0 ? 0 : this.text.length
    return k === 0 ? 0 : this.ends[k - 1]
  }

  // Joins the waiting chunks into one string: a copy of their characters, which lets go of the
  // strings (and the event batches) they were cut from.
  seal(): void {
    const open = this.open
    if (!open) return
    const ends = this.openChars <= 0xffff ? new Uint16Array(open.length) : new Int32Array(open.length)
    let at = 0
    for (let i = 0; i < open.length; i++) ends[i] = at += open[i].length
    this.text = open.length === 1 ? open[0] : open.join('')
    this.ends = ends
    this.open = null
    this.openChars = 0
  }
}

const RELEASED = Segment.single('')

// The characters of the distinct segments in `held`: what their holders keep alive.
const heldChars = (held: Set<Segment>): number => {
  let n = 0
  for (const seg of held) n += seg.chars
  return n
}

// Strings kept in order and let go from the front, stored compactly: short chunks are joined
// into one flat string per segment with their end offsets in a typed array, so a one-line
// chunk costs its characters and two bytes rather than a string (and the slice of the event
// batch it was cut from) and a slot of its own. The first chunk may have lost characters at
// its front (`cut`), which the segment keeps.
export class ChunkStore {
  private segments: Segment[] = []
  private head = 0
  // The first live chunk within the head segment, and the characters cut from its front.
  private first = 0
  private cutChars = 0
  // The last segment while short chunks are added to it.
  private waiting: Segment | null = null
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
      this.segments.push(Segment.single(text))
      return
    }
    if (!this.waiting) this.segments.push((this.waiting = Segment.waiting()))
    this.waiting.add(text)
    if (this.waiting.chunks >= PACK_CHUNKS || this.waiting.chars >= PACK_CHARS) this.pack()
  }

  // The segment holding the newest chunk (its last one).
  newestSegment(): Segment {
    return this.segments[this.segments.length - 1]
  }

  // Calls `fn` with the segment and index of each of the newest `n` live chunks, newest first.
  eachNewest(n: number, fn: (seg: Segment, k: number) => void): void {
    let i = this.segments.length - 1
    let k = i >= 0 ? this.segments[i].chunks - 1 : -1
    for (let done = 0; done < Math.min(n, this.count); done++) {
      while (k < 0) k = this.segments[--i].chunks - 1
      fn(this.segments[i], k--)
    }
  }

  // Lets go of the first chunk. A waiting segment stays open while its chunks are trimmed (a
  // store at its bound shifts at every push: packing here would make a segment of each chunk).
  shift(): void {
    if (this.count === 0) return
    this.chars -= this.segments[this.head].chunkLength(this.first) - this.cutChars
    this.count--
    this.cutChars = 0
    this.first++
    this.settleHead()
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
    return this.segments[this.head].indexOf(this.first, char, this.cutChars)
  }

  // Every chunk, oldest first.
  toArray(): string[] {
    this.pack()
    const out: string[] = []
    for (let i = this.head; i < this.segments.length; i++) {
      const seg = this.segments[i]
      for (let k = i === this.head ? this.first : 0; k < seg.chunks; k++) {
        const cut = i === this.head && k === this.first ? this.cutChars : 0
        out.push(cut > 0 ? seg.chunk(k).slice(cut) : seg.chunk(k))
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
      const start = i === this.head ? seg.start(this.first) + this.cutChars : 0
      parts.push(start > 0 ? seg.text.slice(start) : seg.text)
    }
    return parts.length === 1 ? parts[0] : parts.join('')
  }

  // Lets go of every chunk. A waiting segment is packed first: a ring may still refer to it.
  clear(): void {
    this.pack()
    this.segments = []
    this.head = 0
    this.first = 0
    this.cutChars = 0
    this.count = 0
    this.chars = 0
  }

  // Adds the segments the store's list holds to `into`: those of trimmed chunks included (the
  // front of a segment whose newer chunks are still live), so what it keeps alive.
  held(into: Set<Segment>): void {
    for (let i = this.head; i < this.segments.length; i++) into.add(this.segments[i])
  }

  heldChars(): number {
    const held = new Set<Segment>()
    this.held(held)
    return heldChars(held)
  }

  private pack(): void {
    if (!this.waiting) return
    this.waiting.seal()
    this.waiting = null
    this.settleHead()
  }

  // Lets go of head segments whose chunks were all trimmed, unless short chunks are still
  // added to them.
  private settleHead(): void {
    while (this.head < this.segments.length && this.segments[this.head] !== this.waiting && this.first >= this.segments[this.head].chunks) {
      this.segments[this.head++] = RELEASED
      this.first = 0
    }
    if (this.head > 1024 && this.head * 2 > this.segments.length) {
      this.segments = this.segments.slice(this.head)
      this.head = 0
    }
  }
}

// The last numbered frames, bounded by count and characters: their sequence numbers in a
// typed ring, their texts where a chunk store keeps them. A session's ring shares the store of
// its buffer, which holds every frame it takes, so that the ring's texts cost no copy; a ring
// of its own store keeps its texts there.
export class ReplayRing {
  private readonly texts: ChunkStore
  private readonly own: boolean
  // The frames, oldest at `at`: the segment and index of each one's text, its seq.
  private segs: Segment[] = []
  private ks = new Uint16Array(0)
  private seqs = new Float64Array(0)
  private at = 0
  private count = 0
  private chars = 0
  // The highest seq that was pushed out of the ring (0: none).
  droppedThrough = 0

  // `shared`: the store each frame's text was pushed to, as its newest chunk, just before the
  // frame comes here.
  constructor(
    readonly maxFrames = RING_FRAMES,
    readonly maxChars = MAX_RING_CHARS,
    shared: ChunkStore | null = null,
  ) {
    this.own = !shared
    this.texts = shared ?? new ChunkStore()
  }

  get size(): number {
    return this.count
  }

  get totalChars(): number {
    return this.chars
  }

  push(frame: Frame): void {
    if (this.own) this.texts.push(frame.data)
    const seg = this.texts.newestSegment() as Segment | undefined
    if (!seg || seg.chunkLength(seg.chunks - 1) !== frame.data.length) throw new Error('a ring frame must be the newest chunk of the store it shares')
    const k = seg.chunks - 1
    if (this.count === this.seqs.length) this.grow()
    const slot = (this.at + this.count++) % this.seqs.length
    this.segs[slot] = seg
    this.ks[slot] = k
    this.seqs[slot] = frame.seq
    this.chars += frame.data.length
    while (this.count > this.maxFrames || (this.chars > this.maxChars && this.count > 1)) this.drop()
  }

  // The frames with seq above `seq`, oldest first.
  after(seq: number): Frame[] {
    const out: Frame[] = []
    for (let i = 0; i < this.count; i++) {
      const slot = (this.at + i) % this.seqs.length
      if (this.seqs[slot] > seq) out.push({ seq: this.seqs[slot], data: this.segs[slot].chunk(this.ks[slot]) })
    }
    return out
  }

  // The newest `n` frames were pushed again, in order, as the newest chunks of the shared
  // store (a snapshot replaced the buffer): refer to them there, so that the earlier copies go.
  storedAgain(n: number): void {
    if (this.own) return
    let i = this.count - 1
    this.texts.eachNewest(Math.min(n, this.count), (seg, k) => {
      const slot = (this.at + i--) % this.seqs.length
      if (seg.chunkLength(k) !== this.segs[slot].chunkLength(this.ks[slot])) throw new Error('a ring frame must be stored again as it was')
      this.segs[slot] = seg
      this.ks[slot] = k
    })
  }

  clear(): void {
    if (this.own) this.texts.clear()
    this.segs = []
    this.ks = new Uint16Array(0)
    this.seqs = new Float64Array(0)
    this.at = 0
    this.count = 0
    this.chars = 0
    this.droppedThrough = 0
  }

  // Adds the segments the ring's frames refer to (and, for its own store, those the store
  // keeps) to `into`.
  held(into: Set<Segment>): void {
    for (let i = 0; i < this.count; i++) into.add(this.segs[(this.at + i) % this.seqs.length])
    if (this.own) this.texts.held(into)
  }

  heldChars(): number {
    const held = new Set<Segment>()
    this.held(held)
    return heldChars(held)
  }

  private drop(): void {
    const slot = this.at
    this.droppedThrough = Math.max(this.droppedThrough, this.seqs[slot])
    this.chars -= this.segs[slot].chunkLength(this.ks[slot])
    this.segs[slot] = RELEASED
    this.at = (slot + 1) % this.seqs.length
    this.count--
    if (this.own) this.texts.shift()
  }

  // Room for more frames, doubling up to the bound, oldest first again.
  private grow(): void {
    const n = this.count
    const size = Math.max(n + 1, Math.min(this.maxFrames + 1, Math.max(16, n * 2)))
    const segs: Segment[] = new Array(size).fill(RELEASED)
    const ks = new Uint16Array(size)
    const seqs = new Float64Array(size)
    for (let i = 0; i < n; i++) {
      const slot = (this.at + i) % this.seqs.length
      segs[i] = this.segs[slot]
      ks[i] = this.ks[slot]
      seqs[i] = this.seqs[slot]
    }
    this.segs = segs
    this.ks = ks
    this.seqs = seqs
    this.at = 0
  }
}

// Raw chunks (terminal sessions) or lines (line sessions), bounded by count and characters,
// stored compactly (see ChunkStore).
export class OutputBuffer {
  readonly store = new ChunkStore()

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

  // The characters the buffer keeps alive (see ChunkStore.held).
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
  readonly ring: ReplayRing
  lastAppliedSeq = 0
  historyCutoff = 0
  live = false

  constructor(readonly lineMode = false) {
    this.buffer = lineMode ? new OutputBuffer(MAX_LINES, MAX_BUFFER_CHARS, false) : new OutputBuffer(MAX_CHUNKS)
    // A terminal buffer takes every numbered frame as a chunk: the ring refers to its texts there.
    this.ring = new ReplayRing(RING_FRAMES, MAX_RING_CHARS, lineMode ? null : this.buffer.store)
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
    const trimmed = this.buffer.append(data)
    if (seq > 0) this.ring.push({ seq, data })
    if (trimmed) this.live = false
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
    if (!this.lineMode) this.ring.storedAgain(newer.length)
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

  // The characters the buffer and the ring keep alive together, each segment once.
  heldChars(): number {
    const held = new Set<Segment>()
    this.buffer.store.held(held)
    this.ring.held(held)
    return heldChars(held)
  }

  // The point a resume asks the daemon to replay after (null: no numbered frame seen yet).
  resumePoint(): number | null {
    return this.lastAppliedSeq > 0 ? this.lastAppliedSeq : null
  }
}
