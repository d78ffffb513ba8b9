import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { answerQuestions } from '../lib/confirm.fake'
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
})
