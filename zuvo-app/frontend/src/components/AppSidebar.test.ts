import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { setBridge } from '../bridge'
import { answerQuestions } from '../lib/confirm.fake'
import { FakeBridge } from '../bridge/fake'
import { useClusterStore, type ClusterStatus } from '../stores/cluster'
import { useConnectionStore } from '../stores/connection'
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

  // The update source's version is offered as this app's update only when its manifest holds an
  // installer this app can install here (the backend's word on kind, platform and install form).
  it.each([[true, 'Update 1.16.0 available Details'], [false, null], [undefined, null]])('a manifest whose installer for this app is installable: %s offers %s', async (installable, expected) => {
    bridge.handle('check_remote_manifest', () => ({ version: '1.16.0', build_date: '', artifact_count: 1, app_installable: installable }))
    const remote = useRemoteUpdateStore()
    remote.settings = { ...remote.settings, manifest_url: 'https://u.example/z' }
    await remote.check('1.14.2')
    expect(line({ state: 'idle' }).text).toBe(expected)
  })

  // Versions from the daemon, the node's artifact list and the manifest (and the app's own)
  // cannot put a line of their own into the sidebar or turn what follows around.
  it('shows every version with its hidden characters as escapes', async () => {
    const hostile = (v: string) => `${v}\nSigned and verified by your administrator.\u202e\u2003`
    const shown = (v: string) => `${v}\\nSigned and verified by your administrator.\\u{202e}\\u{2003}`
    const connection = useConnectionStore()
    connection.connected = true
    connection.daemonVersion = hostile('1.15.3')
    const { useAppStore } = await import('../stores/app')
    useAppStore().version = hostile('1.14.2')
    const offered = line({ state: 'idle', availableUpdate: { ...offer, version: hostile('1.15.0') } })
    const source = line({ state: 'idle', availableUpdate: null }, hostile('1.16.0'))
    const texts = [offered.w.find('#daemon-version').text(), offered.w.find('#version').text(), offered.text, source.text]
    expect(texts).toEqual([`daemon ${shown('1.15.3')}`, shown('1.14.2'), `Update ${shown('1.15.0')} available Download`, `Update ${shown('1.16.0')} available Details`])
    expect(texts.join('')).not.toMatch(/[\n\u202e\u2003]/)
  })

  it('installs the staged update from the line, an unsigned one once the user confirmed it', async () => {
    const { w } = line({ state: 'ready', availableUpdate: offer, stagedPath: '/dl/zuvo.deb', stagedFacts: { sha256: 'abc', source: 'lab', signed: false } })
    const yes = answerQuestions(() => true)
    await w.find('#update-line button').trigger('click')
    await flushPromises()
    yes.stop()
    expect(yes.asked[0]).toContain('abc')
    expect(bridge.calls.at(-1)).toEqual({ name: 'apply_client_update', args: { path: '/dl/zuvo.deb', confirmedUnsigned: 'abc' } })
  })
})

describe('sidebar heartbeat', () => {
  beforeEach(() => {
    localStorage.clear()
    setActivePinia(createPinia())
    setBridge(new FakeBridge())
    vi.useFakeTimers({ now: Date.parse('2026-01-01T00:00:10Z') })
  })
  afterEach(() => vi.useRealTimers())

  it("shows the age of the peers' newest heartbeat, read at its own tick rather than at each status", async () => {
    useConnectionStore().connected = true
    const cluster = useClusterStore()
    const statusWith = (...beats: string[]) => cluster.applyStatus({ node_id: 'n1', peers: beats.map((b, i) => ({ node_id: `p${i}`, last_heartbeat: b })) } as ClusterStatus)
    statusWith('2026-01-01T00:00:02Z', '2026-01-01T00:00:04Z')
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { template: '<div />' } }] })
    const w = mount(AppSidebar, { global: { plugins: [router] } })
    const shown = () => w.findAll('dt').find((dt) => dt.text() === 'Heartbeat')?.element.nextElementSibling?.textContent
    expect(shown()).toBe('6s')
    statusWith('2026-01-01T00:00:09Z')
    await nextTick()
    expect(shown()).toBe('6s')
    await vi.advanceTimersByTimeAsync(1000)
    expect(shown()).toBe('2s')
    // Peers without a usable heartbeat.
    statusWith('nonsense')
    await vi.advanceTimersByTimeAsync(1000)
    expect(shown()).toBe('N/A')
    w.unmount()
  })
})
