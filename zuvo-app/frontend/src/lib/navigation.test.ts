import { describe, expect, it } from 'vitest'
import { defaultNavPreferences, readNavPreferences, readNavWidth, visibleNavItems } from './navigation'

const ALL = ['workspace', 'chats', 'projects', 'files', 'ssh', 'notes', 'agent-docs', 'tasks', 'teams']

describe('navigation preferences', () => {
  it.each([null, undefined, 'text', 42, [], ['chats']])('an unreadable record gives the defaults (%#)', (raw) => {
    expect(readNavPreferences(raw)).toEqual({ version: 1, profile: 'full', order: ALL, hidden: [], density: 'comfortable' })
  })

  it('keeps known ids in stored order, drops unknown and repeated ones, and appends the missing', () => {
    const prefs = readNavPreferences({
      version: 1,
      profile: 'custom',
      order: ['teams', 'bogus', 'chats', 'teams', 7, 'notes'],
      hidden: ['chats', 'nope', 'chats'],
      density: 'compact',
    })
    expect(prefs.order).toEqual(['teams', 'chats', 'notes', 'workspace', 'projects', 'files', 'ssh', 'agent-docs', 'tasks'])
    expect(prefs.hidden).toEqual(['chats'])
    expect(prefs.density).toBe('compact')
    expect(visibleNavItems(prefs)).toEqual(['teams', 'notes', 'workspace', 'projects', 'files', 'ssh', 'agent-docs', 'tasks'])
  })

  it('reads an unknown profile as full and an unknown density as comfortable', () => {
    const prefs = readNavPreferences({ profile: 'fancy', density: 'tiny', order: 'x' })
    expect(prefs).toEqual(defaultNavPreferences())
  })

  it('shows chats and notes only for the simple profile, in stored order', () => {
    const prefs = readNavPreferences({ profile: 'simple', order: ['notes', 'workspace', 'chats'], hidden: ['notes'] })
    expect(visibleNavItems(prefs)).toEqual(['notes', 'chats'])
    expect(visibleNavItems({ ...prefs, profile: 'full' })).toEqual(prefs.order)
  })

  it.each([
    [null, 240], ['', 240], ['abc', 240], ['-5', 240], ['0', 240], ['100', 180], ['300', 300], ['999', 420], ['250.5', 250.5],
  ])('a stored sidebar width %j reads as %d', (text, width) => {
    expect(readNavWidth(text)).toBe(width)
  })
})
