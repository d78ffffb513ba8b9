// Scheduled tasks of the cluster: the list, the runs of each task (newest first), and the
// record of each move in flight, kept in local storage so that a retry after a crash resumes
// the same move under the same operation id. Every command answers at once; what the daemon
// says comes back as "zuvo:task-*" events.
import { defineStore } from 'pinia'
import { useBridge } from '../bridge'
import { keepingError, listWith, singleFlight } from '../lib/calls'
import type { TaskSchedule } from '../lib/taskSchedule'
import { useScopeStore } from './scope'
import { answered, waitKeyed } from '../lib/waits'

export interface Task {
  id: string
  name?: string | null
  project_id?: string | null
  node_id?: string | null
  executor: { kind: 'shell'; command_line: string }
  working_dir: string
  schedule: TaskSchedule
  status: string
  created_at?: string
  last_run_at?: string | null
  next_run_at?: string | null
  last_exit_code?: number | null
  env?: Record<string, string>
  timeout_seconds?: number | null
  max_retries?: number
  retry_delay_seconds?: number
  notify_on_success?: boolean
  notify_on_failure?: boolean
}

export interface TaskRun {
  id: string
  task_id: string
  attempt?: number
  status: string
  started_at?: string
  finished_at?: string | null
  exit_code?: number | null
  output?: string | null
}

export interface MoveRecord {
  operation_id: string
  task_id: string
  source_node_id: string
  target_node_id: string
  destination_project_id: string | null
  destination_working_dir: string
  recoverable: boolean
  failure_message?: string
}

export interface MoveParams {
  taskId: string
  sourceNodeId: string
  targetNodeId: string
  destinationProjectId: string | null
  destinationWorkingDir: string
  operationId?: string
}

// What the form gives for a create or an update.
export interface TaskFields {
  name: string | null
  executor: { kind: 'shell'; command_line: string }
  workingDir: string
  schedule: TaskSchedule
  projectId: string | null
  env: Record<string, string>
  timeoutSeconds: number | null
  maxRetries: number
  retryDelaySeconds: number
  notifyOnSuccess: boolean
  notifyOnFailure: boolean
  nodeId: string | null
}

export const RECOVERY_KEY = 'zuvo:task-move-recovery'
export const NO_RECOVERABLE_MOVE = 'No recoverable task move is available to abort'

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v)

// The stored move records; anything unreadable reads as none.
export function readRecovery(stored: unknown): Record<string, MoveRecord> {
  if (!isObject(stored)) return {}
  const out: Record<string, MoveRecord> = {}
  for (const [taskId, r] of Object.entries(stored)) {
    if (isObject(r) && typeof r.operation_id === 'string' && typeof r.source_node_id === 'string' && typeof r.target_node_id === 'string') {
      out[taskId] = r as unknown as MoveRecord
    }
  }
  return out
}

// The operation id of a move: the one given, else the stored one when the stored move has the
// same parameters, else a new one.
// The move records kept for this connection that are of its cluster (both nodes in it), and the
// others, which stay kept as they are.
function splitMoves(all: Record<string, MoveRecord>): { ours: Record<string, MoveRecord>; others: Record<string, MoveRecord> } {
  const scope = useScopeStore()
  const nodes = (scope.current ?? scope.last)?.nodes ?? []
  const ours: Record<string, MoveRecord> = {}
  const others: Record<string, MoveRecord> = {}
  for (const [id, r] of Object.entries(all)) {
    if (nodes.includes(r.source_node_id) && nodes.includes(r.target_node_id)) ours[id] = r
    else others[id] = r
  }
  return { ours, others }
}
const storedMoves = () => readRecovery(useScopeStore().readRecord(RECOVERY_KEY))

