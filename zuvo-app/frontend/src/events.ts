// The routing table from daemon event to the store that handles it, registered once at start
// and torn down when the page unloads; plus the frame's own handlers (errors, notices, agent
// notifications, toasts about commands and tasks).
import type { Router } from 'vue-router'
import type { Bridge, Unlisten } from './bridge'
import { diagnostics, diagnosticsAnswer } from './lib/diagnostics'
import { unreadableAnswer } from './lib/waits'
import { useClusterStore } from './stores/cluster'
import { useConnectionStore } from './stores/connection'
import * as d from './stores/domains'
import { useNotificationsStore } from './stores/notifications'
import { useSessionsStore } from './stores/sessions'
import { useToastsStore } from './stores/toasts'
import { useWorkspaceStore } from './stores/workspace'

interface Handler {
  handle(event: string, payload: unknown): void
}

// Store id -> the events it takes. Every store here is created on first use.
export const ROUTES: Array<[string, readonly string[], () => Handler]> = [
  ['sessions', d.SESSION_EVENTS, () => useSessionsStore()],
  ['chats', d.CHAT_EVENTS, () => d.useChatsStore()],
  ['cluster', d.CLUSTER_EVENTS, () => useClusterStore()],
  ['connection', d.CONNECTION_EVENTS, () => useConnectionStore()],
  ['tasks', d.TASK_EVENTS, () => d.useTasksStore()],
  ['teams', d.TEAM_EVENTS, () => d.useTeamsStore()],
  ['projects', d.PROJECT_EVENTS, () => d.useProjectsStore()],
  ['files', d.PROJECT_FILE_EVENTS, () => d.useFilesStore()],
  ['files-fs', d.NODE_FILE_EVENTS, () => d.useNodeFilesStore()],
  ['ssh', d.SSH_EVENTS, () => d.useSshStore()],
  ['agentDocs', d.AGENT_DOC_EVENTS, () => d.useAgentDocsStore()],
  ['agentAssets', d.AGENT_ASSET_EVENTS, () => d.useAgentAssetsStore()],
  ['notes', d.NOTE_EVENTS, () => d.useNotesStore()],
  ['openRouter', d.OPENROUTER_EVENTS, () => d.useOpenRouterStore()],
  ['git', d.GIT_EVENTS, () => d.useGitStore()],
  ['logs', d.LOG_EVENTS, () => d.useLogsStore()],
]

export const FRAME_EVENTS = [
  'zuvo:error', 'zuvo:client-notice', 'zuvo:agent-idle', 'zuvo:node-command-error', 'zuvo:frontend-log-request',
  'zuvo:unreadable-answer',
] as const

const UUID = '[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}'
const QUIET_ERRORS = [
  new RegExp(`session\\s+${UUID}\\s+not\\s+found`, 'i'),
  new RegExp(`session not found: ${UUID}`, 'i'),
  new RegExp(`^cannot (subscribe to|attach to) session ${UUID}:`),
  new RegExp(`^session ${UUID} has no active PTY process$`),
]

// Daemon errors that are expected in normal use and shown nowhere.
export function isQuietDaemonError(message: string): boolean {
  return (
    message.includes('not part of a cluster') ||
    message.includes('not in cluster mode') ||
    message.startsWith('failed to claim session:') ||
    QUIET_ERRORS.some((re) => re.test(message))
  )
}

const str = (v: unknown): string => (typeof v === 'string' ? v : '')
const short = (id: unknown): string => str(id).slice(0, 8)

export const NOTICE_REPEAT_MS = 15000

// What a notification target opens: "chat:<id>" opens the chat, anything else the session's tab.
export function openTarget(router: Router, target: string): void {
  if (!target) return
  if (target.startsWith('chat:')) {
    d.useChatsStore().last['selected'] = target.slice(5)
    void router.push('/chats')
  } else {
    useWorkspaceStore().switchTab(target)
    void router.push('/workspace')
  }
}

