// Notification preferences and the agent notifications: an agent that finished, and a
// session that asks for an answer.
import { defineStore } from 'pinia'
import { useBridge } from '../bridge'
import { readJson, writeJson } from '../lib/storage'
import { useToastsStore } from './toasts'

export const NOTIFICATION_PREFS_KEY = 'zuvo:notification-prefs'

export interface NotificationPrefs {
  popupEnabled: boolean
  soundEnabled: boolean
  whenInactiveOnly: boolean
  backgroundEnabled: boolean
  mutedSessions: string[]
}

const DEFAULTS: NotificationPrefs = {
  popupEnabled: true,
  soundEnabled: true,
  whenInactiveOnly: false,
  backgroundEnabled: false,
  mutedSessions: [],
}

// Each missing or mistyped field takes its default.
export function readNotificationPrefs(raw: unknown): NotificationPrefs {
  const r = raw && typeof raw === 'object' && !Array.isArray(raw) ? (raw as Record<string, unknown>) : {}
  const flag = (key: keyof NotificationPrefs) => (typeof r[key] === 'boolean' ? (r[key] as boolean) : DEFAULTS[key])
  return {
    popupEnabled: flag('popupEnabled') as boolean,
    soundEnabled: flag('soundEnabled') as boolean,
    whenInactiveOnly: flag('whenInactiveOnly') as boolean,
    backgroundEnabled: flag('backgroundEnabled') as boolean,
    mutedSessions: Array.isArray(r.mutedSessions) ? r.mutedSessions.filter((s): s is string => typeof s === 'string') : [],
  }
}

export const windowActive = (): boolean => document.visibilityState === 'visible' && document.hasFocus()

export const useNotificationsStore = defineStore('notifications', {
  state: () => ({ prefs: readNotificationPrefs(readJson(NOTIFICATION_PREFS_KEY)) }),
  actions: {
    update(change: Partial<NotificationPrefs>): void {
      this.prefs = { ...this.prefs, ...change }
      writeJson(NOTIFICATION_PREFS_KEY, this.prefs)
    },
    silenced(sessionId: string): boolean {
      return this.prefs.mutedSessions.includes(sessionId) || (this.prefs.whenInactiveOnly && windowActive())
    },
    playSound(): boolean {
      if (!this.prefs.soundEnabled) return false
      try {
        const audio = document.getElementById('notification-sound') as HTMLAudioElement | null
        if (!audio) return false
        audio.volume = 0.5
        audio.currentTime = 0
        void audio.play()?.catch(() => {})
        return true
      } catch {
        return false
      }
    },
    async desktop(title: string, body: string, target: string, silent: boolean): Promise<boolean> {
      try {
        await useBridge().invoke('show_native_notification', { title, body, target, silent })
        return true
      } catch {
        return false
      }
    },

    async onAgentIdle(payload: unknown, open: (target: string) => void): Promise<void> {
      const p = (payload ?? {}) as Record<string, unknown>
      const sessionId = typeof p.session_id === 'string' ? p.session_id : ''
      if (this.silenced(sessionId)) return
      const name = typeof p.session_name === 'string' && p.session_name ? p.session_name : 'Agent'
      const title = `${name} finished`
      const body = typeof p.detail === 'string' && p.detail ? p.detail : `Stopped working in ${String(p.working_dir ?? '')}`
      const target = typeof p.chat_id === 'string' && p.chat_id ? `chat:${p.chat_id}` : sessionId
      const played = this.playSound()
      const shown = await this.desktop(title, body, target, played || !this.prefs.soundEnabled)
      if (!shown) {
        useToastsStore().show({ kind: 'info', text: title, description: body, action: { label: 'Open', run: () => open(target) } })
      }
    },

    async onSessionAsks(session: Record<string, unknown>): Promise<void> {
      const id = typeof session.id === 'string' ? session.id : ''
      if (this.silenced(id)) return
      const name = (session.name as string) || (session.terminal_title as string) || 'Agent'
      const title = session.attention_reason === 'permission' ? `${name} needs permission` : `${name} is asking`
      const prompt = typeof session.attention_prompt === 'string' ? session.attention_prompt.trim() : ''
      const body = prompt || 'Waiting for your answer'
      const played = this.playSound()
      if (this.prefs.popupEnabled) {
        const toasts = useToastsStore()
        toasts.show({
          kind: 'info',
          text: title,
          description: body,
          duration: 10000,
          action: prompt
            ? {
                label: 'Copy',
                run: () =>
                  navigator.clipboard.writeText(prompt).then(
                    () => toasts.show({ kind: 'success', text: 'Prompt copied' }),
                    () => toasts.show({ kind: 'error', text: 'Could not copy prompt' }),
                  ),
              }
            : undefined,
        })
        if (!windowActive()) await this.desktop(title, body, id, played || !this.prefs.soundEnabled)
      }
    },
  },
})
