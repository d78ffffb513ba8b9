import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../../bridge'
import { FakeBridge } from '../../bridge/fake'
import { endWaits } from '../../lib/waits'
import { useGitStore } from '../../stores/git'
import GitPanel from './GitPanel.vue'

const P = 'p1'
const status = (extra: Record<string, unknown> = {}) => ({
  project_id: P,
  is_repo: true,
  branch: 'main',
  staged: [{ path: 'src/cart/sum.ts', status: 'R', old_path: 'src/cart/total.ts' }],
  unstaged: [{ path: 'a.ts', status: 'M' }],
  untracked: ['new.txt'],
  ...extra,
})

describe('git panel', () => {
  let bridge: FakeBridge
  beforeEach(() => {
    setActivePinia(createPinia())
    bridge = new FakeBridge()
    for (const name of ['git_status', 'git_diff', 'git_commit', 'git_push', 'git_pull', 'git_stage', 'git_unstage']) bridge.handle(name, () => null)
    setBridge(bridge)
  })
  // Nothing is left waiting for the next case.
  afterEach(() => useGitStore().clear())

  const mountPanel = async () => {
    const panel = mount(GitPanel, { props: { projectId: P } })
    await flushPromises()
    useGitStore().handle('zuvo:git-status', status())
    await flushPromises()
    return panel
  }
  const outcome = (panel: ReturnType<typeof mount>) => {
    const line = panel.find('[data-testid="git-outcome"]')
    return line.exists() ? { text: line.text(), kind: line.classes().filter((c) => c !== 'git-outcome') } : null
  }

  it('shows a rename as the old path, an arrow and the new path, and a plain change as its path', async () => {
    const panel = await mountPanel()
    expect(panel.find('[data-staged="src/cart/sum.ts"] .file-path').text()).toBe('src/cart/total.ts → src/cart/sum.ts')
    expect(panel.find('[data-unstaged="a.ts"] .file-path').text()).toBe('a.ts')
    expect(panel.find('[data-unstaged="new.txt"] .file-path').text()).toBe('new.txt')
    // The diff is still asked for by the new path.
    await panel.find('[data-staged="src/cart/sum.ts"] .file-path').trigger('click')
    expect(bridge.calls.filter((c) => c.name === 'git_diff').map((c) => c.args)).toEqual([{ projectId: P, path: 'src/cart/sum.ts', staged: true }])
  })

  // Each state of an action, as the line under the buttons tells it.
  it.each([
    { state: 'running', run: () => {}, text: 'Pushing…', kind: 'busy' },
    { state: 'done', run: () => useGitStore().handle('zuvo:git-action-result', { project_id: P, action: 'push', message: 'Everything up-to-date' }), text: 'Everything up-to-date', kind: 'ok' },
    {
      state: 'refused in git\u2019s words though reported as done',
      run: () => useGitStore().handle('zuvo:git-action-result', { project_id: P, action: 'push', message: ' ! [rejected]        main -> main (fetch first)\nerror: failed to push some refs' }),
      text: '! [rejected]        main -> main (fetch first)\nerror: failed to push some refs',
      kind: 'error',
    },
    { state: 'failed', run: () => useGitStore().handle('zuvo:git-action-error', { project_id: P, action: 'push', message: 'no upstream branch' }), text: 'push failed: no upstream branch', kind: 'error' },
    { state: 'outcome unknown', run: () => endWaits('disconnected'), text: 'push: outcome unknown (disconnected during git action)', kind: 'warning' },
  ])('tells a push that is $state', async ({ run, text, kind }) => {
    const panel = await mountPanel()
    expect(outcome(panel)).toBeNull()
    useGitStore().push(P).catch(() => {})
    await vi.waitFor(() => expect(bridge.calls.some((c) => c.name === 'git_push')).toBe(true))
    run()
    await flushPromises()
    expect(outcome(panel)).toEqual({ text, kind: [kind] })
    panel.unmount()
  })

  it('puts an unknown outcome away once the status is asked for again, not on an answer asked for before', async () => {
    const panel = await mountPanel()
    const git = useGitStore()
    git.handle('zuvo:git-action-result', { project_id: P, action: 'pull', message: 'Already up to date.' })
    void git.loadStatus(P) // on its way when the push's answer is lost
    git.push(P).catch(() => {})
    await vi.waitFor(() => expect(bridge.calls.some((c) => c.name === 'git_push')).toBe(true))
    endWaits('disconnected')
    await flushPromises()
    expect(outcome(panel)?.text).toBe('push: outcome unknown (disconnected during git action)')
    // A status asked for before the push ended says nothing of it.
    git.handle('zuvo:git-status', status())
    await flushPromises()
    expect(outcome(panel)?.text).toBe('push: outcome unknown (disconnected during git action)')

    // The link is back and the status is asked for again: the line goes, and the older pull's
    // outcome does not come back in its place.
    git.reconnected()
    git.handle('zuvo:git-status', status({ staged: [] }))
    await flushPromises()
    expect(outcome(panel)).toBeNull()
    // A refresh by hand does the same for an answer that never came.
    git.stage(P, ['a.ts']).catch(() => {})
    await vi.waitFor(() => expect(bridge.calls.some((c) => c.name === 'git_stage')).toBe(true))
    endWaits('timeout')
    await flushPromises()
    expect(outcome(panel)?.kind).toEqual(['warning'])
    await panel.find('button[aria-label="Refresh status"]').trigger('click')
    git.handle('zuvo:git-status', status())
    await flushPromises()
    expect(outcome(panel)).toBeNull()
    panel.unmount()
  })

  // A commit whose answer a drop took, judged by the status asked for after the reconnect
  // against the status it started from (src/cart/sum.ts staged, two commits ahead).
  it.each([
    { name: 'made: what it staged is gone and the count ahead rose', after: { staged: [], ahead: 3 },
      line: { text: 'commit: made (found in the status after the answer was lost)', kind: ['ok'] }, box: '' },
    { name: 'not made: all of it still staged', after: { ahead: 2 },
      line: { text: 'commit: not made (the changes are still staged)', kind: ['warning'] }, box: 'Sum the cart' },
    { name: 'unknown: nothing staged, but no commit more ahead', after: { staged: [], ahead: 2 },
      line: { text: 'commit: outcome unknown (disconnected during git action)', kind: ['warning'] }, box: 'Sum the cart' },
    { name: 'unknown: part of it still staged', after: { staged: [{ path: 'b.ts', status: 'M' }], ahead: 3 },
      line: { text: 'commit: outcome unknown (disconnected during git action)', kind: ['warning'] }, box: 'Sum the cart' },
  ])('tells a commit whose answer was lost as $name', async ({ after, line, box }) => {
    const panel = mount(GitPanel, { props: { projectId: P } })
    await flushPromises()
    const git = useGitStore()
    const before = status({ upstream: 'origin/main', ahead: 2, staged: [{ path: 'src/cart/sum.ts', status: 'M' }, { path: 'b.ts', status: 'A' }] })
    git.handle('zuvo:git-status', before)
    await flushPromises()
    await panel.find('textarea[name="commitMessage"]').setValue('Sum the cart')
    await panel.find('form.git-commit').trigger('submit')
    await vi.waitFor(() => expect(bridge.calls.some((c) => c.name === 'git_commit')).toBe(true))
    git.clear() // the link drops
    await flushPromises()
    expect(outcome(panel)?.text).toBe('commit: outcome unknown (disconnected during git action)')
    git.reconnected()
    git.handle('zuvo:git-status', { ...before, ...after })
    await flushPromises()
    expect(outcome(panel)).toEqual(line)
    expect((panel.find('textarea[name="commitMessage"]').element as HTMLTextAreaElement).value).toBe(box)
    panel.unmount()
  })
})
