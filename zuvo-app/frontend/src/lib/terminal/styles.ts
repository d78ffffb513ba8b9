// The emulator writes its colours and cell sizes into <style> elements, which the page's
// content policy (no inline styles) refuses: the screen would show no colours. The text of
// each refused element is mirrored into a constructed style sheet, which the policy allows,
// and kept in step when the emulator rewrites it (theme, font or size changes).

const supported = (): boolean =>
  typeof document !== 'undefined' && 'adoptedStyleSheets' in document &&
  typeof CSSStyleSheet !== 'undefined' && typeof CSSStyleSheet.prototype.replaceSync === 'function'

// Mirrors the refused style elements that are direct children of `container` (now and later);
// returns the function that stops and removes the mirrored sheets.
export function mirrorRefusedStyles(container: Element): () => void {
  if (!supported()) return () => {}
  const sheets = new Map<HTMLStyleElement, CSSStyleSheet>()
  const adopt = (add: CSSStyleSheet[], drop: Set<CSSStyleSheet>) => {
    document.adoptedStyleSheets = [...document.adoptedStyleSheets.filter((s) => !drop.has(s)), ...add]
  }
  const watchText = new MutationObserver((records) => {
    for (const r of records) {
      const el = (r.target instanceof HTMLStyleElement ? r.target : r.target.parentElement) as HTMLStyleElement | null
      const sheet = el ? sheets.get(el) : undefined
      if (el && sheet) sheet.replaceSync(el.textContent ?? '')
    }
  })
  const sync = () => {
    const present = new Set([...container.children].filter((c): c is HTMLStyleElement => c instanceof HTMLStyleElement))
    const gone = new Set<CSSStyleSheet>()
    for (const [el, sheet] of sheets) {
      if (present.has(el)) continue
      sheets.delete(el)
      gone.add(sheet)
    }
    const added: CSSStyleSheet[] = []
    for (const el of present) {
      if (sheets.has(el) || el.sheet) continue // known, or the policy let it apply
      const sheet = new CSSStyleSheet()
      sheet.replaceSync(el.textContent ?? '')
      sheets.set(el, sheet)
      added.push(sheet)
      watchText.observe(el, { childList: true, characterData: true, subtree: true })
    }
    if (added.length || gone.size) adopt(added, gone)
  }
  const watchChildren = new MutationObserver(sync)
  watchChildren.observe(container, { childList: true })
  sync()
  return () => {
    watchChildren.disconnect()
    watchText.disconnect()
    adopt([], new Set(sheets.values()))
    sheets.clear()
  }
}
