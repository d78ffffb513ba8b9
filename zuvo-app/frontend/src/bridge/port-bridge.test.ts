import { describe, expect, it, vi } from 'vitest'
import { MessageChannel } from 'node:worker_threads'
import { PortBridge, type PortLike } from './port-bridge'
import { CommandError } from './types'

// The far end of the port plays the app's isolated script: it answers calls as told.
function connected() {
  const channel = new MessageChannel()
  const bridge = new PortBridge()
  const calls: Array<{ id: number; name: string; args: unknown }> = []
  const far = channel.port2
  far.on('message', (msg) => calls.push(msg))
  const near: PortLike = {
    postMessage: (m) => channel.port1.postMessage(m),
    onmessage: null,
  }
  channel.port1.on('message', (data) => near.onmessage?.({ data } as MessageEvent))
  const close = () => { channel.port1.close(); channel.port2.close() }
  return { bridge, near, far, calls, close }
}

const tick = () => new Promise((r) => setTimeout(r, 10))

describe('PortBridge', () => {
  it('matches replies to calls by id, whatever their order, and queues calls made before the port', async () => {
    const { bridge, near, far, calls, close } = connected()
    const first = bridge.invoke('get_app_version')
    const second = bridge.invokeUnchecked('no_such_command', { a: 1 })
    bridge.attach(near)
    await tick()
    expect(calls.map((c) => [c.name, c.args])).toEqual([['get_app_version', {}], ['no_such_command', { a: 1 }]])
    // A reply for nobody, then the second call's reply first.
    far.postMessage({ id: 999, ok: true, value: 'stray' })
    far.postMessage({ id: calls[1].id, ok: false, error: 'Command no_such_command not found' })
    far.postMessage({ id: calls[0].id, ok: true, value: '1.14.2' })
    await expect(second).rejects.toEqual(new CommandError('Command no_such_command not found'))
    await expect(first).resolves.toBe('1.14.2')
    close()
  })

  it('sends calls, queued ones first, the way given with the port, and still takes replies on the port', async () => {
    const { bridge, near, far, calls, close } = connected()
    const sent: Array<{ id: number; name: string }> = []
    const early = bridge.invoke('get_app_version')
    bridge.attach(near, (call) => sent.push(call))
    const late = bridge.invokeUnchecked('list_sessions', { all: true })
    expect(sent.map((c) => c.name)).toEqual(['get_app_version', 'list_sessions'])
    far.postMessage({ id: sent[1].id, ok: true, value: [] })
    far.postMessage({ id: sent[0].id, ok: true, value: '1.14.2' })
    await expect(late).resolves.toEqual([])
    await expect(early).resolves.toBe('1.14.2')
    await tick()
    expect(calls).toEqual([]) // nothing went on the port
    close()
  })

  it('delivers a batch to every listener of each event in order, and stops after unlisten', () => {
    const report = vi.spyOn(console, 'error').mockImplementation(() => {})
    const bridge = new PortBridge()
    const seen: unknown[] = []
    const off = bridge.listen('zuvo:a', (p) => seen.push(['a1', p]))
    bridge.listen('zuvo:a', () => { throw new Error('bad handler') })
    bridge.listen('zuvo:b', (p) => seen.push(['b', p]))
    expect(bridge.deliver(JSON.stringify([['zuvo:a', { n: 1 }], ['zuvo:b', ''], ['zuvo:c', 3], ['zuvo:a', null]]))).toBe(true)
    off()
    bridge.deliver(JSON.stringify([['zuvo:a', 2]]))
    expect(seen).toEqual([['a1', { n: 1 }], ['b', ''], ['a1', null]])
    expect(report).toHaveBeenCalledTimes(3) // the bad handler, once per zuvo:a event
    report.mockRestore()
  })

  it('takes terminal output as plain text beside the JSON, in order among the other events', () => {
    const bridge = new PortBridge()
    const seen: unknown[] = []
    bridge.listen('zuvo:output', (p) => seen.push(p))
    bridge.listen('zuvo:a', (p) => seen.push(['a', p]))
    const text = '\x1b[32mok\x1b[0m "q" \\ é€😀\r\n'
    expect(text.length).toBe(24)
    expect(bridge.deliver(JSON.stringify([0, ['zuvo:a', 1], 1]), `s1 7 ${text.length}\ns2 8 0\n`, text)).toBe(true)
    // Output alone: no JSON at all.
    bridge.deliver('', 's3 9007199254740991 1\ns3 2 2\n', 'xyz')
    expect(seen).toEqual([
      { session_id: 's1', seq: 7, data: text }, ['a', 1], { session_id: 's2', seq: 8, data: '' },
      { session_id: 's3', seq: 9007199254740991, data: 'x' }, { session_id: 's3', seq: 2, data: 'yz' },
    ])
  })

  it('takes an event\'s lines as plain text beside the JSON, between the output around them', () => {
    const bridge = new PortBridge()
    const seen: unknown[] = []
    bridge.listen('zuvo:output', (p) => seen.push(p))
    bridge.listen('zuvo:h', (p) => seen.push(['h', p]))
    const cases: string[][] = [['a\rb', '', '😀 é', '"q" \\', 'n\0l', ''], [''], ['one']]
    const batch = JSON.stringify([0, ...cases.map((_, i) => ['zuvo:h', { n: i, more: false }, 'lines']), ['zuvo:h', { n: 3, lines: [] }], 1])
    const joined = cases.map((c) => c.join('\n'))
    const meta = ['s1 1 1', ...cases.map((c, i) => `${c.length} ${joined[i].length}`), 's1 2 1', ''].join('\n')
    expect(bridge.deliver(batch, meta, `o${joined.join('')}p`)).toBe(true)
    expect(seen).toEqual([
      { session_id: 's1', seq: 1, data: 'o' },
      ...cases.map((lines, n) => ['h', { n, more: false, lines }]),
      ['h', { n: 3, lines: [] }],
      { session_id: 's1', seq: 2, data: 'p' },
    ])
  })
})
