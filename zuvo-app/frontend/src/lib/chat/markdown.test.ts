// @vitest-environment jsdom
// (DOMPurify needs a full DOM parser.)
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import ChatMarkdown from '../../components/chats/ChatMarkdown.vue'
import { MERMAID_FONT, enhance, linkAction, renderMarkdown } from './markdown'

// Mermaid cannot lay out in this DOM: a stand-in records what it was set up with and where it
// measured, as the real one does (its labels inherit the font of the element it draws in).
const mermaidSeen = vi.hoisted(() => ({ config: null as Record<string, unknown> | null, fonts: [] as Array<[string, string, boolean]>, drawn: [] as Array<[string, unknown]> }))
vi.mock('mermaid', () => ({
  default: {
    initialize: (config: Record<string, unknown>) => { mermaidSeen.config = config },
    render: async (_id: string, text: string, stage?: HTMLElement) => {
      const style = getComputedStyle(stage!)
      mermaidSeen.fonts.push([style.fontFamily, style.fontSize, stage!.isConnected])
      const theme = mermaidSeen.config?.themeVariables as Record<string, unknown> | undefined
      mermaidSeen.drawn.push([text, theme?.primaryTextColor])
      return { svg: `<svg xmlns="http://www.w3.org/2000/svg" width="100%" viewBox="0 0 169 510" data-text="${theme?.primaryTextColor}"></svg>` }
    },
  },
}))

