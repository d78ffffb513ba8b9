import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { setBridge } from '../../bridge'
import { FakeBridge } from '../../bridge/fake'
import { useToastsStore } from '../../stores/toasts'
import { UPLOAD_MAX_BYTES, hostPathsFromUriList, transferFiles } from './uploads'

describe('files pasted or dropped on a terminal', () => {
  let bridge: FakeBridge
  beforeEach(() => {
    setActivePinia(createPinia())
    bridge = new FakeBridge()
    setBridge(bridge)
  })

  const file = (name: string, text: string, size = text.length) => ({ name, size, arrayBuffer: async () => new TextEncoder().encode(text).buffer as ArrayBuffer })

  it('uploads each file, types the saved paths quoted, and reports the too large and failed ones', async () => {
    bridge.handle('save_session_file', (a) => {
      if (a.filename === 'bad.txt') throw new Error('disk full')
      return `/up/${a.filename as string}`
    })
    const typed: string[] = []
    const files = [file('a.txt', 'hi'), file('big.bin', '', UPLOAD_MAX_BYTES + 1), file('bad.txt', 'x'), file("it's.png", 'P')]
    expect(await transferFiles('s1', { files, uriList: '' }, (t) => typed.push(t))).toBe(true)
    expect(typed).toEqual([" '/up/a.txt' '/up/it'\\''s.png' "])
    expect(bridge.calls.filter((c) => c.name === 'save_session_file').map((c) => c.args)).toEqual([
      { sessionId: 's1', filename: 'a.txt', dataBase64: btoa('hi') },
      { sessionId: 's1', filename: 'bad.txt', dataBase64: btoa('x') },
      { sessionId: 's1', filename: "it's.png", dataBase64: btoa('P') },
    ])
    expect(useToastsStore().items.map((t) => t.text)).toEqual([
      'Uploaded a.txt', 'big.bin: exceeds 10 MB', 'Failed to upload bad.txt: disk full', "Uploaded it's.png",
    ])
  })

  it('copies host files named by file URIs, and leaves a text paste alone', async () => {
    bridge.handle('save_session_host_file', (a) => `/up/${String(a.hostPath).split('/').pop()}`)
    expect(hostPathsFromUriList('# comment\r\nfile:///home/me/a%20b.txt\nhttps://x.org/y\nfile://otherhost/z')).toEqual(['/home/me/a b.txt'])
    const typed: string[] = []
    await transferFiles('s1', { files: [], uriList: 'file:///home/me/a%20b.txt' }, (t) => typed.push(t))
    expect(bridge.calls).toEqual([{ name: 'save_session_host_file', args: { sessionId: 's1', hostPath: '/home/me/a b.txt' } }])
    expect(typed).toEqual([" '/up/a b.txt' "])
    expect(await transferFiles('s1', { files: [], uriList: '' }, (t) => typed.push(t))).toBe(false)
  })
})
