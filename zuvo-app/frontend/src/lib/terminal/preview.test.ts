import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../../bridge'
import { FakeBridge } from '../../bridge/fake'
import FilePreview from '../../components/terminal/FilePreview.vue'
import { PreviewHover } from './preview'

describe('file link preview', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('shows after 250 ms of hovering, hides 250 ms after leaving unless the pointer reaches it, stays when pinned', () => {
    const p = new PreviewHover()
    const a = { path: '/a.md', kind: 'text' as const, x: 1, y: 2 }
    p.hover(a)
    vi.advanceTimersByTime(249)
    expect(p.state.shown).toBe(null)
    vi.advanceTimersByTime(1)
    expect(p.state.shown).toEqual(a)
    p.leave()
    vi.advanceTimersByTime(200)
    p.keep() // onto the preview
    vi.advanceTimersByTime(500)
    expect(p.state.shown).toEqual(a)
    p.leave()
    vi.advanceTimersByTime(250)
    expect(p.state.shown).toBe(null)
    // Leaving before the delay shows nothing.
    p.hover(a)
    p.leave()
    vi.advanceTimersByTime(1000)
    expect(p.state.shown).toBe(null)
    p.pin(a)
    p.leave()
    p.hover({ ...a, path: '/b.md' })
    vi.advanceTimersByTime(1000)
    expect(p.state).toEqual({ shown: a, pinned: true })
    p.close()
    expect(p.state).toEqual({ shown: null, pinned: false })
  })
})

describe('file preview content', () => {
  let bridge: FakeBridge
  beforeEach(() => {
    setActivePinia(createPinia())
    bridge = new FakeBridge()
    setBridge(bridge)
  })

  it('reads the first 60 lines of a text file on the session node', async () => {
    bridge.handle('fs_read_text', (a) => {
      setTimeout(() => bridge.emit('zuvo:fs-text', { node_id: 'n1', path: a.path, content: Array.from({ length: 80 }, (_, i) => `l${i}`).join('\n'), sha256: 'x' }))
      return null
    })
    const w = mount(FilePreview, { props: { path: '/w/a.md', kind: 'text', nodeId: 'n1', pinned: false } })
    await vi.waitFor(() => expect(w.find('pre').exists()).toBe(true))
    expect(bridge.calls[0]).toEqual({ name: 'fs_read_text', args: { path: '/w/a.md', nodeId: 'n1' } })
    expect(w.find('pre').text().split('\n')).toHaveLength(60)
  })

  it.each([
    ['image/png', null, 'img'],
    ['application/octet-stream', 'No preview for this file type', null],
  ])('an image read as %s', async (mime, text, tag) => {
    bridge.handle('fs_read_binary', (a) => {
      setTimeout(() => bridge.emit('zuvo:fs-binary', { node_id: 'n1', path: a.path, data_base64: 'iVBO', mime, sha256: 'x' }))
      return null
    })
    const w = mount(FilePreview, { props: { path: '/w/p.png', kind: 'image', nodeId: null, pinned: true } })
    await vi.waitFor(() => expect(w.find('p.muted').exists() && w.find('p.muted').text() === 'Loading…').toBe(false))
    if (tag) expect(w.find('img').attributes('src')).toBe('data:image/png;base64,iVBO')
    else expect(w.find('p.muted').text()).toBe(text)
  })

  it('shows a failing read as its text', async () => {
    bridge.handle('fs_read_text', () => {
      throw new Error('command not available in this build')
    })
    const w = mount(FilePreview, { props: { path: '/w/a.md', kind: 'text', nodeId: null, pinned: false } })
    await flushPromises()
    expect(w.find('p.muted').text()).toBe('command not available in this build')
  })
})
