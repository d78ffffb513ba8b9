// Sessions: the list the daemon sent, kept up to date by the session events; the rest of the
// session events are kept for the session views.
import { defineStore } from 'pinia'
import { SESSION_EVENTS } from './domains'

export interface SessionInfo {
  id: string
  name?: string | null
  terminal_title?: string | null
  awaiting_input?: boolean
  attention_reason?: string | null
  attention_prompt?: string | null
  [key: string]: unknown
}

const idOf = (p: unknown): string | null => {
  const r = p as Record<string, unknown> | null
  const id = r?.session_id ?? r?.id ?? (r?.session as Record<string, unknown> | undefined)?.id
  return typeof id === 'string' ? id : null
}

export const useSessionsStore = defineStore('sessions', {
  state: () => ({
    sessions: [] as SessionInfo[],
    last: {} as Record<string, unknown>,
    received: 0,
    error: null as string | null,
  }),
  actions: {
    handle(event: string, payload: unknown): void {
      if (!(SESSION_EVENTS as readonly string[]).includes(event)) return
      this.received++
      this.last[event] = payload
      const p = payload as Record<string, unknown> | null
      switch (event) {
        case 'zuvo:session-list': {
          const list = Array.isArray(p?.sessions) ? p.sessions : Array.isArray(payload) ? payload : []
          this.sessions = (list as SessionInfo[]).filter((s) => typeof s?.id === 'string')
          break
        }
        case 'zuvo:session-created':
        case 'zuvo:terminal-opened':
        case 'zuvo:session-updated': {
          const session = (p?.session ?? p) as SessionInfo | null
          if (!session || typeof session.id !== 'string') break
          const at = this.sessions.findIndex((s) => s.id === session.id)
          if (at >= 0) this.sessions.splice(at, 1, { ...this.sessions[at], ...session })
          else this.sessions.push(session)
          break
        }
        case 'zuvo:session-killed': {
          const id = idOf(payload)
          this.sessions = this.sessions.filter((s) => s.id !== id)
          break
        }
      }
    },
    find(id: string): SessionInfo | undefined {
      return this.sessions.find((s) => s.id === id)
    },
    // After a disconnection: the bookkeeping of the old connection goes.
    dropBookkeeping(): void {
      this.sessions = []
    },
  },
})
