// The command palette's entries, their default chords, and the entry a key press runs.
import type { Router } from 'vue-router'
import { request, signal } from './bus'
import { chordOf, effectiveChord, type KeyLike } from './chords'

export interface PaletteEntry {
  id: string
  label: string
  icon: string
  group: string | null
  keywords: string[]
  chord: string | null
  run: () => void
}

export const DEFAULT_CHORDS: Record<string, string | null> = {
  'nav-workspace': 'N',
  'nav-projects': 'P',
  'nav-tasks': 'K',
  'nav-cluster': 'G',
  'nav-settings': 'S',
  'new-session': 'Mod+T',
  'quick-new-session': 'Mod+Shift+T',
  'search-sessions': 'Mod+K',
  'keyboard-shortcuts': 'Shift+Slash',
  'nav-chats': null,
  'nav-files': null,
  'nav-ssh': null,
  'nav-notes': null,
  'nav-agent-docs': null,
  'nav-teams': null,
  'new-chat': null,
  'new-design-session': null,
}

// Entries that can carry a chord; the others (documentation, navigation profile, ...) take none.
export const BINDABLE = new Set(Object.keys(DEFAULT_CHORDS))

export interface PaletteContext {
  router: Router
  openShortcuts(): void
  openNavigationDialog(): void
  setNavigationProfile(profile: 'simple' | 'full'): void
  openDocumentation(): void
  quickNewSession(): boolean
  projects(): Array<{ id: string; name: string }>
}

const later = (fn: () => void, ms: number) => setTimeout(fn, ms)

function onRouteOrGo(ctx: PaletteContext, paths: string[], target: string, name: string, detail?: unknown) {
  if (paths.includes(ctx.router.currentRoute.value.path)) signal(name, detail)
  else {
    void ctx.router.push(target)
    later(() => signal(name, detail), 300)
  }
}

// The creation a chat entry names, asked of the chats view once it is shown.
export interface NewChatRequest { workspaceKind: 'dedicated' | 'design' | 'notes'; projectId?: string }
function newChat(ctx: PaletteContext, detail: NewChatRequest): void {
  if (ctx.router.currentRoute.value.path !== '/chats') void ctx.router.push('/chats')
  request('open-new-chat', detail)
}

export function paletteEntries(ctx: PaletteContext, overrides: Record<string, unknown>): PaletteEntry[] {
  const go = (path: string) => () => void ctx.router.push(path)
  const entry = (id: string, label: string, group: string | null, run: () => void, keywords: string[] = []): PaletteEntry => ({
    id,
    label,
    icon: id,
    group,
    keywords,
    chord: BINDABLE.has(id) ? effectiveChord(id, DEFAULT_CHORDS[id] ?? null, overrides) : null,
    run,
  })
  return [
    entry('nav-workspace', 'Go to Terminals', 'Navigation', go('/sessions'), ['terminals', 'sessions']),
    entry('nav-chats', 'Go to Chats', 'Navigation', go('/chats')),
    entry('nav-projects', 'Go to Projects', 'Navigation', go('/projects')),
    entry('nav-files', 'Go to Files', 'Navigation', go('/files')),
    entry('nav-ssh', 'Go to SSH', 'Navigation', go('/ssh')),
    entry('nav-notes', 'Go to Notes', 'Navigation', go('/notes')),
    entry('nav-agent-docs', 'Go to Agent Docs', 'Navigation', go('/agent-docs')),
    entry('nav-tasks', 'Go to Tasks', 'Navigation', go('/tasks')),
    entry('nav-teams', 'Go to Teams', 'Navigation', go('/teams')),
    entry('nav-cluster', 'Go to Cluster', 'Navigation', go('/cluster')),
    entry('nav-settings', 'Go to Settings', 'Navigation', go('/settings')),
    entry('new-session', 'New terminal session', 'Sessions', () =>
      onRouteOrGo(ctx, ['/workspace', '/sessions'], '/sessions', 'open-new-session')),
    entry('quick-new-session', 'Quick new session', 'Sessions', () => {
      if (ctx.quickNewSession()) return
      void ctx.router.push('/sessions')
      later(() => signal('open-new-session'), 500)
    }),
    entry('search-sessions', 'Search sessions', 'Sessions', () => {
      void ctx.router.push('/sessions')
      later(() => signal('focus-search'), 500)
    }),
    entry('new-chat', 'New chat', 'Chats', () => newChat(ctx, { workspaceKind: 'dedicated' })),
    entry('new-design-session', 'New design session', 'Chats', () => newChat(ctx, { workspaceKind: 'design' })),
    ...ctx.projects().map((p) =>
      entry(`new-chat-in-${p.id}`, `New chat in ${p.name}`, 'Chats', () => newChat(ctx, { workspaceKind: 'dedicated', projectId: p.id })),
    ),
    entry('keyboard-shortcuts', 'Keyboard shortcuts', null, ctx.openShortcuts, ['keys', 'chords']),
    entry('open-documentation', 'Open Zuvo documentation', null, ctx.openDocumentation, ['help', 'docs']),
    entry('customize-navigation', 'Customize navigation', 'Navigation', ctx.openNavigationDialog),
    entry('navigation-simple', 'Use Simple navigation', 'Navigation', () => ctx.setNavigationProfile('simple')),
    entry('navigation-full', 'Use Full navigation', 'Navigation', () => ctx.setNavigationProfile('full')),
    entry('configure-openrouter', 'Configure OpenRouter API key', 'Settings', () =>
      void ctx.router.push({ path: '/settings', query: { tab: 'appearance' }, hash: '#openrouter' })),
  ]
}

// Case-insensitive, trimmed match on label or keywords.
export function filterEntries(entries: PaletteEntry[], query: string): PaletteEntry[] {
  const q = query.trim().toLowerCase()
  if (!q) return entries
  return entries.filter((e) => e.label.toLowerCase().includes(q) || e.keywords.some((k) => k.toLowerCase().includes(q)))
}

export interface KeyTarget extends KeyLike {
  key: string
  target: EventTarget | null
}

// Where keys are typed: a text field, or anything inside a terminal's pane (its keys belong
// to the session).
const editable = (target: EventTarget | null): boolean => {
  const el = target as HTMLElement | null
  if (!el || typeof el.tagName !== 'string') return false
  if (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable === true) return true
  return typeof el.closest === 'function' && el.closest('.terminal-panel, .xterm') !== null
}

export type KeyOutcome = { kind: 'palette' } | { kind: 'escape' } | { kind: 'run'; entry: PaletteEntry } | null

// What a key press does: F1 opens the palette, Escape closes dialogs, otherwise the first entry
// whose chord matches runs. Keys typed into fields or a terminal pass unless Mod and Shift are
// both held; Alt chords never match.
export function resolveKey(event: KeyTarget, entries: PaletteEntry[]): KeyOutcome {
  const modified = event.ctrlKey || event.metaKey || event.shiftKey || event.altKey
  if (event.code === 'F1' && !modified) return { kind: 'palette' }
  if (event.key === 'Escape' || event.code === 'Escape') return { kind: 'escape' }
  if (editable(event.target) && !((event.ctrlKey || event.metaKey) && event.shiftKey)) return null
  if (event.altKey) return null
  const chord = chordOf(event)
  if (!chord) return null
  const entry = entries.find((e) => e.chord === chord)
  return entry ? { kind: 'run', entry } : null
}
