import { beforeEach, describe, expect, it } from 'vitest'
import { collapsedSummary, elapsedText, previewInput, transcriptItems, workingLine } from './display'
import { clearTranscriptCache, parseTranscript, providerKey, transcriptStats, type Turn } from './transcript'

const j = (v: unknown) => JSON.stringify(v)
const user = (text: string, at = '2026-12-17T10:00:00Z') => j({ type: 'zuvo_user', text, at, linked_notes: [], files: [] })
const init = j({ type: 'system', subtype: 'init', model: 'opus', permissionMode: 'default', tools: ['Read'], slash_commands: ['/x'], skills: [], agents: [], mcp_servers: [{ name: 'n', status: 'ok' }] })
const assistant = (...content: unknown[]) => j({ type: 'assistant', message: { content } })
const toolUse = (id: string, name: string, input: unknown = {}) => ({ type: 'tool_use', id, name, input })
const toolResult = (id: string, content: unknown, isError = false) => j({ type: 'user', message: { content: [{ type: 'tool_result', tool_use_id: id, content, is_error: isError }] } })
const result = (extra: Record<string, unknown> = {}) => j({ type: 'result', subtype: 'success', is_error: false, result: 'ok', total_cost_usd: 0.25, ...extra })
const delta = (d: Record<string, unknown>) => j({ type: 'stream_event', event: { type: 'content_block_delta', delta: d } })

beforeEach(() => clearTranscriptCache())

