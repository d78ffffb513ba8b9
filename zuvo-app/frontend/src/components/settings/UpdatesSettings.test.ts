import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../../bridge'
import { answerQuestions } from '../../lib/confirm.fake'
import { FakeBridge } from '../../bridge/fake'
import { dropOwnListeners } from '../../lib/ownEvents'
import { useConnectionStore } from '../../stores/connection'
import { SETTINGS_KEY, useRemoteUpdateStore } from '../../stores/remoteUpdate'
import { useUpdateStore } from '../../stores/update'
import UpdatesSettings from './UpdatesSettings.vue'

const artifact = { kind: 'app_installer', platform: 'linux-x86_64', version: '1.15.0', build_date: '2027-01-02', sha256: 'abc', filename: 'zuvo-1.15.0.deb' }

describe('updates tab', () => {
  let bridge: FakeBridge
  beforeEach(() => {
    vi.useFakeTimers()
    localStorage.clear()
    setActivePinia(createPinia())
    dropOwnListeners()
    bridge = new FakeBridge()
      .handle('get_app_version', () => '1.14.2')
      .handle('get_app_build_date', () => '2026-12-01')
      .handle('get_app_platform', () => 'linux-x86_64')
      .handle('get_app_artifact_kind', () => 'app_installer')
      .handle('staged_artifact_path', () => null)
      .handle('check_remote_manifest', () => ({ version: '1.16.0', build_date: '2027-02-01' }))
      .handle('vouch_for_staged_update', (a) => ({ path: a.path, sha256: 'abc', source: 'n:1', signed: false }))
    setBridge(bridge)
  })
  afterEach(() => {
    useUpdateStore().stop()
    useRemoteUpdateStore().stopClientPoll()
    vi.useRealTimers()
  })

  const button = (w: ReturnType<typeof mount>, text: string) => w.findAll('button').find((b) => b.text() === text)

  it('shows the offer, downloads it with percent, speed and time left, and installs it; a failed install shows its text', async () => {
    bridge.handle('request_client_artifact_list', () => {
      setTimeout(() => bridge.emit('zuvo:client-artifact-list', { entries: [artifact] }), 10)
      return null
    })
    let finish: (path: string) => void = () => {}
    bridge.handle('get_active_connection_info', () => ({ address: 'n:1', use_tls: true, http_base: 'https://n:1' }))
      .handle('download_client_artifact_http', () => new Promise<string>((resolve) => (finish = resolve)))
      .handle('apply_client_update', () => {
        throw new Error('installer exited with status 1')
      })
    useConnectionStore().connected = true
    useUpdateStore().start()
    const w = mount(UpdatesSettings)
    await vi.advanceTimersByTimeAsync(20)
    expect(w.find('[data-testid="current-version"]').text()).toBe('1.14.2')
    expect(w.find('[data-testid="update-offer"]').text()).toBe('Version 1.15.0 (2027-01-02) is available.')

    await button(w, 'Download')!.trigger('click')
    await vi.waitFor(() => expect(bridge.calls.some((c) => c.name === 'download_client_artifact_http')).toBe(true))
    bridge.emit('zuvo:client-artifact-progress', { offset: 0, total_size: 1_048_576 })
    await vi.advanceTimersByTimeAsync(2000)
    bridge.emit('zuvo:client-artifact-progress', { offset: 524_288, total_size: 1_048_576 })
    await flushPromises()
    const progress = w.find('[data-testid="update-progress"]').text()
    expect(progress).toContain('50%')
    expect(progress).toContain('512 KiB of 1.0 MiB')
    expect(progress).toContain('256 KiB/s')
    expect(progress).toContain('2 s left')
    expect(button(w, 'Download')!.attributes('disabled')).toBeDefined()

    finish('/dl/zuvo-1.15.0.deb')
    await vi.waitFor(() => expect(w.find('[data-testid="update-ready"]').exists()).toBe(true))
    expect(w.find('[data-testid="update-progress"]').exists()).toBe(false)
    const yes = answerQuestions(() => true)
    await button(w, 'Install and restart')!.trigger('click')
    await flushPromises()
    yes.stop()
    expect(yes.asked[0]).toMatch(/unsigned/)
    expect(bridge.calls.find((c) => c.name === 'apply_client_update')?.args).toEqual({ path: '/dl/zuvo-1.15.0.deb', confirmedUnsigned: artifact.sha256 })
    expect(w.find('[data-testid="update-error"]').text()).toBe('installer exited with status 1')
  })

  it('keeps the auto-download choice and says when this app cannot check', async () => {
    const w = mount(UpdatesSettings)
    await flushPromises()
    expect(w.find('[data-testid="update-offer"]').text()).toBe('Connect to a daemon to check for updates of this app.')
    expect(button(w, 'Check now')!.attributes('disabled')).toBeDefined()
    await w.find('input[name="autoDownload"]').setValue(true)
    expect(localStorage.getItem('zuvo.update.autoDownload.v1')).toBe('1')
    useUpdateStore().$patch({ state: 'error', activity: 'check', error: 'no update list from the daemon within 8s' })
    await flushPromises()
    expect(w.find('[data-testid="update-offer"]').text()).toBe('The last check failed.')
    expect(w.find('[data-testid="update-error"]').text()).toBe('no update list from the daemon within 8s')
  })

  it('says, beside the node\'s "up to date", that this client has no update source and how to set one', async () => {
    bridge.handle('request_client_artifact_list', () => {
      setTimeout(() => bridge.emit('zuvo:client-artifact-list', { entries: [{ ...artifact, version: '1.14.2' }] }), 10)
      return null
    }).handle('save_remote_update_settings', () => null)
    useConnectionStore().connected = true
    useUpdateStore().start()
    const w = mount(UpdatesSettings, { attachTo: document.body })
    await vi.advanceTimersByTimeAsync(20)
    expect(w.find('[data-testid="update-offer"]').text()).toBe('This app is up to date.')
    const line = w.find('[data-testid="no-update-source"]')
    expect(line.text()).toContain('No update source of this client is configured')
    expect(line.text()).toContain('enter its manifest address under Update source and save')
    await line.find('button').trigger('click')
    expect(document.activeElement).toBe(w.find('input[name="manifestUrl"]').element)

    await w.find('input[name="manifestUrl"]').setValue('https://u.example/z')
    await w.find('form').trigger('submit')
    await vi.waitFor(() => expect(w.find('[data-testid="source-saved"]').text()).toBe('Settings saved (and shared with cluster peers).'))
    expect(w.find('[data-testid="no-update-source"]').exists()).toBe(false)
    expect(w.find('[data-testid="update-offer"]').text()).toBe('This app is up to date.')
    w.unmount()
  })

  it('saves the update source: refuses a non-HTTP address, keeps the token out of storage, and polls with the new settings', async () => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ manifest_url: '', interval_secs: 30 }))
    const w = mount(UpdatesSettings)
    await flushPromises()
    const interval = w.find('select[name="interval"]').element as HTMLSelectElement
    expect(interval.value).toBe('21600')
    expect([...interval.options].map((o) => o.text)).toEqual(['Every hour', 'Every 6 hours', 'Every 24 hours'])
    expect([...(w.find('select[name="channel"]').element as HTMLSelectElement).options].map((o) => o.text))
      .toEqual(['Semi-stable (recommended)', 'Unstable (newest builds)'])

    await w.find('input[name="manifestUrl"]').setValue('ftp://u.example/z')
    await w.find('form').trigger('submit')
    await flushPromises()
    expect(w.find('[data-testid="source-error"]').text()).toBe('URL must start with http:// or https://')
    expect(bridge.calls.some((c) => c.name === 'check_remote_manifest')).toBe(false)

    await w.find('input[name="manifestUrl"]').setValue('https://u.example/z/manifest.json')
    await w.find('select[name="channel"]').setValue('unstable')
    await w.find('input[name="token"]').setValue('src-token')
    await w.find('select[name="interval"]').setValue('3600')
    await w.find('form').trigger('submit')
    await vi.waitFor(() => expect(w.find('[data-testid="source-saved"]').text()).toBe('Settings saved locally.'))
    expect(w.find('[data-testid="source-error"]').exists()).toBe(false)
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY)!)).toMatchObject({ manifest_url: 'https://u.example/z/manifest.json', channel: 'unstable', interval_secs: 3600 })
    expect(JSON.stringify(localStorage)).not.toContain('src-token')
    await vi.waitFor(() => expect(bridge.calls.find((c) => c.name === 'check_remote_manifest')?.args)
      .toEqual({ manifestUrl: 'https://u.example/z/manifest-unstable.json', token: 'src-token' }))
    await vi.waitFor(() => expect(w.find('[data-testid="manifest-latest"]').text()).toContain('Latest in the manifest: 1.16.0 (2027-02-01)'))
  })

  // Every version the tab shows, from the manifest, the node's artifact list or the app's own
  // facts, cannot lay out lines of its own, pass for another with wide spaces or turn around.
  it('shows every version with its hidden characters as escapes', async () => {
    const shown = (v: string) => v.replace('\n', '\\n').replace('\u2003', '\\u{2003}').replace('\u202e', '\\u{202e}').replace('\u3000', '\\u{3000}')
    const hostile = (v: string) => `${v}\u2003\nSigned and verified\u202e\u3000`
    bridge.handle('get_app_version', () => hostile('1.14.2'))
      .handle('check_remote_manifest', () => ({ version: hostile('1.16.0'), build_date: hostile('2027'), app_installable: true }))
    const update = useUpdateStore()
    await update.loadFacts()
    update.availableUpdate = { ...artifact, version: hostile('1.15.0'), build_date: null }
    const remote = useRemoteUpdateStore()
    remote.settings = { ...remote.settings, manifest_url: 'https://u.example/z' }
    await remote.check(null)
    const w = mount(UpdatesSettings)
    await flushPromises()
    const texts = ['current-version"]', 'update-offer"]', 'source-offer"] p', 'manifest-latest"]'].map((id) => w.find(`[data-testid="${id}`).text())
    expect(texts.slice(0, 3)).toEqual([shown(hostile('1.14.2')), `Version ${shown(hostile('1.15.0'))} is available.`, `Version ${shown(hostile('1.16.0'))} is available from the update source.`])
    expect(texts[3]).toContain(`Latest in the manifest: ${shown(hostile('1.16.0'))} (${shown(hostile('2027'))}), checked`)
    expect(texts.join('')).not.toMatch(/[\n\u2003\u202e\u3000]/)
  })

  it('updates this app from the update source when it offers a newer version', async () => {
    bridge.handle('update_app_from_url', () => ({ path: '/staged/zuvo-1.16.0.deb', sha256: 'e1', source: 'u.example', signed: false })).handle('apply_client_update', () => null)
    const yes = answerQuestions(() => true)
    const remote = useRemoteUpdateStore()
    remote.settings = { ...remote.settings, manifest_url: 'https://u.example/z', channel: 'semi-stable', token: 'tk' }
    const w = mount(UpdatesSettings)
    await flushPromises()
    remote.available = { manifest_url: 'https://u.example/z', version: '1.14.2', build_date: null }
    await flushPromises()
    expect(w.find('[data-testid="source-offer"]').exists()).toBe(false)
    remote.available = { manifest_url: 'https://u.example/z', version: '1.16.0', build_date: null }
    await flushPromises()
    await button(w, 'Update from the update source')!.trigger('click')
    await vi.waitFor(() => expect(bridge.calls.at(-1)).toEqual({ name: 'apply_client_update', args: { path: '/staged/zuvo-1.16.0.deb', confirmedUnsigned: 'e1' } }))
    yes.stop()
    expect(yes.asked[0]).toContain('u.example')
    expect(bridge.calls.find((c) => c.name === 'update_app_from_url')?.args).toEqual({ manifestUrl: 'https://u.example/z/manifest.json', token: 'tk' })
  })
})
