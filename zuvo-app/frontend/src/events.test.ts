import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { setBridge } from './bridge'
import { FakeBridge } from './bridge/fake'
import { isQuietDaemonError, registerEventRoutes } from './events'
import { diagnostics } from './lib/diagnostics'
import { routes } from './router'
import { useClusterStore } from './stores/cluster'
import { useConnectionStore } from './stores/connection'
import * as d from './stores/domains'
import { linkStores } from './stores/links'
import { useSessionsStore } from './stores/sessions'
import { useToastsStore } from './stores/toasts'
import LogsView from './views/LogsView.vue'

// The routing table as the product defines it, written out here independently of the code.
const TABLE: Record<string, string> = {
  sessions: 'output pty-resize-boundary pty-resize-result session-updated session-completed session-created terminal-opened session-killed agent-auth-required agent-login-prompt agent-login-completed session-list attached detached session-tags-updated session-claimed session-history session-history-page resync-required node-command-started',
  chats: 'chat-list chat-created chat-updated chat-deleted chat-attachment-statuses chat-design-screens chat-history mcp-server-list',
  cluster: 'cluster-status cluster-config cluster-action-ack discovered-nodes',
  connection: 'disconnected connection-stale connection-fresh daemon-update-ack',
  tasks: 'task-list task-created task-updated task-moved task-move-failed task-move-aborted task-deleted task-run-list task-run-updated',
  teams: 'team-list team-created worker-spawned team-updated team-deleted team-worker-result-received team-message team-message-history team-message-delivery agent-model-list',
  projects: 'project-list project-created project-updated project-deleted os-user-list',
  files: 'project-file-list project-file-content project-file-binary project-file-error project-file-saved project-file-write-conflict project-fs-action-result project-fs-action-error project-files-changed',
  'files-fs': 'fs-list fs-text fs-binary fs-error fs-saved fs-write-conflict fs-action-result fs-action-error',
  ssh: 'ssh-connections ssh-connection-saved ssh-connection-deleted ssh-connected ssh-credentials ssh-credential-saved ssh-credential-deleted ssh-error',
  agentDocs: 'agent-docs agent-doc-saved agent-doc-deleted agent-doc-discovered agent-doc-status agent-doc-applied agent-doc-error',
  agentAssets: 'agent-assets agent-asset-saved agent-asset-deleted agent-assets-discovered agent-asset-status agent-assets-applied agent-asset-error',
  notes: 'note-list note-content note-binary note-saved note-write-conflict note-action-result note-search-results note-error notes-changed notes-settings notes-settings-error notes-sync-result notes-s3-test-result',
  openRouter: 'openrouter-settings',
  git: 'git-status git-diff git-error git-action-result git-action-error',
  logs: 'daemon-log',
}

const UUID = '123e4567-e89b-12d3-a456-426614174000'