describe('claude transcript', () => {
  it('reads every block kind, matches tool results to their uses and ends the turn with its result', () => {
    const t = parseTranscript([
      user('hi'), init,
      assistant({ type: 'thinking', thinking: 'hmm' }, { type: 'thinking', thinking: '  ' }, { type: 'text', text: 'Let me look' }, toolUse('t1', 'Read', { file_path: '/a' }), { type: 'tool_use', id: 't2' }),
      toolResult('t1', [{ type: 'text', text: 'one' }, { type: 'text', text: 'two' }]),
      toolResult('t2', { big: 1 }, true),
      result({ permission_denials: [{ tool_name: 'Bash', tool_input: { command: 'rm' } }] }),
    ])
    expect(t.session).toMatchObject({ model: 'opus', permissionMode: 'default', slashCommands: ['/x'], mcpServers: [{ name: 'n', status: 'ok' }] })
    expect(t.users.map((u) => u.text)).toEqual(['hi'])
    expect(t.turns).toHaveLength(1)
    expect(t.turns[0].blocks).toEqual([
      { kind: 'thinking', text: 'hmm' },
      { kind: 'text', text: 'Let me look' },
      { kind: 'tool_use', tool: { id: 't1', name: 'Read', input: { file_path: '/a' } } },
      { kind: 'tool_use', tool: { id: 't2', name: 'tool', input: {} } },
      { kind: 'tool_result', result: { toolUseId: 't1', text: 'one\ntwo', isError: false } },
      { kind: 'tool_result', result: { toolUseId: 't2', text: '{"big":1}', isError: true } },
    ])
    expect(t.turns[0].done).toBe(true)
    expect(t.turns[0].result).toEqual({ isError: false, subtype: 'success', text: 'ok', costUsd: 0.25 })
    expect(t.turns[0].denials).toEqual([{ tool_name: 'Bash', tool_input: { command: 'rm' } }])
  })

  it('streams partial and thinking text until the full message replaces them', () => {
    const lines = [user('q'), init, delta({ type: 'thinking_delta', thinking: 'ab' }), delta({ type: 'thinking_delta', thinking: 'c' })]
    let turn = parseTranscript(lines).turns[0]
    expect(turn).toMatchObject({ thinkingActive: true, partialThinking: 'abc' })
    lines.push(delta({ type: 'text_delta', text: 'Hel' }), delta({ type: 'text_delta', text: 'lo' }))
    turn = parseTranscript(lines).turns[0]
    expect(turn.partial).toBe('Hello')
    lines.push(assistant({ type: 'text', text: 'Hello' }))
    turn = parseTranscript(lines).turns[0]
    expect(turn.partial).toBeUndefined()
    expect(turn.partialThinking).toBeUndefined()
    expect(turn.blocks).toEqual([{ kind: 'text', text: 'Hello' }])
  })

  it('opens and closes permission requests; a new session clears them', () => {
    const req = (id: string, tool = 'Bash') => j({ type: 'control_request', request_id: id, request: { subtype: 'can_use_tool', tool_use_id: `u${id}`, tool_name: tool, input: { command: 'ls' }, title: 'Run ls?' } })
    const lines = [init, req('r1'), req('r2', ''), req('r3'), j({ type: 'control_request', request_id: 'r4', request: { subtype: 'can_use_tool' } })]
    let t = parseTranscript(lines)
    expect(t.permissions.map((p) => [p.requestId, p.toolName])).toEqual([['r1', 'Bash'], ['r2', 'tool'], ['r3', 'Bash']])
    expect(t.permissions[0]).toEqual({ requestId: 'r1', toolUseId: 'ur1', toolName: 'Bash', toolInput: { command: 'ls' }, title: 'Run ls?', description: '' })
    lines.push(j({ type: 'control_response', response: { request_id: 'r1' } }), j({ type: 'control_cancel_request', request_id: 'r2' }))
    t = parseTranscript(lines)
    expect(t.permissions.map((p) => p.requestId)).toEqual(['r3'])
    t = parseTranscript([...lines, init])
    expect(t.permissions).toEqual([])
  })

  it('hides the turn of a missing conversation, and reports other failures as errors', () => {
    const missing = parseTranscript([user('q'), init, result({ subtype: 'error_during_execution', is_error: true, result: undefined, errors: ['No conversation found with session ID: abc'] })])
    expect(missing.turns[0]).toMatchObject({ done: true, hidden: true })
    expect(transcriptItems(missing).map((i) => i.kind)).toEqual(['user'])
    const failed = parseTranscript([init, result({ subtype: 'error_max_turns', is_error: false, result: undefined, errors: ['a', 'b'], total_cost_usd: undefined })])
    expect(failed.turns[0].result).toEqual({ isError: true, subtype: 'error_max_turns', text: 'a\nb', costUsd: null })
  })

  it('keeps stderr messages until the next user message, without the known noise', () => {
    const t = parseTranscript([
      j({ type: 'stderr', data: 'warning: x' }),
      j({ type: 'stderr', data: 'No conversation found with session ID: 1' }),
      j({ type: 'stderr', data: 'zuvo-runas: spawned via fallback [su]' }),
    ])
    expect(t.stderr).toEqual(['warning: x'])
    expect(parseTranscript([j({ type: 'stderr', data: 'old' }), user('q'), j({ type: 'stderr', data: 'new' })]).stderr).toEqual(['new'])
  })

  it('never throws: lines that are not JSON objects, or that break a reader, are skipped and open no turn', () => {
    const junk = ['  ', '{"type":', '42', 'null', '"text"', '[1]', 'plain text from the agent', '\u0000garbage']
    const odd = [j({ type: 'assistant', message: { content: 'not a list' } }), j({ type: 'user', message: null })]
    const t = parseTranscript([...junk, ...odd, assistant({ type: 'text', text: 'after' }), ...junk])
    expect(t.turns.map((turn) => turn.blocks)).toEqual([[{ kind: 'text', text: 'after' }]])
    // After a finished turn, junk lines leave no empty turn behind it, for every provider.
    for (const provider of ['claude', 'codex', 'opencode'] as const) {
      const done = { claude: j({ type: 'result', subtype: 'success', result: 'ok' }), codex: j({ type: 'turn.completed' }), opencode: j({ type: 'zuvo_result', success: true }) }[provider]
      const finished = parseTranscript([user('q'), done, ...junk, user('next')], provider)
      expect(finished.turns.length, provider).toBe(1)
      expect(finished.turns[0].done, provider).toBe(true)
      expect(transcriptItems(finished).map((i) => i.kind), provider).toEqual(['user', 'turn', 'user'])
    }
  })
})

