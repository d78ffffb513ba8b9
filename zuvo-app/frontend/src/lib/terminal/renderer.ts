// Which renderer draws a terminal: xterm.js's WebGL renderer where the page gets a WebGL2
// context that is not a software rasteriser, else xterm.js's own DOM renderer. A screen whose
// GL context is lost (or whose WebGL renderer fails to start) goes on with the DOM renderer.
// The WebGL add-on is fetched only when it is going to be used.
import type { IDisposable, IEvent, ITerminalAddon, Terminal } from '@xterm/xterm'

export type RendererKind = 'webgl' | 'dom'

// What a WebGL2 context tells of its renderer: none came up, or the renderer's name (WebKit
// gives a fixed name; other engines the driver's).
export type GlProbe = { context: false } | { context: true; renderer: string }

// Mesa's, Chromium's and Windows' software rasterisers, by the names their renderers report.
const SOFTWARE = /llvmpipe|softpipe|lavapipe|swiftshader|swrast|software|basic render driver/i

// WebKit keeps at most 16 WebGL contexts alive and takes the oldest away beyond that: screens past
// this many keep the DOM renderer, so that none loses its context to another.
export const MAX_WEBGL_SCREENS = 12

export function probeGl(doc: Document = document): GlProbe {
  let gl: WebGL2RenderingContext | null = null
  try {
    gl = doc.createElement('canvas').getContext('webgl2')
  } catch {
    gl = null
  }
  if (!gl) return { context: false }
  const info = gl.getExtension('WEBGL_debug_renderer_info')
  const renderer = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER) ?? '')
  // The probe's context is given back at once rather than left for the collector.
  gl.getExtension('WEBGL_lose_context')?.loseContext()
  return { context: true, renderer }
}

export function chooseRenderer(probe: GlProbe, webglScreens: number): RendererKind {
  if (!probe.context || SOFTWARE.test(probe.renderer)) return 'dom'
  return webglScreens < MAX_WEBGL_SCREENS ? 'webgl' : 'dom'
}

// The page's probe, made once (the first terminal opened makes it).
let pageProbe: GlProbe | null = null
const probeOnce = (): GlProbe => (pageProbe ??= probeGl())
let webglScreens = 0

// The part of the WebGL add-on a screen uses.
export interface WebglRenderer extends ITerminalAddon {
  readonly onContextLoss: IEvent<void>
}

export interface RendererDeps {
  probe(): GlProbe
  load(): Promise<WebglRenderer>
}

const pageDeps: RendererDeps = {
  probe: probeOnce,
  load: async () => new (await import('@xterm/addon-webgl')).WebglAddon(),
}

// Puts the chosen renderer into `term` (opened already): `report` hears the renderer in use
// at once ('dom', xterm.js's own) and again at each change. `alive` is asked after the add-on
// has loaded, since the screen may have gone meanwhile. Disposing gives the WebGL renderer's
// resources back.
export function startRenderer(
  term: Terminal,
  report: (kind: RendererKind) => void,
  alive: () => boolean,
  deps: RendererDeps = pageDeps,
): IDisposable {
  let addon: WebglRenderer | null = null
  let ended = false
  const drop = (): void => {
    if (!addon) return
    const a = addon
    addon = null
    webglScreens--
    try {
      a.dispose()
    } catch {
      // A renderer that lost its context may fail to clean up; the DOM renderer takes over anyway.
    }
    report('dom')
  }
  report('dom')
  if (chooseRenderer(deps.probe(), webglScreens) === 'webgl') {
    // Counted from the choice on, so that screens opened while the add-on loads see it.
    webglScreens++
    void (async () => {
      let loaded: WebglRenderer | null = null
      try {
        loaded = await deps.load()
        if (ended || !alive()) throw new Error('the screen went while its renderer loaded')
        loaded.onContextLoss(() => drop())
        term.loadAddon(loaded)
        addon = loaded
        report('webgl')
      } catch {
        webglScreens--
        try {
          loaded?.dispose()
        } catch {
          // Nothing more to give back.
        }
      }
    })()
  }
  return {
    dispose: () => {
      ended = true
      drop()
    },
  }
}

// For tests: forget the page's probe and the WebGL screens counted.
export function resetRendererState(): void {
  pageProbe = null
  webglScreens = 0
}
