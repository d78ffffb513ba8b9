import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { useRemoteUpdateStore } from '../stores/remoteUpdate'
import { useUpdateStore } from '../stores/update'
import AppSidebar from './AppSidebar.vue'

const offer = { kind: 'app_installer', platform: 'linux-x86_64', version: '1.15.0', sha256: 'abc', filename: 'zuvo.deb' }
type UpdateState = Partial<ReturnType<typeof useUpdateStore>['$state']>

describe('sidebar update line', () => {
  let bridge: FakeBridge
  beforeEach(() => {
    localStorage.clear()
    setActivePinia(createPinia())
    bridge = new FakeBridge().handle('apply_client_update', () => null)
    setBridge(bridge)
  })

  const line = (state: UpdateState, sourceVersion: string | null = null) => {
    useUpdateStore().$patch({ currentVersion: '1.14.2', ...state })
    if (sourceVersion) useRemoteUpdateStore().available = { manifest_url: 'https://u.example', version: sourceVersion, build_date: null }
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { template: '<div />' } }] })
    const w = mount(AppSidebar, { global: { plugins: [router] } })
    const el = w.find('#update-line')
    return { w, text: el.exists() ? el.text().replace(/\s+/g, ' ') : null }
  }

  it.each([
    ['nothing to offer', { state: 'idle' }, null, null],
    ['a failed check', { state: 'error', activity: 'check', error: 'no update list from the daemon within 8s' }, null, null],
    ['an offer', { state: 'idle', availableUpdate: offer }, null, 'Update 1.15.0 available Download'],
    ['a download', { state: 'downloading', activity: 'download', availableUpdate: offer, stats: { percent: 42, bytesPerSecond: 1, secondsRemaining: 1 } }, null, 'Downloading update… 42%'],
    ['a staged update', { state: 'ready', availableUpdate: offer, stagedPath: '/dl/zuvo.deb' }, null, 'Update 1.15.0 ready Install'],
    ['an install', { state: 'installing', activity: 'install', stagedPath: '/dl/zuvo.deb' }, null, 'Installing update…'],
    // The offer is gone with the connection, the failure stays.
    ['a download cut by disconnection', { state: 'error', activity: 'download', error: 'disconnected during download' }, null, 'Update failed: disconnected during download'],
    ['a newer version at the update source', { state: 'idle' }, '1.16.0', 'Update 1.16.0 available Details'],
    ['an older version at the update source', { state: 'idle' }, '1.14.2', null],
  ] as const)('with %s', (_label, state, sourceVersion, expected) => {
    expect(line(state as UpdateState, sourceVersion).text).toBe(expected)
  })

  it('installs the staged update from the line', async () => {
    const { w } = line({ state: 'ready', availableUpdate: offer, stagedPath: '/dl/zuvo.deb' })
    await w.find('#update-line button').trigger('click')
    expect(bridge.calls.at(-1)).toEqual({ name: 'apply_client_update', args: { path: '/dl/zuvo.deb' } })
  })
})
