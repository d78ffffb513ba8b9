// Agent-written Markdown as safe HTML: markdown-it with raw HTML off (it shows as text), the
// result sanitised by DOMPurify. Code blocks, formulas and diagrams leave placeholders that
// `enhance` fills in after the message is on screen, loading the highlighter, KaTeX or Mermaid
// only when a message has something for it.
import DOMPurify from 'dompurify'
import MarkdownIt, { type StateInline } from 'markdown-it'
import { ref, type Ref } from 'vue'

const md = new MarkdownIt({ html: false, linkify: true, breaks: true })

const escape = (s: string) => md.utils.escapeHtml(s)

// Math: $$…$$ and \[…\] shown as a block, $…$ and \(…\) inline. A "$" followed by a space or a
// digit after the closing one (prices) is plain text.
function mathRule(state: StateInline, silent: boolean): boolean {
  const src = state.src
  const pos = state.pos
  const pairs: Array<[string, string, boolean]> = [['$$', '$$', true], ['\\[', '\\]', true], ['\\(', '\\)', false], ['$', '$', false]]
  for (const [open, close, display] of pairs) {
    if (!src.startsWith(open, pos)) continue
    const start = pos + open.length
    const end = src.indexOf(close, start)
    if (end <= start) return false
    const tex = src.slice(start, end)
    if (open === '$' && (/^\s/.test(tex) || /\s$/.test(tex) || /\d/.test(src[end + 1] ?? '') || tex.includes('\n\n'))) return false
    if (!silent) {
      const token = state.push('zuvo_math', 'span', 0)
      token.content = tex
      token.meta = { display }
    }
    state.pos = end + close.length
    return true
  }
  return false
}
md.inline.ruler.before('escape', 'zuvo_math', mathRule)
md.renderer.rules.zuvo_math = (tokens, i) =>
  `<span class="zuvo-math" data-display="${tokens[i].meta?.display ? '1' : '0'}">${escape(tokens[i].content)}</span>`

md.renderer.rules.fence = (tokens, i) => {
  const token = tokens[i]
  const lang = token.info.trim().split(/\s+/)[0]?.toLowerCase() ?? ''
  const code = token.content
  if (lang === 'mermaid') return `<div class="zuvo-mermaid"><pre>${escape(code)}</pre></div>`
  return `<div class="zuvo-code"><button type="button" class="zuvo-copy">Copy</button><pre><code data-lang="${escape(lang)}">${escape(code)}</code></pre></div>`
}
md.renderer.rules.code_block = (tokens, i) =>
  `<div class="zuvo-code"><button type="button" class="zuvo-copy">Copy</button><pre><code data-lang="">${escape(tokens[i].content)}</code></pre></div>`

// An absolute file path in inline code becomes a file reference.
const ABSOLUTE_PATH = /^(\/[\w.@+~-]+)+\/?(:\d+)?$/
md.renderer.rules.code_inline = (tokens, i) => {
  const text = tokens[i].content
  if (ABSOLUTE_PATH.test(text) && text.length > 1) return `<code><a class="zuvo-file" href="#" data-file="${escape(text)}">${escape(text)}</a></code>`
  return `<code>${escape(text)}</code>`
}

// Notes (rendered with `notes`): a wiki link "[[target]]", "[[target#heading]]" or
// "[[target|label]]" and a Markdown link to a relative ".md" path become links to that note,
// carrying the target as written in data-note.
function wikiRule(state: StateInline, silent: boolean): boolean {
  if (!(state.env as { notes?: boolean })?.notes || !state.src.startsWith('[[', state.pos)) return false
  const end = state.src.indexOf(']]', state.pos + 2)
  const inner = end < 0 ? '' : state.src.slice(state.pos + 2, end)
  if (!inner.trim() || inner.includes('\n') || inner.includes('[')) return false
  const [target, label] = inner.split('|', 2)
  const note = target.split('#')[0].trim()
  if (!note) return false
  if (!silent) {
    const token = state.push('zuvo_note', 'a', 0)
    token.content = (label ?? target).trim()
    token.meta = { note }
  }
  state.pos = end + 2
  return true
}
md.inline.ruler.before('link', 'zuvo_note', wikiRule)
md.renderer.rules.zuvo_note = (tokens, i) =>
  `<a class="zuvo-note" href="#" data-note="${escape(String((tokens[i].meta as { note: string }).note))}" data-wiki="1">${escape(tokens[i].content)}</a>`
