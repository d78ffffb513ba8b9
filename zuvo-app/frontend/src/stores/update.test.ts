import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { dropOwnListeners } from '../lib/ownEvents'
import { compareVersions } from '../lib/versions'
import { DEFAULT_INTERVAL_SECS, SETTINGS_KEY, manifestAddress, readSettings, useRemoteUpdateStore } from './remoteUpdate'
import { AUTO_DOWNLOAD_KEY, useUpdateStore } from './update'

const artifact = { kind: 'app_installer', platform: 'linux-x86_64', version: '1.15.0', sha256: 'abc', filename: 'zuvo-1.15.0.deb' }

describe('application update', () => {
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
      .handle('get_app_artifact_kind', () => null)
      .handle('staged_artifact_path', () => null)
    setBridge(bridge)
  })
  afterEach(() => {
    useUpdateStore().stop()
    vi.useRealTimers()
  })

  const listAnswers = (entries: unknown[]) =>
    bridge.handle('request_client_artifact_list', () => {
      setTimeout(() => bridge.emit('zuvo:client-artifact-list', { entries }), 10)
      return null
    })

  it.each([
    ['1.2.10', '1.2.9', 1], ['1.2', '1.2.0', 0], ['2.0', '10.0', -1], ['1.14.2', '1.14.2', 0], ['1.15', '1.14.9.9', 1],
  ])('%s against %s', (a, b, sign) => {
    expect(compareVersions(a, b)).toBe(sign)
  })

  it.each([
    ['another platform only', [{ ...artifact, platform: 'windows-x86_64' }], null],
    ['an older version', [{ ...artifact, version: '1.14.1' }], null],
    ['another kind', [{ ...artifact, kind: 'daemon' }], null],
  ])('stays idle with %s', async (_label, entries, offer) => {
    listAnswers(entries)
    const update = useUpdateStore()
    update.start()
    await vi.advanceTimersByTimeAsync(20)
    expect(update.state).toBe('idle')
    expect(update.availableUpdate).toBe(offer)
    expect(update.lastCheckedAt).not.toBe(null)
  })

  it('offers a staged file for installation without downloading it again, and checks again after 30 minutes', async () => {
    listAnswers([artifact])
    bridge.handle('staged_artifact_path', (a) => (a.expectedSha256 === 'abc' ? '/staged/zuvo.deb' : null)).handle('apply_client_update', () => null)
    localStorage.setItem(AUTO_DOWNLOAD_KEY, '1')
    const update = useUpdateStore()
    update.start()
    await vi.advanceTimersByTimeAsync(20)
    expect(update).toMatchObject({ state: 'ready', stagedPath: '/staged/zuvo.deb', availableUpdate: artifact })
    expect(bridge.calls.some((c) => c.name.startsWith('download_client_artifact'))).toBe(false)
    await update.install()
    expect(bridge.calls.at(-1)).toEqual({ name: 'apply_client_update', args: { path: '/staged/zuvo.deb' } })
    const checks = () => bridge.calls.filter((c) => c.name === 'request_client_artifact_list').length
    expect(checks()).toBe(1)
    update.state = 'ready'
    await vi.advanceTimersByTimeAsync(30 * 60 * 1000)
    expect(checks()).toBe(2)
  })

  it('downloads over HTTP when the connection offers it, with auto-download on', async () => {
    listAnswers([artifact])
    bridge.handle('get_active_connection_info', () => ({ address: 'a:1', token: 'tok', use_tls: false, http_base: 'http://a:1' }))
      .handle('download_client_artifact_http', () => '/dl/zuvo.deb')
    const update = useUpdateStore()
    update.setAutoDownload(true)
    expect(localStorage.getItem(AUTO_DOWNLOAD_KEY)).toBe('1')
    update.start()
    await vi.advanceTimersByTimeAsync(20)
    expect(bridge.calls.find((c) => c.name === 'download_client_artifact_http')?.args).toEqual({
      baseUrl: 'http://a:1', token: 'tok', kind: 'app_installer', platform: 'linux-x86_64', expectedSha256: 'abc', filename: 'zuvo-1.15.0.deb',
    })
    expect(update).toMatchObject({ state: 'ready', stagedPath: '/dl/zuvo.deb' })
    expect(JSON.stringify(localStorage)).not.toContain('tok')
  })

  it('streams over the connection otherwise: progress, data saved, an error, and disconnection', async () => {
    listAnswers([artifact])
    bridge.handle('get_active_connection_info', () => ({ address: 'a:1', token: 't', use_tls: false, http_base: null }))
      .handle('download_client_artifact_ws', () => null).handle('save_client_artifact', () => '/saved/zuvo.deb')
    const update = useUpdateStore()
    update.start()
    await vi.advanceTimersByTimeAsync(20)
    expect(update.state).toBe('idle')
    void update.download()
    await vi.advanceTimersByTimeAsync(0)
    bridge.emit('zuvo:client-artifact-progress', { offset: 0, total_size: 1000 })
    await vi.advanceTimersByTimeAsync(2000)
    bridge.emit('zuvo:client-artifact-progress', { offset: 500, total_size: 1000 })
    expect(update.stats).toEqual({ percent: 50, bytesPerSecond: 250, secondsRemaining: 2 })
    bridge.emit('zuvo:client-artifact', { kind: 'app_installer', data_b64: 'AAAA', sha256: 'abc', filename: 'zuvo-1.15.0.deb' })
    await vi.advanceTimersByTimeAsync(0)
    expect(bridge.calls.find((c) => c.name === 'save_client_artifact')?.args).toEqual({ dataB64: 'AAAA', sha256: 'abc', filename: 'zuvo-1.15.0.deb' })
    expect(update).toMatchObject({ state: 'ready', stagedPath: '/saved/zuvo.deb' })

    update.state = 'idle'
    void update.download()
    await vi.advanceTimersByTimeAsync(0)
    bridge.emit('zuvo:client-artifact-error', { message: 'artifact missing' })
    await vi.advanceTimersByTimeAsync(0)
    expect(update).toMatchObject({ state: 'error', error: 'artifact missing' })

    update.state = 'idle'
    void update.download()
    await vi.advanceTimersByTimeAsync(0)
    update.stop()
    await vi.advanceTimersByTimeAsync(0)
    expect(update).toMatchObject({ state: 'error', error: 'disconnected during download', availableUpdate: null })
  })

  it('gives up waiting for the list after 8 s', async () => {
    bridge.handle('request_client_artifact_list', () => null)
    const update = useUpdateStore()
    update.start()
    await vi.advanceTimersByTimeAsync(7999)
    expect(update.state).toBe('checking')
    await vi.advanceTimersByTimeAsync(1)
    expect(update).toMatchObject({ state: 'error', error: 'no update list from the daemon within 8s' })
  })
})

