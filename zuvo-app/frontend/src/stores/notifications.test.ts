import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { NOTIFICATION_PREFS_KEY, readNotificationPrefs, useNotificationsStore } from './notifications'
import { useToastsStore } from './toasts'

describe('notifications', () => {
  let bridge: FakeBridge
  beforeEach(() => {
    localStorage.clear()
    setActivePinia(createPinia())
    bridge = new FakeBridge().handle('show_native_notification', () => null)
    setBridge(bridge)
  })
  const shown = () => bridge.calls.filter((c) => c.name === 'show_native_notification').map((c) => c.args)

  it('reads preferences field by field, each missing or mistyped one taking its default', () => {
    expect(readNotificationPrefs('junk')).toEqual({
      popupEnabled: true, soundEnabled: true, whenInactiveOnly: false, backgroundEnabled: false, mutedSessions: [],
    })
    expect(readNotificationPrefs({ soundEnabled: false, popupEnabled: 'no', mutedSessions: ['s1', 2] })).toEqual({
      popupEnabled: true, soundEnabled: false, whenInactiveOnly: false, backgroundEnabled: false, mutedSessions: ['s1'],
    })
    const store = useNotificationsStore()
    store.update({ whenInactiveOnly: true })
    expect(JSON.parse(localStorage.getItem(NOTIFICATION_PREFS_KEY)!).whenInactiveOnly).toBe(true)
  })

  it('tells that an agent finished, targeting its chat or session, and stays quiet for a muted session', async () => {
    const store = useNotificationsStore()
    store.update({ soundEnabled: false, mutedSessions: ['muted'] })
    await store.onAgentIdle({ session_id: 's1', session_name: 'build', working_dir: '/src' }, () => {})
    await store.onAgentIdle({ session_id: 's2', detail: 'All tests pass', working_dir: '/w', chat_id: 'c9' }, () => {})
    await store.onAgentIdle({ session_id: 'muted', working_dir: '/w' }, () => {})
    expect(shown()).toEqual([
      { title: 'build finished', body: 'Stopped working in /src', target: 's1', silent: true },
      { title: 'Agent finished', body: 'All tests pass', target: 'chat:c9', silent: true },
    ])
  })

  it('falls back to a toast with an Open action when the desktop notification fails', async () => {
    bridge.handle('show_native_notification', () => {
      throw new Error('no service')
    })
    const open = vi.fn()
    await useNotificationsStore().onAgentIdle({ session_id: 's1', working_dir: '/w' }, open)
    const [toast] = useToastsStore().items
    expect([toast.text, toast.description, toast.action?.label]).toEqual(['Agent finished', 'Stopped working in /w', 'Open'])
    toast.action!.run()
    expect(open).toHaveBeenCalledWith('s1')
  })

  it('shows a toast with the prompt when a session asks', async () => {
    await useNotificationsStore().onSessionAsks({ id: 's1', terminal_title: 'shell', awaiting_input: true,
      attention_reason: 'permission', attention_prompt: '  Run rm?  ' })
    const [toast] = useToastsStore().items
    expect([toast.text, toast.description, toast.duration, toast.action?.label]).toEqual(['shell needs permission', 'Run rm?', 10000, 'Copy'])
  })
})