const NOTE_HREF = /^(?![a-z][a-z0-9+.-]*:|[#/])[^?#]+\.md(#.*)?$/i
md.renderer.rules.link_open = (tokens, i, options, env, self) => {
  const href = String(tokens[i].attrGet('href') ?? '')
  if ((env as { notes?: boolean })?.notes && NOTE_HREF.test(href)) {
    let note = href.split('#')[0]
    try { note = decodeURI(note) } catch { /* kept as written */ }
    tokens[i].attrSet('href', '#')
    tokens[i].attrSet('class', 'zuvo-note')
    tokens[i].attrSet('data-note', note)
  }
  return self.renderToken(tokens, i, options)
}

// Link targets the page opens: the system browser for these schemes, the page for in-page ones.
const EXTERNAL = /^(https?:|mailto:|tel:)/i
export function linkAction(href: string): 'external' | 'page' | 'none' {
  const h = href.trim()
  if (EXTERNAL.test(h)) return 'external'
  if (h.startsWith('#') || h.startsWith('/')) return 'page'
  return 'none'
}

export interface RenderedMarkdown { html: string; code: boolean; math: boolean; mermaid: boolean }

export function renderMarkdown(text: string, opts: { notes?: boolean } = {}): RenderedMarkdown {
  const html = DOMPurify.sanitize(md.render(text, { notes: opts.notes === true }), {
    FORBID_TAGS: ['style', 'form', 'input', 'textarea', 'select', 'iframe', 'object', 'embed'],
    FORBID_ATTR: ['style'],
  })
  return {
    html,
    code: html.includes('data-lang='),
    math: html.includes('class="zuvo-math"'),
    mermaid: html.includes('class="zuvo-mermaid"'),
  }
}

// The page's style rules forbid style attributes in markup; a library's layout styles are
// carried in a data attribute and applied through the style object instead.
function applyCarriedStyles(root: Element): void {
  for (const el of root.querySelectorAll<HTMLElement | SVGElement>('[data-zuvo-style]')) {
    el.style.cssText = el.getAttribute('data-zuvo-style') ?? ''
    el.removeAttribute('data-zuvo-style')
  }
}

function carryStyles(html: string): DocumentFragment {
  DOMPurify.addHook('uponSanitizeAttribute', (_node, data) => {
    if (data.attrName === 'style') {
      data.attrName = 'data-zuvo-style'
      data.forceKeepAttr = true
    }
  })
  try {
    return DOMPurify.sanitize(html, {
      RETURN_DOM_FRAGMENT: true,
      ADD_ATTR: ['data-zuvo-style'],
    }) as unknown as DocumentFragment
  } finally {
    DOMPurify.removeHook('uponSanitizeAttribute')
  }
}

let mermaidSeq = 0

// A page colour as "#rrggbb", which Mermaid's colour arithmetic reads: the custom property is
// resolved on a probe (a theme may give any CSS colour, or refer to another property), and a
// computed colour that is not plain RGB is painted on a canvas and read back.
function pageColour(name: string, fallback: string): string {
  const probe = document.createElement('span')
  probe.style.color = `var(${name}, ${fallback})`
  document.body.append(probe)
  const value = getComputedStyle(probe).color
  probe.remove()
  const hex = (parts: ArrayLike<number>) => `#${[0, 1, 2].map((i) => Math.round(parts[i]).toString(16).padStart(2, '0')).join('')}`
  const rgb = /^rgba?\(\s*([\d.]+)[,\s]+([\d.]+)[,\s]+([\d.]+)/.exec(value)
  if (rgb) return hex([Number(rgb[1]), Number(rgb[2]), Number(rgb[3])])
  if (/^#[\da-f]{6}$/i.test(value)) return value.toLowerCase()
  // A value left unresolved (a DOM without custom properties) keeps the fallback.
  const ctx = value && !value.includes('var(') ? document.createElement('canvas').getContext('2d', { willReadFrequently: true }) : null
  if (!ctx) return fallback
  ctx.fillStyle = fallback
  ctx.fillStyle = value
  ctx.fillRect(0, 0, 1, 1)
  return hex(ctx.getImageData(0, 0, 1, 1).data)
}

// Diagrams are drawn in the app's colours, so a dark theme gets a dark diagram: Mermaid's base
// theme takes the surfaces, text and lines of the page and derives the rest from them.
export function diagramTheme(dark = document.documentElement.classList.contains('dark')): { darkMode: boolean; key: string; variables: Record<string, string | boolean> } {
  const c = (name: string, darkFallback: string, lightFallback: string) => pageColour(name, dark ? darkFallback : lightFallback)
  const card = c('--card', '#1c1f26', '#ffffff')
  const foreground = c('--foreground', '#e6e6e6', '#1f2328')
  const node = c('--secondary', '#2a2e37', '#eaeef2')
  const line = c('--muted-foreground', '#9aa0aa', '#57606a')
  const ring = c('--ring', '#8ab4f8', '#0969da')
  const border = c('--border', '#2a2e37', '#d0d7de')
  const popover = c('--popover', '#232733', '#ffffff')
  const variables = {
    darkMode: dark, background: card, fontFamily: MERMAID_FONT.family, fontSize: MERMAID_FONT.size,
    primaryColor: node, primaryTextColor: foreground, primaryBorderColor: ring,
    secondaryColor: c('--accent', '#2a2e37', '#eaeef2'), secondaryTextColor: foreground, secondaryBorderColor: border,
    tertiaryColor: card, tertiaryTextColor: foreground, tertiaryBorderColor: border,
    mainBkg: node, nodeBorder: ring, nodeTextColor: foreground, textColor: foreground, titleColor: foreground,
    lineColor: line, defaultLinkColor: line, arrowheadColor: line, edgeLabelBackground: card,
    clusterBkg: c('--background', '#16181d', '#f8f9fa'), clusterBorder: border,
    noteBkgColor: popover, noteTextColor: c('--popover-foreground', '#e6e6e6', '#1f2328'), noteBorderColor: border,
  }
  return { darkMode: dark, key: JSON.stringify(variables), variables }
}

// The page's colour mode, followed by one observer of the root's class: a switch between the
// two default themes changes the class only.
const mode = ref<'dark' | 'light' | null>(null)
export function pageMode(): Ref<'dark' | 'light' | null> {
  if (mode.value === null && typeof MutationObserver !== 'undefined') {
    const read = () => (mode.value = document.documentElement.classList.contains('dark') ? 'dark' : 'light')
    read()
    new MutationObserver(read).observe(document.documentElement, { attributes: true, attributeFilter: ['class'] })
  }
  return mode
}

// A drawing at its own size. Mermaid makes it as wide as its container, so the image would scale
// a small diagram up to the message's width; at its own size its text stays at the size it was
// laid out in, and the image only shrinks to fit.
export function atOwnSize(svg: string): string {
  const root = new DOMParser().parseFromString(svg, 'image/svg+xml').documentElement
  const box = (root.getAttribute('viewBox') ?? '').trim().split(/[\s,]+/).map(Number)
  if (root.localName !== 'svg' || box.length !== 4 || !box.every((n) => Number.isFinite(n)) || box[2] <= 0 || box[3] <= 0) return svg
  root.setAttribute('width', String(box[2]))
  root.setAttribute('height', String(box[3]))
  return new XMLSerializer().serializeToString(root)
}

// What each drawn diagram was drawn from: its source, and the colours it was drawn in (a change
// of theme draws it again).
const drawn = new WeakMap<HTMLElement, { source: string; theme: string }>()

// The font diagrams are drawn in. Mermaid sizes each label by measuring it in the page, where
// the page's policy drops the diagram's own style sheet and style attributes, so the label
// would be measured in the page's font and drawn, inside the image, in the diagram's: longer
// words were clipped. The diagram is laid out on a stage that carries this font through the
// style object (which the policy admits), and the drawing names the same font and size.
export const MERMAID_FONT = { family: 'Arial, Helvetica, "Liberation Sans", sans-serif', size: '16px' }
export function measuringStage(): HTMLElement {
  const stage = document.createElement('div')
  stage.className = 'zuvo-mermaid-stage'
  Object.assign(stage.style, {
    position: 'fixed', left: '-10000px', top: '0', width: '2000px', visibility: 'hidden', pointerEvents: 'none',
    fontFamily: MERMAID_FONT.family, fontSize: MERMAID_FONT.size, fontWeight: '400', fontStyle: 'normal', lineHeight: 'normal', letterSpacing: 'normal',
  })
  document.body.append(stage)
  return stage
}

// Fills the placeholders of one rendered message: highlighted code, typeset formulas, drawn
// diagrams. Each library is imported on first need only.
export async function enhance(root: HTMLElement, rendered: RenderedMarkdown): Promise<void> {
  const jobs: Array<Promise<void>> = []
  if (rendered.code) {
    jobs.push((async () => {
      const hljs = (await import('highlight.js/lib/common')).default
      for (const code of root.querySelectorAll<HTMLElement>('code[data-lang]')) {
        if (code.dataset.highlighted) continue
        const lang = code.dataset.lang ?? ''
        const text = code.textContent ?? ''
        const out = lang && hljs.getLanguage(lang) ? hljs.highlight(text, { language: lang, ignoreIllegals: true }) : hljs.highlightAuto(text)
        code.innerHTML = DOMPurify.sanitize(out.value, { ALLOWED_TAGS: ['span'], ALLOWED_ATTR: ['class'] })
        code.classList.add('hljs')
        code.dataset.highlighted = '1'
      }
    })())
  }
  if (rendered.math) {
    jobs.push((async () => {
      const [{ default: katex }] = await Promise.all([import('katex'), import('katex/dist/katex.min.css')])
      for (const el of root.querySelectorAll<HTMLElement>('.zuvo-math:not([data-done])')) {
        const html = katex.renderToString(el.textContent ?? '', { displayMode: el.dataset.display === '1', throwOnError: false, trust: false, output: 'html' })
        el.replaceChildren(carryStyles(html))
        applyCarriedStyles(el)
        el.dataset.done = '1'
      }
    })())
  }
  if (rendered.mermaid) {
    jobs.push((async () => {
      const mermaid = (await import('mermaid')).default
      const theme = diagramTheme()
      // Labels are SVG text, laid out where they are measured. (An HTML label is measured in
      // the page, whose policy drops its style, and drawn in the image with it: a one-line label
      // got the height of a paragraph with its margins and sat at the top of a tall box.)
      mermaid.initialize({
        startOnLoad: false, securityLevel: 'strict', htmlLabels: false, theme: 'base', darkMode: theme.darkMode,
        fontFamily: MERMAID_FONT.family, themeVariables: theme.variables,
      })
      for (const el of root.querySelectorAll<HTMLElement>('.zuvo-mermaid')) {
        const before = drawn.get(el)
        if (before?.theme === theme.key) continue
        el.dataset.done = '1'
        const source = before?.source ?? el.textContent ?? ''
        drawn.set(el, { source, theme: theme.key })
        const stage = measuringStage()
        try {
          const { svg } = await mermaid.render(`zuvo-mermaid-${++mermaidSeq}`, source, stage)
          // A drawing in colours that changed while it was made gives way to the newer one.
          if (drawn.get(el)?.theme !== theme.key) continue
          el.classList.remove('zuvo-mermaid-failed')
          // Shown as an image: the drawing's own style sheet applies inside it (the page's policy
          // admits no inline styles), and an image runs nothing.
          const img = document.createElement('img')
          img.alt = source
          img.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(atOwnSize(svg))}`
          el.replaceChildren(img)
        } catch {
          el.classList.add('zuvo-mermaid-failed')
        } finally {
          stage.remove()
        }
      }
    })())
  }
  await Promise.allSettled(jobs)
}
