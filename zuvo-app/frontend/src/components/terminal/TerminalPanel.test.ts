import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../../bridge'
import { FakeBridge } from '../../bridge/fake'
import { DETACHED_DISPOSE_MS, screens } from '../../composables/terminal/screen'
import { openScreenAhead } from '../../composables/terminal/source'
import { useClusterStore } from '../../stores/cluster'
import { useCommandUsageStore } from '../../stores/commandUsage'
import { useConnectionStore } from '../../stores/connection'
import { useSessionsStore } from '../../stores/sessions'
import { useToastsStore } from '../../stores/toasts'
import TerminalPanel from './TerminalPanel.vue'

const written = (term: { write(d: string, cb: () => void): void }, data: string) => new Promise<void>((r) => term.write(data, r))

describe('terminal panel', () => {
  let bridge: FakeBridge
  beforeEach(() => {
    localStorage.clear()
    setActivePinia(createPinia())
    bridge = new FakeBridge()
    setBridge(bridge)
    for (const c of ['attach_session', 'get_session_history', 'claim_session', 'send_pty_input', 'resize_pty']) bridge.handle(c, () => null)
    const connection = useConnectionStore()
    connection.connected = true
    connection.connectionId = 'me'
    useSessionsStore().handle('zuvo:session-list', { sessions: [{ id: 's1', name: 'build', mode: 'pty', claim_id: 'me', pty_cols: 80, pty_rows: 24 }] })
  })
  afterEach(() => screens.all().forEach((s) => s.dispose()))

  async function mountPanel() {
    const w = mount(TerminalPanel, { props: { sessionId: 's1', focused: false }, attachTo: document.body })
    await flushPromises()
    return { w, screen: screens.get('s1')! }
  }

  it('writes a history already at hand as the screen is built, parsed before any later task', () => {
    useSessionsStore().handle('zuvo:session-history', { session_id: 's1', lines: ['first', 'last line'], last_seq: 3 })
    mount(TerminalPanel, { props: { sessionId: 's1', focused: false }, attachTo: document.body })
    // No timer or promise has run: the first frame after the build can show the content.
    const b = screens.get('s1')!.term.buffer.active
    const lines = Array.from({ length: b.length }, (_, i) => b.getLine(i)?.translateToString(true) ?? '').filter(Boolean)
    expect(lines).toEqual(['first', 'last line'])
  })

  it('takes the screen opened ahead of it, with the history written meanwhile; one never taken goes like a parked one', () => {
    vi.useFakeTimers()
    try {
      openScreenAhead('s1')
      const ahead = screens.get('s1')!
      useSessionsStore().handle('zuvo:session-history', { session_id: 's1', lines: ['older', 'newest'], last_seq: 2 })
      mount(TerminalPanel, { props: { sessionId: 's1', focused: false }, attachTo: document.body })
      expect(screens.get('s1')).toBe(ahead)
      expect(ahead.slot).not.toBeNull()
      const b = ahead.term.buffer.active
      expect(b.getLine(1)?.translateToString(true)).toBe('newest')
      vi.advanceTimersByTime(DETACHED_DISPOSE_MS + 1000)
      expect(ahead.disposed).toBe(false) // shown: kept

      useSessionsStore().handle('zuvo:session-list', { sessions: [{ id: 's1', mode: 'pty' }, { id: 's2', mode: 'pty' }] })
      openScreenAhead('s2')
      const unused = screens.get('s2')!
      vi.advanceTimersByTime(DETACHED_DISPOSE_MS + 1000)
      expect(unused.disposed).toBe(true)
    } finally {
      vi.useRealTimers()
    }
  })

  it('copies to the clipboard what a program writes with OSC 52, only while it types, and never answers a read', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined)
    Object.defineProperty(navigator, 'clipboard', { value: { writeText, readText: vi.fn() }, configurable: true })
    const { screen } = await mountPanel()
    expect(screen.inputEnabled).toBe(true)
    await written(screen.term, `\x1b]52;c;${btoa('secret-free text')}\x07`)
    await written(screen.term, '\x1b]52;c;?\x07')
    screen.inputEnabled = false
    await written(screen.term, `\x1b]52;c;${btoa('while read-only')}\x07`)
    await flushPromises()
    expect(writeText.mock.calls).toEqual([['secret-free text']])
    expect(bridge.calls.filter((c) => c.name === 'send_pty_input')).toEqual([])
    // The one write that happened is announced, naming the session.
    expect(useToastsStore().items.map((t) => t.text)).toEqual(['build copied text to the clipboard'])
  })

  it('keeps a line typed with echo off out of the project command history, and records an echoed one', async () => {
    bridge.handle('load_project_command_usage', () => []).handle('save_project_command_usage', () => null)
    useSessionsStore().handle('zuvo:session-list', { sessions: [{ id: 's1', name: 'build', mode: 'pty', claim_id: 'me', pty_cols: 80, pty_rows: 24, project_id: 'p' }] })
    const { screen } = await mountPanel()
    const usage = useCommandUsageStore()
    await written(screen.term, 'me@box:~$ sudo true\r\n[sudo] password for me: ')
    for (const ch of 'hunter2') screen.input(ch)
    screen.input('\r')
    expect(bridge.calls.filter((c) => c.name === 'send_pty_input').length).toBeGreaterThan(0)
    expect(usage.list('p')).toEqual([])
    await written(screen.term, '\r\nme@box:~$ ')
    for (const ch of 'ls') {
      screen.input(ch)
      await written(screen.term, ch)
    }
    screen.input('\r')
    expect(usage.list('p').map((e) => e.command)).toEqual(['ls'])
  })

  it('focuses the terminal on a click anywhere in its pane, and leaves the find field its own clicks', async () => {
    const { w, screen } = await mountPanel()
    const textarea = screen.term.textarea!
    ;(document.activeElement as HTMLElement | null)?.blur()
    expect(document.activeElement).not.toBe(textarea)
    await w.find('.terminal-slot').trigger('mousedown', { button: 0 })
    expect(document.activeElement).toBe(textarea)
    await w.find('.terminal-panel').trigger('keydown', { key: 'f', ctrlKey: true })
    await flushPromises()
    const find = w.find('.terminal-find input')
    ;(find.element as HTMLInputElement).focus()
    await find.trigger('mousedown', { button: 0 })
    expect(document.activeElement).toBe(find.element)
  })

  it('opens the find bar with Ctrl+F and reports a failing history reload from the menu', async () => {
    const { w, screen } = await mountPanel()
    await written(screen.term, 'alpha\r\nBeta gamma\r\n')
    await w.find('.terminal-panel').trigger('keydown', { key: 'f', ctrlKey: true })
    await flushPromises()
    const input = w.find('.terminal-find input')
    await input.setValue('beta')
    await input.trigger('keydown', { key: 'Enter' })
    expect(screen.term.getSelection()).toBe('Beta')
    await input.setValue('nothing-here')
    await input.trigger('keydown', { key: 'Enter' })
    expect(w.find('.terminal-find').text()).toContain('No matches')
    await input.trigger('keydown', { key: 'Escape' })
    expect(w.find('.terminal-find').exists()).toBe(false)

    bridge.handle('get_session_history', () => {
      throw new Error('command not available in this build')
    })
    await w.find('.terminal-panel').trigger('contextmenu', { clientX: 5, clientY: 5 })
    expect(w.findAll('.terminal-menu li').map((li) => li.text().replace(/\s*(Ctrl\S*)$/, ''))).toEqual([
      'Copy', 'Paste', 'Select All', 'Find…', 'Reload full history', 'Clear',
    ])
    await w.findAll('.terminal-menu li')[4].trigger('click')
    await flushPromises()
    expect(bridge.calls.filter((c) => c.name === 'get_session_history').at(-1)?.args).toMatchObject({ sessionId: 's1', tailRows: null })
    expect(useToastsStore().items.map((t) => t.text)).toContain('Could not reload history: command not available in this build')
  })

  it('shows the history hints: fetching only after 200 ms, the beginning of history for 2.5 s', async () => {
    vi.useFakeTimers()
    try {
      const { w } = await mountPanel()
      const store = useSessionsStore()
      const hint = () => w.find('.terminal-hint').exists() ? w.find('.terminal-hint').text() : null
      void store.getSessionHistory('s1', { force: true }).catch(() => {})
      await vi.advanceTimersByTimeAsync(199)
      expect(hint()).toBe(null)
      await vi.advanceTimersByTimeAsync(1)
      expect(hint()).toBe('Fetching session history…')
      store.handle('zuvo:session-history', { session_id: 's1', lines: ['x'], more: false, last_seq: 4, generation: 1, start_row: 10, total_rows: 40 })
      await vi.advanceTimersByTimeAsync(0)
      expect(hint()).toBe(null)
      bridge.handle('get_session_history_page', () => null)
      expect(store.loadOlderHistory('s1')).toBe(true)
      await vi.advanceTimersByTimeAsync(0)
      expect(hint()).toBe('Loading older history…')
      store.handle('zuvo:session-history-page', { session_id: 's1', lines: ['old'], stale: false, generation: 1, start_row: 0, total_rows: 40 })
      await vi.advanceTimersByTimeAsync(0)
      expect(hint()).toBe('Beginning of session history')
      await vi.advanceTimersByTimeAsync(2500)
      expect(hint()).toBe(null)
    } finally {
      vi.useRealTimers()
    }
  })

  it('shows the newest part of a long history first and the rest, in order, once scrolled to the top', async () => {
    const { screen } = await mountPanel()
    const store = useSessionsStore()
    const settled = () => new Promise<void>((r) => screen.writer.idle().then(() => requestAnimationFrame(() => screen.writer.idle().then(() => r()))))
    const rowsText = () => {
      const b = screen.term.buffer.active
      const out: string[] = []
      for (let y = 0; y < b.length; y++) out.push(b.getLine(y)!.translateToString(true))
      return out.filter((l) => l)
    }
    const lines = Array.from({ length: 3000 }, (_, i) => `line ${i}`)
    store.handle('zuvo:session-history', { session_id: 's1', lines, more: false, last_seq: 10 })
    await settled()
    await settled()
    const first = rowsText()
    expect(first.length).toBeLessThanOrEqual(500)
    expect(first.at(-1)).toBe('line 2999')
    // Output while the older part is held back, then the view reaches the top.
    store.handle('zuvo:output', { session_id: 's1', seq: 11, data: '\r\nafter 11' })
    await settled()
    // (What scrolling to the top calls: the test page has no layout to scroll with.)
    screen.showHeldBack()
    store.handle('zuvo:output', { session_id: 's1', seq: 12, data: '\r\nafter 12' })
    await settled()
    await settled()
    expect(rowsText()).toEqual([...lines, 'after 11', 'after 12'])
  })

  it('says when the history stayed incomplete and asks again on Retry', async () => {
    const { w } = await mountPanel()
    const store = useSessionsStore()
    expect(w.find('.terminal-incomplete').exists()).toBe(false)
    store.historyIncomplete.add('s1')
    await vi.waitFor(() => expect(w.find('.terminal-incomplete').text()).toContain("Part of this session's history could not be loaded"))
    const fetches = () => bridge.calls.filter((c) => c.name === 'get_session_history').length
    const before = fetches()
    await w.find('.terminal-incomplete button').trigger('click')
    await vi.waitFor(() => expect(fetches()).toBe(before + 1))
    await vi.waitFor(() => expect(w.find('.terminal-incomplete').exists()).toBe(false))
  })

  it('refetches the history once when the published width changes while it owns the focused screen', async () => {
    const w = mount(TerminalPanel, { props: { sessionId: 's1', focused: true }, attachTo: document.body })
    await flushPromises()
    const fetches = () => bridge.calls.filter((c) => c.name === 'get_session_history').length
    const before = fetches()
    const store = useSessionsStore()
    store.handle('zuvo:session-updated', { session: { ...store.find('s1'), pty_rows: 30 } })
    await flushPromises()
    expect(fetches()).toBe(before)
    store.handle('zuvo:session-updated', { session: { ...store.find('s1'), pty_cols: 120 } })
    // Waited for, not read after one flush: in one loaded run the request was not there yet.
    await vi.waitFor(() => expect(fetches()).toBe(before + 1))
    expect(bridge.calls.filter((c) => c.name === 'get_session_history').at(-1)?.args).toMatchObject({ clientCols: 120 })
    w.unmount()
  })

  it.each([
    ['unclaimed, clicked', null, 'click', 'This terminal is read-only; nobody holds the session claim', true],
    ['held by a prior connection, clicked', 'me-before', 'click', 'This terminal is read-only; another client holds the session claim', true],
    ['held by a prior connection, focused', 'me-before', 'focus', 'This terminal is read-only; another client holds the session claim', true],
    ['held by another client, clicked', 'other', 'click', 'This terminal is read-only; another client holds the session claim', false],
  ])('a read-only terminal %s: one notice for a burst of keys, and the claim taken back where it may be', async (_, claim, how, notice, claims) => {
    useConnectionStore().priorConnectionIds = new Set(['me-before'])
    bridge.handle('claim_session', ({ sessionId }) => {
      useSessionsStore().handle('zuvo:session-claimed', { session_id: sessionId, claim_id: 'me', claimed_by: 'desk' })
      return null
    })
    useSessionsStore().handle('zuvo:session-list', { sessions: [{ id: 's1', name: 'build', mode: 'pty', claim_id: claim, pty_cols: 80, pty_rows: 24 }] })
    const { w, screen } = await mountPanel()
    expect(screen.inputEnabled).toBe(false)
    for (const key of 'ls -la\r') screen.input(key)
    const toasts = useToastsStore().items
    expect(toasts.map((t) => [t.text, t.action?.label ?? null])).toEqual([[notice, claim ? null : 'Claim']])
    if (how === 'click') await w.find('.terminal-slot').trigger('mousedown', { button: 0 })
    else screen.term.textarea!.dispatchEvent(new FocusEvent('focusin', { bubbles: true }))
    await flushPromises()
    const sent = bridge.calls.filter((c) => c.name === 'claim_session').map((c) => c.args)
    expect(sent).toEqual(claims ? [{ sessionId: 's1', force: false, reclaimConnectionIds: ['me-before'] }] : [])
    expect(screen.inputEnabled).toBe(claims)
    if (!claim) {
      // The notice's Claim takes the session over.
      toasts[0].action!.run()
      await flushPromises()
      expect(bridge.calls.filter((c) => c.name === 'claim_session').at(-1)?.args).toMatchObject({ force: true })
    }
    w.unmount()
  })

  it('names an offline node in its bar by the node\'s name', async () => {
    const node = '0b5e7a1c-0000-4000-8000-00000000000a'
    useClusterStore().applyStatus({ node_id: 'here', peers: [{ node_id: node, display_name: 'gpu-box', connected: false }] })
    useSessionsStore().handle('zuvo:session-list', { sessions: [{ id: 's1', name: 'build', mode: 'pty', claim_id: 'me', node_id: node }] })
    const { w } = await mountPanel()
    expect(w.find('.terminal-bar').text()).toBe('gpu-box is offline - this session reconnects on its own when the node comes back')
    w.unmount()
  })
})
