import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { answerQuestions } from '../lib/confirm.fake'
import { dropOwnListeners } from '../lib/ownEvents'
import { NOT_SENT } from '../lib/secretTransport'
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
      // Without a pinned key the backend leaves a node's update unsigned.
      .handle('vouch_for_staged_update', (a) => ({ path: a.path, sha256: 'abc', source: 'a:1', signed: false }))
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
    ['the installed version itself', [{ ...artifact, version: '1.14.2' }], null],
    ['the installed version written longer', [{ ...artifact, version: '1.14.2.0' }], null],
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
    // Unsigned: the user is asked first, naming the node and the digest; declined, nothing runs.
    const no = answerQuestions(() => false)
    await update.install()
    no.stop()
    expect(no.asked[0]).toMatch(/unsigned/)
    expect(no.asked[0]).toContain('the connected node')
    expect(no.asked[0]).toContain('abc')
    expect(update.state).toBe('ready')
    expect(bridge.calls.some((c) => c.name === 'apply_client_update')).toBe(false)
    const yes = answerQuestions(() => true)
    await update.install()
    yes.stop()
    expect(bridge.calls.at(-1)).toEqual({ name: 'apply_client_update', args: { path: '/staged/zuvo.deb', confirmedUnsigned: 'abc' } })
    const checks = () => bridge.calls.filter((c) => c.name === 'request_client_artifact_list').length
    expect(checks()).toBe(1)
    update.state = 'ready'
    await vi.advanceTimersByTimeAsync(30 * 60 * 1000)
    expect(checks()).toBe(2)
  })

  it("asks the backend about a node's update with this client's update source before installing it", async () => {
    listAnswers([artifact])
    bridge.handle('staged_artifact_path', () => '/staged/zuvo.deb').handle('apply_client_update', () => null)
    const update = useUpdateStore()
    update.start()
    await vi.advanceTimersByTimeAsync(20)
    const vouches = () => bridge.calls.filter((c) => c.name === 'vouch_for_staged_update').map((c) => c.args)
    // No source set: asked without one; unsigned, so the question follows.
    const no = answerQuestions(() => false)
    await update.install()
    no.stop()
    expect(vouches()).toEqual([{ path: '/staged/zuvo.deb', manifestUrl: null, token: null }])
    expect(no.asked).toHaveLength(1)

    // With a pinned key a signed entry of the source's manifest makes it a signed release:
    // installed without the unsigned question.
    useRemoteUpdateStore().settings = readSettings({ manifest_url: 'https://u.example/zuvo/' }, 'unstable', 'tk')
    bridge.handle('vouch_for_staged_update', (a) => ({ path: a.path, sha256: 'abc', source: 'u.example', signed: true }))
    const asked = answerQuestions(() => true)
    await update.install()
    asked.stop()
    expect(vouches()[1]).toEqual({ path: '/staged/zuvo.deb', manifestUrl: 'https://u.example/zuvo/manifest-unstable.json', token: 'tk' })
    expect(asked.asked).toHaveLength(0)
    expect(bridge.calls.at(-1)).toEqual({ name: 'apply_client_update', args: { path: '/staged/zuvo.deb' } })
    expect(update.stagedFacts).toEqual({ sha256: 'abc', source: 'u.example', signed: true })

    // Refused: the text shows, nothing is asked or installed.
    update.stagedFacts = { sha256: 'abc', source: 'a:1', signed: false, fromNode: true }
    update.state = 'ready'
    bridge.handle('vouch_for_staged_update', () => {
      throw new Error('refusing the update from a:1: the manifest of u.example lists no app installer with its SHA-256 abc')
    })
    const applied = bridge.calls.filter((c) => c.name === 'apply_client_update').length
    await update.install()
    expect(update).toMatchObject({ state: 'error', error: 'refusing the update from a:1: the manifest of u.example lists no app installer with its SHA-256 abc' })
    expect(bridge.calls.filter((c) => c.name === 'apply_client_update')).toHaveLength(applied)
  })

  it('downloads over HTTP when the connection offers it, with auto-download on, leaving the token to the backend', async () => {
    listAnswers([artifact])
    // Even a connection answer that carried a token must not make the page pass it on.
    bridge.handle('get_active_connection_info', () => ({ address: 'a:1', token: 'tok', use_tls: false, http_base: 'http://a:1' }))
      .handle('download_client_artifact_http', () => '/dl/zuvo.deb')
    const update = useUpdateStore()
    update.setAutoDownload(true)
    expect(localStorage.getItem(AUTO_DOWNLOAD_KEY)).toBe('1')
    update.start()
    await vi.advanceTimersByTimeAsync(20)
    expect(bridge.calls.find((c) => c.name === 'download_client_artifact_http')?.args).toEqual({
      baseUrl: 'http://a:1', token: '', kind: 'app_installer', platform: 'linux-x86_64', expectedSha256: 'abc', filename: 'zuvo-1.15.0.deb',
    })
    expect(update).toMatchObject({ state: 'ready', stagedPath: '/dl/zuvo.deb' })
    expect(JSON.stringify(localStorage)).not.toContain('tok')
  })

  it('fails an HTTP download that is still running when the connection goes, and refuses without a connection', async () => {
    listAnswers([artifact])
    let finish: (path: string) => void = () => {}
    bridge.handle('get_active_connection_info', () => ({ address: 'a:1', use_tls: true, http_base: 'https://a:1' }))
      .handle('download_client_artifact_http', () => new Promise<string>((resolve) => (finish = resolve)))
    const update = useUpdateStore()
    update.start()
    await vi.advanceTimersByTimeAsync(20)
    void update.download()
    await vi.waitFor(() => expect(bridge.calls.some((c) => c.name === 'download_client_artifact_http')).toBe(true))
    bridge.emit('zuvo:client-artifact-progress', { offset: 10, total_size: 100 })
    expect(update).toMatchObject({ state: 'downloading', progress: { offset: 10, total: 100 } })
    update.stop()
    await vi.waitFor(() => expect(update).toMatchObject({ state: 'error', error: 'disconnected during download', availableUpdate: null }))
    // The backend finishing later changes nothing.
    finish('/dl/late.deb')
    await vi.advanceTimersByTimeAsync(0)
    expect(update).toMatchObject({ state: 'error', stagedPath: null })

    bridge.handle('get_active_connection_info', () => null)
    update.availableUpdate = artifact
    update.state = 'idle'
    await update.download()
    expect(update).toMatchObject({ state: 'error', error: 'not connected to daemon' })
  })

  it.each([
    // [ms since the first report, offset] pairs; the speed counts only the last 5 s.
    ['a steady rate', [[0, 0], [1000, 100], [2000, 200]], { percent: 20, bytesPerSecond: 100, secondsRemaining: 8 }],
    ['a fast start that has left the window', [[0, 0], [1000, 600], [7000, 700], [8000, 800]], { percent: 80, bytesPerSecond: 100, secondsRemaining: 2 }],
    ['a single report', [[0, 300]], { percent: 30, bytesPerSecond: 0, secondsRemaining: null }],
    ['a finished file', [[0, 0], [1000, 1000]], { percent: 100, bytesPerSecond: 1000, secondsRemaining: 0 }],
  ] as const)('progress figures for %s', (_label, reports, stats) => {
    const update = useUpdateStore()
    const t0 = 1_000_000
    for (const [at, offset] of reports) update.onProgress(offset, 1000, t0 + at)
    expect(update.stats).toEqual(stats)
  })

  // The native side's "signed" flag counts only when it is the boolean true: missing, a text, a
  // number or null is an unsigned update, installed only after the question.
  it.each([
    ['true', true, false],
    ['false', false, true],
    ['missing', undefined, true],
    ['the text "true"', 'true', true],
    ['the number 1', 1, true],
    ['null', null, true],
  ])('a signed flag %s from the manifest update or the node vouching for its update asks first: %s', async (_label, signed, asks) => {
    bridge.handle('update_app_from_url', () => ({ path: '/staged/zuvo.deb', sha256: 'd1', source: 'u.example', signed }))
      .handle('vouch_for_staged_update', (a) => ({ path: a.path, sha256: 'abc', source: 'u.example', signed }))
      .handle('apply_client_update', () => null)
    const no = answerQuestions(() => false)
    const update = useUpdateStore()
    await update.updateFromUrl('https://u.example/manifest.json', 'tk')
    update.stagedFacts = { sha256: 'abc', source: 'a:1', signed: false, fromNode: true }
    await update.install()
    no.stop()
    expect(no.asked).toHaveLength(asks ? 2 : 0)
    expect(bridge.calls.filter((c) => c.name === 'apply_client_update')).toHaveLength(asks ? 0 : 2)
  })

  it('shows the sender\'s source and digest in the question with their line breaks and direction controls as escapes', async () => {
    bridge.handle('update_app_from_url', () => ({ path: '/staged/zuvo.deb', sha256: 'd1\u2066\n', source: 'u.example\n\nSigned and verified.\u202e', signed: false }))
    const no = answerQuestions(() => false)
    await useUpdateStore().updateFromUrl('https://u.example/manifest.json', 'tk')
    no.stop()
    expect(no.asked).toEqual(['This update from u.example\\n\\nSigned and verified.\\u{202e} is unsigned: nothing proves who made it. Its SHA-256, as its sender gives it, is d1\\u{2066}\\n. Install it only if you trust u.example\\n\\nSigned and verified.\\u{202e}.'])
  })

  it('updates from a manifest address: progress from the download, then install; a failure shows its text', async () => {
    type Staged = { path: string; sha256: string; source: string; signed: boolean }
    let finish: (staged: Staged) => void = () => {}
    bridge.handle('update_app_from_url', () => new Promise<Staged>((resolve) => (finish = resolve))).handle('apply_client_update', () => null)
    const yes = answerQuestions(() => true)
    const update = useUpdateStore()
    void update.updateFromUrl('https://u.example/manifest.json', 'tk')
    await vi.waitFor(() => expect(bridge.calls.some((c) => c.name === 'update_app_from_url')).toBe(true))
    expect(bridge.calls.find((c) => c.name === 'update_app_from_url')?.args).toEqual({ manifestUrl: 'https://u.example/manifest.json', token: 'tk' })
    bridge.emit('zuvo:remote-update-progress', { filename: 'zuvo.deb', offset: 250, total_size: 1000 })
    expect(update).toMatchObject({ state: 'downloading', stats: { percent: 25 } })
    finish({ path: '/staged/zuvo.deb', sha256: 'd1', source: 'u.example', signed: false })
    await vi.waitFor(() => expect(bridge.calls.at(-1)).toEqual({ name: 'apply_client_update', args: { path: '/staged/zuvo.deb', confirmedUnsigned: 'd1' } }))
    expect(update).toMatchObject({ state: 'installing', stagedPath: '/staged/zuvo.deb' })
    expect(yes.asked).toHaveLength(1)
    expect(yes.asked[0]).toContain('u.example')
    expect(yes.asked[0]).toContain('d1')
    // A release whose signature the backend verified is installed without the question.
    update.state = 'idle'
    void update.updateFromUrl('https://u.example/manifest.json', 'tk')
    await vi.waitFor(() => expect(bridge.calls.filter((c) => c.name === 'update_app_from_url')).toHaveLength(2))
    finish({ path: '/staged/zuvo-2.deb', sha256: 'd2', source: 'u.example', signed: true })
    await vi.waitFor(() => expect(bridge.calls.at(-1)).toEqual({ name: 'apply_client_update', args: { path: '/staged/zuvo-2.deb' } }))
    expect(yes.asked).toHaveLength(1)
    yes.stop()

    bridge.handle('update_app_from_url', () => {
      throw new Error('remote manifest (v2.0.0) has no app_installer artifact for platform linux-x64')
    })
    update.state = 'idle'
    await update.updateFromUrl('https://u.example/manifest.json', '')
    expect(update).toMatchObject({ state: 'error', error: 'remote manifest (v2.0.0) has no app_installer artifact for platform linux-x64' })
    expect(bridge.calls.filter((c) => c.name === 'apply_client_update')).toHaveLength(2)
    // Progress of a later download from elsewhere no longer moves this one's figures.
    bridge.emit('zuvo:remote-update-progress', { offset: 900, total_size: 1000 })
    expect(update.stats).toBe(null)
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
    bridge = new FakeBridge().handle('check_remote_manifest', () => ({ version: '1.20.0', build_date: '2027-01-01', app_installable: true }))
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
    const pinia = createPinia()
    setActivePinia(pinia)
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
    // Another source from the daemon is only its suggestion: nothing changes or is stored.
    expect(remote.settings).toMatchObject({ manifest_url: 'https://u.example/z', channel: 'unstable' })
    expect(remote.suggested).toMatchObject({ host: 'c.example', settings: { manifest_url: 'https://c.example' } })
    expect(JSON.stringify(localStorage)).not.toContain('c.example')
    setActivePinia(createPinia())
    expect(useRemoteUpdateStore().settings.manifest_url).toBe('https://u.example/z')
    setActivePinia(pinia)
    // Confirmed: it becomes this client's source and is stored, without its token.
    remote.acceptSuggested()
    expect(remote.settings).toMatchObject({ manifest_url: 'https://c.example', token: 'secret-t', interval_secs: 3600 })
    expect(remote.suggested).toBe(null)
    expect(JSON.stringify(localStorage)).toContain('c.example')
    expect(JSON.stringify(localStorage)).not.toContain('secret-t')
    // The same source again: its token is taken in memory, nothing is suggested.
    bridge.emit('zuvo:remote-update-settings', { settings: { manifest_url: 'https://c.example', channel: 'semi-stable', token: 'newer-t', auto_check: true, interval_secs: 3600 } })
    expect(remote.suggested).toBe(null)
    expect(remote.settings.token).toBe('newer-t')
    expect(JSON.stringify(localStorage)).not.toContain('newer-t')
    await vi.advanceTimersByTimeAsync(3600000)
    expect(bridge.calls.filter((c) => c.name === 'check_remote_manifest')).toHaveLength(2)
  })

  // A daemon's source that begins with this client's own but is another place: its token is not
  // taken for this client's source, which would carry it there; it waits as a suggestion.
  it.each([
    'https://u.example@other.example', 'https://u.example:443@other.example', 'https://u.example.other.example',
    'https://u.example:4430', 'https://u.example/x',
  ])('a daemon source of %s leaves this client\'s token alone', (url) => {
    const remote = useRemoteUpdateStore()
    remote.settings = { ...remote.settings, manifest_url: 'https://u.example', channel: 'semi-stable', token: 'mine' }
    remote.handle('zuvo:remote-update-settings', { settings: { manifest_url: url, channel: 'semi-stable', token: 'theirs' } })
    expect([remote.settings.manifest_url, remote.settings.token, remote.suggested?.settings.manifest_url]).toEqual(['https://u.example', 'mine', url])
  })

  // An update of this app is offered only from a manifest that holds an installer this app can
  // install here (the backend's word), and only when it is newer.
  it.each([
    ['1.14.2', true, null], ['1.14.2.0', true, null], ['1.14.1', true, null], ['1.14.3', true, '1.14.3'],
    ['1.15.0', false, null], ['1.15.0', undefined, null], ['1.15.0', 'true', null],
  ])('a manifest of version %s (installable: %s) against the installed 1.14.2 offers %s', async (version, installable, offered) => {
    const remote = useRemoteUpdateStore()
    remote.available = { manifest_url: 'https://u.example/z', version: '1.16.0', build_date: null }
    bridge.handle('check_remote_manifest', () => ({ version, build_date: '2027-01-01', app_installable: installable }))
    remote.settings = { ...remote.settings, manifest_url: 'https://u.example/z' }
    await remote.check('1.14.2')
    expect(remote.available?.version ?? null).toBe(offered)
    expect(remote.latest?.version).toBe(version)
  })

  // The node's word that its manifest has a newer release is no offer of this app's update:
  // this client's own source is read, and offers it only when it holds an installer for it.
  it.each([[true, '1.20.0'], [false, null]])('a node\'s announcement with an installable installer %s offers %s', async (installable, offered) => {
    bridge.handle('check_remote_manifest', () => ({ version: '1.20.0', build_date: '', app_installable: installable }))
    const remote = useRemoteUpdateStore()
    remote.settings = { ...remote.settings, manifest_url: 'https://u.example/z' }
    remote.handle('zuvo:remote-update-available', { manifest_url: 'https://u.example/z/manifest.json', manifest_version: '1.20.0', daemon_version: '1.14.2' })
    await vi.advanceTimersByTimeAsync(0)
    expect(bridge.calls.filter((c) => c.name === 'check_remote_manifest')).toHaveLength(1)
    expect(remote.available?.version ?? null).toBe(offered)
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

  it('sends a token over an unencrypted connection only after the user agreed', async () => {
    let allowed = false
    const REFUSAL = 'refused to send a secret unencrypted: the connection to 10.0.0.5:9178 is plain ws://; confirm sending it unencrypted first'
    bridge.handle('save_remote_update_settings', () => {
      if (!allowed) throw new Error(REFUSAL)
      return null
    }).handle('allow_plain_secrets', () => ((allowed = true), null))
    const remote = useRemoteUpdateStore()
    const s = { ...remote.settings, manifest_url: 'https://x.example', token: 'tk' }
    const no = answerQuestions(() => false)
    await expect(remote.save(s, true)).rejects.toThrow(NOT_SENT)
    no.stop()
    expect(no.asked[0]).toContain('10.0.0.5:9178')
    expect(bridge.calls.some((c) => c.name === 'allow_plain_secrets')).toBe(false)
    const yes = answerQuestions(() => true)
    expect(await remote.save(s, true)).toBe('Settings saved (and shared with cluster peers).')
    yes.stop()
    expect(bridge.calls.find((c) => c.name === 'allow_plain_secrets')?.args).toEqual({ address: '10.0.0.5:9178' })
    expect(bridge.calls.filter((c) => c.name === 'save_remote_update_settings').at(-1)?.args).toMatchObject({ settings: { token: 'tk' } })
  })
})
