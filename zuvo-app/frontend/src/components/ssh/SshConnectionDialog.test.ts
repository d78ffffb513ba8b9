import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { setBridge } from '../../bridge'
import { FakeBridge } from '../../bridge/fake'
import { useSshStore, type SshAuth, type SshConnection } from '../../stores/ssh'
import SshConnectionDialog from './SshConnectionDialog.vue'

const saved = (auth: SshAuth): SshConnection => ({
  id: 'c1', node_id: null, name: 'box', host: 'build.lan', port: 22, username: 'dev', remote_dir: null, auth, extra_args: [],
  created_at: '2026-01-01T00:00:00Z', updated_at: '2026-01-01T00:00:00Z',
})

enableAutoUnmount(afterEach)

describe('SSH connection form', () => {
  let bridge: FakeBridge
  beforeEach(() => {
    setActivePinia(createPinia())
    bridge = new FakeBridge()
    bridge.handle('ssh_save', (a) => {
      queueMicrotask(() => useSshStore().handle('zuvo:ssh-connection-saved', { connection: (a as { connection: unknown }).connection }))
      return null
    })
    setBridge(bridge)
  })
  const open = async (connection: SshConnection | null) => {
    const w = mount(SshConnectionDialog, { props: { connection }, attachTo: document.body })
    await flushPromises()
    return w
  }
  const field = (name: string) => document.querySelector(`.ssh-form [name="${name}"]`) as HTMLInputElement
  const type = async (name: string, value: string) => {
    field(name).value = value
    field(name).dispatchEvent(new Event(field(name).tagName === 'SELECT' ? 'change' : 'input'))
    await flushPromises()
  }
  const submit = async () => {
    ;(document.querySelector('form.ssh-form') as HTMLFormElement).dispatchEvent(new Event('submit'))
    await flushPromises()
  }
  const requests = () => bridge.calls.filter((c) => c.name === 'ssh_save').map((c) => c.args as { connection: SshConnection; password: string | null; privateKey: string | null; passphrase: string | null })

  it.each<[string, SshAuth, Partial<SshAuth>]>([
    ['password', { method: 'password', password_set: true }, { password_set: true }],
    ['stored key', { method: 'key_stored', key_set: true, passphrase_set: true }, { key_set: true, passphrase_set: true }],
    ['key file', { method: 'key_file', key_path: '~/.ssh/id', passphrase_set: true }, { key_path: '~/.ssh/id', passphrase_set: true }],
  ])('editing a %s connection without retyping its secrets keeps them set and sends none', async (_kind, auth, kept) => {
    const w = await open(saved(auth))
    await type('name', 'renamed box')
    await submit()
    expect(requests()).toHaveLength(1)
    const [r] = requests()
    expect(r.connection.name).toBe('renamed box')
    expect(r.connection.auth).toEqual({ method: auth.method, ...kept })
    expect([r.password, r.privateKey, r.passphrase]).toEqual([null, null, null])
    expect(w.emitted('close')).toHaveLength(1)
  })

  it('refuses a host with spaces and a password sign-in without a password; a switched sign-in keeps no old flag', async () => {
    await open(null)
    await type('name', 'box')
    await type('username', 'dev')
    const refusals: Array<[string, string]> = [['build lan', 'The host is one name or address, without spaces.'], ['-oProxyCommand=x', 'The host cannot start with "-".'], ['build.lan', 'Enter the password.']]
    for (const [host, why] of refusals) {
      await type('host', host)
      await submit()
      expect(document.querySelector('.ssh-form [role="alert"]')?.textContent, host).toBe(why)
    }
    expect(requests()).toEqual([])
    await type('password', 's3cret')
    await submit()
    expect(requests().map((r) => [r.connection.host, r.connection.auth, r.password])).toEqual([['build.lan', { method: 'password', password_set: true }, 's3cret']])
    // The secret went into the request only, never into the record.
    expect(JSON.stringify(requests()[0].connection)).not.toContain('s3cret')
  })

  it('asks for the password again when a key connection turns to a password one', async () => {
    await open(saved({ method: 'key_stored', key_set: true, passphrase_set: false }))
    await type('method', 'password')
    await submit()
    expect(document.querySelector('.ssh-form [role="alert"]')?.textContent).toBe('Enter the password.')
    expect(requests()).toEqual([])
  })
})
