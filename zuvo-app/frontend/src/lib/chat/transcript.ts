// The transcript parser: turns an agent's streamed JSON lines into turns of blocks, the open
// permission requests, the stderr messages and the session's facts. Pure: it reads nothing but
// its input, never throws on a line (a line it cannot read is skipped) and keeps a small cache so
// that appending lines parses only the new ones.

export type TranscriptProvider = 'claude' | 'codex' | 'opencode' | 'openrouter'

export interface ToolUse { id: string; name: string; input: unknown }
export interface ToolResult { toolUseId: string; text: string; isError: boolean }

export type Block =
  | { kind: 'text'; text: string }
  | { kind: 'thinking'; text: string }
  | { kind: 'tool_use'; tool: ToolUse }
  | { kind: 'tool_result'; result: ToolResult }

export interface TurnResult { isError: boolean; subtype: string; text: string; costUsd: number | null }
export interface Denial { tool_name: string; tool_input: unknown }

export interface Turn {
  blocks: Block[]
  done: boolean
  denials: Denial[]
  partial?: string
  partialThinking?: string
  thinkingActive?: boolean
  hidden?: boolean
  result?: TurnResult
}

export interface PermissionRequest {
  requestId: string
  toolUseId: string
  toolName: string
  toolInput: unknown
  title: string
  description: string
}

export interface UserMessage { text: string; at: string; linked_notes: string[]; files: unknown[] }

export interface SessionInfo {
  model: string
  permissionMode: string
  tools: string[]
  slashCommands: string[]
  skills: string[]
  agents: string[]
  mcpServers: Array<{ name: string; status: string }>
}

export interface Transcript {
  turns: Turn[]
  users: UserMessage[]
  permissions: PermissionRequest[]
  stderr: string[]
  session: SessionInfo | null
}

// Wire values of providers ("open_code", "open_router") and the interface's own keys.
export function providerKey(value: unknown): TranscriptProvider {
  switch (value) {
    case 'codex': return 'codex'
    case 'open_code': case 'opencode': return 'opencode'
    case 'open_router': case 'openrouter': return 'openrouter'
    default: return 'claude'
  }
}

const MISSING_CONVERSATION = 'No conversation found with session ID:'
const RUNAS_FALLBACK = 'zuvo-runas: spawned via fallback ['

type Obj = Record<string, unknown>
const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v)
const str = (v: unknown): string => (typeof v === 'string' ? v : '')
const strList = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [])
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null)

// Content of a tool result as text: lists joined by line feeds, objects as JSON.
export function contentText(v: unknown): string {
  if (typeof v === 'string') return v
  if (v == null) return ''
  if (Array.isArray(v)) return v.map((x) => (isObj(x) && typeof x.text === 'string' ? x.text : contentText(x))).join('\n')
  if (isObj(v) && typeof v.text === 'string') return v.text
  return JSON.stringify(v)
}

// The parse in progress: everything a further line may change.
class State {
  turns: Turn[] = []
  users: UserMessage[] = []
  permissions: PermissionRequest[] = []
  stderr: string[] = []
  session: SessionInfo | null = null

  // A copy that later lines can change without touching what this one already returned: the
  // lists are copied, and the last turn, the only one a line can change, is copied too.
  fork(): State {
    const s = new State()
    s.turns = this.turns.slice()
    const last = s.turns.length - 1
    if (last >= 0 && !s.turns[last].done) s.turns[last] = { ...s.turns[last], blocks: s.turns[last].blocks.slice(), denials: s.turns[last].denials.slice() }
    s.users = this.users.slice()
    s.permissions = this.permissions.slice()
    s.stderr = this.stderr.slice()
    s.session = this.session
    return s
  }

  current(): Turn {
    const last = this.turns[this.turns.length - 1]
    if (last && !last.done) return last
    return this.newTurn()
  }

  newTurn(): Turn {
    const turn: Turn = { blocks: [], done: false, denials: [] }
    this.turns.push(turn)
    return turn
  }

  snapshot(): Transcript {
    return { turns: this.turns, users: this.users, permissions: this.permissions, stderr: this.stderr, session: this.session }
  }
}

function clearPartials(turn: Turn): void {
  delete turn.partial
  delete turn.partialThinking
  delete turn.thinkingActive
}

function finish(turn: Turn, result: TurnResult): void {
  clearPartials(turn)
  turn.done = true
  turn.result = result
}

function common(s: State, m: Obj): boolean {
  if (m.type === 'zuvo_user') {
    s.stderr = []
    s.users.push({ text: str(m.text), at: str(m.at), linked_notes: strList(m.linked_notes), files: Array.isArray(m.files) ? m.files : [] })
    return true
  }
  if (m.type === 'stderr') {
    const data = str(m.data)
    if (data && !data.includes(MISSING_CONVERSATION) && !data.startsWith(RUNAS_FALLBACK)) s.stderr.push(data)
    return true
  }
  return false
}