export function moveOperationId(params: MoveParams, stored: MoveRecord | undefined, fresh: () => string): string {
  if (params.operationId) return params.operationId
  if (
    stored &&
    stored.task_id === params.taskId &&
    stored.source_node_id === params.sourceNodeId &&
    stored.target_node_id === params.targetNodeId &&
    stored.destination_project_id === params.destinationProjectId &&
    stored.destination_working_dir === params.destinationWorkingDir
  ) {
    return stored.operation_id
  }
  return fresh()
}

// The arguments of `move_task` that a stored move stands for.
const moveArgs = (r: MoveRecord): Required<MoveParams> => ({
  operationId: r.operation_id,
  taskId: r.task_id,
  sourceNodeId: r.source_node_id,
  targetNodeId: r.target_node_id,
  destinationProjectId: r.destination_project_id,
  destinationWorkingDir: r.destination_working_dir,
})

export function upsertTask(tasks: Task[], task: Task): Task[] {
  const at = tasks.findIndex((t) => t.id === task.id)
  if (at < 0) return [...tasks, task]
  const next = tasks.slice()
  next[at] = task
  return next
}

// A run replaces the run with its id, or goes first; only into a task whose runs are loaded.
export function applyRun(runsByTask: Record<string, TaskRun[]>, run: TaskRun): Record<string, TaskRun[]> {
  const runs = runsByTask[run.task_id]
  if (!runs) return runsByTask
  const at = runs.findIndex((r) => r.id === run.id)
  const next = at < 0 ? [run, ...runs] : runs.map((r, i) => (i === at ? run : r))
  return { ...runsByTask, [run.task_id]: next }
}

// What the task list shows as a task's state. A recurring task goes back to "pending" after each
// run, so its state alone would hide a run that failed: the newest run the page saw, else the
// task's own last exit code, tells how the last run ended.
export interface TaskState {
  status: string
  text: string
}
const ENDED_BADLY: Record<string, string> = { failed: 'failed', timed_out: 'timed out', interrupted: 'interrupted', cancelled: 'cancelled' }
const time = (t: string | null | undefined): number => (t ? Date.parse(t) || 0 : 0)
const withExit = (text: string, code: number | null | undefined) => (typeof code === 'number' && code !== 0 ? `${text} (exit ${code})` : text)

export function taskState(task: Task, lastRun: TaskRun | null | undefined): TaskState {
  // A run that ended before the task's own last run says nothing of it.
  const run = lastRun && Math.max(time(lastRun.started_at), time(lastRun.finished_at)) >= time(task.last_run_at) ? lastRun : null
  if (task.status === 'running' || run?.status === 'running') return { status: 'running', text: 'running' }
  if (run) {
    const bad = ENDED_BADLY[run.status]
    if (bad) return { status: run.status, text: withExit(task.status === 'pending' ? `last run ${bad}` : bad, run.exit_code) }
  }
  const code = task.last_exit_code
  if (!run && task.last_run_at && typeof code === 'number' && code !== 0 && (task.status === 'pending' || task.status === 'completed')) {
    return { status: 'failed', text: withExit(task.status === 'pending' ? 'last run failed' : 'failed', code) }
  }
  if (task.status === 'failed') return { status: 'failed', text: withExit('failed', run?.exit_code ?? code) }
  return { status: task.status, text: task.status }
}

const taskOf = (p: Record<string, unknown>): Task | null => (isObject(p.task) && typeof p.task.id === 'string' ? (p.task as unknown as Task) : null)

const listing = singleFlight()