describe('update source settings', () => {
  let bridge: FakeBridge
  beforeEach(() => {
    vi.useFakeTimers()
    localStorage.clear()
    setActivePinia(createPinia())
    dropOwnListeners()
    bridge = new FakeBridge().handle('check_remote_manifest', () => ({ version: '1.20.0', build_date: '2027-01-01' }))
    setBridge(bridge)
  })
  afterEach(() => {
    useRemoteUpdateStore().stopClientPoll()
    vi.useRealTimers()
  })

  it.each([
    [{ interval_secs: 59 }, DEFAULT_INTERVAL_SECS], [{ interval_secs: 60 }, 60], [{ interval_secs: 'x' }, DEFAULT_INTERVAL_SECS], [null, DEFAULT_INTERVAL_SECS],
  ])('reads interval %o as %i', (raw, secs) => {
    expect(readSettings(raw, null).interval_secs).toBe(secs)
  })

  it.each([
    ['https://u.example/zuvo/', 'semi-stable', 'https://u.example/zuvo/manifest.json'],
    ['https://u.example/zuvo/manifest.json', 'unstable', 'https://u.example/zuvo/manifest-unstable.json'],
    ['https://u.example/a/latest.JSON//', 'semi-stable', 'https://u.example/a/manifest.json'],
    ['https://u.example', 'unstable', 'https://u.example/manifest-unstable.json'],
  ] as const)('%s on %s', (url, channel, expected) => {
    expect(manifestAddress(url, channel)).toBe(expected)
  })

  it('polls the manifest itself until a daemon that keeps the settings is connected', async () => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ manifest_url: 'https://u.example/z', interval_secs: 120 }))
    localStorage.setItem('zuvo-update-channel', 'unstable')
    const remote = useRemoteUpdateStore()
    remote.startClientPoll(() => '1.14.2')
    await vi.advanceTimersByTimeAsync(0)
    expect(bridge.calls[0]).toEqual({ name: 'check_remote_manifest', args: { manifestUrl: 'https://u.example/z/manifest-unstable.json', token: '' } })
    expect(remote.available).toMatchObject({ version: '1.20.0' })
    await vi.advanceTimersByTimeAsync(120000)
    expect(bridge.calls.filter((c) => c.name === 'check_remote_manifest')).toHaveLength(2)
    bridge.handle('request_remote_update_settings', () => null)
    remote.onConnected('1.11.3')
    expect(remote.polling).toBe(true)
    remote.onConnected('1.11.4')
    expect(remote.polling).toBe(false)
    expect(bridge.calls.at(-1)?.name).toBe('request_remote_update_settings')
    bridge.emit('zuvo:remote-update-settings', { settings: { manifest_url: 'https://c.example', channel: 'semi-stable', token: 'secret-t', auto_check: true, interval_secs: 3600 } })
    expect(remote.settings).toMatchObject({ manifest_url: 'https://c.example', token: 'secret-t', interval_secs: 3600 })
    expect(JSON.stringify(localStorage)).not.toContain('secret-t')
    await vi.advanceTimersByTimeAsync(3600000)
    expect(bridge.calls.filter((c) => c.name === 'check_remote_manifest')).toHaveLength(2)
  })

  it('saves locally or for the cluster, and refuses an address without http(s)', async () => {
    bridge.handle('save_remote_update_settings', () => null)
    const remote = useRemoteUpdateStore()
    const s = { ...remote.settings, manifest_url: 'ftp://x', token: 'tk' }
    await expect(remote.save(s, true)).rejects.toThrow('URL must start with http:// or https://')
    expect(await remote.save({ ...s, manifest_url: 'https://x.example' }, false)).toBe('Settings saved locally.')
    expect(await remote.save({ ...s, manifest_url: 'https://x.example' }, true)).toBe('Settings saved (and shared with cluster peers).')
    expect(bridge.calls.at(-1)?.args).toMatchObject({ settings: { manifest_url: 'https://x.example', token: 'tk' } })
    expect(localStorage.getItem(SETTINGS_KEY)).not.toContain('tk')
  })
})
