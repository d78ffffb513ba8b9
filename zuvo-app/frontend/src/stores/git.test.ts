import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { DISCONNECTED, useGitStore } from './git'

const P = 'p1'
const status = (extra: Record<string, unknown> = {}) => ({ project_id: P, is_repo: true, branch: 'main', staged: [], unstaged: [{ path: 'a.ts', status: 'M' }], untracked: [], ...extra })

describe('git store', () => {
  let bridge: FakeBridge

  beforeEach(() => {
    setActivePinia(createPinia())
    bridge = new FakeBridge()
    for (const name of ['git_status', 'git_diff', 'git_commit', 'git_push', 'git_pull', 'git_stage', 'git_unstage']) bridge.handle(name, () => null)
    setBridge(bridge)
  })

  it('keeps the status and the diffs, and a new status makes the diffs stale', async () => {
    const g = useGitStore()
    await g.loadStatus(P)
    expect(g.statusLoading[P]).toBe(true)
    g.handle('zuvo:git-status', status())
    expect(g.statusLoading[P]).toBe(false)
    expect(g.statusByProject[P].unstaged).toEqual([{ path: 'a.ts', status: 'M' }])

    g.selectDiff(P, 'a.ts', false)
    g.selectDiff(P, 'a.ts', false) // on its way: not asked twice
    g.handle('zuvo:git-diff', { project_id: P, path: 'a.ts', staged: false, patch: '@@ -1 +1 @@\n-a\n+b\n' })
    g.selectDiff(P, 'a.ts', false) // cached
    expect(bridge.calls.filter((c) => c.name === 'git_diff')).toHaveLength(1)
    expect(g.diffOf(g.selectedDiff)?.patch).toBe('@@ -1 +1 @@\n-a\n+b\n')
    // The staged side is another diff.
    g.handle('zuvo:git-diff', { project_id: P, path: 'a.ts', staged: true, patch: 'S' })
    expect(g.diffOf({ project_id: P, path: 'a.ts', staged: true })?.patch).toBe('S')
    expect(g.diffOf(g.selectedDiff)?.patch).toBe('@@ -1 +1 @@\n-a\n+b\n')

    // Another project's status leaves these alone; this project's drops them and asks again
    // for the one on screen.
    g.handle('zuvo:git-status', status({ project_id: 'p2' }))
    expect(bridge.calls.filter((c) => c.name === 'git_diff')).toHaveLength(1)
    g.handle('zuvo:git-status', status({ unstaged: [] }))
    expect(g.diffOf({ project_id: P, path: 'a.ts', staged: true })).toBeNull()
    expect(g.diffOf(g.selectedDiff)?.loading).toBe(true)
    expect(bridge.calls.filter((c) => c.name === 'git_diff').at(-1)?.args).toEqual({ projectId: P, path: 'a.ts', staged: false })
  })

  it('stores a git error and fails the selected diff that was loading', () => {
    const g = useGitStore()
    g.loadStatus(P)
    g.selectDiff(P, 'b.ts', true)
    g.handle('zuvo:git-error', { project_id: P, message: 'not a git repository' })
    expect(g.statusLoading[P]).toBe(false)
    expect(g.statusError[P]).toBe('not a git repository')
    expect(g.diffOf(g.selectedDiff)).toEqual({ patch: null, loading: false, error: 'not a git repository' })
  })

  it('settles an action only on its answer, refuses a second one meanwhile, and refreshes the status', async () => {
    const g = useGitStore()
    let settled = false
    const first = g.commit(P, 'fix').finally(() => (settled = true))
    await expect(g.commit(P, 'again')).rejects.toThrow('commit already in progress')
    expect(g.actionOf(P, 'commit').loading).toBe(true)
    await vi.waitFor(() => expect(bridge.calls.some((c) => c.name === 'git_commit')).toBe(true))
    // Another project's answer and another action's answer are not this one's.
    g.handle('zuvo:git-action-result', { project_id: 'p2', action: 'commit', message: 'other' })
    g.handle('zuvo:git-action-result', { project_id: P, action: 'push', message: 'pushed' })
    await Promise.resolve()
    expect(settled).toBe(false)
    g.handle('zuvo:git-action-result', { project_id: P, action: 'commit', message: '[main 1a2b3c] fix' })
    await expect(first).resolves.toBe('[main 1a2b3c] fix')
    expect(g.actionOf(P, 'commit')).toEqual({ loading: false, error: null, message: '[main 1a2b3c] fix' })
    expect(bridge.calls.filter((c) => c.name === 'git_commit').map((c) => c.args)).toEqual([{ projectId: P, message: 'fix' }])
    expect(bridge.calls.at(-1)).toEqual({ name: 'git_status', args: { projectId: P } })

    const push = g.push(P)
    g.handle('zuvo:git-action-error', { project_id: P, action: 'push', message: 'rejected: non-fast-forward' })
    await expect(push).rejects.toThrow('rejected: non-fast-forward')
    expect(g.actionOf(P, 'push').error).toBe('rejected: non-fast-forward')
  })

  it('fails an action whose command fails, and every waiting one when the connection goes', async () => {
    const g = useGitStore()
    bridge.handle('git_pull', () => {
      throw new Error('not connected to daemon')
    })
    await expect(g.pull(P)).rejects.toThrow('not connected to daemon')
    expect(g.actionOf(P, 'pull')).toEqual({ loading: false, error: 'not connected to daemon', message: null })

    const stage = g.stage(P, ['a.ts'])
    const unstage = g.unstage(P, ['b.ts'])
    g.loadStatus(P)
    g.clear()
    await expect(stage).rejects.toThrow(DISCONNECTED)
    await expect(unstage).rejects.toThrow(DISCONNECTED)
    expect(g.statusLoading[P]).toBe(false)
    expect(g.actionOf(P, 'stage').loading).toBe(false)
    // Nothing waits any more: the same action can start again.
    const again = g.stage(P, ['a.ts'])
    g.handle('zuvo:git-action-result', { project_id: P, action: 'stage', message: '' })
    await expect(again).resolves.toBe('')
  })
})
