// The schedule of a task as the user types it, in the command-line tool's schedule text:
// "once", "cron:EXPR" (underscores stand for spaces) or "interval:SECONDS"; read with the same
// rules and refused with the same texts. For what it reads, the next run times it gives.

export type TaskSchedule =
  | { type: 'one_shot' }
  | { type: 'cron'; expression: string }
  | { type: 'interval'; seconds: number }

export type Parsed<T> = { ok: true; value: T } | { ok: false; error: string }

export const BAD_INTERVAL = 'interval value must be a positive integer of seconds'
// The largest whole number of seconds a JSON number carries exactly here.
const MAX_SECONDS = Number.MAX_SAFE_INTEGER

export function parseScheduleText(text: string): Parsed<TaskSchedule> {
  if (text === 'once') return { ok: true, value: { type: 'one_shot' } }
  if (text.startsWith('cron:')) return { ok: true, value: { type: 'cron', expression: text.slice(5).replace(/_/g, ' ') } }
  if (text.startsWith('interval:')) {
    let digits = text.slice(9)
    if (digits.startsWith('+')) digits = digits.slice(1)
    const seconds = /^[0-9]+$/.test(digits) ? Number(digits) : NaN
    if (!(seconds > 0) || seconds > MAX_SECONDS) return { ok: false, error: BAD_INTERVAL }
    return { ok: true, value: { type: 'interval', seconds } }
  }
  return {
    ok: false,
    error: `invalid schedule '${text}': use 'once', 'cron:<expr>' (underscores as spaces), or 'interval:<secs>'`,
  }
}

// The text form of a schedule (spaces of a cron expression written as underscores), which
// `parseScheduleText` reads back to the same schedule.
export function scheduleText(schedule: TaskSchedule): string {
  if (schedule.type === 'cron') return `cron:${schedule.expression.replace(/ /g, '_')}`
  if (schedule.type === 'interval') return `interval:${schedule.seconds}`
  return 'once'
}

// A short description for lists: "once", "cron 0 3 * * *", "every 5m".
export function scheduleLabel(schedule: TaskSchedule | undefined | null): string {
  if (!schedule) return ''
  if (schedule.type === 'cron') return `cron ${schedule.expression}`
  if (schedule.type === 'interval') return `every ${durationText(schedule.seconds)}`
  return 'once'
}

export function durationText(seconds: number): string {
  const units: Array<[number, string]> = [[86400, 'd'], [3600, 'h'], [60, 'm']]
  for (const [size, unit] of units) if (seconds >= size && seconds % size === 0) return `${seconds / size}${unit}`
  return `${seconds}s`
}

// ---- cron: five fields (minute, hour, day of month, month, day of week), read in UTC

interface CronFields {
  minute: Set<number>
  hour: Set<number>
  day: Set<number>
  month: Set<number>
  weekday: Set<number>
  anyDay: boolean
  anyWeekday: boolean
}

const MONTHS = ['jan', 'feb', 'mar', 'apr', 'may', 'jun', 'jul', 'aug', 'sep', 'oct', 'nov', 'dec']
const DAYS = ['sun', 'mon', 'tue', 'wed', 'thu', 'fri', 'sat']
const FIELDS: Array<{ name: string; min: number; max: number; names?: string[]; base?: number }> = [
  { name: 'minute', min: 0, max: 59 },
  { name: 'hour', min: 0, max: 23 },
  { name: 'day of month', min: 1, max: 31 },
  { name: 'month', min: 1, max: 12, names: MONTHS, base: 1 },
  { name: 'day of week', min: 0, max: 7, names: DAYS, base: 0 },
]

function fieldValues(text: string, f: (typeof FIELDS)[number]): Parsed<Set<number>> {
  const bad = (why: string): Parsed<Set<number>> => ({ ok: false, error: `${f.name} '${text}': ${why}` })
  const number = (word: string): number => {
    const at = f.names?.indexOf(word.toLowerCase()) ?? -1
    if (at >= 0) return at + (f.base ?? 0)
    return /^[0-9]+$/.test(word) ? Number(word) : NaN
  }
  const values = new Set<number>()
  for (const part of text.split(',')) {
    const [range, stepText, extra] = part.split('/')
    if (extra !== undefined) return bad('more than one step')
    const step = stepText === undefined ? 1 : /^[0-9]+$/.test(stepText) ? Number(stepText) : NaN
    if (!(step >= 1)) return bad('the step must be a positive number')
    let low: number
    let high: number
    if (range === '*') {
      low = f.min
      high = f.max
    } else if (range.includes('-')) {
      const [a, b] = range.split('-')
      low = number(a)
      high = number(b)
    } else {
      low = number(range)
      high = stepText === undefined ? low : f.max
    }
    if (Number.isNaN(low) || Number.isNaN(high)) return bad('not a number')
    if (low < f.min || high > f.max || low > high) return bad(`values run from ${f.min} to ${f.max}`)
    for (let v = low; v <= high; v += step) values.add(v)
  }
  return { ok: true, value: values }
}