describe('other providers', () => {
  it('codex items become text, thinking, tool and result blocks; turns end on completion or failure', () => {
    const t = parseTranscript([
      j({ type: 'thread.started' }),
      j({ type: 'item.updated', item: { type: 'agent_message', text: 'draf' } }),
      j({ type: 'item.completed', item: { type: 'reasoning', text: 'plan' } }),
      j({ type: 'item.completed', item: { id: 'c1', type: 'command_execution', command: 'ls', aggregated_output: 'a\nb', exit_code: 1 } }),
      j({ type: 'item.completed', item: { id: 'c2', type: 'file_change', status: 'completed' } }),
      j({ type: 'item.completed', item: { type: 'agent_message', text: 'done' } }),
      j({ type: 'turn.completed', usage: { total_cost_usd: 0.1 } }),
      j({ type: 'thread.started' }),
      j({ type: 'turn.failed', error: { message: 'boom' } }),
    ], 'codex')
    expect(t.turns[0].blocks).toEqual([
      { kind: 'thinking', text: 'plan' },
      { kind: 'tool_use', tool: { id: 'c1', name: 'command_execution', input: { id: 'c1', type: 'command_execution', command: 'ls', aggregated_output: 'a\nb', exit_code: 1 } } },
      { kind: 'tool_result', result: { toolUseId: 'c1', text: 'a\nb', isError: true } },
      { kind: 'tool_use', tool: { id: 'c2', name: 'file_change', input: { id: 'c2', type: 'file_change', status: 'completed' } } },
      { kind: 'text', text: 'done' },
    ])
    expect(t.turns[0].partial).toBeUndefined()
    expect(t.turns[0].result).toEqual({ isError: false, subtype: 'success', text: '', costUsd: 0.1 })
    expect(t.turns[1].result).toEqual({ isError: true, subtype: 'error', text: 'boom', costUsd: null })
  })

  it('opencode parts become blocks, errors take the most specific message', () => {
    const t = parseTranscript([
      j({ type: 'step_start' }),
      j({ type: 'reasoning', part: { text: 'think' } }),
      j({ type: 'tool_use', part: { id: 'p1', tool: 'bash', state: { input: { command: 'ls' }, output: 'x', status: 'completed' } } }),
      j({ type: 'tool_use', part: { id: 'p2', tool: 'read', state: { input: {}, error: 'nope', status: 'error' } } }),
      j({ type: 'text', part: { text: 'hi' } }),
      j({ type: 'zuvo_result', success: true }),
      j({ type: 'step_start' }),
      j({ type: 'error', error: { message: 'outer', data: { message: 'inner' } } }),
      j({ type: 'zuvo_result', success: false, error: 'failed' }),
    ], providerKey('open_code'))
    expect(t.turns[0].blocks.map((b) => b.kind)).toEqual(['thinking', 'tool_use', 'tool_result', 'tool_use', 'tool_result', 'text'])
    expect(t.turns[0].blocks[4]).toEqual({ kind: 'tool_result', result: { toolUseId: 'p2', text: 'nope', isError: true } })
    expect(t.turns[0].result?.isError).toBe(false)
    expect(t.turns[1].result).toEqual({ isError: true, subtype: 'error', text: 'failed', costUsd: null })
    expect(parseTranscript([j({ type: 'error', error: {} })], 'openrouter').turns[0].result?.text).toBe('OpenCode reported an error')
  })

  it('maps wire provider values to the interface keys', () => {
    expect(['claude', 'codex', 'open_code', 'open_router', 'other', undefined].map(providerKey)).toEqual(['claude', 'codex', 'opencode', 'openrouter', 'claude', 'claude'])
  })
})

