import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { setBridge } from './bridge'
import { FakeBridge } from './bridge/fake'
import { startFrame } from './frame'
import { routes } from './router'
import { useConnectionStore } from './stores/connection'
import { useSessionsStore } from './stores/sessions'

describe('page start', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    localStorage.clear()
    setActivePinia(createPinia())
  })
  afterEach(() => vi.useRealTimers())

  it('links the stores while the page runs: a lost connection clears the session list, and no longer once stopped', async () => {
    const bridge = new FakeBridge().handle('get_profiles', () => [])
    setBridge(bridge)
    const stop = await startFrame(bridge, createRouter({ history: createMemoryHistory(), routes }))
    const sessions = useSessionsStore()
    bridge.emit('zuvo:session-list', { sessions: [{ id: 's' }] })
    bridge.emit('zuvo:disconnected', { reason: 'gone', category: 'io' })
    expect(sessions.sessions).toEqual([])
    stop()
    sessions.handle('zuvo:session-list', { sessions: [{ id: 's' }] })
    useConnectionStore().handle('zuvo:disconnected', { reason: 'gone', category: 'io' })
    expect(sessions.sessions.map((s) => s.id)).toEqual(['s'])
  })
})
