import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { endWaits, liveWaits, unreadableAnswer } from '../lib/waits'
import { DISCONNECTED, refusedInText, useGitStore } from './git'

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
    g.handle('zuvo:git-status', status({ unstaged: [{ path: 'a.ts', status: 'M' }, { path: 'b.ts', status: 'M' }] }))
    expect(g.diffOf({ project_id: P, path: 'a.ts', staged: true })).toBeNull()
    expect(g.diffOf(g.selectedDiff)?.loading).toBe(true)
    expect(bridge.calls.filter((c) => c.name === 'git_diff').at(-1)?.args).toEqual({ projectId: P, path: 'a.ts', staged: false })
    // Committed (no longer among the unstaged changes): the diff is put away, not asked for.
    g.handle('zuvo:git-diff', { project_id: P, path: 'a.ts', staged: false, patch: 'old' })
    g.handle('zuvo:git-status', status({ unstaged: [{ path: 'b.ts', status: 'M' }] }))
    expect(g.selectedDiff).toBeNull()
    expect(bridge.calls.filter((c) => c.name === 'git_diff')).toHaveLength(2)
    // A staged diff stays while its file is staged.
    g.selectDiff(P, 'c.ts', true)
    g.handle('zuvo:git-status', status({ staged: [{ path: 'c.ts', status: 'A' }] }))
    expect(g.selectedDiff).toEqual({ project_id: P, path: 'c.ts', staged: true })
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
    expect(g.actionOf(P, 'commit')).toMatchObject({ loading: false, error: null, message: '[main 1a2b3c] fix' })
    expect(bridge.calls.filter((c) => c.name === 'git_commit').map((c) => c.args)).toEqual([{ projectId: P, message: 'fix' }])
    expect(bridge.calls.at(-1)).toEqual({ name: 'git_status', args: { projectId: P } })

    const push = g.push(P)
    g.handle('zuvo:git-action-error', { project_id: P, action: 'push', message: 'rejected: non-fast-forward' })
    await expect(push).rejects.toThrow('rejected: non-fast-forward')
    expect(g.actionOf(P, 'push').error).toBe('rejected: non-fast-forward')
    // The newest ended action is the one told, whatever its kind.
    expect(g.lastOutcome(P)?.action).toBe('push')
    const pull = g.pull(P)
    g.handle('zuvo:git-action-result', { project_id: P, action: 'pull', message: 'Already up to date.' })
    await pull
    expect(g.lastOutcome(P)).toMatchObject({ action: 'pull', state: { message: 'Already up to date.' } })
  })

  it('reads a refusal in an answer reported as done', () => {
    for (const [text, refused] of [
      [' ! [rejected]        main -> main (non-fast-forward)\nerror: failed to push some refs', true],
      ['To host:repo\n ! [remote rejected] main -> main (hook declined)', true],
      ['fatal: not a git repository', true],
      ['Everything up-to-date', false],
      ['[main 1a2b3c] fix the error: handling', false],
    ] as const) expect(refusedInText(text)).toBe(refused)
  })

  it('tells an action whose answer was lost as of unknown outcome and asks for the status again after the reconnect', async () => {
    vi.useFakeTimers()
    const g = useGitStore()
    g.handle('zuvo:git-status', status({ staged: [{ path: 'a.ts', status: 'M' }] }))
    const commit = g.commit(P, 'fix')
    const push = g.push('p2')
    await vi.advanceTimersByTimeAsync(0)
    // The link drops: the waits end with the action's own wording, of unknown outcome.
    endWaits('disconnected')
    await expect(commit).rejects.toThrow(DISCONNECTED)
    await expect(push).rejects.toThrow(DISCONNECTED)
    expect(g.actionOf(P, 'commit')).toMatchObject({ loading: false, error: DISCONNECTED, unknown: true })
    const asked = bridge.calls.filter((c) => c.name === 'git_status').length
    g.reconnected()
    expect(bridge.calls.filter((c) => c.name === 'git_status').slice(asked).map((c) => c.args)).toEqual([{ projectId: P }])

    // No answer within 30 s: the same unknown outcome; an unreadable status ends that wait only.
    const pull = g.pull(P)
    void g.loadStatus('p2')
    await vi.advanceTimersByTimeAsync(0)
    unreadableAnswer({ event: 'zuvo:git-status', ids: { project_id: P } })
    expect(g.statusError[P]).toBe("the daemon's answer could not be read")
    expect(g.statusLoading['p2']).toBe(true)
    const pulled = expect(pull).rejects.toThrow('no answer from the daemon within 30 s')
    await vi.advanceTimersByTimeAsync(30000)
    await pulled
    expect(g.actionOf(P, 'pull').unknown).toBe(true)
    expect(g.statusError['p2']).toBe('no answer from the daemon within 30 s')
    expect(liveWaits()).toBe(0)
    vi.useRealTimers()
  })

  it('fails an action whose command fails, and every waiting one when the connection goes', async () => {
    const g = useGitStore()
    bridge.handle('git_pull', () => {
      throw new Error('not connected to daemon')
    })
    await expect(g.pull(P)).rejects.toThrow('not connected to daemon')
    expect(g.actionOf(P, 'pull')).toMatchObject({ loading: false, error: 'not connected to daemon', message: null, unknown: false })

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
