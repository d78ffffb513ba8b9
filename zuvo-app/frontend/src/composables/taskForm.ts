// The task form: what the user typed, checked and turned into the fields of `create_task` and
// `update_task`, and back from a task for editing.
import { parseScheduleText, scheduleError, scheduleText } from '../lib/taskSchedule'
import type { Task, TaskFields } from '../stores/tasks'

export interface TaskForm {
  name: string
  commandLine: string
  workingDir: string
  schedule: string
  nodeId: string
  projectId: string
  env: string // one NAME=value a line
  timeoutSeconds: string
  maxRetries: string
  retryDelaySeconds: string
  notifyOnSuccess: boolean
  notifyOnFailure: boolean
}

export function emptyForm(nodeId = ''): TaskForm {
  return {
    name: '', commandLine: '', workingDir: '', schedule: 'once', nodeId, projectId: '', env: '',
    timeoutSeconds: '', maxRetries: '0', retryDelaySeconds: '0', notifyOnSuccess: false, notifyOnFailure: false,
  }
}

export function formOf(task: Task): TaskForm {
  return {
    name: task.name ?? '',
    commandLine: task.executor?.command_line ?? '',
    workingDir: task.working_dir,
    schedule: scheduleText(task.schedule),
    nodeId: task.node_id ?? '',
    projectId: task.project_id ?? '',
    env: Object.entries(task.env ?? {}).map(([k, v]) => `${k}=${v}`).join('\n'),
    timeoutSeconds: task.timeout_seconds == null ? '' : String(task.timeout_seconds),
    maxRetries: String(task.max_retries ?? 0),
    retryDelaySeconds: String(task.retry_delay_seconds ?? 0),
    notifyOnSuccess: task.notify_on_success === true,
    notifyOnFailure: task.notify_on_failure === true,
  }
}

const U32_MAX = 4294967295

function whole(text: string, label: string, max = Number.MAX_SAFE_INTEGER): number | string {
  const t = text.trim()
  if (!/^[0-9]+$/.test(t) || Number(t) > max) return `${label} must be a whole number of at most ${max}`
  return Number(t)
}

// The fields to send, or the first thing wrong with the form.
export function fieldsOf(form: TaskForm): { fields: TaskFields } | { error: string } {
  if (!form.commandLine.trim()) return { error: 'Enter the command to run' }
  if (!form.workingDir.trim()) return { error: 'Enter the working directory' }
  const schedule = parseScheduleText(form.schedule.trim())
  if (!schedule.ok) return { error: schedule.error }
  const refused = scheduleError(form.schedule.trim())
  if (refused) return { error: refused }
  const env: Record<string, string> = {}
  for (const line of form.env.split('\n')) {
    if (!line.trim()) continue
    const at = line.indexOf('=')
    const key = at < 0 ? '' : line.slice(0, at).trim()
    if (!key) return { error: `Environment line "${line}" is not NAME=value` }
    env[key] = line.slice(at + 1)
  }
  const timeout = form.timeoutSeconds.trim() === '' ? null : whole(form.timeoutSeconds, 'Timeout')
  const retries = whole(form.maxRetries || '0', 'Retries', U32_MAX)
  const delay = whole(form.retryDelaySeconds || '0', 'Retry delay')
  for (const v of [timeout, retries, delay]) if (typeof v === 'string') return { error: v }
  return {
    fields: {
      name: form.name.trim() || null,
      executor: { kind: 'shell', command_line: form.commandLine },
      workingDir: form.workingDir.trim(),
      schedule: schedule.value,
      projectId: form.projectId.trim() || null,
      env,
      timeoutSeconds: timeout as number | null,
      maxRetries: retries as number,
      retryDelaySeconds: delay as number,
      notifyOnSuccess: form.notifyOnSuccess,
      notifyOnFailure: form.notifyOnFailure,
      nodeId: form.nodeId || null,
    },
  }
}