describe('parse cache', () => {
  it('appending two lines to a long transcript parses only those two, and leaves the earlier result as it was', () => {
    const lines = [user('q'), init]
    for (let i = 0; i < 2000; i++) lines.push(assistant({ type: 'text', text: `line ${i}` }))
    const first = parseTranscript(lines)
    const before = transcriptStats.parsedLines
    const more = [...lines, assistant({ type: 'text', text: 'new' }), result()]
    const second = parseTranscript(more)
    expect(transcriptStats.parsedLines - before).toBe(2)
    expect(second.turns[0].blocks).toHaveLength(2001)
    expect(second.turns[0].done).toBe(true)
    expect(first.turns[0].blocks).toHaveLength(2000)
    expect(first.turns[0].done).toBe(false)
    // The same lines again, or under another provider, do not mix.
    parseTranscript(more)
    expect(transcriptStats.parsedLines - before).toBe(2)
    parseTranscript(more, 'codex')
    expect(transcriptStats.parsedLines - before).toBe(2 + more.length)
  })
})

describe('display rules', () => {
  const turnOf = (blocks: Turn['blocks'], extra: Partial<Turn> = {}): Turn => ({ blocks, done: false, denials: [], ...extra })
  const use = (id: string, name: string) => ({ kind: 'tool_use' as const, tool: { id, name, input: {} } })
  const res = (id: string) => ({ kind: 'tool_result' as const, result: { toolUseId: id, text: '', isError: false } })

  it('interleaves user messages and shown turns by position', () => {
    const t = { turns: [turnOf([], { done: true }), turnOf([]), turnOf([], { partial: 'x' })], users: [{ text: 'a', at: '', linked_notes: [], files: [] }, { text: 'b', at: '', linked_notes: [], files: [] }], permissions: [], stderr: [], session: null }
    expect(transcriptItems(t).map((i) => i.key)).toEqual(['u0', 't0', 'u1', 't2'])
  })

  it('names what a working agent does and for how long', () => {
    const at = '2026-12-17T10:00:00Z'
    const base = Date.parse(at)
    const t = (turns: Turn[], users = [{ text: 'q', at, linked_notes: [], files: [] }]) => ({ turns, users, permissions: [], stderr: [], session: null })
    const cases: Array<[Turn[], number, string]> = [
      [[], 5000, 'Starting · 5s'],
      [[turnOf([use('1', 'Read'), res('1'), use('2', 'Bash')], { partial: 'x' })], 65000, 'Running Bash · 1m 5s'],
      [[turnOf([use('1', 'Read'), res('1')], { partial: 'x', thinkingActive: true })], 0, 'Writing reply · 0s'],
      [[turnOf([], { thinkingActive: true })], 0, 'Thinking · 0s'],
      [[turnOf([use('1', 'Read'), res('1')])], 0, 'Working · 0s'],
      [[turnOf([{ kind: 'text', text: 'x' }], { done: true })], 0, 'Starting · 0s'],
    ]
    for (const [turns, dt, want] of cases) expect(workingLine(t(turns), base + dt)).toBe(want)
    expect(workingLine(t([], []), base)).toBe('Starting')
    expect(elapsedText(3599999)).toBe('59m 59s')
  })

  it('summarises a collapsed turn and previews tool inputs in 80 characters', () => {
    expect(collapsedSummary(turnOf([use('1', 'Read'), use('2', 'Read'), use('3', 'Edit'), use('4', 'Bash'), use('5', 'Grep'), use('6', 'Glob')]))).toBe('6 steps · Read, Edit, Bash, +2')
    expect(collapsedSummary(turnOf([use('1', 'Read'), { kind: 'text', text: 'x' }]))).toBe('1 steps · Read')
    expect(previewInput({ command: 'ls   -la\n/tmp' })).toBe('ls -la /tmp')
    const long = previewInput({ file_path: 'x'.repeat(200) })
    expect(long).toHaveLength(80)
    expect(long.endsWith('…')).toBe(true)
    expect(previewInput({ a: 1 })).toBe('{"a":1}')
  })
})
