import { beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { setBridge } from '../../bridge'
import { FakeBridge } from '../../bridge/fake'
import { useProjectsStore } from '../../stores/projects'
import { useSessionsStore } from '../../stores/sessions'
import NewSessionDialog from './NewSessionDialog.vue'

const now = () => new Date().toISOString()

describe('new session dialog after a drop', () => {
  let bridge: FakeBridge
  let wrapper: VueWrapper

  beforeEach(async () => {
    setActivePinia(createPinia())
    bridge = new FakeBridge().handle('new_session', () => {
      throw new Error('disconnected')
    })
    setBridge(bridge)
    useProjectsStore().handle('zuvo:project-list', { projects: [{ id: 'p1', name: 'shop', working_dir: '/srv/shop' }] })
    wrapper = mount(NewSessionDialog, { props: { projectId: 'p1' } })
    await wrapper.find('input[name="name"]').setValue('build')
  })

  const start = () => wrapper.find('button[type="submit"]')
  const sessions = () => useSessionsStore()
  async function dropDuringStart(): Promise<void> {
    // The old link's list is there when the start fails; the drop clears it.
    sessions().handle('zuvo:session-list', { sessions: [] })
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(wrapper.find('.error').text()).toContain('Disconnected while the session was starting')
    expect(start().attributes('disabled')).toBeDefined()
    expect(start().attributes('title')).toContain('Waiting for the session list of the new link')
    sessions().dropBookkeeping()
    await flushPromises()
  }

  it.each([
    ['the requested folder and name, made since', { working_dir: '/srv/shop/', name: 'build', created_at: now() }, 'made'],
    ['another name', { working_dir: '/srv/shop', name: 'other', created_at: now() }, 'not made'],
    ['another folder', { working_dir: '/srv', name: 'build', created_at: now() }, 'not made'],
    ['a session made long before', { working_dir: '/srv/shop', name: 'build', created_at: '2020-01-01T00:00:00Z' }, 'not made'],
  ])('the next list showing a session of %s', async (_, session, outcome) => {
    await dropDuringStart()
    // Until the new link's list answered, starting again sends nothing.
    await wrapper.find('form').trigger('submit')
    expect(bridge.calls.filter((c) => c.name === 'new_session')).toHaveLength(1)
    sessions().handle('zuvo:session-list', { sessions: [{ id: 's-new', ...session }] })
    await flushPromises()
    if (outcome === 'made') {
      expect(wrapper.emitted('created')).toEqual([['s-new']])
    } else {
      expect(wrapper.emitted('created')).toBeUndefined()
      expect(wrapper.find('.error').text()).toBe('The session was not made: you can start it again.')
      expect(start().attributes('disabled')).toBeUndefined()
    }
  })
})
