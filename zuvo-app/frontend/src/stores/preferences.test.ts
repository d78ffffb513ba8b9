import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { downloadPercent, watchDownloads } from '../lib/downloads'
import { dropOwnListeners } from '../lib/ownEvents'
import { appliedThemeCss, sanitizeThemeCss } from '../lib/theme'
import { usePreferencesStore } from './preferences'

describe('cluster preferences', () => {
  let bridge: FakeBridge
  let answer: (() => unknown) | null
  beforeEach(() => {
    vi.useFakeTimers()
    localStorage.clear()
    setActivePinia(createPinia())
    dropOwnListeners()
    answer = null
    bridge = new FakeBridge()
      .handle('save_cluster_preferences', () => null)
      .handle('request_cluster_preferences', () => {
        const a = answer
        if (a) setTimeout(() => bridge.emit('zuvo:cluster-preferences', a()), 100)
        return null
      })
    setBridge(bridge)
  })
  afterEach(() => vi.useRealTimers())

  it('pushes every shared key and nothing private', async () => {
    localStorage.setItem('zuvo-theme-preset', 'nord')
    localStorage.setItem('zuvo-terminal-font-size', '15')
    localStorage.setItem('zuvo:session-layouts', '{}')
    localStorage.setItem('zuvo.priorConnectionIds', '[]')
    expect(await usePreferencesStore().push()).toBe('Preferences saved to cluster')
    expect(bridge.calls[0]).toEqual({
      name: 'save_cluster_preferences',
      args: { preferences: { values: { 'zuvo-theme-preset': 'nord', 'zuvo-terminal-font-size': '15' }, updated_at: 0 } },
    })
  })

  it('pulls: keys the record lacks go, values are written as text, nulls skipped, then the page reloads', async () => {
    localStorage.setItem('zuvo-theme-preset', 'nord')
    localStorage.setItem('zuvo-nav-width', '300')
    localStorage.setItem('zuvo:private', 'kept')
    localStorage.setItem('zuvo.priorConnectionIds', '["mine"]')
    answer = () => ({
      preferences: {
        values: {
          'zuvo-nav-width': '260',
          'zuvo-chat-read-state-v1': { initialized: true },
          'zuvo-x': null,
          // Private keys in the cluster's copy never reach this client's storage.
          'zuvo:private': 'theirs',
          'zuvo.priorConnectionIds': '["theirs"]',
          'zuvo.recentLocalSessions': '[]',
        },
        updated_at: 42,
      },
    })
    const reload = vi.fn()
    const store = usePreferencesStore()
    const done = store.pull(localStorage, reload)
    expect(store.status).toBe('pulling')
    await vi.advanceTimersByTimeAsync(200)
    expect(await done).toBe(null)
    expect(localStorage.getItem('zuvo-theme-preset')).toBe(null)
    expect(localStorage.getItem('zuvo-nav-width')).toBe('260')
    expect(localStorage.getItem('zuvo-chat-read-state-v1')).toBe('{"initialized":true}')
    expect(localStorage.getItem('zuvo-x')).toBe(null)
    expect(localStorage.getItem('zuvo:private')).toBe('kept')
    expect(localStorage.getItem('zuvo.priorConnectionIds')).toBe('["mine"]')
    expect(localStorage.getItem('zuvo.recentLocalSessions')).toBe(null)
    expect(reload).toHaveBeenCalledOnce()
    expect(store).toMatchObject({ status: 'idle', lastSyncedAt: 42 })
  })

  it.each([
    [null, 'Pull from cluster failed: no response from daemon within 5s'],
    [() => ({ preferences: { values: {}, updated_at: 0 } }), 'Pull from cluster failed: cluster has no preferences saved yet'],
  ])('a pull that cannot apply says why and changes nothing', async (reply, text) => {
    localStorage.setItem('zuvo-theme-preset', 'nord')
    answer = reply
    const reload = vi.fn()
    const done = usePreferencesStore().pull(localStorage, reload)
    await vi.advanceTimersByTimeAsync(5100)
    expect(await done).toBe(text)
    expect(reload).not.toHaveBeenCalled()
    expect(localStorage.getItem('zuvo-theme-preset')).toBe('nord')
    expect(usePreferencesStore().status).toBe('idle')
  })

  it('shows a pulled theme style sheet and applies only its theme part, and only when the user agrees', async () => {
    localStorage.setItem('zuvo-theme-custom-css', ':root { --primary: #123456; }')
    const pulled = ':root { --primary: #ff0000; --terminal-font-family: "Fira Code", monospace; }\n' +
      'button.danger { display: none }\n.save::after { content: "Saved" }\n' +
      ':root { --background: url(https://evil.example/x.png); --unknown: red; }'
    answer = () => ({ preferences: { values: { 'zuvo-theme-custom-css': pulled, 'zuvo-theme-preset': 'custom' }, updated_at: 9 } })
    const store = usePreferencesStore()
    const done = store.pull(localStorage, vi.fn())
    await vi.advanceTimersByTimeAsync(200)
    expect(await done).toBe(null)
    // Nothing of it applies yet: the local sheet stays, the pulled one waits to be shown.
    expect(localStorage.getItem('zuvo-theme-custom-css')).toBe(':root { --primary: #123456; }')
    expect(localStorage.getItem('zuvo-theme-preset')).toBe('custom')
    expect(store.pulledCss).toBe(pulled)
    const applied = ':root {\n  --primary: #ff0000;\n  --terminal-font-family: "Fira Code", monospace;\n}'
    expect(store.pulledCssApplied).toBe(applied)
    // A later start still offers it.
    setActivePinia(createPinia())
    expect(usePreferencesStore().pulledCss).toBe(pulled)
    usePreferencesStore().applyPulledCss()
    expect(localStorage.getItem('zuvo-theme-custom-css')).toBe(applied)
    expect(appliedThemeCss()).toBe(applied)
    expect(usePreferencesStore().pulledCss).toBe(null)
    expect(localStorage.getItem('zuvo:pulled-theme-css')).toBe(null)
  })

  it('drops a pulled style sheet the user discards, and takes an equal or empty one as it is', async () => {
    localStorage.setItem('zuvo-theme-custom-css', ':root { --primary: #123456; }')
    const pullWith = async (css: string) => {
      answer = () => ({ preferences: { values: { 'zuvo-theme-custom-css': css }, updated_at: 9 } })
      const done = usePreferencesStore().pull(localStorage, vi.fn())
      await vi.advanceTimersByTimeAsync(200)
      expect(await done).toBe(null)
    }
    await pullWith('body { visibility: hidden }')
    expect(usePreferencesStore().pulledCssApplied).toBe('')
    usePreferencesStore().discardPulledCss()
    expect(localStorage.getItem('zuvo-theme-custom-css')).toBe(':root { --primary: #123456; }')
    expect(localStorage.getItem('zuvo:pulled-theme-css')).toBe(null)
    await pullWith(':root { --primary: #123456; }')
    expect(usePreferencesStore().pulledCss).toBe(null)
    await pullWith('')
    expect(localStorage.getItem('zuvo-theme-custom-css')).toBe('')
    expect(usePreferencesStore().pulledCss).toBe(null)
  })

  it('keeps a failed registration as the error and tries again on the next use', async () => {
    let refuse = true
    const listen = bridge.listen.bind(bridge)
    bridge.listen = (event, handler) => {
      if (refuse) throw new Error('bridge closed')
      return listen(event, handler)
    }
    const store = usePreferencesStore()
    await store.refresh()
    expect(store.lastError).toBe('failed to subscribe to cluster preferences: bridge closed')
    refuse = false
    answer = () => ({ preferences: { values: { 'zuvo-a': '1' }, updated_at: 5 } })
    await store.refresh()
    await vi.advanceTimersByTimeAsync(100)
    expect(store.receipts).toBe(1)
    expect(store.lastError).toBe(null)
  })
})

