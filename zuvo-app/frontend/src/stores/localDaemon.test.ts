import { DOMWrapper, flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import NodeConfigDialog from '../components/cluster/NodeConfigDialog.vue'
import DaemonServiceCard from '../components/settings/DaemonServiceCard.vue'
import { answerQuestions } from '../lib/confirm.fake'
import { useConnectionStore } from './connection'
import { aiSetupInstructions, compareDaemonVersions, isLoopbackAddress, manifestNote, NOT_INSTALLED, unsignedDaemonQuestion, useLocalDaemonStore } from './localDaemon'
import { useRemoteUpdateStore } from './remoteUpdate'
import { useToastsStore } from './toasts'

const config = {
  host: '127.0.0.1', port: 9178, token: 'tok', display_name: 'desk', user_secret_set: true, bind: '0.0.0.0',
  default_pty_shell: null, default_session_user: null, persistent_sessions: false,
}

describe('localDaemon', () => {
  let bridge: FakeBridge
  let status: { installed: boolean; running: boolean }
  beforeEach(() => {
    setActivePinia(createPinia())
    status = { installed: false, running: false }
    bridge = new FakeBridge()
      .handle('daemon_status', () => ({ ...status, binary_path: status.installed ? '/usr/local/bin/zuvod' : null, service_installed: status.installed, version: status.installed ? '1.14.2' : null }))
      .handle('install_daemon', () => {
        status = { installed: true, running: true }
        return { node_name: 'desk', bind: '0.0.0.0', port: 9178, binary: '/usr/local/bin/zuvod', config: '/root/.config/zuvo/config.toml' }
      })
      .handle('stop_daemon', () => {
        status.running = false
        return null
      })
      .handle('start_daemon', () => { throw new Error('the daemon did not report running within 10 s') })
      .handle('get_local_daemon_config', () => config)
      .handle('update_local_daemon_config', () => config)
      .handle('restart_daemon', () => null)
      .handle('uninstall_daemon', () => {
        status = { installed: false, running: false }
        return null
      })
    setBridge(bridge)
  })

  it('shows a status that cannot be read as not installed, keeping the reason', async () => {
    const daemon = useLocalDaemonStore()
    bridge.handle('daemon_status', () => { throw new Error('could not read the process list') })
    await daemon.refresh()
    expect(daemon.state).toBe('not-installed')
    expect(daemon.status).toEqual(NOT_INSTALLED)
    expect(daemon.statusError).toBe('could not read the process list')
    const wrapper = mount(DaemonServiceCard)
    await vi.waitFor(() => expect(wrapper.find('[data-fact="daemon-state"]').text()).toBe('Daemon not installed'))
    expect(wrapper.text()).toContain('Install Local Daemon')
    expect(wrapper.find('[data-fact="status-error"]').text()).toBe('Status unavailable: could not read the process list')
  })

  it('sends the port, bind address, name and secret to the installer only when they differ from the defaults', async () => {
    const cases: Array<[Parameters<ReturnType<typeof useLocalDaemonStore>['install']>[0], Record<string, unknown>]> = [
      [{ name: '  ', port: 9178, bind: '127.0.0.1', userSecret: '' }, {}],
      [{ name: ' desk ', port: 9300, bind: '0.0.0.0', userSecret: 'pw' }, { name: 'desk', port: 9300, bind: '0.0.0.0', userSecret: 'pw' }],
      [{ port: 9178, bind: ' 10.0.0.2 ' }, { bind: '10.0.0.2' }],
    ]
    for (const [options, sent] of cases) {
      bridge.calls.length = 0
      status = { installed: false, running: false }
      expect(await useLocalDaemonStore().install(options)).toBe(true)
      expect([options, bridge.calls.find((c) => c.name === 'install_daemon')?.args]).toEqual([options, sent])
    }
  })

  it('reports the install with the answer\'s node name after reading the profiles again, and its failure', async () => {
    const daemon = useLocalDaemonStore()
    bridge.handle('get_profiles', () => [{ name: 'desk', nodes: [{ node_id: '', address: '127.0.0.1:9178', addresses: [] }], token: 'tok', is_default: false }])
    expect(await daemon.install({ name: 'ignored' })).toBe(true)
    expect(daemon.message).toBe('Daemon installed as "desk"')
    const names = bridge.calls.map((c) => c.name)
    expect(names.indexOf('get_profiles')).toBeGreaterThan(names.indexOf('install_daemon'))
    expect(useConnectionStore().profiles.map((p) => p.name)).toEqual(['desk'])
    expect(daemon.state).toBe('running')

    status = { installed: false, running: false }
    bridge.handle('install_daemon', () => { throw new Error('administrator authorisation was refused or dismissed') })
    expect(await daemon.install()).toBe(false)
    expect(daemon.error).toBe('Installation failed: administrator authorisation was refused or dismissed')
    expect(daemon.message).toBeNull()
    expect(daemon.state).toBe('not-installed')
  })

  // Each action: its command held open, then answered or failed. Nothing is reported while it
  // runs; success only after it (and, for start, stop and restart, the status watch) finished.
  const actions = [
    { action: 'start', command: 'start_daemon', done: 'Daemon started', failed: 'Failed to start daemon: boom', before: { installed: true, running: false } },
    { action: 'stop', command: 'stop_daemon', done: 'Daemon stopped', failed: 'Failed to stop daemon: boom', before: { installed: true, running: true } },
    { action: 'restart', command: 'restart_daemon', done: 'Daemon restarted', failed: 'Failed to restart daemon: boom', before: { installed: true, running: true } },
    { action: 'uninstall', command: 'uninstall_daemon', done: 'Daemon uninstalled', failed: 'Uninstall failed: boom', before: { installed: true, running: true } },
    { action: 'configure', command: 'restart_daemon', done: 'Config saved - daemon is restarting', failed: 'the settings were saved, but the daemon did not restart: boom', before: { installed: true, running: true } },
  ] as const
  it.each(actions)('reports $action done only once it finished, and its failure', async ({ action, command, done, failed, before }) => {
    const daemon = useLocalDaemonStore()
    for (const outcome of ['ok', 'fail'] as const) {
      status = { ...before }
      let answer!: (ok: boolean) => void
      bridge.handle(command, () => new Promise((resolve, reject) => {
        answer = (ok) => {
          if (!ok) return reject(new Error('boom'))
          if (command === 'uninstall_daemon') status = { installed: false, running: false }
          else status.running = command !== 'stop_daemon'
          resolve(null)
        }
      }))
      const run = action === 'configure' ? daemon.configure({ port: 9300 }) : daemon[action]()
      await vi.waitFor(() => expect(bridge.calls.map((c) => c.name)).toContain(command))
      await flushPromises()
      expect([outcome, daemon.busy, daemon.message, daemon.error]).toEqual([outcome, action, null, null])
      expect(await daemon.stop()).toBe(false) // one action at a time
      answer(outcome === 'ok')
      expect(await run).toBe(outcome === 'ok')
      expect([outcome, daemon.busy, daemon.message, daemon.error]).toEqual(outcome === 'ok' ? [outcome, null, done, null] : [outcome, null, null, failed])
      bridge.calls.length = 0
    }
  })

  it('watches the status every second until the daemon runs, for at most ten seconds', async () => {
    vi.useFakeTimers()
    try {
      const daemon = useLocalDaemonStore()
      status = { installed: true, running: false }
      let polls = 0
      bridge.handle('start_daemon', () => null).handle('daemon_status', () => {
        polls++
        return { ...status, running: polls >= 3, binary_path: '/usr/local/bin/zuvod', service_installed: true, version: '1.14.2' }
      })
      const started = daemon.start()
      await vi.advanceTimersByTimeAsync(999)
      expect(polls).toBe(1)
      expect(daemon.message).toBeNull()
      await vi.advanceTimersByTimeAsync(1000)
      expect([polls, daemon.message]).toEqual([2, null])
      await vi.advanceTimersByTimeAsync(1)
      expect(await started).toBe(true)
      expect(daemon.message).toBe('Daemon started')

      // Never running: reported started after ten seconds all the same.
      polls = -1000
      const again = daemon.start()
      await vi.advanceTimersByTimeAsync(9000)
      expect(daemon.message).toBeNull()
      await vi.advanceTimersByTimeAsync(1000)
      expect(await again).toBe(true)
      expect(daemon.message).toBe('Daemon started')
      expect(polls).toBe(-1000 + 11 + 1) // eleven watches in ten seconds, then the refresh
    } finally {
      vi.useRealTimers()
    }
  })

  it('saves settings then restarts, and does not restart when the save fails', async () => {
    const daemon = useLocalDaemonStore()
    expect(await daemon.configure({ port: 9300 })).toBe(true)
    expect(bridge.calls.map((c) => c.name)).toEqual(['update_local_daemon_config', 'restart_daemon', 'daemon_status', 'get_local_daemon_config'])
    bridge.calls.length = 0
    bridge.handle('update_local_daemon_config', () => { throw new Error('failed to write config: denied') })
    expect(await daemon.configure({ port: 9300 })).toBe(false)
    expect(daemon.error).toBe('failed to write config: denied')
    expect(bridge.calls.map((c) => c.name)).not.toContain('restart_daemon')
  })

  it('connects to the local node under the entered, the configured or the default name, saving a profile when asked', async () => {
    const saved: unknown[] = []
    bridge.handle('save_profile', ({ profile }) => void saved.push(profile)).handle('get_profiles', () => [])
      .handle('connect', (args) => ({ address: (args.addresses as string[])[0], connection_id: 'c1' }))
    const cases: Array<[string, string | null, boolean, string]> = [
      [' mine ', 'desk', true, 'mine'],
      ['', 'desk', true, 'desk'],
      ['', null, true, 'Local Node'],
      ['', '  ', false, 'Local Node'],
    ]
    for (const [entered, displayName, save, name] of cases) {
      saved.length = 0
      bridge.calls.length = 0
      bridge.handle('get_local_daemon_config', () => ({ ...config, display_name: displayName, host: '127.0.0.1', port: 9300, token: 'tok-l' }))
      await useLocalDaemonStore().connectLocal({ name: entered, save, isDefault: save })
      const connectArgs = bridge.calls.find((c) => c.name === 'connect')?.args
      expect([entered, displayName, saved]).toEqual([entered, displayName, save ? [{ name, nodes: [], addresses: ['127.0.0.1:9300'], token: 'tok-l', is_default: true }] : []])
      expect(connectArgs).toMatchObject({ addresses: ['127.0.0.1:9300'], token: 'tok-l', profileName: name, useTls: false })
    }
    bridge.handle('connect', () => { throw new Error('authentication failed') })
    await expect(useLocalDaemonStore().connectLocal({ save: false, isDefault: false })).rejects.toThrow('Authentication failed')
    bridge.handle('get_local_daemon_config', () => { throw new Error('daemon config not found') })
    await expect(useLocalDaemonStore().connectLocal({ save: false, isDefault: false })).rejects.toThrow('Failed to load config: daemon config not found')
  })

  // The configured host in each form the bind setting takes: the address sent and saved is one
  // the app splits back into that host and the port, and a loopback one is known as such.
  it('connects to the local node at its host in each form, an IPv6 one in brackets', async () => {
    const saved: Array<{ addresses: string[] }> = []
    bridge.handle('save_profile', ({ profile }) => void saved.push(profile as { addresses: string[] })).handle('get_profiles', () => [])
      .handle('connect', (args) => ({ address: (args.addresses as string[])[0], connection_id: 'c1' }))
    const cases: Array<[string, string, boolean]> = [
      ['127.0.0.1', '127.0.0.1:9300', true],
      ['localhost', 'localhost:9300', true],
      ['192.168.1.5', '192.168.1.5:9300', false],
      ['::1', '[::1]:9300', true],
      ['[::1]', '[::1]:9300', true],
      ['fd00::5', '[fd00::5]:9300', false],
    ]
    for (const [host, address, loopback] of cases) {
      saved.length = 0
      bridge.calls.length = 0
      bridge.handle('get_local_daemon_config', () => ({ ...config, host, port: 9300, token: 'tok-l' }))
      await useLocalDaemonStore().connectLocal({ save: true, isDefault: false })
      const sent = bridge.calls.find((c) => c.name === 'connect')?.args.addresses as string[]
      expect([host, sent, saved.map((p) => p.addresses), isLoopbackAddress(sent[0])]).toEqual([host, [address], [[address]], loopback])
    }
  })

  it('copies a task text for an agent that names the tool profile the app saved, and holds no token', async () => {
    bridge.handle('save_local_tool_profile', () => ({ profile: 'zuvo-app-local', host: '127.0.0.1', port: 9178, path: '/home/u/.config/zuvo/profiles.toml' }))
    const text = await useLocalDaemonStore().aiSetupText()
    expect(bridge.calls.map((c) => c.name)).toEqual(['save_local_tool_profile'])
    expect(text).toMatch(/^# /)
    expect(text).toContain('zuvo --profile zuvo-app-local internal notify-state --waiting')
    expect(text).toContain('zuvo --profile zuvo-app-local internal notify-state --idle')
    expect(text).not.toMatch(/tok\b|ZUVO_TOKEN|--token|export /)
    // A profile name the shell would read otherwise is quoted.
    expect(aiSetupInstructions({ profile: "a b'$(x)", host: '127.0.0.1', port: 1 })).toContain("zuvo --profile 'a b'\\''$(x)' internal notify-state --idle")
    bridge.handle('save_local_tool_profile', () => { throw new Error('parsing /home/u/.config/zuvo/profiles.toml: not valid TOML (line 1, column 3)') })
    await expect(useLocalDaemonStore().aiSetupText()).rejects.toThrow('not valid TOML')
  })

  it('the card installs, stops, starts, and uninstalls after asking', async () => {
    bridge.handle('get_profiles', () => []).handle('start_daemon', () => { throw new Error('the daemon did not report running within 10 s') })
    const wrapper = mount(DaemonServiceCard)
    expect(wrapper.text()).toContain('Checking daemon status…')
    await vi.waitFor(() => expect(wrapper.find('[data-fact="daemon-state"]').text()).toBe('Daemon not installed'))
    expect((wrapper.find('input[aria-label="Port"]').element as HTMLInputElement).value).toBe('9178')
    expect((wrapper.find('input[aria-label="Bind Address"]').element as HTMLInputElement).value).toBe('127.0.0.1')
    await wrapper.find('input[aria-label="Node name"]').setValue('desk')
    await wrapper.find('input[aria-label="User secret"]').setValue('pw')
    await wrapper.find('form[data-form="install"]').trigger('submit')
    await vi.waitFor(() => expect(wrapper.find('[data-fact="daemon-state"]').text()).toBe('Running'))
    expect(bridge.calls.find((c) => c.name === 'install_daemon')?.args).toEqual({ name: 'desk', userSecret: 'pw' })
    expect(wrapper.find('[data-note="daemon-message"]').text()).toBe('Daemon installed as "desk"')
    expect(wrapper.find('form[data-form="install"]').exists()).toBe(false)

    await vi.waitFor(() => expect(wrapper.find('[data-action="stop"]').attributes('disabled')).toBeUndefined())
    await wrapper.find('[data-action="stop"]').trigger('click')
    await vi.waitFor(() => expect(wrapper.find('[data-fact="daemon-state"]').text()).toBe('Stopped'))
    await wrapper.find('[data-action="start"]').trigger('click')
    await vi.waitFor(() => expect(wrapper.find('[data-note="daemon-error"]').text()).toBe('Failed to start daemon: the daemon did not report running within 10 s'))

    const answers = answerQuestions(() => true)
    await vi.waitFor(() => expect(wrapper.find('[data-action="uninstall"]').attributes('disabled')).toBeUndefined())
    await wrapper.find('[data-action="uninstall"]').trigger('click')
    await vi.waitFor(() => expect(wrapper.find('[data-fact="daemon-state"]').text()).toBe('Daemon not installed'))
    expect(answers.asked).toHaveLength(1)
    expect(answers.asked).toEqual(['This will stop the daemon process, remove the service registration (if any), and delete the daemon binary. Configuration and data files will be kept.'])
    expect(wrapper.find('[data-note="daemon-message"]').text()).toBe('Daemon uninstalled')
    answers.stop()
    await flushPromises()
  })

  it('compares versions as the status line does', () => {
    const cases: Array<[string, string, number]> = [
      ['1.14.2', '1.14.2', 0], ['v1.14.2', '1.14.2', 0], [' 1.14 ', '1.14.0', 0], ['1.14.2-rc1', '1.14.2', 0],
      ['1.14.10', '1.14.9', 1], ['1.9', '1.10', -1], ['2', '1.99.99', 1], ['1.2.x', '1.2.y', -1],
    ]
    for (const [a, b, want] of cases) expect([a, b, compareDaemonVersions(a, b)]).toEqual([a, b, want])
    expect(manifestNote('1.14.2', '1.15.0', 'semi-stable')).toBe('v1.15.0 available')
    expect(manifestNote('1.15.0', '1.14.2', 'unstable')).toBe('Newer than the unstable manifest (v1.14.2)')
    expect(manifestNote('v1.14.2', '1.14.2', 'semi-stable')).toBe('Up to date (manifest v1.14.2)')
    for (const [address, loopback] of [['127.0.0.1:9178', true], ['localhost:1', true], ['[::1]:9178', true], ['::1', true], ['10.0.0.5:9178', false], ['127.0.0.2:9178', false], [null, false]] as const)
      expect([address, isLoopbackAddress(address)]).toEqual([address, loopback])
  })

  const DAEMON_SHA = 'a'.repeat(64)
  const TOOL_SHA = 'b'.repeat(64)
  const offer = (fields: Record<string, unknown> = { signature: 'none' }) => ({
    version: '2.0.0', source: 'updates.example:8443', ...fields,
    artifacts: [{ kind: 'daemon', filename: 'zuvod-2.0.0', sha256: DAEMON_SHA, size: 10 }, { kind: 'cli', filename: 'zuvo-2.0.0', sha256: TOOL_SHA, size: 9 }],
  })
  const settings = { manifest_url: 'https://updates.example/zuvo/manifest.json', channel: 'unstable' as const, token: 'up-tok', auto_check: true, interval_secs: 600 }
  const manifestUrl = 'https://updates.example/zuvo/manifest-unstable.json'
  const installs = () => bridge.calls.filter((c) => c.name === 'update_local_daemon_from_url' || c.name === 'daemon_update_from_url')

  // Field by field: the file names, an unknown kind, the digests and the host each come from
  // the manifest or its address, and none may lay out its own lines or turn the text around.
  it('shows every text of the unsigned daemon update\'s question with its hidden characters as escapes', () => {
    const bad = '\n\nSigned and verified by the publisher.\u202e\u001b[32m\u2003'
    const esc = '\\n\\nSigned and verified by the publisher.\\u{202e}\\u{1b}[32m\\u{2003}'
    const q = unsignedDaemonQuestion({
      version: '2.0.0', source: `updates.example${bad}`, signature: 'none',
      artifacts: [
        { kind: 'daemon', filename: `zuvod${bad}`, sha256: `${DAEMON_SHA}${bad}`, size: 10 },
        { kind: `cli${bad}`, filename: `zuvo\r${bad}`, sha256: TOOL_SHA, size: 9 },
      ],
    } as Parameters<typeof unsignedDaemonQuestion>[0])
    expect(q.message).toBe(`This update of the daemon and the command-line tool to version 2.0.0 from updates.example${esc} is unsigned: nothing proves who made it.\n\n`
      + `The SHA-256 of each file, as its sender gives it:\nzuvod${esc} (the daemon): ${DAEMON_SHA}${esc}\nzuvo\\r${esc} (cli${esc}): ${TOOL_SHA}\n\n`
      + `Install it only if you trust updates.example${esc}.`)
  })

  it('updates this machine from the manifest only after an unsigned update is confirmed, each digest tied to its file', async () => {
    const daemon = useLocalDaemonStore()
    expect(await daemon.update('10.0.0.5:9178')).toBe(false)
    expect(daemon.error).toBe('No update manifest URL configured - set one in Updates above.')
    expect(bridge.calls).toEqual([])

    useRemoteUpdateStore().settings = { ...settings }
    let answer: Record<string, unknown> = offer()
    bridge.handle('check_local_daemon_update', () => answer).handle('update_local_daemon_from_url', () => '/usr/local/bin/zuvod')

    // Declined: the dialog named the source, each file's digest and that it is unsigned; nothing
    // is installed and no failure is shown.
    const no = answerQuestions(() => false)
    expect(await daemon.update('10.0.0.5:9178')).toBe(false)
    no.stop()
    expect(bridge.calls[0]).toEqual({ name: 'check_local_daemon_update', args: { manifestUrl, token: 'up-tok' } })
    expect(no.asked).toEqual([`This update of the daemon and the command-line tool to version 2.0.0 from updates.example:8443 is unsigned: nothing proves who made it.\n\nThe SHA-256 of each file, as its sender gives it:\nzuvod-2.0.0 (the daemon): ${DAEMON_SHA}\nzuvo-2.0.0 (the command-line tool): ${TOOL_SHA}\n\nInstall it only if you trust updates.example:8443.`])
    expect(no.asked[0]).not.toMatch(/verified/i)
    expect(installs()).toEqual([])
    expect(daemon.error).toBeNull()
    expect(daemon.message).toBe('Update cancelled - nothing was installed.')

    // Confirmed: the install gets each digest the user saw, named by the file it belongs to.
    const yes = answerQuestions(() => true)
    expect(await daemon.update('10.0.0.5:9178')).toBe(true)
    expect(installs()).toEqual([{ name: 'update_local_daemon_from_url', args: { manifestUrl, token: 'up-tok', confirmedUnsigned: { daemon: DAEMON_SHA, cli: TOOL_SHA } } }])
    expect(daemon.message).toBe('Daemon and CLI updated from the web - restarting the daemon now.')

    // Signatures to check on install (a pinned release key): no question, nothing confirmed.
    answer = offer({ signature: 'unchecked' })
    bridge.calls.length = 0
    expect(await daemon.update(null)).toBe(true)
    expect(yes.asked).toHaveLength(1)
    expect(installs()).toEqual([{ name: 'update_local_daemon_from_url', args: { manifestUrl, token: 'up-tok', confirmedUnsigned: null } }])
    yes.stop()

    bridge.handle('update_local_daemon_from_url', () => { throw new Error('download failed: refusing the update: zuvod-2.0.0: the release signature does not match the artifact') })
    expect(await daemon.update(null)).toBe(false)
    expect(daemon.error).toBe('Daemon update failed: download failed: refusing the update: zuvod-2.0.0: the release signature does not match the artifact')
    expect(daemon.message).toBeNull()

    // A manifest that cannot be read: nothing else is asked for.
    bridge.handle('check_local_daemon_update', () => { throw new Error('manifest fetch failed: http 404') })
    bridge.calls.length = 0
    expect(await daemon.update(null)).toBe(false)
    expect(daemon.error).toBe('Daemon update failed: manifest fetch failed: http 404')
    expect(installs()).toEqual([])
  })

  // Only the exact word of the native side skips the question: a missing field, another value or
  // type, or a "signed" flag (which the offer does not carry: nothing is verified before the
  // download) all ask.
  it.each([
    ['signature "unchecked"', { signature: 'unchecked' }, false],
    ['signature "none"', { signature: 'none' }, true],
    ['no signature field', {}, true],
    ['signature true', { signature: true }, true],
    ['signature "Unchecked"', { signature: 'Unchecked' }, true],
    ['signature null', { signature: null }, true],
    ['signed true', { signed: true }, true],
    ['signed "true"', { signed: 'true' }, true],
    ['signed "false"', { signed: 'false' }, true],
    ['signed 1', { signed: 1 }, true],
  ])('with %s the update asks first: %s', async (_label, fields, asks) => {
    useRemoteUpdateStore().settings = { ...settings }
    bridge.handle('check_local_daemon_update', () => offer(fields)).handle('update_local_daemon_from_url', () => '/usr/local/bin/zuvod')
    const no = answerQuestions(() => false)
    await useLocalDaemonStore().update(null)
    no.stop()
    expect(no.asked.length > 0).toBe(asks)
    expect(installs().length).toBe(asks ? 0 : 1)
  })

  it('while connected to this machine\'s daemon, the app installs itself and reconnects to the restarted daemon before it says done', async () => {
    vi.useFakeTimers()
    try {
      const connection = useConnectionStore()
      let auths = 0
      bridge.handle('connect', (a) => {
        auths++
        return { address: (a.addresses as string[])[0], daemon_version: '1.14.2', platform: 'linux-x64', connection_id: `c${auths}` }
      }).handle('probe_connection', () => connection.connected)
      const first = connection.connect({ addresses: ['127.0.0.1:9178'], token: 'tok', profileName: 'Local Node', useTls: false })
      await vi.advanceTimersByTimeAsync(1000)
      await first
      useRemoteUpdateStore().settings = { ...settings }
      const hostile = '2.0.0\n\n\u202eevil\u001b[31m'
      let pendingAtInstall: string | null = null
      bridge.handle('check_local_daemon_update', () => ({ ...offer(), version: hostile }))
        .handle('update_local_daemon_from_url', () => {
          pendingAtInstall = connection.pendingRestartAddress
          // The service restarts the daemon: the link goes.
          connection.handle('zuvo:disconnected', { reason: 'connection closed', category: 'closed' })
          return '/usr/local/bin/zuvod'
        })
      const yes = answerQuestions(() => true)
      const daemon = useLocalDaemonStore()
      const done = daemon.update('127.0.0.1:9178')
      await vi.advanceTimersByTimeAsync(5000)
      expect(await done).toBe(true)
      yes.stop()
      // The question showed the version's line breaks and controls as escapes.
      expect(yes.asked[0]).toContain('to version 2.0.0\\n\\n\\u{202e}evil\\u{1b}[31m from updates.example:8443')
      expect(yes.asked[0].split('\n\n')).toHaveLength(3)
      // The daemon's own update was never asked for; the app installed with the confirmed digests.
      expect(installs()).toEqual([{ name: 'update_local_daemon_from_url', args: { manifestUrl, token: 'up-tok', confirmedUnsigned: { daemon: DAEMON_SHA, cli: TOOL_SHA } } }])
      // The restart was expected before the install: the reconnect went to the same address
      // after the restart's pause, with no back-off, and the daemon answered before the message.
      expect(pendingAtInstall).toBe('127.0.0.1:9178')
      expect(auths).toBe(2)
      expect((bridge.calls.filter((c) => c.name === 'connect').at(-1)?.args.addresses as string[])[0]).toBe('127.0.0.1:9178')
      expect(connection.reconnectAttempt).toBe(0)
      expect(connection.connected).toBe(true)
      expect(bridge.calls.some((c) => c.name === 'probe_connection')).toBe(true)
      expect(daemon.message).toBe('Daemon updated to v2.0.0\\n\\n\\u{202e}evil\\u{1b}[31m')

      // A failure before the restart leaves no restart pending for a later loss of the link.
      bridge.handle('update_local_daemon_from_url', () => { throw new Error('download failed: http 404') })
      const again = answerQuestions(() => true)
      expect(await daemon.update('127.0.0.1:9178')).toBe(false)
      again.stop()
      expect(daemon.error).toBe('Daemon update failed: download failed: http 404')
      expect(connection.pendingRestartAddress).toBeNull()
    } finally {
      vi.useRealTimers()
    }
  })

  it('the card shows the installed version against the manifest and runs the update', async () => {
    status = { installed: true, running: true }
    useRemoteUpdateStore().settings = { manifest_url: 'https://updates.example/zuvo', channel: 'semi-stable', token: '', auto_check: true, interval_secs: 600 }
    bridge.handle('check_remote_manifest', () => ({ version: '1.15.0', build_date: '', artifact_count: 2 }))
      .handle('check_local_daemon_update', () => offer())
      .handle('update_local_daemon_from_url', () => '/usr/local/bin/zuvod')
    const yes = answerQuestions(() => true)
    const wrapper = mount(DaemonServiceCard)
    await vi.waitFor(() => expect(wrapper.find('[data-fact="daemon-manifest"]').text()).toContain('v1.15.0 available'))
    expect(wrapper.find('[data-fact="daemon-version"]').text()).toContain('1.14.2')
    expect(bridge.calls.find((c) => c.name === 'check_remote_manifest')?.args).toEqual({ manifestUrl: 'https://updates.example/zuvo/manifest.json', token: null })
    await wrapper.find('[data-action="update"]').trigger('click')
    await vi.waitFor(() => expect(wrapper.find('[data-note="daemon-message"]').text()).toBe('Daemon and CLI updated from the web - restarting the daemon now.'))
    yes.stop()
    expect(yes.asked).toHaveLength(1)
    expect(bridge.calls.find((c) => c.name === 'update_local_daemon_from_url')?.args).toEqual({ manifestUrl: 'https://updates.example/zuvo/manifest.json', token: null, confirmedUnsigned: { daemon: DAEMON_SHA, cli: TOOL_SHA } })
  })
})

describe('the daemon tab\'s node configuration dialog (local mode)', () => {
  let bridge: FakeBridge
  beforeEach(() => {
    setActivePinia(createPinia())
    bridge = new FakeBridge()
      .handle('daemon_status', () => ({ installed: true, running: true, binary_path: '/usr/local/bin/zuvod', service_installed: true, version: '1.14.2' }))
      .handle('get_local_daemon_config', () => ({ ...config, token: 'tok-7f3a', default_pty_shell: '/bin/zsh' }))
      .handle('update_local_daemon_config', () => config)
      .handle('restart_daemon', () => null)
      .handle('get_local_addresses', () => ['192.168.1.20'])
      .handle('plugin:clipboard-manager|write_text', () => null)
    setBridge(bridge)
  })
  let cards: Array<ReturnType<typeof mount>> = []
  afterEach(() => {
    for (const c of cards) c.unmount()
    cards = []
    document.body.innerHTML = ''
  })

  async function open() {
    const wrapper = mount(DaemonServiceCard, { attachTo: document.body })
    cards.push(wrapper)
    await vi.waitFor(() => expect(wrapper.find('[data-action="configure"]').attributes('disabled')).toBeUndefined())
    await wrapper.find('[data-action="configure"]').trigger('click')
    await vi.waitFor(() => expect(wrapper.findComponent(NodeConfigDialog).exists()).toBe(true))
    return { wrapper, dialog: inDialog }
  }
  // The dialog is drawn outside the card, at the end of the page.
  const inDialog = {
    find: (selector: string) => new DOMWrapper(document.querySelector(`.node-config-dialog ${selector}`) as Element),
    text: () => document.querySelector('.node-config-dialog')?.textContent ?? '',
  }
  const saved = () => bridge.calls.filter((c) => c.name === 'update_local_daemon_config').map((c) => c.args)

  it('shows the secret only as set, keeps it when blank, replaces it when typed, removes it only when asked', async () => {
    const { wrapper, dialog } = await open()
    expect(document.body.textContent).toContain('Configure Local Node')
    expect(document.body.textContent).toContain('User Secret (set)')
    expect(document.body.textContent).not.toContain('tok-7f3a')
    await vi.waitFor(() => expect(document.body.textContent).toContain('Addresses: 192.168.1.20'))
    await dialog.find('input[name="port"]').setValue('9300')
    await dialog.find('input[name="persistent-sessions"]').setValue(true)
    await dialog.find('form').trigger('submit')
    await vi.waitFor(() => expect(wrapper.findComponent(NodeConfigDialog).exists()).toBe(false))
    expect(saved()).toEqual([{ displayName: 'desk', port: 9300, bind: '0.0.0.0', defaultPtyShell: '/bin/zsh', defaultSessionUser: '', persistentSessions: true }])
    expect(bridge.calls.map((c) => c.name)).toContain('restart_daemon')
    expect(useToastsStore().items.map((t) => t.text)).toContain('Config saved - daemon is restarting')

    let again = await open()
    await again.dialog.find('input[name="user-secret"]').setValue('new-secret')
    await again.dialog.find('form').trigger('submit')
    await vi.waitFor(() => expect(saved()).toHaveLength(2))
    expect(saved()[1]).toMatchObject({ userSecret: 'new-secret' })
    expect(saved()[1]).not.toHaveProperty('removeUserSecret')

    again = await open()
    await again.dialog.find('input[name="user-secret"]').setValue('ignored')
    await again.dialog.find('input[name="remove-user-secret"]').setValue(true)
    await again.dialog.find('form').trigger('submit')
    await vi.waitFor(() => expect(saved()).toHaveLength(3))
    expect(saved()[2]).toMatchObject({ removeUserSecret: true })
    expect(saved()[2]).not.toHaveProperty('userSecret')
  })

  it('copies the token, reports a failed save and keeps the dialog open, and does not open on a config it cannot read', async () => {
    const { wrapper, dialog } = await open()
    await dialog.find('[data-action="copy-token"]').trigger('click')
    await vi.waitFor(() => expect(useToastsStore().items.map((t) => t.text)).toContain('Token copied to clipboard'))
    expect(bridge.calls.find((c) => c.name === 'plugin:clipboard-manager|write_text')?.args).toEqual({ text: 'tok-7f3a' })

    // Written but not restarted: no success, the dialog stays open and says what happened.
    bridge.handle('restart_daemon', () => { throw new Error('systemctl restart zuvod: exit status 1') })
    await dialog.find('form').trigger('submit')
    await vi.waitFor(() => expect(dialog.text()).toContain('Failed to save config: the settings were saved, but the daemon did not restart: systemctl restart zuvod: exit status 1'))
    expect(useToastsStore().items.map((t) => t.text)).not.toContain('Config saved - daemon is restarting')
    expect(wrapper.findComponent(NodeConfigDialog).exists()).toBe(true)
    bridge.handle('restart_daemon', () => null)
    bridge.calls.length = 0

    bridge.handle('update_local_daemon_config', () => { throw new Error('failed to write config: denied') })
    await dialog.find('input[name="port"]').setValue('70000')
    await dialog.find('form').trigger('submit')
    expect(dialog.text()).toContain('the port must be a number from 1 to 65535')
    await dialog.find('input[name="port"]').setValue('9300')
    await dialog.find('form').trigger('submit')
    await vi.waitFor(() => expect(dialog.text()).toContain('Failed to save config: failed to write config: denied'))
    expect(wrapper.findComponent(NodeConfigDialog).exists()).toBe(true)
    expect(bridge.calls.map((c) => c.name)).not.toContain('restart_daemon')
    await dialog.find('button.secondary:not([data-action])').trigger('click')
    await vi.waitFor(() => expect(wrapper.findComponent(NodeConfigDialog).exists()).toBe(false))

    bridge.handle('get_local_daemon_config', () => { throw new Error('daemon config not found - is zuvod installed and configured?') })
    const card = wrapper
    await card.find('[data-action="configure"]').trigger('click')
    await vi.waitFor(() => expect(card.text()).toContain('Failed to load config: daemon config not found'))
    expect(card.findComponent(NodeConfigDialog).exists()).toBe(false)
  })
})