describe('event routing', () => {
  let bridge: FakeBridge
  let listened: string[]
  let unlink: () => void

  beforeEach(() => {
    vi.useFakeTimers()
    setActivePinia(createPinia())
    bridge = new FakeBridge().handle('cluster_status', () => null).handle('subscribe_output', () => null)
    const listen = bridge.listen.bind(bridge)
    listened = []
    bridge.listen = (event, handler) => {
      listened.push(event)
      return listen(event, handler)
    }
    setBridge(bridge)
    registerEventRoutes(bridge, createRouter({ history: createMemoryHistory(), routes }))
    unlink = linkStores()
  })
  // The links react to every store event of the page: the files after this one get none.
  afterEach(() => unlink())

  it('hands every event of the table to its store, and each event is listened to once', () => {
    const stores: Record<string, { $id: string; handle: (e: string, p: unknown) => void }> = {
      sessions: useSessionsStore(), cluster: useClusterStore(), connection: useConnectionStore(),
      chats: d.useChatsStore(), tasks: d.useTasksStore(), teams: d.useTeamsStore(), projects: d.useProjectsStore(),
      files: d.useFilesStore(), 'files-fs': d.useNodeFilesStore(), ssh: d.useSshStore(), agentDocs: d.useAgentDocsStore(),
      agentAssets: d.useAgentAssetsStore(), notes: d.useNotesStore(), openRouter: d.useOpenRouterStore(),
      git: d.useGitStore(), logs: d.useLogsStore(),
    }
    const missed: string[] = []
    for (const [id, words] of Object.entries(TABLE)) {
      const store = stores[id]
      expect(store.$id).toBe(id)
      const spy = vi.spyOn(store, 'handle')
      for (const word of words.split(' ')) {
        const event = `zuvo:${word}`
        const payload = { probe: event }
        bridge.emit(event, payload)
        if (!spy.mock.calls.some(([e, p]) => e === event && p === payload)) missed.push(`${event} -> ${id}`)
      }
      spy.mockRestore()
    }
    expect(missed).toEqual([])
    const all = Object.values(TABLE).flatMap((w) => w.split(' ').map((x) => `zuvo:${x}`))
    expect(new Set(listened)).toEqual(new Set([...all,
      'zuvo:error', 'zuvo:client-notice', 'zuvo:agent-idle', 'zuvo:node-command-error', 'zuvo:frontend-log-request',
      'zuvo:unreadable-answer']))
    expect(listened.length).toBe(new Set(listened).size)
    expect(listened).not.toContain('zuvo:leader-changed')
  })

  it('keeps the session list up to date and drops it on a disconnection', () => {
    const sessions = useSessionsStore()
    bridge.emit('zuvo:session-list', { sessions: [{ id: 's1', name: 'one' }, { id: 's2' }, { nope: 1 }] })
    bridge.emit('zuvo:terminal-opened', { session: { id: 's3' } })
    bridge.emit('zuvo:session-killed', { session_id: 's1' })
    bridge.emit('zuvo:session-updated', { session: { id: 's2', name: 'two' } })
    expect(sessions.sessions).toEqual([{ id: 's2', name: 'two' }, { id: 's3' }])
    bridge.emit('zuvo:disconnected', { reason: 'gone', category: 'user' })
    expect(sessions.sessions).toEqual([])
  })

  it('shows one toast for a repeated client notice, counting the repeats', () => {
    const notice = { code: 'slow', message: 'Node is slow', level: 'warning', detail: 'disk' }
    bridge.emit('zuvo:client-notice', notice)
    vi.advanceTimersByTime(5000)
    bridge.emit('zuvo:client-notice', notice)
    bridge.emit('zuvo:client-notice', notice)
    const toasts = useToastsStore().items
    expect(toasts.map((t) => [t.kind, t.text, t.description])).toEqual([['warning', 'Node is slow (x3)', 'disk']])
    vi.advanceTimersByTime(16000)
    bridge.emit('zuvo:client-notice', notice)
    expect(useToastsStore().items.map((t) => t.text)).toEqual(['Node is slow'])
  })

  it.each([
    [`Session ${UUID}  NOT found`, true],
    [`error: session not found: ${UUID}`, true],
    [`cannot attach to session ${UUID}: gone`, true],
    [`session ${UUID} has no active PTY process`, true],
    [`session ${UUID} has no active PTY process now`, false],
    ['node is not part of a cluster', true],
    ['failed to claim session: taken', true],
    [`x cannot attach to session ${UUID}: gone`, false],
    ['disk full', false],
  ])('daemon error %j is quiet: %s', (message, quiet) => {
    expect(isQuietDaemonError(message)).toBe(quiet)
    bridge.emit('zuvo:error', { message })
    expect(useToastsStore().items.length).toBe(quiet ? 0 : 1)
    expect(useSessionsStore().error).toBe(quiet ? null : message)
  })

  it('toasts command and task events as text', () => {
    bridge.emit('zuvo:node-command-started', { command_name: 'build', session_id: 'abcdef0123456789' })
    bridge.emit('zuvo:node-command-error', { command_name: 'build', message: '<b>no</b>' })
    bridge.emit('zuvo:task-move-failed', { message: 'node offline', recoverable: true })
    bridge.emit('zuvo:team-message-delivery', { undelivered: ['a', 'b'] })
    bridge.emit('zuvo:team-message-delivery', { undelivered: [] })
    expect(useToastsStore().items.map((t) => t.text)).toEqual([
      'Command "build" started - session abcdef01',
      'Command "build" failed: <b>no</b>',
      'Failed to move task: node offline Retry will resume the same move.',
      'Message not delivered to 2 team members',
    ])
    expect(bridge.calls.find((c) => c.name === 'subscribe_output')?.args).toEqual({ sessionId: 'abcdef0123456789' })
  })

  it('answers the daemon\'s diagnostics request with the newest lines, and ignores a failing answer', async () => {
    diagnostics.clear()
    for (let i = 0; i < 5; i++) diagnostics.info('test', `entry ${i}`)
    bridge.handle('send_frontend_diagnostics_response', () => {
      throw new Error('command not available in this build')
    })
    bridge.emit('zuvo:frontend-log-request', { request_id: 'r1', lines: 2 })
    await Promise.resolve()
    const sent = bridge.calls.filter((c) => c.name === 'send_frontend_diagnostics_response').map((c) => c.args)
    expect(sent).toHaveLength(1)
    expect(sent[0].requestId).toBe('r1')
    expect(sent[0].error).toBe(null)
    expect((sent[0].lines as string[]).map((l) => l.replace(/^\S+ /, ''))).toEqual(['[INFO] [test] entry 3', '[INFO] [test] entry 4'])
  })

  // The Logs view and the daemon's request meet in one store whichever comes first: the
  // request is answered and the view shows the page's diagnostics.
  it.each(['the view opened first', 'the request came first'])('answers the diagnostics request and shows the diagnostics, %s', async (order) => {
    vi.useRealTimers()
    diagnostics.clear()
    diagnostics.info('test', 'page entry')
    bridge.handle('send_frontend_diagnostics_response', () => null)
    const ask = () => bridge.emit('zuvo:frontend-log-request', { request_id: 'r7', lines: 5 })
    if (order === 'the request came first') ask()
    const view = mount(LogsView)
    await flushPromises()
    if (order === 'the view opened first') ask()
    await flushPromises()
    const sent = bridge.calls.filter((c) => c.name === 'send_frontend_diagnostics_response').map((c) => c.args)
    expect(sent.map((a) => [a.requestId, a.error])).toEqual([['r7', null]])
    expect(sent[0].lines as string[]).toEqual(expect.arrayContaining([expect.stringMatching(/\[INFO\] \[test\] page entry$/)]))
    expect(view.find('#log-lines').text()).toContain('[INFO] [test] page entry')
    view.unmount()
  })
})
