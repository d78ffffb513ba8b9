// The editor's dark look, in the app's design tokens: the surface and text of the app, the
// gutter and panels of its cards, and a colour per syntax class.
import { EditorView } from '@codemirror/view'

const syntax = (name: string, extra: Record<string, string> = {}) => ({ color: `var(--syntax-${name})`, ...extra })

export const editorTheme = EditorView.theme(
  {
    '&': { height: '100%', color: 'var(--foreground)', backgroundColor: 'var(--code-background)', fontSize: '13px' },
    '.cm-scroller': { fontFamily: 'var(--terminal-font-family, monospace)', lineHeight: '1.5' },
    '.cm-content': { caretColor: 'var(--ring)' },
    '.cm-cursor, .cm-dropCursor': { borderLeftColor: 'var(--ring)' },
    '&.cm-focused': { outline: 'none' },
    '&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection':
      { backgroundColor: 'var(--code-selection)' },
    '.cm-activeLine': { backgroundColor: 'var(--code-active-line)' },
    '.cm-gutters': { backgroundColor: 'var(--card)', color: 'var(--muted-foreground)', borderRight: '1px solid var(--border)' },
    '.cm-activeLineGutter': { backgroundColor: 'var(--accent)', color: 'var(--foreground)' },
    '.cm-selectionMatch': { backgroundColor: 'var(--secondary-hover)' },
    '&.cm-focused .cm-matchingBracket': { backgroundColor: 'var(--secondary-hover)', outline: '1px solid var(--input)' },
    '.cm-searchMatch': { backgroundColor: '#d2992240', outline: '1px solid var(--warning)' },
    '.cm-searchMatch.cm-searchMatch-selected': { backgroundColor: '#d2992280' },
    '.cm-panels': { backgroundColor: 'var(--popover)', color: 'var(--popover-foreground)' },
    '.cm-panels.cm-panels-top': { borderBottom: '1px solid var(--border)' },
    '.cm-panel.cm-search input, .cm-panel.cm-search button': { fontSize: '12px' },
    '.cm-panel.cm-search label': { display: 'inline', margin: '0 4px' },
    '.cm-textfield': { backgroundColor: 'var(--code-background)', color: 'var(--foreground)', border: '1px solid var(--input)' },
    '.cm-button': { backgroundImage: 'none', backgroundColor: 'var(--secondary)', color: 'var(--secondary-foreground)', border: '0' },
    '.cm-specialChar': { color: 'var(--destructive)' },
    '.tok-keyword': syntax('keyword'),
    '.tok-string, .tok-string2': syntax('string'),
    '.tok-number, .tok-bool, .tok-atom, .tok-literal': syntax('number'),
    '.tok-comment': syntax('comment', { fontStyle: 'italic' }),
    '.tok-typeName, .tok-className, .tok-namespace': syntax('type'),
    '.tok-definition, .tok-macroName': syntax('definition'),
    '.tok-propertyName, .tok-labelName': syntax('property'),
    '.tok-meta': syntax('meta'),
    '.tok-heading': syntax('definition', { fontWeight: 'bold' }),
    '.tok-link, .tok-url': { color: 'var(--link)', textDecoration: 'underline' },
    '.tok-emphasis': { fontStyle: 'italic' },
    '.tok-strong': { fontWeight: 'bold' },
    '.tok-inserted': { color: 'var(--success)' },
    '.tok-deleted': { color: 'var(--destructive)' },
    '.tok-invalid': { color: 'var(--destructive)' },
  },
  { dark: true },
)
