import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { offerKeptDrafts } from '../composables/closeQuestion'
import { draftKey, flushDrafts, readKeptDrafts, storedDrafts, trackDraft, type DraftPlace } from '../lib/drafts'
import { onStoreEvent } from '../lib/storeEvents'
import { DOCS_CACHE, useAgentDocsStore } from './agentDocs'
import { useConnectionStore } from './connection'
import { linkStores } from './links'
import { enterScope, leaveScope } from './scope.fake'
import { CONNECTIONS_CACHE, useSshStore } from './ssh'
import { RECOVERY_KEY, useTasksStore, type MoveRecord } from './tasks'
import { LAYOUTS_KEY, useWorkspaceStore } from './workspace'

// Two clusters, and two profiles, each of one of them.
const A = ['a1', 'a2']
const B = ['b1']
const DRAFTS: Array<[DraftPlace, string]> = [
  [{ profile: 'alpha', node: 'a2', editor: 'files' }, '/etc/a2.conf'],
  [{ profile: 'alpha', node: 'a1', editor: 'workspace:p1' }, 'src/a1.c'],
  [{ profile: 'beta', node: 'b1', editor: 'notes' }, 'b1.md'],
  [{ profile: null, node: 'a1', editor: 'files' }, '/tmp/loose.txt'],
]

// Drafts of an earlier run, then a page that starts.
function keptFromBefore(): void {
  for (const [place, path] of DRAFTS) trackDraft(place, { node: place.node, path }, `text of ${path}`, '', 'h')
  flushDrafts()
  readKeptDrafts()
}

let offered: string[] = []
let off: () => void = () => {}
beforeEach(() => {
  vi.useFakeTimers()
  localStorage.clear()
  setActivePinia(createPinia())
  offered = []
  off = onStoreEvent('scope:changed', ({ scope, fresh }) => offerKeptDrafts(scope, fresh, () => {}, (t) => offered.push(t.text.replace(/^Unsaved text of (.*) was kept$/, '$1'))))
})
afterEach(() => {
  off()
  vi.useRealTimers()
})

describe("the active connection's drafts", () => {
  it('offers a kept draft only to its own profile and cluster', async () => {
    const cases: Array<[string, string | null, string[], string[]]> = [
      ['its profile and cluster', 'alpha', A, ['a2.conf', 'a1.c']],
      ['the other profile and cluster', 'beta', B, ['b1.md']],
      ['its profile connected to another cluster', 'alpha', B, []],
      ['another profile connected to its cluster', 'beta', A, []],
      ['no profile: the node set alone, of drafts kept without one', null, ['a1'], ['loose.txt']],
      ['no profile, another cluster', null, B, []],
    ]
    for (const [what, profile, nodes, want] of cases) {
      localStorage.clear()
      setActivePinia(createPinia())
      offered = []
      keptFromBefore()
      await enterScope(profile, nodes)
      expect(offered, what).toEqual(want)
      // Every draft is still there, offered or not.
      expect(storedDrafts().length, what).toBe(DRAFTS.length)
    }
  })

  it('waits for the first cluster status, offers once per connection, and later in the run when its own connection comes', async () => {
    keptFromBefore()
    const connection = useConnectionStore()
    connection.connected = true
    connection.activeProfileName = 'alpha'
    await vi.advanceTimersByTimeAsync(0)
    // Connected, but the cluster is not known yet: nothing is decided.
    expect(offered).toEqual([])
    await enterScope('alpha', ['a1'])
    expect(offered).toEqual(['a1.c'])
    // A peer shows up in a later status: its draft is offered then; nothing twice.
    await enterScope('alpha', A)
    await enterScope('alpha', A)
    expect(offered).toEqual(['a1.c', 'a2.conf'])
    // Another connection: only its own; alpha's stay as they are.
    await leaveScope()
    await enterScope('beta', B)
    expect(offered).toEqual(['a1.c', 'a2.conf', 'b1.md'])
    expect(storedDrafts().map((d) => d.draft.text)).toEqual(DRAFTS.map(([, path]) => `text of ${path}`))
    // Its own connection back: offered again.
    await leaveScope()
    await enterScope('alpha', A)
    expect(offered.slice(3)).toEqual(['a2.conf', 'a1.c'])
  })

  it("moves a profile's drafts and records with a rename and removes them with a delete, leaving the other's", async () => {
    keptFromBefore()
    localStorage.setItem(`${CONNECTIONS_CACHE}:alpha`, '[{"id":"s1","name":"db"}]')
    localStorage.setItem(`${CONNECTIONS_CACHE}:beta`, '[{"id":"s2","name":"web"}]')
    const bridge = new FakeBridge().handle('rename_profile', () => null).handle('save_profile', () => null).handle('delete_profile', () => null).handle('get_profiles', () => [])
    setBridge(bridge)
    const connection = useConnectionStore()
    await enterScope('alpha', A)
    await connection.saveProfile({ name: 'gamma', addresses: [], token: 't' } as never, 'alpha')
    const places = () => storedDrafts().map((d) => `${d.place.profile}/${d.place.node}/${d.place.editor}`).sort()
    expect(places()).toEqual(['beta/b1/notes', 'gamma/a1/workspace:p1', 'gamma/a2/files', 'null/a1/files'])
    expect(storedDrafts().every((d) => d.draft.profile === d.place.profile)).toBe(true)
    expect([localStorage.getItem(`${CONNECTIONS_CACHE}:alpha`), localStorage.getItem(`${CONNECTIONS_CACHE}:gamma`)]).toEqual([null, '[{"id":"s1","name":"db"}]'])
    // The active profile was renamed: its connection is the renamed profile's.
    expect(connection.activeProfileName).toBe('gamma')
    await connection.deleteProfile('beta')
    expect(places()).toEqual(['gamma/a1/workspace:p1', 'gamma/a2/files', 'null/a1/files'])
    expect(localStorage.getItem(`${CONNECTIONS_CACHE}:beta`)).toBeNull()
    expect(localStorage.getItem(`${CONNECTIONS_CACHE}:gamma`)).not.toBeNull()
  })

  it('keeps profile names that hold the key separator apart', () => {
    const a = draftKey({ profile: 'x:y', node: 'n', editor: 'files' })
    const b = draftKey({ profile: 'x', node: 'y:n', editor: 'files' })
    expect(a).not.toBe(b)
    trackDraft({ profile: 'x:y', node: 'n', editor: 'files' }, { path: '/p' }, 't', '', '')
    flushDrafts()
    expect(storedDrafts().map((d) => d.place)).toEqual([{ profile: 'x:y', node: 'n', editor: 'files' }])
  })
})