export const useTasksStore = defineStore('tasks', {
  state: () => ({
    tasks: [] as Task[],
    runsByTask: {} as Record<string, TaskRun[]>,
    // The newest run of each task the page has heard of, loaded or pushed.
    lastRunByTask: {} as Record<string, TaskRun>,
    lastError: null as string | null,
    // Why the last list request failed (cleared when one is sent or the list comes), for the
    // view's error with its Retry.
    listError: null as string | null,
    moveRecoveryByTask: splitMoves(storedMoves()).ours,
    // How the last move of each task ended, for the view to say.
    moveOutcomeByTask: {} as Record<string, { ok: boolean; text: string }>,
    // Events taken, as the other domain stores count them.
    received: 0,
  }),
  getters: {
    byId: (state) => (id: string) => state.tasks.find((t) => t.id === id) ?? null,
    stateOf: (state) => (task: Task): TaskState => taskState(task, state.lastRunByTask[task.id]),
  },
  actions: {
    handle(event: string, payload: unknown): void {
      const p = isObject(payload) ? payload : {}
      this.received++
      switch (event) {
        case 'zuvo:task-list':
          answered('tasks:list')
          this.listError = null
          this.tasks = Array.isArray(p.tasks) ? (p.tasks as Task[]) : []
          break
        case 'zuvo:task-created':
        case 'zuvo:task-updated': {
          const task = taskOf(p)
          if (task) this.tasks = upsertTask(this.tasks, task)
          break
        }
        case 'zuvo:task-deleted': {
          const id = String(p.task_id ?? '')
          this.tasks = this.tasks.filter((t) => t.id !== id)
          const { [id]: _gone, ...rest } = this.runsByTask
          this.runsByTask = rest
          delete this.lastRunByTask[id]
          break
        }
        case 'zuvo:task-run-list':
          if (typeof p.task_id === 'string') answered(`tasks:runs:${p.task_id}`)
          if (typeof p.task_id === 'string') {
            const runs = Array.isArray(p.runs) ? (p.runs as TaskRun[]).filter((r) => isObject(r) && typeof r.status === 'string') : []
            this.runsByTask = { ...this.runsByTask, [p.task_id]: runs }
            this.noteRun(p.task_id, runs[0])
          }
          break
        case 'zuvo:task-run-updated':
          if (isObject(p.run) && typeof p.run.task_id === 'string' && typeof p.run.status === 'string') {
            const run = p.run as unknown as TaskRun
            this.runsByTask = applyRun(this.runsByTask, run)
            this.noteRun(run.task_id, run)
          }
          break
        case 'zuvo:task-moved': {
          const task = taskOf(p)
          if (task) this.tasks = upsertTask(this.tasks, task)
          const record = task ? this.moveRecoveryByTask[task.id] : undefined
          if (task && record?.operation_id === p.operation_id) this.moveOutcomeByTask[task.id] = { ok: true, text: 'Moved' }
          this.forgetMove(task?.id, String(p.operation_id ?? ''))
          break
        }
        case 'zuvo:task-move-failed': {
          const id = String(p.task_id ?? '')
          const record = this.moveRecoveryByTask[id]
          if (!record || record.operation_id !== p.operation_id) break
          this.moveOutcomeByTask[id] = { ok: false, text: `Move failed: ${String(p.message ?? '')}. The task stays where it was.` }
          if (p.recoverable === true) this.keepMoves({ ...this.moveRecoveryByTask, [id]: { ...record, recoverable: true, failure_message: String(p.message ?? '') } })
          else this.forgetMove(id, record.operation_id)
          break
        }
        case 'zuvo:task-move-aborted': {
          const id = String(p.task_id ?? '')
          if (this.moveRecoveryByTask[id]?.operation_id === p.operation_id) this.moveOutcomeByTask[id] = { ok: false, text: 'Move aborted. The task stays where it was.' }
          this.forgetMove(id, String(p.operation_id ?? ''))
          break
        }
      }
    },
    // Keeps `run` as the task's newest unless a later-started one is known; an emptied history
    // forgets it.
    noteRun(taskId: string, run: TaskRun | undefined): void {
      const known = this.lastRunByTask[taskId]
      if (!run) delete this.lastRunByTask[taskId]
      else if (!known || known.id === run.id || time(run.started_at) >= time(known.started_at)) this.lastRunByTask[taskId] = run
    },
    // Drops the record of the move with this operation id (of this task, when one is named).
    forgetMove(taskId: string | undefined, operationId: string): void {
      const next: Record<string, MoveRecord> = {}
      for (const [id, r] of Object.entries(this.moveRecoveryByTask)) {
        if (r.operation_id === operationId && (taskId === undefined || id === taskId)) continue
        next[id] = r
      }
      this.keepMoves(next)
    },
    keepMoves(records: Record<string, MoveRecord>): void {
      this.moveRecoveryByTask = records
      useScopeStore().keepRecord(RECOVERY_KEY, { ...splitMoves(storedMoves()).others, ...records })
    },
    // The moves kept for the connection now active.
    loadMoves(): void {
      this.moveRecoveryByTask = splitMoves(storedMoves()).ours
    },
    // Runs `call`; a failure is kept as lastError and rethrown.
    run<T>(call: () => Promise<T>): Promise<T> {
      return keepingError(this, call)
    },
    // Single-flight: a refresh while one is being sent shares it.
    // The list ends with its answer, or with listError at 30 s, on an unreadable answer or a
    // dropped link; a refused request ends it at once. A task's runs end so with lastError.
    refresh(): Promise<void> {
      return listWith(this, 'tasks:list', 'zuvo:task-list', 'Could not list the tasks', () => listing(() => useBridge().invoke('list_tasks')))
    },
    loadRuns(task: Task): Promise<unknown> {
      waitKeyed(`tasks:runs:${task.id}`, {
        events: ['zuvo:task-run-list'], ids: { task_id: task.id },
        fail: (text) => (this.lastError = `Could not list the runs: ${text}`),
      })
      return this.run(() => useBridge().invoke('list_task_runs', { taskId: task.id, nodeId: task.node_id ?? null }))
    },
    create(fields: TaskFields): Promise<unknown> {
      return this.run(() => useBridge().invoke('create_task', { ...fields }))
    },
    update(taskId: string, fields: Partial<TaskFields>): Promise<unknown> {
      return this.run(() => useBridge().invoke('update_task', { taskId, ...fields }))
    },
    control(command: 'trigger_task' | 'cancel_task' | 'delete_task' | 'clear_task_runs', task: Task): Promise<unknown> {
      return this.run(() => useBridge().invoke(command, { taskId: task.id, nodeId: task.node_id ?? null }))
    },
    // Starts (or resumes) a move: its record is stored before the request leaves.
    move(params: MoveParams): Promise<unknown> {
      delete this.moveOutcomeByTask[params.taskId]
      const record: MoveRecord = {
        operation_id: moveOperationId(params, this.moveRecoveryByTask[params.taskId], () => crypto.randomUUID()),
        task_id: params.taskId,
        source_node_id: params.sourceNodeId,
        target_node_id: params.targetNodeId,
        destination_project_id: params.destinationProjectId,
        destination_working_dir: params.destinationWorkingDir,
        recoverable: false,
      }
      this.keepMoves({ ...this.moveRecoveryByTask, [params.taskId]: record })
      return this.run(() => useBridge().invoke('move_task', moveArgs(record)))
    },
    // Resumes a recoverable move with its own parameters and operation id.
    retryMove(taskId: string): Promise<unknown> {
      const r = this.moveRecoveryByTask[taskId]
      if (!r) return Promise.reject(new Error(NO_RECOVERABLE_MOVE))
      return this.move(moveArgs(r))
    },
    abortMove(taskId: string): Promise<unknown> {
      const r = this.moveRecoveryByTask[taskId]
      if (!r?.recoverable) {
        this.lastError = NO_RECOVERABLE_MOVE
        return Promise.reject(new Error(NO_RECOVERABLE_MOVE))
      }
      return this.run(() =>
        useBridge().invoke('abort_task_move', { operationId: r.operation_id, sourceNodeId: r.source_node_id, targetNodeId: r.target_node_id }),
      )
    },
    clear(): void {
      this.tasks = []
      this.runsByTask = {}
      this.lastRunByTask = {}
      this.lastError = null
      this.listError = null
    },
  },
})