describe('agent Markdown', () => {
  // Each test sees only what its own drawings recorded, whichever ran before it.
  beforeEach(() => Object.assign(mermaidSeen, { config: null, fonts: [], drawn: [] }))

  it('links notes only in the notes preview: wiki links and relative .md links, not code, web links or other files', () => {
    const text = '[[plan]] [[work/x#Top|the x]] [b](../b%20c.md) [w](https://e.example/a.md) [i](p.png) `[[code]]` [[]] [[a\nb]]'
    const links = (html: string) => {
      const div = document.createElement('div')
      div.innerHTML = html
      return [...div.querySelectorAll('a')].map((a) => [a.getAttribute('data-note'), a.textContent, a.hasAttribute('data-wiki')])
    }
    expect(links(renderMarkdown(text, { notes: true }).html)).toEqual([
      ['plan', 'plan', true], ['work/x', 'the x', true], ['../b c.md', 'b', false], [null, 'w', false], [null, 'i', false],
    ])
    expect(links(renderMarkdown(text).html).filter(([note]) => note !== null)).toEqual([])
  })

  it('shows raw HTML as text and keeps no script, handler or dangerous link', () => {
    const r = renderMarkdown('<script>alert(1)</script> <img src=x onerror="alert(2)">\n\n[a](javascript:alert(3)) [b](data:text/html,x) [c](https://ok.example/)')
    const div = document.createElement('div')
    div.innerHTML = r.html
    expect(div.querySelector('script, img, [onerror]')).toBeNull()
    expect(div.textContent).toContain('<script>alert(1)</script>')
    const hrefs = [...div.querySelectorAll('a')].map((a) => a.getAttribute('href'))
    expect(hrefs).toEqual(['https://ok.example/'])
  })

  it('renders tables and line breaks, leaves placeholders for code, math and diagrams, and marks file paths', () => {
    const r = renderMarkdown('one\ntwo\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```ts\nconst x = 1 < 2\n```\n\nSum $a_1 + b$ costs $5 and $6.\n\n$$\\int x$$\n\n```mermaid\ngraph TD; A-->B\n```\n\nSee `/home/u/src/main.cpp:12` and `src/rel.ts`')
    const div = document.createElement('div')
    div.innerHTML = r.html
    expect(div.querySelector('p')?.innerHTML).toContain('one<br>')
    expect(div.querySelectorAll('td')).toHaveLength(2)
    expect(div.querySelector('code[data-lang="ts"]')?.textContent).toBe('const x = 1 < 2\n')
    expect([...div.querySelectorAll('.zuvo-math')].map((m) => [m.textContent, (m as HTMLElement).dataset.display])).toEqual([['a_1 + b', '0'], ['\\int x', '1']])
    expect(div.textContent).toContain('$5 and $6')
    expect(div.querySelector('.zuvo-mermaid')?.textContent).toContain('A-->B')
    expect([...div.querySelectorAll('a.zuvo-file')].map((a) => a.getAttribute('data-file'))).toEqual(['/home/u/src/main.cpp:12'])
    expect(r).toMatchObject({ code: true, math: true, mermaid: true })
    expect(renderMarkdown('plain **text**')).toMatchObject({ code: false, math: false, mermaid: false })
  })

  it('opens only web, mail and phone links outside, in-page ones inside', () => {
    const cases: Array<[string, string]> = [
      ['https://x.example', 'external'], ['HTTP://x', 'external'], ['mailto:a@b', 'external'], ['tel:+1', 'external'],
      ['#part', 'page'], ['/chats', 'page'], ['file:///etc/passwd', 'none'], ['javascript:1', 'none'], ['ftp://x', 'none'], ['zuvo:x', 'none'],
    ]
    for (const [href, want] of cases) expect(linkAction(href), href).toBe(want)
  })

  it('highlights code and typesets formulas on demand, with escaped output', async () => {
    const r = renderMarkdown('```js\nconst a = "<b>"\n```\n\n$x^2$')
    const div = document.createElement('div')
    div.innerHTML = r.html
    await enhance(div, r)
    const code = div.querySelector('code[data-lang="js"]')!
    expect(code.querySelector('.hljs-keyword')?.textContent).toBe('const')
    expect(code.querySelector('b')).toBeNull()
    expect(code.textContent).toBe('const a = "<b>"\n')
    expect(div.querySelector('.zuvo-math .katex')).not.toBeNull()
    // Layout styles arrive through the style object, never as markup the page's rules would drop.
    expect(div.querySelector('[data-zuvo-style]')).toBeNull()
    expect(div.querySelector<HTMLElement>('.katex .strut')?.style.height).toMatch(/em$/)
  })

  it('lays a diagram out in the font and size it is drawn with, on a stage that goes afterwards', async () => {
    const r = renderMarkdown('```mermaid\ngraph LR; T[Total]-->P[Payment]\n```')
    const div = document.createElement('div')
    div.innerHTML = r.html
    await enhance(div, r)
    const config = mermaidSeen.config as { fontFamily: string; themeVariables: { fontFamily: string; fontSize: string } }
    expect([config.fontFamily, config.themeVariables.fontFamily, config.themeVariables.fontSize]).toEqual([MERMAID_FONT.family, MERMAID_FONT.family, MERMAID_FONT.size])
    expect(mermaidSeen.fonts).toEqual([[MERMAID_FONT.family, MERMAID_FONT.size, true]])
    expect(document.querySelector('.zuvo-mermaid-stage')).toBeNull()
    const src = div.querySelector('.zuvo-mermaid img')?.getAttribute('src') ?? ''
    expect(src).toMatch(/^data:image\/svg\+xml/)
    // Labels are SVG text, and the image keeps the drawing's own size.
    expect(mermaidSeen.config?.htmlLabels).toBe(false)
    const svg = new DOMParser().parseFromString(decodeURIComponent(src.split(',')[1]), 'image/svg+xml').documentElement
    expect([svg.getAttribute('width'), svg.getAttribute('height')]).toEqual(['169', '510'])
  })

  it('draws a diagram in the theme\'s colours, and again in the new ones when the theme changes', async () => {
    const root = document.documentElement
    const colours = (vars: Record<string, string>) => Object.entries(vars).forEach(([k, v]) => root.style.setProperty(k, v))
    root.classList.add('dark')
    colours({ '--card': '#1c1f26', '--foreground': '#e6e6e6', '--secondary': '#2a2e37', '--muted-foreground': '#9aa0aa' })
    mermaidSeen.drawn = []
    const w = mount(ChatMarkdown, { props: { text: '```mermaid\ngraph LR; T[Total]-->P[Payment]\n```' }, attachTo: document.body })
    const src = () => decodeURIComponent(w.find('.zuvo-mermaid img').attributes('src') ?? '')
    try {
      await vi.waitFor(() => expect(src()).toContain('data-text="#e6e6e6"'))
      const config = mermaidSeen.config as { theme: string; darkMode: boolean; themeVariables: Record<string, unknown> }
      expect([config.theme, config.darkMode]).toEqual(['base', true])
      expect(config.themeVariables).toMatchObject({ darkMode: true, background: '#1c1f26', primaryColor: '#2a2e37', primaryTextColor: '#e6e6e6', lineColor: '#9aa0aa' })

      // The light theme: the class changes (the default themes set no colours of their own).
      colours({ '--card': '#ffffff', '--foreground': '#1f2328', '--secondary': '#eaeef2', '--muted-foreground': '#57606a' })
      root.classList.remove('dark')
      await vi.waitFor(() => expect(src()).toContain('data-text="#1f2328"'))
      expect(mermaidSeen.config).toMatchObject({ darkMode: false, themeVariables: { darkMode: false, background: '#ffffff', primaryTextColor: '#1f2328' } })
      // Drawn once per theme, from the source kept when the image took its place.
      expect(mermaidSeen.drawn).toEqual([['graph LR; T[Total]-->P[Payment]\n', '#e6e6e6'], ['graph LR; T[Total]-->P[Payment]\n', '#1f2328']])
    } finally {
      w.unmount()
      root.removeAttribute('style')
    }
  })
})
