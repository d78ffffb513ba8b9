import { describe, expect, it } from 'vitest'
import { OSC52_MAX_BYTES, parseOsc52 } from './osc52'

const b64 = (text: string) => btoa(String.fromCharCode(...new TextEncoder().encode(text)))

describe('clipboard writes from terminal output', () => {
  it.each([
    ['c;' + b64('héllo'), { kind: 'write', text: 'héllo' }],
    [';' + b64('x'), { kind: 'write', text: 'x' }],
    ['c;?', { kind: 'refused', reason: 'read' }],
    ['p;' + b64('x'), { kind: 'refused', reason: 'selection' }],
    ['s0;' + b64('x'), { kind: 'refused', reason: 'selection' }],
    ['c;aGk', { kind: 'refused', reason: 'base64' }],
    ['c;aGl=', { kind: 'refused', reason: 'base64' }],
    ['c;a G k=', { kind: 'refused', reason: 'base64' }],
    ['c;' + btoa('\xff\xfe'), { kind: 'refused', reason: 'utf8' }],
    ['c;', { kind: 'refused', reason: 'empty' }],
    ['nosemicolon', { kind: 'refused', reason: 'malformed' }],
  ])('%s', (payload, outcome) => {
    expect(parseOsc52(payload)).toEqual(outcome)
  })

  it('takes exactly 1 MiB and refuses one byte more', () => {
    const max = 'a'.repeat(OSC52_MAX_BYTES)
    expect(parseOsc52('c;' + btoa(max))).toEqual({ kind: 'write', text: max })
    expect(parseOsc52('c;' + btoa(max + 'a'))).toEqual({ kind: 'refused', reason: 'size' })
  })
})
