import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { answerQuestions } from '../lib/confirm.fake'
import { unreadableAnswer } from '../lib/waits'
import { useConnectionStore } from '../stores/connection'
import { useTasksStore } from '../stores/tasks'
import TasksView from './TasksView.vue'

const TASK = '7a1c2e34-5b6d-4e8f-9a0b-1c2d3e4f5a6b'

describe('tasks view', () => {
  let bridge: FakeBridge
  beforeEach(() => {
    localStorage.clear()
    setActivePinia(createPinia())
    bridge = new FakeBridge()
    setBridge(bridge)
    bridge.handle('delete_task', () => null)
    bridge.handle('list_task_runs', () => null)
  })

  it('deletes a task only once the user confirms, naming it', async () => {
    const w = mount(TasksView)
    useTasksStore().handle('zuvo:task-list', { tasks: [{ id: TASK, name: 'nightly backup', node_id: 'n1', schedule: { type: 'once' } }] })
    await flushPromises()
    let answer = false
    const { asked, stop } = answerQuestions(() => answer)
    const deleteButton = () => w.find(`[data-task="${TASK}"] button[aria-label="Delete…"]`)
    await deleteButton().trigger('click')
    await flushPromises()
    expect(bridge.calls.filter((c) => c.name === 'delete_task')).toEqual([])
    answer = true
    await deleteButton().trigger('click')
    await flushPromises()
    expect(asked).toEqual(Array(2).fill('Delete the task "nightly backup" and its run history?'))
    expect(bridge.calls.filter((c) => c.name === 'delete_task').map((c) => c.args)).toEqual([{ taskId: TASK, nodeId: 'n1' }])
    stop()
    w.unmount()
  })

  it('shows a failed list with a Retry that asks again and shows the list', async () => {
    useConnectionStore().connected = true
    bridge.handle('list_tasks', () => {
      if (bridge.calls.filter((c) => c.name === 'list_tasks').length === 2) {
        queueMicrotask(() => useTasksStore().handle('zuvo:task-list', { tasks: [{ id: TASK, name: 'nightly backup', node_id: 'n1', schedule: { type: 'once' } }] }))
      }
      return null
    })
    const w = mount(TasksView)
    await flushPromises()
    unreadableAnswer({ event: 'zuvo:task-list' })
    await flushPromises()
    const alert = w.find('[role="alert"]')
    expect(alert.text()).toContain("Could not list the tasks: the daemon's answer could not be read")
    expect(w.text()).not.toContain('No scheduled tasks.')
    await alert.find('button').trigger('click')
    await flushPromises()
    expect(bridge.calls.filter((c) => c.name === 'list_tasks')).toHaveLength(2)
    expect(w.find(`[data-task="${TASK}"]`).text()).toContain('nightly backup')
    expect(w.find('[role="alert"]').exists()).toBe(false)
    w.unmount()
  })

  it('shows a recurring task whose last run failed as failed, not pending', async () => {
    const w = mount(TasksView)
    const base = { node_id: 'n1', schedule: { type: 'interval', seconds: 3600 }, status: 'pending', next_run_at: '2026-12-18T03:00:00Z' }
    useTasksStore().handle('zuvo:task-list', { tasks: [{ id: TASK, name: 'nightly backup', ...base, last_run_at: '2026-12-17T20:00:00Z', last_exit_code: 1 }] })
    await flushPromises()
    const state = () => w.find(`[data-task="${TASK}"] [data-testid="task-state"]`)
    expect(state().text()).toBe('last run failed (exit 1)')
    expect(state().attributes('data-status')).toBe('failed')
    w.unmount()
  })
})
