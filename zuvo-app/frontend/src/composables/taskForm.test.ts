import { describe, expect, it } from 'vitest'
import { emptyForm, fieldsOf, formOf, type TaskForm } from './taskForm'

const filled = (extra: Partial<TaskForm> = {}): TaskForm => ({ ...emptyForm(), commandLine: 'make backup', workingDir: ' /srv ', ...extra })

describe('task form', () => {
  it('gives the fields of create_task, with the defaults for what was left empty', () => {
    expect(fieldsOf(filled({ env: 'B=2\nA=x=y\n\n', schedule: 'cron:0_3_*_*_*' }))).toEqual({
      fields: {
        name: null, executor: { kind: 'shell', command_line: 'make backup' }, workingDir: '/srv',
        schedule: { type: 'cron', expression: '0 3 * * *' }, projectId: null, env: { B: '2', A: 'x=y' },
        timeoutSeconds: null, maxRetries: 0, retryDelaySeconds: 0, notifyOnSuccess: false, notifyOnFailure: false, nodeId: null,
      },
    })
    expect(fieldsOf(filled({ timeoutSeconds: '0', maxRetries: '4294967295' }))).toMatchObject({ fields: { timeoutSeconds: 0, maxRetries: 4294967295 } })
  })

  it.each([
    [{ commandLine: ' ' }, 'Enter the command to run'],
    [{ workingDir: '' }, 'Enter the working directory'],
    [{ schedule: 'daily' }, "invalid schedule 'daily': use 'once', 'cron:<expr>' (underscores as spaces), or 'interval:<secs>'"],
    [{ schedule: 'cron:61_*_*_*_*' }, "invalid cron expression: minute '61': values run from 0 to 59"],
    [{ schedule: 'cron:61 * * * *' }, "invalid cron expression: minute '61': values run from 0 to 59"],
    [{ env: 'NOVALUE' }, 'Environment line "NOVALUE" is not NAME=value'],
    [{ env: '=1' }, 'Environment line "=1" is not NAME=value'],
    [{ maxRetries: '4294967296' }, 'Retries must be a whole number of at most 4294967295'],
    [{ timeoutSeconds: '-1' }, 'Timeout must be a whole number of at most 9007199254740991'],
    [{ retryDelaySeconds: '1.5' }, 'Retry delay must be a whole number of at most 9007199254740991'],
  ])('refuses %j', (extra, error) => {
    expect(fieldsOf(filled(extra as Partial<TaskForm>))).toEqual({ error })
  })

  it('reads a task back into a form that gives the same fields', () => {
    const task = {
      id: 't', name: 'n', node_id: 'n2', project_id: 'p', executor: { kind: 'shell' as const, command_line: 'ls -l' }, working_dir: '/w',
      schedule: { type: 'interval' as const, seconds: 90 }, status: 'pending', env: { K: 'v' }, timeout_seconds: 30, max_retries: 2,
      retry_delay_seconds: 5, notify_on_success: true, notify_on_failure: false,
    }
    expect(fieldsOf(formOf(task))).toEqual({
      fields: {
        name: 'n', executor: task.executor, workingDir: '/w', schedule: task.schedule, projectId: 'p', env: { K: 'v' }, timeoutSeconds: 30,
        maxRetries: 2, retryDelaySeconds: 5, notifyOnSuccess: true, notifyOnFailure: false, nodeId: 'n2',
      },
    })
  })
})
