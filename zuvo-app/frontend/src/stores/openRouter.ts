// The OpenRouter key of the connected node: the page only ever learns whether one is set (and
// where it comes from). The key goes into its save request and is kept nowhere on the page.
import { defineStore } from 'pinia'
import { useBridge } from '../bridge'
import { withSecretConsent } from '../lib/secretTransport'
import { errorText } from '../lib/storage'
import { startWait } from '../lib/waits'

// The settings answer both a load and a save; the wait ends with it, or with an error at 30 s,
// on a drop or an unreadable answer.
let stopWait: (() => void) | null = null

export interface OpenRouterSettings {
  api_key_set: boolean
  api_key_source?: 'config' | 'environment' | null
}

export const useOpenRouterStore = defineStore('openRouter', {
  state: () => ({
    settings: null as OpenRouterSettings | null,
    loading: false,
    saving: false,
    error: null as string | null,
    received: 0,
  }),
  actions: {
    handle(event: string, payload: unknown): void {
      if (event !== 'zuvo:openrouter-settings') return
      this.received++
      const p = typeof payload === 'object' && payload !== null ? (payload as Record<string, unknown>) : {}
      const source = p.api_key_source
      this.settings = { api_key_set: p.api_key_set === true, api_key_source: source === 'config' || source === 'environment' ? source : null }
      this.loading = false
      this.saving = false
      stopWait?.()
      stopWait = null
    },
    waitForSettings(): void {
      stopWait?.()
      stopWait = startWait({ events: ['zuvo:openrouter-settings'], fail: (text) => {
        stopWait = null
        if (!this.loading && !this.saving) return
        this.loading = false
        this.saving = false
        this.error = text
      } })
    },
    async load(): Promise<void> {
      this.loading = true
      this.error = null
      this.waitForSettings()
      try {
        await useBridge().invoke('get_openrouter_settings')
      } catch (error) {
        this.error = errorText(error)
        this.loading = false
      }
    },
    // Sets the key; the empty text clears it. The answer arrives as the settings event.
    async save(apiKey: string): Promise<void> {
      this.saving = true
      this.error = null
      this.waitForSettings()
      try {
        await withSecretConsent(() => useBridge().invoke('set_openrouter_settings', { apiKey }))
      } catch (error) {
        this.error = errorText(error)
        this.saving = false
      }
    },
    clear(): void {
      this.saving = false
      this.loading = false
    },
  },
})
