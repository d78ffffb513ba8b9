// The editor's style rules in a constructed style sheet that the document adopts. The page's
// content security policy allows style sheets only from the app itself, so the <style> element
// the editor library would write its rules into is refused; a sheet built through the CSS
// object model is not inline markup and applies. Without constructed sheets (no such engine
// ships with the app) the library's own way is left in place.
import { StyleModule } from 'style-mod'

type Root = Document | ShadowRoot
interface Mounted {
  sheet: CSSStyleSheet
  modules: StyleModule[]
}

const mounted = new WeakMap<Root, Mounted>()

// Adds the modules to the root's sheet. Later modules in the list take precedence; a module
// mounted before keeps its place unless the new list orders it after one that follows it.
export function mountAdopted(root: Root, modules: StyleModule | readonly StyleModule[]): void {
  const list: readonly StyleModule[] = Array.isArray(modules) ? modules : [modules as StyleModule]
  let m = mounted.get(root)
  if (!m) {
    const win = (root.ownerDocument ?? (root as Document)).defaultView ?? window
    m = { sheet: new win.CSSStyleSheet(), modules: [] }
    mounted.set(root, m)
  }
  let changed = false
  let j = 0
  for (const mod of list) {
    let index = m.modules.indexOf(mod)
    if (index > -1 && index < j) {
      m.modules.splice(index, 1)
      changed = true
      j--
      index = -1
    }
    if (index === -1) {
      m.modules.splice(j++, 0, mod)
      changed = true
    } else {
      j = index + 1
    }
  }
  if (changed) m.sheet.replaceSync(m.modules.map((mod) => mod.getRules()).join('\n'))
  if (!root.adoptedStyleSheets.includes(m.sheet)) root.adoptedStyleSheets = [m.sheet, ...root.adoptedStyleSheets]
}

export const canAdopt = (): boolean =>
  typeof CSSStyleSheet === 'function' && 'replaceSync' in CSSStyleSheet.prototype && typeof document !== 'undefined' &&
  'adoptedStyleSheets' in document

let installed = false

// Routes every mount of the editor's style modules through mountAdopted.
export function installAdoptedStyles(): void {
  if (installed || !canAdopt()) return
  installed = true
  StyleModule.mount = (root, modules) => mountAdopted(root as Root, modules)
}
