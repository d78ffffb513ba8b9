import { afterEach, describe, expect, it, vi } from 'vitest'
import type { Terminal } from '@xterm/xterm'
import {
  MAX_WEBGL_SCREENS, chooseRenderer, probeGl, resetRendererState, startRenderer,
  type GlProbe, type RendererKind, type WebglRenderer,
} from './renderer'

const HARDWARE: GlProbe = { context: true, renderer: 'Apple GPU' }

// A WebGL add-on whose context can be lost on demand.
class FakeAddon implements WebglRenderer {
  private lossListeners: Array<() => void> = []
  activate = vi.fn()
  dispose = vi.fn()
  onContextLoss = (listener: () => void) => {
    this.lossListeners.push(listener)
    return { dispose: () => {} }
  }
  loseContext(): void {
    for (const l of this.lossListeners) l()
  }
}

// One screen's renderer over a fake terminal; `kinds` holds what it reported, in order.
function screen(probe: GlProbe, load: () => Promise<WebglRenderer> = async () => new FakeAddon(), alive = () => true) {
  const kinds: RendererKind[] = []
  const loaded: WebglRenderer[] = []
  const term = { loadAddon: vi.fn((a: WebglRenderer) => loaded.push(a)) } as unknown as Terminal
  const handle = startRenderer(term, (k) => kinds.push(k), alive, { probe: () => probe, load })
  return { kinds, loaded, term, handle }
}
const settle = () => new Promise((r) => setTimeout(r, 0))

afterEach(() => resetRendererState())

describe('terminal renderer: the choice', () => {
  it('takes WebGL only for a context that is not a software rasteriser, and only for so many screens', () => {
    const cases: Array<[string, GlProbe, number, RendererKind]> = [
      ['no context', { context: false }, 0, 'dom'],
      ['WebKit (renderer name hidden)', HARDWARE, 0, 'webgl'],
      ['a GPU driver', { context: true, renderer: 'AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)' }, 0, 'webgl'],
      ['llvmpipe', { context: true, renderer: 'llvmpipe (LLVM 15.0.6, 256 bits)' }, 0, 'dom'],
      ['SwiftShader', { context: true, renderer: 'ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero)), SwiftShader driver)' }, 0, 'dom'],
      ['softpipe', { context: true, renderer: 'softpipe' }, 0, 'dom'],
      ['under the screen limit', HARDWARE, MAX_WEBGL_SCREENS - 1, 'webgl'],
      ['at the screen limit', HARDWARE, MAX_WEBGL_SCREENS, 'dom'],
    ]
    for (const [name, probe, screens, kind] of cases) expect(chooseRenderer(probe, screens), name).toBe(kind)
  })

  it('probes a WebGL2 context for its renderer and gives the context back', () => {
    const lose = vi.fn()
    const gl = (withInfo: boolean) => ({
      RENDERER: 0x1f01,
      getParameter: (p: number) => (p === 0x9246 ? 'llvmpipe (LLVM 15)' : p === 0x1f01 ? 'WebKit WebGL' : null),
      getExtension: (name: string) =>
        name === 'WEBGL_lose_context' ? { loseContext: lose } : name === 'WEBGL_debug_renderer_info' && withInfo ? { UNMASKED_RENDERER_WEBGL: 0x9246 } : null,
    })
    const doc = (getContext: () => unknown) => ({ createElement: () => ({ getContext }) }) as unknown as Document
    expect(probeGl(doc(() => gl(true)))).toEqual({ context: true, renderer: 'llvmpipe (LLVM 15)' })
    expect(probeGl(doc(() => gl(false)))).toEqual({ context: true, renderer: 'WebKit WebGL' })
    expect(lose).toHaveBeenCalledTimes(2)
    expect(probeGl(doc(() => null))).toEqual({ context: false })
    expect(probeGl(doc(() => { throw new Error('no GL') }))).toEqual({ context: false })
  })
})

describe('terminal renderer: a screen', () => {
  it('starts on the DOM renderer and moves to WebGL once the add-on has loaded', async () => {
    const s = screen(HARDWARE)
    expect(s.kinds).toEqual(['dom'])
    await settle()
    expect(s.kinds).toEqual(['dom', 'webgl'])
    expect(s.term.loadAddon).toHaveBeenCalledTimes(1)
  })

  it('keeps the DOM renderer without fetching the add-on on software GL or without a context', async () => {
    for (const probe of [{ context: false }, { context: true, renderer: 'llvmpipe (LLVM 15.0.6, 256 bits)' }] as GlProbe[]) {
      const load = vi.fn(async () => new FakeAddon())
      const s = screen(probe, load)
      await settle()
      expect(s.kinds).toEqual(['dom'])
      expect(load).not.toHaveBeenCalled()
    }
  })

  it('stays on the DOM renderer when the add-on fails to load or to start, and frees its place', async () => {
    const failing = screen(HARDWARE, async () => { throw new Error('chunk failed') })
    const refused = new FakeAddon()
    const starting = screen(HARDWARE, async () => refused)
    ;(starting.term.loadAddon as ReturnType<typeof vi.fn>).mockImplementation(() => { throw new Error('WebGL2 not supported null') })
    await settle()
    expect(failing.kinds).toEqual(['dom'])
    expect(starting.kinds).toEqual(['dom'])
    expect(refused.dispose).toHaveBeenCalled()
    // Neither holds a place: a full set of screens still gets WebGL.
    const full = Array.from({ length: MAX_WEBGL_SCREENS }, () => screen(HARDWARE))
    await settle()
    expect(full.map((s) => s.kinds.at(-1))).toEqual(Array(MAX_WEBGL_SCREENS).fill('webgl'))
  })

  it('goes back to the DOM renderer when the GL context is lost', async () => {
    const addon = new FakeAddon()
    const s = screen(HARDWARE, async () => addon)
    await settle()
    addon.loseContext()
    expect(addon.dispose).toHaveBeenCalledTimes(1)
    expect(s.kinds).toEqual(['dom', 'webgl', 'dom'])
    // Disposing the screen later gives nothing back twice.
    s.handle.dispose()
    expect(addon.dispose).toHaveBeenCalledTimes(1)
  })

  it('gives WebGL to so many screens at once, and a place back when one goes', async () => {
    const shown = Array.from({ length: MAX_WEBGL_SCREENS }, () => screen(HARDWARE))
    const extra = screen(HARDWARE)
    await settle()
    expect(shown.every((s) => s.kinds.at(-1) === 'webgl')).toBe(true)
    expect(extra.kinds).toEqual(['dom'])
    shown[0].handle.dispose()
    const next = screen(HARDWARE)
    await settle()
    expect(next.kinds.at(-1)).toBe('webgl')
  })

  it('does not load the add-on into a screen that went while it loaded', async () => {
    const addon = new FakeAddon()
    let alive = true
    let release: (a: WebglRenderer) => void = () => {}
    const s = screen(HARDWARE, () => new Promise((r) => (release = r)), () => alive)
    alive = false
    release(addon)
    await settle()
    expect(s.term.loadAddon).not.toHaveBeenCalled()
    expect(addon.dispose).toHaveBeenCalled()
    expect(s.kinds).toEqual(['dom'])
  })
})