export function createFrameHandlers(router: Router, bridge: Bridge) {
  const notices = new Map<string, { toast: number; count: number; at: number }>()
  const toasts = () => useToastsStore()

  const frame: Record<string, (p: Record<string, unknown>, raw: unknown) => void> = {
    'zuvo:error': (p) => {
      const message = str(p.message)
      console.warn('daemon error', message)
      if (isQuietDaemonError(message)) return
      useSessionsStore().error = message
      toasts().show({ kind: 'error', text: message })
    },
    'zuvo:client-notice': (p) => {
      const message = str(p.message)
      const key = [str(p.code), str(p.session_id), message, str(p.detail)].join(':')
      const now = Date.now()
      const seen = notices.get(key)
      const repeat = seen && now - seen.at < NOTICE_REPEAT_MS ? seen : null
      const count = repeat ? repeat.count + 1 : 1
      const toast = toasts().show({
        id: repeat?.toast,
        kind: p.level === 'warning' ? 'warning' : 'info',
        text: count > 1 ? `${message} (x${count})` : message,
        description: str(p.detail) || undefined,
        duration: 7000,
      })
      notices.set(key, { toast, count, at: now })
    },
    'zuvo:agent-idle': (_p, raw) => {
      void useNotificationsStore().onAgentIdle(raw, (target) => openTarget(router, target))
    },
    'zuvo:node-command-error': (p) => {
      toasts().show({ kind: 'error', text: `Command "${str(p.command_name)}" failed: ${str(p.message)}` })
    },
    // The daemon's answer could not be read: what waits for it ends now.
    'zuvo:unreadable-answer': (p) => {
      unreadableAnswer(p)
    },
    'zuvo:frontend-log-request': (p) => {
      bridge.invoke('send_frontend_diagnostics_response', diagnosticsAnswer(diagnostics, p)).catch(() => {})
    },
  }

  // Toasts that follow a routed event, after its store took it.
  const after: Record<string, (p: Record<string, unknown>) => void> = {
    'zuvo:node-command-started': (p) => {
      const id = str(p.session_id)
      bridge.invoke('subscribe_output', { sessionId: id }).catch(() => {})
      toasts().show({
        kind: 'info',
        text: `Command "${str(p.command_name)}" started - session ${str(p.session_name) || short(id)}`,
        action: { label: 'View', run: () => void router.push({ name: 'session-detail', params: { id } }) },
      })
    },
    'zuvo:task-moved': (p) => {
      const task = (p.task ?? p) as Record<string, unknown>
      toasts().show({ kind: 'success', text: `Task "${str(task.name) || short(task.id ?? p.task_id)}" moved` })
    },
    'zuvo:task-move-failed': (p) => {
      const retry = p.recoverable === true ? ' Retry will resume the same move.' : ''
      toasts().show({ kind: 'error', text: `Failed to move task: ${str(p.message)}${retry}` })
    },
    'zuvo:task-move-aborted': () => {
      toasts().show({ kind: 'warning', text: 'Task move aborted' })
    },
    'zuvo:team-message-delivery': (p) => {
      const n = Array.isArray(p.undelivered) ? p.undelivered.length : 0
      if (n === 0) return
      toasts().show({
        kind: 'warning',
        text: `Message not delivered to ${n} team ${n === 1 ? 'member' : 'members'}`,
        description: 'The agent session is offline or its node is unavailable.',
      })
    },
    'zuvo:session-updated': (p) => {
      const session = (p.session ?? p) as Record<string, unknown>
      if (session.awaiting_input === true && typeof session.id === 'string') {
        void useNotificationsStore().onSessionAsks({ ...(useSessionsStore().find(session.id) ?? {}), ...session })
      }
    },
  }
  return { frame, after }
}

// Registers every listener of the routing table and the frame; the result removes them all.
export function registerEventRoutes(bridge: Bridge, router: Router): Unlisten {
  const { frame, after } = createFrameHandlers(router, bridge)
  const offs: Unlisten[] = []
  const listen = (event: string, fn: (payload: unknown) => void) => {
    try {
      offs.push(bridge.listen(event, fn))
    } catch (error) {
      console.error(`could not listen to ${event}`, error)
    }
  }
  for (const [, events, store] of ROUTES) {
    for (const event of events) {
      listen(event, (payload) => {
        // An awaiting-input turn is judged against the state before the update.
        const asked = event === 'zuvo:session-updated' && wasAwaiting(payload)
        store().handle(event, payload)
        if (!asked) after[event]?.((payload ?? {}) as Record<string, unknown>)
      })
    }
  }
  for (const event of FRAME_EVENTS) listen(event, (payload) => frame[event]((payload ?? {}) as Record<string, unknown>, payload))
  return () => offs.forEach((off) => off())
}

function wasAwaiting(payload: unknown): boolean {
  const p = (payload ?? {}) as Record<string, unknown>
  const session = (p.session ?? p) as Record<string, unknown>
  return typeof session.id === 'string' && useSessionsStore().find(session.id)?.awaiting_input === true
}
