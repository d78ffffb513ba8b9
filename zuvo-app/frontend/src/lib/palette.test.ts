import { afterEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import type { Router } from 'vue-router'
import { KEPT_SIGNAL_MS, onSignal } from './bus'
import { paletteEntries, type PaletteContext } from './palette'

function context(path: string) {
  const current = ref({ path })
  const push = vi.fn((to: string) => { current.value = { path: to } })
  const ctx = {
    router: { currentRoute: current, push } as unknown as Router,
    openShortcuts() {}, openNavigationDialog() {}, setNavigationProfile() {}, openDocumentation() {},
    quickNewSession: () => false,
    projects: () => [{ id: 'p1', name: 'Shop' }],
  } satisfies PaletteContext
  return { ctx, push }
}
const run = (ctx: PaletteContext, id: string) => paletteEntries(ctx, {}).find((e) => e.id === id)!.run()

afterEach(() => vi.useRealTimers())

describe('palette chat entries', () => {
  it.each([
    ['new-chat', { workspaceKind: 'dedicated' }],
    ['new-design-session', { workspaceKind: 'design' }],
    ['new-chat-in-p1', { workspaceKind: 'dedicated', projectId: 'p1' }],
  ])('%s opens the chats view and hands it the creation it names, heard once the view listens', async (id, asked) => {
    const { ctx, push } = context('/sessions')
    run(ctx, id)
    expect(push).toHaveBeenCalledWith('/chats')
    const heard: unknown[] = []
    const off = onSignal('open-new-chat', (d) => heard.push(d))
    await Promise.resolve()
    expect(heard).toEqual([asked])
    // Already on the view: heard at once, without navigating.
    const here = context('/chats')
    run(here.ctx, id)
    expect(heard).toEqual([asked, asked])
    expect(here.push).not.toHaveBeenCalled()
    off()
  })

  it('drops a request no view took up within its time, and a view that comes later opens nothing', async () => {
    vi.useFakeTimers()
    const { ctx } = context('/sessions')
    run(ctx, 'new-chat')
    vi.advanceTimersByTime(KEPT_SIGNAL_MS + 1)
    const heard: unknown[] = []
    const off = onSignal('open-new-chat', (d) => heard.push(d))
    await Promise.resolve()
    expect(heard).toEqual([])
    off()
  })
})
