import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, describe, expect, it } from 'vitest'
import { setBridge } from '../../bridge'
import { FakeBridge } from '../../bridge/fake'
import ProjectFormDialog from './ProjectFormDialog.vue'

enableAutoUnmount(afterEach)

describe('project form', () => {
  it('refuses a working directory that is not a full path and sends one that is', async () => {
    setActivePinia(createPinia())
    const bridge = new FakeBridge()
    bridge.handle('list_os_users', () => null).handle('create_project', () => null)
    setBridge(bridge)
    mount(ProjectFormDialog, { props: { project: null, nodes: [] }, attachTo: document.body })
    await flushPromises()
    const type = async (name: string, value: string) => {
      const el = document.querySelector(`[name="${name}"]`) as HTMLInputElement
      el.value = value
      el.dispatchEvent(new Event('input'))
      await flushPromises()
    }
    const submit = async () => {
      ;(document.querySelector('[name="workingDir"]')!.closest('form') as HTMLFormElement).dispatchEvent(new Event('submit'))
      await flushPromises()
    }
    await type('name', 'web')
    for (const dir of ['web', './web', '../srv/web']) {
      await type('workingDir', dir)
      await submit()
      expect(document.querySelector('[role="alert"]')?.textContent, dir).toBe('The working directory is a full path, such as /home/dev/web.')
    }
    expect(bridge.calls.filter((c) => c.name === 'create_project')).toEqual([])
    await type('workingDir', '/home/dev/web')
    await submit()
    expect(bridge.calls.filter((c) => c.name === 'create_project').map((c) => (c.args as { workingDir: string }).workingDir)).toEqual(['/home/dev/web'])
  })

  it('keeps what an edit did not touch: the run-as users of other nodes and the description', async () => {
    setActivePinia(createPinia())
    const bridge = new FakeBridge()
    bridge.handle('list_os_users', () => null).handle('update_project', () => null)
    setBridge(bridge)
    const project = { id: 'p1', name: 'web', working_dir: '/srv/web', description: 'shop', node_id: 'n1', run_as_users: { '*': 'dev', n2: 'ops' }, default_shell: '/bin/zsh' }
    mount(ProjectFormDialog, { props: { project, nodes: [{ id: 'n1', label: 'one' }] }, attachTo: document.body })
    await flushPromises()
    const name = document.querySelector('[name="name"]') as HTMLInputElement
    name.value = 'webshop'
    name.dispatchEvent(new Event('input'))
    ;(name.closest('form') as HTMLFormElement).dispatchEvent(new Event('submit'))
    await flushPromises()
    expect(bridge.calls.filter((c) => c.name === 'update_project').map((c) => c.args)).toEqual([{
      projectId: 'p1', name: 'webshop', workingDir: '/srv/web', description: 'shop', nodeId: 'n1', runAsUsers: { '*': 'dev', n2: 'ops' }, defaultShell: '/bin/zsh',
    }])
  })
})