export function parseCron(expression: string): Parsed<CronFields> {
  const words = expression.trim().split(/\s+/).filter(Boolean)
  if (words.length !== 5) return { ok: false, error: `expected 5 fields (minute hour day month weekday), found ${words.length}` }
  const sets: Array<Set<number>> = []
  for (let i = 0; i < 5; i++) {
    const read = fieldValues(words[i], FIELDS[i])
    if (!read.ok) return read
    sets.push(read.value)
  }
  if (sets[4].has(7)) sets[4].add(0)
  return {
    ok: true,
    value: {
      minute: sets[0], hour: sets[1], day: sets[2], month: sets[3], weekday: sets[4],
      anyDay: words[2] === '*', anyWeekday: words[4] === '*',
    },
  }
}

function dayMatches(c: CronFields, d: Date): boolean {
  const inMonth = c.day.has(d.getUTCDate())
  const inWeek = c.weekday.has(d.getUTCDay())
  // Both restricted: either one will do, as cron has it.
  if (!c.anyDay && !c.anyWeekday) return inMonth || inWeek
  return inMonth && inWeek
}

// The next `count` times after `from` (whole minutes, UTC); fewer when the expression names
// no time within the next eight years (February 30th).
export function nextCronRuns(c: CronFields, from: Date, count: number): Date[] {
  const out: Date[] = []
  const t = new Date(from.getTime())
  t.setUTCSeconds(0, 0)
  t.setUTCMinutes(t.getUTCMinutes() + 1)
  const limit = from.getTime() + 8 * 366 * 86400_000
  while (out.length < count && t.getTime() <= limit) {
    if (!c.month.has(t.getUTCMonth() + 1)) {
      t.setUTCMonth(t.getUTCMonth() + 1, 1)
      t.setUTCHours(0, 0)
    } else if (!dayMatches(c, t)) {
      t.setUTCDate(t.getUTCDate() + 1)
      t.setUTCHours(0, 0)
    } else if (!c.hour.has(t.getUTCHours())) {
      t.setUTCHours(t.getUTCHours() + 1, 0)
    } else if (!c.minute.has(t.getUTCMinutes())) {
      t.setUTCMinutes(t.getUTCMinutes() + 1)
    } else {
      out.push(new Date(t.getTime()))
      t.setUTCMinutes(t.getUTCMinutes() + 1)
    }
  }
  return out
}

export interface SchedulePreview {
  // The schedule to send, or the reason it is refused.
  schedule: TaskSchedule | null
  error: string | null
  // The next run times, and what to say when none can be shown.
  runs: Date[]
  note: string | null
}

// A schedule the form must not send: a cron expression of five fields where one names values
// that no clock has (minute 61, month 13) or is no number. Expressions of another shape (six
// fields, "@daily") are left to the daemon.
export function scheduleError(text: string): string | null {
  const parsed = parseScheduleText(text)
  if (!parsed.ok) return parsed.error
  if (parsed.value.type !== 'cron') return null
  const words = parsed.value.expression.trim().split(/\s+/).filter(Boolean)
  if (words.length !== 5) return null
  const cron = parseCron(parsed.value.expression)
  return cron.ok ? null : `invalid cron expression: ${cron.error}`
}

// What the editor shows for `text`: a refused text blocks saving; a cron expression of another
// shape than the preview reads is still sent (the daemon judges it) with a note instead of run times.
export function previewSchedule(text: string, now: Date, count = 5): SchedulePreview {
  const parsed = parseScheduleText(text)
  if (!parsed.ok) return { schedule: null, error: parsed.error, runs: [], note: null }
  const refused = scheduleError(text)
  if (refused) return { schedule: null, error: refused, runs: [], note: null }
  const schedule = parsed.value
  if (schedule.type === 'one_shot') return { schedule, error: null, runs: [], note: 'Runs once, as soon as it is saved.' }
  if (schedule.type === 'interval') {
    const runs = Array.from({ length: count }, (_, i) => new Date(now.getTime() + (i + 1) * schedule.seconds * 1000))
    return { schedule, error: null, runs, note: null }
  }
  const cron = parseCron(schedule.expression)
  if (!cron.ok) return { schedule, error: null, runs: [], note: `No preview: ${cron.error}` }
  const runs = nextCronRuns(cron.value, now, count)
  return { schedule, error: null, runs, note: runs.length ? null : 'This expression names no time in the next eight years.' }
}
