import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { setBridge } from '../../bridge'
import { FakeBridge } from '../../bridge/fake'
import { useNotesStore } from '../../stores/notes'
import NotesSettingsDialog from './NotesSettingsDialog.vue'

enableAutoUnmount(afterEach)

const SETTINGS = { node_id: null, enabled: true, local_dir: '/v', bucket: 'b', access_key_set: true, secret_key_set: false, sync_interval_secs: 300 }

describe('notes settings form', () => {
  let bridge: FakeBridge
  let refuse: string | null
  beforeEach(() => {
    setActivePinia(createPinia())
    refuse = null
    bridge = new FakeBridge()
    const notes = () => useNotesStore()
    bridge.handle('get_notes_settings', () => { queueMicrotask(() => notes().handle('zuvo:notes-settings', SETTINGS)); return null })
    bridge.handle('set_notes_settings', () => {
      queueMicrotask(() => (refuse
        ? notes().handle('zuvo:notes-settings-error', { node_id: null, message: refuse })
        : notes().handle('zuvo:notes-settings', { ...SETTINGS, secret_key_set: true })))
      return null
    })
    setBridge(bridge)
  })
  const key = (name: string) => document.querySelector(`.settings-form [name="${name}"]`) as HTMLInputElement
  const typeKeys = async () => {
    for (const [name, value] of [['accessKey', 'AKIA-TYPED'], ['secretKey', 'SECRET-TYPED']]) {
      key(name).value = value
      key(name).dispatchEvent(new Event('input'))
    }
    await flushPromises()
  }
  const save = async () => {
    ;(document.querySelector('form.settings-form') as HTMLFormElement).dispatchEvent(new Event('submit'))
    await flushPromises()
  }
  const sent = () => bridge.calls.filter((c) => c.name === 'set_notes_settings').map((c) => c.args as Record<string, unknown>)

  it.each([['saved', null], ['refused', 'bucket not found']])('sends typed keys once and leaves no trace of them once %s', async (_outcome, refusal) => {
    refuse = refusal
    mount(NotesSettingsDialog, { attachTo: document.body })
    await flushPromises()
    await typeKeys()
    await save()
    expect(sent().map((a) => [a.accessKey, a.secretKey])).toEqual([['AKIA-TYPED', 'SECRET-TYPED']])
    expect([key('accessKey').value, key('secretKey').value]).toEqual(['', ''])
    expect(document.querySelector('.settings-form [role="status"]')?.textContent).toBe(refusal ?? 'Settings saved')
    // Nothing the page keeps holds a key: not the store, not the form's other fields.
    const kept = JSON.stringify(useNotesStore().$state) + document.body.innerHTML
    expect(kept).not.toContain('AKIA-TYPED')
    expect(kept).not.toContain('SECRET-TYPED')
    // A save with the fields left empty keeps the stored keys (sends none).
    await save()
    expect(sent().slice(1).map((a) => [a.accessKey, a.secretKey])).toEqual([[null, null]])
  })
})
