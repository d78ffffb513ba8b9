import { beforeEach, describe, expect, it, vi } from 'vitest'
import { endWaits } from '../lib/waits'
import { createPinia, setActivePinia } from 'pinia'
import { setBridge } from '../bridge'
import { FakeBridge } from '../bridge/fake'
import { NO_RECOVERABLE_MOVE, RECOVERY_KEY, moveOperationId, taskState, useTasksStore, type MoveParams, type Task, type TaskRun } from './tasks'
import { enterScope } from './scope.fake'

const task = (id: string, extra: Partial<Task> = {}): Task => ({
  id, executor: { kind: 'shell', command_line: 'true' }, working_dir: '/w', schedule: { type: 'one_shot' }, status: 'pending', node_id: 'n1', ...extra,
})
const run = (id: string, taskId: string, status = 'running') => ({ id, task_id: taskId, status })

describe('tasks store', () => {
  let bridge: FakeBridge

  beforeEach(async () => {
    localStorage.clear()
    setActivePinia(createPinia())
    await enterScope('lab', ['n1', 'n2'])
    bridge = new FakeBridge()
    for (const name of ['list_tasks', 'list_task_runs', 'move_task', 'abort_task_move', 'trigger_task', 'create_task']) bridge.handle(name, () => null)
    setBridge(bridge)
  })

  it('ends the task list and a task\'s runs when no answer comes, the link drops, and not once they came', async () => {
    vi.useFakeTimers()
    const s = useTasksStore()
    await s.refresh()
    s.handle('zuvo:task-list', { tasks: [task('a')] })
    await s.loadRuns(task('a'))
    await s.loadRuns(task('b'))
    s.handle('zuvo:task-run-list', { task_id: 'a', runs: [] })
    endWaits('disconnected')
    expect(s.lastError).toBe('Could not list the runs: disconnected')
    s.lastError = null
    await vi.advanceTimersByTimeAsync(30000)
    expect(s.lastError).toBeNull()
    await s.refresh()
    await vi.advanceTimersByTimeAsync(30000)
    expect(s.listError).toBe('Could not list the tasks: no answer from the daemon within 30 s')
    expect(s.lastError).toBeNull()
    vi.useRealTimers()
  })

  it('keeps a list failure apart from the commands\' errors until the list is asked for again or comes', async () => {
    vi.useFakeTimers()
    const s = useTasksStore()
    bridge.handle('list_tasks', () => {
      throw new Error('not connected to daemon')
    })
    s.lastError = 'an earlier command failed'
    await expect(s.refresh()).rejects.toThrow('not connected to daemon')
    expect(s.listError).toBe('Could not list the tasks: not connected to daemon')
    expect(s.lastError).toBe('an earlier command failed')
    await s.control('trigger_task', task('a'))
    await vi.advanceTimersByTimeAsync(30000)
    expect(s.listError).toBe('Could not list the tasks: not connected to daemon') // the refused request's wait ended with it
    bridge.handle('list_tasks', () => null)
    s.lastError = 'an earlier command failed'
    const again = s.refresh()
    expect(s.listError).toBeNull()
    await again
    expect(s.lastError).toBeNull()
    endWaits('disconnected')
    expect(s.listError).toBe('Could not list the tasks: disconnected')
    s.handle('zuvo:task-list', { tasks: [task('a')] })
    expect(s.listError).toBeNull()
    vi.useRealTimers()
  })

  it('keeps the list from its events: list replaces, created and updated upsert, deleted drops the runs too', () => {
    const s = useTasksStore()
    s.handle('zuvo:task-list', { tasks: [task('a'), task('b')] })
    s.handle('zuvo:task-created', { task: task('c') })
    s.handle('zuvo:task-updated', { task: task('a', { name: 'renamed' }) })
    s.handle('zuvo:task-run-list', { task_id: 'b', runs: [run('r1', 'b')] })
    s.handle('zuvo:task-deleted', { task_id: 'b' })
    expect(s.tasks.map((t) => [t.id, t.name ?? null])).toEqual([['a', 'renamed'], ['c', null]])
    expect(s.runsByTask).toEqual({})
    s.handle('zuvo:task-list', { tasks: [task('z')] })
    expect(s.tasks.map((t) => t.id)).toEqual(['z'])
  })

  it('puts a new run first and replaces a known one, only for tasks whose runs are loaded', () => {
    const s = useTasksStore()
    s.handle('zuvo:task-run-updated', { run: run('r0', 'a') })
    expect(s.runsByTask.a).toBeUndefined()
    s.handle('zuvo:task-run-list', { task_id: 'a', runs: [run('r1', 'a', 'completed')] })
    s.handle('zuvo:task-run-updated', { run: run('r2', 'a') })
    s.handle('zuvo:task-run-updated', { run: run('r2', 'a', 'failed') })
    expect(s.runsByTask.a.map((r) => [r.id, r.status])).toEqual([['r2', 'failed'], ['r1', 'completed']])
  })

  it('asks for the list once while a request is out', async () => {
    const s = useTasksStore()
    await Promise.all([s.refresh(), s.refresh()])
    expect(bridge.calls.filter((c) => c.name === 'list_tasks').length).toBe(1)
    await s.refresh()
    expect(bridge.calls.filter((c) => c.name === 'list_tasks').length).toBe(2)
  })

  it('keeps a failed command as lastError', async () => {
    bridge.handle('trigger_task', () => {
      throw new Error('not connected to daemon')
    })
    const s = useTasksStore()
    await expect(s.control('trigger_task', task('a'))).rejects.toThrow('not connected to daemon')
    expect(s.lastError).toBe('not connected to daemon')
    expect(bridge.calls.at(-1)).toEqual({ name: 'trigger_task', args: { taskId: 'a', nodeId: 'n1' } })
  })

  describe('moves', () => {
    const params: MoveParams = { taskId: 'a', sourceNodeId: 'n1', targetNodeId: 'n2', destinationProjectId: null, destinationWorkingDir: '/new' }
    const moves = () => bridge.calls.filter((c) => c.name === 'move_task').map((c) => c.args)

    it('stores the record before the request leaves, and a success forgets it', async () => {
      bridge.handle('move_task', () => {
        expect(JSON.parse(localStorage.getItem(`${RECOVERY_KEY}:lab`)!).a).toMatchObject({ recoverable: false, target_node_id: 'n2' })
        return null
      })
      const s = useTasksStore()
      await s.move(params)
      const op = moves()[0].operationId as string
      expect(op).toMatch(/^[0-9a-f-]{36}$/)
      s.handle('zuvo:task-moved', { task: task('a', { node_id: 'n2' }), operation_id: 'someone-else' })
      expect(s.moveRecoveryByTask.a).toBeDefined()
      s.handle('zuvo:task-moved', { task: task('a', { node_id: 'n2' }), operation_id: op })
      expect(s.moveRecoveryByTask).toEqual({})
      expect(JSON.parse(localStorage.getItem(`${RECOVERY_KEY}:lab`)!)).toEqual({})
      expect(s.tasks[0].node_id).toBe('n2')
      expect(s.moveOutcomeByTask.a).toEqual({ ok: true, text: 'Moved' })
    })

    it('a recoverable failure keeps the move, whose retry sends the same operation id', async () => {
      const s = useTasksStore()
      await s.move(params)
      const op = moves()[0].operationId
      s.handle('zuvo:task-move-failed', { task_id: 'a', operation_id: op, message: 'target unreachable', recoverable: true })
      expect(s.moveRecoveryByTask.a).toMatchObject({ recoverable: true, failure_message: 'target unreachable' })
      await s.retryMove('a')
      // The same parameters again, from a fresh page (the record read back from storage).
      setActivePinia(createPinia())
      await enterScope('lab', ['n1', 'n2'])
      await useTasksStore().move(params)
      expect(moves().map((m) => m.operationId)).toEqual([op, op, op])
      expect(moves()[1]).toEqual(moves()[0])
    })

    it('other parameters, or an unrecoverable failure, start over with a new id', async () => {
      const s = useTasksStore()
      await s.move(params)
      await s.move({ ...params, destinationWorkingDir: '/other' })
      const [first, second] = moves().map((m) => m.operationId)
      expect(second).not.toBe(first)
      s.handle('zuvo:task-move-failed', { task_id: 'a', operation_id: first, message: 'stale', recoverable: false })
      expect(s.moveRecoveryByTask.a.operation_id).toBe(second)
      s.handle('zuvo:task-move-failed', { task_id: 'a', operation_id: second, message: 'no such node', recoverable: false })
      expect(s.moveRecoveryByTask).toEqual({})
      expect(s.moveOutcomeByTask.a).toEqual({ ok: false, text: 'Move failed: no such node. The task stays where it was.' })
    })

    it('aborts only a recoverable move, with its id and nodes; "aborted" forgets it', async () => {
      const s = useTasksStore()
      await expect(s.abortMove('a')).rejects.toThrow(NO_RECOVERABLE_MOVE)
      await s.move(params)
      await expect(s.abortMove('a')).rejects.toThrow(NO_RECOVERABLE_MOVE)
      expect(s.lastError).toBe(NO_RECOVERABLE_MOVE)
      const op = moves()[0].operationId
      s.handle('zuvo:task-move-failed', { task_id: 'a', operation_id: op, message: 'x', recoverable: true })
      await s.abortMove('a')
      expect(bridge.calls.filter((c) => c.name === 'abort_task_move').map((c) => c.args)).toEqual([
        { operationId: op, sourceNodeId: 'n1', targetNodeId: 'n2' },
      ])
      s.handle('zuvo:task-move-aborted', { task_id: 'a', operation_id: op })
      expect(s.moveRecoveryByTask).toEqual({})
    })

    it('reads an unreadable record as none', async () => {
      for (const stored of ['{', '[1]', '"x"', '{"a":{"operation_id":1}}']) {
        localStorage.setItem(`${RECOVERY_KEY}:lab`, stored)
        setActivePinia(createPinia())
        await enterScope('lab', ['n1', 'n2'])
        expect(useTasksStore().moveRecoveryByTask).toEqual({})
      }
    })

    it('chooses the given id over a stored one', () => {
      const stored = { operation_id: 'old', task_id: 'a', source_node_id: 'n1', target_node_id: 'n2', destination_project_id: null, destination_working_dir: '/new', recoverable: true }
      expect(moveOperationId({ ...params, operationId: 'given' }, stored, () => 'fresh')).toBe('given')
      expect(moveOperationId(params, stored, () => 'fresh')).toBe('old')
      expect(moveOperationId({ ...params, destinationProjectId: 'p' }, stored, () => 'fresh')).toBe('fresh')
    })
  })

  it('tells how a task\'s last run ended, though a recurring task is pending again', () => {
    const T1 = '2026-12-17T20:00:00Z'
    const T2 = '2026-12-17T21:00:00Z'
    const ran = (status: string, extra: Partial<TaskRun> = {}): TaskRun => ({ id: 'r', task_id: 'a', status, started_at: T2, finished_at: T2, ...extra })
    for (const [what, t, lastRun, expected] of [
      ['never ran', task('a'), null, ['pending', 'pending']],
      ['last run exited 1, no run seen', task('a', { last_run_at: T1, last_exit_code: 1 }), null, ['failed', 'last run failed (exit 1)']],
      ['last run exited 0', task('a', { last_run_at: T1, last_exit_code: 0 }), null, ['pending', 'pending']],
      ['a pushed failed run', task('a', { last_run_at: T1, last_exit_code: 0 }), ran('failed', { exit_code: 2 }), ['failed', 'last run failed (exit 2)']],
      ['a timed-out run', task('a'), ran('timed_out'), ['timed_out', 'last run timed out']],
      ['a newer good run over a stale exit code', task('a', { last_run_at: T1, last_exit_code: 1 }), ran('completed', { exit_code: 0 }), ['pending', 'pending']],
      ['a failed run older than the last run', task('a', { last_run_at: T2, last_exit_code: 0 }), ran('failed', { started_at: T1, finished_at: T1 }), ['pending', 'pending']],
      ['a run under way', task('a', { last_run_at: T1, last_exit_code: 1 }), ran('running', { finished_at: null }), ['running', 'running']],
      ['a one-shot task that failed', task('a', { status: 'failed', last_run_at: T1, last_exit_code: 3 }), null, ['failed', 'failed (exit 3)']],
    ] as const) {
      const got = taskState(t, lastRun)
      expect([got.status, got.text], what).toEqual(expected)
    }
  })

  it('keeps the newest run of every task, loaded or pushed, for the list to tell', () => {
    const s = useTasksStore()
    s.handle('zuvo:task-list', { tasks: [task('a', { last_run_at: '2026-12-17T20:00:00Z', last_exit_code: 0 })] })
    // The runs of "a" are not loaded: the pushed run is still taken for its state.
    s.handle('zuvo:task-run-updated', { run: { ...run('r1', 'a', 'failed'), started_at: '2026-12-17T21:00:00Z', exit_code: 1 } })
    expect(s.runsByTask.a).toBeUndefined()
    expect(s.stateOf(s.byId('a')!).text).toBe('last run failed (exit 1)')
    // A list whose newest run is older than the one pushed keeps the pushed one.
    s.handle('zuvo:task-run-list', { task_id: 'a', runs: [{ ...run('r0', 'a', 'completed'), started_at: '2026-12-17T20:00:00Z' }] })
    expect(s.stateOf(s.byId('a')!).text).toBe('last run failed (exit 1)')
    s.handle('zuvo:task-run-updated', { run: { ...run('r2', 'a', 'running'), started_at: '2026-12-17T22:00:00Z' } })
    expect(s.stateOf(s.byId('a')!).text).toBe('running')
    // A cleared history forgets it.
    s.handle('zuvo:task-run-list', { task_id: 'a', runs: [] })
    expect(s.stateOf(s.byId('a')!).text).toBe('pending')
  })
})
