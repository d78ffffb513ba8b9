import { describe, expect, it, vi } from 'vitest'
import { InputQueues, splitInput } from './input'

describe('terminal input chunks', () => {
  it('sends a 10,000-character paste as three chunks, none cutting an escape sequence', () => {
    const seq = '\x1b[1;5A'
    const data = 'a'.repeat(4093) + seq + 'b'.repeat(10000 - 4093 - seq.length)
    const chunks = splitInput(data)
    expect(chunks.length).toBe(3)
    expect(chunks.join('')).toBe(data)
    expect(chunks[0]).toBe('a'.repeat(4093))
    expect(chunks[1].startsWith(seq)).toBe(true)
    expect(chunks.every((c) => c.length <= 4096)).toBe(true)
  })

  it('keeps a surrogate pair together and leaves a finished escape sequence where it is', () => {
    const emoji = '😀'
    const pair = splitInput('a'.repeat(4095) + emoji + 'z')
    expect(pair[0]).toBe('a'.repeat(4095))
    expect(pair[1]).toBe(emoji + 'z')
    const done = splitInput('a'.repeat(4090) + '\x1b[A' + 'b'.repeat(10))
    expect(done[0].length).toBe(4096)
  })

  it('sends in order and, when a chunk fails, drops the rest of the queue and says so', async () => {
    const sent: string[] = []
    let fail = false
    const dropped = vi.fn()
    const q = new InputQueues(async (_id, data) => {
      await Promise.resolve()
      if (fail && data === 'two') throw new Error('socket closed')
      sent.push(data)
    }, dropped)
    void q.enqueue('s', 'one')
    expect(await q.enqueue('s', 'x')).toBe(true)
    expect(sent).toEqual(['one', 'x'])
    fail = true
    const results = await Promise.all([q.enqueue('s', 'two'), q.enqueue('s', 'three'), q.enqueue('t', 'other session')])
    expect(results).toEqual([false, false, true])
    expect(sent).toEqual(['one', 'x', 'other session'])
    expect(dropped).toHaveBeenCalledWith('s', expect.any(Error), 2)
    expect(await q.enqueue('s', 'later')).toBe(true)
    expect(sent.at(-1)).toBe('later')
  })
})