function claudeLine(s: State, m: Obj): void {
  switch (m.type) {
    case 'control_request': {
      const req = isObj(m.request) ? m.request : {}
      const requestId = str(m.request_id)
      const toolUseId = str(req.tool_use_id)
      if (req.subtype !== 'can_use_tool' || !requestId || !toolUseId) return
      s.permissions = s.permissions.filter((p) => p.requestId !== requestId)
      s.permissions.push({
        requestId, toolUseId, toolName: str(req.tool_name) || 'tool', toolInput: req.input ?? {},
        title: str(req.title), description: str(req.description),
      })
      return
    }
    case 'control_response': {
      const id = str(isObj(m.response) ? m.response.request_id : undefined)
      s.permissions = s.permissions.filter((p) => p.requestId !== id)
      return
    }
    case 'control_cancel_request': {
      const id = str(m.request_id)
      s.permissions = s.permissions.filter((p) => p.requestId !== id)
      return
    }
    case 'system': {
      if (m.subtype !== 'init') return
      s.permissions = []
      const servers = Array.isArray(m.mcp_servers) ? m.mcp_servers.filter(isObj) : []
      s.session = {
        model: str(m.model), permissionMode: str(m.permissionMode),
        tools: strList(m.tools), slashCommands: strList(m.slash_commands), skills: strList(m.skills), agents: strList(m.agents),
        mcpServers: servers.map((x) => ({ name: str(x.name), status: str(x.status) })),
      }
      const last = s.turns[s.turns.length - 1]
      // A turn the user's message already opened and nothing has filled stays the current one.
      if (!last || last.done || last.blocks.length > 0 || last.partial || last.partialThinking) s.newTurn()
      return
    }
    case 'stream_event': {
      const ev = isObj(m.event) ? m.event : {}
      if (ev.type !== 'content_block_delta') return
      const delta = isObj(ev.delta) ? ev.delta : {}
      const turn = s.current()
      if (delta.type === 'text_delta') turn.partial = (turn.partial ?? '') + str(delta.text)
      else if (delta.type === 'thinking_delta') {
        turn.thinkingActive = true
        turn.partialThinking = (turn.partialThinking ?? '') + str(delta.thinking)
      }
      return
    }
    case 'assistant': {
      const msg = isObj(m.message) ? m.message : {}
      const turn = s.current()
      for (const part of Array.isArray(msg.content) ? msg.content.filter(isObj) : []) {
        if (part.type === 'text') turn.blocks.push({ kind: 'text', text: str(part.text) })
        else if (part.type === 'thinking' && str(part.thinking).trim()) turn.blocks.push({ kind: 'thinking', text: str(part.thinking) })
        else if (part.type === 'tool_use') turn.blocks.push({ kind: 'tool_use', tool: { id: str(part.id), name: str(part.name) || 'tool', input: part.input ?? {} } })
      }
      clearPartials(turn)
      return
    }
    case 'user': {
      const msg = isObj(m.message) ? m.message : {}
      if (!Array.isArray(msg.content)) return
      const turn = s.current()
      for (const part of msg.content.filter(isObj)) {
        if (part.type !== 'tool_result') continue
        turn.blocks.push({ kind: 'tool_result', result: { toolUseId: str(part.tool_use_id), text: contentText(part.content), isError: part.is_error === true } })
      }
      return
    }
    case 'result': {
      const errors = strList(m.errors)
      const turn = s.current()
      if (errors.some((e) => e.includes(MISSING_CONVERSATION))) {
        clearPartials(turn)
        turn.done = true
        turn.hidden = true
        return
      }
      const subtype = str(m.subtype)
      finish(turn, {
        isError: m.is_error === true || (!!subtype && subtype !== 'success'),
        subtype,
        text: typeof m.result === 'string' ? m.result : errors.join('\n'),
        costUsd: num(m.total_cost_usd),
      })
      turn.denials = (Array.isArray(m.permission_denials) ? m.permission_denials.filter(isObj) : [])
        .map((d) => ({ tool_name: str(d.tool_name), tool_input: d.tool_input ?? {} }))
      return
    }
  }
}

function itemText(item: Obj): string {
  for (const key of ['text', 'message', 'content', 'command']) {
    const v = item[key]
    const t = typeof v === 'string' ? v : v == null ? '' : contentText(v)
    if (t) return t
  }
  return ''
}

