// Navigation preferences and the sidebar's size, each written back on every change.
import { defineStore } from 'pinia'
import {
  NAV_PREFS_KEY, NAV_WIDTH_KEY, clampNavWidth, readNavPreferences, readNavWidth, visibleNavItems,
  type NavDensity, type NavItemId, type NavProfile,
} from '../lib/navigation'
import { readJson, readText, writeJson, writeText } from '../lib/storage'

export const useNavigationStore = defineStore('navigation', {
  state: () => ({
    prefs: readNavPreferences(readJson(NAV_PREFS_KEY)),
    width: readNavWidth(readText(NAV_WIDTH_KEY)),
    collapsed: readText('nav-collapsed') === 'true',
    sheetOpen: false,
    dialogOpen: false,
    shortcutsOpen: false,
    paletteOpen: false,
  }),
  getters: {
    visible: (state): NavItemId[] => visibleNavItems(state.prefs),
  },
  actions: {
    save(): void {
      writeJson(NAV_PREFS_KEY, this.prefs)
    },
    setProfile(profile: NavProfile): void {
      this.prefs.profile = profile
      this.save()
    },
    setDensity(density: NavDensity): void {
      this.prefs.density = density
      this.save()
    },
    setOrder(order: NavItemId[]): void {
      this.prefs = readNavPreferences({ ...this.prefs, order })
      this.save()
    },
    toggleHidden(id: NavItemId): void {
      const hidden = this.prefs.hidden.includes(id) ? this.prefs.hidden.filter((h) => h !== id) : [...this.prefs.hidden, id]
      this.prefs = { ...this.prefs, profile: 'custom', hidden }
      this.save()
    },
    setWidth(width: number, store = true): void {
      this.width = clampNavWidth(width)
      if (store) writeText(NAV_WIDTH_KEY, String(Math.round(this.width)))
    },
    setCollapsed(collapsed: boolean): void {
      this.collapsed = collapsed
      writeText('nav-collapsed', String(collapsed))
    },
  },
})