describe("the connection's kept records", () => {
  const move = (source: string, target: string): MoveRecord =>
    ({ operation_id: `op-${target}`, task_id: 't', source_node_id: source, target_node_id: target, destination_project_id: null, destination_working_dir: null, recoverable: true }) as unknown as MoveRecord

  it('keeps each record by profile, outside the shared preferences, and never writes one before its connection is known', async () => {
    // A record an earlier version kept without its connection is dropped, not handed on.
    localStorage.setItem(CONNECTIONS_CACHE, '[{"id":"old","name":"old"}]')
    const unlink = linkStores()
    try {
      await enterScope('alpha', A)
      expect(localStorage.getItem(CONNECTIONS_CACHE)).toBeNull()
      useSshStore().handle('zuvo:ssh-connections', { connections: [{ id: 's1', name: 'db' }] })
      useAgentDocsStore().setDocs([{ id: 'd1' } as never])
      useTasksStore().keepMoves({ t1: move('a1', 'a2') })
      useWorkspaceStore().openEditorPane()
      await vi.advanceTimersByTimeAsync(5000)
      const keys = () => Object.keys(localStorage).filter((k) => !k.startsWith('zuvo:draft:')).sort()
      expect(keys()).toEqual([`${DOCS_CACHE}:alpha`, `${CONNECTIONS_CACHE}:alpha`, `${RECOVERY_KEY}:alpha`, `${LAYOUTS_KEY}:alpha`].sort())

      // Beta's list comes before beta's first status: it waits for it, then it is beta's.
      await leaveScope()
      const connection = useConnectionStore()
      connection.connected = true
      connection.activeProfileName = 'beta'
      useSshStore().handle('zuvo:ssh-connections', { connections: [{ id: 's9', name: 'web' }] })
      expect(JSON.parse(localStorage.getItem(`${CONNECTIONS_CACHE}:alpha`)!)).toEqual([{ id: 's1', name: 'db' }])
      await enterScope('beta', B)
      expect(JSON.parse(localStorage.getItem(`${CONNECTIONS_CACHE}:beta`)!)).toEqual([{ id: 's9', name: 'web' }])
      // Beta shows its own records; alpha's are untouched and back with alpha.
      expect([useAgentDocsStore().docs, useTasksStore().moveRecoveryByTask, useWorkspaceStore().activeLayoutId]).toEqual([[], {}, null])
      // Alpha's layout, as an earlier run of alpha left it.
      localStorage.setItem(`${LAYOUTS_KEY}:alpha`, JSON.stringify({ layouts: { L1: { tree: { type: 'leaf', id: 'root', sessionId: null }, focusedPaneId: 'root' } }, activeLayoutId: 'L1', layoutColors: {} }))
      await leaveScope()
      await enterScope('alpha', A)
      expect([useSshStore().connections.map((c) => c.id), useAgentDocsStore().docs.map((d) => d.id), Object.keys(useTasksStore().moveRecoveryByTask)])
        .toEqual([['s1'], ['d1'], ['t1']])
      expect(useWorkspaceStore().activeLayoutId).toBe('L1')
      expect(keys().some((k) => k.startsWith('zuvo-'))).toBe(false)
    } finally {
      unlink()
    }
  })

  it('shows only the moves between nodes of the cluster, and keeps the others as they are', async () => {
    localStorage.setItem(`${RECOVERY_KEY}:alpha`, JSON.stringify({ t1: move('a1', 'a2'), t2: move('a1', 'x9') }))
    await enterScope('alpha', A)
    const tasks = useTasksStore()
    tasks.loadMoves()
    expect(Object.keys(tasks.moveRecoveryByTask)).toEqual(['t1'])
    tasks.forgetMove('t1', 'op-a2')
    expect(Object.keys(JSON.parse(localStorage.getItem(`${RECOVERY_KEY}:alpha`)!))).toEqual(['t2'])
  })
})
