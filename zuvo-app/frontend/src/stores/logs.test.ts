import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { diagnostics } from '../lib/diagnostics'
import LogsView from '../views/LogsView.vue'
import { NO_DAEMON_ANSWER, filterLines, useLogsStore } from './logs'

describe('logs', () => {
  let bridge: FakeBridge
  let appLog: string[]
  beforeEach(() => {
    setActivePinia(createPinia())
    appLog = ['2026-01-01 INFO app started', '2026-01-01 WARN <b>not bold</b>']
    bridge = new FakeBridge()
      .handle('read_app_log', (args) => appLog.slice(-(args as { limit: number }).limit))
      .handle('clear_app_log', () => {
        appLog = []
        return null
      })
      .handle('get_daemon_log', () => null)
      .handle('open_log_folder', () => '/home/u/.local/share/zuvo')
    setBridge(bridge)
  })
  afterEach(() => vi.useRealTimers())

  it('reads the app log with the line count, clears it, and names the failures', async () => {
    const logs = useLogsStore()
    logs.source = 'app'
    logs.count = 100
    await logs.load()
    expect(bridge.calls.at(-1)).toEqual({ name: 'read_app_log', args: { limit: 100 } })
    expect(logs.lines).toEqual(appLog)
    await logs.clear()
    expect(logs.lines).toEqual([])
    bridge.handle('read_app_log', () => { throw new Error('no log file') })
    await logs.load()
    expect(logs.error).toBe('Failed to load app log: no log file')
    bridge.handle('clear_app_log', () => { throw new Error('read-only') })
    await logs.clear()
    expect(logs.error).toBe('Failed to clear app log: read-only')
    expect(await logs.openFolder()).toEqual({ ok: true, text: 'Opened log folder: /home/u/.local/share/zuvo' })
  })

  it('reads and clears the interface diagnostics', async () => {
    diagnostics.clear()
    diagnostics.info('test', 'first entry')
    const logs = useLogsStore()
    await logs.load()
    expect(logs.lines).toHaveLength(1)
    expect(logs.lines[0]).toMatch(/\[INFO\] \[test\] first entry$/)
    await logs.clear()
    expect(diagnostics.read()).toEqual([])
  })

  it('asks a node for its daemon log and shows the answer, or says that none came in 10 s', async () => {
    vi.useFakeTimers()
    const logs = useLogsStore()
    logs.source = 'daemon'
    logs.daemonNode = 'node-b'
    await logs.load()
    expect(bridge.calls.at(-1)).toEqual({ name: 'get_daemon_log', args: { lines: 500, nodeId: 'node-b' } })
    logs.handle('zuvo:daemon-log', { node_id: 'node-b', lines: ['daemon line'] })
    expect(logs).toMatchObject({ lines: ['daemon line'], shownNode: 'node-b', loading: false })
    await vi.advanceTimersByTimeAsync(10000)
    expect(logs.notice).toBe(null)

    logs.daemonNode = null
    await logs.load()
    expect(bridge.calls.at(-1)).toEqual({ name: 'get_daemon_log', args: { lines: 500, nodeId: null } })
    await vi.advanceTimersByTimeAsync(9999)
    expect(logs.notice).toBe(null)
    await vi.advanceTimersByTimeAsync(1)
    expect(logs.notice).toBe(NO_DAEMON_ANSWER)
  })

  it('filters ignoring case', () => {
    expect(filterLines(['A warn', 'b INFO', 'c Warning'], ' WARN ')).toEqual(['A warn', 'c Warning'])
    expect(filterLines(['x'], '')).toEqual(['x'])
  })

  it('the view shows log lines as text, never as markup', async () => {
    const wrapper = mount(LogsView)
    await wrapper.find('[data-source="app"]').trigger('click')
    await vi.waitFor(() => expect(wrapper.find('#log-lines').text()).toContain('<b>not bold</b>'))
    expect(wrapper.find('#log-lines b').exists()).toBe(false)
    await wrapper.find('[data-action="clear"]').trigger('click')
    await flushPromises()
    expect(bridge.calls.map((c) => c.name)).toContain('clear_app_log')
    expect(wrapper.find('#log-lines').text()).toBe('')
  })
})