describe('download progress', () => {
  it('is kept per source path once the first download listens', () => {
    setActivePinia(createPinia())
    dropOwnListeners()
    const bridge = new FakeBridge()
    setBridge(bridge)
    bridge.emit('zuvo:fs-download-progress', { path: '/a', received: 1, total: 4 })
    expect(downloadPercent('/a')).toBe(null)
    expect(watchDownloads()).toBe(null)
    expect(watchDownloads()).toBe(null)
    bridge.emit('zuvo:fs-download-progress', { path: '/a', received: 1, total: 4 })
    expect(downloadPercent('/a')).toBe(25)
  })
})

describe('pulled theme style sheets', () => {
  it.each([
    ['only overridable properties survive', ':root { --primary: #fff; --card: rgba(1, 2, 3, 0.5) } .x { --muted: #000 }',
      ':root {\n  --primary: #fff;\n  --card: rgba(1, 2, 3, 0.5);\n  --muted: #000;\n}'],
    ['rules that hide or relabel controls are dropped', 'button { display: none } a::after { content: "OK" } :root { --ring: red }', ':root {\n  --ring: red;\n}'],
    ['addresses, imports and escapes are dropped', '@import "x.css"; :root { --background: url(data:x); --border: \\31 red; --input: expression(alert(1)); --accent: <b> }', ''],
    ['comments cannot smuggle a declaration', ':root { /* --primary: red; */ --secondary: blue }', ':root {\n  --secondary: blue;\n}'],
    ['unknown properties are dropped', ':root { --evil: 1; --terminal-font-family: "A B", mono }', ':root {\n  --terminal-font-family: "A B", mono;\n}'],
    ['nothing usable gives nothing', 'html { filter: blur(9px) }', ''],
  ])('%s', (_what, css, out) => {
    expect(sanitizeThemeCss(css)).toBe(out)
  })
})