function codexLine(s: State, m: Obj): void {
  const item = isObj(m.item) ? m.item : {}
  switch (m.type) {
    case 'thread.started':
      s.newTurn()
      return
    case 'item.started':
    case 'item.updated': {
      const turn = s.current()
      if (item.type === 'agent_message') turn.partial = itemText(item)
      else if (item.type === 'reasoning') {
        turn.thinkingActive = true
        turn.partialThinking = itemText(item)
      }
      return
    }
    case 'item.completed': {
      const turn = s.current()
      if (item.type === 'agent_message') {
        turn.blocks.push({ kind: 'text', text: itemText(item) })
        delete turn.partial
      } else if (item.type === 'reasoning') {
        const text = itemText(item)
        if (text.trim()) turn.blocks.push({ kind: 'thinking', text })
        delete turn.partialThinking
        delete turn.thinkingActive
      } else {
        const id = str(item.id)
        turn.blocks.push({ kind: 'tool_use', tool: { id, name: str(item.type) || 'tool', input: item } })
        const output = item.aggregated_output ?? item.output ?? item.result
        if (output !== undefined && output !== null) {
          turn.blocks.push({ kind: 'tool_result', result: { toolUseId: id, text: contentText(output), isError: item.status === 'failed' || item.exit_code === 1 } })
        }
      }
      return
    }
    case 'turn.completed':
    case 'turn.failed': {
      const failed = m.type === 'turn.failed'
      const error = isObj(m.error) ? m.error : {}
      const usage = isObj(m.usage) ? m.usage : {}
      finish(s.current(), { isError: failed, subtype: failed ? 'error' : 'success', text: str(error.message), costUsd: num(usage.total_cost_usd) })
      return
    }
    case 'error':
      finish(s.current(), { isError: true, subtype: 'error', text: str(m.message), costUsd: null })
      return
  }
}

function openCodeLine(s: State, m: Obj): void {
  const part = isObj(m.part) ? m.part : {}
  switch (m.type) {
    case 'step_start':
      if (!s.turns.length || s.turns[s.turns.length - 1].done) s.newTurn()
      return
    case 'text':
      s.current().blocks.push({ kind: 'text', text: str(part.text) })
      return
    case 'reasoning':
      if (str(part.text).trim()) s.current().blocks.push({ kind: 'thinking', text: str(part.text) })
      return
    case 'tool_use': {
      const state = isObj(part.state) ? part.state : {}
      const id = str(part.id)
      const turn = s.current()
      turn.blocks.push({ kind: 'tool_use', tool: { id, name: str(part.tool) || 'tool', input: state.input ?? {} } })
      const out = state.output ?? state.error
      if (out !== undefined && out !== null) {
        turn.blocks.push({ kind: 'tool_result', result: { toolUseId: id, text: contentText(out), isError: state.status === 'error' } })
      }
      return
    }
    case 'error': {
      const error = isObj(m.error) ? m.error : {}
      const data = isObj(error.data) ? error.data : {}
      const text = str(data.message) || str(error.message) || 'OpenCode reported an error'
      const turn = s.current()
      turn.result = { isError: true, subtype: 'error', text, costUsd: null }
      return
    }
    case 'zuvo_result':
      finish(s.current(), { isError: m.success !== true, subtype: m.success === true ? 'success' : 'error', text: str(m.error), costUsd: null })
      return
  }
}

// Reads one line into the state. A line that is not a JSON object, or that breaks a reader, is
// skipped: it shows nothing and opens no turn (the agent's output may hold stray text).
function parseLine(s: State, provider: TranscriptProvider, raw: string): void {
  const line = raw.trim()
  if (!line) return
  transcriptStats.parsedLines++
  let m: unknown
  try {
    m = JSON.parse(line)
  } catch {
    return
  }
  if (!isObj(m)) return
  const turns = s.turns.length
  try {
    if (common(s, m)) return
    if (provider === 'codex') codexLine(s, m)
    else if (provider === 'opencode' || provider === 'openrouter') openCodeLine(s, m)
    else claudeLine(s, m)
  } catch {
    // A turn the broken line opened and left empty goes again.
    if (s.turns.length > turns && !s.turns.at(-1)!.blocks.length && !s.turns.at(-1)!.done) s.turns.length = turns
  }
}

// How many non-blank lines the parser has read, for tests of the cache.
export const transcriptStats = { parsedLines: 0 }

interface CacheEntry { provider: TranscriptProvider; lines: string[]; state: State }
const CACHE_SIZE = 8
let cache: CacheEntry[] = []

export function clearTranscriptCache(): void {
  cache = []
}

function isPrefix(prefix: string[], lines: readonly string[]): boolean {
  if (prefix.length > lines.length) return false
  for (let i = prefix.length - 1; i >= 0; i--) if (prefix[i] !== lines[i]) return false
  return true
}

// The transcript of `lines`. A cached parse whose lines start `lines` is carried on with the
// lines after it; the parse of an earlier call is never changed.
export function parseTranscript(lines: readonly string[], provider: TranscriptProvider = 'claude'): Transcript {
  let best: CacheEntry | null = null
  for (const entry of cache) {
    if (entry.provider === provider && isPrefix(entry.lines, lines) && (!best || entry.lines.length > best.lines.length)) best = entry
  }
  if (best && best.lines.length === lines.length) {
    cache = [best, ...cache.filter((e) => e !== best)]
    return best.state.snapshot()
  }
  const state = best ? best.state.fork() : new State()
  for (let i = best ? best.lines.length : 0; i < lines.length; i++) parseLine(state, provider, lines[i])
  const entry = { provider, lines: lines.slice(), state }
  // The entry that was carried on gives its place to its continuation.
  cache = [entry, ...cache.filter((e) => e !== best)].slice(0, CACHE_SIZE)
  return state.snapshot()
}
