import { flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { setBridge } from '../../bridge'
import { FakeBridge } from '../../bridge/fake'
import { useClusterStore, type ClusterStatus } from '../../stores/cluster'
import { useConnectionStore } from '../../stores/connection'
import { useProjectsStore } from '../../stores/domains'
import { useSessionsStore } from '../../stores/sessions'
import { useToastsStore } from '../../stores/toasts'
import { useWorkspaceStore } from '../../stores/workspace'
import { startQuickSession } from './quickSession'

describe('quick new session', () => {
  let bridge: FakeBridge
  beforeEach(() => {
    localStorage.clear()
    setActivePinia(createPinia())
    bridge = new FakeBridge().handle('new_session', () => 'fresh').handle('subscribe_output', () => null).handle('attach_session', () => null)
    setBridge(bridge)
    useConnectionStore().connected = true
    useClusterStore().applyStatus({ node_id: 'n1', peers: [{ node_id: 'n2', display_name: 'far box', connected: false }] } as ClusterStatus)
    useProjectsStore().handle('zuvo:project-list', {
      projects: [
        { id: 'p', name: 'web', working_dir: '/srv/web', node_id: 'n1', default_shell: '/bin/zsh', run_as_users: { '*': 'dev' } },
        { id: 'q', name: 'far', working_dir: '/f', node_id: 'n2' },
      ],
    })
  })

  async function activeGroupOf(session: Record<string, unknown>) {
    useSessionsStore().handle('zuvo:session-list', { sessions: [session] })
    await flushPromises()
    useWorkspaceStore().switchProject(useWorkspaceStore().groups[0].key)
  }

  it('starts a session with the active project settings and shows it', async () => {
    await activeGroupOf({ id: 's', mode: 'pty', project_id: 'p', working_dir: '/srv/web', project_root: '/srv/web', node_id: 'n1' })
    const shown: string[] = []
    expect(startQuickSession((id) => shown.push(id))).toBe(true)
    await flushPromises()
    expect(bridge.calls.find((c) => c.name === 'new_session')?.args).toMatchObject({
      workingDir: '/srv/web', mode: 'pty', command: '/bin/zsh', projectId: 'p', runAsUser: 'dev', nodeId: 'n1',
    })
    expect(shown).toEqual(['fresh'])
  })

  it('refuses when the project node is offline, naming it', async () => {
    await activeGroupOf({ id: 's', mode: 'pty', project_id: 'q', working_dir: '/f', node_id: 'n2' })
    expect(startQuickSession(() => {})).toBe(true)
    expect(useToastsStore().items.map((t) => t.text)).toEqual(['Project node far box is offline'])
    expect(bridge.calls.some((c) => c.name === 'new_session')).toBe(false)
  })

  it('starts a standalone session on the connected node when its node is offline', async () => {
    await activeGroupOf({ id: 's', mode: 'pty', working_dir: '/tmp/x', node_id: 'n2' })
    expect(startQuickSession(() => {})).toBe(true)
    await flushPromises()
    expect(useToastsStore().items.map((t) => t.text)).toEqual(['Session node far box is offline - starting on the connected node instead'])
    expect(bridge.calls.find((c) => c.name === 'new_session')?.args).toMatchObject({ workingDir: '/tmp/x', nodeId: null })
  })

  it('leaves it to the dialog when there is nothing to start from', () => {
    expect(startQuickSession(() => {})).toBe(false)
    useConnectionStore().connected = false
    expect(startQuickSession(() => {})).toBe(false)
  })
})
