// What the transcript view shows of a parse: user messages and turns interleaved, the working
// line, the summary of a collapsed turn and short previews of tool inputs.
import type { Transcript, Turn, UserMessage } from './transcript'

export type TranscriptItem =
  | { kind: 'user'; key: string; message: UserMessage }
  | { kind: 'turn'; key: string; turn: Turn; index: number }

export function isTurnShown(turn: Turn): boolean {
  if (turn.hidden) return false
  return turn.blocks.length > 0 || turn.done || !!turn.partial || !!turn.partialThinking
}

// The nth user message, then the nth turn; turns past the last message follow in order.
export function transcriptItems(t: Transcript): TranscriptItem[] {
  const items: TranscriptItem[] = []
  const n = Math.max(t.users.length, t.turns.length)
  for (let i = 0; i < n; i++) {
    if (i < t.users.length) items.push({ kind: 'user', key: `u${i}`, message: t.users[i] })
    const turn = t.turns[i]
    if (turn && isTurnShown(turn)) items.push({ kind: 'turn', key: `t${i}`, turn, index: i })
  }
  return items
}

// The last tool use of the turn that has no result yet.
export function runningTool(turn: Turn | undefined): string | null {
  if (!turn) return null
  const answered = new Set(turn.blocks.flatMap((b) => (b.kind === 'tool_result' ? [b.result.toolUseId] : [])))
  for (let i = turn.blocks.length - 1; i >= 0; i--) {
    const b = turn.blocks[i]
    if (b.kind === 'tool_use') return answered.has(b.tool.id) ? null : b.tool.name
  }
  return null
}

export function elapsedText(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000))
  const m = Math.floor(total / 60)
  const s = total % 60
  return m > 0 ? `${m}m ${s}s` : `${s}s`
}

// The working line of a working chat: what the agent does now and for how long. While a
// permission request or a question is open the agent waits for the user, since the page first
// saw the earliest of them (`seenAt`, by request id; unknown counts from now).
export function workingLine(t: Transcript, now: number, seenAt: (requestId: string) => number | undefined = () => undefined): string {
  if (t.permissions.length) {
    const tools = [...new Set(t.permissions.filter((r) => r.toolName !== 'AskUserQuestion').map((r) => r.toolName))]
    const what = tools.length ? `Waiting for your approval: ${tools.join(', ')}` : 'Waiting for your answer'
    const since = Math.min(...t.permissions.map((r) => seenAt(r.requestId) ?? now))
    return `${what} · ${elapsedText(now - since)}`
  }
  const last = t.turns[t.turns.length - 1]
  const turn = last && !last.done ? last : undefined
  const tool = runningTool(turn)
  let what = 'Starting'
  if (tool) what = `Running ${tool}`
  else if (turn?.partial) what = 'Writing reply'
  else if (turn?.thinkingActive) what = 'Thinking'
  else if (turn && turn.blocks.length > 0) what = 'Working'
  const lastUser = t.users[t.users.length - 1]
  const since = lastUser ? Date.parse(lastUser.at) : NaN
  return Number.isFinite(since) ? `${what} · ${elapsedText(now - since)}` : what
}

// "{n} steps · {tool names, at most 3}, +{k}" for a turn shown collapsed.
export function collapsedSummary(turn: Turn): string {
  const names: string[] = []
  let steps = 0
  for (const b of turn.blocks) {
    if (b.kind !== 'tool_use') continue
    steps++
    if (!names.includes(b.tool.name)) names.push(b.tool.name)
  }
  const shown = names.slice(0, 3).join(', ')
  const more = names.length > 3 ? `, +${names.length - 3}` : ''
  return `${steps} steps${shown ? ` · ${shown}${more}` : ''}`
}

// A tool input in at most 80 characters: its command, path or pattern when it has one.
export function previewInput(input: unknown, limit = 80): string {
  let text: string
  if (typeof input === 'string') text = input
  else if (input && typeof input === 'object') {
    const o = input as Record<string, unknown>
    const key = ['command', 'file_path', 'path', 'pattern', 'url', 'query', 'description'].find((k) => typeof o[k] === 'string' && o[k])
    text = key ? String(o[key]) : JSON.stringify(input)
  } else text = input == null ? '' : String(input)
  text = text.replace(/\s+/g, ' ').trim()
  return text.length > limit ? `${text.slice(0, limit - 1)}…` : text
}
