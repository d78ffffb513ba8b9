import { describe, expect, it } from 'vitest'
import { classifyLine, debugToggleText } from './lines'

describe('line-session display', () => {
  it.each([
    ['   ', 'blank', ''],
    ['─── Session ───', 'header', '─── Session ───'],
    ['{"type":"assistant","content_block":{"text":"Hi"}}', 'assistant', 'Hi'],
    ['{"type":"content_block_delta","delta":{"text":"more"}}', 'assistant', 'more'],
    ['{"type":"assistant","message":{"id":1}}', 'debug', '{"type":"assistant","message":{"id":1}}'],
    ['{"type":"result","result":"done"}', 'result', 'done'],
    ['{"type":"system","error":{"message":"rate limited"}}', 'error', 'rate limited'],
    ['{"type":"ping"}', 'debug', '{"type":"ping"}'],
    ['Fatal ERROR: disk', 'error', 'Fatal ERROR: disk'],
    ['{broken json', 'text', '{broken json'],
  ])('%j is %s', (line, kind, text) => {
    expect(classifyLine(line)).toEqual({ kind, text })
  })

  it('shows tool events as JSON and counts debug events in words', () => {
    expect(classifyLine('{"type":"tool_use","name":"ls"}')).toEqual({ kind: 'json', text: '{\n  "type": "tool_use",\n  "name": "ls"\n}' })
    expect(debugToggleText(1, false)).toBe('1 debug event hidden')
    expect(debugToggleText(3, true)).toBe('Hide 3 debug events')
  })
})
