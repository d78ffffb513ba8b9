import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../../bridge'
import { FakeBridge } from '../../bridge/fake'
import { answerQuestions } from '../../lib/confirm.fake'
import { screens } from '../../composables/terminal/screen'
import { useCommandUsageStore } from '../../stores/commandUsage'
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

  it('removes a recorded command only once the user confirms', async () => {
    const panel = mount(RunPanel, { props: { project: { id: 'p', name: 'web' } } })
    await flushPromises()
    const usage = useCommandUsageStore()
    const removeButton = () => panel.find('[data-command="make test"] button[title="Remove"]')
    let answer = false
    const { asked, stop } = answerQuestions(() => answer)
    try {
      await removeButton().trigger('click')
      expect(panel.find('[data-command="make test"]').exists()).toBe(true)
      answer = true
      await removeButton().trigger('click')
      await flushPromises()
      expect(asked).toEqual(Array(2).fill('Remove "make test" from this project\'s commands?'))
      expect(panel.find('[data-command="make test"]').exists()).toBe(false)
      expect(usage.list('p').map((e) => e.command)).toEqual([])
    } finally {
      stop()
    }
  })

  it('opens a row menu on a touch press held 450 ms, not on a mouse press, a short or a moving one', async () => {
    const panel = mount(RunPanel, { props: { project: { id: 'p', name: 'web' } }, attachTo: document.body })
    await flushPromises()
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    try {
      const row = panel.find('[data-command="make test"]')
      const menu = () => panel.find('[data-command="make test"] .run-menu')
      const press = async (pointerType: string, held: number, moveTo?: number) => {
        await row.trigger('pointerdown', { pointerType, clientX: 0, clientY: 0 })
        if (moveTo !== undefined) await row.trigger('pointermove', { pointerType, clientX: moveTo, clientY: 0 })
        vi.advanceTimersByTime(held)
        await row.trigger('pointerup', { pointerType })
        await panel.vm.$nextTick()
      }
      await press('mouse', 1000)
      await press('touch', 449)
      await press('touch', 1000, 30)
      expect(menu().exists()).toBe(false)
      await press('touch', 1000, 4)
      expect(menu().exists()).toBe(true)
      // The click that ends the held press does not reach the row's own buttons.
      await row.find('button[title="Pin"]').trigger('click')
      expect(useCommandUsageStore().list('p')[0]?.pinned).toBe(false)
      await menu().findAll('button').find((b) => b.text() === 'Pin')!.trigger('click')
      expect(useCommandUsageStore().list('p')[0]?.pinned).toBe(true)
      expect(menu().exists()).toBe(false)
    } finally {
      vi.useRealTimers()
      panel.unmount()
    }
  })

  it('offers every action of a row in its menu, for a panel too narrow to show them on the row', async () => {
    const panel = mount(RunPanel, { props: { project: { id: 'p', name: 'web' } } })
    await flushPromises()
    const more = () => panel.find('[data-command="make test"] button[title="More actions"]')
    const menu = () => panel.find('[data-command="make test"] .run-menu')
    expect(more().attributes('aria-expanded')).toBe('false')
    await more().trigger('click')
    expect(menu().findAll('button').map((b) => b.text())).toEqual(['Run in terminal', 'Start as dev server', 'Pin', 'Reset count', 'Remove', 'Close'])
    // The actions the row folds away are the menu's.
    const folded = panel.findAll('[data-command="make test"] > .row-extra').map((b) => b.attributes('title'))
    expect(folded).toEqual(['Start as dev server', 'Pin', 'Reset count', 'Remove'])
    await menu().findAll('button').find((b) => b.text() === 'Pin')!.trigger('click')
    expect(useCommandUsageStore().list('p')[0]?.pinned).toBe(true)
    expect(menu().exists()).toBe(false)
    await more().trigger('click')
    await more().trigger('click')
    expect(menu().exists()).toBe(false)
    panel.unmount()
  })
})
