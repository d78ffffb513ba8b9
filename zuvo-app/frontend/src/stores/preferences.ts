// Sharing the interface preferences ("zuvo-" keys) through the cluster: push the local ones,
// pull the cluster's copy (which replaces the local ones and reloads the page). One operation
// at a time; the last error is kept for the settings card.
import { defineStore } from 'pinia'
import { useBridge } from '../bridge'
import { listenOnFirstUse } from '../lib/ownEvents'
import { errorText, readText } from '../lib/storage'
import { CUSTOM_CSS_KEY, PULLED_CSS_KEY, sanitizeThemeCss } from '../lib/theme'
import { useAppearanceStore } from './appearance'

export const PREFERENCES_EVENT = 'zuvo:cluster-preferences'
export const PULL_WAIT_MS = 5000
const POLL_MS = 50
const SHARED_PREFIX = 'zuvo-'

export interface ClusterPreferences {
  values: Record<string, unknown>
  updated_at: number
}

function sharedKeys(storage: Storage): string[] {
  const keys: string[] = []
  for (let i = 0; i < storage.length; i++) {
    const k = storage.key(i)
    if (k && k.startsWith(SHARED_PREFIX)) keys.push(k)
  }
  return keys
}

export const usePreferencesStore = defineStore('preferences', {
  state: () => ({
    status: 'idle' as 'idle' | 'pushing' | 'pulling',
    lastError: null as string | null,
    record: null as ClusterPreferences | null,
    lastSyncedAt: null as number | null,
    receipts: 0,
    listening: false,
    // A custom theme style sheet that a pull brought and the user has not yet applied.
    pulledCss: readText(PULLED_CSS_KEY),
  }),
  getters: {
    // What applying the pulled style sheet would apply: its theme part only.
    pulledCssApplied: (state): string => sanitizeThemeCss(state.pulledCss ?? ''),
  },
  actions: {
    // Registered on first use; a failed registration is kept as the error and tried again.
    ensureListener(): boolean {
      if (this.listening) return true
      const failure = listenOnFirstUse([PREFERENCES_EVENT], (_e, payload) => this.onPreferences(payload))
      if (failure) {
        this.lastError = `failed to subscribe to cluster preferences: ${failure}`
        return false
      }
      this.listening = true
      if (this.lastError?.startsWith('failed to subscribe')) this.lastError = null
      return true
    },

    onPreferences(payload: unknown): void {
      const raw = ((payload ?? {}) as { preferences?: unknown }).preferences as Partial<ClusterPreferences> | undefined
      const values = raw?.values && typeof raw.values === 'object' ? (raw.values as Record<string, unknown>) : {}
      const updatedAt = typeof raw?.updated_at === 'number' ? raw.updated_at : 0
      this.record = { values, updated_at: updatedAt }
      this.lastSyncedAt = updatedAt
      this.receipts++
    },

    async refresh(): Promise<void> {
      this.ensureListener()
      await useBridge().invoke('request_cluster_preferences', {})
    },

    // "Save to cluster": every local shared key with its value.
    async push(storage: Storage = localStorage): Promise<string> {
      if (this.status !== 'idle') return 'Another preference sync is running'
      this.ensureListener()
      this.status = 'pushing'
      try {
        const values: Record<string, string> = {}
        for (const k of sharedKeys(storage)) values[k] = storage.getItem(k) ?? ''
        await useBridge().invoke('save_cluster_preferences', { preferences: { values, updated_at: 0 } })
        this.lastError = null
        return 'Preferences saved to cluster'
      } catch (e) {
        this.lastError = errorText(e)
        return `Save to cluster failed: ${this.lastError}`
      } finally {
        this.status = 'idle'
      }
    },

    // The user agreed: the theme part of the pulled style sheet becomes the custom theme.
    applyPulledCss(): void {
      if (this.pulledCss === null) return
      useAppearanceStore().setCustomCss(this.pulledCssApplied)
      this.discardPulledCss()
    },
    discardPulledCss(): void {
      this.pulledCss = null
      try {
        localStorage.removeItem(PULLED_CSS_KEY)
      } catch {
        // Refused: offered again on the next start, where it can be dropped again.
      }
    },

    // "Pull from cluster": the cluster's copy replaces the local shared keys, then the page
    // reloads so that every store starts from them. Returns the failure text, or null.
    async pull(storage: Storage = localStorage, reload: () => void = () => location.reload()): Promise<string | null> {
      if (this.status !== 'idle') return 'Another preference sync is running'
      this.status = 'pulling'
      try {
        if (!this.ensureListener()) throw new Error(this.lastError ?? 'not listening')
        const before = this.receipts
        await useBridge().invoke('request_cluster_preferences', {})
        const started = Date.now()
        while (this.receipts === before) {
          if (Date.now() - started >= PULL_WAIT_MS) throw new Error('no response from daemon within 5s')
          await new Promise((r) => setTimeout(r, POLL_MS))
        }
        const record = this.record
        if (!record || record.updated_at === 0) throw new Error('cluster has no preferences saved yet')
        for (const k of sharedKeys(storage)) if (!(k in record.values)) storage.removeItem(k)
        storage.removeItem(PULLED_CSS_KEY)
        for (const [k, v] of Object.entries(record.values)) {
          // Only shared keys: a copy must never overwrite this client's own bookkeeping.
          if (!k.startsWith(SHARED_PREFIX) || v === null || v === undefined) continue
          const text = typeof v === 'string' ? v : JSON.stringify(v)
          // Another client's style sheet is shown first and applied only when the user agrees.
          if (k === CUSTOM_CSS_KEY && text !== (storage.getItem(k) ?? '')) {
            if (text.trim()) storage.setItem(PULLED_CSS_KEY, text)
            else storage.setItem(k, text)
            continue
          }
          storage.setItem(k, text)
        }
        this.pulledCss = storage.getItem(PULLED_CSS_KEY)
        this.lastError = null
        reload()
        return null
      } catch (e) {
        this.lastError = errorText(e)
        return `Pull from cluster failed: ${this.lastError}`
      } finally {
        this.status = 'idle'
      }
    },
  },
})
