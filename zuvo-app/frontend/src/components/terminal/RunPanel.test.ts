import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { setBridge } from '../../bridge'
import { FakeBridge } from '../../bridge/fake'
import { screens } from '../../lib/terminal/screen'
import { useConnectionStore } from '../../stores/connection'
import { useSessionsStore } from '../../stores/sessions'
import { useToastsStore } from '../../stores/toasts'
import { useWorkspaceStore } from '../../stores/workspace'
import RunPanel from './RunPanel.vue'
import TerminalPanel from './TerminalPanel.vue'

describe('run panel', () => {
  let bridge: FakeBridge
  beforeEach(() => {
    localStorage.clear()
    setActivePinia(createPinia())
    bridge = new FakeBridge()
    for (const c of ['attach_session', 'get_session_history', 'subscribe_output', 'send_pty_input', 'resize_pty', 'load_project_runners', 'list_project_files']) bridge.handle(c, () => null)
    bridge.handle('load_project_command_usage', () => [{ command: 'make test', count: 2, pinned: false }])
    setBridge(bridge)
    const connection = useConnectionStore()
    connection.connected = true
    connection.connectionId = 'me'
  })
  afterEach(() => screens.all().forEach((s) => s.dispose()))

  it('types a command into the focused terminal only when that terminal may type', async () => {
    const store = useSessionsStore()
    store.handle('zuvo:session-list', { sessions: [{ id: 's1', mode: 'pty', project_id: 'p', claim_id: 'me', working_dir: '/w' }] })
    useWorkspaceStore().setPaneSession('root', 's1')
    const terminal = mount(TerminalPanel, { props: { sessionId: 's1' }, attachTo: document.body })
    const panel = mount(RunPanel, { props: { project: { id: 'p', name: 'web' } } })
    await flushPromises()
    const run = () => panel.find('[data-command="make test"] button').trigger('click')
    const screen = screens.get('s1')!
    screen.inputPending = true
    await run()
    screen.inputPending = false
    screen.inputEnabled = false
    await run()
    screen.inputEnabled = true
    await run()
    await flushPromises()
    expect(useToastsStore().items.map((t) => t.text)).toEqual([
      'Terminal is still claiming this session - try again in a moment',
      'This terminal is read-only; another client holds the session claim',
    ])
    expect(bridge.calls.filter((c) => c.name === 'send_pty_input').map((c) => c.args)).toEqual([{ sessionId: 's1', data: 'make test\r' }])
    terminal.unmount()
  })
})
