import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { leaves } from '../lib/terminal/layout'
import { LAYOUTS_KEY, useWorkspaceStore } from './workspace'
import { useSessionsStore } from './sessions'
import { enterScope } from './scope.fake'

let bridge: FakeBridge
const list = async (...ids: string[]) => {
  useSessionsStore().handle('zuvo:session-list', { sessions: ids.map((id) => ({ id, mode: 'pty', working_dir: '/w' })) })
  await nextTick()
}
const shown = () => leaves(useWorkspaceStore().tree).map((l) => l.sessionId)

beforeEach(() => {
  vi.useFakeTimers()
  setActivePinia(createPinia())
  localStorage.clear()
  bridge = new FakeBridge()
  for (const name of ['subscribe_output', 'attach_session', 'kill_session', 'detach_session']) bridge.handle(name, () => null)
  setBridge(bridge)
})
afterEach(() => vi.useRealTimers())

describe('workspace layouts', () => {
  it('activates the layout that already shows a session instead of creating a new one', async () => {
    const ws = useWorkspaceStore()
    await list('a', 'b', 'c')
    ws.switchTab('a')
    const first = ws.activeLayoutId
    ws.splitPane(ws.focusedPaneId, 'h')
    ws.setPaneSession(ws.focusedPaneId, 'b')
    ws.switchTab('c')
    expect(ws.activeLayoutId).not.toBe(first)
    ws.switchTab('b')
    expect(ws.activeLayoutId).toBe(first)
    expect(shown()).toEqual(['a', 'b'])
    expect(ws.focusedSessionId).toBe('b')
    expect(Object.keys(ws.layouts).length).toBe(2)
    expect(bridge.calls.filter((c) => c.name === 'subscribe_output').map((c) => c.args.sessionId)).toEqual(['a', 'b', 'c'])
  })

  it('empties the panes of a session that left the list in every layout and deletes a layout left empty', async () => {
    const ws = useWorkspaceStore()
    await list('a', 'b')
    ws.switchTab('a')
    ws.switchTab('b')
    const layoutOfB = ws.activeLayoutId
    ws.switchTab('a')
    await list('a')
    expect(Object.keys(ws.layouts)).not.toContain(layoutOfB)
    await list()
    expect(shown()).toEqual([null])
  })

  it.each([
    [false, [null]],
    [true, ['a']],
  ])('on a touch device (%s) the first group opens its tab and an empty focused pane shows the group\'s tab', async (touch, want) => {
    if (touch) Object.defineProperty(navigator, 'maxTouchPoints', { value: 5, configurable: true })
    try {
      const ws = useWorkspaceStore()
      await list('a', 'b')
      expect(ws.activeGroupKey).not.toBeNull()
      expect(shown()).toEqual(want)
      if (!touch) return
      ws.closePane(ws.focusedPaneId)
      expect(shown()).toEqual([null])
      await list('a', 'b', 'c')
      expect(shown()).toEqual(['a'])
    } finally {
      delete (navigator as { maxTouchPoints?: number }).maxTouchPoints
    }
  })

  it('makes a tab switched to before its session is listed active once listed, and only once', async () => {
    const ws = useWorkspaceStore()
    const listIn = async (sessions: Array<[string, string]>) => {
      useSessionsStore().handle('zuvo:session-list', { sessions: sessions.map(([id, dir]) => ({ id, mode: 'pty', working_dir: dir })) })
      await nextTick()
    }
    await listIn([['a', '/w']])
    ws.switchTab('new')
    await listIn([['a', '/w']])
    expect(ws.activeGroupKey).toBe('/w')
    await listIn([['a', '/w'], ['new', '/v']])
    expect([ws.activeGroupKey, ws.activeTabs['/v']]).toEqual(['/v', 'new'])
    // The user turns to the other group; later lists leave it there.
    ws.splitPane(ws.focusedPaneId, 'h')
    ws.setPaneSession(ws.focusedPaneId, 'a')
    expect(ws.activeGroupKey).toBe('/w')
    await listIn([['a', '/w'], ['new', '/v']])
    await listIn([['new', '/v'], ['a', '/w']])
    expect(ws.activeGroupKey).toBe('/w')
  })

  it('stores the layouts 5 s after the last change and restores the active one', async () => {
    await enterScope('lab', ['n1'])
    const ws = useWorkspaceStore()
    localStorage.setItem('zuvo:pane-layouts-by-project', '{}')
    await list('a')
    ws.switchTab('a')
    ws.splitPane(ws.focusedPaneId, 'v')
    vi.advanceTimersByTime(4999)
    expect(localStorage.getItem(`${LAYOUTS_KEY}:lab`)).toBeNull()
    vi.advanceTimersByTime(1)
    setActivePinia(createPinia())
    await enterScope('lab', ['n1'])
    const again = useWorkspaceStore()
    again.load()
    expect(localStorage.getItem('zuvo:pane-layouts-by-project')).toBeNull()
    expect(leaves(again.tree).map((l) => l.sessionId)).toEqual(['a', null])
    expect(again.focusedPaneId).toBe(leaves(again.tree)[1].id)
  })

  it('closing a tab kills the session, clears its pane and moves to the next tab of its group', async () => {
    const ws = useWorkspaceStore()
    await list('a', 'b')
    ws.switchTab('a')
    await ws.closeTab('a')
    expect(bridge.calls.some((c) => c.name === 'kill_session' && c.args.sessionId === 'a')).toBe(true)
    expect(ws.focusedSessionId).toBe('b')
    expect(ws.activeTabs['/w']).toBe('b')
  })
})
