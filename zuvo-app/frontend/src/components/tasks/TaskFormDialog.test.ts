import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { setBridge } from '../../bridge'
import { FakeBridge } from '../../bridge/fake'
import TaskFormDialog from './TaskFormDialog.vue'

describe('task form', () => {
  let bridge: FakeBridge
  beforeEach(() => {
    setActivePinia(createPinia())
    bridge = new FakeBridge()
    bridge.handle('create_task', () => null)
    setBridge(bridge)
  })

  it('refuses to submit a schedule its preview calls invalid, by button or by Enter, and sends it once mended', async () => {
    const w = mount(TaskFormDialog, { props: { nodes: [] }, attachTo: document.body })
    await flushPromises()
    const field = (name: string) => document.querySelector(`.task-form [name="${name}"]`) as HTMLInputElement
    const type = async (name: string, value: string) => {
      field(name).value = value
      field(name).dispatchEvent(new Event('input'))
      await flushPromises()
    }
    await type('commandLine', 'make backup')
    await type('workingDir', '/srv/app')
    await type('schedule', 'cron:61 * * * *')
    const why = "invalid cron expression: minute '61': values run from 0 to 59"
    expect(document.querySelector('[data-testid="schedule-preview"]')?.textContent).toContain(why)
    expect((document.querySelector('.task-form button[type="submit"]') as HTMLButtonElement).disabled).toBe(true)
    ;(document.querySelector('form.task-form') as HTMLFormElement).dispatchEvent(new Event('submit'))
    await flushPromises()
    expect(bridge.calls.filter((c) => c.name === 'create_task')).toEqual([])
    expect(document.querySelector('.task-form [role="alert"]')?.textContent).toBe(why)
    await type('schedule', 'cron:59 * * * *')
    ;(document.querySelector('form.task-form') as HTMLFormElement).dispatchEvent(new Event('submit'))
    await flushPromises()
    expect(bridge.calls.filter((c) => c.name === 'create_task').map((c) => (c.args as { schedule: unknown }).schedule)).toEqual([{ type: 'cron', expression: '59 * * * *' }])
    w.unmount()
  })
})
