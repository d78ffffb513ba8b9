// The app store: facts about the app, deep links handed over by later launches, and
// notification activations. Event handlers only update the store; views read it.
import { defineStore } from 'pinia'
import { useBridge, type Unlisten } from '../bridge'

let opener: (target: string) => void = () => {}

export const useAppStore = defineStore('app', {
  state: () => ({
    version: '' as string,
    lastError: '' as string,
    deepLinks: [] as string[],
    activatedTargets: [] as string[],
    ready: false,
  }),
  actions: {
    // The version, and the deep links that opened the app (later ones arrive as events).
    async loadFacts(): Promise<void> {
      try {
        const bridge = useBridge()
        const [version, links] = await Promise.all([
          bridge.invoke('get_app_version'),
          bridge.invoke('plugin:deep-link|get_current'),
        ])
        this.version = version
        this.onDeepLink({ urls: links ?? [] })
      } catch (error) {
        this.lastError = (error as Error).message
      }
    },

    // Runs a command by any name (the automation controls send unknown ones on purpose) and
    // keeps its error text when it fails.
    async run(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
      try {
        this.lastError = ''
        return await useBridge().invokeUnchecked(name, args)
      } catch (error) {
        this.lastError = (error as Error).message
        return undefined
      }
    },

    onDeepLink(payload: unknown): void {
      const urls = (payload as { urls?: unknown })?.urls
      if (Array.isArray(urls)) this.deepLinks.push(...urls.filter((u): u is string => typeof u === 'string'))
    },

    // An activated notification brings the window forward and remembers its target.
    onNotificationActivated(payload: unknown): void {
      if (typeof payload !== 'string') return
      this.activatedTargets.push(payload)
      useBridge().invoke('focus_main_window').catch(() => {})
      opener(payload)
    },

    // What an activated target opens (a chat or a session's tab); empty targets open nothing.
    setOpener(open: (target: string) => void): void {
      opener = open
    },

    // Registers the store's event handlers; the result removes them again.
    listen(): Unlisten {
      const bridge = useBridge()
      const offs = [
        bridge.listen('zuvo:deep-link', (p) => this.onDeepLink(p)),
        bridge.listen('zuvo:notification-activated', (p) => this.onNotificationActivated(p)),
      ]
      return () => offs.forEach((off) => off())
    },
  },
})
