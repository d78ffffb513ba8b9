// Navigation preferences and the sidebar's width: readers that turn any stored value into a
// usable one.

export const NAV_ITEMS = [
  { id: 'workspace', label: 'Terminals', path: '/workspace' },
  { id: 'chats', label: 'Chats', path: '/chats' },
  { id: 'projects', label: 'Projects', path: '/projects' },
  { id: 'files', label: 'Files', path: '/files' },
  { id: 'ssh', label: 'SSH', path: '/ssh' },
  { id: 'notes', label: 'Notes', path: '/notes' },
  { id: 'agent-docs', label: 'Agent Docs', path: '/agent-docs' },
  { id: 'tasks', label: 'Tasks', path: '/tasks' },
  { id: 'teams', label: 'Teams', path: '/teams' },
] as const

export type NavItemId = (typeof NAV_ITEMS)[number]['id']
export type NavProfile = 'full' | 'simple' | 'custom'
export type NavDensity = 'comfortable' | 'compact'

export interface NavPreferences {
  version: 1
  profile: NavProfile
  order: NavItemId[]
  hidden: NavItemId[]
  density: NavDensity
}

export const NAV_PREFS_KEY = 'zuvo-navigation-preferences-v1'
const IDS: readonly string[] = NAV_ITEMS.map((item) => item.id)
const isId = (value: unknown): value is NavItemId => typeof value === 'string' && IDS.includes(value)

export function defaultNavPreferences(): NavPreferences {
  return { version: 1, profile: 'full', order: NAV_ITEMS.map((i) => i.id), hidden: [], density: 'comfortable' }
}

// Known ids once each, in stored order.
function knownIds(value: unknown): NavItemId[] {
  if (!Array.isArray(value)) return []
  return [...new Set(value.filter(isId))]
}

// Unknown ids dropped, duplicates removed, missing ids appended in default order; unknown
// profile and density read as their defaults; anything unreadable gives the defaults.
export function readNavPreferences(raw: unknown): NavPreferences {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return defaultNavPreferences()
  const record = raw as Record<string, unknown>
  const order = knownIds(record.order)
  for (const id of IDS) if (!order.includes(id as NavItemId)) order.push(id as NavItemId)
  const profile = record.profile === 'simple' || record.profile === 'custom' ? record.profile : 'full'
  const density = record.density === 'compact' ? 'compact' : 'comfortable'
  return { version: 1, profile, order, hidden: knownIds(record.hidden), density }
}

export function visibleNavItems(prefs: NavPreferences): NavItemId[] {
  if (prefs.profile === 'simple') return prefs.order.filter((id) => id === 'chats' || id === 'notes')
  if (prefs.profile === 'custom') return prefs.order.filter((id) => !prefs.hidden.includes(id))
  return [...prefs.order]
}

export const NAV_WIDTH_KEY = 'zuvo-nav-width'
export const NAV_MIN_WIDTH = 180
export const NAV_MAX_WIDTH = 420

export const clampNavWidth = (width: number): number => Math.min(NAV_MAX_WIDTH, Math.max(NAV_MIN_WIDTH, width))

// A stored width that is not a positive number reads as 240; others are clamped.
export function readNavWidth(text: string | null): number {
  const value = text === null || text.trim() === '' ? NaN : Number(text)
  return Number.isFinite(value) && value > 0 ? clampNavWidth(value) : 240
}
